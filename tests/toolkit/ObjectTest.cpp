// Scene-graph objects: start-up, tree invariants, attaching with the world pose
// kept, removal, search, printing, drawing and point mapping.
#include "OrlaTestUtil.h"
#include "Orla_C3DSLoader3.h"
#include "Orla_Error.h"

#include <GL/gl.h>
#include <cstring>
#include <sstream>
#include <type_traits>
#include <vector>

namespace
{

// Filled by Record in the order objects are drawn. It outlives a single test, so a test that reads
// it clears it first.
std::vector<std::string> drawn;

// A render function whose data must be a NUL-terminated string. The 7 differs from the 0 a new
// object starts with, so a test can tell that the return value was stored.
int Record(void* data)
{
    drawn.push_back(static_cast<const char*>(data));
    return 7;
}

// Stands in for a loaded model: it counts its renders, and the override also keeps the base
// class's printed line off standard output.
class CountingModel : public Orla_CObjFromFile
{
  public:
    void Render() override { renders++; }
    int renders = 0;
};

Orla_CGeometricObject* Drawing(const char* name, Orla_CGeometricObject* parent)
{
    Orla_CGeometricObject* o = Kept(new Orla_CGeometricObject(name, Record));
    // The data is the object's own name, so the pointer stays good for as long as the object does,
    // and Kept holds that until the process ends.
    o->SetRenderFunctionData(const_cast<char*>(o->Name));
    if (parent)
        parent->AddChild(o);
    return o;
}

// Whether the chain of parents from o ends within a bound, rather than loop.
bool ParentsEnd(Orla_CGeometricObject* o)
{
    // In a loop o never becomes null, so the count alone stops the walk. A chain of more than 64
    // links would also be reported as endless; the trees checked with this are only a few levels
    // deep.
    for (int step = 0; step < 64 && o != nullptr; step++)
        o = o->Parent;
    return o == nullptr;
}

} // namespace

TEST_F(OrlaTest, BannerIsFramedByAsteriskLinesAndNamesTheToolkit)
{
    // The banner was captured from Orla_Init in the fixture's SetUp, before the test body runs.
    std::istringstream lines(banner);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);)
        all.push_back(line);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all.front(), std::string(47, '*'));
    EXPECT_EQ(all.back(), std::string(47, '*'));
    bool titled = false;
    for (const std::string& l : all)
    {
        // Lines between the two frame lines must have the same width as the frame, so a changed
        // title has to be padded to 47 characters again.
        EXPECT_EQ(l.size(), 47u) << l;
        titled = titled || l.find("Orla Toolkit") != std::string::npos;
    }
    EXPECT_TRUE(titled);
    EXPECT_EQ(root, ORLA_ROOT_GRAPH);
    EXPECT_STREQ(root->Name, "ORLA_ROOT_GRAPH");
    EXPECT_EQ(root->Parent, nullptr);
}

TEST_F(OrlaTest, NewObjectStandsInRootFrameButIsNotDrawnUntilAttached)
{
    drawn.clear();
    Orla_CGeometricObject* o = Drawing("Loose", nullptr);
    EXPECT_TRUE(o->IsVisible());
    // A new object's parent link already names the root, but the root's child list does not hold
    // the object. Drawing walks the child lists, which is why the first Render below records
    // nothing.
    EXPECT_EQ(o->GetParent(), root);
    EXPECT_EQ(o->RenderFunctionReturnValue, 0);
    float m[4][4], id[4][4];
    Orla_SetIdentityMatrix(id);
    o->GetLocalTransformationMatrix(m);
    // A bitwise comparison: the matrix must be exactly the identity, without rounding.
    EXPECT_EQ(memcmp(m, id, sizeof m), 0);
    Orla_CGeometricObject& plain = *Kept(new Orla_CGeometricObject("Plain"));
    EXPECT_EQ(plain.RenderFunctionData, nullptr);
    EXPECT_EQ(plain.GetRenderFunction(), nullptr);

    root->Render();
    EXPECT_TRUE(drawn.empty());
    root->AddChild(o);
    root->Render();
    EXPECT_EQ(drawn, std::vector<std::string>{"Loose"});
    EXPECT_EQ(o->GetRenderFunctionReturnValue(), 7);
}

TEST_F(OrlaTest, AttachingKeepsTheWorldPose)
{
    Orla_CGeometricObject* parent = Attached("Parent", root);
    parent->TranslateBy(0, 1, 0);
    Orla_CGeometricObject* child = Attached("Child", root);
    child->TranslateBy(0, 0, 5);

    EXPECT_EQ(parent->AddChild(child), 1);
    EXPECT_POINT_NEAR(World(child), 0, 0, 5);
    float m[4][4];
    child->GetLocalTransformationMatrix(m);
    // The translation sits in row 3 of the array. The child stands at (0, 0, 5) and its parent at
    // (0, 1, 0), so the local offset that keeps the world position is (0, -1, 5).
    EXPECT_NEAR(m[3][0], 0, 1e-6);
    EXPECT_NEAR(m[3][1], -1, 1e-6);
    EXPECT_NEAR(m[3][2], 5, 1e-6);

    // A turned and scaled parent: the child's world matrix still does not change.
    Orla_CGeometricObject* turned = Attached("Turned", root);
    turned->TranslateBy(3, -2, 1);
    turned->RotateBy(37, 1, 2, 3);
    turned->ScaleBy(2, 0.5f, 3);
    float before[4][4], after[4][4];
    child->RotateBy(20, 0, 1, 0);
    child->GetGlobalTransformationMatrix(before);
    turned->AddChild(child);
    child->GetGlobalTransformationMatrix(after);
    // The new local matrix comes from an inverse of the parent's matrix, so the product is equal
    // only up to float rounding.
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_NEAR(after[i][j], before[i][j], 1e-4);
}

TEST_F(OrlaTest, ChildrenFormDoublyLinkedListNewestFirst)
{
    Orla_CGeometricObject* a = Attached("A", root);
    Attached("B", root);
    Attached("C", root);
    EXPECT_EQ(ChildNames(root), "C,B,A");
    a->TranslateBy(1, 2, 3);

    // Attaching to the parent it already has moves it to the front, pose unchanged.
    EXPECT_EQ(root->AddChild(a), 1);
    // A was last in C,B,A. It must be unlinked before it goes to the front, or it would appear
    // twice; ChildNames also checks the back links that such a move has to mend.
    EXPECT_EQ(ChildNames(root), "A,C,B");
    EXPECT_POINT_NEAR(World(a), 1, 2, 3);
}

TEST_F(OrlaTest, AddChildRefusesBadPairsAndChangesNothing)
{
    Orla_CGeometricObject* a = Attached("A", root);
    Orla_CGeometricObject* b = Attached("B", a);
    Orla_CGeometricObject* orphan = Kept(new Orla_CGeometricObject("Orphan"));
    // The constructor sets the root as parent, so the link is cleared by hand to reach the refusal
    // of a null parent.
    orphan->Parent = nullptr;

    // The message shows which test comes first. The root also lies above B, and an object is
    // trivially in its own parent chain, yet these two pairs must get their own messages and not
    // the circular one.
    struct Case
    {
        Orla_CGeometricObject* parent;
        Orla_CGeometricObject* child;
        const char* message;
    } cases[] = {
        {a, nullptr, "AddChild: NULL object to add.\n"},
        {b, root, "AddChild: Trying to add the Root object as a child.\n"},
        {a, a, "AddChild: Parent and child are the same.\n"},
        {b, a, "AddChild: Circular reference ! B is a child of A.\n"},
        {root, orphan, "AddChild: The object to be added has a NULL parent!\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.parent->AddChild(c.child), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        // A refusal must come before any unlinking: after each case the tree is still root, A, B.
        EXPECT_EQ(ChildNames(root), "A");
        EXPECT_EQ(ChildNames(a), "B");
    }
}

TEST_F(OrlaTest, CircularTestGoesByIdentityNotByName)
{
    // Two unrelated objects that share a name may be nested.
    Orla_CGeometricObject* lamp1 = Attached("Lamp", root);
    Orla_CGeometricObject* table = Attached("Table", root);
    Attached("Lamp", table);
    testing::internal::CaptureStdout();
    // The result is Lamp, Table, Lamp. A search below Table by name would take the inner Lamp for
    // lamp1 and refuse a harmless attachment.
    EXPECT_EQ(lamp1->AddChild(table), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(table->GetParent(), lamp1);
}

TEST_F(OrlaTest, RemoveWithoutNewParentDismantlesTheSubtree)
{
    Orla_CGeometricObject* top = Attached("Top", root);
    Orla_CGeometricObject* mid1 = Attached("Mid1", top);
    Orla_CGeometricObject* mid2 = Attached("Mid2", top);
    Orla_CGeometricObject* leaf1 = Attached("Leaf1", mid1);
    Orla_CGeometricObject* leaf2 = Attached("Leaf2", mid2);
    Attached("Other", root);

    // With no heir for the children, the links between the nodes are cleared at each depth: the
    // leaves are checked as well as the direct children.
    EXPECT_EQ(top->Remove(nullptr), 1);
    for (Orla_CGeometricObject* o : {top, mid1, mid2, leaf1, leaf2})
    {
        EXPECT_EQ(o->GetFirstChild(), nullptr) << o->Name;
        EXPECT_EQ(o->GetBrother(), nullptr) << o->Name;
        EXPECT_EQ(o->GetPreviousBrother(), nullptr) << o->Name;
    }
    EXPECT_EQ(ChildNames(root), "Other");
    EXPECT_EQ(root->FindChildObject("Leaf1"), nullptr);
    // It can be attached again.
    EXPECT_EQ(root->AddChild(top), 1);
    // Attaching again works because Remove leaves the parent link set, and AddChild refuses an
    // object whose parent is null. Top comes back at the front and without its former children.
    EXPECT_EQ(ChildNames(root), "Top,Other");
}

TEST_F(OrlaTest, RemoveHandsChildrenOverKeepingTheirPoses)
{
    Orla_CGeometricObject* old = Attached("Old", root);
    old->TranslateBy(5, 0, 0);
    // Attaching keeps the world pose, so each child starts at the world origin with local offset
    // (-5, 0, 0) under Old; the translation then makes it (-5, 1, 0), which is (0, 1, 0) in the
    // world.
    for (const char* n : {"C1", "C2", "C3"})
        Attached(n, old)->TranslateBy(0, 1, 0);
    // Old's list is now C3,C2,C1 (C3 first); each child stands at (0, 1, 0).
    Orla_CGeometricObject* heir = Attached("Heir", root);
    heir->TranslateBy(0, 0, -2);
    heir->RotateBy(30, 0, 1, 0);
    Attached("Own", heir);

    EXPECT_EQ(old->Remove(heir), 1);
    // The order equals adding C2, then C1, then C3, each at the front of a list that holds Own:
    // the former first child goes over last and stays first.
    EXPECT_EQ(ChildNames(heir), "C3,C1,C2,Own");
    for (const char* n : {"C1", "C2", "C3"})
        EXPECT_POINT_NEAR(World(heir->FindChildObject(n)), 0, 1, 0);
    EXPECT_EQ(ChildNames(root), "Heir");
}

TEST_F(OrlaTest, RemoveRefusesItselfOrItsOwnDescendantAsNewParent)
{
    Orla_CGeometricObject* a = Attached("A", root);
    Orla_CGeometricObject* b = Attached("B", a);
    Attached("C", b);

    testing::internal::CaptureStdout();
    EXPECT_EQ(a->Remove(a), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Remove: \"Myself\" and \"NewParentForChildren\" are the same.\n");

    testing::internal::CaptureStdout();
    // B is one of the children to be handed over, so it would become its own parent.
    EXPECT_EQ(a->Remove(b), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(ChildNames(root), "A");
    EXPECT_EQ(ChildNames(a), "B");
    EXPECT_EQ(ChildNames(b), "C");
}

// A removed object keeps its parent link; no attachment may close a loop
// through it (the next world matrix would never be done).
TEST_F(OrlaTest, AKeptParentLinkNeverClosesALoop)
{
    Orla_CGeometricObject* a = Attached("A", root);
    Orla_CGeometricObject* b = Attached("B", a);
    Orla_CGeometricObject* c = Attached("C", a);
    Orla_CGeometricObject* d = Attached("D", c);
    Orla_CGeometricObject* e = Attached("E", a);
    a->TranslateBy(1, 0, 0);
    EXPECT_EQ(b->Remove(nullptr), 1);
    EXPECT_EQ(d->Remove(nullptr), 1);
    EXPECT_EQ(e->Remove(nullptr), 1);
    // Remove took B out of A's child list but left its parent link, so the two directions now
    // disagree: A no longer lists B, while B's parent chain still runs through A.
    EXPECT_EQ(b->GetParent(), a);
    EXPECT_EQ(d->GetParent(), c);

    testing::internal::CaptureStdout();
    // A search down from A cannot find B any more; only B's parent chain, B to A, shows that
    // hanging A under B would close a loop.
    EXPECT_EQ(b->AddChild(a), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "AddChild: Circular reference ! B is a child of A.\n");
    testing::internal::CaptureStdout();
    // D's chain is D, C, A. Handing C over to D would make C and D each other's parent, although D
    // is in no child list.
    EXPECT_EQ(a->Remove(d), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Remove: the new parent for the children of A lies below it.\n");
    EXPECT_EQ(ChildNames(root), "A");
    EXPECT_EQ(ChildNames(a), "C");
    for (Orla_CGeometricObject* o : {a, b, c, d, e})
        EXPECT_TRUE(ParentsEnd(o)) << o->Name;
    // The kept link still counts for the world matrix: D was attached before A moved, so it
    // follows A to (1, 0, 0).
    EXPECT_POINT_NEAR(World(d), 1, 0, 0);

    // Without a loop the kept link is no obstacle: E, removed from A itself,
    // takes A's children, and B takes an unrelated object.
    EXPECT_EQ(a->Remove(e), 1);
    EXPECT_EQ(ChildNames(e), "C");
    EXPECT_EQ(b->AddChild(Attached("F", root)), 1);
    for (Orla_CGeometricObject* o : {a, b, c, d, e})
        EXPECT_TRUE(ParentsEnd(o)) << o->Name;
    EXPECT_POINT_NEAR(World(c), 1, 0, 0);
}

TEST_F(OrlaTest, FindChildObjectSearchesDepthFirstAndSkipsItself)
{
    Orla_CGeometricObject* self = Attached("Twin", root);
    Orla_CGeometricObject* later = Attached("Twin", self);   // second child
    Orla_CGeometricObject* first = Attached("Holder", self); // first child
    Orla_CGeometricObject* deep = Attached("Twin", first);
    (void)later;
    // Self has the name too but is skipped. Holder, attached last, is searched first and in depth,
    // so its child is met before the second child of the same name.
    EXPECT_EQ(self->FindChildObject("Twin"), deep);
    EXPECT_EQ(self->FindChildObject("Missing"), nullptr);
    EXPECT_EQ(deep->FindChildObject("Twin"), nullptr);
    // Unlike FindChildObject, this search starts with the object it is called on.
    EXPECT_EQ(first->FindObjectAux("Holder"), first);
}

// A node seen through a const reference answers every query, a node is never
// copied by accident, and a model takes a literal name.
TEST_F(OrlaTest, ConstNodesAnswerQueriesNodesAreNotCopiedModelsTakeLiterals)
{
    static_assert(!std::is_copy_constructible<Orla_CGeometricObject>::value, "");
    static_assert(!std::is_copy_assignable<Orla_CGeometricObject>::value, "");
    Orla_CGeometricObject* parent = Attached("Parent", root);
    Orla_CGeometricObject* child = Attached("Child", parent);
    child->SetVisibility(0);
    const Orla_CGeometricObject& seen = *parent;
    EXPECT_EQ(seen.FindChildObject("Child"), child);
    EXPECT_EQ(seen.GetFirstChild(), child);
    EXPECT_EQ(seen.GetParent(), root);
    EXPECT_EQ(seen.IsVisible(), 1);
    EXPECT_EQ(static_cast<const Orla_CGeometricObject&>(*child).IsVisible(), 0);
    float m[4][4];
    seen.GetLocalTransformationMatrix(m);
    EXPECT_EQ(m[3][3], 1.0f);

    Orla_C3DSLoader3 model;
    // Cleared first, so that the text checked below can only come from this Load.
    Orla_ClearLastError();
    testing::internal::CaptureStdout();
    EXPECT_EQ(model.Load("no-such-model.3ds"), 0);
    // Ends the capture; what was printed is dropped, since the last error is what counts here.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(Orla_GetLastError()),
              "3DS file 'no-such-model.3ds' cannot be read: No such file or directory");
}

TEST_F(OrlaTest, PrintShowsTreeAndParents)
{
    Orla_CGeometricObject* loose = Kept(new Orla_CGeometricObject("Loose"));
    testing::internal::CaptureStdout();
    loose->Print();
    // The parent line follows the parent link, so it names the root even though the object was
    // never attached.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Name: Loose\n\tParent: ORLA_ROOT_GRAPH\n");

    Orla_CGeometricObject* a = Attached("A", root);
    Attached("B", root);
    Attached("A1", a);
    testing::internal::CaptureStdout();
    root->Print();
    // The root has no parent line because its parent is null. A list gets a single CHILD: line
    // before its first entry, and an object's subtree is printed before its next brother, newest
    // child first.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Name: ORLA_ROOT_GRAPH\nCHILD:\nName: B\n\tParent: ORLA_ROOT_GRAPH\n"
              "Name: A\n\tParent: ORLA_ROOT_GRAPH\nCHILD:\nName: A1\n\tParent: A\n");
}

TEST_F(OrlaTest, RenderDrawsDepthFirstAndInvisibleObjectsStillDrawTheirChildren)
{
    drawn.clear();
    Orla_CGeometricObject* a = Drawing("A", root);
    Drawing("B", root);
    Drawing("A1", a);
    Drawing("A2", a);
    a->SetVisibility(0);
    root->Render();
    // Root's list is B,A and A's list is A2,A1. A itself is missing because it is hidden, but the
    // walk still goes down into its children.
    EXPECT_EQ(drawn, (std::vector<std::string>{"B", "A2", "A1"}));

    // A render function wins over a model.
    CountingModel model;
    Orla_CGeometricObject* both = Kept(new Orla_CGeometricObject("Both", &model));
    both->SetRenderFunction(Record);
    both->SetRenderFunctionData(const_cast<char*>("Both"));
    root->AddChild(both);
    Orla_CGeometricObject* onlyModel = Kept(new Orla_CGeometricObject("OnlyModel", &model));
    root->AddChild(onlyModel);
    drawn.clear();
    root->Render();
    // Both and OnlyModel share this model, so one render in total means that Both called its
    // function instead.
    EXPECT_EQ(model.renders, 1);
    EXPECT_EQ(both->GetRenderFunctionReturnValue(), 7);
    EXPECT_EQ(drawn, (std::vector<std::string>{"Both", "B", "A2", "A1"}));
}

TEST_F(OrlaTest, RenderDrawsEachObjectUnderItsParentsMatrixAndRestoresTheStack)
{
    // Static, so that the lambda can reach it without a capture; a lambda that captures does not
    // convert to the plain function pointer the constructor takes.
    static float seen[4][4];
    auto grab = [](void*) -> int
    {
        glGetFloatv(GL_MODELVIEW_MATRIX, &seen[0][0]);
        return 1;
    };
    Orla_CGeometricObject* parent = Attached("P", root);
    Orla_CGeometricObject* child = Kept(new Orla_CGeometricObject("C", +grab));
    // Attached while both still stand at the origin, the child gets an identity local matrix. The
    // later moves therefore add up: (1, 0, 0) and (0, 2, 0) put it at (1, 2, 0).
    parent->AddChild(child);
    parent->TranslateBy(1, 0, 0);
    child->TranslateBy(0, 2, 0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    root->Render();
    EXPECT_NEAR(seen[3][0], 1, 1e-6);
    EXPECT_NEAR(seen[3][1], 2, 1e-6);
    float now[4][4], id[4][4];
    glGetFloatv(GL_MODELVIEW_MATRIX, &now[0][0]);
    Orla_SetIdentityMatrix(id);
    EXPECT_EQ(memcmp(now, id, sizeof now), 0);
}

// Deeper than OpenGL's model-view stack (32 levels in Mesa) and long lists of
// brothers: every walk still reaches every object with its own world matrix.
TEST_F(OrlaTest, WalksReachEveryObjectOfDeepTreesAndLongListsWithItsWorldMatrix)
{
    static std::vector<float> seenX;
    auto grab = [](void*) -> int
    {
        float m[4][4];
        glGetFloatv(GL_MODELVIEW_MATRIX, &m[0][0]);
        seenX.push_back(m[3][0]);
        return 1;
    };
    // The depth is far beyond the 32 matrix levels, so a walk that pushes one matrix per level
    // would overflow. The number of brothers strains a walk that uses a call frame for each of
    // them.
    const int depth = 200, brothers = 50000;
    Orla_CGeometricObject* chain = root;
    for (int i = 0; i < depth; i++)
    {
        std::string name = "Level" + std::to_string(i);
        Orla_CGeometricObject* o = Kept(new Orla_CGeometricObject(name.c_str(), +grab));
        // Attaching keeps the world pose, so a new level starts at the world origin and not at the
        // end of the chain; its local matrix undoes its parent's. Rounding therefore passes
        // through 200 products, hence the looser 1e-3 below.
        chain->AddChild(o);
        o->TranslateBy(1, 0, 0);
        o->RotateBy(1, 0, 0, 1);
        chain = o;
    }
    Orla_CGeometricObject* list = Attached("List", chain);
    for (int i = 0; i < brothers; i++)
        Attached(("Brother" + std::to_string(i)).c_str(), list);

    seenX.clear();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    root->Render();
    // List and its brothers have no render function, so the recorded count is the number of levels
    // alone.
    ASSERT_EQ(seenX.size(), size_t(depth));
    float world[4][4];
    chain->GetGlobalTransformationMatrix(world);
    EXPECT_NEAR(seenX.back(), world[3][0], 1e-3);
    // Pushing past the end of the matrix stack would leave GL_STACK_OVERFLOW here.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    root->UpdateAllGlobalTransformationMatrix();
    float cached[4][4];
    Orla_CopyMatrix(cached, chain->GlobalTransformationMatrix);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_NEAR(cached[i][j], world[i][j], 1e-3);

    // Brother0 was attached first and so stands last in the list, the longest way to go. The next
    // check is needed because two failed searches would also compare equal.
    EXPECT_EQ(root->FindChildObject("Brother0"), list->FindChildObject("Brother0"));
    EXPECT_NE(root->FindChildObject("Brother0"), nullptr);
    // A name that does not exist forces the search through the whole tree.
    EXPECT_EQ(root->FindChildObject("Nobody"), nullptr);

    testing::internal::CaptureStdout();
    root->Print();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Name: Brother0\n\tParent: List\n"), std::string::npos);

    // This is Level0, the root's only child. Removing it without an heir has to take apart the
    // full chain and the long list together.
    Orla_CGeometricObject* top = root->GetFirstChild();
    top->Remove(nullptr);
    EXPECT_EQ(top->GetFirstChild(), nullptr);
    EXPECT_EQ(chain->GetFirstChild(), nullptr);
    EXPECT_EQ(list->GetFirstChild(), nullptr);
    EXPECT_EQ(root->GetFirstChild(), nullptr);
}

TEST_F(OrlaTest, TranslateGoesAlongParentAxesScaleAndRotateAlongOwn)
{
    Orla_CGeometricObject* o = Attached("O", root);
    o->RotateBy(90, 0, 1, 0);
    o->TranslateBy(1, 0, 0);
    EXPECT_POINT_NEAR(World(o), 1, 0, 0);
    // The object's own x axis now points along the world's -z.
    EXPECT_POINT_NEAR(World(o, Orla_CPoint(1, 0, 0)), 1, 0, -1);
    o->ScaleBy(2, 1, 1);
    // Scaling by 2 along the own x axis doubles the offset from (0, 0, -1) to (0, 0, -2). The
    // origin stays at (1, 0, 0).
    EXPECT_POINT_NEAR(World(o, Orla_CPoint(1, 0, 0)), 1, 0, -2);
    EXPECT_POINT_NEAR(World(o), 1, 0, 0);

    // This clears the scale along with the rotation and keeps the translation: the point lands at
    // 1 + 1 = 2, where a kept scale of 2 would give 3.
    o->SetRotationMatrixToIdent();
    EXPECT_POINT_NEAR(World(o, Orla_CPoint(1, 0, 0)), 2, 0, 0);
    o->SetLocalTransformationMatrixToIdentity();
    EXPECT_POINT_NEAR(World(o), 0, 0, 0);
}

TEST_F(OrlaTest, PointsMapBetweenFramesAndBack)
{
    Orla_CGeometricObject* a = Attached("A", root);
    a->TranslateBy(1, 2, 3);
    a->RotateBy(30, 0, 0, 1);
    Orla_CGeometricObject* b = Attached("B", root);
    b->TranslateBy(-4, 0, 1);
    b->RotateBy(-75, 1, 1, 0);
    b->ScaleBy(2, 2, 2);

    Orla_CPoint p(0.5f, -1.5f, 2.0f), inB, back, same;
    // GetPointInOCS takes a point in the caller's frame and writes it in the frame of its last
    // argument. The way back through B needs A's inverse, so both turns and B's scale are undone.
    a->GetPointInOCS(p, &inB, b);
    b->GetPointInOCS(inB, &back, a);
    EXPECT_POINT_NEAR(back, p.X, p.Y, p.Z);
    a->GetPointInOCS(p, &same, a);
    EXPECT_POINT_NEAR(same, p.X, p.Y, p.Z);
}

TEST_F(OrlaTest, CachedGlobalMatricesMatchComputedOnes)
{
    Orla_CGeometricObject* a = Attached("A", root);
    a->TranslateBy(1, 2, 3);
    a->RotateBy(45, 0, 1, 0);
    Orla_CGeometricObject* b = Attached("B", a);
    b->ScaleBy(1, 3, 1);
    b->TranslateBy(0, 0, 2);

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(9, 9, 9); // must not leak into the cache
    // Called on B and not on the root, yet the cached matrix must contain A's pose above it.
    b->UpdateAllGlobalTransformationMatrix();
    float cached[4][4], computed[4][4];
    Orla_CopyMatrix(cached, b->GlobalTransformationMatrix);
    b->GetGlobalTransformationMatrix(computed);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_NEAR(cached[i][j], computed[i][j], 1e-5);
    // The matrix stack belongs to the process, so the shift by 9 is cleared for tests that follow.
    glLoadIdentity();
}

// What the toolkit computes and draws with each of the three matrix modes
// current: it must not depend on the mode, and the caller's state must stay.
TEST_F(OrlaTest, CallsWorkTheSameWhicheverMatrixModeIsCurrent)
{
    // What one pass yields: the local matrix after re-attaching, the cached world matrix, and the
    // model-view matrix in force while drawing. Later passes are compared with the first.
    struct Outcome
    {
        float local[4][4];
        float cached[4][4];
        float drawnIn[4][4];
    };
    static float seen[4][4];
    auto grab = [](void*) -> int
    {
        glGetFloatv(GL_MODELVIEW_MATRIX, &seen[0][0]);
        return 1;
    };
    const GLenum modes[] = {GL_MODELVIEW, GL_PROJECTION, GL_TEXTURE};
    const GLenum reads[] = {GL_MODELVIEW_MATRIX, GL_PROJECTION_MATRIX, GL_TEXTURE_MATRIX};
    const GLenum depths[] = {GL_MODELVIEW_STACK_DEPTH, GL_PROJECTION_STACK_DEPTH,
                             GL_TEXTURE_STACK_DEPTH};
    Outcome outcome[3];
    for (int m = 0; m < 3; m++)
    {
        SCOPED_TRACE(m);
        // Each stack holds a matrix of its own, so that a mix-up shows.
        for (int k = 0; k < 3; k++)
        {
            glMatrixMode(modes[k]);
            glLoadIdentity();
            glTranslatef(float(k + 1), -2.0f * float(k + 1), 0.5f);
            glRotatef(10.0f * float(k + 1), 1, 0, 0);
        }
        float before[3][16];
        GLint depthBefore[3];
        for (int k = 0; k < 3; k++)
        {
            glGetFloatv(reads[k], before[k]);
            glGetIntegerv(depths[k], &depthBefore[k]);
        }

        // Set last, because the loops above leave the texture mode current.
        glMatrixMode(modes[m]);
        std::string n = std::to_string(m);
        Orla_CGeometricObject* pivot = Attached(("Pivot" + n).c_str(), root);
        pivot->TranslateBy(2, 0, 0);
        pivot->RotateBy(30, 0, 0, 1);
        Orla_CGeometricObject* o = Kept(new Orla_CGeometricObject(("O" + n).c_str(), +grab));
        root->AddChild(o);
        o->TranslateBy(1, 2, 3);
        o->RotateBy(0, 0, 1, 0);
        o->RotateBy(40, 0, 1, 0);
        o->ScaleBy(2, 1, 0.5f);
        o->RotateByOnOBJCS(90, 0, 1, 0, pivot);
        o->ScaleByOnOBJCS(1, 3, 1, pivot);
        o->TranslateByOnOBJCS(0, 1, 0, pivot);
        pivot->AddChild(o);
        // Read after the object moved under pivot, so it also covers the inverse that AddChild
        // applies to keep the pose.
        o->GetLocalTransformationMatrix(outcome[m].local);
        root->UpdateAllMatrices();
        Orla_CopyMatrix(outcome[m].cached, o->GlobalTransformationMatrix);
        root->Render();
        // This includes the base model-view matrix set above. That one is the same in each pass,
        // so the results can be compared across modes.
        Orla_CopyMatrix(outcome[m].drawnIn, seen);
        // Otherwise the next pass would draw this older pivot after its own, and seen would end up
        // with the matrix of the wrong object.
        pivot->Remove(nullptr);

        GLint mode = 0;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        EXPECT_EQ(GLenum(mode), modes[m]);
        for (int k = 0; k < 3; k++)
        {
            float after[16];
            GLint depth = 0;
            glGetFloatv(reads[k], after);
            glGetIntegerv(depths[k], &depth);
            // Compared bit for bit: the caller's matrices must come back exactly, with no rounding
            // left over.
            EXPECT_EQ(memcmp(after, before[k], sizeof after), 0) << "matrix of mode " << k;
            EXPECT_EQ(depth, depthBefore[k]) << "stack of mode " << k;
        }
        if (m == 0)
            continue;
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++)
            {
                EXPECT_NEAR(outcome[m].local[i][j], outcome[0].local[i][j], 1e-5);
                EXPECT_NEAR(outcome[m].cached[i][j], outcome[0].cached[i][j], 1e-5);
                EXPECT_NEAR(outcome[m].drawnIn[i][j], outcome[0].drawnIn[i][j], 1e-5);
            }
    }
    // Counts down so that GL_MODELVIEW, at index 0, is the mode left current.
    for (int k = 2; k >= 0; k--)
    {
        glMatrixMode(modes[k]);
        glLoadIdentity();
    }
}

TEST_F(OrlaTest, CopyRenderFunctionTakesFunctionAndModelButNotData)
{
    Orla_CObjFromFile model;
    Orla_CGeometricObject* from = Kept(new Orla_CGeometricObject("From", &model));
    from->SetRenderFunction(Record);
    from->SetRenderFunctionData(const_cast<char*>("theirs"));
    Orla_CGeometricObject* to = Kept(new Orla_CGeometricObject("To"));
    to->SetRenderFunctionData(const_cast<char*>("mine"));
    to->CopyRenderFunctionFromObject(from);
    EXPECT_EQ(to->GetRenderFunction(), &Record);
    EXPECT_EQ(to->GetObjFromFile(), &model);
    // The target keeps its own data, so after a copy the shared function is called with whatever
    // the target had set before.
    EXPECT_STREQ(static_cast<const char*>(to->RenderFunctionData), "mine");
}

TEST_F(OrlaTest, SingularParentLeavesTheChildsLocalMatrixAlone)
{
    Orla_CGeometricObject* flat = Attached("Flat", root);
    // A zero scale on y makes the determinant zero, so the matrix has no inverse.
    flat->ScaleBy(1, 0, 1);
    Orla_CGeometricObject* child = Attached("Child", root);
    child->TranslateBy(1, 2, 3);

    testing::internal::CaptureStderr();
    // The link is still made and 1 returned, but the pose cannot be kept: the unchanged local
    // offset (1, 2, 3) under Flat now means (1, 0, 3) in the world.
    EXPECT_EQ(flat->AddChild(child), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "affine_matrix4_inverse: singular matrix\n");
    float m[4][4];
    child->GetLocalTransformationMatrix(m);
    EXPECT_EQ(m[3][0], 1.0f);
    EXPECT_EQ(m[3][1], 2.0f);
    EXPECT_EQ(m[3][2], 3.0f);

    // Marker values: mapping into Flat's frame needs its inverse, and without one the output point
    // must stay untouched.
    Orla_CPoint result(7, 8, 9);
    testing::internal::CaptureStderr();
    root->GetPointInOCS(Orla_CPoint(1, 1, 1), &result, flat);
    testing::internal::GetCapturedStderr();
    EXPECT_POINT_NEAR(result, 7, 8, 9);
}

TEST_F(OrlaTest, EmptyNameIsKeptAsEmptyString)
{
    Orla_CGeometricObject* o = Attached("", root);
    // Checked apart from the text, so that a null name stops the test here.
    ASSERT_NE(o->Name, nullptr);
    EXPECT_STREQ(o->Name, "");
    EXPECT_EQ(root->FindChildObject(""), o);
}

TEST(OrlaModel, BaseModelAnnouncesEveryOperation)
{
    testing::internal::CaptureStdout();
    Orla_CObjFromFile* model = new Orla_CObjFromFile;
    char name[] = "x.3ds";
    EXPECT_EQ(model->Load(name), 1);
    model->Render();
    Orla_CPoint lo(1, 2, 3), hi(4, 5, 6);
    model->GetBoundaries(&lo, &hi);
    delete model;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "'Load' method from base (virtual) class.\n"
              "'Render' method from base (virtual) class....\n"
              "'GetBoundaries' from base (virtual) class.\n"
              "'Destructor' from base (virtual) class.\n");
    // The base GetBoundaries only prints its line; a caller gets back the points it passed in.
    EXPECT_EQ(lo.X, 1.0f);
    EXPECT_EQ(hi.Z, 6.0f);
}

TEST(OrlaModel, OnlyABaseClassModelAnnouncesItsDestruction)
{
    const std::string line = "'Destructor' from base (virtual) class.\n";
    struct Case
    {
        const char* what;
        Orla_CObjFromFile* model;
        std::string out;
    } cases[] = {
        {"base", new Orla_CObjFromFile, line},
        {"derived", new CountingModel, ""},
        {"3DS", new Orla_C3DSLoader3, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        // Deleted through a base pointer, so the base destructor runs for the derived models too
        // and has to stay silent for them.
        delete c.model;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    }
    testing::internal::CaptureStdout();
    {
        Orla_CObjFromFile onStack;
        CountingModel derivedOnStack;
    }
    // Two objects leave the scope but one line is expected, the one from the plain base object.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
}

TEST(OrlaNullCheck, FatalPathsPrintTheirLinesAndEndWithStatusOne)
{
    const char* nullLines = "NULL object being manipulated.\nPress ENTER to finish.\n";
    struct Case
    {
        const char* what;
        const char* err;
    } cases[] = {
        {"no-root", ">>>>>>NULL SCENE GRAPH!!\n"},
        {"null-object", nullLines},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        int code = 0;
        std::string err;
        // For no-root the process ends before the probe prints its marker, so this is its whole
        // standard output. An empty result could also mean that the probe never ran; the exit code
        // below rules that out.
        EXPECT_EQ(RunExitProbe(c.what, &code, &err), "");
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(code, 1);
    }
}
