// Window lookup, keys, titles and pixels of real X windows for end-to-end tests.
#include "XWindow.h"
#include "Process.h"

#include <X11/Xatom.h>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

// Drives and inspects the windows of programs under test from outside, through the X server. Once
// TestXServer has started a private Xvfb and set DISPLAY, TheDisplay opens one connection to it
// and keeps it for the Xlib lookups of window ids, titles, sizes and pixels. Keys and pointer
// moves go through xdotool commands instead, and their exit status is the result. Pixels take one
// path: Grab asks WindowSize how much to fetch, and Decode turns a raw pixel into 8-bit channels.
// Start must run before the lookups, since they follow DISPLAY as it is at the call.
static int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// One connection to the display that DISPLAY names now; a test that starts a
// new private server gets a new connection.
static Display* TheDisplay()
{
    static Display* d = nullptr;
    static std::string name;
    const char* now = getenv("DISPLAY");
    // With DISPLAY unset, neither this test nor the two below apply, so the connection held so
    // far, or null, is returned.
    if (d != nullptr && now != nullptr && name == now)
        return d;
    if (d != nullptr && now != nullptr)
        d = nullptr; // the old server is gone; its connection can no longer be closed cleanly
    if (d == nullptr && now != nullptr)
    {
        d = XOpenDisplay(now);
        // The name is kept even when the open failed; d is null then, so the next call tries
        // again.
        name = now;
        // A window that has just gone must not end the test process.
        XSetErrorHandler(IgnoreXError);
    }
    return d;
}

TestXServer::~TestXServer()
{
    // pid_ is -1 until Start forks, and kill with -1 would signal every process this user may
    // reach.
    if (pid_ > 0)
    {
        kill(pid_, SIGTERM);
        // waitpid gives 0 while the server still runs, so this waits up to 200 times 10 ms, 2
        // seconds, before SIGKILL.
        for (int i = 0; i < 200 && waitpid(pid_, nullptr, WNOHANG) == 0; i++)
            usleep(10000);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, WNOHANG);
    }
}

bool TestXServer::Start(int width, int height)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // The write end goes to Xvfb by number; a descriptor from pipe stays open across exec.
    std::string fd = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ < 0)
        return false;
    if (pid_ == 0)
    {
        close(fds[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // With -displayfd the server picks a free display number itself, so tests running side by
        // side do not collide; -noreset keeps it up when its last client leaves.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "-noreset", (char*)nullptr);
        // Reached only when exec failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and closes the pipe, which the parent reads as an empty number.
        _exit(127);
    }
    // While the parent held its own write end, the read below would never see the end of the pipe
    // if Xvfb failed to start.
    close(fds[1]);
    std::string number;
    char c;
    // Xvfb writes its display number once it accepts clients.
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty())
        return false;
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    return true;
}

// GLUT does not mark its windows with the owner's pid, so ask the X server
// which client owns each top-level window (the X-Resource extension).
static unsigned long WindowOwnedBy(int pid)
{
    Display* d = TheDisplay();
    if (d == nullptr)
        return 0;
    XSync(d, False);
    Window rootWindow, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &rootWindow, &parent, &children, &count))
        return 0;
    unsigned long found = 0;
    // A window can vanish between the tree query and the calls below; they then fail, and the loop
    // goes on to the next child.
    for (unsigned int k = 0; k < count && found == 0; k++)
    {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, children[k], &a) || a.map_state != IsViewable)
            continue;
        XResClientIdSpec query = {children[k], XRES_CLIENT_ID_PID_MASK};
        long n = 0;
        XResClientIdValue* ids = nullptr;
        if (XResQueryClientIds(d, 1, &query, &n, &ids) != Success)
            continue;
        for (long i = 0; i < n; i++)
            if (XResGetClientPid(&ids[i]) == pid)
                found = children[k];
        XResClientIdsDestroy(n, ids);
    }
    if (children)
        XFree(children);
    return found;
}

unsigned long FindWindowOfPid(int pid, double seconds)
{
    // The lookup comes before the clock is checked, so even a time-out of 0 looks once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do
    {
        unsigned long id = WindowOwnedBy(pid);
        if (id != 0)
            return id;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return 0;
}

std::string WindowTitle(unsigned long window)
{
    Display* d = TheDisplay();
    if (d == nullptr)
        return "";
    XSync(d, False);
    Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    // The length 4096 counts 32-bit units, so up to 16384 bytes of title are read.
    if (XGetWindowProperty(d, window, netName, 0, 4096, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && type == utf8)
    {
        title.assign((char*)data, count);
        XFree(data);
        return title;
    }
    if (data)
        XFree(data);
    data = nullptr;
    if (XGetWindowProperty(d, window, XA_WM_NAME, 0, 4096, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr)
    {
        // WM_NAME is Latin-1: widen to UTF-8 so that tests compare one encoding.
        for (unsigned long i = 0; i < count; i++)
        {
            // For example 0xE9 becomes 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            unsigned char c = data[i];
            if (c < 0x80)
                title += (char)c;
            else
            {
                title += (char)(0xC0 | (c >> 6));
                title += (char)(0x80 | (c & 0x3F));
            }
        }
        XFree(data);
    }
    return title;
}

bool PressKey(unsigned long window, const std::string& key)
{
    int status = 0;
    // Without a --window argument the key goes to whatever has the focus, so windowfocus --sync
    // has to finish first.
    RunCommand("xdotool windowfocus --sync " + std::to_string(window) + " key --delay 20 " + key +
                   " 2>/dev/null",
               &status);
    return status == 0;
}

bool DragPointer(unsigned long window, int button, int x0, int y0, int x1, int y1)
{
    const std::string w = std::to_string(window);
    std::string command = "xdotool windowfocus --sync " + w + " mousemove --window " + w + " " +
                          std::to_string(x0) + " " + std::to_string(y0) + " mousedown " +
                          std::to_string(button);
    // Multiplying before dividing makes the last step land exactly on the end: from 10 to 50 the
    // stops are 20, 30, 40 and 50.
    const int steps = 4;
    for (int i = 1; i <= steps; i++)
        command += " sleep 0.05 mousemove --window " + w + " " +
                   std::to_string(x0 + (x1 - x0) * i / steps) + " " +
                   std::to_string(y0 + (y1 - y0) * i / steps);
    command += " sleep 0.05 mouseup " + std::to_string(button) + " 2>/dev/null";
    int status = 0;
    RunCommand(command, &status);
    return status == 0;
}

bool ClickPointer(unsigned long window, int button, int x, int y)
{
    const std::string w = std::to_string(window);
    int status = 0;
    RunCommand("xdotool windowfocus --sync " + w + " mousemove --window " + w + " " +
                   std::to_string(x) + " " + std::to_string(y) + " click " +
                   std::to_string(button) + " 2>/dev/null",
               &status);
    return status == 0;
}

static XImage* Grab(unsigned long window, int* w, int* h)
{
    Display* d = TheDisplay();
    if (d == nullptr || !WindowSize(window, w, h))
        return nullptr;
    // The caller owns the image and must release it with XDestroyImage. The result is null when
    // the window is not viewable or reaches off the screen.
    return XGetImage(d, window, 0, 0, (unsigned)*w, (unsigned)*h, AllPlanes, ZPixmap);
}

static Rgb Decode(XImage* img, int x, int y)
{
    unsigned long p = XGetPixel(img, x, y);
    auto channel = [&](unsigned long mask)
    {
        // Moves the mask down to bit 0, then scales to 0..255. Mask 0xF800 gives shift 11 and mask
        // 31, so a field of 16 becomes 16 * 255 / 31 = 131. A zero mask gives 0 instead of an
        // endless loop or a division by zero.
        int shift = 0;
        while (mask && !(mask & 1))
        {
            mask >>= 1;
            shift++;
        }
        return mask ? (int)(((p >> shift) & mask) * 255 / mask) : 0;
    };
    return Rgb{channel(img->red_mask), channel(img->green_mask), channel(img->blue_mask)};
}

Rgb PixelAt(unsigned long window, int x, int y)
{
    int w = 0, h = 0;
    XImage* img = Grab(window, &w, &h);
    if (img == nullptr || x < 0 || y < 0 || x >= w || y >= h)
    {
        if (img)
            XDestroyImage(img);
        // Real channels lie in 0..255, so -1 cannot be mistaken for a colour.
        return Rgb{-1, -1, -1};
    }
    Rgb c = Decode(img, x, y);
    XDestroyImage(img);
    return c;
}

bool WindowSize(unsigned long window, int* width, int* height)
{
    Display* d = TheDisplay();
    if (d == nullptr)
        return false;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, window, &a))
        return false;
    *width = a.width;
    *height = a.height;
    return true;
}

bool SaveWindowPpm(unsigned long window, const std::string& path)
{
    int w = 0, h = 0;
    XImage* img = Grab(window, &w, &h);
    if (img == nullptr)
        return false;
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
    {
        XDestroyImage(img);
        return false;
    }
    fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
        {
            Rgb c = Decode(img, x, y);
            fputc(c.r, f);
            fputc(c.g, f);
            fputc(c.b, f);
        }
    fclose(f);
    XDestroyImage(img);
    return true;
}

bool PressCloseButton(unsigned long window)
{
    // A connection of its own, because XSendEvent merely queues the event and XCloseDisplay then
    // flushes it to the server.
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return false;
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server hands the event to the client that created the window. A
    // non-zero result says that it was sent, not that the program will close.
    Status sent = XSendEvent(d, window, False, NoEventMask, &e);
    XCloseDisplay(d);
    return sent != 0;
}

void EndWithEscapeOrKill(TestProcess& program, unsigned long window, double seconds)
{
    // The key press result is not needed: the wait below decides whether the program has to be
    // killed.
    if (window != 0 && !program.Exited())
        PressKey(window, "Escape");
    if (!program.Wait(seconds))
        program.Kill(SIGKILL);
}
