// The fatal-message line on standard error (see FatalMessage.h).
#include "FatalMessage.h"

#include <cstdio>

void ShowFatalMessage(const char* title, const char* text)
{
    fprintf(stderr, "%s: %s\n", title ? title : "", text ? text : "");
    fflush(stderr);
}
