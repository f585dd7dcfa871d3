/// @file
/// How the toolkit reports: one hook through which every failure goes (the
/// fatal errors that used to end the program, and the refusals of calls that
/// return a failure value), one message channel for every console line the
/// toolkit prints (the banner too), and the text of the last failure.
///
/// The defaults keep a plain program's behaviour: failure lines go to standard
/// error, the others to standard output, a refusal only returns its failure
/// value, and a fatal error waits for Enter when its text asks for it and ends
/// the process with its status. A program that installs its own error handler
/// hears of every failure and gets control back: the call that failed then
/// returns its failure value (0, null, or nothing done) and
/// Orla_GetLastError() names the root cause with its context (for a scene,
/// its file, line and the model that could not be loaded, and why).
///
/// Threads: the handlers and the quiet flag are process-wide; set them before
/// other threads use the toolkit. The last error is kept per thread. The rest
/// of the toolkit is meant for the one thread that owns the OpenGL context.
#ifndef ORLA_ERROR_H
#define ORLA_ERROR_H

#include "Orla_Export.h"

/// A failure as the toolkit hands it to the error handler.
struct Orla_Error
{
    /// A fatal error: the exit status the default handler ends the process
    /// with (nonzero). 0: a refusal, the call returns its failure value
    /// whatever the handler does; the default handler is never called for one.
    int status;
    /// A fatal error: the lines the toolkit printed for it (already sent to
    /// the message channel). A refusal: its reason, as Orla_GetLastError()
    /// gives it. Orla_GetLastError() inside the handler gives the root cause.
    const char* text;
    /// 1 when the default handler reads one character from standard input first.
    int waitForEnter;
};

/// Called once for every public call that fails: on each fatal error, and
/// on each refusal (status 0) of a call that returns its failure value (0,
/// null, nothing done) with the reason in the last error; data is the pointer
/// given with the handler. When it returns, the failing call returns its
/// failure value. A failure inside a call that the call gets over (a texture
/// a model goes without) is only recorded in the last error.
typedef void (*Orla_ErrorHandler)(const Orla_Error* error, void* data);

/// Where a console line of the toolkit would go.
enum Orla_Stream
{
    ORLA_STREAM_OUT = 1, ///< standard output: the banner and the toolkit's other messages
    ORLA_STREAM_ERR = 2  ///< standard error: every failure line (a load refused, a fatal error)
};

/// Receives each piece of text the toolkit prints, as printf would have
/// written it (a piece may hold several lines or part of one).
typedef void (*Orla_MessageHandler)(int stream, const char* text, void* data);

/// Installs handler, with data for it, for every later failure; null
/// restores Orla_DefaultErrorHandler. Returns the handler it replaces (a
/// handler that passes errors on to it passes only those of nonzero status).
ORLA_API Orla_ErrorHandler Orla_SetErrorHandler(Orla_ErrorHandler handler, void* data);

/// The default for fatal errors: flushes standard output, waits for Enter
/// when the error asks for it, and ends the process with the error's status.
[[noreturn]] ORLA_API void Orla_DefaultErrorHandler(const Orla_Error* error, void* data);

/// Sends every later console line of the toolkit to handler (null: back to
/// standard output and standard error). Returns the handler it replaces.
ORLA_API Orla_MessageHandler Orla_SetMessageHandler(Orla_MessageHandler handler, void* data);

/// Quiet (nonzero): the toolkit prints nothing, neither the banner nor its
/// messages; failures still reach the error handler and Orla_GetLastError.
ORLA_API void Orla_SetQuiet(int quiet);
/// 1 when quiet, 0 when not.
ORLA_API int Orla_IsQuiet();

/// The reason of this thread's last failure in the toolkit (a load refused,
/// a call refused, a fatal error) in one line: the root cause with its
/// context, e.g. "Scene file 'a.scene', line 2: model 'b.3ds' cannot be
/// loaded: 3DS file 'b.3ds' cannot be read: No such file or directory"; ""
/// when none since the last clear. The text stays valid until the next
/// failure or clear in this thread.
ORLA_API const char* Orla_GetLastError();
/// Forgets this thread's last failure.
ORLA_API void Orla_ClearLastError();

/// Prints through the message channel, with printf's format (stream:
/// ORLA_STREAM_OUT or ORLA_STREAM_ERR). Silent in quiet mode.
ORLA_API void Orla_Print(int stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

/// Prints a failure's text through the message channel (standard error, as
/// every program's errors), records it as the last error and calls the error
/// handler with status 0: the report of a call that returns 0.
ORLA_API void Orla_PrintFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// The same: the report of a model that cannot be loaded.
ORLA_API void Orla_PrintError(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Records a failure's reason (printf's format, no line end) as the last
/// error, printing nothing and calling no handler.
ORLA_API void Orla_SetLastError(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// A fatal error: prints text through the message channel (standard error), records it as the
/// last error and calls the error handler with status (an empty text: the
/// failure was printed and recorded already, Orla_PrintFailure). Returns only when the
/// program's handler returns; the caller then fails without side effects.
ORLA_API void Orla_Fatal(int status, int waitForEnter, const char* text);

/// 1 when an OpenGL context is current; otherwise a fatal error (status 1)
/// naming call, which needs one, and 0.
ORLA_API int Orla_RequireContext(const char* call);

#endif
