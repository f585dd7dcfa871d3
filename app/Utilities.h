// Window and display utilities for GLUT programs: point mapping, display
// modes, window titles, the window border, colours, an orthographic reshape
// handler and two keypad-style keyboard handlers.
#ifndef KOLM_UTILITIES_H
#define KOLM_UTILITIES_H

// What a shared libkolm-utilities exports: the functions declared here.
#if defined(__GNUC__)
#define KOLM_UTILITIES_API __attribute__((visibility("default")))
#else
#define KOLM_UTILITIES_API
#endif

struct Point3D
{
    float x;
    float y;
    float z;
};

// Orla's own names, in a namespace so that a program's functions of the
// same names never meet them; the using-declarations keep callers as they are.
namespace OrlaUtilities
{
KOLM_UTILITIES_API void findPoint(Point3D* point, Point3D* result);
KOLM_UTILITIES_API void changeResolution(int mode);
KOLM_UTILITIES_API void setWindowTitles(const char* title);
KOLM_UTILITIES_API void removeBorder();
KOLM_UTILITIES_API void setColor(float red, float green, float blue);
KOLM_UTILITIES_API void setBackgroundColor(float red, float green, float blue);
KOLM_UTILITIES_API void reshapeFunction(int width, int height, float size);
KOLM_UTILITIES_API void keyboardFunction(unsigned char key, int x, int y, float* first,
                                         float* second, float* third);
KOLM_UTILITIES_API void specialKeyboardFunction(int key, int x, int y, float* first, float* second,
                                                float* third);
} // namespace OrlaUtilities
using OrlaUtilities::changeResolution;
using OrlaUtilities::findPoint;
using OrlaUtilities::keyboardFunction;
using OrlaUtilities::removeBorder;
using OrlaUtilities::reshapeFunction;
using OrlaUtilities::setBackgroundColor;
using OrlaUtilities::setColor;
using OrlaUtilities::setWindowTitles;
using OrlaUtilities::specialKeyboardFunction;

#endif
