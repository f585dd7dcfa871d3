// The Memory Server's log on its own, with standard error on a real pipe: a
// pipe that nobody reads never blocks it, the lines it had to drop are counted
// exactly and reported once the pipe drains, repeated events come as one
// summary a second, and quiet leaves fatal errors only.
#include "ServerLog.h"

#include "Process.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// Standard error on a pipe of our own for as long as it lives.
class ErrorPipe
{
  public:
    ErrorPipe()
    {
        fflush(stderr);
        saved_ = dup(2);
        if (pipe2(ends_, O_CLOEXEC) != 0)
            return;
        dup2(ends_[1], 2);
        fcntl(ends_[0], F_SETFL, O_NONBLOCK);
    }
    ~ErrorPipe()
    {
        dup2(saved_, 2);
        close(saved_);
        close(ends_[0]);
        close(ends_[1]);
    }
    // Fills the pipe so that no byte more goes in until it is read.
    void Fill()
    {
        int flags = fcntl(ends_[1], F_GETFL);
        fcntl(ends_[1], F_SETFL, flags | O_NONBLOCK);
        std::string filler(4096, '#');
        while (write(ends_[1], filler.data(), filler.size()) > 0)
        {
        }
        fcntl(ends_[1], F_SETFL, flags);
    }
    // What is in the pipe now, without the filler.
    std::string Drain()
    {
        std::string text;
        char buf[65536];
        ssize_t n;
        while ((n = read(ends_[0], buf, sizeof buf)) > 0)
            text.append(buf, (size_t)n);
        std::string lines;
        for (char c : text)
            if (c != '#')
                lines += c;
        return lines;
    }

  private:
    int saved_ = -1;
    int ends_[2] = {-1, -1};
};

TEST(ServerLog, AFullPipeNeverBlocksAndDroppedLinesAreCountedOnceItDrains)
{
    ErrorPipe pipe;
    pipe.Fill();
    ServerLogOpen(false);
    const int written = 5000;
    // Would block for ever at the first line if a write could block.
    for (int i = 0; i < written; i++)
    {
        ServerLog("line %d", i);
        ServerLogFlush();
    }
    std::string out;
    for (int i = 0; i < 100 && out.find("dropped") == std::string::npos; i++)
    {
        out += pipe.Drain();
        ServerLogFlush();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    out += pipe.Drain();
    ServerLogClose();

    std::vector<std::string> lines = Lines(out);
    ASSERT_GE(lines.size(), 2u) << out;
    // The lines that fitted come in order, then one line tells how many did not.
    size_t kept = lines.size() - 1;
    for (size_t i = 0; i < kept; i++)
        ASSERT_EQ(lines[i], "kolm-memory-server: line " + std::to_string(i));
    EXPECT_LT(kept, (size_t)written);
    EXPECT_EQ(lines.back(), "kolm-memory-server: " + std::to_string(written - (int)kept) +
                                " log lines dropped: standard error was not read in time");
}

TEST(ServerLog, RepeatedEventsAreSummarisedAtMostOnceASecond)
{
    ErrorPipe pipe;
    ServerLogOpen(false);
    for (int i = 0; i < 1000; i++)
        ServerLogCount("malformed datagram dropped", "malformed datagrams dropped",
                       "sender " + std::to_string(i));
    ServerLogFlush();
    EXPECT_EQ(pipe.Drain(),
              "kolm-memory-server: 1000 malformed datagrams dropped (last: sender 999)\n");

    // Within the second nothing more is written; then the rest in one line.
    ServerLogCount("malformed datagram dropped", "malformed datagrams dropped", "late");
    ServerLogFlush();
    EXPECT_EQ(pipe.Drain(), "");
    EXPECT_TRUE(ServerLogBusy());
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ServerLogFlush();
    EXPECT_EQ(pipe.Drain(), "kolm-memory-server: 1 malformed datagram dropped (last: late)\n");

    // Often-seen lines: the first twenty of a second as they are, then a count.
    for (int i = 0; i < 50; i++)
        ServerLogOften("connections opened", "connection %d opened", i);
    ServerLogFlush();
    std::vector<std::string> lines = Lines(pipe.Drain());
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[19], "kolm-memory-server: connection 19 opened");
    EXPECT_EQ(lines[20], "kolm-memory-server: 30 more connections opened");
    ServerLogClose();
}

TEST(ServerLog, QuietKeepsOnlyFatalErrors)
{
    ErrorPipe pipe;
    ServerLogOpen(true);
    ServerLog("connection opened");
    ServerLogCount("malformed datagram dropped", "malformed datagrams dropped", "x");
    ServerLogOften("connections closed", "connection closed");
    ServerLogFatal("epoll_wait: %s", "Bad file descriptor");
    ServerLogFlush();
    ServerLogClose();
    EXPECT_EQ(pipe.Drain(), "kolm-memory-server: epoll_wait: Bad file descriptor\n");
}

} // namespace
