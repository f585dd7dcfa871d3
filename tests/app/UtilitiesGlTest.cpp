// The GL side of the utilities on a real context: the orthographic reshape handler
// read back through the projection matrix, point mapping through the model-view
// matrix, colours, and the keypad tables of both keyboard handlers.
#include "Utilities.h"

#include "GlContext.h"
#include "XWindow.h"

#include <GL/freeglut.h>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace
{

// Grows by one per drawn frame and is never reset, so FramesWithin works with differences. GLUT
// runs the callback inside glutMainLoopEvent, on the test's own thread, so a plain int is enough.
int frames = 0;

void CountFrame()
{
    frames++;
    glutSwapBuffers();
}

// One private X server and GL window for every test of this process.
class UtilitiesGl : public ::testing::Test
{
  protected:
    // The server comes first, as the GL window needs a display to open on. If it does not start,
    // ready stays false and GLUT is left alone; SetUp then fails each test before its body runs.
    static void SetUpTestSuite()
    {
        server = new TestXServer;
        if (!server->Start(320, 240))
            return;
        // The display callback is set after this call because GLUT attaches it to the current
        // window.
        EnsureGlContext(64, 64);
        glutDisplayFunc(CountFrame);
        ready = true;
    }

    static void TearDownTestSuite()
    {
        // GLUT lets go of the display before its server goes away.
        if (ready)
            glutExit();
        delete server;
        server = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(ready) << "no private X server or GL window"; }

    // A pointer, so that the teardown decides when the server ends, after glutExit and not at
    // static destruction.
    static TestXServer* server;
    static bool ready;
};

TestXServer* UtilitiesGl::server = nullptr;
bool UtilitiesGl::ready = false;

void ReadMatrix(GLenum which, float m[16])
{
    glGetFloatv(which, m);
}

void ExpectMatricesNear(const float a[16], const float b[16])
{
    // The index in a failure is column-major, as OpenGL stores matrices: element 12 is the x
    // translation.
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(a[i], b[i], 1e-5f) << "element " << i;
}

struct ReshapeCase
{
    int width, height;
    float size;
    // The expected viewport, then the expected bounds of the projection. For 400 x 200 and size
    // 2.5 the ratio is 2, so x runs over 2.5 * 2 = 5 to each side and y keeps 2.5.
    int viewWidth, viewHeight;
    double left, right, bottom, top;
};

TEST_F(UtilitiesGl, ReshapeShowsTheSquareWithTheLongerSideExtended)
{
    const ReshapeCase cases[] = {
        {300, 300, 1, 300, 300, -1, 1, -1, 1},
        {600, 300, 1, 600, 300, -2, 2, -1, 1},
        {300, 600, 1, 300, 600, -1, 1, -2, 2},
        {400, 200, 2.5f, 400, 200, -5, 5, -2.5, 2.5},
        // A side of 0 counts as 1.
        {300, 0, 1, 300, 1, -300, 300, -1, 1},
        {0, 300, 1, 1, 300, -1, 1, -300, 300},
        {0, 0, 2, 1, 1, -2, 2, -2, 2},
    };
    for (const ReshapeCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", size " << c.size);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // Leaves a model-view matrix that is not the identity, so the later comparison shows that
        // the handler resets it.
        glTranslatef(3, 4, 5);

        reshapeFunction(c.width, c.height, c.size);
        // All results are read before the expected matrix is built, since that step overwrites the
        // projection and the matrix mode.
        float projection[16], modelView[16];
        ReadMatrix(GL_PROJECTION_MATRIX, projection);
        ReadMatrix(GL_MODELVIEW_MATRIX, modelView);
        GLint mode = 0, viewport[4] = {};
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        glGetIntegerv(GL_VIEWPORT, viewport);

        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // glOrtho itself makes the expected matrix, with the depth range running from -size to
        // size.
        glOrtho(c.left, c.right, c.bottom, c.top, -c.size, c.size);
        float expected[16], identity[16];
        ReadMatrix(GL_PROJECTION_MATRIX, expected);
        glLoadIdentity();
        ReadMatrix(GL_PROJECTION_MATRIX, identity);
        glMatrixMode(GL_MODELVIEW);

        ExpectMatricesNear(projection, expected);
        ExpectMatricesNear(modelView, identity);
        EXPECT_EQ(mode, GL_MODELVIEW);
        EXPECT_EQ(viewport[0], 0);
        EXPECT_EQ(viewport[1], 0);
        EXPECT_EQ(viewport[2], c.viewWidth);
        EXPECT_EQ(viewport[3], c.viewHeight);
        // glGetError also clears the flag it returns, so an error in one case is not normally
        // reported again in the next.
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }
}

struct PointCase
{
    const char* name;
    // Loads into whichever matrix is current, so GL_MODELVIEW must be selected before the call.
    void (*setModelView)();
    Orla_Point3D point;
    Orla_Point3D expected;
};

TEST_F(UtilitiesGl, FindPointMapsThroughTheModelViewMatrixOnly)
{
    // The projection must play no part.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // If this scale leaked into the result, the identity case would give (7, 14, 21) instead of
    // (1, 2, 3).
    glScalef(7, 7, 7);
    glMatrixMode(GL_MODELVIEW);
    const PointCase cases[] = {
        {"identity", [] { glLoadIdentity(); }, {1, 2, 3}, {1, 2, 3}},
        {"translation",
         []
         {
             glLoadIdentity();
             glTranslatef(4, -5, 6);
         },
         {1, 2, 3},
         {5, -3, 9}},
        {"quarter turn about z",
         []
         {
             glLoadIdentity();
             // Turning x towards y maps (x, y) to (-y, x), so (1, 2) becomes (-2, 1).
             glRotatef(90, 0, 0, 1);
         },
         {1, 2, 3},
         {-2, 1, 3}},
        {"scale then move",
         []
         {
             glLoadIdentity();
             glTranslatef(1, 1, 1);
             // The call made last acts on the point first: 1 * 2 + 1 = 3, 1 * 3 + 1 = 4, 1 * 4 + 1
             // = 5.
             glScalef(2, 3, 4);
         },
         {1, 1, 1},
         {3, 4, 5}},
        // A projective bottom row: w is not 1, and there is no division by it.
        {"projective row",
         []
         {
             // Column-major, so every fourth number belongs to the bottom row, (1, 1, 1, 2). The
             // point gets w = 1 + 2 + 3 + 2 = 8, and a division would turn x into 0.125.
             const float m[16] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 0, 2};
             glLoadMatrixf(m);
         },
         {1, 2, 3},
         {1, 2, 3}},
    };
    for (const PointCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.setModelView();
        Orla_Point3D point = c.point;
        // No case expects 99, so a coordinate that is never written fails the comparison.
        Orla_Point3D result = {99, 99, 99};
        findPoint(&point, &result);
        EXPECT_NEAR(result.x, c.expected.x, 1e-5f);
        EXPECT_NEAR(result.y, c.expected.y, 1e-5f);
        EXPECT_NEAR(result.z, c.expected.z, 1e-5f);
        EXPECT_EQ(point.x, c.point.x);

        // The same point as input and output gets the same answer.
        findPoint(&point, &point);
        // Catches a result stored before all inputs are read: in the quarter turn, y would then
        // come from the new x and be -2 instead of 1.
        EXPECT_NEAR(point.x, c.expected.x, 1e-5f);
        EXPECT_NEAR(point.y, c.expected.y, 1e-5f);
        EXPECT_NEAR(point.z, c.expected.z, 1e-5f);
    }
    // Both matrices go back to the identity, so the scale by 7 does not reach a later test in the
    // shared context.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

TEST_F(UtilitiesGl, ColoursSetDrawingAndOpaqueClearColour)
{
    // All six values differ, so swapped channels or mixed-up colours show. Neither call passes an
    // alpha, yet 1 is expected for both.
    setColor(0.25f, 0.5f, 0.75f);
    setBackgroundColor(0.125f, 0.375f, 0.625f);
    float colour[4], clear[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    const float expectedColour[4] = {0.25f, 0.5f, 0.75f, 1};
    const float expectedClear[4] = {0.125f, 0.375f, 0.625f, 1};
    for (int i = 0; i < 4; i++)
    {
        EXPECT_NEAR(colour[i], expectedColour[i], 1e-6f) << i;
        EXPECT_NEAR(clear[i], expectedClear[i], 1e-6f) << i;
    }
}

// Runs GLUT's event processing until a frame is drawn or the time is up.
int FramesWithin(double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int before = frames;
    // Stops at the first new frame, so a long limit costs time only when nothing is drawn; the
    // result is then 0.
    while (frames == before && std::chrono::steady_clock::now() < deadline)
    {
        glutMainLoopEvent();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return frames - before;
}

struct KeyCase
{
    bool special;
    int key;
    // The expected values after one key press that starts from (10, 20, 30).
    float first, second, third;
};

TEST_F(UtilitiesGl, KeypadKeysChangeTheFloatsAndEveryKeyAsksForARedisplay)
{
    ASSERT_GT(FramesWithin(10), 0) << "the window never drew its first frame";
    // A loaded X server may still send an expose or two after the first frame.
    int quietTries = 0;
    // Ends at the first 0.2 seconds without a frame, or after 25 rounds that each drew one; the
    // assertion below then demands one more quiet spell.
    while (quietTries < 25 && FramesWithin(0.2) > 0)
        quietTries++;
    ASSERT_EQ(FramesWithin(0.2), 0) << "frames without a request would hide the requests";

    // From (10, 20, 30): "8" is up (first −5), "4" is left (second −5).
    const KeyCase cases[] = {
        {false, '1', 15, 15, 30},
        {false, '2', 15, 20, 30},
        {false, '3', 15, 25, 30},
        {false, '4', 10, 15, 30},
        {false, '5', 0, 0, 0},
        {false, '6', 10, 25, 30},
        {false, '7', 5, 15, 30},
        {false, '8', 5, 20, 30},
        {false, '9', 5, 25, 30},
        {false, '0', 10, 20, 30},
        {false, 'a', 10, 20, 30},
        {false, ' ', 10, 20, 30},
        {true, GLUT_KEY_UP, 5, 20, 30},
        {true, GLUT_KEY_DOWN, 15, 20, 30},
        {true, GLUT_KEY_LEFT, 10, 15, 30},
        {true, GLUT_KEY_RIGHT, 10, 25, 30},
        {true, GLUT_KEY_F1, 10, 20, 30},
        {true, GLUT_KEY_PAGE_UP, 10, 20, 30},
        // The character code of "5" is no special key.
        {true, '5', 10, 20, 30},
    };
    for (const KeyCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << (c.special ? "special key " : "key ") << c.key);
        // Set afresh for each key, so changes do not add up: "1" gives 10 + 5 and 20 - 5, and only
        // "5" touches the third value.
        float first = 10, second = 20, third = 30;
        if (c.special)
            specialKeyboardFunction(c.key, 7, 9, &first, &second, &third);
        else
            keyboardFunction((unsigned char)c.key, 7, 9, &first, &second, &third);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
        EXPECT_EQ(third, c.third);
        // Keys that change nothing must ask for a frame too. Waiting for it here also uses it up,
        // so it is not counted for the next key.
        EXPECT_EQ(FramesWithin(5), 1);
    }
}

} // namespace
