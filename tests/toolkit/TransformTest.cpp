// Moving, scaling and turning objects along the axes of another object.
#include "OrlaTestUtil.h"

#include <cstring>
#include <string>

namespace
{

// Checks the calls that move, scale and turn one object along the axes of another, by comparing
// world positions, child order and matrices afterwards. SetUp hangs a user under the root and a
// target and a hand under the user, so many tests use a reference that moves along with the object
// being moved. Other tests add pivots or scaled objects beside the user, with numbers small enough
// to follow by hand. The later ones cover an object as its own reference, matrices without an
// inverse, and an attempt to move the root, which ends the process.
class FrameTest : public OrlaTest
{
  protected:
    void SetUp() override
    {
        OrlaTest::SetUp();
        user = Attached("User Object", root);
        target = Attached("Target Object", user);
        hand = Attached("Hand Object", user);
        user->TranslateBy(0, 1.5f, 5);
        // One unit ahead of the user along -z, so the target starts at (0, 1.5, 4) in the world.
        target->TranslateBy(0, 0, -1);
    }

    // Sets the heading afresh instead of adding to the old one, and keeps the position. The world
    // position is put back as a local one, which fits because the user hangs directly under the
    // root. Moving comes before turning, so the user turns on the spot and not around the root's
    // origin.
    void Turn(float degrees)
    {
        Orla_CPoint at = World(user);
        user->SetLocalTransformationMatrixToIdentity();
        user->TranslateBy(at);
        user->RotateBy(degrees, 0, 1, 0);
    }

    // Every object reachable from the root, by name, in search order.
    bool TreeHolds(const char* name) { return root->FindChildObject(name) != nullptr; }

    Orla_CGeometricObject* user = nullptr;
    Orla_CGeometricObject* target = nullptr;
    Orla_CGeometricObject* hand = nullptr;
};

} // namespace

TEST_F(FrameTest, WalkingFollowsTheHeading)
{
    // Forward is -z. A turn of 90 degrees about y takes (0, 0, -1) to (-1, 0, 0), so the step from
    // (0, 1.5, 5) ends at x = -1, z = 5.
    struct Case
    {
        float heading;
        float x, z; // world position after one step forward from (0, 1.5, 5)
    } cases[] = {{0, 0, 4}, {90, -1, 5}, {180, 0, 6}, {-90, 1, 5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.heading);
        // The step of the previous case moved the user, so each case starts again from the same
        // place.
        user->SetLocalTransformationMatrixToIdentity();
        user->TranslateBy(0, 1.5f, 5);
        Turn(c.heading);
        user->TranslateByOnOBJCS(0, 0, -1, target);
        EXPECT_POINT_NEAR(World(user), c.x, 1.5f, c.z);
        // Sideways steps go across the heading.
        user->TranslateByOnOBJCS(Orla_CPoint(1, 0, 0), target);
        // Undoes the sideways step before it, so the position must again be the one after the
        // walk. The two steps use the point form and the three-number form of the call.
        user->TranslateByOnOBJCS(-1, 0, 0, target);
        EXPECT_POINT_NEAR(World(user), c.x, 1.5f, c.z);
    }
}

TEST_F(FrameTest, ObjectEndsFirstChildOfItsParentAndNoScratchIsLeft)
{
    Orla_CGeometricObject* other = Attached("Other", root);
    other->TranslateBy(2, 0, 0);
    // Root's list: Other, User. Moving the user puts it back in front.
    user->TranslateByOnOBJCS(0, 0, -1, target);
    EXPECT_EQ(ChildNames(root), "User Object,Other");
    // Scaling by 1 changes no size, but it goes through the same call, which must also leave the
    // order of the children alone.
    user->ScaleByOnOBJCS(1, 1, 1, other);
    user->RotateByOnOBJCS(10, 0, 1, 0, other);
    EXPECT_EQ(ChildNames(root), "User Object,Other");
    EXPECT_EQ(ChildNames(user), "Hand Object,Target Object");
    EXPECT_FALSE(TreeHolds("temp"));
    EXPECT_EQ(user->GetParent(), root);
}

TEST_F(FrameTest, TranslateAlongAScaledReferenceScalesTheDistance)
{
    Orla_CGeometricObject* wide = Attached("Wide", root);
    wide->ScaleBy(2, 1, 1);
    Orla_CGeometricObject* o = Attached("O", root);
    // One unit on an axis stretched by 2 is two units in the world.
    o->TranslateByOnOBJCS(1, 0, 0, wide);
    EXPECT_POINT_NEAR(World(o), 2, 0, 0);
}

TEST_F(FrameTest, RotateAboutAnotherObjectsOrigin)
{
    Orla_CGeometricObject* pivot = Attached("Pivot", root);
    pivot->TranslateBy(3, 0, 0);
    Orla_CGeometricObject* o = Attached("O", root);
    o->TranslateBy(4, 0, 0); // one unit along the pivot's x axis
    // Seen from the pivot the object is at (1, 0, 0), which the turn takes to (0, 0, -1), or (3,
    // 0, -1) in the world.
    o->RotateByOnOBJCS(90, Orla_CPoint(0, 1, 0), pivot);
    EXPECT_POINT_NEAR(World(o), 3, 0, -1);
    // Turned as well: its own x axis now points along the world's -z.
    EXPECT_POINT_NEAR(World(o, Orla_CPoint(1, 0, 0)), 3, 0, -2);
}

TEST_F(FrameTest, ScaleAboutAnotherObjectsOrigin)
{
    Orla_CGeometricObject* pivot = Attached("Pivot", root);
    pivot->TranslateBy(1, 0, 0);
    Orla_CGeometricObject* o = Attached("O", root);
    o->TranslateBy(2, 0, 0);
    // The distance of 1 from the pivot becomes 3, so x = 1 + 3 = 4. The object's own point at x =
    // 1 was 2 away and ends 6 away, at 7.
    o->ScaleByOnOBJCS(Orla_CPoint(3, 1, 1), pivot);
    EXPECT_POINT_NEAR(World(o), 4, 0, 0);
    EXPECT_POINT_NEAR(World(o, Orla_CPoint(1, 0, 0)), 7, 0, 0);
}

TEST_F(FrameTest, TranslateToPlacesTheObjectAtAPointOfTheReference)
{
    Orla_CGeometricObject* o = Attached("O", root);
    o->TranslateBy(4, -3, 2);
    // The target point replaces the earlier offset instead of adding to it.
    o->TranslateToOnOBJCS(0, 0, 0, root);
    EXPECT_POINT_NEAR(World(o), 0, 0, 0);

    // The start pose of the second client: five units in front of its target.
    user->TranslateToOnOBJCS(Orla_CPoint(0, 0, -5), target);
    // The user was placed at z = 4 - 5 = -1. Its child, the target, moved with it, and after the
    // half turn lies one unit towards +z, at z = 0.
    user->RotateBy(180, 0, 1, 0);
    EXPECT_POINT_NEAR(World(user), 0, 1.5f, -1);
    EXPECT_POINT_NEAR(World(target), 0, 1.5f, 0);
}

TEST_F(FrameTest, SelfAsReferenceMovesOnceAlongOwnAxes)
{
    Turn(90);
    // Moving twice, or along the axes of the root, would end somewhere other than x = -1, z = 5.
    user->TranslateByOnOBJCS(0, 0, -1, user);
    EXPECT_POINT_NEAR(World(user), -1, 1.5f, 5);
}

TEST_F(FrameTest, AnObjectNamedTempInTheSubtreeDoesNotGetInTheWay)
{
    // The scratch object must not be confused with one of the same name below the user, and this
    // one must still be there afterwards.
    Attached("temp", hand);
    user->TranslateByOnOBJCS(0, 0, -1, target);
    EXPECT_POINT_NEAR(World(user), 0, 1.5f, 4);
    EXPECT_EQ(ChildNames(hand), "temp");
}

// A matrix on the way that cannot be inverted: the object's parent flattened
// along y, or the reference object itself flattened. The change cannot be
// expressed, so the object is left exactly as it was, wherever it hangs.
TEST_F(FrameTest, ASingularMatrixOnTheWayLeavesTheObjectAsItWas)
{
    Orla_CGeometricObject* flatParent = Attached("Flat Parent", root);
    // A scale of 0 along y makes the determinant 0, so the matrix has no inverse.
    flatParent->ScaleBy(1, 0, 1);
    testing::internal::CaptureStderr();
    Orla_CGeometricObject* low = Attached("Low", flatParent);
    // Attached later, the brother stands in front of Low. A move that works puts its object first,
    // so taking Low out and hanging it back would show in the order.
    Attached("Low Brother", flatParent);
    testing::internal::GetCapturedStderr();
    Orla_CGeometricObject* turned = Attached("Turned", root);
    turned->TranslateBy(5, 0, 0);
    turned->RotateBy(90, 0, 1, 0);

    Orla_CGeometricObject* flatRef = Attached("Flat Reference", root);
    flatRef->ScaleBy(1, 0, 1);
    Orla_CGeometricObject* free = Attached("Free", user);
    free->TranslateBy(1, 2, 3);
    free->RotateBy(30, 1, 0, 0);
    Attached("Free Brother", user);

    struct Case
    {
        const char* what;
        Orla_CGeometricObject* object;
        Orla_CGeometricObject* reference;
    } cases[] = {{"flat parent", low, turned}, {"flat reference", free, flatRef}};
    // The six runs share their objects, each relying on the one before having changed nothing.
    for (const Case& c : cases)
        for (int kind = 0; kind < 3; kind++)
        {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(kind));
            Orla_CGeometricObject* parent = c.object->GetParent();
            std::string siblings = ChildNames(parent);
            float before[4][4], after[4][4];
            c.object->GetLocalTransformationMatrix(before);

            testing::internal::CaptureStderr();
            if (kind == 0)
                c.object->TranslateByOnOBJCS(1, 0, 0, c.reference);
            else if (kind == 1)
                c.object->ScaleByOnOBJCS(2, 2, 2, c.reference);
            else
                c.object->RotateByOnOBJCS(90, 0, 1, 0, c.reference);
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "affine_matrix4_inverse: singular matrix\n");

            c.object->GetLocalTransformationMatrix(after);
            // Compared bit by bit and not within a tolerance: the old matrix must be kept, not
            // worked out again with rounding.
            EXPECT_EQ(memcmp(after, before, sizeof after), 0);
            EXPECT_EQ(c.object->GetParent(), parent);
            EXPECT_EQ(ChildNames(parent), siblings);
            EXPECT_FALSE(TreeHolds("temp"));
        }
}

// Moving the root ends the process with status 1, so it is done through RunExitProbe, which hands
// back the exit code and the texts to compare. A plain TEST is enough, as nothing from FrameTest
// is used.
TEST(FrameFatal, MovingTheRootEndsTheProgram)
{
    int code = 0;
    std::string err;
    EXPECT_EQ(RunExitProbe("move-root", &code, &err),
              "AddChild: Trying to add the Root object as a child.\n");
    EXPECT_EQ(err, "NULL object being manipulated.\nPress ENTER to finish.\n");
    EXPECT_EQ(code, 1);
}
