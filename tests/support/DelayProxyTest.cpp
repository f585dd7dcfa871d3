// The link emulator itself: bytes keep their order and content whatever the
// link's shape, a limited way backs up its sender, and drops and refusals end
// or spare connections as a real link would. An echo server on loopback is
// the far end.
#include "DelayProxy.h"
#include "MemoryPeer.h"
#include "StandInServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace
{

double Now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Accepts connections and sends back whatever each one sends, until stopped.
class EchoServer
{
  public:
    EchoServer()
    {
        StandInServer::Handlers h;
        h.received = [](StandInServer::Connection& c)
        {
            c.close = !SendAll(c.fd, c.in.data(), c.in.size());
            c.in.clear();
        };
        h.ended = [this](StandInServer::Connection&) { ended_++; };
        server_.Start(h);
    }
    ~EchoServer() { server_.Stop(); }
    int Port() const { return server_.Port(); }
    // Connections that the far end saw closed (end of stream or reset).
    int Ended() const { return ended_; }

  private:
    std::atomic<int> ended_{0};
    StandInServer server_;
};

// A stream whose every byte tells where it belongs.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)((i * 7 + i / 251) & 0xff);
    return s;
}

bool Echoes(int fd)
{
    char c = 'e';
    return SendAll(fd, &c, 1) && ReceiveAll(fd, &c, 1) && c == 'e';
}

// Polls until the check holds, for at most seconds.
template <typename Check> bool Eventually(Check check, double seconds = 10)
{
    for (double until = Now() + seconds; Now() < until; usleep(10000))
        if (check())
            return true;
    return check();
}

struct Shape
{
    const char* name;
    int upMs, downMs, upJitterMs, downJitterMs;
    long upRate, downRate;
    int stallMs; // once, in the middle
};

} // namespace

TEST(DelayProxy, StreamArrivesWholeAndInOrderWhateverTheShape)
{
    const Shape shapes[] = {
        {"jitter", 4, 4, 4, 4, 0, 0, 0},
        {"rate", 1, 1, 0, 0, 4000000, 2000000, 0},
        {"everything", 3, 7, 3, 6, 3000000, 3000000, 150},
    };
    EchoServer echo;
    ASSERT_GT(echo.Port(), 0);
    const std::string sent = Pattern(120000);
    for (const Shape& s : shapes)
    {
        SCOPED_TRACE(s.name);
        DelayProxy link;
        ASSERT_TRUE(link.Start(echo.Port(), 0));
        link.SetDelay(s.upMs, s.downMs);
        link.SetJitter(s.upJitterMs, s.downJitterMs);
        link.SetRate(s.upRate, s.downRate);
        int fd = ConnectTcp(link.Port(), 20);
        ASSERT_GE(fd, 0);
        // Writes of many sizes, so that pieces split and join at every offset.
        std::thread writer(
            [&]
            {
                size_t at = 0, piece = 1;
                while (at < sent.size())
                {
                    size_t n = std::min(piece, sent.size() - at);
                    if (!SendAll(fd, sent.data() + at, n))
                        break;
                    at += n;
                    piece = piece * 5 % 2999 + 1;
                    if (s.stallMs > 0 && at >= sent.size() / 2 && at - n < sent.size() / 2)
                        link.Stall(s.stallMs);
                }
            });
        std::string back(sent.size(), '\0');
        bool whole = ReceiveAll(fd, &back[0], back.size());
        writer.join();
        EXPECT_TRUE(whole);
        EXPECT_TRUE(back == sent) << "the echo differs from what was sent";
        // The count follows the bytes by a moment.
        EXPECT_TRUE(
            Eventually([&] { return link.Delivered(Way::Down) == (long long)sent.size(); }));
        EXPECT_EQ(link.Delivered(Way::Up), (long long)sent.size());
        close(fd);
    }
}

TEST(DelayProxy, LimitedWayStopsReadingSoTheSenderBacksUp)
{
    EchoServer echo;
    DelayProxy link;
    ASSERT_TRUE(link.Start(echo.Port(), 2));
    const size_t buffer = 3000;
    link.SetRate(16000, 0, buffer);
    int fd = ConnectTcp(link.Port(), 20);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(Echoes(fd));
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // A proxy that kept reading would take all of this at once.
    const std::string bytes = Pattern(1 << 20);
    size_t written = 0;
    bool backedUp = false;
    for (int quiet = 0; written < bytes.size() && quiet < 20;)
    {
        ssize_t n = send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (n > 0)
        {
            written += (size_t)n;
            quiet = 0;
        }
        else if (n < 0 && errno == EAGAIN)
        {
            backedUp = true;
            quiet++;
            usleep(5000);
        }
        else
            break;
    }
    EXPECT_TRUE(backedUp);
    EXPECT_LT(written, (size_t)200000) << "the link took far more than its buffer";
    EXPECT_LE(link.Waiting(Way::Up), (long long)(buffer + 2 * 1448));
    EXPECT_GT(link.Waiting(Way::Up), 0);
    close(fd);
}

TEST(DelayProxy, DroppedConnectionsEndOrFallSilent)
{
    EchoServer echo;
    DelayProxy link;
    ASSERT_TRUE(link.Start(echo.Port(), 10));

    // A reset ends the client's connection and the server's.
    int first = ConnectTcp(link.Port(), 5);
    ASSERT_TRUE(Echoes(first));
    ASSERT_TRUE(link.Drop(0));
    EXPECT_TRUE(ClosedByServer(first));
    EXPECT_TRUE(Eventually([&] { return echo.Ended() == 1; }));
    close(first);
    EXPECT_FALSE(link.Drop(5)) << "no such connection";

    // A silent one passes nothing, and stays open until it is reset as well.
    int second = ConnectTcp(link.Port(), 1);
    ASSERT_TRUE(Echoes(second));
    ASSERT_TRUE(link.Drop(1, DropKind::Silent));
    ASSERT_TRUE(Eventually([&] { return link.Delivered(Way::Up) == 2; }));
    usleep(100000);
    char c = 'x';
    ASSERT_TRUE(SendAll(second, &c, 1));
    EXPECT_LT(recv(second, &c, 1, 0), 0) << "a silent link passed bytes";
    EXPECT_EQ(link.Open(), 1u);
    EXPECT_EQ(link.Delivered(Way::Up), 2);

    // DropAll reaches every open connection, a new one among them.
    int third = ConnectTcp(link.Port(), 5);
    ASSERT_TRUE(Echoes(third));
    link.DropAll();
    EXPECT_TRUE(ClosedByServer(third));
    EXPECT_TRUE(ClosedByServer(second));
    EXPECT_TRUE(Eventually([&] { return link.Open() == 0; }));
    close(second);
    close(third);
}

TEST(DelayProxy, NotAcceptingRefusesNewConnectionsAndSparesOpenOnes)
{
    EchoServer echo;
    DelayProxy link;
    ASSERT_TRUE(link.Start(echo.Port(), 0));
    int open = ConnectTcp(link.Port(), 5);
    ASSERT_TRUE(Echoes(open));
    link.SetAccepting(false);
    auto refused = [&]
    {
        int fd = ConnectTcp(link.Port(), 5);
        if (fd >= 0)
            close(fd);
        return fd < 0;
    };
    EXPECT_TRUE(Eventually(refused));
    EXPECT_TRUE(Echoes(open));
    link.SetAccepting(true);
    EXPECT_TRUE(Eventually([&] { return !refused(); }));
    int again = ConnectTcp(link.Port(), 5);
    EXPECT_TRUE(Echoes(again));
    close(again);
    close(open);
}
