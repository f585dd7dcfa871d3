// The Memory Server's bounded, non-blocking log (see ServerLog.h). Standard
// error is reopened as a description of our own in non-blocking mode, so that
// the processes sharing it are not affected; where that cannot be done it is
// switched to non-blocking mode itself and switched back at the end.
#include "ServerLog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

const size_t BUFFER_BYTES = 64 * 1024;
// Room beyond the buffer for fatal lines, which are never dropped.
const size_t FATAL_ROOM = 4096;
const uint64_t SUMMARY_PERIOD_MS = 1000;
// Lines of one often-seen kind written as they are in each second.
const int OFTEN_LINES_PER_SECOND = 20;

struct Kind
{
    std::string one;
    std::string many;
    bool often = false;
    uint64_t count = 0; // counted since the last summary
    std::string last;
    uint64_t lastSummary = 0;
    uint64_t secondStart = 0;
    int linesThisSecond = 0;
};

bool opened = false;
bool quiet = false;
int sink = 2;
bool ownSink = false;
int restoreFlags = -1; // the flags of standard error when we changed them
std::string buffer;
uint64_t dropped = 0;
std::vector<Kind> kinds;

Kind& KindOf(const char* one, const char* many, bool often)
{
    for (Kind& k : kinds)
        if (k.many == many)
            return k;
    kinds.emplace_back();
    kinds.back().one = one;
    kinds.back().many = many;
    kinds.back().often = often;
    return kinds.back();
}

// Writes what the sink takes without waiting; false when it would block.
bool WriteSome()
{
    while (!buffer.empty())
    {
        ssize_t n = write(sink, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        if (n <= 0)
        {
            // Nobody can read the log any more (a closed pipe, a bad descriptor).
            buffer.clear();
            dropped = 0;
            return true;
        }
        buffer.erase(0, (size_t)n);
    }
    return true;
}

void Append(const std::string& line, bool fatal)
{
    if (buffer.size() + line.size() > BUFFER_BYTES + (fatal ? FATAL_ROOM : 0))
    {
        dropped++;
        return;
    }
    buffer += line;
    if (!opened)
    {
        // Before the loop runs, and after it, a line goes out at once.
        for (int i = 0; i < 100 && !WriteSome(); i++)
        {
            pollfd p = {sink, POLLOUT, 0};
            poll(&p, 1, 10);
        }
    }
}

std::string Format(const char* format, va_list args)
{
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    return std::string("kolm-memory-server: ") + text + "\n";
}

void Summarise(uint64_t now)
{
    for (Kind& k : kinds)
    {
        if (k.count == 0 || now - k.lastSummary < SUMMARY_PERIOD_MS)
            continue;
        char text[1024];
        if (k.often)
            snprintf(text, sizeof text, "%llu more %s", (unsigned long long)k.count,
                     k.many.c_str());
        else
            snprintf(text, sizeof text, "%llu %s (last: %s)", (unsigned long long)k.count,
                     k.count == 1 ? k.one.c_str() : k.many.c_str(), k.last.c_str());
        Append(std::string("kolm-memory-server: ") + text + "\n", false);
        k.count = 0;
        k.lastSummary = now;
    }
}

} // namespace

uint64_t ServerClockMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000;
}

void ServerLogOpen(bool beQuiet)
{
    quiet = beQuiet;
    struct stat info;
    if (fstat(2, &info) == 0 && !S_ISREG(info.st_mode))
    {
        int own = open("/proc/self/fd/2", O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own >= 0)
        {
            sink = own;
            ownSink = true;
        }
        else
        {
            int flags = fcntl(2, F_GETFL);
            if (flags >= 0 && !(flags & O_NONBLOCK) && fcntl(2, F_SETFL, flags | O_NONBLOCK) == 0)
                restoreFlags = flags;
        }
    }
    opened = true;
}

void ServerLogClose()
{
    Summarise(ServerClockMs() + SUMMARY_PERIOD_MS);
    uint64_t deadline = ServerClockMs() + 1000;
    while (!WriteSome() && ServerClockMs() < deadline)
    {
        pollfd p = {sink, POLLOUT, 0};
        poll(&p, 1, 50);
    }
    if (buffer.empty() && dropped > 0)
    {
        Append("kolm-memory-server: " + std::to_string(dropped) +
                   " log lines dropped: standard error was not read in time\n",
               true);
        dropped = 0;
        WriteSome();
    }
    buffer.clear();
    if (ownSink)
        close(sink);
    if (restoreFlags >= 0)
        fcntl(2, F_SETFL, restoreFlags);
    sink = 2;
    ownSink = false;
    restoreFlags = -1;
    opened = false;
}

void ServerLog(const char* format, ...)
{
    if (quiet)
        return;
    va_list args;
    va_start(args, format);
    std::string line = Format(format, args);
    va_end(args);
    Append(line, false);
}

void ServerLogFatal(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string line = Format(format, args);
    va_end(args);
    Append(line, true);
}

void ServerLogCount(const char* one, const char* many, const std::string& detail)
{
    if (quiet)
        return;
    Kind& k = KindOf(one, many, false);
    k.count++;
    k.last = detail;
}

void ServerLogOften(const char* many, const char* format, ...)
{
    if (quiet)
        return;
    Kind& k = KindOf(many, many, true);
    uint64_t now = ServerClockMs();
    if (now - k.secondStart >= SUMMARY_PERIOD_MS)
    {
        k.secondStart = now;
        k.linesThisSecond = 0;
    }
    if (k.linesThisSecond >= OFTEN_LINES_PER_SECOND)
    {
        k.count++;
        return;
    }
    k.linesThisSecond++;
    va_list args;
    va_start(args, format);
    std::string line = Format(format, args);
    va_end(args);
    Append(line, false);
}

void ServerLogFlush()
{
    Summarise(ServerClockMs());
    if (WriteSome() && dropped > 0)
    {
        // Reported only now that the reader has caught up.
        Append("kolm-memory-server: " + std::to_string(dropped) +
                   " log lines dropped: standard error was not read in time\n",
               true);
        dropped = 0;
        WriteSome();
    }
}

int ServerLogWaitDescriptor()
{
    return buffer.empty() ? -1 : sink;
}

bool ServerLogBusy()
{
    if (!buffer.empty() || dropped > 0)
        return true;
    for (const Kind& k : kinds)
        if (k.count > 0)
            return true;
    return false;
}
