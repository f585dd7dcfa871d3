// Titles and Motif decoration hints of the current GLUT window. GLUT does not give its
// X window away, but it keeps its GL context current on the current window, so the
// context's display and drawable name that window.
#include "X11Window.h"
#include "XErrors.h"

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <string>

// The bit in the flags field that marks the decorations field as set.
static const unsigned long MotifHintsDecorations = 1UL << 1;
static const unsigned long Replacement = 0xFFFD;

// Next code point of UTF-8 text at *at; a malformed byte is one U+FFFD.
static unsigned long NextCodePoint(const unsigned char*& at)
{
    unsigned long lead = *at++;
    if (lead < 0x80)
        return lead;
    int more;
    unsigned long cp, least;
    // C0 and C1 could only begin overlong forms and F5 upwards lies beyond U+10FFFF, so neither is
    // accepted as a lead byte. least is the smallest code point that needs the sequence's length.
    if (lead >= 0xC2 && lead <= 0xDF)
        more = 1, cp = lead & 0x1F, least = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        more = 2, cp = lead & 0x0F, least = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        more = 3, cp = lead & 0x07, least = 0x10000;
    else
        return Replacement;
    // p runs ahead while at stays just behind the lead byte: a broken sequence costs one byte, and
    // the bytes after it are decoded afresh. The terminating zero is no continuation byte, so the
    // loop never reads past it.
    const unsigned char* p = at;
    for (int i = 0; i < more; i++, p++)
    {
        if ((*p & 0xC0) != 0x80)
            return Replacement;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC, the
        // euro sign.
        cp = (cp << 6) | (*p & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 gives 0, below 0x800), values past the Unicode range and
    // UTF-16 surrogates.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return Replacement;
    at = p;
    return cp;
}

// The inverse of NextCodePoint, which supplies only valid code points, so nothing is checked here.
// U+FFFD becomes EF BF BD.
static void AppendUtf8(std::string& out, unsigned long cp)
{
    if (cp < 0x80)
        out += (char)cp;
    else if (cp < 0x800)
    {
        out += (char)(0xC0 | (cp >> 6));
        out += (char)(0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000)
    {
        out += (char)(0xE0 | (cp >> 12));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    }
    else
    {
        out += (char)(0xF0 | (cp >> 18));
        out += (char)(0x80 | ((cp >> 12) & 0x3F));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    }
}

unsigned long OrlaPlatform::CurrentGlutWindow()
{
    // Asking GLUT for its window before glutInit would end the process.
    if (!glutGet(GLUT_INIT_STATE) || glutGetWindow() == 0)
        return 0;
    Display* display = glXGetCurrentDisplay();
    Window window = glXGetCurrentDrawable();
    if (display == nullptr || window == None)
        return 0;
    XErrorTrap trap(display);
    XWindowAttributes attributes;
    // The attributes are not used: the request is a round trip to the server that shows whether
    // the window still exists.
    if (!XGetWindowAttributes(display, window, &attributes) || trap.Failed())
        return 0;
    return window;
}

bool OrlaPlatform::SetGlutWindowTitle(const char* utf8Title)
{
    Window window = CurrentGlutWindow();
    if (window == None || utf8Title == nullptr)
        return false;
    std::string latin1, utf8;
    for (const unsigned char* at = (const unsigned char*)utf8Title; *at != '\0';)
    {
        unsigned long cp = NextCodePoint(at);
        latin1 += cp <= 0xFF ? (char)cp : '?';
        AppendUtf8(utf8, cp);
    }
    glutSetWindowTitle(latin1.c_str());

    Display* display = glXGetCurrentDisplay();
    // Set after the GLUT call, so the result speaks for _NET_WM_NAME alone; an error from setting
    // WM_NAME is not counted as this trap's failure.
    XErrorTrap trap(display);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    (const unsigned char*)utf8.data(), (int)utf8.size());
    return !trap.Failed();
}

WindowDecoration OrlaPlatform::BorderlessDecoration()
{
    // The flags name only the decorations field, whose 0 asks for no decoration at all; the zero
    // in functions is not marked as set and so restricts nothing.
    WindowDecoration decoration = {true, {MotifHintsDecorations, 0, 0, 0, 0}};
    return decoration;
}

bool OrlaPlatform::ReadWindowDecoration(unsigned long window, WindowDecoration* decoration)
{
    Display* display = glXGetCurrentDisplay();
    if (display == nullptr || window == None)
        return false;
    XErrorTrap trap(display);
    Atom motifHints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length 5 counts 32-bit units, one for each field. A window without the property still
    // gives Success, with type None, which ends below as hinted = false and a true result.
    int status = XGetWindowProperty(display, window, motifHints, 0, 5, False, AnyPropertyType,
                                    &type, &format, &count, &after, &data);
    if (status != Success || trap.Failed())
    {
        if (data != nullptr)
            XFree(data);
        return false;
    }
    *decoration = WindowDecoration{false, {0, 0, 0, 0, 0}};
    if (type != None && format == 32 && data != nullptr)
    {
        // Format-32 property data comes as an array of long, whatever its width.
        const unsigned long* fields = (const unsigned long*)data;
        decoration->hinted = true;
        // A property shorter than five fields leaves the remaining hints at the zeros set above.
        for (unsigned long i = 0; i < count && i < 5; i++)
            decoration->hints[i] = fields[i];
    }
    if (data != nullptr)
        XFree(data);
    return true;
}

bool OrlaPlatform::WriteWindowDecoration(unsigned long window, const WindowDecoration& decoration)
{
    Display* display = glXGetCurrentDisplay();
    if (display == nullptr || window == None)
        return false;
    XErrorTrap trap(display);
    Atom motifHints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    // With no hints the property is deleted rather than written as zeros, so a decoration saved by
    // ReadWindowDecoration can be put back exactly, even for a window that had none. Deleting an
    // absent property is no X error.
    if (decoration.hinted)
        XChangeProperty(display, window, motifHints, motifHints, 32, PropModeReplace,
                        (const unsigned char*)decoration.hints, 5);
    else
        XDeleteProperty(display, window, motifHints);
    // XChangeProperty and XDeleteProperty only queue a request; Failed waits for the server, so a
    // bad window is noticed here.
    return !trap.Failed();
}
