// How the Memory Server client reaches the real kolm-memory-server by name:
// IPv4 and IPv6 addresses with and without brackets and a host name, both
// blocking and stepwise, a server that is plainly down, a reconnection that
// goes where the name now says, and the one resolver thread.
#include "MemoryPeer.h"
#include "TlsPeer.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// A server on address (any loopback one, IPv4 or IPv6): false when it will
// not serve there.
bool StartServerOn(TestProcess& server, int port, const char* address,
                   const std::vector<std::string>& extra = {})
{
    std::vector<std::string> argv = {MEMORY_SERVER, "--port", std::to_string(port), "--bind",
                                     address};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!server.Start(argv))
        return false;
    bool v6 = strchr(address, ':') != nullptr;
    for (int i = 0; i < 200; i++)
    {
        sockaddr_storage a;
        memset(&a, 0, sizeof a);
        socklen_t length;
        if (v6)
        {
            sockaddr_in6* in6 = (sockaddr_in6*)&a;
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons((unsigned short)port);
            inet_pton(AF_INET6, address, &in6->sin6_addr);
            length = sizeof *in6;
        }
        else
        {
            sockaddr_in* in = (sockaddr_in*)&a;
            in->sin_family = AF_INET;
            in->sin_port = htons((unsigned short)port);
            inet_pton(AF_INET, address, &in->sin_addr);
            length = sizeof *in;
        }
        int fd = socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool up = fd >= 0 && connect(fd, (sockaddr*)&a, length) == 0;
        if (fd >= 0)
            close(fd);
        if (up)
            return true;
        if (server.Wait(0.05))
            return false;
    }
    return false;
}

// Begin, then poll until done: 1 connected, -1 failed.
int ConnectStepwise(const char* name, int port)
{
    int state = BeginConnectToRemoteMemoryIP(name, (unsigned short)port);
    for (int i = 0; i < 800 && state == 0; i++)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state = PollConnectToRemoteMemoryIP();
    }
    return state;
}

// A value written and read back over the connection.
bool CarriesRecords(uint32_t value)
{
    WriteOnRemoteMemoryIP(&value, 1000, 4);
    uint32_t back = 0;
    ReadFromRemoteMemoryIP(&back, 1000, 4);
    return back == value;
}

size_t Threads()
{
    size_t count = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (tasks != nullptr && readdir(tasks) != nullptr)
        count++;
    if (tasks != nullptr)
        closedir(tasks);
    return count;
}

TEST(MemoryConnectNames, EveryFormOfTheServersNameReachesIt)
{
    int port = FreeLoopbackPort();
    TestProcess v4, v6;
    ASSERT_TRUE(StartServerOn(v4, port, "127.0.0.1"));
    bool haveV6 = StartServerOn(v6, port, "::1", {"--udp"});
    struct Case
    {
        const char* name;
        bool v6;
    } cases[] = {{"127.0.0.1", false}, {"localhost", false}, {"[::1]", true}, {"::1", true}};
    uint32_t value = 1;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.v6 && !haveV6)
            continue;
        ASSERT_EQ(ConnectToRemoteMemoryIP(c.name, (unsigned short)port), 1);
        EXPECT_TRUE(CarriesRecords(value++));
        CloseRemoteMemoryIP();
        ASSERT_EQ(ConnectStepwise(c.name, port), 1) << RemoteMemoryFailure();
        EXPECT_EQ(RemoteMemoryConnectRefused(), 0);
        EXPECT_TRUE(CarriesRecords(value++));
        CloseRemoteMemoryIP();
    }
    if (!haveV6)
        GTEST_SKIP() << "kolm-memory-server does not serve on ::1 (--bind ::1): IPv6 untried";

    // Datagrams to an IPv6 server: serverSockAddr, IPv4 only, stays zero.
    ASSERT_EQ(ConnectToRemoteMemoryUDP("[::1]", (unsigned short)(port + 1)), 1);
    EXPECT_EQ(serverSockAddr.sin_family, 0);
    uint32_t sent = 0xC0FFEE, back = 0;
    WriteOnRemoteMemoryUDP(&sent, 1010, 4);
    ReadFromRemoteMemoryUDP(&back, 1010, 4);
    EXPECT_EQ(back, sent);
    CloseConnectionToRemoteMemory();
}

TEST(MemoryConnectNames, ACertificateForTheIpv6AddressDialledPassesTheCheck)
{
    std::string dir = MakeTestDirectory("connect-ipv6");
    TestCertificates made;
    ASSERT_TRUE(MakeTestCertificates(dir, "ours", {"IP:::1"}, &made));
    int port = FreeLoopbackPort();
    TestProcess server;
    if (!StartServerOn(server, port, "::1",
                       {"--tls-cert", made.certificateFile, "--tls-key", made.keyFile}))
        GTEST_SKIP() << "kolm-memory-server does not serve TLS on ::1";
    ASSERT_EQ(SetRemoteMemorySecurity(nullptr, made.caFile.c_str()), nullptr);
    EXPECT_EQ(ConnectStepwise("[::1]", port), 1) << RemoteMemoryFailure();
    EXPECT_TRUE(CarriesRecords(7));
    CloseRemoteMemoryIP();
    EXPECT_EQ(ConnectToRemoteMemoryIP("::1", (unsigned short)port), 1);
    EXPECT_TRUE(CarriesRecords(8));
    CloseRemoteMemoryIP();
    SetRemoteMemorySecurity(nullptr, nullptr);
}

TEST(MemoryConnectNames, FailuresNameTheServerAndSayWhenNothingListens)
{
    int port = FreeLoopbackPort();
    struct Case
    {
        const char* name;
        std::string label;
    } cases[] = {{"127.0.0.1", "127.0.0.1:" + std::to_string(port)},
                 {"[::1]", "[::1]:" + std::to_string(port)}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Blocking: the line on standard error names the server as host:port.
        testing::internal::CaptureStderr();
        EXPECT_EQ(ConnectToRemoteMemoryIP(c.name, (unsigned short)port), 0);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("connect " + c.label + ": "), std::string::npos) << err;
        EXPECT_EQ(RemoteMemoryConnectRefused(), 1) << err;
        // Stepwise.
        EXPECT_EQ(ConnectStepwise(c.name, port), -1);
        EXPECT_EQ(RemoteMemoryConnectRefused(), 1) << RemoteMemoryFailure();
    }
    // Once a server is there, the connect is no refusal.
    TestProcess server;
    ASSERT_TRUE(StartServerOn(server, port, "127.0.0.1"));
    ASSERT_EQ(ConnectStepwise("127.0.0.1", port), 1);
    EXPECT_EQ(RemoteMemoryConnectRefused(), 0);
    CloseRemoteMemoryIP();
}

TEST(MemoryConnectNames, AReconnectionGoesWhereItsNameNowLeads)
{
    // Two servers on one port, at 127.0.0.1 and 127.0.0.2, each with a word of
    // its own: each connection reaches the address its name gives now, not
    // the one an earlier connection used.
    int port = FreeLoopbackPort();
    TestProcess first, second;
    ASSERT_TRUE(StartServerOn(first, port, "127.0.0.1"));
    ASSERT_TRUE(StartServerOn(second, port, "127.0.0.2"));
    const char* names[] = {"127.0.0.1", "127.0.0.2", "127.0.0.1"};
    for (uint32_t i = 0; i < 2; i++)
    {
        ASSERT_EQ(ConnectStepwise(names[i], port), 1);
        WriteOnRemoteMemoryIP(&i, 1020, 4);
        uint32_t back = 99;
        ReadFromRemoteMemoryIP(&back, 1020, 4);
        EXPECT_EQ(back, i);
    }
    for (uint32_t i = 0; i < 3; i++)
    {
        SCOPED_TRACE(names[i]);
        ASSERT_EQ(ConnectStepwise(names[i], port), 1);
        uint32_t back = 99;
        ReadFromRemoteMemoryIP(&back, 1020, 4);
        EXPECT_EQ(back, i % 2);
    }
    CloseRemoteMemoryIP();
}

TEST(MemoryConnectNames, ConnectionsBegunOverAndOverLeaveOneResolverThread)
{
    int port = FreeLoopbackPort();
    // Each call supersedes the last resolution; none is waited for.
    for (int i = 0; i < 20; i++)
        BeginConnectToRemoteMemoryIP("localhost", (unsigned short)port);
    size_t threads = Threads();
    for (int i = 0; i < 20; i++)
        BeginConnectToRemoteMemoryIP("localhost", (unsigned short)port);
    EXPECT_EQ(Threads(), threads);
    EXPECT_EQ(ConnectStepwise("localhost", port), -1);
    EXPECT_EQ(RemoteMemoryConnectRefused(), 1) << RemoteMemoryFailure();
}

} // namespace
