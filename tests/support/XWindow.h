// X11 helpers for end-to-end tests: find a program's window, press keys with
// xdotool, read titles and read back the pixels the program drew.
#ifndef KOLM_TEST_XWINDOW_H
#define KOLM_TEST_XWINDOW_H

#include "Process.h"

#include <string>

// A private Xvfb server for one test, so that windows of other tests neither
// steal its keyboard focus nor cover its pixels. Start() points DISPLAY at it.
class TestXServer
{
  public:
    TestXServer() = default;
    ~TestXServer();
    bool Start(int width = 1024, int height = 768);
    const std::string& DisplayName() const { return display_; }

  private:
    int pid_ = -1;
    std::string display_;
};

struct Rgb
{
    int r, g, b;
};

// The mapped top-level window that process pid owns, or 0 after the time-out.
unsigned long FindWindowOfPid(int pid, double seconds);
// The window's title (_NET_WM_NAME in UTF-8 if set, else WM_NAME).
std::string WindowTitle(unsigned long window);
// Presses one key (an xdotool key name such as "Up", "a", "Escape") in the window.
bool PressKey(unsigned long window, const std::string& key);
// Asks the window to close, as its close button does (WM_DELETE_WINDOW).
bool PressCloseButton(unsigned long window);
// Ends a copy as its user would, by Escape in its window (none: 0), and
// kills it when it has not ended within seconds.
void EndWithEscapeOrKill(TestProcess& program, unsigned long window, double seconds);
// Presses X pointer button (1 left, 2 middle, 3 right) at (x0, y0) of the window,
// moves the pointer to (x1, y1) in steps, and releases it there.
bool DragPointer(unsigned long window, int button, int x0, int y0, int x1, int y1);
// Clicks X pointer button (4 and 5 are the wheel's two ways) at (x, y) of the window.
bool ClickPointer(unsigned long window, int button, int x, int y);
// The colour of the pixel at (x, y) of the window, from the top-left corner.
Rgb PixelAt(unsigned long window, int x, int y);
// Window size in pixels; false if the window is gone.
bool WindowSize(unsigned long window, int* width, int* height);
// Writes the window's contents as a binary PPM file.
bool SaveWindowPpm(unsigned long window, const std::string& path);

#endif
