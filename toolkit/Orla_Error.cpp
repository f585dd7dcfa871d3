// The fatal-error hook, the message channel and the last error (see Orla_Error.h).
#include "Orla_Error.h"

#include <GL/gl.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

// The process-wide reporting settings.
struct ReportSettings
{
    Orla_ErrorHandler errorHandler = nullptr;
    void* errorData = nullptr;
    Orla_MessageHandler messageHandler = nullptr;
    void* messageData = nullptr;
    bool quiet = false;
};

static ReportSettings Settings;

namespace
{
// The last failure of each thread.
struct LastError
{
    std::string text;
};
} // namespace

static thread_local LastError Last;

static std::string Format(const char* format, va_list values)
{
    va_list again;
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

// The reason without its line ends, as a caller shows it in one line of its own.
static void Record(const std::string& text)
{
    std::string reason = text;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
        reason.pop_back();
    Last.text = reason;
}

Orla_ErrorHandler Orla_SetErrorHandler(Orla_ErrorHandler handler, void* data)
{
    Orla_ErrorHandler previous =
        Settings.errorHandler != nullptr ? Settings.errorHandler : Orla_DefaultErrorHandler;
    Settings.errorHandler = handler == Orla_DefaultErrorHandler ? nullptr : handler;
    Settings.errorData = data;
    return previous;
}

void Orla_DefaultErrorHandler(const Orla_Error* error, void*)
{
    fflush(stdout);
    if (error != nullptr && error->waitForEnter)
        getchar();
    exit(error != nullptr ? error->status : 1);
}

Orla_MessageHandler Orla_SetMessageHandler(Orla_MessageHandler handler, void* data)
{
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
    Record(text);
}

void Orla_PrintError(const char* format, ...)
{
    va_list values;
    va_start(values, format);
    std::string text = Format(format, values);
    va_end(values);
    Send(ORLA_STREAM_ERR, text);
    Record(text);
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
    Orla_Error error = {status, copy.c_str(), waitForEnter};
    if (Settings.errorHandler == nullptr)
        Orla_DefaultErrorHandler(&error, nullptr);
    Settings.errorHandler(&error, Settings.errorData);
}

int Orla_RequireContext(const char* call)
{
    // Without a current context OpenGL answers nothing (and glGet* leaves
    // its results unwritten), so the toolkit's matrices would be garbage.
    if (glGetString(GL_VERSION) != nullptr)
        return 1;
    std::string text = std::string(call) + ": no current OpenGL context; create a window (or "
                                           "another context) before using the toolkit\n";
    Orla_Fatal(1, 0, text.c_str());
    return 0;
}
