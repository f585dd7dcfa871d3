// Shared objects as users meet them: a real kolm-memory-server on a loopback
// port and real kolm windows on a private X server. One user carries the post
// (or an object of a world file) and the others see it move, lying where it
// was dropped, after its carrier has gone and after a restart of the server;
// the owner words and poses are read back from the server's memory.
#include "DelayProxy.h"
#include "EarlierServer.h"
#include "KolmView.h"
#include "Kolm_Layout.h"
#include "MemoryPeer.h"
#include "XWindow.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <X11/Xlib.h>

namespace
{

using namespace KolmLayout;

const int W = 350;
const int H = 250;
const unsigned POST_OWNER = OwnerOf(0);
const unsigned POST_POSE = PoseOf(1, 0);

typedef ViewPoint Point;

const Point ONE_START = {0, 1.5, 5};
const Point TWO_START = {0, 1.5, -1};

// The red post, lit: red well above green and blue (the floor is brown).
bool IsRed(Rgb c)
{
    return c.r >= 120 && c.r >= c.g + 90 && c.r >= c.b + 90;
}

// Bytes of the server's block, read over a connection of the test's own.
std::string ReadMemory(int port, unsigned address, int length)
{
    int fd = ConnectTcp(port);
    if (fd < 0)
        return "";
    MemoryMessage request = Record(MEMORY_MSG_READ, address, length);
    MemoryMessage reply;
    std::string bytes;
    if (SendAll(fd, &request, RECORD) && ReceiveRecord(fd, &reply) &&
        reply.Type == MEMORY_MSG_REPLY)
        bytes.assign(reply.Data, (size_t)length);
    close(fd);
    return bytes;
}

uint32_t ReadWord(int port, unsigned address)
{
    std::string b = ReadMemory(port, address, 4);
    uint32_t v = 0xffffffffu;
    if (b.size() == 4)
        memcpy(&v, b.data(), 4);
    return v;
}

// An object's position as its pose record holds it; nan when unreadable.
Point ReadPosition(int port, unsigned poseAddress)
{
    std::string b = ReadMemory(port, poseAddress, OBJECT_POSE_LENGTH);
    if (b.size() != (size_t)OBJECT_POSE_LENGTH)
        return {NAN, NAN, NAN};
    float pose[12];
    memcpy(pose, b.data(), sizeof pose);
    return {pose[9], pose[10], pose[11]};
}

bool Near(Point a, Point b)
{
    return fabs(a.x - b.x) < 0.01 && fabs(a.y - b.y) < 0.01 && fabs(a.z - b.z) < 0.01;
}

// Waits up to seconds for a condition, looking every 50 ms.
template <typename F> bool Eventually(F condition, double seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;)
    {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The records a copy sent that store bytes (writes, swaps, ownerships),
// over every connection of its link.
std::vector<MemoryMessage> Stores(DelayProxy& link)
{
    std::vector<MemoryMessage> stores;
    for (size_t n = 0; n < link.Connections(); n++)
        for (const MemoryMessage& m : RecordsIn(link.SentBy(n)))
            if (m.Type == MEMORY_MSG_WRITE || m.Type == MEMORY_MSG_SWAP || m.Type == MEMORY_MSG_OWN)
                stores.push_back(m);
    return stores;
}

struct Kolm
{
    TestProcess process;
    unsigned long window = 0;
};

class World : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.Start());
        port = FreeLoopbackPort();
        ASSERT_GT(port, 0);
        char dir[] = "/tmp/kolm_world_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
    }

    void TearDown() override
    {
        for (auto& k : kolms)
        {
            EndWithEscapeOrKill(k->process, k->window, 10);
        }
        if (server != nullptr)
        {
            server->Kill(SIGTERM);
            server->Wait(5);
        }
        RunCommand("rm -rf '" + folder + "'");
    }

    void StartServer(std::vector<std::string> extra = {})
    {
        extra.push_back("--quiet");
        server = std::make_unique<TestProcess>();
        ASSERT_TRUE(StartMemoryServer(*server, MEMORY_SERVER, port, extra));
    }

    // Ends every copy and the server, for a case that starts afresh.
    void EndAll()
    {
        for (auto& k : kolms)
        {
            EndWithEscapeOrKill(k->process, k->window, 10);
        }
        kolms.clear();
        server->Kill(SIGTERM);
        server->Wait(5);
    }

    std::string Setting(int to = 0) const
    {
        return "KOLM_SERVER=127.0.0.1:" + std::to_string(to != 0 ? to : port);
    }

    // Starts a kolm and waits for its identity line (or, for number 0, the
    // line that it runs alone), its window and its first frames.
    Kolm* Start(int number, std::vector<std::string> args = {}, std::vector<std::string> env = {})
    {
        if (env.empty())
            env.push_back(Setting());
        kolms.push_back(std::make_unique<Kolm>());
        Kolm* k = kolms.back().get();
        args.insert(args.begin(), KOLM_BINARY);
        EXPECT_TRUE(k->process.Start(args, env));
        EXPECT_NE(k->process.WaitFor(number != 0 ? ClaimLine(number) : "is not the session's", 20),
                  std::string::npos)
            << Tail(k->process.Out());
        k->window = FindWindowOfPid(k->process.Pid(), 20);
        EXPECT_NE(k->window, 0u);
        Frames(k, 10);
        return k;
    }

    // Waits for n frames more (each prints the user's eye line).
    static void Frames(Kolm* k, int n)
    {
        size_t at = k->process.Out().size();
        for (int i = 0; i < n && at != std::string::npos; i++)
            at = k->process.WaitFor("User:", 10, at);
    }

    static void Press(Kolm* k, const std::string& key)
    {
        ASSERT_TRUE(PressKey(k->window, key));
        Frames(k, 3);
    }

    static std::string Tail(const std::string& s)
    {
        return s.substr(s.size() > 800 ? s.size() - 800 : 0);
    }

    std::string WriteFile(const std::string& name, const std::string& text)
    {
        std::string path = folder + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    // A unit cube model, and a world of cubes at the given places, named A, B,
    // ..., the first widths wide along x (the others 1).
    std::string CubeWorld(const std::string& name, const std::vector<Point>& places,
                          const std::vector<double>& widths = {})
    {
        WriteFile("cube.obj", "v -0.5 -0.5 -0.5\nv 0.5 -0.5 -0.5\nv 0.5 0.5 -0.5\nv -0.5 0.5 "
                              "-0.5\nv -0.5 -0.5 0.5\nv 0.5 -0.5 0.5\nv 0.5 0.5 0.5\nv -0.5 0.5 "
                              "0.5\nf 1 3 2\nf 1 4 3\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\n"
                              "f 4 7 3\nf 4 8 7\nf 1 5 8\nf 1 8 4\nf 2 3 7\nf 2 7 6\n");
        std::string scene;
        for (size_t i = 0; i < places.size(); i++)
        {
            char entry[300];
            snprintf(entry, sizeof entry,
                     "NAME %c\nFILE %s/cube.obj\nPOS %g %g %g\nROT 0 0 1 0\nESC %g 1 1\n",
                     (char)('A' + i), folder.c_str(), places[i].x, places[i].y, places[i].z,
                     i < widths.size() ? widths[i] : 1.0);
            scene += entry;
        }
        return WriteFile(name, scene);
    }

    // ONE carries the post one step aside, TWO sees it go and cannot take it,
    // ONE drops it, TWO takes it.
    // pickMs: how long a pick-up takes to settle (by token: a wait for rivals).
    void CarryThePostAcross(int pickMs = 0);
    // Both copies press "p" moments apart, rounds times: exactly one carries
    // the post, the other says so; the carrier drops it.
    void PressTogether(Kolm* one, Kolm* two, int rounds);

    TestXServer x;
    int port = 0;
    std::string folder;
    std::unique_ptr<TestProcess> server;
    std::vector<std::unique_ptr<Kolm>> kolms;
};

// On watches, and polling a server without them.
TEST_F(World, OneCarriesThePostAndTwoSeesItMoveWithItsConsoleLineAsBefore)
{
    for (bool watches : {true, false})
    {
        SCOPED_TRACE(watches ? "watches" : "polling");
        StartServer(watches ? std::vector<std::string>{}
                            : std::vector<std::string>{"--no-watches"});
        CarryThePostAcross();
        EndAll();
    }
}

void World::CarryThePostAcross(int pickMs)
{
    Kolm* one = Start(1);
    Kolm* two = Start(2);
    int column, row;
    KolmProject(TWO_START, 180, Point{0, 1.2, 0}, W, H, &column, &row);
    ASSERT_TRUE(Eventually([&] { return IsRed(PixelAt(two->window, column, row)); }, 10));

    Press(one, "p");
    EXPECT_TRUE(Eventually([&] { return ReadWord(port, POST_OWNER) == (uint32_t)CLIENT_ONE; }, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(pickMs));
    Press(one, "s");
    const Point walked = {1, 1.5, 5};
    ASSERT_NE(one->process.WaitFor(KolmPositionLine("User:", walked), 10), std::string::npos);
    // The post went along, one unit to the side.
    EXPECT_TRUE(Eventually([&] { return Near(ReadPosition(port, POST_POSE), {1, 0, 0}); }, 5));
    int movedColumn, movedRow;
    KolmProject(TWO_START, 180, Point{1, 1.2, 0}, W, H, &movedColumn, &movedRow);
    EXPECT_TRUE(Eventually([&] { return IsRed(PixelAt(two->window, movedColumn, movedRow)); }, 10));
    EXPECT_FALSE(IsRed(PixelAt(two->window, column, row)));
    // TWO's line for ONE is the one it always was.
    EXPECT_NE(two->process.WaitFor(KolmPositionLine("Posicao do Parceiro:", walked), 10),
              std::string::npos);
    // While ONE carries it, TWO's "p" takes nothing and says who has it.
    size_t before = two->process.Out().size();
    Press(two, "p");
    EXPECT_NE(two->process.WaitFor("The post is carried by client ONE.\n", 10, before),
              std::string::npos);
    EXPECT_EQ(ReadWord(port, POST_OWNER), (uint32_t)CLIENT_ONE);
    // Dropped, it lies there and is free.
    Press(one, "l");
    EXPECT_TRUE(Eventually([&] { return ReadWord(port, POST_OWNER) == 0; }, 5));
    EXPECT_TRUE(Near(ReadPosition(port, POST_POSE), {1, 0, 0}));
    Press(two, "p");
    EXPECT_TRUE(Eventually([&] { return ReadWord(port, POST_OWNER) == (uint32_t)CLIENT_TWO; }, 5));
}

// A server of an earlier kind (no swap, no watches) with room for the region:
// the post is shared there, taken by writing its owner word and reading it
// back, and pressing "p" together still leaves one carrier.
TEST_F(World, OnAServerWithoutTheSwapThePostIsSharedWithOneCarrierAtATime)
{
    EarlierServer earlier(65536);
    ASSERT_TRUE(earlier.Start(port));
    CarryThePostAcross(1500);
    Kolm* one = kolms[0].get();
    Kolm* two = kolms[1].get();
    Press(two, "l");
    ASSERT_TRUE(Eventually([&] { return ReadWord(port, POST_OWNER) == 0; }, 5));
    PressTogether(one, two, 4);
}

// An earlier server whose block ends before the region closes the connection
// on its reads: the copy claims by token there, and says the objects are not shared.
TEST_F(World, OnAnEarlierServerWithoutRoomAWorldFileClaimsByTokenUnshared)
{
    EarlierServer earlier(4096);
    ASSERT_TRUE(earlier.Start(port));
    std::string world = CubeWorld("room.txt", {{0.2, 1.5, 2}});
    Kolm* one = Start(1, {"--world", world});
    std::string out = one->process.Out();
    EXPECT_NE(out.find("does not know the claim record: claiming by token."), std::string::npos);
    EXPECT_NE(one->process.WaitFor("has no room for the world's region: the world's objects are "
                                   "not shared.\n",
                                   10),
              std::string::npos)
        << Tail(one->process.Out());
}

// Two copies press "p" moments apart over a 100 ms round trip:
// exactly one carries the post, the other says so, every round.
TEST_F(World, PressingPTogetherOverASlowLinkGivesOneCarrierEveryRound)
{
    StartServer();
    DelayProxy proxy;
    ASSERT_TRUE(proxy.Start(port, 100));
    Kolm* one = Start(1, {}, {Setting(proxy.Port())});
    Kolm* two = Start(2, {}, {Setting(proxy.Port())});
    Frames(one, 30);
    PressTogether(one, two, 20);
}

void World::PressTogether(Kolm* one, Kolm* two, int rounds)
{
    for (int round = 0; round < rounds; round++)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        size_t oneSaid = one->process.Out().size(), twoSaid = two->process.Out().size();
        // One after the other, as fast as the keys go (two key presses at once
        // lose one): both swaps are on the 100 ms link together.
        Kolm* first = round % 2 == 0 ? one : two;
        PressKey(first->window, "p");
        PressKey((first == one ? two : one)->window, "p");
        // The copy that lost says so once the pick has settled (without the
        // swap, the owner word may change hands until then).
        Kolm* loser = nullptr;
        ASSERT_TRUE(Eventually(
            [&]
            {
                for (Kolm* k : {one, two})
                    if (k->process.Out().find("The post is carried by client ",
                                              k == one ? oneSaid : twoSaid) != std::string::npos)
                        loser = k;
                return loser != nullptr;
            },
            10));
        Kolm* carrier = loser == one ? two : one;
        const char* line = carrier == one ? "The post is carried by client ONE.\n"
                                          : "The post is carried by client TWO.\n";
        EXPECT_NE(loser->process.WaitFor(line, 10, loser == one ? oneSaid : twoSaid),
                  std::string::npos);
        EXPECT_EQ(ReadWord(port, POST_OWNER), (uint32_t)(carrier == one ? CLIENT_ONE : CLIENT_TWO));
        std::string carrierSaid = carrier->process.Out().substr(carrier == one ? oneSaid : twoSaid);
        EXPECT_EQ(carrierSaid.find("is carried by"), std::string::npos);
        Press(carrier, "l");
        ASSERT_TRUE(Eventually([&] { return ReadWord(port, POST_OWNER) == 0; }, 5));
        Frames(one, 5);
    }
}

TEST_F(World, AKilledCarrierLeavesThePostWhereItWasFreeOnceItsLeaseEnds)
{
    StartServer();
    Kolm* one = Start(1);
    Kolm* two = Start(2);
    Press(one, "p");
    Press(one, "s");
    ASSERT_TRUE(Eventually([&] { return Near(ReadPosition(port, POST_POSE), {1, 0, 0}); }, 5));
    one->process.Kill(SIGKILL);
    ASSERT_TRUE(one->process.Wait(5));
    std::this_thread::sleep_for(std::chrono::milliseconds((int)LEASE_MS + 500));
    int column, row;
    KolmProject(TWO_START, 180, Point{1, 1.2, 0}, W, H, &column, &row);
    EXPECT_TRUE(IsRed(PixelAt(two->window, column, row)));
    Press(two, "p");
    EXPECT_TRUE(Eventually([&] { return ReadWord(port, POST_OWNER) == (uint32_t)CLIENT_TWO; }, 5));
    EXPECT_TRUE(Near(ReadPosition(port, POST_POSE), {1, 0, 0}));
}

// A copy that comes later draws the post where it was dropped, and so does
// one that comes after the server lost its memory.
TEST_F(World, TheDroppedPostLiesWhereItWasForALateCopyAndAfterAServerRestart)
{
    StartServer();
    Kolm* one = Start(1);
    Press(one, "p");
    Press(one, "s");
    Press(one, "l");
    ASSERT_TRUE(Eventually([&] { return ReadWord(port, POST_OWNER) == 0; }, 5));
    Kolm* two = Start(2);
    int column, row;
    KolmProject(TWO_START, 180, Point{1, 1.2, 0}, W, H, &column, &row);
    EXPECT_TRUE(Eventually([&] { return IsRed(PixelAt(two->window, column, row)); }, 10));

    size_t oneSaid = one->process.Out().size(), twoSaid = two->process.Out().size();
    server->Kill(SIGKILL);
    ASSERT_TRUE(server->Wait(5));
    StartServer();
    // Both hold their identities again before a third comes.
    const std::string back = "Reconnected to the Memory Server 127.0.0.1:" + std::to_string(port);
    ASSERT_NE(one->process.WaitFor(back, 20, oneSaid), std::string::npos);
    ASSERT_NE(two->process.WaitFor(back, 20, twoSaid), std::string::npos);
    // The copies come back, and the first to hold an identity writes the post back.
    EXPECT_TRUE(Eventually([&] { return Near(ReadPosition(port, POST_POSE), {1, 0, 0}); }, 20));
    EXPECT_EQ(ReadWord(port, WORLD_HEADER), WORLD_MARKER);
    Kolm* three = Start(3);
    Frames(three, 30);
    // Three stands on the ring at (3, 1.5, 2), facing the post's start.
    double heading = atan2(3.0, 2.0) * 180 / M_PI;
    KolmProject(Point{3, 1.5, 2}, heading, Point{1, 1.2, 0}, W, H, &column, &row);
    ASSERT_TRUE(column >= 0 && column < W && row >= 0 && row < H);
    EXPECT_TRUE(Eventually([&] { return IsRed(PixelAt(three->window, column, row)); }, 10));
    EXPECT_TRUE(Near(ReadPosition(port, POST_POSE), {1, 0, 0}));
}

TEST_F(World, EscapeTerminateAndTheCloseButtonDropThePostAndGiveTheIdentityBackAtOnce)
{
    StartServer();
    struct Way
    {
        const char* name;
        int signal; // 0: the close button; -1: Escape
    } ways[] = {{"Escape", -1}, {"SIGTERM", SIGTERM}, {"close button", 0}};
    double x = 0;
    for (const Way& way : ways)
    {
        SCOPED_TRACE(way.name);
        Kolm* one = Start(1);
        Press(one, "p");
        Press(one, "s");
        // Each copy starts where the one before did, and takes the post one step further.
        Point at = {++x, 0, 0};
        ASSERT_TRUE(Eventually([&] { return Near(ReadPosition(port, POST_POSE), at); }, 5));
        ASSERT_EQ(ReadWord(port, POST_OWNER), (uint32_t)CLIENT_ONE);
        if (way.signal == -1)
            PressKey(one->window, "Escape");
        else if (way.signal == 0)
            PressCloseButton(one->window);
        else
            one->process.Kill(way.signal);
        ASSERT_TRUE(one->process.Wait(5));
        // At once, not after a lease: the post is free where it was, and ONE too.
        EXPECT_EQ(ReadWord(port, POST_OWNER), 0u);
        EXPECT_EQ(ReadWord(port, IDENTITIES[0].slot), 0u);
        EXPECT_TRUE(Near(ReadPosition(port, POST_POSE), at));
    }
}

// Three copies of a world file: ONE and TWO each carry an object, and the third
// sees who carries which.
TEST_F(World, AWorldFileIsSharedByThreeCopiesWithTwoObjectsCarriedByDifferentUsers)
{
    // A, two units wide, across both pointers' lines (the hands are 0.2 to the
    // users' right); B nearer TWO, in its line only.
    std::string world =
        CubeWorld("room.txt", {{0, 1.5, 2}, {-0.6, 1.5, 0.5}, {4, 0, 8}}, {2, 1, 1});
    StartServer();
    Kolm* one = Start(1, {"--world", world});
    Kolm* two = Start(2, {}, {Setting(), "KOLM_WORLD=" + world});
    Kolm* three = Start(3, {"--world", world});
    Press(one, "p");
    Press(two, "p");
    EXPECT_TRUE(Eventually([&] { return ReadWord(port, OwnerOf(0)) == (uint32_t)CLIENT_ONE; }, 5));
    EXPECT_TRUE(Eventually([&] { return ReadWord(port, OwnerOf(1)) == (uint32_t)CLIENT_TWO; }, 5));
    EXPECT_EQ(ReadWord(port, OwnerOf(2)), 0u);
    // TWO's line passes its own B, then meets A: carried by ONE.
    size_t before = two->process.Out().size();
    Press(two, "p");
    EXPECT_NE(two->process.WaitFor("The object 'A' is carried by client ONE.\n", 10, before),
              std::string::npos);
    Press(one, "s");
    EXPECT_TRUE(Eventually([&] { return Near(ReadPosition(port, PoseOf(3, 0)), {1, 1.5, 2}); }, 5));
    // The third's pointer meets nothing within reach.
    before = three->process.Out().size();
    Press(three, "p");
    EXPECT_NE(three->process.WaitFor("Nothing to pick up", 10, before), std::string::npos);
    EXPECT_EQ(three->process.Out().find("not the session's"), std::string::npos);
    EXPECT_NE(three->process.WaitFor("Posicao do Parceiro 1:", 10, before), std::string::npos);
}

TEST_F(World, ACopyOfAnotherWorldIsRefusedAndWritesNothing)
{
    std::string ours = CubeWorld("ours.txt", {{0.2, 1.5, 2}});
    std::string theirs = CubeWorld("theirs.txt", {{0.2, 1.5, 2}, {3, 0, 0}});
    StartServer();
    Kolm* one = Start(1, {"--world", ours});
    Press(one, "p");
    std::string region = ReadMemory(port, WORLD_HEADER, 64) + ReadMemory(port, WORLD_OWNERS, 64);
    struct Other
    {
        const char* name;
        std::vector<std::string> args;
    } others[] = {{"another world file", {"--world", theirs}}, {"the default world", {}}};
    for (const Other& other : others)
    {
        SCOPED_TRACE(other.name);
        size_t oneSaid = one->process.Out().size();
        DelayProxy link;
        ASSERT_TRUE(link.Start(port, 0));
        Kolm* two = Start(0, other.args, {Setting(link.Port())});
        std::string out = two->process.Out();
        EXPECT_NE(out.find("127.0.0.1:" + std::to_string(link.Port())), std::string::npos);
        EXPECT_TRUE(
            Eventually([&] { return WindowTitle(two->window).find("Another world") == 0; }, 5));
        Frames(two, 20);
        EXPECT_EQ(ReadMemory(port, WORLD_HEADER, 64) + ReadMemory(port, WORLD_OWNERS, 64), region);
        EXPECT_EQ(ReadWord(port, IDENTITIES[1].slot), 0u);
        // It read the session's header, and stored not one byte, identities' words included.
        EXPECT_GT(link.Connections(), 0u);
        EXPECT_TRUE(Stores(link).empty()) << Stores(link).size() << " records, the first at "
                                          << (Stores(link).empty() ? 0 : Stores(link)[0].Address);
        Frames(one, 20);
        EXPECT_EQ(one->process.Out().find("Posicao do Parceiro", oneSaid), std::string::npos);
        PressKey(two->window, "Escape");
        EXPECT_TRUE(two->process.Wait(5));
    }
}

// With nothing carried, the still world adds no record to a two-user
// session's frames once the copies have met.
TEST_F(World, AStillDefaultWorldAddsNoRecordToTheFrames)
{
    StartServer();
    DelayProxy proxy;
    ASSERT_TRUE(proxy.Start(port, 0));
    Kolm* one = Start(1, {}, {Setting(proxy.Port())});
    Kolm* two = Start(2, {}, {Setting(proxy.Port())});
    Frames(one, 60);
    Frames(two, 60);
    std::vector<size_t> from;
    for (size_t c = 0; c < proxy.Connections(); c++)
        from.push_back(proxy.Traffic(c).size());
    Press(one, "Up");
    Press(two, "Left");
    Frames(one, 60);
    for (size_t c = 0; c < from.size(); c++)
    {
        std::string up;
        for (const ProxyChunk& chunk : proxy.Traffic(c, from[c]))
            if (chunk.fromClient)
                up += chunk.bytes;
        for (size_t at = 0; at + RECORD <= up.size(); at += RECORD)
        {
            MemoryMessage m;
            memcpy(&m, up.data() + at, RECORD);
            EXPECT_LT(m.Address, (uint32_t)WORLD_HEADER) << "connection " << c << ": " << m.Type;
        }
    }
}

} // namespace
