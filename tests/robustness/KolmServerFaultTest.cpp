// Kolm when its Memory Server dies, or dies and is replaced on the same port,
// in the middle of a session: both clients, ONE and TWO, say once which
// server went and why, draw on alone under the no-server title, and, when a
// server comes back on the port, meet there again as ONE and TWO without
// anyone restarting anything. And Kolm while others take every descriptor of
// its server: its connections send in every frame, so they are never the ones
// the server closes.
#include "DelayProxy.h"
#include "Kolm_Layout.h"
#include "MemoryPeer.h"
#include "XWindow.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

struct Fault
{
    const char* name;
    int signal;
    bool restart;
};

bool StartServer(TestProcess& server, int port)
{
    return StartMemoryServer(server, MEMORY_SERVER, port, {"--quiet"});
}

// An identity slot as a fresh client reads it; -1 when it cannot.
int SlotOf(int port, unsigned short slot)
{
    int fd = ConnectTcp(port);
    if (fd < 0)
        return -1;
    MemoryMessage request = Record(MEMORY_MSG_READ, slot, sizeof(int)), reply;
    bool got = SendAll(fd, &request, RECORD) && ReceiveRecord(fd, &reply);
    close(fd);
    if (!got || reply.Type != MEMORY_MSG_REPLY)
        return -1;
    int value;
    memcpy(&value, reply.Data, sizeof value);
    return value;
}

// Starts ONE, then TWO, against the server on port and waits until each has
// seen its partner in a frame.
void StartSession(int port, TestProcess& one, TestProcess& two)
{
    std::string setting = "KOLM_SERVER=127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(one.Start({KOLM_BINARY}, {setting}));
    ASSERT_NE(one.WaitFor("Sou o cliente UM!\n", 30), std::string::npos) << one.Out();
    ASSERT_TRUE(two.Start({KOLM_BINARY}, {setting}));
    ASSERT_NE(two.WaitFor("Sou o cliente DOIS!\n", 30), std::string::npos) << two.Out();
    ASSERT_NE(one.WaitFor("Posicao do Parceiro:", 30), std::string::npos);
    ASSERT_NE(two.WaitFor("Posicao do Parceiro:", 30), std::string::npos);
}

class KolmServerFault : public ::testing::TestWithParam<Fault>
{
};

TEST_P(KolmServerFault, BothClientsNameTheLostServerDrawOnAndMeetAgainOnAReplacement)
{
    const Fault& fault = GetParam();
    TestXServer x;
    ASSERT_TRUE(x.Start());
    int port = FreeLoopbackPort();
    TestProcess server;
    ASSERT_TRUE(StartServer(server, port));

    TestProcess one, two;
    StartSession(port, one, two);
    if (HasFatalFailure())
        return;
    size_t before[2] = {one.Out().size(), two.Out().size()};

    server.Kill(fault.signal);
    ASSERT_TRUE(server.Wait(10));
    const std::string lost =
        "Memory Server 127.0.0.1:" + std::to_string(port) + " closed the connection\n";
    size_t said[2];
    for (TestProcess* kolm : {&one, &two})
    {
        SCOPED_TRACE(kolm == &one ? "client ONE" : "client TWO");
        int k = kolm == &one ? 0 : 1;
        said[k] = kolm->WaitFor(lost, 30, before[k]);
        ASSERT_NE(said[k], std::string::npos) << kolm->Out().substr(before[k]);
        // Frames go on without the server.
        size_t frame = kolm->WaitFor("User:", 10, said[k]);
        EXPECT_NE(kolm->WaitFor("User:", 10, frame), std::string::npos);
        EXPECT_FALSE(kolm->Exited());
    }
    TestProcess replacement;
    if (fault.restart)
    {
        ASSERT_TRUE(StartServer(replacement, port));
        // Each claims its former identity in the fresh server and sees the other again.
        const char* claimed[2] = {"Sou o cliente UM!\n", "Sou o cliente DOIS!\n"};
        for (TestProcess* kolm : {&one, &two})
        {
            SCOPED_TRACE(kolm == &one ? "client ONE" : "client TWO");
            int k = kolm == &one ? 0 : 1;
            size_t back =
                kolm->WaitFor("Reconnected to the Memory Server 127.0.0.1:" + std::to_string(port) +
                                  ".\n" + claimed[k],
                              30, said[k]);
            ASSERT_NE(back, std::string::npos) << kolm->Out().substr(said[k]);
            EXPECT_NE(kolm->WaitFor("Posicao do Parceiro:", 30, back), std::string::npos);
        }
        EXPECT_EQ(SlotOf(port, KolmLayout::IDENTITIES[0].slot), CLIENT_ONE);
        EXPECT_EQ(SlotOf(port, KolmLayout::IDENTITIES[1].slot), CLIENT_TWO);
    }
    for (TestProcess* kolm : {&one, &two})
    {
        EXPECT_FALSE(kolm->Exited());
        kolm->Kill(SIGTERM);
        kolm->Wait(10);
    }
    if (fault.restart)
    {
        replacement.Kill(SIGTERM);
        EXPECT_TRUE(replacement.Wait(10));
    }
}

TEST(KolmUnderAttack, BothClientsStayInSessionWhileIdleClientsExhaustTheServersDescriptors)
{
    rlimit own;
    getrlimit(RLIMIT_NOFILE, &own);
    own.rlim_cur = own.rlim_max;
    setrlimit(RLIMIT_NOFILE, &own);
    TestXServer x;
    ASSERT_TRUE(x.Start());
    int port = FreeLoopbackPort();
    TestProcess server;
    // The shortest time limit on an incomplete record, and few descriptors.
    ASSERT_TRUE(StartMemoryServer(server, MEMORY_SERVER, port, {"--idle-timeout", "1"}));
    rlimit few = {64, 64};
    ASSERT_EQ(prlimit(server.Pid(), RLIMIT_NOFILE, &few, nullptr), 0);

    TestProcess one, two;
    StartSession(port, one, two);
    if (HasFatalFailure())
        return;

    // Clients that send one whole record and wait take every descriptor left
    // (the time limit is for incomplete records only); then newcomers arrive,
    // each of which needs one of them closed.
    std::vector<int> idle;
    for (int i = 0; i < 200; i++)
    {
        std::string source = "127.0.1." + std::to_string(1 + i % 4);
        int fd = ConnectTcpFrom(source.c_str(), port);
        MemoryMessage w = Record(MEMORY_MSG_WRITE, KolmLayout::UNUSED_GAP, 4, "idle");
        if (fd >= 0 && SendAll(fd, &w, RECORD))
            idle.push_back(fd);
    }
    // Silent for ten seconds, they may make room (a shorter pause is no sign of a stranger).
    usleep(10500000);
    int served = 0;
    std::vector<int> newcomers;
    for (int i = 0; i < 20; i++)
    {
        int fd = ConnectTcp(port);
        MemoryMessage r = Record(MEMORY_MSG_READ, KolmLayout::IDENTITIES[0].slot, 4), reply;
        served += fd >= 0 && SendAll(fd, &r, RECORD) && ReceiveRecord(fd, &reply) &&
                  reply.Type == MEMORY_MSG_REPLY;
        newcomers.push_back(fd);
    }
    EXPECT_EQ(served, 20);

    // Past the time limit as well, both are still in session, frame after frame.
    usleep(1500000);
    for (TestProcess* kolm : {&one, &two})
    {
        SCOPED_TRACE(kolm == &one ? "client ONE" : "client TWO");
        size_t now = kolm->Out().size();
        EXPECT_NE(kolm->WaitFor("Posicao do Parceiro:", 10, now), std::string::npos)
            << kolm->Out().substr(now > 2000 ? now - 2000 : 0);
        EXPECT_FALSE(kolm->Exited());
    }
    for (int fd : idle)
        close(fd);
    for (int fd : newcomers)
        close(fd);
    for (TestProcess* kolm : {&one, &two})
    {
        kolm->Kill(SIGTERM);
        kolm->Wait(10);
    }
}

// A copy that holds the server's key but not the rules: it heartbeats every
// identity's words as if it held them all, swaps every slot and token for
// values of its own, and owns as many ranges as it may (elsewhere, once the
// identities are owned). It reads its replies and counts what it achieved.
class Hostile
{
  public:
    explicit Hostile(int port) : port_(port) {}
    ~Hostile() { Stop(); }
    bool Start()
    {
        fd_ = ConnectTcp(port_);
        if (fd_ < 0)
            return false;
        // Its bound of owned ranges, as far out in the block as they go.
        for (int k = 0; k < MEMORY_MAX_OWNED; k++)
            if (Ask(Record(MEMORY_MSG_OWN, (uint32_t)(60000 + 64 * k), 64)) != MEMORY_MSG_REPLY)
                return false;
        ownsTaken_ = 0; // from here on: owns of what others hold
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    int SwapsTaken() const { return swapsTaken_; }
    int OwnsTaken() const { return ownsTaken_; }

  private:
    char Ask(const MemoryMessage& request)
    {
        MemoryMessage reply;
        if (!SendAll(fd_, &request, RECORD) || !ReceiveRecord(fd_, &reply))
            return 0;
        if (request.Type == MEMORY_MSG_SWAP && reply.Type == MEMORY_MSG_REPLY &&
            memcmp(reply.Data, request.Data, 4) == 0)
            swapsTaken_++;
        if (request.Type == MEMORY_MSG_OWN && reply.Type == MEMORY_MSG_REPLY)
            ownsTaken_++;
        return reply.Type;
    }
    void Run()
    {
        uint32_t beat = 0;
        while (!stop_)
        {
            beat++;
            for (const KolmLayout::IdentityRow& r : KolmLayout::IDENTITIES)
            {
                uint32_t words[3] = {(uint32_t)r.identity, 0xBADBAD00u + beat, beat};
                MemoryMessage write = Record(MEMORY_MSG_WRITE, r.slot, sizeof words, words);
                SendAll(fd_, &write, RECORD);
                // Whatever the slot and the token hold, swapped for ours.
                uint32_t seen[2] = {0, 0};
                MemoryMessage read = Record(MEMORY_MSG_READ, r.slot, 8), reply;
                if (!SendAll(fd_, &read, RECORD) || !ReceiveRecord(fd_, &reply))
                    return;
                memcpy(seen, reply.Data, sizeof seen);
                uint32_t slotSwap[2] = {seen[0], 0x0BAD0BADu};
                uint32_t tokenSwap[2] = {seen[1], 0xBADBAD00u + beat};
                Ask(Record(MEMORY_MSG_SWAP, r.slot, MEMORY_SWAP_LENGTH, slotSwap));
                Ask(Record(MEMORY_MSG_SWAP, r.token, MEMORY_SWAP_LENGTH, tokenSwap));
                Ask(Record(MEMORY_MSG_OWN, r.slot, KolmLayout::WORDS_LENGTH));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    int port_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> swapsTaken_{0}, ownsTaken_{0};
    std::thread thread_;
};

// Eight honest copies hold every identity, owning their words and poses; a
// hostile copy then fights for all of them. The honest keep theirs, and when
// one leaves, a newcomer takes its identity, not the hostile one.
TEST(KolmUnderAttack, EightCopiesKeepTheirIdentitiesFromAHostileOneAndANewcomerTakesOneThatFrees)
{
    TestXServer x;
    ASSERT_TRUE(x.Start());
    TestProcess server;
    int port = FreeLoopbackPort();
    ASSERT_TRUE(StartServer(server, port));
    std::vector<std::string> env = {"KOLM_SERVER=127.0.0.1:" + std::to_string(port), "KOLM_FPS=10"};
    std::vector<std::unique_ptr<TestProcess>> copies;
    for (const KolmLayout::IdentityRow& r : KolmLayout::IDENTITIES)
    {
        copies.emplace_back(new TestProcess);
        ASSERT_TRUE(copies.back()->Start({KOLM_BINARY}, env));
        ASSERT_NE(copies.back()->WaitFor(r.claimedLine, 30), std::string::npos)
            << copies.back()->Out();
    }
    std::vector<size_t> before;
    for (auto& copy : copies)
        before.push_back(copy->Out().size());

    Hostile hostile(port);
    ASSERT_TRUE(hostile.Start());
    std::this_thread::sleep_for(std::chrono::seconds(4));
    for (size_t i = 0; i < copies.size(); i++)
    {
        SCOPED_TRACE(KolmLayout::IDENTITIES[i].name);
        std::string after = copies[i]->Out().substr(before[i]);
        EXPECT_EQ(after.find("no longer holds our claim"), std::string::npos)
            << after.substr(0, 800);
        EXPECT_EQ(after.find("Sou o cliente"), std::string::npos) << after.substr(0, 800);
        EXPECT_EQ(SlotOf(port, KolmLayout::IDENTITIES[i].slot), KolmLayout::IDENTITIES[i].identity);
    }
    EXPECT_EQ(hostile.SwapsTaken(), 0) << "a swap of an owned slot or token went through";
    EXPECT_EQ(hostile.OwnsTaken(), 0) << "owned words were owned again";

    // User 3 leaves; the hostile one heartbeats its words on, owning nothing
    // more, and a newcomer takes the identity.
    const KolmLayout::IdentityRow& three = KolmLayout::IDENTITIES[2];
    copies[2]->Kill(SIGTERM);
    ASSERT_TRUE(copies[2]->Wait(15));
    TestProcess newcomer;
    ASSERT_TRUE(newcomer.Start({KOLM_BINARY}, env));
    EXPECT_NE(newcomer.WaitFor(three.claimedLine, 30), std::string::npos) << newcomer.Out();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(SlotOf(port, three.slot), three.identity);
    EXPECT_EQ(hostile.OwnsTaken(), 0);
    hostile.Stop();
    newcomer.Kill(SIGTERM);
    newcomer.Wait(15);
    for (auto& copy : copies)
    {
        copy->Kill(SIGTERM);
        copy->Wait(15);
    }
}

// A server whose first reply is late: within the time-out Kolm is in session,
// or has named the server and tries again, and it meets the server once the
// link moves. No wait of the start is longer than KOLM_TIMEOUT.
TEST(KolmServerLate, TheFirstReplyIsAwaitedWithinTheTimeOutAndTheServerIsMetOnceItAnswers)
{
    TestXServer x;
    ASSERT_TRUE(x.Start());
    TestProcess server;
    int port = FreeLoopbackPort();
    ASSERT_TRUE(StartServer(server, port));
    struct Case
    {
        int lateMs;
        bool givenUp;
    } cases[] = {{1000, false}, {4000, true}};
    const double timeout = 2;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.lateMs);
        DelayProxy link;
        ASSERT_TRUE(link.Start(port, 10));
        link.Stall(c.lateMs);
        TestProcess kolm;
        auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(
            kolm.Start({KOLM_BINARY}, {"KOLM_SERVER=127.0.0.1:" + std::to_string(link.Port()),
                                       "KOLM_TIMEOUT=2", "KOLM_FPS=30"}));
        const std::string late =
            "Memory Server 127.0.0.1:" + std::to_string(link.Port()) + " gave no reply for 2 s\n";
        size_t said = kolm.WaitFor(c.givenUp ? late : "Sou o cliente UM!\n", 20);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_NE(said, std::string::npos) << kolm.Out();
        printf("%s after %.2f s\n", c.givenUp ? "given up" : "in session", seconds);
        // The bound, and a start's worth for a busy machine.
        EXPECT_LT(seconds, timeout + 2.0);
        if (c.givenUp)
            EXPECT_NE(kolm.WaitFor("Sou o cliente UM!\n", 20, said), std::string::npos)
                << kolm.Out();
        else
            EXPECT_EQ(kolm.Out().find(late), std::string::npos) << kolm.Out();
        kolm.Kill(SIGTERM);
        kolm.Wait(15);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, KolmServerFault,
                         ::testing::Values(Fault{"Killed", SIGKILL, false},
                                           Fault{"Terminated", SIGTERM, false},
                                           Fault{"KilledAndReplaced", SIGKILL, true},
                                           Fault{"TerminatedAndReplaced", SIGTERM, true}),
                         [](const ::testing::TestParamInfo<Fault>& info)
                         { return std::string(info.param.name); });

} // namespace
