// kolm-memory-server attacked where a key or the bind should keep strangers
// out: handshakes that stall while holding descriptors, and datagrams forged
// with an allowed sender on a network bind. The network bind runs in network
// namespaces of the test's own, joined by a veth pair; every wait is bounded.
#include "MemoryPeer.h"
#include "TlsPeer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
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

// Connects with the key and has a write read back, trying again while the
// server refuses newcomers at the door (its descriptors all taken), for at
// most seconds. *cut counts links closed after their handshake had finished.
bool ConnectAndServe(TlsPeer& peer, int port, const std::string& key, uint32_t address,
                     const std::string& bytes, double seconds, int* cut)
{
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline)
    {
        if (peer.Connect(port, {key}))
        {
            if (peer.WriteAndReadBack(address, bytes))
                return true;
            (*cut)++;
        }
        peer.Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Half-open hellos from several addresses, as fast as the server closes them,
// until stop is set or the count or the time is spent.
struct HelloFlood
{
    int port;
    int addresses;
    size_t maxConnects;
    double seconds;
    std::atomic<bool> stop{false};
    size_t connects = 0;

    void Run()
    {
        auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        std::vector<pollfd> open;
        int next = 0;
        while (!stop && Clock::now() < deadline && connects < maxConnects)
        {
            // Each address keeps up to 64 open, the server's cap for one address.
            while (open.size() < (size_t)addresses * 64 && connects < maxConnects)
            {
                std::string source = "127.0.3." + std::to_string(1 + next++ % addresses);
                int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                sockaddr_in from = Loopback(0);
                inet_pton(AF_INET, source.c_str(), &from.sin_addr);
                sockaddr_in to = Loopback(port);
                if (fd < 0 || bind(fd, (sockaddr*)&from, sizeof from) != 0 ||
                    (connect(fd, (sockaddr*)&to, sizeof to) != 0 && errno != EINPROGRESS))
                {
                    if (fd >= 0)
                        close(fd);
                    break;
                }
                connects++;
                open.push_back({fd, POLLOUT, 0});
            }
            if (poll(open.data(), open.size(), 20) <= 0)
                continue;
            size_t kept = 0;
            for (pollfd& p : open)
            {
                bool gone = (p.revents & (POLLHUP | POLLERR)) != 0;
                if (!gone && (p.revents & POLLOUT))
                {
                    // Connected: the first bytes of a hello, and no more.
                    gone = send(p.fd, "\x16\x03\x01\x00\xff\x01", 6, MSG_NOSIGNAL) != 6;
                    p.events = POLLIN;
                }
                else if (!gone && (p.revents & POLLIN))
                {
                    char buffer[256];
                    ssize_t n = recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
                }
                p.revents = 0;
                if (gone)
                    close(p.fd);
                else
                    open[kept++] = p;
            }
            open.resize(kept);
        }
        for (const pollfd& p : open)
            close(p.fd);
    }
};

TEST(ServerKeyAttack, UnderAFloodOfHalfOpenHellosEveryKeyedClientIsServedAndNoneIsCut)
{
    RaiseOwnDescriptorLimit();
    std::string dir = MakeTestDirectory("hello-flood");
    std::string key = WriteKeyFile(dir, "key", KEY_LINE + "\n");
    int port = FreeLoopbackPort();
    TestProcess server;
    ASSERT_TRUE(StartMemoryServer(server, MEMORY_SERVER, port, {"--psk-file", key}));
    rlimit limit = {256, 256};
    ASSERT_EQ(prlimit(server.Pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

    // Eight addresses of 64 hold twice the descriptors the server has.
    HelloFlood flood;
    flood.port = port;
    flood.addresses = 8;
    flood.maxConnects = 200000;
    flood.seconds = 30;
    std::thread flooding([&flood] { flood.Run(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    const int CLIENTS = 30;
    std::vector<TlsPeer> clients(CLIENTS);
    std::vector<int> served(CLIENTS, 0), cut(CLIENTS, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < CLIENTS; i++)
        threads.emplace_back(
            [&, i]
            {
                served[(size_t)i] =
                    ConnectAndServe(clients[(size_t)i], port, key, 2000 + (uint32_t)i * 64,
                                    Pattern(i, 64), 20, &cut[(size_t)i]);
            });
    for (std::thread& t : threads)
        t.join();
    // Still served while the flood goes on.
    int still = 0;
    for (int i = 0; i < CLIENTS; i++)
        still += served[(size_t)i] &&
                 clients[(size_t)i].Read(2000 + (uint32_t)i * 64, 64) == Pattern(i, 64);
    flood.stop = true;
    flooding.join();
    int servedCount = 0, cutCount = 0;
    for (int i = 0; i < CLIENTS; i++)
    {
        servedCount += served[(size_t)i];
        cutCount += cut[(size_t)i];
    }
    EXPECT_GT(flood.connects, 1000u);
    EXPECT_EQ(servedCount, CLIENTS) << server.Err().substr(0, 4000);
    EXPECT_EQ(still, CLIENTS);
    EXPECT_EQ(cutCount, 0) << "keyed clients closed after their handshake";
    EXPECT_EQ(
        server.Err().find("descriptors ran out and it had not completed its handshake in 0 s"),
        std::string::npos);
}

TEST(ServerKeyAttack, AKeyHolderFloodingKeyUpdatesIsClosedWhileOthersAreServed)
{
    std::string dir = MakeTestDirectory("key-updates");
    std::string key = WriteKeyFile(dir, "key", KEY_LINE + "\n");
    int port = FreeLoopbackPort();
    TestProcess server;
    ASSERT_TRUE(StartMemoryServer(server, MEMORY_SERVER, port, {"--psk-file", key}));
    struct Case
    {
        int updates;
        bool requestReply;
        bool closed;
    } cases[] = {
        {SECURE_LINK_MAX_KEY_UPDATES, true, false}, // the most a second may bring
        {400, false, true},
        {400, true, true},
    };
    TlsPeer legit;
    ASSERT_TRUE(legit.Connect(port, {key}));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.updates);
        TlsPeer flooder;
        ASSERT_TRUE(flooder.Connect(port, {key})) << flooder.Error();
        ASSERT_TRUE(flooder.WriteAndReadBack(100, "mine"));
        int sent = 0, served = 0, rounds = 0;
        while (sent < c.updates)
        {
            int now = flooder.SendKeyUpdates(std::min(10, c.updates - sent), c.requestReply);
            sent += now;
            served += legit.WriteAndReadBack(200 + 4 * (uint32_t)(rounds % 8), Pattern(rounds, 4));
            rounds++;
            if (now == 0)
                break;
        }
        EXPECT_EQ(served, rounds) << "the other client's requests failed";
        if (c.closed)
            EXPECT_TRUE(flooder.ClosedByServer());
        else
            EXPECT_EQ(flooder.Read(100, 4), "mine");
    }
    EXPECT_NE(server.WaitFor("connection from 127.0.0.1:", 1, 0, true), std::string::npos);
    EXPECT_NE(
        server.WaitFor("closed: TLS: it sent more than 16 KeyUpdates in one second", 5, 0, true),
        std::string::npos)
        << server.Err();
    EXPECT_TRUE(legit.WriteAndReadBack(300, "last"));
}

// A key holder that reconnects as fast as it can (as one closed for its
// KeyUpdates would) begins its burst and then the rate, and no more; clients
// of other addresses are still let in. With --handshake-rate 0 it is not held.
TEST(ServerKeyAttack, AnAddressReconnectingAsFastAsItCanBeginsNoMoreHandshakesThanTheRate)
{
    std::string dir = MakeTestDirectory("handshake-rate");
    std::string key = WriteKeyFile(dir, "key", KEY_LINE + "\n");
    struct Case
    {
        std::vector<std::string> options;
        double rate; // 0: not held
    } cases[] = {
        {{}, 16},
        {{"--handshake-rate", "4"}, 4},
        {{"--handshake-rate", "0"}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        int port = FreeLoopbackPort();
        TestProcess server;
        std::vector<std::string> options = {"--psk-file", key};
        options.insert(options.end(), c.options.begin(), c.options.end());
        ASSERT_TRUE(StartMemoryServer(server, MEMORY_SERVER, port, options));
        const double SECONDS = 2;
        int passed = 0, tries = 0;
        auto start = Clock::now();
        while (Clock::now() - start < std::chrono::duration<double>(SECONDS) && tries < 2000)
        {
            TlsPeer flooder;
            tries++;
            passed += flooder.Connect(port, {key}, "127.0.4.1");
        }
        double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        TlsPeer other;
        ASSERT_TRUE(other.Connect(port, {key}, "127.0.4.2")) << other.Error();
        EXPECT_TRUE(other.WriteAndReadBack(100, "next door"));
        if (c.rate == 0)
        {
            EXPECT_EQ(passed, tries);
            continue;
        }
        // The burst is four seconds' worth; a handshake may be under way when the time ends.
        EXPECT_GE(passed, (int)(4 * c.rate));
        EXPECT_LE(passed, (int)(4 * c.rate + c.rate * elapsed) + 1) << tries << " tries";
        EXPECT_GT(tries, passed);
        EXPECT_NE(server.WaitFor("refused: too many TLS handshakes from one address", 3, 0, true),
                  std::string::npos)
            << server.Err();
    }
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

    // Clients with the key come at once, and every one is served: at once, or
    // once the stalled ones have had their first second.
    int served = 0, cut = 0;
    std::vector<TlsPeer> partners(10);
    for (int i = 0; i < 10; i++)
        served += ConnectAndServe(partners[i], port, key, 2000 + (uint32_t)i * 64, Pattern(i, 64),
                                  5, &cut);
    EXPECT_EQ(served, 10) << server.Err();
    EXPECT_EQ(cut, 0);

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

TEST(ServerKeyAttack, AHandshakeWithAKeyOrACertificateHasFiveSecondsEvenWhenRecordsHaveTen)
{
    std::string dir = MakeTestDirectory("five-seconds");
    std::string key = WriteKeyFile(dir, "key", KEY_LINE + "\n");
    TestCertificates server, clients;
    ASSERT_TRUE(MakeTestCertificates(dir, "server", {"IP:127.0.0.1"}, &server));
    ASSERT_TRUE(MakeTestCertificates(dir, "clients", {}, &clients));
    const std::vector<std::string> cases[] = {
        {"--psk-file", key},
        {"--tls-cert", server.certificateFile, "--tls-key", server.keyFile},
        {"--tls-cert", server.certificateFile, "--tls-key", server.keyFile, "--tls-client-ca",
         clients.caFile},
    };
    for (const std::vector<std::string>& args : cases)
    {
        SCOPED_TRACE(args.back());
        int port = FreeLoopbackPort();
        TestProcess process;
        ASSERT_TRUE(StartMemoryServer(process, MEMORY_SERVER, port, args));
        std::vector<int> stalled = {ConnectTcp(port, 20)};
        ASSERT_GE(stalled[0], 0);
        auto start = Clock::now();
        EXPECT_EQ(WaitUntilClosed(stalled, 15), 1u);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
        EXPECT_NE(
            process.WaitFor("closed: it did not finish its TLS handshake within 5 s", 5, 0, true),
            std::string::npos)
            << process.Err();
        close(stalled[0]);
    }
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
        MemoryMessage write = Record(MEMORY_MSG_WRITE, 1200, 16, bytes.data());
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
            MemoryMessage read = Record(MEMORY_MSG_READ, 1200, 16), reply;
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
