// The X error state: the code of the last X protocol error that one of our own
// requests caused, kept until it is taken, as a thread's last error code is kept.
// An XErrorTrap routes errors into it instead of the default handler, which would
// end the process.
#ifndef KOLM_XERRORS_H
#define KOLM_XERRORS_H

typedef struct _XDisplay Display;

// Orla's own names, in a namespace so that a program's functions of the
// same names never meet them; the using-declarations keep callers as they are.
namespace OrlaPlatform
{
class XErrorTrap
{
  public:
    explicit XErrorTrap(Display* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Waits for the server's answer to every request so far; true if any caused an error
    // since the trap was set.
    bool Failed();

  private:
    Display* display_;
    unsigned long errorsAtStart_;
};

// The code of the last trapped X error, 0 if none is pending; taking it clears it.
int TakeLastXError();
} // namespace OrlaPlatform
using OrlaPlatform::TakeLastXError;
using OrlaPlatform::XErrorTrap;

#endif
