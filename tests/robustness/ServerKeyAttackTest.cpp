// kolm-memory-server attacked where a key or the bind should keep strangers
// out: handshakes that stall while holding descriptors, and datagrams forged
// with an allowed sender on a network bind. The network bind runs in network
// namespaces of the test's own, joined by a veth pair; every wait is bounded.
#include "MemoryPeer.h"
#include "TlsPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

typedef std::chrono::steady_clock Clock;

const std::string KEY_LINE = "stall-test-key-0123456789abcdefghijklmnopqrstuvwxyz";

std::string Pattern(int seed, size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(seed * 13 + (int)i * 3 + 1);
    return s;
}

void RaiseOwnDescriptorLimit()
{
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Waits until the server has closed every connection, or the time is up;
// returns how many it closed.
size_t WaitUntilClosed(const std::vector<int>& fds, double seconds)
{
    std::vector<bool> closed(fds.size(), false);
    size_t count = 0;
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (count < fds.size() && Clock::now() < deadline)
    {
        std::vector<pollfd> polls;
        std::vector<size_t> which;
        for (size_t i = 0; i < fds.size(); i++)
            if (!closed[i])
            {
                polls.push_back({fds[i], POLLIN, 0});
                which.push_back(i);
            }
        if (poll(polls.data(), polls.size(), 100) <= 0)
            continue;
        for (size_t k = 0; k < polls.size(); k++)
        {
            if (polls[k].revents == 0)
                continue;
            char buffer[512];
            ssize_t n = recv(fds[which[k]], buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            {
                closed[which[k]] = true;
                count++;
            }
        }
    }
    return count;
}

TEST(ServerKeyAttack, StalledHandshakesAreClosedByTheIdleTimeoutWhileNewcomersAreServed)
{
    RaiseOwnDescriptorLimit();
    std::string dir = MakeTestDirectory("stalled");
    std::string key = WriteKeyFile(dir, "key", KEY_LINE + "\n");
    int port = FreeLoopbackPort();
    TestProcess server;
    ASSERT_TRUE(
        StartMemoryServer(server, MEMORY_SERVER, port, {"--psk-file", key, "--idle-timeout", "2"}));
    rlimit limit = {48, 48};
    ASSERT_EQ(prlimit(server.Pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

    // More stalled handshakes than descriptors, from eight addresses: half
    // send nothing, half the first bytes of a hello and no more.
    std::vector<int> stalled;
    for (int i = 0; i < 120; i++)
    {
        std::string source = "127.0.2." + std::to_string(1 + i % 8);
        int fd = ConnectTcpFrom(source.c_str(), port, 15);
        if (fd < 0)
            continue;
        if (i % 2 == 1)
            SendAll(fd, "\x16\x03\x01\x00\xff", 5);
        stalled.push_back(fd);
    }
    EXPECT_GE(stalled.size(), 100u);

    // Clients with the key come at once, and every one is served.
    int served = 0;
    std::vector<TlsPeer> partners(10);
    for (int i = 0; i < 10; i++)
        served += partners[i].Connect(port, {key}) &&
                  partners[i].WriteAndReadBack(2000 + (uint32_t)i * 64, Pattern(i, 64));
    EXPECT_EQ(served, 10) << server.Err();

    // Every stalled handshake is closed: the oldest to make room, the rest by the time-out.
    EXPECT_EQ(WaitUntilClosed(stalled, 10), stalled.size());
    EXPECT_NE(server.WaitFor("closed: it did not finish its TLS handshake within 2 s", 5, 0, true),
              std::string::npos)
        << server.Err();
    // The partners were never the ones closed.
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(partners[i].Read(2000 + (uint32_t)i * 64, 64), Pattern(i, 64)) << i;
    for (int fd : stalled)
        close(fd);
}

TEST(ServerKeyAttack, AHandshakeWithAKeyHasFiveSecondsEvenWhenRecordsHaveTen)
{
    std::string dir = MakeTestDirectory("five-seconds");
    std::string key = WriteKeyFile(dir, "key", KEY_LINE + "\n");
    int port = FreeLoopbackPort();
    TestProcess server;
    ASSERT_TRUE(StartMemoryServer(server, MEMORY_SERVER, port, {"--psk-file", key}));
    std::vector<int> stalled = {ConnectTcp(port, 20)};
    ASSERT_GE(stalled[0], 0);
    EXPECT_EQ(WaitUntilClosed(stalled, 15), 1u);
    EXPECT_NE(server.WaitFor("closed: it did not finish its TLS handshake within 5 s", 5, 0, true),
              std::string::npos)
        << server.Err();
    close(stalled[0]);
}

// Two network namespaces joined by a veth pair: the server's host at
// 10.77.0.1 and another host at 10.77.0.2, on a network that no one else shares.
class TwoHosts
{
  public:
    ~TwoHosts()
    {
        for (const std::string& name : {server_, other_})
            if (!name.empty())
                RunCommand("ip netns del " + name + " 2>/dev/null");
    }
    bool Make()
    {
        std::string tag = std::to_string(getpid());
        server_ = "kolm-srv-" + tag;
        other_ = "kolm-oth-" + tag;
        std::string link = "kv" + tag;
        for (const std::string& step :
             {"ip netns add " + server_, "ip netns add " + other_,
              "ip link add " + link + "a netns " + server_ + " type veth peer name " + link +
                  "b netns " + other_,
              "ip -n " + server_ + " addr add 10.77.0.1/24 dev " + link + "a",
              "ip -n " + other_ + " addr add 10.77.0.2/24 dev " + link + "b",
              "ip -n " + server_ + " link set " + link + "a up",
              "ip -n " + other_ + " link set " + link + "b up",
              "ip -n " + server_ + " link set lo up"})
        {
            int status = 0;
            RunCommand(step + " 2>&1", &status);
            if (status != 0)
                return false;
        }
        return true;
    }
    const std::string& Server() const { return server_; }
    // A socket made inside the other host's namespace.
    int SocketOnOtherHost(int type)
    {
        int fd = -1;
        std::thread inside(
            [&]
            {
                int ns = open(("/var/run/netns/" + other_).c_str(), O_RDONLY | O_CLOEXEC);
                if (ns >= 0 && setns(ns, CLONE_NEWNET) == 0)
                    fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
                if (ns >= 0)
                    close(ns);
            });
        inside.join();
        return fd;
    }

  private:
    std::string server_, other_;
};

sockaddr_in At(const char* address, int port)
{
    sockaddr_in a = Loopback(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

TEST(ServerForgery, ADatagramForgedWithAnAllowedSenderIsRefusedByDefaultOnANetworkBind)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    std::string ip = RunCommand("command -v ip");
    while (!ip.empty() && ip.back() == '\n')
        ip.pop_back();
    TwoHosts hosts;
    if (ip.empty() || !hosts.Make())
        GTEST_SKIP() << "cannot make network namespaces here";
    const int port = 21001;
    struct Case
    {
        const char* what;
        std::vector<std::string> extra;
        bool written;
    } cases[] = {
        {"by default", {}, false},
        {"with --udp, as the README warns", {"--udp"}, true},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {ip,
                                         "netns",
                                         "exec",
                                         hosts.Server(),
                                         MEMORY_SERVER,
                                         "--bind",
                                         "10.77.0.1",
                                         "--port",
                                         std::to_string(port),
                                         "--allow",
                                         "10.77.0.0/24"};
        argv.insert(argv.end(), c.extra.begin(), c.extra.end());
        TestProcess server;
        ASSERT_TRUE(server.Start(argv));
        ASSERT_NE(server.WaitFor("kolm-memory-server: serving", 10, 0, true), std::string::npos)
            << server.Err();

        // From the other host, with the sender forged as 10.77.0.3, an allowed address.
        int forger = hosts.SocketOnOtherHost(SOCK_DGRAM);
        ASSERT_GE(forger, 0);
        int one = 1;
        ASSERT_EQ(setsockopt(forger, IPPROTO_IP, IP_TRANSPARENT, &one, sizeof one), 0);
        sockaddr_in forged = At("10.77.0.3", 40000 + n);
        ASSERT_EQ(bind(forger, (sockaddr*)&forged, sizeof forged), 0) << strerror(errno);
        std::string bytes = Pattern(++n, 16);
        MemoryMessage write = Record(MSG_WRITE, 1200, 16, bytes.data());
        sockaddr_in to = At("10.77.0.1", port + 1);
        ASSERT_EQ(sendto(forger, &write, RECORD, 0, (sockaddr*)&to, sizeof to), (ssize_t)RECORD);
        close(forger);

        // What the block holds, read over TCP from the other host.
        int reader = hosts.SocketOnOtherHost(SOCK_STREAM);
        ASSERT_GE(reader, 0);
        timeval t = {5, 0};
        setsockopt(reader, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        sockaddr_in tcp = At("10.77.0.1", port);
        ASSERT_EQ(connect(reader, (sockaddr*)&tcp, sizeof tcp), 0) << strerror(errno);
        std::string held;
        for (int attempt = 0; attempt < 20; attempt++)
        {
            MemoryMessage read = Record(MSG_READ, 1200, 16), reply;
            ASSERT_TRUE(SendAll(reader, &read, RECORD));
            ASSERT_TRUE(ReceiveRecord(reader, &reply));
            held = std::string(reply.Data, 16);
            // A datagram that is served lands soon; one that is not never does.
            if (held == bytes || !c.written)
                break;
            usleep(50000);
        }
        EXPECT_EQ(held == bytes, c.written);
        EXPECT_EQ(server.Err().find("UDP off") != std::string::npos, !c.written) << server.Err();
        close(reader);
    }
}

} // namespace
