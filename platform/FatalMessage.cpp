// The fatal-message line on standard error (see FatalMessage.h).
#include "FatalMessage.h"
#include "Orla_Error.h"

#include <cstdio>

void OrlaPlatform::ShowFatalMessage(const char* title, const char* text)
{
    Orla_Print(ORLA_STREAM_ERR, "%s: %s\n", title ? title : "", text ? text : "");
}
