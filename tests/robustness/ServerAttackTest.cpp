// kolm-memory-server attacked as a hostile user would, over real sockets on
// 127.0.0.1: its log when nobody reads it and under floods, descriptor
// exhaustion, clients that send one byte and wait, clients that dribble, and
// many connections from one address. Service to well-behaved clients must go
// on, their data intact, and each log line must say what really happened.
// Every wait is bounded.
#include "MemoryPeer.h"

#include <arpa/inet.h>
#include <atomic>
#include "Process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

typedef std::chrono::steady_clock Clock;

class Server : public ServerUnderTest
{
  public:
    Server() : ServerUnderTest(MEMORY_SERVER) {}
    // Lowers the server's limit of open descriptors.
    bool LimitDescriptors(rlim_t count)
    {
        rlimit limit = {count, count};
        return prlimit(Process().Pid(), RLIMIT_NOFILE, &limit, nullptr) == 0;
    }
};

// The test itself holds hundreds of sockets.
void RaiseOwnDescriptorLimit()
{
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

std::string Pattern(int seed, size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(seed * 29 + (int)i * 11 + 3);
    return s;
}

// Writes bytes at address and reads them back: true when the server keeps them.
bool WriteAndReadBack(int fd, uint32_t address, const std::string& bytes)
{
    MemoryMessage w = Record(MEMORY_MSG_WRITE, address, (int)bytes.size(), bytes.data());
    MemoryMessage r = Record(MEMORY_MSG_READ, address, (int)bytes.size()), reply;
    return SendAll(fd, &w, RECORD) && SendAll(fd, &r, RECORD) && ReceiveRecord(fd, &reply) &&
           reply.Type == MEMORY_MSG_REPLY && std::string(reply.Data, bytes.size()) == bytes;
}

std::string ReadBack(int fd, uint32_t address, int length)
{
    MemoryMessage r = Record(MEMORY_MSG_READ, address, length), reply;
    if (!SendAll(fd, &r, RECORD) || !ReceiveRecord(fd, &reply) || reply.Type != MEMORY_MSG_REPLY)
        return "";
    return std::string(reply.Data, (size_t)length);
}

enum Fate
{
    WAITING, // neither served nor closed when the time ran out
    SERVED,
    CLOSED
};

// Sends one read on every connection and sorts them by what the server does.
std::vector<Fate> Classify(const std::vector<int>& fds, double seconds)
{
    std::vector<Fate> fates(fds.size(), WAITING);
    std::vector<size_t> got(fds.size(), 0);
    MemoryMessage r = Record(MEMORY_MSG_READ, 0, 4);
    for (size_t i = 0; i < fds.size(); i++)
        if (send(fds[i], &r, RECORD, MSG_NOSIGNAL | MSG_DONTWAIT) != (ssize_t)RECORD)
            fates[i] = CLOSED;
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline)
    {
        std::vector<pollfd> polls;
        std::vector<size_t> which;
        for (size_t i = 0; i < fds.size(); i++)
            if (fates[i] == WAITING)
            {
                polls.push_back({fds[i], POLLIN, 0});
                which.push_back(i);
            }
        if (polls.empty())
            break;
        if (poll(polls.data(), polls.size(), 100) <= 0)
            continue;
        for (size_t k = 0; k < polls.size(); k++)
        {
            if (polls[k].revents == 0)
                continue;
            size_t i = which[k];
            char buf[RECORD];
            ssize_t n = recv(fds[i], buf, RECORD - got[i], MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                fates[i] = CLOSED;
            else if (n > 0 && (got[i] += (size_t)n) == RECORD)
                fates[i] = SERVED;
        }
    }
    return fates;
}

int Count(const std::vector<Fate>& fates, Fate fate)
{
    int n = 0;
    for (Fate f : fates)
        n += f == fate;
    return n;
}

// The sum of N over the summary lines "kolm-memory-server: N <what>...".
long long SumOfSummaries(const std::string& err, const std::string& what)
{
    long long sum = 0;
    const std::string prefix = "kolm-memory-server: ";
    for (const std::string& line : Lines(err))
    {
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        char* end = nullptr;
        long long n = strtoll(line.c_str() + prefix.size(), &end, 10);
        if (end != line.c_str() + prefix.size() &&
            std::string(end).compare(0, what.size() + 1, " " + what) == 0)
            sum += n;
    }
    return sum;
}

void SendJunkDatagrams(int port, int count)
{
    int u = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = Loopback(port + 1);
    char junk[10] = {'x'};
    for (int i = 0; i < count; i++)
        sendto(u, junk, sizeof junk, 0, (sockaddr*)&to, sizeof to);
    close(u);
}

TEST(ServerAttack, AFullLogThatNobodyReadsDoesNotStopService)
{
    // Standard error is a pipe that is already full and that nobody reads.
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    fcntl(err[1], F_SETFL, O_NONBLOCK);
    std::string filler(4096, '#');
    while (write(err[1], filler.data(), filler.size()) > 0)
    {
    }
    fcntl(err[1], F_SETFL, 0);
    int port = FreeLoopbackPort();
    pid_t pid = fork();
    if (pid == 0)
    {
        dup2(err[1], 2);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        std::string portText = std::to_string(port);
        execl(MEMORY_SERVER, MEMORY_SERVER, "--port", portText.c_str(), "--udp", (char*)nullptr);
        _exit(127);
    }
    close(err[1]);
    int fd = -1;
    for (int i = 0; i < 200 && fd < 0; i++)
        if ((fd = ConnectTcp(port)) < 0)
            usleep(50000);
    ASSERT_GE(fd, 0);

    // Thousands of events that each want a line, while the log cannot be written.
    SendJunkDatagrams(port, 5000);
    for (int i = 0; i < 200; i++)
        close(ConnectTcp(port));
    EXPECT_TRUE(WriteAndReadBack(fd, 1000, Pattern(1, 64))) << "the log stopped the server";
    EXPECT_TRUE(WriteAndReadBack(fd, 2000, Pattern(2, 64)));

    // Once the log is read, what waited comes out, summaries included.
    std::string log;
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline && log.find("malformed datagrams dropped") == std::string::npos)
    {
        pollfd p = {err[0], POLLIN, 0};
        poll(&p, 1, 100);
        char buf[65536];
        ssize_t n;
        while ((n = read(err[0], buf, sizeof buf)) > 0)
            log.append(buf, (size_t)n);
    }
    EXPECT_NE(log.find("kolm-memory-server: serving 65536 bytes"), std::string::npos);
    EXPECT_NE(log.find("malformed datagrams dropped"), std::string::npos);
    close(fd);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(err[0]);
}

TEST(ServerAttack, ADatagramFloodIsSummarisedOnceASecond)
{
    Server server;
    ASSERT_TRUE(server.Start({"--udp"}));
    const int sent = 20000;
    SendJunkDatagrams(server.Port(), sent);
    int fd = ConnectTcp(server.Port());
    ASSERT_TRUE(WriteAndReadBack(fd, 100, Pattern(3, 8)));
    // The last summary comes at most a second after the flood.
    EXPECT_NE(server.Process().WaitFor("malformed datagrams dropped", 5, 0, true),
              std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::string err = server.Process().Err();
    long long counted = SumOfSummaries(err, "malformed datagram");
    EXPECT_GT(counted, 0) << err;
    EXPECT_LE(counted, sent) << err;
    EXPECT_LT(Lines(err).size(), 20u) << err;
    close(fd);
}

TEST(ServerAttack, QuietStaysQuietWhenDescriptorsRunOut)
{
    RaiseOwnDescriptorLimit();
    Server server;
    ASSERT_TRUE(server.Start({"--quiet", "--udp"}));
    ASSERT_TRUE(server.LimitDescriptors(32));
    std::vector<int> fds;
    for (int i = 0; i < 300; i++)
        fds.push_back(ConnectTcp(server.Port()));
    SendJunkDatagrams(server.Port(), 2000);
    Classify(fds, 5);
    for (int fd : fds)
        close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(server.Process().Err(), "");
    EXPECT_FALSE(server.Process().Exited());
}

TEST(ServerAttack, RefusalsAtTheDescriptorLimitAreCountedTruthfully)
{
    RaiseOwnDescriptorLimit();
    Server server;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.LimitDescriptors(32));
    // Clients that have been served hold every descriptor; none is silent long
    // enough to make room, so every newcomer is refused.
    std::vector<int> served;
    int refusedWhileFilling = 0;
    for (int i = 0; i < 64 && refusedWhileFilling == 0; i++)
    {
        int fd = ConnectTcp(server.Port());
        if (fd >= 0 && WriteAndReadBack(fd, 100, Pattern(i, 4)))
            served.push_back(fd);
        else
        {
            refusedWhileFilling = 1;
            close(fd);
        }
    }
    EXPECT_GT(served.size(), 10u);
    const int attempts = 300;
    std::vector<int> fds;
    for (int i = 0; i < attempts; i++)
        fds.push_back(ConnectTcp(server.Port()));
    std::vector<Fate> fates = Classify(fds, 10);
    EXPECT_GT(Count(fates, CLOSED), 0);
    for (int fd : served)
        EXPECT_TRUE(WriteAndReadBack(fd, 200, Pattern(fd, 4))) << "a served client was closed";
    EXPECT_NE(server.Process().WaitFor("refused: descriptor limit reached", 5, 0, true),
              std::string::npos)
        << server.Process().Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::string err = server.Process().Err();
    EXPECT_EQ(err.find("Resource temporarily unavailable"), std::string::npos) << err;
    EXPECT_EQ(err.find("accept"), std::string::npos) << err;
    EXPECT_LT(Lines(err).size(), 100u) << err;
    long long refused = SumOfSummaries(err, "connection refused: descriptor limit reached") +
                        SumOfSummaries(err, "connections refused: descriptor limit reached");
    // No served client was closed to make room, and every client closed was refused.
    EXPECT_EQ(err.find("descriptors ran out"), std::string::npos) << err;
    EXPECT_EQ(refused, Count(fates, CLOSED) + refusedWhileFilling) << err;
    for (int fd : fds)
        close(fd);
    for (int fd : served)
        close(fd);
}

TEST(ServerAttack, AnIncompleteRecordIsClosedAfterTheIdleTimeout)
{
    Server server;
    ASSERT_TRUE(server.Start({"--idle-timeout", "1"}));
    int oneByte = ConnectTcp(server.Port(), 10);
    ASSERT_TRUE(SendAll(oneByte, "e", 1));
    int quietAfterRecords = ConnectTcp(server.Port(), 10);
    ASSERT_TRUE(WriteAndReadBack(quietAfterRecords, 300, Pattern(4, 16)));

    // A record dribbled a byte every 100 ms takes far longer than the limit.
    std::atomic<int> dribbled{0};
    int dribbler = ConnectTcp(server.Port(), 10);
    std::thread dribble(
        [&]
        {
            MemoryMessage r = Record(MEMORY_MSG_READ, 300, 16);
            for (size_t i = 0; i < RECORD; i++, dribbled++)
            {
                if (!SendAll(dribbler, (const char*)&r + i, 1))
                    break;
                usleep(100000);
            }
        });

    EXPECT_TRUE(ClosedByServer(oneByte));
    EXPECT_NE(server.Process().WaitFor(
                  "closed: it held an incomplete record (1 of 76 bytes) for 1 s", 5, 0, true),
              std::string::npos)
        << server.Process().Err();
    dribble.join();
    EXPECT_LT(dribbled.load(), (int)RECORD) << "the dribbled record was completed";
    EXPECT_TRUE(ClosedByServer(dribbler));

    // Silence between whole records is no fault.
    EXPECT_TRUE(WriteAndReadBack(quietAfterRecords, 300, Pattern(5, 16)));
    close(oneByte);
    close(dribbler);
    close(quietAfterRecords);
}

TEST(ServerAttack, AnIncompleteRecordIsClosedAfterTenSecondsByDefault)
{
    Server server;
    ASSERT_TRUE(server.Start());
    int oneByte = ConnectTcp(server.Port(), 30);
    ASSERT_TRUE(SendAll(oneByte, "e", 1));
    EXPECT_TRUE(ClosedByServer(oneByte));
    EXPECT_NE(server.Process().WaitFor(
                  "closed: it held an incomplete record (1 of 76 bytes) for 10 s", 5, 0, true),
              std::string::npos)
        << server.Process().Err();
    close(oneByte);
}

TEST(ServerAttack, ConnectionsFromOneAddressAreCappedAt64)
{
    RaiseOwnDescriptorLimit();
    Server server;
    ASSERT_TRUE(server.Start());
    std::vector<int> greedy;
    for (int i = 0; i < 70; i++)
    {
        greedy.push_back(ConnectTcpFrom("127.0.0.2", server.Port()));
        ASSERT_GE(greedy.back(), 0);
    }
    std::vector<Fate> fates = Classify(greedy, 10);
    EXPECT_EQ(Count(fates, SERVED), 64);
    EXPECT_EQ(Count(fates, CLOSED), 6);
    ASSERT_NE(server.Process().WaitFor("refused: too many from one address", 5, 0, true),
              std::string::npos);

    int other = ConnectTcp(server.Port());
    EXPECT_TRUE(WriteAndReadBack(other, 400, Pattern(6, 32))) << "another address was refused";

    // When one of the 64 leaves, the address may connect again.
    for (size_t i = 0; i < greedy.size(); i++)
        if (fates[i] == SERVED)
        {
            close(greedy[i]);
            greedy[i] = -1;
            break;
        }
    bool again = false;
    for (int i = 0; i < 50 && !again; i++)
    {
        int fd = ConnectTcpFrom("127.0.0.2", server.Port());
        again = WriteAndReadBack(fd, 500, Pattern(7, 8));
        close(fd);
        if (!again)
            usleep(100000);
    }
    EXPECT_TRUE(again);
    for (int fd : greedy)
        close(fd);
    close(other);
}

TEST(ServerAttack, RoomIsMadeFromConnectionsThatNeverCompletedARecordNotFromAPausedClient)
{
    RaiseOwnDescriptorLimit();
    Server server;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.LimitDescriptors(40));
    // Clients that have been served, then pause as a busy Kolm might.
    std::vector<int> paused;
    for (int i = 0; i < 12; i++)
    {
        int fd = ConnectTcp(server.Port(), 10);
        ASSERT_TRUE(WriteAndReadBack(fd, 3000 + (uint32_t)i * 16, Pattern(i, 16)));
        paused.push_back(fd);
    }
    // Strangers fill the rest of the table and never complete a record.
    std::vector<int> strangers;
    for (int i = 0; i < 40; i++)
    {
        std::string source = "127.0.3." + std::to_string(1 + i % 4);
        int fd = ConnectTcpFrom(source.c_str(), server.Port(), 10);
        if (fd >= 0 && i % 3 == 0)
            send(fd, "d", 1, MSG_NOSIGNAL);
        strangers.push_back(fd);
    }
    // The paused clients are now the longest silent, but silent for less than ten seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    // Newcomers are served while strangers are left to be closed, then refused.
    std::vector<int> newcomers;
    int served = 0, refused = 0;
    for (int i = 0; i < 60 && refused < 3; i++)
    {
        int fd = ConnectTcp(server.Port(), 10);
        bool ok = fd >= 0 && WriteAndReadBack(fd, 6000 + (uint32_t)i * 16, Pattern(100 + i, 16));
        served += ok;
        refused += !ok;
        newcomers.push_back(fd);
    }
    EXPECT_GT(served, 0);
    EXPECT_EQ(refused, 3) << "newcomers were never refused: room was made from served clients";
    for (size_t i = 0; i < paused.size(); i++)
        EXPECT_TRUE(WriteAndReadBack(paused[i], 3000 + (uint32_t)i * 16, Pattern(50 + (int)i, 16)))
            << "the paused client " << i << " was closed to make room";
    EXPECT_EQ(server.Process().Err().find("the one silent for longest"), std::string::npos)
        << server.Process().Err();
    EXPECT_NE(server.Process().Err().find("descriptors ran out and it had not completed a record"),
              std::string::npos);
    for (int fd : paused)
        close(fd);
    for (int fd : strangers)
        close(fd);
    for (int fd : newcomers)
        close(fd);
}

// Well-behaved clients, like Kolm, send a record in every frame.
struct Steady
{
    std::atomic<int> rounds{0};
    std::atomic<int> failures{0};
    std::string last;
};

void SteadyClient(int port, int index, Steady* tally, const std::atomic<bool>* stop)
{
    int fd = ConnectTcp(port, 10);
    uint32_t address = 8192 + (uint32_t)index * 64;
    for (int round = 0; !*stop && round < 100000; round++)
    {
        std::string mine = Pattern(index * 100000 + round, 64);
        if (!WriteAndReadBack(fd, address, mine))
        {
            tally->failures++;
            break;
        }
        tally->last = mine;
        tally->rounds++;
        usleep(10000);
    }
    close(fd);
}

TEST(ServerAttack, NewcomersAreServedWhileHundredsOfOneByteClientsHoldEveryDescriptor)
{
    RaiseOwnDescriptorLimit();
    Server server;
    // With the default limit of 10 s on an incomplete record, room is made by
    // closing those that never completed a record, not by the time limit.
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.LimitDescriptors(256));

    const int steadyCount = 8;
    std::vector<Steady> steady(steadyCount);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < steadyCount; i++)
        threads.emplace_back(SteadyClient, server.Port(), i, &steady[i], &stop);

    // Connected and served before the others come.
    for (int i = 0; i < 1000; i++)
    {
        bool all = true;
        for (const Steady& t : steady)
            all = all && (t.rounds > 0 || t.failures > 0);
        if (all)
            break;
        usleep(10000);
    }

    // 320 clients from eight addresses send one byte each and wait.
    std::vector<int> waiting;
    for (int i = 0; i < 320; i++)
    {
        std::string source = "127.0.1." + std::to_string(1 + i % 8);
        int fd = ConnectTcpFrom(source.c_str(), server.Port());
        if (fd >= 0)
        {
            send(fd, "d", 1, MSG_NOSIGNAL);
            waiting.push_back(fd);
        }
    }
    EXPECT_GE(waiting.size(), 300u);
    // They never completed a record: they are the first to make room, once
    // their first second is over. Until then a newcomer is refused at the
    // door and comes again, as a client that reconnects does.
    std::vector<int> newcomers;
    int served = 0;
    auto deadline = Clock::now() + std::chrono::seconds(8);
    for (int i = 0; i < 32; i++)
    {
        bool done = false;
        while (!done && Clock::now() < deadline)
        {
            int fd = ConnectTcp(server.Port());
            done = fd >= 0 && WriteAndReadBack(fd, 4096 + (uint32_t)i * 64, Pattern(100 + i, 64));
            if (done)
                newcomers.push_back(fd);
            else if (fd >= 0)
                close(fd);
            if (!done)
                usleep(20000);
        }
        served += done;
    }
    ASSERT_EQ(served, 32) << server.Process().Err();

    stop = true;
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < steadyCount; i++)
    {
        SCOPED_TRACE("steady client " + std::to_string(i));
        EXPECT_GT(steady[i].rounds.load(), 0);
        EXPECT_EQ(steady[i].failures.load(), 0);
    }
    // Everything the well-behaved clients stored is there.
    int check = newcomers.back();
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(ReadBack(check, 4096 + (uint32_t)i * 64, 64), Pattern(100 + i, 64)) << i;
    for (int i = 0; i < steadyCount; i++)
        EXPECT_EQ(ReadBack(check, 8192 + (uint32_t)i * 64, 64), steady[i].last) << i;
    EXPECT_FALSE(server.Process().Exited());
    for (int fd : waiting)
        close(fd);
    for (int fd : newcomers)
        close(fd);
}

} // namespace
