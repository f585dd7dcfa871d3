// kolm-memory-server on IPv6: clients on ::1, a dual-stack bind that serves
// IPv4 clients too, --allow with IPv6 prefixes, and the IPv6 peers of its log.
#include "MemoryPeer.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

// Starts a server process for each bind or allow list and talks to it as a client would, over IPv6
// and IPv4 sockets. StartV6 must succeed first, since it picks the port the connections then use
// and returns only once the start-up line is in the server's error output. Served stores and reads
// back over one connection, which proves that a client was let in. LocalEndpoint spells a client's
// own address the way the log is expected to name that peer, so a test can wait for exactly its
// line.
sockaddr_in6 LoopbackV6(int port)
{
    sockaddr_in6 a;
    memset(&a, 0, sizeof a);
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons((uint16_t)port);
    return a;
}

// A TCP connection to [::1]:port whose waits end after a few seconds; -1 when refused.
int ConnectV6(int port)
{
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a = LoopbackV6(port);
    if (fd < 0 || connect(fd, (sockaddr*)&a, sizeof a) != 0)
    {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    // Without TCP_NODELAY the second of two small records sent back to back, as in Served, could
    // be held until the first is acknowledged.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval t = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    return fd;
}

// Starts the server with the arguments on a free port (*port) and waits for
// its start-up line. A port found free on 127.0.0.1 may be taken on another
// address by the time a wildcard bind wants it: then another port is tried.
bool StartV6(std::unique_ptr<TestProcess>& p, int* port, const std::vector<std::string>& args)
{
    // Each attempt takes a new port and a new process. Only a failure that reports the address in
    // use is retried; any other returns false at once.
    for (int attempt = 0; attempt < 5; attempt++)
    {
        *port = FreeLoopbackPort();
        std::vector<std::string> argv = {MEMORY_SERVER, "--port", std::to_string(*port)};
        argv.insert(argv.end(), args.begin(), args.end());
        p.reset(new TestProcess());
        if (!p->Start(argv))
            return false;
        // At most 100 waits of 0.05 s, about five seconds, cut short when Wait returns true.
        for (int wait = 0; wait < 100 && !p->Wait(0.05); wait++)
            if (p->Err().find(" bytes on ") != std::string::npos)
                return true;
        if (p->Err().find("Address already in use") == std::string::npos)
            return false;
    }
    return false;
}

// The write is not answered here, so the first record received must be the read's reply. Exactly 4
// bytes are read back whatever the size of write, so callers pass four characters. *read is set
// only on success.
bool Served(int fd, uint32_t address, const std::string& write, std::string* read)
{
    MemoryMessage w = Record(MEMORY_MSG_WRITE, address, (int)write.size(), write.data());
    MemoryMessage r = Record(MEMORY_MSG_READ, address, 4), reply;
    if (!SendAll(fd, &w, RECORD) || !SendAll(fd, &r, RECORD) || !ReceiveRecord(fd, &reply) ||
        reply.Type != MEMORY_MSG_REPLY)
        return false;
    *read = std::string(reply.Data, 4);
    return true;
}

std::string LocalEndpoint(int fd)
{
    // Large enough for either family; ss_family then tells which cast is valid.
    sockaddr_storage local;
    socklen_t length = sizeof local;
    getsockname(fd, (sockaddr*)&local, &length);
    char host[INET6_ADDRSTRLEN];
    if (local.ss_family == AF_INET6)
    {
        sockaddr_in6& a = (sockaddr_in6&)local;
        inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(a.sin6_port));
    }
    sockaddr_in& a = (sockaddr_in&)local;
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

TEST(MemoryServerIpv6, AClientOnLoopbackReadsAndWritesOverTcpAndUdp)
{
    std::unique_ptr<TestProcess> server;
    int port = 0;
    ASSERT_TRUE(StartV6(server, &port, {"--bind", "::1", "--udp"}));
    TestProcess& p = *server;
    EXPECT_NE(p.Err().find("serving 65536 bytes on ::1, TCP port " + std::to_string(port) +
                           " and UDP port " + std::to_string(port + 1)),
              std::string::npos)
        << p.Err();
    int fd = ConnectV6(port);
    ASSERT_GE(fd, 0);
    std::string read;
    ASSERT_TRUE(Served(fd, 44, "six!", &read));
    EXPECT_EQ(read, "six!");
    EXPECT_NE(p.WaitFor("connection from " + LocalEndpoint(fd) + " opened", 5, 0, true),
              std::string::npos)
        << p.Err();
    EXPECT_LT(ConnectTcp(port, 1), 0) << "an IPv6 loopback bind took an IPv4 client";

    // Reading over UDP at 44 what TCP stored there shows that both transports serve one block.
    int u = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 to = LoopbackV6(port + 1);
    MemoryMessage request = Record(MEMORY_MSG_READ, 44, 4), reply;
    ASSERT_EQ(sendto(u, &request, RECORD, 0, (sockaddr*)&to, sizeof to), (ssize_t)RECORD);
    // This socket has no receive timeout, so the poll keeps a lost datagram from hanging the test.
    pollfd w = {u, POLLIN, 0};
    ASSERT_EQ(poll(&w, 1, 5000), 1);
    ASSERT_EQ(recv(u, &reply, RECORD, 0), (ssize_t)RECORD);
    EXPECT_EQ(std::string(reply.Data, 4), "six!");
    close(u);
    close(fd);
}

TEST(MemoryServerIpv6, ADualStackBindServesBothFamiliesOnOneBlockAsAllowed)
{
    struct Case
    {
        std::vector<std::string> allow;
        bool v4, v6;
    } cases[] = {
        {{}, true, true},
        {{"--allow", "::1/128"}, false, true},
        {{"--allow", "127.0.0.0/8"}, true, false},
        {{"--allow", "fd00::/8"}, false, false},
        {{"--allow", "::/0"}, true, true}, // IPv4 clients come as IPv4-mapped addresses
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.allow.empty() ? "no --allow" : c.allow.back());
        std::unique_ptr<TestProcess> server;
        int port = 0;
        std::vector<std::string> args = {"--bind", "::", "--allow", "10.0.0.0/8"};
        args.insert(args.end(), c.allow.begin(), c.allow.end());
        if (c.allow.empty())
            args.resize(2);
        ASSERT_TRUE(StartV6(server, &port, args));
        TestProcess& p = *server;
        int v4 = ConnectTcp(port);
        int v6 = ConnectV6(port);
        // Both connects must succeed even where the row forbids the family: a refused client is
        // accepted first and then closed.
        ASSERT_GE(v4, 0);
        ASSERT_GE(v6, 0);
        std::string read;
        // IPv6 goes first because the IPv4 branch reads address 100, which this one fills.
        if (c.v6)
        {
            ASSERT_TRUE(Served(v6, 100, "from", &read));
            EXPECT_EQ(read, "from");
        }
        else
            EXPECT_TRUE(ClosedByServer(v6));
        if (c.v4)
        {
            ASSERT_TRUE(Served(v4, 200, "four", &read));
            EXPECT_EQ(read, "four");
            // One block for both.
            MemoryMessage r = Record(MEMORY_MSG_READ, 100, 4), reply;
            ASSERT_TRUE(SendAll(v4, &r, RECORD) && ReceiveRecord(v4, &reply));
            EXPECT_EQ(std::string(reply.Data, 4), c.v6 ? "from" : std::string(4, '\0'));
            // The log must show the plain dotted IPv4 address, although the socket is bound to ::.
            EXPECT_NE(p.WaitFor("connection from " + LocalEndpoint(v4) + " opened", 5, 0, true),
                      std::string::npos)
                << p.Err();
        }
        else
        {
            EXPECT_TRUE(ClosedByServer(v4));
            EXPECT_NE(p.WaitFor("connection from " + LocalEndpoint(v4) + " refused: not in --allow",
                                5, 0, true),
                      std::string::npos)
                << p.Err();
        }
        close(v4);
        close(v6);
    }
}

} // namespace
