// Scene-graph node: hierarchy, drawing, transformations, global matrices,
// point mapping, and the toolkit start-up with the root object.
#include "Orla_CGeometricObject.h"
#include "Orla_Scene.h"
#include "Orla_Error.h"
#include "Orla_ErrorScope.h"

#include <GL/gl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

Orla_CGeometricObject* ORLA_ROOT_GRAPH = nullptr;

static const char* const ROOT_NAME = "ORLA_ROOT_GRAPH";

enum
{
    CHANGE_TRANSLATE,
    CHANGE_SCALE,
    CHANGE_ROTATE
};

Orla_CGeometricObject* Orla_Init(const char* sceneFileName)
{
    Orla_Print(ORLA_STREAM_OUT, "***********************************************\n");
    Orla_Print(ORLA_STREAM_OUT, "*                Orla Toolkit                 *\n");
    Orla_Print(ORLA_STREAM_OUT, "*   scene graph for virtual-reality programs  *\n");
    Orla_Print(ORLA_STREAM_OUT, "***********************************************\n");

    ORLA_ROOT_GRAPH = new (std::nothrow) Orla_CGeometricObject(ROOT_NAME);
    if (ORLA_ROOT_GRAPH == nullptr)
    {
        Orla_Fatal(1, 0, "Unable to initialize Orla");
        return nullptr;
    }
    if (sceneFileName != nullptr)
    {
        ORLA_SCENE = new Orla_Scene(sceneFileName, ORLA_ROOT_GRAPH);
        // The tree keeps what was read before the fault.
        if (ORLA_SCENE->Failed())
            return nullptr;
    }
    return ORLA_ROOT_GRAPH;
}

Orla_CGeometricObject::Orla_CGeometricObject(const char* name) : ObjFromFile(nullptr)
{
    Init(name);
}

Orla_CGeometricObject::Orla_CGeometricObject(const char* name, int (*renderFunction)(void*))
    : ObjFromFile(nullptr)
{
    Init(name);
    RenderFunction = renderFunction;
}

Orla_CGeometricObject::Orla_CGeometricObject(const char* name, Orla_CObjFromFile* model)
    : ObjFromFile(model)
{
    Init(name);
}

void Orla_CGeometricObject::Init(const char* name)
{
    if (name == nullptr)
        name = "";
    if (strcmp(name, ROOT_NAME) != 0)
        TestNullSceneGraph(this);
    FirstChild = nullptr;
    Brother = nullptr;
    PreviousBrother = nullptr;
    Parent = ORLA_ROOT_GRAPH;
    RenderFunction = nullptr;
    RenderFunctionData = nullptr;
    RenderFunctionReturnValue = 0;
    Reserved[0] = Reserved[1] = 0;
    Visible = 1;
    PickBoxMin = Orla_CPoint();
    PickBoxMax = Orla_CPoint();
    HasPickBox = 0;
    // An empty name is kept as an empty string so that searches and Print work.
    Name = strdup(name);
    Orla_SetIdentityMatrix(LocalTransformationMatrix);
    Orla_SetIdentityMatrix(GlobalTransformationMatrix);
}

void Orla_CGeometricObject::TestNullSceneGraph(Orla_CGeometricObject* obj)
{
    CheckNullSceneGraph(obj);
}

int Orla_CGeometricObject::CheckNullSceneGraph(const Orla_CGeometricObject* obj)
{
    if (ORLA_ROOT_GRAPH == nullptr)
    {
        Orla_Fatal(1, 0, ">>>>>>NULL SCENE GRAPH!!\n");
        return 0;
    }
    if (obj == nullptr)
    {
        Orla_Fatal(1, 1, "NULL object being manipulated.\nPress ENTER to finish.\n");
        return 0;
    }
    return 1;
}

// Takes this object out of its parent's list of children; Parent stays.
void Orla_CGeometricObject::Unlink()
{
    if (Brother != nullptr)
        Brother->PreviousBrother = PreviousBrother;
    if (PreviousBrother != nullptr)
        PreviousBrother->Brother = Brother;
    if (Parent != nullptr && Parent->FirstChild == this)
        Parent->FirstChild = Brother;
}

// Whether top is this object or stands on its chain of parents. Every Parent
// link counts, a removed object's kept one too: world matrices are computed
// along this chain, so attaching top below this object would close a loop.
int Orla_CGeometricObject::ChainOfParentsMeets(Orla_CGeometricObject* top)
{
    for (Orla_CGeometricObject* a = this; a != nullptr; a = a->Parent)
        if (a == top)
            return 1;
    return 0;
}

// Whether one of this object's children stands on other's chain of parents:
// handing that child to other would close a loop.
int Orla_CGeometricObject::HasChildOnChainOf(Orla_CGeometricObject* other)
{
    for (Orla_CGeometricObject* c = FirstChild; c != nullptr; c = c->Brother)
        if (other->ChainOfParentsMeets(c))
            return 1;
    return 0;
}

// Visits start, its subtree and its later brothers, each object before its
// children and its children before its later brothers, with its depth below
// start's level, until visit returns false. Loops over brothers and keeps no
// stack of its own, so neither long lists nor deep trees can exhaust the
// stack; the way back up follows Parent, which every child in a list names.
template <typename Visit> static void WalkTree(Orla_CGeometricObject* start, Visit visit)
{
    Orla_CGeometricObject* object = start;
    size_t depth = 0;
    while (object != nullptr)
    {
        if (!visit(object, depth))
            return;
        if (object->FirstChild != nullptr)
        {
            object = object->FirstChild;
            depth++;
            continue;
        }
        while (object->Brother == nullptr)
        {
            if (depth == 0)
                return;
            object = object->Parent;
            depth--;
        }
        object = object->Brother;
    }
}

// World matrices of a walk, one per level: the object's local matrix times its
// parent's entry (or the matrix the walk began with). OpenGL's own model-view
// stack holds only 32 levels in Mesa, too few for deep trees.
struct LevelMatrices
{
    float start[4][4];
    std::vector<float> levels;

    float (*Enter(Orla_CGeometricObject* object, size_t depth))[4]
    {
        if (levels.size() < 16 * (depth + 1))
            levels.resize(16 * (depth + 1));
        float(*parent)[4] = depth == 0 ? start : At(depth - 1);
        Orla_MultMatrix2(object->LocalTransformationMatrix, parent, At(depth));
        return At(depth);
    }
    float (*At(size_t depth))[4] { return (float(*)[4]) & levels[16 * depth]; }
};

// Selects the model-view matrix for the toolkit's own work and returns the
// caller's mode, so that calls made with another matrix current work alike.
static GLint SelectModelView()
{
    GLint mode = GL_MODELVIEW;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    if (mode != GL_MODELVIEW)
        glMatrixMode(GL_MODELVIEW);
    return mode;
}

static void RestoreMatrixMode(GLint mode)
{
    if (mode != GL_MODELVIEW)
        glMatrixMode(GLenum(mode));
}

int Orla_CGeometricObject::AddChild(Orla_CGeometricObject* child)
{
    if (!CheckNullSceneGraph(this))
        return 0;
    if (child == nullptr)
    {
        Orla_Print(ORLA_STREAM_OUT, "AddChild: NULL object to add.\n");
        Orla_Refused("AddChild: NULL object to add to '%s'", Name);
        return 0;
    }
    if (child == ORLA_ROOT_GRAPH)
    {
        Orla_Print(ORLA_STREAM_OUT, "AddChild: Trying to add the Root object as a child.\n");
        Orla_Refused("AddChild: Trying to add the Root object as a child of '%s'", Name);
        return 0;
    }
    if (child == this)
    {
        Orla_Print(ORLA_STREAM_OUT, "AddChild: Parent and child are the same.\n");
        Orla_Refused("AddChild: Parent and child are the same ('%s')", Name);
        return 0;
    }
    if (ChainOfParentsMeets(child))
    {
        Orla_Refuse(ORLA_STREAM_OUT, "AddChild: Circular reference ! %s is a child of %s.\n", Name,
                    child->Name);
        return 0;
    }
    if (child->Parent == nullptr)
    {
        Orla_Print(ORLA_STREAM_OUT, "AddChild: The object to be added has a NULL parent!\n");
        Orla_Refused("AddChild: The object to be added ('%s') has a NULL parent", child->Name);
        return 0;
    }

    float world[4][4];
    child->CalculateGlobalTransformationMatrix();
    Orla_CopyMatrix(world, child->GlobalTransformationMatrix);
    // The child is not on this object's chain of parents, so this is its world matrix after
    // linking.
    CalculateGlobalTransformationMatrix();
    LinkKeepingPose(child, world, GlobalTransformationMatrix);
    return 1;
}

int Orla_CGeometricObject::AddNewChild(Orla_CGeometricObject* child, const float (*world)[4])
{
    if (!CheckNullSceneGraph(this))
        return 0;
    // Without this node's world matrix the checked way computes it.
    if (world == nullptr)
        return AddChild(child);
    // Anything else may close a loop or have a world matrix of its own: the full checks.
    if (child == nullptr || child == ORLA_ROOT_GRAPH || child == this ||
        child->Parent != ORLA_ROOT_GRAPH || child->FirstChild != nullptr ||
        child->Brother != nullptr || child->PreviousBrother != nullptr ||
        ORLA_ROOT_GRAPH->FirstChild == child)
        return AddChild(child);
    float childWorld[4][4];
    child->CalculateGlobalTransformationMatrix();
    Orla_CopyMatrix(childWorld, child->GlobalTransformationMatrix);
    LinkKeepingPose(child, childWorld, world);
    return 1;
}

// Puts child at the front of this object's children, with the local matrix
// that keeps childWorld as its world matrix below parentWorld, this object's.
void Orla_CGeometricObject::LinkKeepingPose(Orla_CGeometricObject* child,
                                            const float (*childWorld)[4],
                                            const float (*parentWorld)[4])
{
    child->Unlink();
    child->Parent = this;
    child->Brother = FirstChild;
    child->PreviousBrother = nullptr;
    if (FirstChild != nullptr)
        FirstChild->PreviousBrother = child;
    FirstChild = child;

    float inv[4][4];
    // Without an inverse the child keeps its local matrix rather than take garbage.
    if (Orla_InvertMatrix3(parentWorld, inv))
        Orla_MultMatrix(childWorld, inv, child->LocalTransformationMatrix);
}

int Orla_CGeometricObject::Remove(Orla_CGeometricObject* newParentForChildren)
{
    if (!CheckNullSceneGraph(this))
        return 0;
    if (newParentForChildren == this)
    {
        Orla_Print(ORLA_STREAM_OUT,
                   "Remove: \"Myself\" and \"NewParentForChildren\" are the same.\n");
        Orla_Refused("Remove: \"Myself\" and \"NewParentForChildren\" are the same ('%s')", Name);
        return 0;
    }
    if (newParentForChildren != nullptr && HasChildOnChainOf(newParentForChildren))
    {
        Orla_Refuse(ORLA_STREAM_OUT,
                    "Remove: the new parent for the children of %s lies below it.\n", Name);
        return 0;
    }

    if (newParentForChildren != nullptr && FirstChild != nullptr)
    {
        while (FirstChild->Brother != nullptr)
            newParentForChildren->AddChild(FirstChild->Brother);
        newParentForChildren->AddChild(FirstChild);
    }
    else if (FirstChild != nullptr)
        Dismantle();

    Unlink();
    Brother = nullptr;
    PreviousBrother = nullptr;
    return 1;
}

// Takes the subtree apart in the order of Remove(null) on each child (the
// child after the first again and again, then the first, each after its own
// children), without a call per object: the walk goes down to the child to
// take next and back up through Parent.
void Orla_CGeometricObject::Dismantle()
{
    Orla_CGeometricObject* object = this;
    for (;;)
    {
        if (object->FirstChild != nullptr)
        {
            Orla_CGeometricObject* next = object->FirstChild->Brother;
            object = next != nullptr ? next : object->FirstChild;
            continue;
        }
        if (object == this)
            return;
        Orla_CGeometricObject* parent = object->Parent;
        object->Unlink();
        object->Brother = nullptr;
        object->PreviousBrother = nullptr;
        object = parent;
    }
}

Orla_CGeometricObject* Orla_CGeometricObject::FindChildObject(const char* name) const
{
    if (!CheckNullSceneGraph(this))
        return nullptr;
    if (name == nullptr)
    {
        Orla_Refused("FindChildObject: no name to look for below '%s'", Name);
        return nullptr;
    }
    if (FirstChild == nullptr)
        return nullptr;
    return FirstChild->FindObjectAux(name);
}

Orla_CGeometricObject* Orla_CGeometricObject::FindObjectAux(const char* name) const
{
    if (!CheckNullSceneGraph(this))
        return nullptr;
    if (name == nullptr)
    {
        Orla_Refused("FindObjectAux: no name to look for below '%s'", Name);
        return nullptr;
    }
    // The tree's links are not part of a node's value: what a search finds
    // may be changed, as the links to it may be followed.
    Orla_CGeometricObject* found = nullptr;
    WalkTree(const_cast<Orla_CGeometricObject*>(this),
             [&](Orla_CGeometricObject* object, size_t)
             {
                 if (strcmp(object->Name, name) == 0)
                     found = object;
                 return found == nullptr;
             });
    return found;
}

Orla_CGeometricObject* Orla_CGeometricObject::GetParent() const
{
    if (!CheckNullSceneGraph(this))
        return nullptr;
    return Parent;
}

Orla_CGeometricObject* Orla_CGeometricObject::GetFirstChild() const
{
    if (!CheckNullSceneGraph(this))
        return nullptr;
    return FirstChild;
}

Orla_CGeometricObject* Orla_CGeometricObject::GetBrother() const
{
    if (!CheckNullSceneGraph(this))
        return nullptr;
    return Brother;
}

Orla_CGeometricObject* Orla_CGeometricObject::GetPreviousBrother() const
{
    if (!CheckNullSceneGraph(this))
        return nullptr;
    return PreviousBrother;
}

void Orla_CGeometricObject::Print() const
{
    if (!CheckNullSceneGraph(this))
        return;
    WalkTree(const_cast<Orla_CGeometricObject*>(this),
             [](Orla_CGeometricObject* object, size_t)
             {
                 Orla_Print(ORLA_STREAM_OUT, "Name: %s\n", object->Name);
                 if (object->Parent != nullptr)
                     Orla_Print(ORLA_STREAM_OUT, "\tParent: %s\n", object->Parent->Name);
                 if (object->FirstChild != nullptr)
                     Orla_Print(ORLA_STREAM_OUT, "CHILD:\n");
                 return true;
             });
}

void Orla_CGeometricObject::Render()
{
    if (!CheckNullSceneGraph(this) || !Orla_RequireContext("Orla_CGeometricObject::Render"))
        return;
    GLint mode = SelectModelView();
    RenderTree();
    RestoreMatrixMode(mode);
}

// Each object draws with the model-view matrix its place in the tree gives
// it; the matrix the walk began with is current again at the end.
void Orla_CGeometricObject::RenderTree()
{
    LevelMatrices matrices;
    glGetFloatv(GL_MODELVIEW_MATRIX, &matrices.start[0][0]);
    WalkTree(this,
             [&](Orla_CGeometricObject* object, size_t depth)
             {
                 float(*world)[4] = matrices.Enter(object, depth);
                 if (object->Visible &&
                     (object->RenderFunction != nullptr || object->ObjFromFile != nullptr))
                 {
                     glLoadMatrixf(&world[0][0]);
                     if (object->RenderFunction != nullptr)
                         object->RenderFunctionReturnValue =
                             object->RenderFunction(object->RenderFunctionData);
                     else
                         object->ObjFromFile->Render();
                 }
                 return true;
             });
    glLoadMatrixf(&matrices.start[0][0]);
}

void Orla_CGeometricObject::SetRenderFunction(int (*renderFunction)(void*))
{
    RenderFunction = renderFunction;
}

int (*Orla_CGeometricObject::GetRenderFunction() const)(void*)
{
    return RenderFunction;
}

void Orla_CGeometricObject::SetRenderFunctionData(void* data)
{
    if (!CheckNullSceneGraph(this))
        return;
    RenderFunctionData = data;
}

int Orla_CGeometricObject::GetRenderFunctionReturnValue() const
{
    if (!CheckNullSceneGraph(this))
        return 0;
    return RenderFunctionReturnValue;
}

void Orla_CGeometricObject::CopyRenderFunctionFromObject(Orla_CGeometricObject* other)
{
    if (!CheckNullSceneGraph(other))
        return;
    RenderFunction = other->RenderFunction;
    ObjFromFile = other->ObjFromFile;
}

void Orla_CGeometricObject::SetVisibility(int visible)
{
    Visible = visible;
}

int Orla_CGeometricObject::IsVisible() const
{
    return Visible;
}

void Orla_CGeometricObject::TranslateBy(float x, float y, float z)
{
    if (!CheckNullSceneGraph(this))
        return;
    LocalTransformationMatrix[3][0] += x;
    LocalTransformationMatrix[3][1] += y;
    LocalTransformationMatrix[3][2] += z;
}

void Orla_CGeometricObject::TranslateBy(Orla_CPoint d)
{
    TranslateBy(d.X, d.Y, d.Z);
}

void Orla_CGeometricObject::ScaleBy(float x, float y, float z)
{
    if (!CheckNullSceneGraph(this) || !Orla_RequireContext("Orla_CGeometricObject::ScaleBy"))
        return;
    GLint mode = SelectModelView();
    glPushMatrix();
    glLoadMatrixf(&LocalTransformationMatrix[0][0]);
    glScaled(x, y, z);
    glGetFloatv(GL_MODELVIEW_MATRIX, &LocalTransformationMatrix[0][0]);
    glPopMatrix();
    RestoreMatrixMode(mode);
}

void Orla_CGeometricObject::ScaleBy(Orla_CPoint s)
{
    ScaleBy(s.X, s.Y, s.Z);
}

void Orla_CGeometricObject::RotateBy(float angle, float x, float y, float z)
{
    if (!CheckNullSceneGraph(this) || !Orla_RequireContext("Orla_CGeometricObject::RotateBy"))
        return;
    GLint mode = SelectModelView();
    glPushMatrix();
    glLoadMatrixf(&LocalTransformationMatrix[0][0]);
    glRotated(angle, x, y, z);
    glGetFloatv(GL_MODELVIEW_MATRIX, &LocalTransformationMatrix[0][0]);
    glPopMatrix();
    RestoreMatrixMode(mode);
}

void Orla_CGeometricObject::RotateBy(float angle, Orla_CPoint axis)
{
    RotateBy(angle, axis.X, axis.Y, axis.Z);
}

void Orla_CGeometricObject::TranslateToOnOBJCS(float x, float y, float z,
                                               Orla_CGeometricObject* obj)
{
    if (!CheckNullSceneGraph(this) || !CheckNullSceneGraph(obj))
        return;
    Orla_CPoint d;
    obj->GetPointInOCS(Orla_CPoint(x, y, z), &d, this);
    TranslateBy(d);
}

void Orla_CGeometricObject::TranslateToOnOBJCS(Orla_CPoint p, Orla_CGeometricObject* obj)
{
    TranslateToOnOBJCS(p.X, p.Y, p.Z, obj);
}

// Hangs this object under a scratch object that stands where obj stands,
// applies the change there and hangs it back under its old parent.
void Orla_CGeometricObject::ChangeInFrameOf(Orla_CGeometricObject* obj, int kind, float angle,
                                            float x, float y, float z)
{
    if (!CheckNullSceneGraph(this) || !CheckNullSceneGraph(obj))
        return;
    static const char* const calls[] = {"TranslateByOnOBJCS", "ScaleByOnOBJCS", "RotateByOnOBJCS"};
    Orla_FailureScope scope;
    // Both re-parentings invert a world matrix: the reference's and the parent's.
    // Without either inverse the object would keep a local matrix meant for
    // another parent, so the singular matrix is reported and nothing changes.
    float inv[4][4];
    obj->CalculateGlobalTransformationMatrix();
    if (!Orla_InvertMatrix3(obj->GlobalTransformationMatrix, inv))
    {
        scope.Fail();
        Orla_SetLastError("%s of '%s' in the frame of '%s': the world matrix of '%s' is singular",
                          calls[kind], Name, obj->Name, obj->Name);
        return;
    }
    if (Parent != nullptr)
    {
        Parent->CalculateGlobalTransformationMatrix();
        if (!Orla_InvertMatrix3(Parent->GlobalTransformationMatrix, inv))
        {
            scope.Fail();
            Orla_SetLastError("%s of '%s': the world matrix of its parent '%s' is singular",
                              calls[kind], Name, Parent->Name);
            return;
        }
    }

    Orla_CGeometricObject* scratch = new Orla_CGeometricObject("temp");
    scratch->Parent = nullptr;
    Orla_CopyMatrix(scratch->LocalTransformationMatrix, obj->GlobalTransformationMatrix);

    Orla_CGeometricObject* oldParent = Parent;
    float before[4][4];
    Orla_CopyMatrix(before, LocalTransformationMatrix);
    scratch->AddChild(this);
    switch (kind)
    {
    case CHANGE_TRANSLATE:
        LocalTransformationMatrix[3][0] += x;
        LocalTransformationMatrix[3][1] += y;
        LocalTransformationMatrix[3][2] += z;
        break;
    case CHANGE_SCALE:
        scratch->ScaleBy(x, y, z);
        break;
    default:
        scratch->RotateBy(angle, x, y, z);
        break;
    }
    // The root has no parent to go back to: the null-object check's fatal path.
    // When the program's handler returns, the object stays as it was.
    if (CheckNullSceneGraph(oldParent))
        oldParent->AddChild(this);
    else
        Orla_CopyMatrix(LocalTransformationMatrix, before);

    // The scratch object never stays in the tree, whatever the re-parentings did.
    if (Parent == scratch)
    {
        Unlink();
        Parent = oldParent;
    }
    scratch->Remove(nullptr);
    free(scratch->Name);
    delete scratch;
}

void Orla_CGeometricObject::TranslateByOnOBJCS(float x, float y, float z,
                                               Orla_CGeometricObject* obj)
{
    ChangeInFrameOf(obj, CHANGE_TRANSLATE, 0.0f, x, y, z);
}

void Orla_CGeometricObject::TranslateByOnOBJCS(Orla_CPoint d, Orla_CGeometricObject* obj)
{
    TranslateByOnOBJCS(d.X, d.Y, d.Z, obj);
}

void Orla_CGeometricObject::ScaleByOnOBJCS(float x, float y, float z, Orla_CGeometricObject* obj)
{
    ChangeInFrameOf(obj, CHANGE_SCALE, 0.0f, x, y, z);
}

void Orla_CGeometricObject::ScaleByOnOBJCS(Orla_CPoint s, Orla_CGeometricObject* obj)
{
    ScaleByOnOBJCS(s.X, s.Y, s.Z, obj);
}

void Orla_CGeometricObject::RotateByOnOBJCS(float angle, float x, float y, float z,
                                            Orla_CGeometricObject* obj)
{
    ChangeInFrameOf(obj, CHANGE_ROTATE, angle, x, y, z);
}

void Orla_CGeometricObject::RotateByOnOBJCS(float angle, Orla_CPoint axis,
                                            Orla_CGeometricObject* obj)
{
    RotateByOnOBJCS(angle, axis.X, axis.Y, axis.Z, obj);
}

void Orla_CGeometricObject::SetLocalTransformationMatrixToIdentity()
{
    Orla_SetIdentityMatrix(LocalTransformationMatrix);
}

void Orla_CGeometricObject::SetRotationMatrixToIdent()
{
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            LocalTransformationMatrix[i][j] = (i == j) ? 1.0f : 0.0f;
}

void Orla_CGeometricObject::GetLocalTransformationMatrix(float (*m)[4]) const
{
    if (m == nullptr)
    {
        Orla_Refused("GetLocalTransformationMatrix: no matrix to copy the one of '%s' into", Name);
        return;
    }
    Orla_CopyMatrix(m, LocalTransformationMatrix);
}

void Orla_CGeometricObject::GetGlobalTransformationMatrix(float (*m)[4])
{
    if (m == nullptr)
    {
        Orla_Refused("GetGlobalTransformationMatrix: no matrix to copy the one of '%s' into", Name);
        return;
    }
    CalculateGlobalTransformationMatrix();
    Orla_CopyMatrix(m, GlobalTransformationMatrix);
}

void Orla_CGeometricObject::CalculateGlobalTransformationMatrix()
{
    float product[4][4];
    Orla_CopyMatrix(GlobalTransformationMatrix, LocalTransformationMatrix);
    for (Orla_CGeometricObject* a = Parent; a != nullptr; a = a->Parent)
    {
        Orla_MultMatrix(GlobalTransformationMatrix, a->LocalTransformationMatrix, product);
        Orla_CopyMatrix(GlobalTransformationMatrix, product);
    }
}

void Orla_CGeometricObject::UpdateAllMatrices()
{
    if (!Orla_RequireContext("Orla_CGeometricObject::UpdateAllMatrices"))
        return;
    GLint mode = SelectModelView();
    UpdateTreeMatrices();
    RestoreMatrixMode(mode);
}

void Orla_CGeometricObject::UpdateTreeMatrices()
{
    LevelMatrices matrices;
    glGetFloatv(GL_MODELVIEW_MATRIX, &matrices.start[0][0]);
    WalkTree(this,
             [&](Orla_CGeometricObject* object, size_t depth)
             {
                 Orla_CopyMatrix(object->GlobalTransformationMatrix, matrices.Enter(object, depth));
                 return true;
             });
}

void Orla_CGeometricObject::UpdateAllGlobalTransformationMatrix()
{
    if (!CheckNullSceneGraph(ORLA_ROOT_GRAPH) ||
        !Orla_RequireContext("Orla_CGeometricObject::UpdateAllGlobalTransformationMatrix"))
        return;
    GLint mode = SelectModelView();
    glPushMatrix();
    glLoadIdentity();
    ORLA_ROOT_GRAPH->UpdateTreeMatrices();
    glPopMatrix();
    RestoreMatrixMode(mode);
}

void Orla_CGeometricObject::GetPointInOCS(Orla_CPoint p, Orla_CPoint* result,
                                          Orla_CGeometricObject* other)
{
    if (!CheckNullSceneGraph(this) || !CheckNullSceneGraph(other))
        return;
    if (result == nullptr)
    {
        Orla_Refused("GetPointInOCS: no point to give the result of '%s' in", Name);
        return;
    }
    float w[4];
    float inv[4][4];
    CalculateGlobalTransformationMatrix();
    for (int j = 0; j < 4; j++)
        w[j] = p.X * GlobalTransformationMatrix[0][j] + p.Y * GlobalTransformationMatrix[1][j] +
               p.Z * GlobalTransformationMatrix[2][j] + GlobalTransformationMatrix[3][j];
    other->CalculateGlobalTransformationMatrix();
    // Without an inverse the result stays as the caller gave it.
    Orla_FailureScope scope;
    if (!Orla_InvertMatrix3(other->GlobalTransformationMatrix, inv))
    {
        scope.Fail();
        Orla_SetLastError("GetPointInOCS from '%s' to '%s': the world matrix of '%s' is singular",
                          Name, other->Name, other->Name);
        return;
    }
    result->X = w[0] * inv[0][0] + w[1] * inv[1][0] + w[2] * inv[2][0] + inv[3][0];
    result->Y = w[0] * inv[0][1] + w[1] * inv[1][1] + w[2] * inv[2][1] + inv[3][1];
    result->Z = w[0] * inv[0][2] + w[1] * inv[1][2] + w[2] * inv[2][2] + inv[3][2];
}
