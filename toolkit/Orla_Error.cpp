// The error hook, the message channel and the last error (see Orla_Error.h),
// and the failure scopes of the library's own calls (Orla_ErrorScope.h).
#include "Orla_Error.h"
#include "Orla_ErrorScope.h"

#include <GL/gl.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

// The process-wide reporting settings.
struct ReportSettings
{
    // Null stands for Orla_DefaultErrorHandler; Orla_Fatal tests for it.
    Orla_ErrorHandler errorHandler = nullptr;
    void* errorData = nullptr;
    Orla_MessageHandler messageHandler = nullptr;
    void* messageData = nullptr;
    bool quiet = false;
};

static ReportSettings Settings;

namespace
{
// The last failure of each thread, and the failure scopes it is inside.
struct LastError
{
    std::string text;
    int depth = 0;     // failure scopes open
    bool kept = false; // a cause was recorded in the innermost scope (or one it failed with)
    bool told = false; // the handler was called since the outermost scope began
};
} // namespace

static thread_local LastError Last;

// Formats in two passes: the first only measures, the second writes. For "%d" with 42 the length
// is 2, the string grows to 3 to hold the terminating zero, then shrinks back to 2. A format error
// (negative length) gives an empty text.
static std::string Format(const char* format, va_list values)
{
    va_list again;
    // The measuring pass uses up values, so the writing pass needs its own copy, taken beforehand.
    va_copy(again, values);
    int length = vsnprintf(nullptr, 0, format, values);
    std::string text;
    if (length > 0)
    {
        text.resize(size_t(length) + 1);
        vsnprintf(&text[0], text.size(), format, again);
        text.resize(size_t(length));
    }
    va_end(again);
    return text;
}

static void Send(int stream, const std::string& text)
{
    // Quiet is tested first, so it silences an installed message handler too.
    if (Settings.quiet || text.empty())
        return;
    if (Settings.messageHandler != nullptr)
    {
        Settings.messageHandler(stream, text.c_str(), Settings.messageData);
        return;
    }
    FILE* to = stream == ORLA_STREAM_ERR ? stderr : stdout;
    fputs(text.c_str(), to);
    if (stream == ORLA_STREAM_ERR)
        fflush(to);
}

// The reason in one line, as a caller shows it in a line of its own: the
// printed text's line ends become single spaces. Inside a scope the first
// cause stays unless force.
static void Record(const std::string& text, bool force = true)
{
    if (!force && Last.depth > 0 && Last.kept)
        return;
    std::string reason;
    for (char c : text)
    {
        bool end = c == '\n' || c == '\r';
        if (!end)
            reason += c;
        else if (!reason.empty() && reason.back() != ' ')
            reason += ' ';
    }
    while (!reason.empty() && reason.back() == ' ')
        reason.pop_back();
    Last.text = reason;
    Last.kept = Last.depth > 0;
}

// Hands a failure to the program's handler; the default one only for a fatal error.
static void Tell(int status, int waitForEnter, const char* text)
{
    Last.told = Last.depth > 0;
    Orla_Error error = {status, text, waitForEnter};
    if (Settings.errorHandler != nullptr)
        Settings.errorHandler(&error, Settings.errorData);
    else if (status != 0)
        Orla_DefaultErrorHandler(&error, nullptr);
}

// A refusal reaches the handler now, or at the end of the scope it is in.
static void TellRefusal()
{
    if (Last.depth == 0)
        Tell(0, 0, Last.text.c_str());
}

Orla_ErrorHandler Orla_SetErrorHandler(Orla_ErrorHandler handler, void* data)
{
    // Never null, even when the default is in force, so the result can be passed back to restore
    // it. The old data pointer is not returned; the caller must remember it.
    Orla_ErrorHandler previous =
        Settings.errorHandler != nullptr ? Settings.errorHandler : Orla_DefaultErrorHandler;
    Settings.errorHandler = handler == Orla_DefaultErrorHandler ? nullptr : handler;
    Settings.errorData = data;
    return previous;
}

void Orla_DefaultErrorHandler(const Orla_Error* error, void*)
{
    // Pushes out buffered lines first, so the message is visible while getchar waits.
    fflush(stdout);
    if (error != nullptr && error->waitForEnter)
        getchar();
    exit(error != nullptr ? error->status : 1);
}

Orla_MessageHandler Orla_SetMessageHandler(Orla_MessageHandler handler, void* data)
{
    // Null here means that no handler was installed and lines went to the standard streams.
    Orla_MessageHandler previous = Settings.messageHandler;
    Settings.messageHandler = handler;
    Settings.messageData = data;
    return previous;
}

void Orla_SetQuiet(int quiet)
{
    Settings.quiet = quiet != 0;
}

int Orla_IsQuiet()
{
    return Settings.quiet ? 1 : 0;
}

const char* Orla_GetLastError()
{
    return Last.text.c_str();
}

void Orla_ClearLastError()
{
    Last.text.clear();
    Last.kept = false;
}

void Orla_Print(int stream, const char* format, ...)
{
    va_list values;
    va_start(values, format);
    std::string text = Format(format, values);
    va_end(values);
    Send(stream, text);
}

void Orla_PrintFailure(const char* format, ...)
{
    va_list values;
    va_start(values, format);
    std::string text = Format(format, values);
    va_end(values);
    Send(ORLA_STREAM_ERR, text);
    Record(text, false);
    TellRefusal();
}

void Orla_PrintError(const char* format, ...)
{
    va_list values;
    va_start(values, format);
    std::string text = Format(format, values);
    va_end(values);
    Send(ORLA_STREAM_ERR, text);
    Record(text, false);
    TellRefusal();
}

void Orla_SetLastError(const char* format, ...)
{
    va_list values;
    va_start(values, format);
    std::string text = Format(format, values);
    va_end(values);
    Record(text);
}

void Orla_Fatal(int status, int waitForEnter, const char* text)
{
    std::string copy = text != nullptr ? text : "";
    // An empty text: the failure's lines were printed and recorded already.
    if (copy.empty())
        copy = Last.text;
    else
    {
        Send(ORLA_STREAM_ERR, copy);
        Record(copy);
    }
    Tell(status, waitForEnter, copy.c_str());
}

void Orla_FatalBecause(int status, int waitForEnter, const char* text, const std::string& reason)
{
    std::string copy = text != nullptr ? text : "";
    Send(ORLA_STREAM_ERR, copy);
    Record(reason);
    Tell(status, waitForEnter, copy.c_str());
}

void Orla_Refuse(int stream, const char* format, ...)
{
    va_list values;
    va_start(values, format);
    std::string text = Format(format, values);
    va_end(values);
    Send(stream, text);
    Record(text, false);
    TellRefusal();
}

void Orla_Refused(const char* format, ...)
{
    va_list values;
    va_start(values, format);
    std::string text = Format(format, values);
    va_end(values);
    Record(text, false);
    TellRefusal();
}

// Each scope keeps the first cause of its own: one that the call got over
// (a texture a model goes without) must not stand for a later failure.
Orla_FailureScope::Orla_FailureScope(bool failOnCause)
    : failed(false), failOnCause(failOnCause), outerKept(Last.kept)
{
    if (Last.depth++ == 0)
        Last.told = false;
    Last.kept = false;
}

Orla_FailureScope::~Orla_FailureScope()
{
    bool fails = failed || (failOnCause && Last.kept);
    // A failing call's cause is the cause of the call around it.
    Last.kept = fails || outerKept;
    if (--Last.depth > 0)
        return;
    bool tell = fails && !Last.told;
    Last.kept = false;
    Last.told = false;
    if (tell)
        Tell(0, 0, Last.text.c_str());
}

int Orla_FailureScope::Fail(const char* reason)
{
    failed = true;
    if (reason != nullptr && !Last.kept)
        Record(reason);
    return 0;
}

bool Orla_FailureScope::HasCause()
{
    return Last.kept;
}

int Orla_RequireContext(const char* call)
{
    // Without a current context OpenGL answers nothing (and glGet* leaves
    // its results unwritten), so the toolkit's matrices would be garbage.
    if (glGetString(GL_VERSION) != nullptr)
        return 1;
    std::string text = std::string(call) + ": no current OpenGL context; create a window (or "
                                           "another context) before using the toolkit\n";
    // Comes back only when an installed handler returns; the 0 then tells the caller to stop.
    Orla_Fatal(1, 0, text.c_str());
    return 0;
}
