// Window and display utilities for GLUT programs. The window-system services come
// from the X11 platform layer: XRandR display modes, Motif decoration hints, terminal
// and window titles, and the X error state in place of a last system error code.
#include "Utilities.h"

#include "ConsoleTitle.h"
#include "DisplayModes.h"
#include "X11Window.h"
#include "XErrors.h"

#include <GL/glut.h>
#include <cstdio>

// Pairs a result of TestDisplayMode with the line to print for it.
struct DisplayChangeMessage
{
    int result;
    const char* text;
};

static const float Step = 5.0f;

// Not 0 while the border is off; oldStyle keeps the decoration it had before.
static int IS_FULL_NOW = 0;
static WindowDecoration oldStyle = {false, {0, 0, 0, 0, 0}};

static const DisplayChangeMessage TestMessages[] = {
    {DisplayChangeSuccessful, "The settings change was successfull.\n"},
    {DisplayChangeRestart,
     "The computer must be restarted in order for the graphics mode to work.\n"},
    {DisplayChangeFailed, "The display driver failed the specified graphics mode.\n"},
    {DisplayChangeBadMode, "The graphics mode is not supported.\n"},
    {DisplayChangeNotUpdated, "Unable to write settings to the registry.\n"},
    {DisplayChangeBadFlags, "An invalid set of flags was passed in.\n"},
    {DisplayChangeBadParam, "An invalid parameter was passed in.\n"},
};

// Applies the current modelview matrix to point. OpenGL stores it by columns, so m[12] to m[14]
// hold the translation: with a pure translation of (1, 2, 3), the point (4, 5, 6) becomes (5, 7,
// 9). No w is worked out, which suits matrices whose last row is 0, 0, 0, 1. The coordinates are
// copied before result is written, so both pointers may name the same point.
void OrlaUtilities::findPoint(Orla_Point3D* point, Orla_Point3D* result)
{
    float m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    float x = point->x, y = point->y, z = point->z;
    result->x = m[0] * x + m[4] * y + m[8] * z + m[12];
    result->y = m[1] * x + m[5] * y + m[9] * z + m[13];
    result->z = m[2] * x + m[6] * y + m[10] * z + m[14];
}

// Takes modes 1 to 4 as rows of Sizes, so mode 3 gives 1024 by 768; others are turned away before
// the table is indexed. The mode is tested first and applied only when the test succeeds.
void OrlaUtilities::changeResolution(int mode)
{
    static const int Sizes[4][2] = {{640, 480}, {800, 600}, {1024, 768}, {1400, 1050}};
    if (mode < 1 || mode > 4)
    {
        printf("Invalid vide mode!!!\n\n");
        return;
    }
    // Refresh rate stays as the current mode has it.
    DisplayMode settings = {0, 0, 0};
    ReadDisplayMode(&settings);
    settings.width = Sizes[mode - 1][0];
    settings.height = Sizes[mode - 1][1];

    int tested = TestDisplayMode(settings);
    // A result that is not in the table prints nothing, but still ends the change below.
    for (const DisplayChangeMessage& message : TestMessages)
        if (message.result == tested)
            printf("%s", message.text);
    if (tested != DisplayChangeSuccessful)
        return;

    int applied = ApplyDisplayMode(settings);
    if (applied == DisplayChangeSuccessful)
        printf("Resolution successfully changed!\n");
    else if (applied == DisplayChangeRestart)
        printf("A rebbot is necessary before the changes will take effect.\n");
    else
        printf("Unable to change resolution!\n");
}

void OrlaUtilities::setWindowTitles(const char* title)
{
    if (title == nullptr)
        return;
    SetConsoleTitleText(title);
    SetGlutWindowTitle(title);
}

// Works as a switch: one call saves the decoration and takes it off, the next writes the saved one
// back. Either call first asks for mode 1, 640 by 480.
void OrlaUtilities::removeBorder()
{
    changeResolution(1);
    unsigned long window = CurrentGlutWindow();
    int error = TakeLastXError();
    if (error != 0)
        printf("0 - Erro: %f.\n", (double)error);
    if (window == 0)
    {
        printf("removeBorder: there is no GLUT window.\n");
        return;
    }

    WindowDecoration style;
    if (IS_FULL_NOW == 0)
    {
        // Without the saved decoration there is nothing to give back later; the X
        // error stays pending for the next report.
        if (!ReadWindowDecoration(window, &oldStyle))
            return;
        style = BorderlessDecoration();
        // Set only after the decoration was read, so after a failed read the next call tries to
        // remove the border again instead of restoring one that was never saved.
        IS_FULL_NOW = 1;
    }
    else
    {
        style = oldStyle;
        IS_FULL_NOW = 0;
    }
    WriteWindowDecoration(window, style);
}

void OrlaUtilities::setColor(float red, float green, float blue)
{
    glColor3f(red, green, blue);
}

void OrlaUtilities::setBackgroundColor(float red, float green, float blue)
{
    glClearColor(red, green, blue, 1.0f);
}

// The shorter side spans -size to size and the longer one grows by the ratio of the sides, so
// shapes keep their proportions. At 800 by 400 with size 10, x runs from -20 to 20 and y from -10
// to 10. Multiplying by the float size first keeps the division from being done in whole numbers.
void OrlaUtilities::reshapeFunction(int width, int height, float size)
{
    // Either side may be 0 while the window is minimised; both divide below.
    if (height == 0)
        height = 1;
    if (width == 0)
        width = 1;
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (width <= height)
        glOrtho(-size, size, -size * height / width, size * height / width, -size, size);
    else
        glOrtho(-size * width / height, size * width / height, -size, size, -size, size);
    // Leaves modelview current, so that transforms made after this do not land in the projection.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// The digits act as on a numeric keypad: 8 and 2 lower and raise first, 4 and 6 lower and raise
// second, and the corners do both. From (0, 0), key 9 gives (-5, 5). Only 5 touches third, setting
// all three to zero. The values are not bounded or wrapped here.
void OrlaUtilities::keyboardFunction(unsigned char key, int, int, float* first, float* second,
                                     float* third)
{
    switch (key)
    {
    case '1':
        *first += Step;
        *second -= Step;
        break;
    case '2':
        *first += Step;
        break;
    case '3':
        *first += Step;
        *second += Step;
        break;
    case '4':
        *second -= Step;
        break;
    case '5':
        *first = 0;
        *second = 0;
        *third = 0;
        break;
    case '6':
        *second += Step;
        break;
    case '7':
        *first -= Step;
        *second -= Step;
        break;
    case '8':
        *first -= Step;
        break;
    case '9':
        *first -= Step;
        *second += Step;
        break;
    }
    // Only marks the window for drawing; GLUT calls the display function later from its main loop.
    // Keys without a case get here too.
    glutPostRedisplay();
}

// The arrows make the same steps as 8, 2, 4 and 6 above; the last pointer is not used.
void OrlaUtilities::specialKeyboardFunction(int key, int, int, float* first, float* second, float*)
{
    switch (key)
    {
    case GLUT_KEY_UP:
        *first -= Step;
        break;
    case GLUT_KEY_DOWN:
        *first += Step;
        break;
    case GLUT_KEY_LEFT:
        *second -= Step;
        break;
    case GLUT_KEY_RIGHT:
        *second += Step;
        break;
    }
    glutPostRedisplay();
}
