/// @file
/// The scene-graph node of the Orla toolkit and the toolkit start-up.
/// One tree hangs under ORLA_ROOT_GRAPH; matrices are computed through OpenGL,
/// so a context must be current before objects are attached or transformed.
#ifndef ORLA_CGEOMETRICOBJECT_H
#define ORLA_CGEOMETRICOBJECT_H

#include "Orla_Export.h"
#include "Orla_CObjFromFile.h"
#include "Orla_Matrix.h"

class Orla_CGeometricObject;

/// The root of the one scene graph, made by Orla_Init; null before it.
extern ORLA_API Orla_CGeometricObject* ORLA_ROOT_GRAPH;

/// Starts the toolkit: prints the banner (through the message channel,
/// Orla_Error.h), makes a new root ORLA_ROOT_GRAPH and, given a scene file
/// (null: none), reads it into the root (Orla_Scene.h). Returns the root; null
/// when the root or the scene could not be made (a fatal error; under a
/// handler that returns, ORLA_ROOT_GRAPH then holds what was read before the
/// fault). Needs an OpenGL context only for a scene file. The toolkit keeps
/// the root and frees no node: they live as long as the program.
ORLA_API Orla_CGeometricObject* Orla_Init(const char* sceneFileName);

/// A node of the scene graph: a name, a place in the tree (parent, first
/// child, brothers), a local matrix in its parent's frame, and what it draws
/// (a render function with its data, or a model). Matrices are float[4][4]
/// in OpenGL's order (Orla_Matrix.h). Calls that compute matrices (attaching,
/// scaling, rotating, mapping points, drawing) need a current OpenGL context
/// and say so through the error hook when there is none; they work the same
/// whichever matrix mode is current and give it back. The program owns every
/// node it makes (with new); the toolkit never frees one, and the tree holds
/// plain links, so a node must outlive its place in the tree. Not thread-safe:
/// use the tree from the thread that owns the context.
class ORLA_API Orla_CGeometricObject
{
  public:
    /// A node that draws nothing, parented to the root but not yet one of its
    /// children (attach it with AddChild). The name is copied; null is "".
    /// Made before Orla_Init, it is reported through the null-object check.
    explicit Orla_CGeometricObject(const char* name);
    /// A node drawn by renderFunction(data) in its own frame (SetRenderFunctionData).
    Orla_CGeometricObject(const char* name, int (*renderFunction)(void*));
    /// A node drawn by model->Render() in its own frame; the node does not own the model.
    Orla_CGeometricObject(const char* name, Orla_CObjFromFile* model);
    /// A node is one place in one tree: a copy would share its name and its
    /// links to parent, children and brothers.
    Orla_CGeometricObject(const Orla_CGeometricObject&) = delete;
    Orla_CGeometricObject& operator=(const Orla_CGeometricObject&) = delete;

    /// Sets every field to that of a new node named name (the constructors' work).
    void Init(const char* name);
    /// The null-object check: a fatal error when Orla_Init has not made the
    /// root (">>>>>>NULL SCENE GRAPH!!") or obj is null (which waits for Enter
    /// under the default handler).
    static void TestNullSceneGraph(Orla_CGeometricObject* obj);
    /// The same check as a value: 1 when obj may be used; 0 after the fatal
    /// error (when the program's error handler returns).
    static int CheckNullSceneGraph(const Orla_CGeometricObject* obj);

    /// Makes child the first child of this node, keeping child's world pose
    /// (its local matrix becomes relative to this node). 1 when attached; 0,
    /// with a line saying why and nothing changed, for a null child, the
    /// root, this node itself or a node above it (a loop). Needs a context.
    int AddChild(Orla_CGeometricObject* child);
    /// AddChild in constant time for a child just made (standing under the
    /// root, in no list, the parent of none), given this node's world matrix
    /// (in OpenGL's order, as GetGlobalTransformationMatrix gives it), where
    /// AddChild computes both along their chains of parents. Any other child
    /// goes through AddChild and its checks. 1 when attached, 0 when not.
    /// Builds deep families without a cost per level. Needs a context.
    int AddNewChild(Orla_CGeometricObject* child, const float (*world)[4]);
    /// Takes this node out of its parent's children. Its children go to
    /// newParentForChildren, keeping their world poses, or, given null, are
    /// removed as well, each subtree taken apart. 1 when done; 0 when the new
    /// parent is this node or lies below one of its children. Frees nothing.
    int Remove(Orla_CGeometricObject* newParentForChildren);
    /// The first node named name below this one, depth first, children before
    /// brothers; null when none. This node itself is not compared.
    Orla_CGeometricObject* FindChildObject(const char* name) const;
    /// The first node named name among this node, its subtree and its later
    /// brothers with theirs; null when none.
    Orla_CGeometricObject* FindObjectAux(const char* name) const;
    /// The parent (null for the root; a removed node keeps its last parent).
    Orla_CGeometricObject* GetParent() const;
    /// The newest child; null without children.
    Orla_CGeometricObject* GetFirstChild() const;
    /// The next (older) brother; null for the last.
    Orla_CGeometricObject* GetBrother() const;
    /// The previous (newer) brother; null for the first child.
    Orla_CGeometricObject* GetPreviousBrother() const;
    /// The node's own copy of its name, valid while the node lives.
    const char* GetName() const { return Name; }
    /// Prints this node, its subtree and its later brothers with their parents'
    /// names, through the message channel.
    void Print() const;

    /// Draws this node's tree on the model-view stack: each visible node in its
    /// parent's frame times its local matrix, invisible ones still drawing their
    /// children. Leaves the matrix mode and stack as they were. Needs a context.
    void Render();
    /// The function that draws this node (null: none); it gets the node's data pointer.
    void SetRenderFunction(int (*renderFunction)(void*));
    /// The function that draws this node; null when none.
    int (*GetRenderFunction() const)(void*);
    /// The pointer handed to the render function; the node does not own it.
    void SetRenderFunctionData(void* data);
    /// What the render function returned when it last drew this node.
    int GetRenderFunctionReturnValue() const;
    /// Takes other's render function and model (not its data pointer).
    void CopyRenderFunctionFromObject(Orla_CGeometricObject* other);
    /// 0: this node is not drawn (its children still are); nonzero: it is.
    void SetVisibility(int visible);
    /// 1 when the node is drawn, 0 when not.
    int IsVisible() const;
    /// The model that draws this node; null when none. Not owned by the node.
    Orla_CObjFromFile* GetObjFromFile() const { return ObjFromFile; }

    /// Gives the node a box for picking (Orla_Pick.h), from min to max in its
    /// own frame: the box of a node drawn by a render function, which has none
    /// otherwise, or one in place of its model's. 1 when set; 0, changing
    /// nothing (the reason in Orla_GetLastError), when a value is not finite or
    /// min exceeds max on an axis (equal is a flat box).
    int SetPickBox(Orla_CPoint min, Orla_CPoint max);
    /// Forgets the pick box: the node's box is its model's again, or none.
    void ClearPickBox();
    /// 1 with the pick box in *min and *max (either may be null) when the node
    /// has one; 0, leaving them alone, when not.
    int GetPickBox(Orla_CPoint* min, Orla_CPoint* max) const;

    /// Moves the node by (x, y, z) along its parent's axes.
    void TranslateBy(float x, float y, float z);
    /// Moves the node by d along its parent's axes.
    void TranslateBy(Orla_CPoint d);
    /// Scales the node along its own axes (its children with it). Needs a context.
    void ScaleBy(float x, float y, float z);
    /// Scales the node by s.X, s.Y, s.Z along its own axes. Needs a context.
    void ScaleBy(Orla_CPoint s);
    /// Turns the node by angle degrees about axis (x, y, z) of its own frame,
    /// through its own origin. Needs a context.
    void RotateBy(float angle, float x, float y, float z);
    /// Turns the node by angle degrees about axis in its own frame. Needs a context.
    void RotateBy(float angle, Orla_CPoint axis);

    /// Maps the point (x, y, z), given in obj's frame, into this node's own
    /// frame and moves the node by that vector along its parent's axes.
    /// Needs a context.
    void TranslateToOnOBJCS(float x, float y, float z, Orla_CGeometricObject* obj);
    /// TranslateToOnOBJCS with the point p.
    void TranslateToOnOBJCS(Orla_CPoint p, Orla_CGeometricObject* obj);
    /// Moves the node by (x, y, z) along obj's axes, keeping its place in the
    /// tree. Changes nothing when obj's or the parent's world matrix cannot be
    /// inverted. Needs a context.
    void TranslateByOnOBJCS(float x, float y, float z, Orla_CGeometricObject* obj);
    /// TranslateByOnOBJCS with the displacement d.
    void TranslateByOnOBJCS(Orla_CPoint d, Orla_CGeometricObject* obj);
    /// Scales the node along obj's axes about obj's origin. Needs a context.
    void ScaleByOnOBJCS(float x, float y, float z, Orla_CGeometricObject* obj);
    /// ScaleByOnOBJCS with the factors s.
    void ScaleByOnOBJCS(Orla_CPoint s, Orla_CGeometricObject* obj);
    /// Turns the node by angle degrees about axis (x, y, z) of obj's frame,
    /// through obj's origin. Needs a context.
    void RotateByOnOBJCS(float angle, float x, float y, float z, Orla_CGeometricObject* obj);
    /// RotateByOnOBJCS with the axis given as a point.
    void RotateByOnOBJCS(float angle, Orla_CPoint axis, Orla_CGeometricObject* obj);

    /// The node stands at its parent's origin, along its parent's axes.
    void SetLocalTransformationMatrixToIdentity();
    /// Clears the turn and scale of the local matrix; the position stays.
    void SetRotationMatrixToIdent();
    /// Copies the local matrix (in the parent's frame) into m.
    void GetLocalTransformationMatrix(float (*m)[4]) const;
    /// Computes the world matrix (local times every parent's) and copies it
    /// into m. Needs a context.
    void GetGlobalTransformationMatrix(float (*m)[4]);
    /// Recomputes GlobalTransformationMatrix along the chain of parents. Needs a context.
    void CalculateGlobalTransformationMatrix();
    /// Recomputes the cached world matrices of this node's tree, taking the
    /// current model-view matrix as its parent's world. Needs a context.
    void UpdateAllMatrices();
    /// Recomputes the cached world matrices of the whole tree from the root.
    /// Needs a context.
    void UpdateAllGlobalTransformationMatrix();
    /// Maps point p, given in this node's frame, into other's frame:
    /// *result = p x world(this) x inverse(world(other)). When other's world
    /// matrix cannot be inverted, *result stays as given. Needs a context.
    void GetPointInOCS(Orla_CPoint p, Orla_CPoint* result, Orla_CGeometricObject* other);

    /// The node's copy of its name (owned by the node).
    char* Name;
    /// The tree's links (plain pointers, owned by the program): the parent,
    /// the first child, the next and the previous sibling; null where none.
    ///@{
    Orla_CGeometricObject* Parent;
    Orla_CGeometricObject* FirstChild;
    Orla_CGeometricObject* Brother;
    Orla_CGeometricObject* PreviousBrother;
    ///@}
    /// The node's matrix in its parent's frame.
    float LocalTransformationMatrix[4][4];
    /// The world matrix as last computed (CalculateGlobalTransformationMatrix,
    /// UpdateAllMatrices).
    float GlobalTransformationMatrix[4][4];
    /// What draws the node, the data it is given and what it returned last.
    ///@{
    int (*RenderFunction)(void*);
    void* RenderFunctionData;
    int RenderFunctionReturnValue;
    ///@}
    /// Unused; kept for the layout of the node.
    unsigned int Reserved[2];
    /// The model that draws the node when it has no render function.
    Orla_CObjFromFile* ObjFromFile;
    /// 1 when drawn.
    int Visible;
    /// The pick box (SetPickBox), in the node's own frame, and 1 when it is set.
    ///@{
    Orla_CPoint PickBoxMin;
    Orla_CPoint PickBoxMax;
    int HasPickBox;
    ///@}

  private:
    void Unlink();
    void Dismantle();
    void LinkKeepingPose(Orla_CGeometricObject* child, const float (*childWorld)[4],
                         const float (*parentWorld)[4]);
    int ChainOfParentsMeets(Orla_CGeometricObject* top);
    int HasChildOnChainOf(Orla_CGeometricObject* other);
    void RenderTree();
    void UpdateTreeMatrices();
    void ChangeInFrameOf(Orla_CGeometricObject* obj, int kind, float angle, float x, float y,
                         float z);
};

#endif
