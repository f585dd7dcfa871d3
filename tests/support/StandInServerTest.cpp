// The stand-in server's own check: a server limited to one connection leaves
// the next in the queue until the first ends, and a handler's close and reset
// reach the peer as an end of stream and a reset.
#include "MemoryPeer.h"
#include "StandInServer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

TEST(StandInServer, OneAtATimeAndEndedAsTheHandlerSays)
{
    StandInServer server;
    StandInServer::Handlers h;
    h.received = [](StandInServer::Connection& c)
    {
        c.close = c.in == "close" || c.in == "reset";
        c.reset = c.in == "reset";
        if (!c.close)
            SendAll(c.fd, c.in.data(), c.in.size());
        c.in.clear();
    };
    StandInServer::Options o;
    o.maxConnections = 1;
    ASSERT_TRUE(server.Start(h, o));

    int first = ConnectTcp(server.Port());
    ASSERT_GE(first, 0);
    char got[2] = {};
    ASSERT_TRUE(SendAll(first, "hi", 2) && ReceiveAll(first, got, 2));
    EXPECT_EQ(std::string(got, 2), "hi");

    // The second is queued, unserved, while the first lasts.
    int second = ConnectTcp(server.Port());
    ASSERT_GE(second, 0);
    ASSERT_TRUE(SendAll(second, "x", 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(recv(second, got, 1, MSG_DONTWAIT), -1) << "served beside the first";

    ASSERT_TRUE(SendAll(first, "reset", 5));
    errno = 0;
    EXPECT_EQ(recv(first, got, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
    ASSERT_TRUE(ReceiveAll(second, got, 1));
    EXPECT_EQ(got[0], 'x');
    ASSERT_TRUE(SendAll(second, "close", 5));
    EXPECT_EQ(recv(second, got, 1, 0), 0);

    // Stopping with a connection open returns, and the connection ends.
    int third = ConnectTcp(server.Port());
    ASSERT_TRUE(SendAll(third, "y", 1) && ReceiveAll(third, got, 1));
    server.Stop();
    EXPECT_EQ(recv(third, got, 1, 0), 0);
    for (int fd : {first, second, third})
        close(fd);
}

} // namespace
