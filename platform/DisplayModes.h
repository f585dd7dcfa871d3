// Display modes of the primary output through XRandR: read the current mode, test
// whether the output offers a size, and switch to it for this X session (nothing is
// stored; the server forgets it when it ends). Results use the display-change codes.
#ifndef KOLM_DISPLAYMODES_H
#define KOLM_DISPLAYMODES_H

enum DisplayChangeResult
{
    DisplayChangeSuccessful = 0,
    DisplayChangeRestart = 1,
    DisplayChangeFailed = -1,
    DisplayChangeBadMode = -2,
    DisplayChangeNotUpdated = -3,
    DisplayChangeBadFlags = -4,
    DisplayChangeBadParam = -5
};

// Orla's own names, in a namespace so that a program's functions of the
// same names never meet them; the using-declarations keep callers as they are.
namespace OrlaPlatform
{
// A mode as the screen shows it: width and height after rotation, refresh in hertz.
struct DisplayMode
{
    int width;
    int height;
    double refresh;
};

// The current mode of the primary output; false without a display or XRandR.
bool ReadDisplayMode(DisplayMode* mode);
// Successful when the primary output offers a mode of that width and height that the
// screen can hold, BadMode when it does not, Failed without a display or XRandR.
int TestDisplayMode(const DisplayMode& mode);
// Switches the primary output to the offered mode of that size whose refresh is
// nearest the requested one: Successful, or BadMode/Failed with nothing changed.
int ApplyDisplayMode(const DisplayMode& mode);
} // namespace OrlaPlatform
using OrlaPlatform::ApplyDisplayMode;
using OrlaPlatform::DisplayMode;
using OrlaPlatform::ReadDisplayMode;
using OrlaPlatform::TestDisplayMode;

#endif
