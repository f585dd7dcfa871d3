// The fatal-message box of the desktop original, as one line on standard error:
// the program has no owner window to show a box in, and the line reaches logs.
#ifndef KOLM_FATALMESSAGE_H
#define KOLM_FATALMESSAGE_H

// Orla's own names, in a namespace so that a program's functions of the
// same names never meet them; the using-declarations keep callers as they are.
namespace OrlaPlatform
{
// Writes "<title>: <text>\n" to standard error and returns at once.
void ShowFatalMessage(const char* title, const char* text);
} // namespace OrlaPlatform
using OrlaPlatform::ShowFatalMessage;

#endif
