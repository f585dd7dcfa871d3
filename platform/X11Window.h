// The current GLUT window on X11: its title, set so that window managers and xprop
// show the same characters, and its decoration as Motif window-manager hints, which
// is how an X client asks for a window without border and title bar.
#ifndef KOLM_X11WINDOW_H
#define KOLM_X11WINDOW_H

// Orla's own names, in a namespace so that a program's functions of the
// same names never meet them; the using-declarations keep callers as they are.
namespace OrlaPlatform
{
// The X id of the current GLUT window, or 0 when GLUT has no window (or none yet).
// A window that no longer exists also gives 0 and leaves its X error pending.
unsigned long CurrentGlutWindow();

// Sets the current GLUT window's title from UTF-8 text: WM_NAME in Latin-1 through
// glutSetWindowTitle (characters outside Latin-1 become '?') and _NET_WM_NAME in
// UTF-8 (malformed bytes become U+FFFD). False, with nothing changed, without a window.
bool SetGlutWindowTitle(const char* utf8Title);

// A window's decoration request: the five fields of its _MOTIF_WM_HINTS property
// (flags, functions, decorations, input mode, status), or no property at all.
struct WindowDecoration
{
    bool hinted;
    unsigned long hints[5];
};

// The request for no border and no title bar; the window manager keeps the window's
// functions (move, resize, close) as they were.
WindowDecoration BorderlessDecoration();

// Read and replace the decoration of a window of the current GLUT display; false on an
// X error (then left pending) or without a GLUT window.
bool ReadWindowDecoration(unsigned long window, WindowDecoration* decoration);
bool WriteWindowDecoration(unsigned long window, const WindowDecoration& decoration);
} // namespace OrlaPlatform
using OrlaPlatform::BorderlessDecoration;
using OrlaPlatform::CurrentGlutWindow;
using OrlaPlatform::ReadWindowDecoration;
using OrlaPlatform::SetGlutWindowTitle;
using OrlaPlatform::WindowDecoration;
using OrlaPlatform::WriteWindowDecoration;

#endif
