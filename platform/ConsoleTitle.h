// The console's title: the terminal title escape sequence on standard output.
#ifndef KOLM_CONSOLETITLE_H
#define KOLM_CONSOLETITLE_H

// Orla's own names, in a namespace so that a program's functions of the
// same names never meet them; the using-declarations keep callers as they are.
namespace OrlaPlatform
{
// Sets the terminal's title to the UTF-8 text when standard output is a terminal, and
// does nothing otherwise, so that redirected output stays plain text. Control
// characters are left out: they would end the sequence early and reach the terminal
// as commands.
void SetConsoleTitleText(const char* title);
} // namespace OrlaPlatform
using OrlaPlatform::SetConsoleTitleText;

#endif
