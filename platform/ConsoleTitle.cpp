// Console title through the terminal's "set title" escape (ESC ] 0 ; title BEL).
#include "ConsoleTitle.h"

#include <cstdio>
#include <string>
#include <unistd.h>

void OrlaPlatform::SetConsoleTitleText(const char* title)
{
    if (title == nullptr || !isatty(fileno(stdout)))
        return;
    std::string sequence = "\033]0;";
    for (const char* c = title; *c != '\0'; c++)
    {
        unsigned char byte = (unsigned char)*c;
        if (byte >= 0x20 && byte != 0x7F)
            sequence += (char)byte;
    }
    sequence += '\007';
    fputs(sequence.c_str(), stdout);
    fflush(stdout);
}
