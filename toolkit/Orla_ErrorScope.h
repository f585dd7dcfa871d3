// Internal to the library: how a public call reports the failure it returns,
// so that each failing call reaches the error hook once, with the root cause
// in the last error (Orla_Error.h says what a program sees).
#ifndef ORLA_ERRORSCOPE_H
#define ORLA_ERRORSCOPE_H

#include <string>

// Prints a refusal's text on stream, records it as the last error and calls
// the error handler with status 0; inside a scope, the handler waits for the
// scope's end and the first cause recorded in it is kept.
void Orla_Refuse(int stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same for a refusal whose line is printed already or has none.
void Orla_Refused(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A fatal error (Orla_Fatal) whose last error is reason rather than the printed text.
void Orla_FatalBecause(int status, int waitForEnter, const char* text, const std::string& reason);

// Brackets a public call that makes other calls which may fail: what fails
// inside is recorded (the first cause kept), and the error handler hears of
// it only when the call itself fails, once, at the end of the outermost scope.
class Orla_FailureScope
{
  public:
    // failOnCause: the call fails exactly when something inside recorded a
    // cause (a loader whose every inner failure is its own).
    explicit Orla_FailureScope(bool failOnCause = false);
    ~Orla_FailureScope();
    Orla_FailureScope(const Orla_FailureScope&) = delete;
    Orla_FailureScope& operator=(const Orla_FailureScope&) = delete;
    // The call fails; reason (when given) becomes the last error if nothing
    // inside recorded a cause. Returns 0, the usual failure value.
    int Fail(const char* reason = nullptr);
    // Whether a cause was recorded in the innermost scope.
    static bool HasCause();

  private:
    bool failed;
    bool failOnCause;
    bool outerKept;
};

#endif
