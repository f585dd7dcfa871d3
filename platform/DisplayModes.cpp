// XRandR display modes of the primary output: the primary output if it shows a
// picture, else the first connected output that does. Each call opens its own
// connection to the display GLUT uses (or $DISPLAY), so GLUT's event queue never sees
// our requests, and traps X errors so that a refused request cannot end the program.
#include "DisplayModes.h"
#include "XErrors.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <cmath>

namespace
{
// The output the file works on, with the Xlib records that describe it. FindPrimaryOutput leaves
// either every member set or every member null or None, so code that got true from it uses the
// pointers without testing them and must call FreePrimaryOutput once done.
struct PrimaryOutput
{
    // Owns the mode table that ModeInfo returns pointers into, so it has to outlive them.
    XRRScreenResources* resources;
    XRROutputInfo* output;
    RRCrtc crtcId;
    XRRCrtcInfo* crtc;
};

// Pixels of the whole X screen, the area that all CRTCs share, not of one monitor.
struct ScreenSize
{
    int width;
    int height;
};
} // namespace

// Gives a connection the caller must close, or null when there is no display or its XRandR is too
// old: 1.2 is refused, 1.3 and 2.0 pass.
static Display* OpenModesDisplay()
{
    Display* glut = glXGetCurrentDisplay();
    Display* display = XOpenDisplay(glut != nullptr ? DisplayString(glut) : nullptr);
    if (display == nullptr)
        return nullptr;
    int eventBase, errorBase, major = 0, minor = 0;
    // 1.3 gives the primary output and the current resources without probing monitors.
    if (!XRRQueryExtension(display, &eventBase, &errorBase) ||
        !XRRQueryVersion(display, &major, &minor) || (major == 1 && minor < 3) || major < 1)
    {
        XCloseDisplay(display);
        return nullptr;
    }
    return display;
}

// Copes with a half-filled record, which is how FindPrimaryOutput cleans up after a failure
// midway. The final reset makes a second call harmless.
static void FreePrimaryOutput(PrimaryOutput* p)
{
    if (p->crtc != nullptr)
        XRRFreeCrtcInfo(p->crtc);
    if (p->output != nullptr)
        XRRFreeOutputInfo(p->output);
    if (p->resources != nullptr)
        XRRFreeScreenResources(p->resources);
    *p = PrimaryOutput{nullptr, nullptr, None, nullptr};
}

// Fills the record step by step; on false everything obtained so far has been released and the
// caller has nothing to free.
static bool FindPrimaryOutput(Display* display, PrimaryOutput* p)
{
    *p = PrimaryOutput{nullptr, nullptr, None, nullptr};
    Window root = DefaultRootWindow(display);
    p->resources = XRRGetScreenResourcesCurrent(display, root);
    if (p->resources == nullptr)
        return false;
    RROutput primary = XRRGetOutputPrimary(display, root);
    // Index -1 stands for the primary output, tried before the server's list from 0 on. The loop
    // ends at the first output kept, so the primary wins whenever it is lit.
    for (int i = -1; i < p->resources->noutput && p->output == nullptr; i++)
    {
        RROutput id = i < 0 ? primary : p->resources->outputs[i];
        // The server answers None when no output has been marked as primary.
        if (id == None)
            continue;
        XRROutputInfo* info = XRRGetOutputInfo(display, p->resources, id);
        if (info != nullptr && info->connection == RR_Connected && info->crtc != None)
            p->output = info;
        else if (info != nullptr)
            XRRFreeOutputInfo(info);
    }
    if (p->output == nullptr)
    {
        FreePrimaryOutput(p);
        return false;
    }
    p->crtcId = p->output->crtc;
    p->crtc = XRRGetCrtcInfo(display, p->resources, p->crtcId);
    // The CRTC can have been switched off since the output was queried, so its mode is tested as
    // well.
    if (p->crtc == nullptr || p->crtc->mode == None)
    {
        FreePrimaryOutput(p);
        return false;
    }
    return true;
}

// Outputs and CRTCs carry only mode ids; the timings are in the shared table searched here. The
// result points into resources and is null for an unknown id.
static const XRRModeInfo* ModeInfo(const XRRScreenResources* resources, RRMode id)
{
    for (int i = 0; i < resources->nmode; i++)
        if (resources->modes[i].id == id)
            return &resources->modes[i];
    return nullptr;
}

// Pixel clock divided by the pixels of one full scan, blanking included: 148500000 / (2200 * 1125)
// gives 60 Hz. Double scan draws each line twice; interlace sends half the lines per field, so the
// result is then the field rate. Missing totals give 0 instead of a division by zero.
static double Refresh(const XRRModeInfo& mode)
{
    double lines = mode.vTotal;
    if (mode.modeFlags & RR_DoubleScan)
        lines *= 2;
    if (mode.modeFlags & RR_Interlace)
        lines /= 2;
    return mode.hTotal != 0 && lines != 0 ? mode.dotClock / (mode.hTotal * lines) : 0;
}

// The rotation mask also carries reflection bits, so it is tested by bit and not by equality.
static bool Sideways(const XRRCrtcInfo* crtc)
{
    return (crtc->rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0;
}

// The output's mode of the requested shown size with the refresh nearest the request.
static RRMode MatchingMode(const PrimaryOutput& p, const DisplayMode& wanted)
{
    RRMode best = None;
    double bestDistance = 0;
    for (int i = 0; i < p.output->nmode; i++)
    {
        const XRRModeInfo* mode = ModeInfo(p.resources, p.output->modes[i]);
        if (mode == nullptr)
            continue;
        // The table lists modes unrotated, while the request is in shown size: on a sideways CRTC
        // a 1920 x 1080 mode answers a request for 1080 x 1920.
        int width = (int)(Sideways(p.crtc) ? mode->height : mode->width);
        int height = (int)(Sideways(p.crtc) ? mode->width : mode->height);
        if (width != wanted.width || height != wanted.height)
            continue;
        // For a wanted 60, rates of 59.94 and 75 lie 0.06 and 15 away, so the first wins. Equal
        // distances keep the earlier mode, and a wanted refresh of 0 picks the lowest rate.
        double distance = std::fabs(Refresh(*mode) - wanted.refresh);
        if (best == None || distance < bestDistance)
        {
            best = mode->id;
            bestDistance = distance;
        }
    }
    return best;
}

// The screen that holds every lit CRTC once ours shows the new size.
static ScreenSize ScreenWith(Display* display, const PrimaryOutput& p, const DisplayMode& mode)
{
    // Our CRTC keeps its position: at x 1920 a mode 1280 wide needs a screen 3200 wide.
    ScreenSize size = {(int)p.crtc->x + mode.width, (int)p.crtc->y + mode.height};
    for (int i = 0; i < p.resources->ncrtc; i++)
    {
        // Counting our own CRTC at its old size would keep the screen from ever shrinking.
        if (p.resources->crtcs[i] == p.crtcId)
            continue;
        XRRCrtcInfo* other = XRRGetCrtcInfo(display, p.resources, p.resources->crtcs[i]);
        if (other == nullptr)
            continue;
        if (other->mode != None)
        {
            if (other->x + (int)other->width > size.width)
                size.width = other->x + (int)other->width;
            if (other->y + (int)other->height > size.height)
                size.height = other->y + (int)other->height;
        }
        XRRFreeCrtcInfo(other);
    }
    return size;
}

// Both limits are inclusive; a failed range query counts as not holding.
static bool ScreenCanHold(Display* display, ScreenSize size)
{
    int minWidth, minHeight, maxWidth, maxHeight;
    if (!XRRGetScreenSizeRange(display, DefaultRootWindow(display), &minWidth, &minHeight,
                               &maxWidth, &maxHeight))
        return false;
    return size.width >= minWidth && size.width <= maxWidth && size.height >= minHeight &&
           size.height <= maxHeight;
}

// Resizes the screen keeping its pixel density, so that physical sizes stay right.
static void ResizeScreen(Display* display, ScreenSize size)
{
    // These values come from the connection's own record, which XRRSetScreenSize does not update,
    // so a second resize in ApplyOn still uses the original density. With 1920 pixels on 508 mm, a
    // width of 1280 becomes 339 mm. Unknown physical sizes fall back to 96 dots per inch.
    int screen = DefaultScreen(display);
    int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    int widthMM = DisplayWidthMM(display, screen), heightMM = DisplayHeightMM(display, screen);
    double mmPerPixelX = widthMM > 0 && width > 0 ? (double)widthMM / width : 25.4 / 96;
    double mmPerPixelY = heightMM > 0 && height > 0 ? (double)heightMM / height : 25.4 / 96;
    XRRSetScreenSize(display, DefaultRootWindow(display), size.width, size.height,
                     (int)std::lround(size.width * mmPerPixelX),
                     (int)std::lround(size.height * mmPerPixelY));
}

// Makes the same two checks as ApplyOn, mode and screen range, but sends no change.
static int TestOn(Display* display, const DisplayMode& mode)
{
    PrimaryOutput p;
    if (!FindPrimaryOutput(display, &p))
        return DisplayChangeFailed;
    int result = DisplayChangeBadMode;
    if (MatchingMode(p, mode) != None && ScreenCanHold(display, ScreenWith(display, p, mode)))
        result = DisplayChangeSuccessful;
    FreePrimaryOutput(&p);
    return result;
}

// Takes the trap as a parameter because it must learn midway whether a request failed, while it
// can still restore the screen size.
static int ApplyOn(Display* display, XErrorTrap& trap, const DisplayMode& mode)
{
    PrimaryOutput p;
    if (!FindPrimaryOutput(display, &p))
        return DisplayChangeFailed;
    RRMode id = MatchingMode(p, mode);
    ScreenSize target = ScreenWith(display, p, mode);
    if (id == None || !ScreenCanHold(display, target))
    {
        FreePrimaryOutput(&p);
        return DisplayChangeBadMode;
    }
    int screen = DefaultScreen(display);
    // Going from 1920 x 1080 to 1280 x 1440 passes through 1920 x 1440, the larger of each side,
    // before the last resize cuts the width.
    ScreenSize before = {DisplayWidth(display, screen), DisplayHeight(display, screen)};
    // The screen must hold the CRTC at every step: grow first, shrink last.
    ScreenSize between = {target.width > before.width ? target.width : before.width,
                          target.height > before.height ? target.height : before.height};
    int result = DisplayChangeSuccessful;
    // Other clients are held off until the ungrab, so none acts on the intermediate sizes. Every
    // path from here must reach XUngrabServer.
    XGrabServer(display);
    if (between.width != before.width || between.height != before.height)
        ResizeScreen(display, between);
    Status status =
        XRRSetCrtcConfig(display, p.resources, p.crtcId, CurrentTime, p.crtc->x, p.crtc->y, id,
                         p.crtc->rotation, p.crtc->outputs, p.crtc->noutput);
    // XRRSetScreenSize returns nothing, so a refused resize shows only in the trap, while a
    // refused CRTC change shows in status.
    if (status != RRSetConfigSuccess || trap.Failed())
    {
        if (between.width != before.width || between.height != before.height)
            ResizeScreen(display, before);
        result = DisplayChangeFailed;
    }
    else if (between.width != target.width || between.height != target.height)
        ResizeScreen(display, target);
    XUngrabServer(display);
    // Asked again to cover the requests sent since the first check, such as the final shrink.
    if (trap.Failed())
        result = DisplayChangeFailed;
    FreePrimaryOutput(&p);
    return result;
}

bool OrlaPlatform::ReadDisplayMode(DisplayMode* mode)
{
    Display* display = OpenModesDisplay();
    if (display == nullptr)
        return false;
    bool found = false;
    {
        // The inner block ends the trap before the connection it was built on is closed.
        XErrorTrap trap(display);
        PrimaryOutput p;
        if (FindPrimaryOutput(display, &p))
        {
            const XRRModeInfo* info = ModeInfo(p.resources, p.crtc->mode);
            if (info != nullptr)
            {
                mode->width = (int)(Sideways(p.crtc) ? info->height : info->width);
                mode->height = (int)(Sideways(p.crtc) ? info->width : info->height);
                mode->refresh = Refresh(*info);
                found = true;
            }
            FreePrimaryOutput(&p);
        }
        // An X error turns a found mode into false, so *mode may have been written even then.
        found = found && !trap.Failed();
    }
    XCloseDisplay(display);
    return found;
}

int OrlaPlatform::TestDisplayMode(const DisplayMode& mode)
{
    // Rejected before any connection is opened; the refresh is not checked, since it only ranks
    // the modes.
    if (mode.width <= 0 || mode.height <= 0)
        return DisplayChangeBadParam;
    Display* display = OpenModesDisplay();
    if (display == nullptr)
        return DisplayChangeFailed;
    int result;
    {
        XErrorTrap trap(display);
        result = TestOn(display, mode);
        // An X error overrides either answer, because it may rest on a query that failed.
        if (trap.Failed())
            result = DisplayChangeFailed;
    }
    XCloseDisplay(display);
    return result;
}

int OrlaPlatform::ApplyDisplayMode(const DisplayMode& mode)
{
    if (mode.width <= 0 || mode.height <= 0)
        return DisplayChangeBadParam;
    Display* display = OpenModesDisplay();
    if (display == nullptr)
        return DisplayChangeFailed;
    int result;
    {
        XErrorTrap trap(display);
        result = ApplyOn(display, trap, mode);
    }
    XCloseDisplay(display);
    return result;
}
