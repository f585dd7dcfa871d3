// Picking by ray against a small tree: boxes of models, of a turned and
// scaled family, of render-function nodes given a box, nearest first.
#include "OrlaTestUtil.h"
#include "Orla_Error.h"
#include "Orla_ModelFormats.h"
#include "Orla_Pick.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{

int DrawNothing(void*)
{
    return 0;
}

// A unit cube about the origin, as an OBJ file, loaded once per process.
Orla_CObjFromFile* UnitCube()
{
    static Orla_CObjFromFile* cube = nullptr;
    if (cube != nullptr)
        return cube;
    char dir[] = "/tmp/orla_pick_XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return nullptr;
    std::string path = std::string(dir) + "/cube.obj";
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr)
        return nullptr;
    fputs("v -0.5 -0.5 -0.5\nv 0.5 -0.5 -0.5\nv 0.5 0.5 -0.5\nv -0.5 0.5 -0.5\n"
          "v -0.5 -0.5 0.5\nv 0.5 -0.5 0.5\nv 0.5 0.5 0.5\nv -0.5 0.5 0.5\n"
          "f 1 3 2\nf 1 4 3\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\n"
          "f 4 7 3\nf 4 8 7\nf 1 5 8\nf 1 8 4\nf 2 3 7\nf 2 7 6\n",
          f);
    fclose(f);
    cube = Orla_NewModel(path.c_str());
    if (!cube->Load(path.c_str()))
        cube = nullptr;
    unlink(path.c_str());
    rmdir(dir);
    return cube;
}

// Near (0, 0, -5) and (0, 0, -10) two cubes; at (5, 0, -5) a family turned
// 45 degrees about y and scaled 2 whose child cube stands one unit along its
// x axis; at (-5, 0, -5) a node drawn by a render function.
class PickTest : public OrlaTest
{
  protected:
    void SetUp() override
    {
        OrlaTest::SetUp();
        Orla_CObjFromFile* cube = UnitCube();
        ASSERT_NE(cube, nullptr);
        near = Model("near", cube, root);
        near->TranslateBy(0, 0, -5);
        far = Model("far", cube, root);
        far->TranslateBy(0, 0, -10);
        // Attached first, the part turns and scales with its parent.
        family = Attached("family", root);
        part = Model("part", cube, family);
        part->TranslateBy(1, 0, 0);
        family->TranslateBy(5, 0, -5);
        family->RotateBy(45, 0, 1, 0);
        family->ScaleBy(2, 2, 2);
        drawn = Kept(new Orla_CGeometricObject("drawn", DrawNothing));
        root->AddChild(drawn);
        drawn->TranslateBy(-5, 0, -5);
    }

    Orla_CGeometricObject* Model(const char* name, Orla_CObjFromFile* model,
                                 Orla_CGeometricObject* parent)
    {
        Orla_CGeometricObject* o = Kept(new Orla_CGeometricObject(name, model));
        parent->AddChild(o);
        return o;
    }

    // "name@distance" for each hit, nearest first.
    std::string Hits(Orla_CPoint origin, Orla_CPoint direction, float maxDistance, int flags)
    {
        std::vector<Orla_PickHit> hits;
        EXPECT_EQ(Orla_Pick(root, origin, direction, maxDistance, flags, &hits), 1);
        std::string out;
        char text[64];
        for (const Orla_PickHit& h : hits)
        {
            // The hit point lies on the ray at its distance.
            Orla_CPoint unit = direction;
            float length = std::sqrt(unit.X * unit.X + unit.Y * unit.Y + unit.Z * unit.Z);
            EXPECT_POINT_NEAR(h.point, origin.X + h.distance * unit.X / length,
                              origin.Y + h.distance * unit.Y / length,
                              origin.Z + h.distance * unit.Z / length);
            snprintf(text, sizeof text, "%s%s@%.3f", out.empty() ? "" : " ", h.object->GetName(),
                     h.distance);
            out += text;
        }
        return out;
    }

    Orla_CGeometricObject* near = nullptr;
    Orla_CGeometricObject* far = nullptr;
    Orla_CGeometricObject* family = nullptr;
    Orla_CGeometricObject* part = nullptr;
    Orla_CGeometricObject* drawn = nullptr;
};

} // namespace

TEST_F(PickTest, RaysMeetTheBoxesNearestFirst)
{
    // The part's centre and the half width of its world box: a cube of side
    // 2 turned 45 degrees spans sqrt(2) on each side in x and z.
    Orla_CPoint c = World(part);
    float half = std::sqrt(2.0f);
    char turned[64];
    snprintf(turned, sizeof turned, "part@%.3f", 10 - (c.Z + half));
    char turnedFamily[64];
    snprintf(turnedFamily, sizeof turnedFamily, "family@%.3f", 10 - (c.Z + half));
    const Orla_CPoint ahead(0, 0, -1);
    struct Case
    {
        const char* what;
        Orla_CPoint origin, direction;
        float maxDistance;
        int flags;
        std::string expected;
    } cases[] = {
        {"passes above", {0, 5, 0}, ahead, 100, ORLA_PICK_NODES, ""},
        {"both behind the origin", {0, 0, -20}, ahead, 100, ORLA_PICK_NODES, ""},
        {"beyond the distance", {0, 0, 0}, ahead, 4, ORLA_PICK_NODES, ""},
        {"the first within reach", {0, 0, 0}, ahead, 5, ORLA_PICK_NODES, "near@4.500"},
        {"two, nearest first", {0, 0, 0}, ahead, 100, ORLA_PICK_NODES, "near@4.500 far@9.500"},
        {"direction of any length",
         {0, 0, 0},
         {0, 0, -3},
         INFINITY,
         ORLA_PICK_NODES,
         "near@4.500 far@9.500"},
        {"from the far side",
         {0, 0, -20},
         {0, 0, 1},
         100,
         ORLA_PICK_NODES,
         "far@9.500 near@14.500"},
        {"starting inside", {0, 0, -5}, ahead, 100, ORLA_PICK_NODES, "near@0.000 far@4.500"},
        // Outside the unturned cube's half width of 1, inside the turned one's box.
        {"turned and scaled parent", {c.X + 1.3f, 0, 10}, ahead, 100, ORLA_PICK_NODES, turned},
        {"the subtree as one object",
         {c.X + 1.3f, 0, 10},
         ahead,
         100,
         ORLA_PICK_SUBTREES,
         turnedFamily},
        {"beside the turned box", {c.X + 1.5f, 0, 10}, ahead, 100, ORLA_PICK_SUBTREES, ""},
        {"render function without a box", {-5, 0, 0}, ahead, 100, ORLA_PICK_NODES, ""},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(Hits(k.origin, k.direction, k.maxDistance, k.flags), k.expected);
    }
}

TEST_F(PickTest, ARenderFunctionNodeIsMetThroughTheBoxItIsGiven)
{
    EXPECT_EQ(drawn->SetPickBox(Orla_CPoint(-1, -1, -1), Orla_CPoint(1, 1, 1)), 1);
    EXPECT_EQ(Hits(Orla_CPoint(-5, 0, 0), Orla_CPoint(0, 0, -1), 100, ORLA_PICK_NODES),
              "drawn@4.000");
    // The box is in the node's frame: it moves and scales with the node.
    drawn->ScaleBy(3, 3, 3);
    EXPECT_EQ(Hits(Orla_CPoint(-5, 0, 0), Orla_CPoint(0, 0, -1), 100, ORLA_PICK_NODES),
              "drawn@2.000");
    // A box refused leaves the one set; a cleared box is none.
    EXPECT_EQ(drawn->SetPickBox(Orla_CPoint(1, 0, 0), Orla_CPoint(0, 1, 1)), 0);
    EXPECT_NE(std::string(Orla_GetLastError()), "");
    EXPECT_EQ(drawn->SetPickBox(Orla_CPoint(NAN, 0, 0), Orla_CPoint(0, 1, 1)), 0);
    EXPECT_EQ(Hits(Orla_CPoint(-5, 0, 0), Orla_CPoint(0, 0, -1), 100, ORLA_PICK_NODES),
              "drawn@2.000");
    drawn->ClearPickBox();
    EXPECT_EQ(drawn->GetPickBox(nullptr, nullptr), 0);
    EXPECT_EQ(Hits(Orla_CPoint(-5, 0, 0), Orla_CPoint(0, 0, -1), 100, ORLA_PICK_NODES), "");
    // A pick box also stands in for a model's.
    near->SetPickBox(Orla_CPoint(-0.5f, -0.5f, 0), Orla_CPoint(0.5f, 0.5f, 0));
    EXPECT_EQ(Hits(Orla_CPoint(0, 0, 0), Orla_CPoint(0, 0, -1), 6, ORLA_PICK_NODES), "near@5.000");
}

TEST_F(PickTest, InvisibleNodesAndSubtreeBoxes)
{
    near->SetVisibility(0);
    EXPECT_EQ(Hits(Orla_CPoint(0, 0, 0), Orla_CPoint(0, 0, -1), 100, ORLA_PICK_NODES), "far@9.500");
    EXPECT_EQ(Hits(Orla_CPoint(0, 0, 0), Orla_CPoint(0, 0, -1), 100,
                   ORLA_PICK_NODES | ORLA_PICK_INVISIBLE),
              "near@4.500 far@9.500");
    // The family's box is its part's; an empty node has none of its own.
    Orla_CPoint min, max, partMin, partMax;
    EXPECT_EQ(Orla_ObjectWorldBox(family, ORLA_PICK_NODES, &min, &max), 0);
    ASSERT_EQ(Orla_ObjectWorldBox(family, ORLA_PICK_SUBTREES, &min, &max), 1);
    ASSERT_EQ(Orla_ObjectWorldBox(part, ORLA_PICK_NODES, &partMin, &partMax), 1);
    EXPECT_POINT_NEAR(min, partMin.X, partMin.Y, partMin.Z);
    EXPECT_POINT_NEAR(max, partMax.X, partMax.Y, partMax.Z);
    EXPECT_NEAR(max.X - min.X, 2 * std::sqrt(2.0f), 1e-4);
    EXPECT_NEAR(max.Y - min.Y, 2, 1e-4);
    // A second part far off widens the family's box, and the top-level pick
    // still names the family.
    Orla_CGeometricObject* other = Model("other", UnitCube(), part);
    other->TranslateBy(0, 10, 0);
    ASSERT_EQ(Orla_ObjectWorldBox(family, ORLA_PICK_SUBTREES, &min, &max), 1);
    EXPECT_GT(max.Y, 20);
    Orla_CPoint top = World(other);
    EXPECT_EQ(Orla_PickNearest(root, Orla_CPoint(top.X, top.Y, 10), Orla_CPoint(0, 0, -1), 100,
                               ORLA_PICK_SUBTREES, nullptr),
              family);
    EXPECT_EQ(Orla_PickNearest(root, Orla_CPoint(top.X, top.Y, 10), Orla_CPoint(0, 0, -1), 100,
                               ORLA_PICK_NODES, nullptr),
              other);
}

TEST_F(PickTest, BadArgumentsAreRefusedWithAReason)
{
    std::vector<Orla_PickHit> hits(1);
    struct Case
    {
        const char* what;
        Orla_CPoint origin, direction;
        float maxDistance;
    } cases[] = {
        {"zero direction", {0, 0, 0}, {0, 0, 0}, 10},
        {"origin not finite", {NAN, 0, 0}, {0, 0, -1}, 10},
        {"direction not finite", {0, 0, 0}, {INFINITY, 0, -1}, 10},
        {"negative distance", {0, 0, 0}, {0, 0, -1}, -1},
        {"distance not a number", {0, 0, 0}, {0, 0, -1}, NAN},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        Orla_ClearLastError();
        EXPECT_EQ(Orla_Pick(root, k.origin, k.direction, k.maxDistance, 0, &hits), 0);
        EXPECT_TRUE(hits.empty());
        EXPECT_NE(std::string(Orla_GetLastError()), "");
        EXPECT_EQ(Orla_RayMeetsBox(k.origin, k.direction, Orla_CPoint(-1, -1, -1),
                                   Orla_CPoint(1, 1, 1), k.maxDistance, nullptr),
                  0);
    }
    Orla_ClearLastError();
    EXPECT_EQ(Orla_Pick(root, Orla_CPoint(), Orla_CPoint(0, 0, -1), 10, 0, nullptr), 0);
    EXPECT_NE(std::string(Orla_GetLastError()), "");
    // Nothing met is no failure: null, and no reason.
    Orla_ClearLastError();
    Orla_PickHit hit;
    EXPECT_EQ(Orla_PickNearest(nullptr, Orla_CPoint(0, 5, 0), Orla_CPoint(0, 0, -1), 10, 0, &hit),
              nullptr);
    EXPECT_EQ(std::string(Orla_GetLastError()), "");
    // Null is the scene root.
    EXPECT_EQ(Orla_PickNearest(nullptr, Orla_CPoint(), Orla_CPoint(0, 0, -1), 10, 0, &hit), near);
    EXPECT_POINT_NEAR(hit.point, 0, 0, -4.5f);
}
