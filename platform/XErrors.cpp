// X error state: while a trap is set, X errors are recorded instead of reaching the
// previous handler (Xlib's default ends the process). Traps may nest.
#include "XErrors.h"

#include <X11/Xlib.h>

static int lastError = 0;
static unsigned long errorCount = 0;
static int trapDepth = 0;
static XErrorHandler previousHandler = nullptr;

static int RecordXError(Display*, XErrorEvent* event)
{
    lastError = event->error_code;
    errorCount++;
    return 0;
}

XErrorTrap::XErrorTrap(Display* display) : display_(display), errorsAtStart_(errorCount)
{
    if (trapDepth++ == 0)
        previousHandler = XSetErrorHandler(RecordXError);
    // Errors of earlier, unanswered requests on this connection arrive now: they stay
    // pending in the error state but are not this trap's failures.
    XSync(display_, False);
    errorsAtStart_ = errorCount;
}

XErrorTrap::~XErrorTrap()
{
    XSync(display_, False);
    if (--trapDepth == 0)
        XSetErrorHandler(previousHandler);
}

bool XErrorTrap::Failed()
{
    XSync(display_, False);
    return errorCount != errorsAtStart_;
}

int OrlaPlatform::TakeLastXError()
{
    int code = lastError;
    lastError = 0;
    return code;
}
