/// @file
/// Window and display utilities for GLUT programs: point mapping, display
/// modes, window titles, the window border, colours, an orthographic reshape
/// handler and two keypad-style keyboard handlers.
#ifndef KOLM_UTILITIES_H
#define KOLM_UTILITIES_H

/// What a shared libkolm-utilities exports: the functions declared here.
#if defined(__GNUC__)
#define KOLM_UTILITIES_API __attribute__((visibility("default")))
#else
#define KOLM_UTILITIES_API
#endif

/// A point of the utilities: three floats.
struct Orla_Point3D
{
    /// The three coordinates.
    ///@{
    float x;
    float y;
    float z;
    ///@}
};

#ifndef ORLA_NO_COMPAT_NAMES
/// The point's former name, kept for existing programs; define
/// ORLA_NO_COMPAT_NAMES before including this header to leave it out.
typedef Orla_Point3D Point3D;
#endif

/// Orla's own names, in a namespace so that a program's functions of the
/// same names never meet them; the using-declarations keep callers as they are.
namespace OrlaUtilities
{
/// Maps point, in the frame of the current model-view matrix, into the frame
/// that matrix maps into (the eye's, under a camera): *result = M x point.
/// Needs a current OpenGL context.
KOLM_UTILITIES_API void findPoint(Orla_Point3D* point, Orla_Point3D* result);
/// Switches the display to mode 1 to 4 (640 x 480, 800 x 600, 1024 x 768,
/// 1400 x 1050) for the session, with a line saying how it went.
KOLM_UTILITIES_API void changeResolution(int mode);
/// Sets the terminal's title (when standard output is one) and the current
/// GLUT window's title to title (UTF-8); null changes nothing.
KOLM_UTILITIES_API void setWindowTitles(const char* title);
/// Takes the current GLUT window's border away, or gives it back when it was
/// taken; without a window it says so and changes nothing.
KOLM_UTILITIES_API void removeBorder();
/// The current colour (glColor3f); needs a current context.
KOLM_UTILITIES_API void setColor(float red, float green, float blue);
/// The clearing colour, opaque (glClearColor); needs a current context.
KOLM_UTILITIES_API void setBackgroundColor(float red, float green, float blue);
/// A GLUT reshape handler: the viewport is the window, and an orthographic
/// projection shows at least -size to size on both axes; leaves the
/// model-view matrix current and set to the identity.
KOLM_UTILITIES_API void reshapeFunction(int width, int height, float size);
/// A GLUT keyboard handler on the keypad's digits: 1 to 9 (but 5) add or take
/// 5 from *first and *second in the directions of the pad, 5 sets all three to 0.
KOLM_UTILITIES_API void keyboardFunction(unsigned char key, int x, int y, float* first,
                                         float* second, float* third);
/// A GLUT special-key handler: the arrows add or take 5 from *first and *second.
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
