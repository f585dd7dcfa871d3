// Two users meeting as users meet: a real kolm-memory-server on a loopback
// port and real kolm windows on a private X server, keys pressed with xdotool,
// console lines, window titles and the pixels of the partner's avatar read back.
// A delay proxy stands for a distant server, and its log of the traffic is
// checked record by record.
#include "DelayProxy.h"
#include "EarlierServer.h"
#include "KolmView.h"
#include "Kolm_Layout.h"
#include "MemoryPeer.h"
#include "ScriptedPartner.h"
#include "StandInServer.h"
#include "XWindow.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h>

namespace
{

// Where the session lives in the shared memory.
const KolmLayout::IdentityRow& ROW_ONE = KolmLayout::IDENTITIES[0];
const KolmLayout::IdentityRow& ROW_TWO = KolmLayout::IDENTITIES[1];
const KolmLayout::IdentityRow& ROW_THREE = KolmLayout::IDENTITIES[2];

// Project assumes a window of this size in pixels. Its width over height, 1.4, also sets the
// horizontal field of view, so another size would make the tests probe the wrong pixels.
const int W = 350;
const int H = 250;

typedef ViewPoint Point;

// The avatar's faces turned towards the viewer carry a strong white highlight,
// so its colour shows in the order of the channels: pink (0.98, 0, 0.47) keeps
// red over blue over green, green keeps green over both.
bool IsPink(Rgb c)
{
    // The margin of 10 between blue and green keeps plain white and grey out: 255, 255, 255 fails
    // because blue does not exceed green. Pure red fails for the same reason, with blue and green
    // both 0.
    return c.r >= 200 && c.r >= c.b && c.b >= c.g + 10;
}
bool IsGreen(Rgb c)
{
    // Green has to lead red and blue by 10 levels, so a bright white highlight without a green
    // tint does not count as the avatar.
    return c.g >= 200 && c.g >= c.r + 10 && c.g >= c.b + 10;
}

// Points of an avatar standing at position, above and below its blue nose. The
// lower part of the head catches the least of the highlight.
Point Head(Point position)
{
    return Point{position.x, position.y + 0.35, position.z};
}
Point LowerHead(Point position)
{
    // The lower point is as far below the eye height as the upper one is above it: a position at y
    // = 1.5 is probed at 1.15 here and at 1.85 by Head.
    return Point{position.x, position.y - 0.35, position.z};
}

// One running client and its window. A window of 0 means it has not been found yet, in which case
// TearDown sends no Escape and kills the process if it has not ended after ten seconds.
struct Kolm
{
    TestProcess process;
    unsigned long window = 0;
};

class Collab : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, but GoogleTest still calls TearDown, which
        // then finds an empty client list.
        ASSERT_TRUE(x.Start());
        port = FreeLoopbackPort();
        ASSERT_GT(port, 0);
    }

    void TearDown() override
    {
        for (auto& k : kolms)
        {
            EndWithEscapeOrKill(k->process, k->window, 10);
        }
        server.Kill(SIGTERM);
        server.Wait(5);
    }

    // A link gone silent without a close, on a server with or without owners.
    void SilentLinkIsNoticedAndKolmMeetsItsPartnerAgain(bool owners);

    void StartServer(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> options = {"--quiet"};
        options.insert(options.end(), extra.begin(), extra.end());
        ASSERT_TRUE(StartMemoryServer(server, MEMORY_SERVER, port, options))
            << "the server did not come up";
    }

    std::string ServerSetting() const { return "KOLM_SERVER=127.0.0.1:" + std::to_string(port); }
    // Points a client at the proxy's port instead of the server's, so its traffic is delayed and
    // logged on the way.
    static std::string SettingFor(const DelayProxy& proxy)
    {
        return "KOLM_SERVER=127.0.0.1:" + std::to_string(proxy.Port());
    }

    // Starts a kolm with the environment given (the server by default), without waiting.
    Kolm* Launch(std::vector<std::string> env = {})
    {
        // A list passed in replaces the default instead of adding to it. A test that sets
        // KOLM_TIMEOUT or KOLM_FPS therefore has to name the server as well, or the client would
        // look for it on its built-in port.
        if (env.empty())
            env.push_back(ServerSetting());
        // The client is held through a pointer so the Kolm* handed out stays valid when later
        // launches make the vector grow. It is listed before it starts, so TearDown knows about it
        // whatever happens next.
        kolms.push_back(std::make_unique<Kolm>());
        Kolm* k = kolms.back().get();
        // EXPECT instead of ASSERT, because GoogleTest's ASSERT macros return without a value and
        // cannot be used in a function that returns a pointer. StartKolm has the same limit.
        EXPECT_TRUE(k->process.Start({KOLM_BINARY}, env));
        return k;
    }

    // Starts a kolm, waits for its identity line, its window and its first eye line.
    Kolm* StartKolm(const std::string& identityLine, Point eye, std::vector<std::string> env = {})
    {
        Kolm* k = Launch(env);
        EXPECT_NE(k->process.WaitFor(identityLine, 20), std::string::npos) << k->process.Out();
        k->window = FindWindowOfPid(k->process.Pid(), 20);
        EXPECT_NE(k->window, 0u);
        EXPECT_NE(k->process.WaitFor(KolmPositionLine("User:", eye), 20), std::string::npos)
            << Tail(k->process.Out());
        return k;
    }

    static std::string Tail(const std::string& s)
    {
        // The size is compared before subtracting because size_t would wrap for a short text. 1000
        // bytes are cut to start at 400, while 200 bytes are returned whole.
        return s.substr(s.size() > 600 ? s.size() - 600 : 0);
    }

    // Waits until text appears after everything printed so far, and a few frames more.
    static bool Await(Kolm* k, const std::string& text, size_t from)
    {
        // WaitFor gives the offset just past the match, or npos when time runs out. Searching
        // again from that offset finds the next frame's line, so the loop sees three separate
        // frames. They give the picture time to catch up with the printed line before a caller
        // reads pixels.
        size_t at = k->process.WaitFor(text, 20, from);
        for (int frame = 0; frame < 3 && at != std::string::npos; frame++)
            at = k->process.WaitFor("User:", 10, at);
        // False means the text or one of the following frames did not come in time. A client that
        // printed the right line and then froze fails here too.
        return at != std::string::npos;
    }

    static void Press(Kolm* k, const std::string& keys) { ASSERT_TRUE(PressKey(k->window, keys)); }

    // Waits for frames more, then for a stretch of frames: true when none of
    // that stretch printed a partner line.
    static bool PartnerLinesStop(Kolm* k)
    {
        // Six frames are let pass first, because lines for the partner may still follow the moment
        // it left. The ten frames after that are the ones judged.
        size_t at = k->process.Out().size();
        for (int frame = 0; frame < 6 && at != std::string::npos; frame++)
            at = k->process.WaitFor("User:", 10, at);
        size_t from = at;
        for (int frame = 0; frame < 10 && at != std::string::npos; frame++)
            at = k->process.WaitFor("User:", 10, at);
        // A client that stopped printing frames proves nothing about its partner lines, so running
        // out of time counts as failure. The check also keeps npos out of the substr below.
        if (at == std::string::npos)
            return false;
        // The word is common to the lines of partners with and without a number, so with several
        // partners present this becomes true after the last of them has gone.
        return k->process.Out().substr(from, at - from).find("Posicao") == std::string::npos;
    }

    static void MoveWindow(Kolm* k, int left)
    {
        // The tests move the first window to 400, clear of a 350 pixel wide window at the left
        // edge. Where two windows overlap, the pixels read back from the covered one could not be
        // relied on.
        RunCommand("xdotool windowmove --sync " + std::to_string(k->window) + " " +
                   std::to_string(left) + " 0 2>/dev/null");
        // Two new frames are awaited, since the line of the first may belong to a frame begun
        // before the move. Each call takes the output's size afresh, so an old line does not
        // satisfy it.
        k->process.WaitFor("User:", 10, k->process.Out().size());
        k->process.WaitFor("User:", 10, k->process.Out().size());
    }

    static void EndWithEscape(Kolm* k)
    {
        ASSERT_TRUE(PressKey(k->window, "Escape"));
        ASSERT_TRUE(k->process.Wait(10));
        // The signal and the exit code are checked apart: a crash while closing shows up as a
        // signal, an orderly end with an error as a code other than 0.
        EXPECT_EQ(k->process.TermSignal(), 0);
        EXPECT_EQ(k->process.ExitCode(), 0);
    }

    // The colour where the viewer's camera draws a point of the partner's avatar.
    static Rgb AvatarPixel(Kolm* viewer, Point eye, double heading, Point part)
    {
        int column = 0, row = 0;
        KolmProject(eye, heading, part, W, H, &column, &row);
        Rgb c = PixelAt(viewer->window, column, row);
        if (!IsPink(c) && !IsGreen(c))
        {
            std::string path = ::testing::TempDir() + "collab-" + std::to_string(getpid()) + "-" +
                               std::to_string(column) + "-" + std::to_string(row) + ".ppm";
            SaveWindowPpm(viewer->window, path);
            printf("no avatar colour at (%d, %d): %d %d %d; window saved as %s\n", column, row, c.r,
                   c.g, c.b, path.c_str());
        }
        return c;
    }

    // Members are destroyed in reverse order, so the clients and the server go before the X server
    // on which the windows live.
    TestXServer x;
    TestProcess server;
    int port = 0;
    std::vector<std::unique_ptr<Kolm>> kolms;
};

// The two face each other six units apart along z: ONE looks along -z with heading 0, TWO along +z
// with heading 180. The scripts rely on these exact poses to tell a fresh start from a moved user.
const Point ONE_START = {0, 1.5, 5};
const Point TWO_START = {0, 1.5, -1};

// The shared memory as the test reads it over its own connection.
template <typename T> T ReadShared(unsigned short address)
{
    // Starts at zero, so a read that leaves its destination untouched gives 0 and not leftover
    // bytes.
    T value{};
    // Goes over the test's own connection, so ConnectToRemoteMemory has to come first. A type has
    // to fit one record, whose data holds at most 64 bytes.
    ReadFromRemoteMemoryIP(&value, address, sizeof value);
    return value;
}

TEST_F(Collab, TwoUsersMeetFaceToFaceWithTheirTitles)
{
    StartServer();
    Kolm* one = StartKolm("Sou o cliente UM!\n", ONE_START);
    MoveWindow(one, 400);
    Kolm* two = StartKolm("Sou o cliente DOIS!\n", TWO_START);

    for (auto [k, who] : {std::pair<Kolm*, const char*>{one, "UM"}, {two, "DOIS"}})
        EXPECT_NE(k->process.Out().find("Successfully connected to the server!\nConexão bem "
                                        "sucedida !\nSou o cliente " +
                                        std::string(who) + "!\n"),
                  std::string::npos)
            << k->process.Out();
    EXPECT_EQ(WindowTitle(one->window), "Client ONE - Connected !");
    EXPECT_EQ(WindowTitle(two->window), "Client TWO - Connected !");

    // Each reads the other's pose: TWO at once, ONE once TWO has claimed its slot.
    ASSERT_TRUE(Await(two, KolmPositionLine("Posicao do Parceiro:", ONE_START), 0))
        << Tail(two->process.Out());
    ASSERT_TRUE(Await(one, KolmPositionLine("Posicao do Parceiro:", TWO_START), 0))
        << Tail(one->process.Out());

    // TWO looks along +z at ONE in pink; ONE looks along -z at TWO in green. The post
    // between them hides all but the tops of the heads.
    EXPECT_TRUE(IsPink(AvatarPixel(two, TWO_START, 180, Head(ONE_START))));
    EXPECT_TRUE(IsGreen(AvatarPixel(one, ONE_START, 0, Head(TWO_START))));

    EndWithEscape(one);
    EndWithEscape(two);
}

TEST_F(Collab, StepsAndTurnsOfOneUserMoveTheAvatarTheOtherDraws)
{
    StartServer();
    Kolm* one = StartKolm("Sou o cliente UM!\n", ONE_START);
    MoveWindow(one, 400);
    Kolm* two = StartKolm("Sou o cliente DOIS!\n", TWO_START);
    ASSERT_TRUE(Await(two, KolmPositionLine("Posicao do Parceiro:", ONE_START), 0));
    ASSERT_TRUE(IsPink(AvatarPixel(two, TWO_START, 180, Head(ONE_START))));

    // ONE steps right: TWO, facing it, sees it move to its own left.
    const Point oneMoved = {1, 1.5, 5};
    size_t from = two->process.Out().size();
    Press(one, "s");
    ASSERT_TRUE(Await(one, KolmPositionLine("User:", oneMoved), 0)) << Tail(one->process.Out());
    ASSERT_TRUE(Await(two, KolmPositionLine("Posicao do Parceiro:", oneMoved), from))
        << Tail(two->process.Out());
    EXPECT_TRUE(IsPink(AvatarPixel(two, TWO_START, 180, LowerHead(oneMoved))));
    int column = 0, row = 0;
    KolmProject(TWO_START, 180, Head(ONE_START), W, H, &column, &row);
    EXPECT_FALSE(IsPink(PixelAt(two->window, column, row))) << "the avatar left its old place";

    // TWO steps to its left, which is the world's +x, and ONE sees it there.
    const Point twoMoved = {1, 1.5, -1};
    from = one->process.Out().size();
    Press(two, "a");
    ASSERT_TRUE(Await(two, KolmPositionLine("User:", twoMoved), 0)) << Tail(two->process.Out());
    ASSERT_TRUE(Await(one, KolmPositionLine("Posicao do Parceiro:", twoMoved), from))
        << Tail(one->process.Out());
    EXPECT_TRUE(IsGreen(AvatarPixel(one, oneMoved, 0, LowerHead(twoMoved))));

    // Turns travel as headings: ONE's at 960, TWO's at 1760, in degrees.
    Press(one, "Left Left");
    Press(two, "Right");
    from = one->process.Out().size();
    ASSERT_TRUE(Await(one, "User:", from));
    ASSERT_EQ(ConnectToRemoteMemory("127.0.0.1", (unsigned short)port), 1);
    EXPECT_DOUBLE_EQ(ReadShared<double>(ROW_ONE.heading), 20.0);
    EXPECT_DOUBLE_EQ(ReadShared<double>(ROW_TWO.heading), 170.0);
    EXPECT_EQ(ReadShared<int>(ROW_ONE.slot), 11);
    EXPECT_EQ(ReadShared<int>(ROW_TWO.slot), 22);

    EndWithEscape(one);
    EndWithEscape(two);
}

TEST_F(Collab, AfterEscapeTheNextClientBecomesOneAndTheLeftPartnerDisappears)
{
    StartServer();
    Kolm* first = StartKolm("Sou o cliente UM!\n", ONE_START);
    MoveWindow(first, 400);
    Kolm* two = StartKolm("Sou o cliente DOIS!\n", TWO_START);
    ASSERT_TRUE(Await(two, KolmPositionLine("Posicao do Parceiro:", ONE_START), 0));
    ASSERT_TRUE(IsPink(AvatarPixel(two, TWO_START, 180, Head(ONE_START))));

    // ONE leaves: its slot is free again, and TWO stops drawing and printing it.
    EndWithEscape(first);
    ASSERT_EQ(ConnectToRemoteMemory("127.0.0.1", (unsigned short)port), 1);
    EXPECT_EQ(ReadShared<int>(ROW_ONE.slot), 0);
    EXPECT_TRUE(PartnerLinesStop(two)) << Tail(two->process.Out());
    int column = 0, row = 0;
    KolmProject(TWO_START, 180, Head(ONE_START), W, H, &column, &row);
    EXPECT_FALSE(IsPink(PixelAt(two->window, column, row))) << "the left partner is still drawn";

    // The next client takes the free identity, and TWO meets it.
    Kolm* again = StartKolm("Sou o cliente UM!\n", ONE_START);
    EXPECT_EQ(WindowTitle(again->window), "Client ONE - Connected !");
    MoveWindow(again, 400);
    size_t from = two->process.Out().size();
    ASSERT_TRUE(Await(two, KolmPositionLine("Posicao do Parceiro:", ONE_START), from));
    EXPECT_TRUE(IsPink(AvatarPixel(two, TWO_START, 180, Head(ONE_START))));
    EXPECT_TRUE(Await(again, KolmPositionLine("Posicao do Parceiro:", TWO_START), 0));

    // TWO leaves too: its slot is free for the next.
    EndWithEscape(two);
    EXPECT_EQ(ReadShared<int>(ROW_TWO.slot), 0);
    EXPECT_TRUE(PartnerLinesStop(again)) << Tail(again->process.Out());
    EndWithEscape(again);
}

TEST_F(Collab, ThirdClientBecomesClient3AndBothPartnersDrawIt)
{
    StartServer();
    Kolm* one = StartKolm("Sou o cliente UM!\n", ONE_START);
    MoveWindow(one, 400);
    Kolm* two = StartKolm("Sou o cliente DOIS!\n", TWO_START);
    // The third stands on the ring through ONE and TWO, at +x, facing the post.
    const Point third = {3, 1.5, 2};
    Kolm* k = StartKolm("Conexão bem sucedida !\nSou o cliente 3!\n", third);
    EXPECT_EQ(WindowTitle(k->window), "Client 3 - Connected !");
    // ONE and TWO keep their line for each other and name the third by number,
    // after it; the third names both by number.
    for (Kolm* viewer : {one, two})
    {
        Point partner = viewer == one ? TWO_START : ONE_START;
        EXPECT_TRUE(Await(viewer,
                          KolmPositionLine("Posicao do Parceiro:", partner) +
                              KolmPositionLine("Posicao do Parceiro 3:", third),
                          0))
            << Tail(viewer->process.Out());
    }
    EXPECT_TRUE(Await(k,
                      KolmPositionLine("Posicao do Parceiro 1:", ONE_START) +
                          KolmPositionLine("Posicao do Parceiro 2:", TWO_START),
                      0))
        << Tail(k->process.Out());
    // ONE still sees TWO in green where TWO stands.
    EXPECT_TRUE(IsGreen(AvatarPixel(one, ONE_START, 0, Head(TWO_START))));

    // The third's steps reach both.
    size_t fromOne = one->process.Out().size(), fromTwo = two->process.Out().size();
    Press(k, "Up");
    ASSERT_EQ(ConnectToRemoteMemory("127.0.0.1", (unsigned short)port), 1);
    EXPECT_EQ(ReadShared<int>(ROW_THREE.slot), 33);
    // One step along its heading, atan2(3, 2) = 56.3 degrees.
    std::string moved = KolmPositionLine("Posicao do Parceiro 3:", Point{2.17, 1.5, 1.45});
    EXPECT_NE(one->process.WaitFor(moved, 20, fromOne), std::string::npos)
        << Tail(one->process.Out());
    EXPECT_NE(two->process.WaitFor(moved, 20, fromTwo), std::string::npos)
        << Tail(two->process.Out());
    EndWithEscape(k);
    EXPECT_EQ(ReadShared<int>(ROW_THREE.slot), 0);
    EndWithEscape(two);
    EndWithEscape(one);
}

// What a client's traffic shows, checked record by record against the protocol.
struct Wire
{
    std::string problem; // empty when every record was where it belongs
    int poses = 0;
    int heartbeats = 0;
    size_t mostReadsInFlight = 0; // reads sent whose replies had not come yet
    int watches = 0;              // ranges asked for
    int readsAfterWatches = 0;    // reads sent after the last watch
    int pushes = 0;
};

std::string Describe(const MemoryMessage& m)
{
    return std::string(1, m.Type) + " " + std::to_string(m.Address) + ":" +
           std::to_string(m.Length);
}

// The identity's slots: its own and the partner's identity, pose and heading.
struct Slots
{
    // Three 4-byte words lie together in an identity's slot: the identity at id, the claim's token
    // at id + 4 and the heartbeat at id + 8. A read of 12 bytes at the partner's slot fetches the
    // three at once.
    unsigned short id, partnerId, position, heading, partnerPosition, partnerHeading;
    int identity;
};
const Slots ONE_SLOTS = {ROW_ONE.slot,     ROW_TWO.slot,    ROW_ONE.position, ROW_ONE.heading,
                         ROW_TWO.position, ROW_TWO.heading, CLIENT_ONE};
const Slots TWO_SLOTS = {ROW_TWO.slot,     ROW_ONE.slot,    ROW_TWO.position, ROW_TWO.heading,
                         ROW_ONE.position, ROW_ONE.heading, CLIENT_TWO};

// Walks the traffic of a client that became ONE or TWO on a fresh server and
// left with Escape: the claim (a swap, then the identities read), its token,
// then frames of reads of the partner (its three words, its pose), of its
// own identity and of the words of users 3 to 8 now and then, writes of its pose and of its
// heartbeat (which never comes before the first pose), and the identity given back, token first.
// Every reply answers its request's address and length, in order.
Wire CheckWire(const std::vector<ProxyChunk>& traffic, const Slots& s)
{
    std::vector<MemoryMessage> requests, replies;
    std::vector<size_t> repliesBefore; // replies that had come before each request
    std::string up, down;
    Wire w;
    for (const ProxyChunk& c : traffic)
    {
        std::string& stream = c.fromClient ? up : down;
        stream += c.bytes;
        while (stream.size() >= RECORD)
        {
            MemoryMessage m;
            memcpy(&m, stream.data(), RECORD);
            stream.erase(0, RECORD);
            if (c.fromClient)
            {
                requests.push_back(m);
                repliesBefore.push_back(replies.size());
            }
            else if (m.Type == MEMORY_MSG_PUSH)
                w.pushes++;
            else
                replies.push_back(m);
        }
    }
    if (!up.empty() || !down.empty())
        w.problem = "a record was cut";
    auto is = [](const MemoryMessage& m, char type, unsigned short address, int length)
    { return m.Type == type && m.Address == address && m.Length == length; };
    // The connection's first round trip (a read of nothing) comes before the
    // claim; where owners are served, the owning of words and pose (with the
    // read behind a probing one) goes beside it. Neither is looked at here.
    if (requests.empty() || !is(requests[0], MEMORY_MSG_READ, 0, 0))
        w.problem = "the connection does not begin with its first round trip";
    {
        std::vector<MemoryMessage> keptRequests, keptReplies;
        std::vector<size_t> keptBefore;
        std::vector<size_t> replyKept; // for each reply: kept replies before it
        std::vector<bool> dropReply;
        for (size_t i = 0; i < requests.size(); i++)
        {
            const MemoryMessage& m = requests[i];
            // A watch probed before the claim and ended at once goes too.
            bool probedWatch =
                (m.Type == MEMORY_MSG_WATCH && i + 1 < requests.size() &&
                 requests[i + 1].Type == MEMORY_MSG_UNWATCH &&
                 requests[i + 1].Address == m.Address && requests[i + 1].Length == m.Length) ||
                (m.Type == MEMORY_MSG_UNWATCH && i > 0 &&
                 requests[i - 1].Type == MEMORY_MSG_WATCH && requests[i - 1].Address == m.Address &&
                 requests[i - 1].Length == m.Length);
            bool drop = i == 0 || probedWatch || m.Type == MEMORY_MSG_OWN ||
                        m.Type == MEMORY_MSG_DISOWN ||
                        (i > 0 &&
                         (requests[i - 1].Type == MEMORY_MSG_OWN ||
                          requests[i - 1].Type == MEMORY_MSG_DISOWN) &&
                         m.Type == MEMORY_MSG_READ && m.Length == 4);
            bool answered = m.Type == MEMORY_MSG_READ || m.Type == MEMORY_MSG_SWAP ||
                            m.Type == MEMORY_MSG_WATCH || m.Type == MEMORY_MSG_OWN;
            if (answered)
                dropReply.push_back(drop);
            if (!drop)
            {
                keptRequests.push_back(m);
                keptBefore.push_back(repliesBefore[i]);
            }
        }
        for (size_t r = 0; r < replies.size(); r++)
        {
            replyKept.push_back(keptReplies.size());
            if (r >= dropReply.size() || !dropReply[r])
                keptReplies.push_back(replies[r]);
        }
        for (size_t& before : keptBefore)
            before = before == 0                  ? 0
                     : before >= replyKept.size() ? keptReplies.size()
                                                  : replyKept[before];
        requests = keptRequests;
        replies = keptReplies;
        repliesBefore = keptBefore;
    }
    // Then the world's header (and its region's last byte) are read before
    // the claim, and answered before it begins.
    size_t worldReads = 0;
    while (worldReads < requests.size() && requests[worldReads].Type == MEMORY_MSG_READ &&
           requests[worldReads].Address >= KolmLayout::WORLD_HEADER)
        worldReads++;
    if (replies.size() < worldReads)
        w.problem = "the world's reads before the claim are not answered";
    else
    {
        requests.erase(requests.begin(), requests.begin() + (long)worldReads);
        repliesBefore.erase(repliesBefore.begin(), repliesBefore.begin() + (long)worldReads);
        replies.erase(replies.begin(), replies.begin() + (long)worldReads);
        for (size_t& before : repliesBefore)
            before = before > worldReads ? before - worldReads : 0;
    }
    auto word = [](const MemoryMessage& m, int i)
    {
        uint32_t v = 0;
        memcpy(&v, m.Data + 4 * i, sizeof v);
        return v;
    };
    size_t at = 0;
    auto fail = [&](const std::string& what)
    {
        if (w.problem.empty())
            w.problem = "record " + std::to_string(at) + " (" +
                        (at < requests.size() ? Describe(requests[at]) : "none") + "): " + what;
    };

    // The claim: ONE's slot swapped from 0 (or, claimed again over a new
    // connection, the own slot), both identities read; TWO then swaps its own
    // and writes its token. A claim that still stands writes nothing.
    bool again = s.identity == CLIENT_TWO && requests.size() > 0 &&
                 is(requests[0], MEMORY_MSG_SWAP, ROW_TWO.slot, 8);
    if (requests.size() < 4 || (!is(requests[0], MEMORY_MSG_SWAP, ROW_ONE.slot, 8) && !again) ||
        !is(requests[1], MEMORY_MSG_READ, ROW_ONE.slot, KolmLayout::WORDS_LENGTH) ||
        !is(requests[2], MEMORY_MSG_READ, ROW_TWO.slot, KolmLayout::WORDS_LENGTH))
        fail("the claim does not begin with the swap of a slot and the reads of both");
    at = 3;
    if (s.identity == CLIENT_TWO && !again && w.problem.empty())
    {
        if (!is(requests[at], MEMORY_MSG_SWAP, ROW_TWO.slot, 8) ||
            word(requests[at], 1) != CLIENT_TWO)
            fail("TWO's claim is not a swap of its slot");
        at++;
    }
    if (w.problem.empty() && is(requests[at], MEMORY_MSG_WRITE, s.id + 4, 4))
    {
        if (word(requests[at], 0) == 0)
            fail("a token of 0");
        at++;
    }
    else if (w.problem.empty() && !again && s.identity == CLIENT_TWO)
        fail("no token after the claim");
    // The ranges a copy may watch: every identity's words and the others' poses.
    auto watched = [&](const MemoryMessage& m)
    {
        const int half = 3 * KolmLayout::WORDS_LENGTH;
        return m.Type == MEMORY_MSG_WATCH &&
               (is(m, MEMORY_MSG_WATCH, ROW_ONE.slot, KolmLayout::WORDS_LENGTH) ||
                is(m, MEMORY_MSG_WATCH, ROW_TWO.slot, KolmLayout::WORDS_LENGTH) ||
                is(m, MEMORY_MSG_WATCH, KolmLayout::FURTHER_WORDS, half) ||
                is(m, MEMORY_MSG_WATCH, KolmLayout::FURTHER_WORDS + half, half) ||
                is(m, MEMORY_MSG_WATCH, s.partnerPosition, 24) ||
                is(m, MEMORY_MSG_WATCH, s.partnerHeading, 8) ||
                (m.Address >= KolmLayout::FURTHER_POSES &&
                 m.Length == 2 * KolmLayout::POSE_LENGTH) ||
                is(m, MEMORY_MSG_WATCH, KolmLayout::HandRecord(0),
                   KolmLayout::HAND_RECORD_LENGTH) ||
                is(m, MEMORY_MSG_WATCH, KolmLayout::HandRecord(1), KolmLayout::HAND_RECORD_LENGTH));
    };
    size_t reads = 0;
    // Writes and unwatches have no answer.
    auto answerless = [](const MemoryMessage& m)
    { return m.Type == MEMORY_MSG_WRITE || m.Type == MEMORY_MSG_UNWATCH; };
    for (const MemoryMessage& m : requests)
        reads += !answerless(m);
    for (; at < requests.size() && w.problem.empty(); at++)
    {
        const MemoryMessage& m = requests[at];
        if (is(m, MEMORY_MSG_SWAP, s.id + 4, 8))
        {
            // Leaving: the token from ours to 0, then the slot from our identity to 0.
            if (word(m, 1) != 0 || at + 2 != requests.size() ||
                !is(requests[at + 1], MEMORY_MSG_SWAP, s.id, 8) ||
                word(requests[at + 1], 0) != (uint32_t)s.identity || word(requests[at + 1], 1) != 0)
                fail("leaving is not the token, then the slot, swapped to 0");
            break;
        }
        // The world's shared objects have records of their own (their region
        // from WORLD_HEADER up), apart from the identity's frames.
        if (m.Address >= KolmLayout::WORLD_HEADER && m.Address < KolmLayout::WorldEnd(1))
        {
            for (int i = m.Length; i < MEMORY_MESSAGE_DATA; i++)
                if (m.Data[i] != 0)
                    fail("bytes past its length");
            continue;
        }
        // The words of users 3 to 8 are read now and then, to see who comes.
        bool known =
            is(m, MEMORY_MSG_READ, ROW_THREE.slot, 5 * KolmLayout::WORDS_LENGTH) ||
            is(m, MEMORY_MSG_READ, KolmLayout::IDENTITIES[7].slot, KolmLayout::WORDS_LENGTH) ||
            is(m, MEMORY_MSG_READ, s.partnerId, 12) ||
            is(m, MEMORY_MSG_READ, s.partnerPosition, 24) ||
            is(m, MEMORY_MSG_READ, s.partnerHeading, 8) || is(m, MEMORY_MSG_READ, s.id, 8) ||
            is(m, MEMORY_MSG_READ, KolmLayout::HandRecord(0), KolmLayout::HAND_RECORD_LENGTH) ||
            is(m, MEMORY_MSG_WRITE, s.position, 24) || is(m, MEMORY_MSG_WRITE, s.heading, 8) ||
            is(m, MEMORY_MSG_WRITE, s.id + 8, 4) || watched(m);
        if (m.Type == MEMORY_MSG_WATCH && known)
        {
            w.watches++;
            w.readsAfterWatches = 0;
        }
        else if (m.Type == MEMORY_MSG_READ)
            w.readsAfterWatches++;
        if (!known)
            fail("not a record of this identity's frames");
        for (int i = m.Length; i < MEMORY_MESSAGE_DATA; i++)
            if (m.Data[i] != 0)
                fail("bytes past its length");
        if (is(m, MEMORY_MSG_WRITE, s.position, 24))
            w.poses++;
        if (is(m, MEMORY_MSG_WRITE, s.id + 8, 4) && w.heartbeats++ == 0 && w.poses == 0)
            fail("the heartbeat moved before the first pose");
    }
    if (w.problem.empty() && at >= requests.size())
        fail("it did not leave");
    // Replies answer the requests in order; count the reads in flight.
    size_t answered = 0, asked = 0;
    for (size_t i = 0; i < requests.size() && w.problem.empty(); i++)
    {
        if (answerless(requests[i]))
            continue;
        if (asked >= repliesBefore[i])
            w.mostReadsInFlight = std::max(w.mostReadsInFlight, asked - repliesBefore[i] + 1);
        asked++;
    }
    for (size_t r = 0; r < replies.size() && w.problem.empty(); r++)
    {
        while (answered < requests.size() && answerless(requests[answered]))
            answered++;
        // A swap into words another copy owns is refused.
        bool refusedSwap = replies[r].Type == MEMORY_MSG_REFUSAL && answered < requests.size() &&
                           requests[answered].Type == MEMORY_MSG_SWAP;
        if (answered >= requests.size() || (replies[r].Type != MEMORY_MSG_REPLY && !refusedSwap) ||
            replies[r].Address != requests[answered].Address ||
            replies[r].Length != requests[answered].Length)
            w.problem = "reply " + std::to_string(r) + " does not answer its request";
        answered++;
    }
    if (w.problem.empty() && replies.size() != reads)
        w.problem =
            std::to_string(reads) + " requests, " + std::to_string(replies.size()) + " replies";
    return w;
}

// Whether a client's traffic asked for a watch, and whether it wrote ONE's pose.
bool Sent(const std::vector<ProxyChunk>& traffic, char type, unsigned short address)
{
    std::string up;
    for (const ProxyChunk& c : traffic)
        if (c.fromClient)
            up += c.bytes;
    for (size_t at = 0; at + RECORD <= up.size(); at += RECORD)
    {
        MemoryMessage m;
        memcpy(&m, up.data() + at, RECORD);
        if (m.Type == type && (address == 0 || m.Address == address))
            return true;
    }
    return false;
}

TEST_F(Collab, ThroughASlowLinkMovesArriveFramesGoOnAndTheWireStaysAsDescribed)
{
    struct Case
    {
        const char* name;
        bool watches;
    } cases[] = {{"a server without watches: reads in flight", false},
                 {"watches: pushes, no reads", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestProcess caseServer;
        int casePort = FreeLoopbackPort();
        std::vector<std::string> options = {"--quiet"};
        // A server older than watches is older than owners too.
        if (!c.watches)
            options.insert(options.end(), {"--no-watches", "--no-owners"});
        ASSERT_TRUE(StartMemoryServer(caseServer, MEMORY_SERVER, casePort, options));
        DelayProxy link;
        ASSERT_TRUE(link.Start(casePort, 150));
        Kolm* one = StartKolm("Sou o cliente UM!\n", ONE_START, {SettingFor(link)});
        MoveWindow(one, 400);
        Kolm* two = StartKolm("Sou o cliente DOIS!\n", TWO_START, {SettingFor(link)});
        ASSERT_TRUE(Await(one, KolmPositionLine("Posicao do Parceiro:", TWO_START), 0))
            << Tail(one->process.Out());

        const Point twoMoved = {1, 1.5, -1};
        size_t from = one->process.Out().size();
        Press(two, "a");
        ASSERT_TRUE(Await(two, KolmPositionLine("User:", twoMoved), 0));
        ASSERT_TRUE(Await(one, KolmPositionLine("Posicao do Parceiro:", twoMoved), from))
            << Tail(one->process.Out());
        EXPECT_TRUE(IsGreen(AvatarPixel(one, ONE_START, 0, LowerHead(twoMoved))));
        from = two->process.Out().size();
        Press(one, "Up");
        ASSERT_TRUE(Await(two, KolmPositionLine("Posicao do Parceiro:", Point{0, 1.5, 4}), from))
            << Tail(two->process.Out());

        EndWithEscape(one);
        EndWithEscape(two);
        const std::string polling = "Memory Server 127.0.0.1:" + std::to_string(link.Port()) +
                                    " does not know the watch record: polling.\n";
        for (Kolm* k : {one, two})
            EXPECT_EQ(k->process.Out().find(polling) != std::string::npos, !c.watches)
                << Tail(k->process.Out());
        // Without watches, each copy's first connections end on its ownership
        // and on its watch.
        size_t checked = 0;
        for (size_t n = 0; n < link.Connections(); n++)
        {
            std::vector<ProxyChunk> traffic = link.Traffic(n);
            if (!c.watches &&
                (Sent(traffic, MEMORY_MSG_WATCH, 0) || Sent(traffic, MEMORY_MSG_OWN, 0)))
                continue;
            bool isOne = Sent(traffic, MEMORY_MSG_WRITE, ROW_ONE.position);
            SCOPED_TRACE(isOne ? "client ONE" : "client TWO");
            checked++;
            Wire w = CheckWire(traffic, isOne ? ONE_SLOTS : TWO_SLOTS);
            EXPECT_EQ(w.problem, "");
            EXPECT_GT(w.heartbeats, 3);
            if (c.watches)
            {
                // A pose is written when it changes, and now and then.
                EXPECT_GE(w.poses, 3);
                EXPECT_LT(w.poses, w.heartbeats * 6) << "an unchanged pose written every frame";
                // The words of every identity and the partner's pose come as
                // pushes; after the watches nothing is read.
                EXPECT_GE(w.watches, 9);
                EXPECT_LE(w.readsAfterWatches, 2);
                EXPECT_GT(w.pushes, 10);
            }
            else
            {
                // The reads of several frames were on their way at once: a 150 ms
                // round trip holds about nine frames.
                EXPECT_EQ(w.watches, 0);
                EXPECT_GT(w.poses, 10);
                EXPECT_GT(w.mostReadsInFlight, 9u) << w.poses << " poses";
            }
        }
        EXPECT_EQ(checked, 2u);
        caseServer.Kill(SIGTERM);
        caseServer.Wait(5);
    }
}

// utime + stime of a process, in seconds.
double CpuSeconds(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself contain spaces or parentheses, so the
    // last closing one marks where the plain fields begin.
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Fields after the command: state is field 3, utime 14 and stime 15.
    std::vector<std::string> fields;
    // Skips the parenthesis and the space after it. The first field collected is therefore number
    // 3, which puts utime at index 11 and stime at index 12.
    size_t at = close + 2;
    while (at < stat.size() && fields.size() < 13)
    {
        size_t space = stat.find(' ', at);
        fields.push_back(stat.substr(at, space - at));
        // Without a further space the position is set to the end of the text, which ends the loop.
        at = space == std::string::npos ? stat.size() : space + 1;
    }
    if (fields.size() < 13)
        return -1;
    // Both values are in clock ticks. At 100 ticks a second, 150 and 50 ticks make 2.0 seconds.
    return (std::stod(fields[11]) + std::stod(fields[12])) / (double)sysconf(_SC_CLK_TCK);
}

TEST_F(Collab, SilentServerIsNamedAfterTheTimeOutWhileKolmDrawsOnAloneAndIsMetAgain)
{
    StartServer();
    Kolm* one = StartKolm("Sou o cliente UM!\n", ONE_START, {ServerSetting(), "KOLM_TIMEOUT=4"});
    ASSERT_TRUE(Await(one, "User:", 0));
    size_t before = one->process.Out().size();
    // A stopped process keeps its connections open but answers nothing. The client sees silence
    // here, not a closed connection as it would if the server ended.
    server.Kill(SIGSTOP);
    auto stopped = std::chrono::steady_clock::now();

    // It keeps drawing, without spinning on the silent socket.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    size_t from = one->process.Out().size();
    double cpuBefore = CpuSeconds(one->process.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double cpuAfter = CpuSeconds(one->process.Pid());
    // 0.5 s and 2 s have passed and at most 1 s more is waited, 3.5 s together. A frame found here
    // was therefore drawn before the 4 s time-out.
    bool drew = one->process.WaitFor("User:", 1, from) != std::string::npos;

    const std::string line =
        "Memory Server 127.0.0.1:" + std::to_string(port) + " gave no reply for 4 s\n";
    size_t said = one->process.WaitFor(line, 30, before);
    double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    ASSERT_NE(said, std::string::npos) << Tail(one->process.Out());
    EXPECT_TRUE(drew) << "no frame while the server was silent";
    // CpuSeconds gives -1 when it cannot read the process. Two such values would differ by 0 and
    // pass the limit below, so both are checked first.
    ASSERT_GE(cpuBefore, 0);
    ASSERT_GE(cpuAfter, 0);
    // One second of processor time within the two seconds measured is half a core, which a loop
    // polling the silent socket without a pause would exceed.
    EXPECT_LT(cpuAfter - cpuBefore, 1.0) << "busy while waiting";
    // Half a second of tolerance below the 4 s asked for, measured from the moment the server was
    // stopped.
    EXPECT_GE(waited, 3.5) << "gave up before its time-out";
    EXPECT_TRUE(Await(one, "User:", said)) << "no frame after the time-out";
    EXPECT_FALSE(one->process.Exited());
    EXPECT_EQ(WindowTitle(one->window), "Cliente não conectado ao Servidor!!");

    // Once the server answers again, Kolm meets it and is ONE again: its claim still stands.
    server.Kill(SIGCONT);
    // The notice and the identity are matched as adjoining lines, searched from just past the
    // time-out line.
    EXPECT_NE(one->process.WaitFor("Reconnected to the Memory Server 127.0.0.1:" +
                                       std::to_string(port) + ".\nSou o cliente UM!\n",
                                   30, said),
              std::string::npos)
        << Tail(one->process.Out());
    size_t back = one->process.Out().size();
    ASSERT_TRUE(Await(one, "User:", back));
    EXPECT_EQ(WindowTitle(one->window), "Client ONE - Connected !");
    EndWithEscape(one);
}

// The identity in the identity line that ends before `end` ("Sou o cliente
// UM!\n" gives "UM").
std::string IdentityOf(const std::string& out, size_t end)
{
    size_t at = out.rfind("Sou o cliente ", end);
    if (at == std::string::npos)
        return "";
    at += strlen("Sou o cliente ");
    return out.substr(at, out.find('!', at) - at);
}

TEST_F(Collab, AServerThatAcceptsButNeverAnswersDelaysNoFrameAndIsMetOnceItAnswers)
{
    StartServer();
    // The kernel still accepts connections for a stopped server; nothing answers.
    server.Kill(SIGSTOP);
    Kolm* one = Launch();
    one->window = FindWindowOfPid(one->process.Pid(), 20);
    ASSERT_NE(one->window, 0u);
    const std::string silent = "Memory Server 127.0.0.1:" + std::to_string(port) + " gave no reply";
    size_t drew = one->process.WaitFor(KolmPositionLine("User:", ONE_START), 20);
    size_t said = one->process.WaitFor(silent, 20);
    ASSERT_NE(drew, std::string::npos) << Tail(one->process.Out());
    ASSERT_NE(said, std::string::npos) << Tail(one->process.Out());
    EXPECT_LT(drew, said) << "the first frame waited for the server";
    EXPECT_EQ(WindowTitle(one->window), "Cliente não conectado ao Servidor!!");
    // Once it answers, the copy claims an identity (the records of its first
    // connection may have claimed ONE for nobody: then TWO) and, not having
    // moved, starts where that identity starts.
    server.Kill(SIGCONT);
    size_t claimed = one->process.WaitFor("Sou o cliente ", 20, said);
    ASSERT_NE(claimed, std::string::npos) << Tail(one->process.Out());
    bool isOne = IdentityOf(one->process.Out(), claimed) == "UM";
    EXPECT_TRUE(Await(one, KolmPositionLine("User:", isOne ? ONE_START : TWO_START), claimed))
        << Tail(one->process.Out());
    EndWithEscape(one);
}

TEST_F(Collab, TwoClientsStartedTogetherThroughA100msLinkGetOneAndTwo)
{
    // Which of the two reaches the server first depends on timing, so the race is run three times,
    // each on a new server whose slots are free.
    for (int round = 0; round < 3; round++)
    {
        SCOPED_TRACE(round);
        TestProcess roundServer;
        int roundPort = FreeLoopbackPort();
        ASSERT_TRUE(StartMemoryServer(roundServer, MEMORY_SERVER, roundPort, {"--quiet"}));
        DelayProxy link;
        ASSERT_TRUE(link.Start(roundPort, 100));
        // Launch does not wait, so both clients are claiming at the same time. StartKolm would let
        // the first finish before the second began.
        Kolm* a = Launch({SettingFor(link)});
        Kolm* b = Launch({SettingFor(link)});
        bool aSaid = false, bSaid = false;
        std::string said[2];
        for (int i = 0; i < 2; i++)
        {
            Kolm* k = i == 0 ? a : b;
            size_t at = k->process.WaitFor("Sou o cliente ", 20);
            ASSERT_NE(at, std::string::npos) << k->process.Out();
            // The offset lies just past the searched text, so the four characters are the identity
            // itself: "UM!" with its newline, or "DOIS".
            said[i] = k->process.Out().substr(at, 4);
            (i == 0 ? aSaid : bSaid) = true;
            k->window = FindWindowOfPid(k->process.Pid(), 20);
        }
        EXPECT_TRUE(aSaid && bSaid);
        EXPECT_NE(said[0], said[1]) << "both said: Sou o cliente " << said[0];
        for (Kolm* k : {a, b})
            EndWithEscape(k);
        roundServer.Kill(SIGTERM);
        roundServer.Wait(5);
    }
}

TEST_F(Collab, StartedBeforeItsServerItRunsAloneAtOnceAndJoinsWhenTheServerComesUp)
{
    // Two copies with no server: a says so and draws at once, without a key.
    Kolm* a = Launch();
    std::string expected = "Unable to connect to the Memory Server '127.0.0.1' on port '" +
                           std::to_string(port) +
                           "'!\nUnable to connect to Memory Server at 127.0.0.1.\nPressione uma "
                           "tecla para Continuar.\n";
    size_t at = a->process.WaitFor(expected, 20);
    ASSERT_NE(at, std::string::npos) << a->process.Out();
    a->window = FindWindowOfPid(a->process.Pid(), 20);
    ASSERT_NE(a->window, 0u);
    ASSERT_TRUE(Await(a, KolmPositionLine("User:", ONE_START), at));
    EXPECT_EQ(WindowTitle(a->window), "Cliente não conectado ao Servidor!!");
    Press(a, "Up");
    const Point moved = {0, 1.5, 4};
    ASSERT_TRUE(Await(a, KolmPositionLine("User:", moved), at));
    EXPECT_EQ(a->process.Out().find("Posicao"), std::string::npos);
    Kolm* b = Launch();
    ASSERT_NE(b->process.WaitFor(expected, 20), std::string::npos) << b->process.Out();
    b->window = FindWindowOfPid(b->process.Pid(), 20);
    ASSERT_NE(b->window, 0u);

    // The server comes up: both join within a couple of seconds and meet. The
    // one that moved stays where it is; the other starts where its identity starts.
    StartServer();
    const std::string connected = "Successfully connected to the server!\nConexão bem sucedida !\n";
    size_t aJoined = a->process.WaitFor(connected, 4, at);
    size_t bJoined = b->process.WaitFor(connected, 4);
    if (aJoined != std::string::npos)
        aJoined = a->process.WaitFor("Sou o cliente ", 4, aJoined);
    if (bJoined != std::string::npos)
        bJoined = b->process.WaitFor("Sou o cliente ", 4, bJoined);
    ASSERT_NE(aJoined, std::string::npos) << Tail(a->process.Out());
    ASSERT_NE(bJoined, std::string::npos) << Tail(b->process.Out());
    std::string aIs = IdentityOf(a->process.Out(), aJoined);
    std::string bIs = IdentityOf(b->process.Out(), bJoined);
    ASSERT_TRUE((aIs == "UM" && bIs == "DOIS") || (aIs == "DOIS" && bIs == "UM"))
        << aIs << " and " << bIs;
    Point bStart = bIs == "UM" ? ONE_START : TWO_START;
    ASSERT_TRUE(Await(b, KolmPositionLine("User:", bStart), bJoined)) << Tail(b->process.Out());
    EXPECT_TRUE(Await(b, KolmPositionLine("Posicao do Parceiro:", moved), bJoined))
        << Tail(b->process.Out());
    EXPECT_TRUE(Await(a, KolmPositionLine("Posicao do Parceiro:", bStart), aJoined))
        << Tail(a->process.Out());
    EXPECT_TRUE(Await(a, KolmPositionLine("User:", moved), aJoined));
    EXPECT_EQ(WindowTitle(b->window),
              bIs == "UM" ? "Client ONE - Connected !" : "Client TWO - Connected !");
    EndWithEscape(a);
    EndWithEscape(b);
}

TEST_F(Collab, InterruptTerminateAndTheCloseButtonGiveTheIdentityBackAsEscapeDoes)
{
    StartServer();
    Kolm* one = StartKolm("Sou o cliente UM!\n", ONE_START);
    ASSERT_EQ(ConnectToRemoteMemory("127.0.0.1", (unsigned short)port), 1);
    struct Way
    {
        const char* name;
        int signal; // 0: the close button
    } ways[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"close button", 0}};
    for (const Way& way : ways)
    {
        SCOPED_TRACE(way.name);
        // Each copy becomes TWO at once: the one before gave TWO back, no lease to wait.
        Kolm* two = StartKolm("Sou o cliente DOIS!\n", TWO_START);
        ASSERT_TRUE(Await(one, KolmPositionLine("Posicao do Parceiro:", TWO_START),
                          one->process.Out().size()));
        if (way.signal != 0)
            two->process.Kill(way.signal);
        else
            EXPECT_TRUE(PressCloseButton(two->window)) << "no X display";
        ASSERT_TRUE(two->process.Wait(10));
        EXPECT_EQ(two->process.TermSignal(), way.signal);
        if (way.signal == 0)
        {
            EXPECT_EQ(two->process.ExitCode(), 0);
        }
        EXPECT_EQ(ReadShared<int>(ROW_TWO.slot), 0) << "TWO was not given back";
        EXPECT_EQ(ReadShared<int>(ROW_TWO.token), 0);
        EXPECT_TRUE(PartnerLinesStop(one)) << Tail(one->process.Out());
    }
    EndWithEscape(one);
}

// Both server kinds: one with owners closes the silent connection, and ends
// what it owns, before Kolm comes back for its identity.
void Collab::SilentLinkIsNoticedAndKolmMeetsItsPartnerAgain(bool owners)
{
    StartServer(owners ? std::vector<std::string>{} : std::vector<std::string>{"--no-owners"});
    DelayProxy link;
    ASSERT_TRUE(link.Start(port, 0));
    Kolm* one = StartKolm("Sou o cliente UM!\n", ONE_START, {SettingFor(link)});
    Kolm* two = StartKolm("Sou o cliente DOIS!\n", TWO_START);
    ASSERT_TRUE(Await(two, KolmPositionLine("Posicao do Parceiro:", ONE_START), 0));
    size_t before = one->process.Out().size();
    // As a Wi-Fi hand-over: the link stays open and carries nothing (the
    // connection ONE made last: the first ended on its ownership).
    ASSERT_TRUE(link.Drop(link.Connections() - 1, DropKind::Silent));
    auto dropped = std::chrono::steady_clock::now();
    const std::string named = "Memory Server 127.0.0.1:" + std::to_string(link.Port()) + " ";
    size_t said = one->process.WaitFor(named, 10, before);
    double noticed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - dropped).count();
    ASSERT_NE(said, std::string::npos) << Tail(one->process.Out());
    printf("the silent link was noticed after %.2f s\n", noticed);
    EXPECT_LE(noticed, 4.0 + 1.5) << "later than the default time-out of a lease and a second";
    EXPECT_TRUE(PartnerLinesStop(two)) << "TWO still draws ONE behind its silent link";
    // ONE comes back over a new connection, still ONE, and the two meet again.
    EXPECT_NE(one->process.WaitFor("Reconnected to the Memory Server 127.0.0.1:" +
                                       std::to_string(link.Port()) + ".\nSou o cliente UM!\n",
                                   10, said),
              std::string::npos)
        << Tail(one->process.Out());
    size_t back = two->process.Out().size();
    EXPECT_TRUE(Await(two, KolmPositionLine("Posicao do Parceiro:", ONE_START), back));
    EndWithEscape(one);
    EndWithEscape(two);
}

TEST_F(Collab, ASilentLinkIsNoticedWithinALeaseAndASecondAndKolmMeetsItsPartnerAgain)
{
    SilentLinkIsNoticedAndKolmMeetsItsPartnerAgain(true);
}

TEST_F(Collab, ASilentLinkToAServerWithoutOwnersIsNoticedAndKolmMeetsItsPartnerAgain)
{
    SilentLinkIsNoticedAndKolmMeetsItsPartnerAgain(false);
}

TEST_F(Collab, SlotOfOneHoldingAnotherValueLeavesItWithoutIdentity)
{
    StartServer();
    ASSERT_EQ(ConnectToRemoteMemory("127.0.0.1", (unsigned short)port), 1);
    int other = 99;
    WriteOnRemoteMemoryIP(&other, ROW_ONE.slot, sizeof other);

    Kolm* k = StartKolm("Conexão bem sucedida !\nIdentificação não definida !!\n", ONE_START);
    EXPECT_EQ(WindowTitle(k->window), "Identificação não definida !!");
    Press(k, "Down");
    ASSERT_TRUE(Await(k, KolmPositionLine("User:", Point{0, 1.5, 6}), 0));
    EXPECT_EQ(k->process.Out().find("Posicao"), std::string::npos);
    // It claims nothing and writes no pose.
    EXPECT_EQ(ReadShared<int>(ROW_ONE.slot), 99);
    EXPECT_EQ(ReadShared<int>(ROW_TWO.slot), 0);
    EXPECT_EQ(ReadShared<double>(ROW_ONE.position + 16), 0.0);
    EndWithEscape(k);
}

TEST_F(Collab, ServerAddressDefaultsToLoopbackPort1001AndTakesAHostOrAnIPv6AddressAlone)
{
    int probe = ConnectTcp(1001);
    if (probe >= 0)
    {
        close(probe);
        GTEST_SKIP() << "a server listens on port 1001 here";
    }

    struct Case
    {
        const char* setting; // nullptr: unset
        const char* host;
        const char* named; // as the second line names it
    } cases[] = {{nullptr, "127.0.0.1", "127.0.0.1"},
                 {"KOLM_SERVER=localhost", "localhost", "localhost"},
                 {"KOLM_SERVER=::1", "::1", "[::1]"},
                 {"KOLM_SERVER=[::1]", "::1", "[::1]"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.host);
        unsetenv("KOLM_SERVER");
        TestProcess p;
        std::vector<std::string> env;
        if (c.setting != nullptr)
            env.push_back(c.setting);
        ASSERT_TRUE(p.Start({KOLM_BINARY}, env));
        EXPECT_NE(p.WaitFor("Unable to connect to the Memory Server '" + std::string(c.host) +
                                "' on port '1001'!\nUnable to connect to Memory Server at " +
                                c.named + ".\n",
                            20),
                  std::string::npos)
            << p.Out();
        unsigned long window = FindWindowOfPid(p.Pid(), 20);
        ASSERT_NE(window, 0u);
        PressKey(window, "Escape");
        ASSERT_TRUE(p.Wait(10));
        EXPECT_EQ(p.ExitCode(), 0);
    }
}

TEST_F(Collab, MalformedServerSettingIsRefusedWithAClearMessage)
{
    for (const char* setting :
         {"", "127.0.0.1:", ":1001", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:10x1", "a:b:c",
          "127.0.0.1:-5", "[::1", "[::1]1001", "[::1]:", "[localhost]:1001", "::1::2", "[]:1001"})
    {
        SCOPED_TRACE(setting);
        TestProcess p;
        ASSERT_TRUE(p.Start({KOLM_BINARY}, {std::string("KOLM_SERVER=") + setting}));
        ASSERT_TRUE(p.Wait(20));
        EXPECT_EQ(p.ExitCode(), 1);
        EXPECT_NE(p.Out().find("KOLM_SERVER='" + std::string(setting) +
                               "' is not host, host:port, [IPv6]:port or an IPv6 address, with a "
                               "port from 1 to 65535.\n"),
                  std::string::npos)
            << p.Out();
    }
}

TEST_F(Collab, MalformedFrameRateOrTimeOutIsRefusedWithAClearMessage)
{
    // Both texts begin with the closing quote, because the check puts the setting's name, an
    // opening quote and the value in front of them.
    const std::string fps = "' is not a whole number of frames per second from 0 to 1000.\n";
    const std::string timeout = "' is not a number of seconds above 0 and at most 86400.\n";
    struct Case
    {
        std::string name, value, message;
    } cases[] = {
        {"KOLM_FPS", "", fps},
        {"KOLM_FPS", "1001", fps},
        {"KOLM_FPS", "-1", fps},
        {"KOLM_FPS", "30fps", fps},
        {"KOLM_FPS", " 60", fps},
        {"KOLM_TIMEOUT", "0", timeout},
        {"KOLM_TIMEOUT", "-2", timeout},
        {"KOLM_TIMEOUT", "ten", timeout},
        {"KOLM_TIMEOUT", "1e9", timeout},
        {"KOLM_TIMEOUT", "", timeout},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name + "=" + c.value);
        TestProcess p;
        // The server setting is a well-formed one, so the second setting is the only thing the
        // client can object to.
        ASSERT_TRUE(p.Start({KOLM_BINARY}, {ServerSetting(), c.name + "=" + c.value}));
        ASSERT_TRUE(p.Wait(20));
        EXPECT_EQ(p.ExitCode(), 1);
        EXPECT_NE(p.Out().find(c.name + "='" + c.value + c.message), std::string::npos) << p.Out();
    }
}

TEST_F(Collab, FramesArePacedAtTheRateAsked)
{
    StartServer();
    Kolm* k = StartKolm("Sou o cliente UM!\n", ONE_START, {ServerSetting(), "KOLM_FPS=10"});
    // Two seconds at 10 frames per second: about 20 frames, never hundreds.
    size_t from = k->process.Out().size();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::string out = k->process.Out().substr(from);
    size_t frames = 0;
    for (size_t at = out.find("User:"); at != std::string::npos; at = out.find("User:", at + 1))
        frames++;
    // The bounds are wide: a loaded machine may fall well short of 20 frames, while 35 is low
    // enough to catch a client that draws without pacing.
    EXPECT_GE(frames, 1u);
    EXPECT_LE(frames, 35u);
    EndWithEscape(k);
}

// Whether this machine has the IPv6 loopback address.
bool HasIPv6Loopback()
{
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 a;
    memset(&a, 0, sizeof a);
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    bool bound = bind(fd, (sockaddr*)&a, sizeof a) == 0;
    close(fd);
    return bound;
}

TEST_F(Collab, OverIPv6TheCopiesMeetAndTheServerIsNamedInBrackets)
{
    if (!HasIPv6Loopback())
        GTEST_SKIP() << "this machine has no ::1";
    // "::" serves both families: one copy comes over IPv6, the other over IPv4.
    ASSERT_TRUE(StartMemoryServer(server, MEMORY_SERVER, port, {"--quiet", "--bind", "::"}));
    Kolm* one =
        StartKolm("Sou o cliente UM!\n", ONE_START, {"KOLM_SERVER=[::1]:" + std::to_string(port)});
    Kolm* two = StartKolm("Sou o cliente DOIS!\n", TWO_START);
    EXPECT_TRUE(Await(one, KolmPositionLine("Posicao do Parceiro:", TWO_START), 0));
    EXPECT_TRUE(Await(two, KolmPositionLine("Posicao do Parceiro:", ONE_START), 0));
    size_t before = one->process.Out().size();
    server.Kill(SIGTERM);
    ASSERT_TRUE(server.Wait(5));
    EXPECT_NE(one->process.WaitFor("Memory Server [::1]:" + std::to_string(port) +
                                       " closed the connection\n",
                                   20, before),
              std::string::npos)
        << Tail(one->process.Out());
    EndWithEscape(one);
    EndWithEscape(two);
}

TEST_F(Collab, ServerThatGoesAwayIsNamedOnceAndKolmDrawsOnAlone)
{
    StartServer();
    Kolm* one = StartKolm("Sou o cliente UM!\n", ONE_START);
    size_t before = one->process.Out().size();
    server.Kill(SIGTERM);
    ASSERT_TRUE(server.Wait(5));
    const std::string line =
        "Memory Server 127.0.0.1:" + std::to_string(port) + " closed the connection\n";
    size_t said = one->process.WaitFor(line, 20, before);
    ASSERT_NE(said, std::string::npos) << Tail(one->process.Out());
    // It draws on and keeps trying, quietly: the line is said once.
    Press(one, "Down");
    ASSERT_TRUE(Await(one, KolmPositionLine("User:", Point{0, 1.5, 6}), said));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_FALSE(one->process.Exited());
    std::string after = one->process.Out().substr(said);
    EXPECT_EQ(after.find("Memory Server"), std::string::npos) << Tail(after);
    EXPECT_EQ(WindowTitle(one->window), "Cliente não conectado ao Servidor!!");
    EndWithEscape(one);
}

double SecondsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST_F(Collab, OverA64kbitUplinkTheViewOfUsStaysFreshFor120sAndKolmRunsOn)
{
    StartServer();
    DelayProxy link;
    ASSERT_TRUE(link.Start(port, 20));
    link.SetRate(64000, 0);
    ScriptedPartner partner;
    ASSERT_TRUE(partner.Start(port, 22));
    Kolm* one = StartKolm("Sou o cliente UM!\n", ONE_START, {SettingFor(link), "KOLM_TIMEOUT=5"});
    ASSERT_EQ(ConnectToRemoteMemory("127.0.0.1", (unsigned short)port), 1);

    // Straight from the server, as the partner sees it: ONE's heartbeat every
    // 50 ms, and a step sideways every 5 s, timed until its pose arrives.
    auto start = std::chrono::steady_clock::now();
    uint32_t lastBeat = ReadShared<uint32_t>(52);
    double lastChange = 0, longestStill = 0, slowestStep = 0, pressedAt = -1, lastPress = 0;
    double expectedX = 0;
    int steps = 0;
    while (SecondsSince(start) < 120 && !one->process.Exited())
    {
        double t = SecondsSince(start);
        uint32_t beat = ReadShared<uint32_t>(52);
        double x = ReadShared<double>(ROW_ONE.position);
        if (beat != lastBeat)
        {
            longestStill = std::max(longestStill, t - lastChange);
            lastChange = t;
            lastBeat = beat;
        }
        if (pressedAt >= 0 && x < expectedX + 0.5)
        {
            slowestStep = std::max(slowestStep, t - pressedAt);
            steps++;
            pressedAt = -1;
        }
        if (pressedAt < 0 && t - lastPress >= 5)
        {
            ASSERT_TRUE(PressKey(one->window, "a"));
            pressedAt = lastPress = t;
            expectedX = x - 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    longestStill = std::max(longestStill, SecondsSince(start) - lastChange);
    EXPECT_FALSE(one->process.Exited()) << Tail(one->process.Out());
    EXPECT_LT(longestStill, 1.5) << "ONE's heartbeat stood still that long in the server";
    EXPECT_GE(steps, 20);
    EXPECT_LT(slowestStep, 2.5) << "a step took that long to reach the server";
    EXPECT_EQ(one->process.Out().find("Memory Server"), std::string::npos)
        << "the slow link was taken for a lost one";
    size_t now = one->process.Out().size();
    EXPECT_NE(one->process.WaitFor("Posicao do Parceiro:", 5, now), std::string::npos);
    partner.Stop();
    EndWithEscape(one);
}

TEST_F(Collab, KilledOneIsHiddenByItsPartnerAndItsIdentityTakenByTheNextCopy)
{
    StartServer();
    Kolm* one = StartKolm("Sou o cliente UM!\n", ONE_START);
    MoveWindow(one, 400);
    Kolm* two = StartKolm("Sou o cliente DOIS!\n", TWO_START);
    const Point ghost = {1, 1.5, 5};
    Press(one, "s");
    ASSERT_TRUE(Await(two, KolmPositionLine("Posicao do Parceiro:", ghost), 0))
        << Tail(two->process.Out());

    one->process.Kill(SIGKILL);
    ASSERT_TRUE(one->process.Wait(10));
    auto killed = std::chrono::steady_clock::now();
    size_t from = two->process.Out().size();
    Kolm* next = Launch();
    ASSERT_NE(next->process.WaitFor("Sou o cliente UM!\n", 30), std::string::npos)
        << next->process.Out();
    // The lease is 3 s; the rest is the new copy's start.
    EXPECT_LT(SecondsSince(killed), 8.0);
    next->window = FindWindowOfPid(next->process.Pid(), 20);
    ASSERT_NE(next->window, 0u);

    // TWO stopped drawing the ghost for a stretch of frames before the new ONE
    // came, and never drew it again.
    const std::string newcomer = KolmPositionLine("Posicao do Parceiro:", ONE_START);
    ASSERT_TRUE(Await(two, newcomer, from)) << Tail(two->process.Out());
    std::string after = two->process.Out().substr(from);
    size_t met = after.find(newcomer);
    size_t lastGhost = after.rfind(KolmPositionLine("Posicao do Parceiro:", ghost), met);
    size_t hidden = after.find("Posicao", lastGhost == std::string::npos ? 0 : lastGhost + 1);
    EXPECT_EQ(hidden, met);
    EXPECT_GE(Count(after.substr(lastGhost == std::string::npos ? 0 : lastGhost, met), "User:"), 3u)
        << "the ghost was not hidden before the next copy came";
    EXPECT_EQ(after.find(KolmPositionLine("Posicao do Parceiro:", ghost), met), std::string::npos);
    EXPECT_TRUE(Await(next, KolmPositionLine("Posicao do Parceiro:", TWO_START), 0));
    EndWithEscape(next);
    EndWithEscape(two);
}

TEST_F(Collab, ClaimsOverA600msOneWayLinkAndARivalStartedWithinASecondNeverShareAnIdentity)
{
    struct Case
    {
        int oneWayMs, rivalAfterMs;
    } cases[] = {{0, 0}, {0, 650}, {600, 0}, {600, 650}, {600, 800}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.oneWayMs) + " ms one way, rival after " +
                     std::to_string(c.rivalAfterMs) + " ms");
        TestProcess roundServer;
        int roundPort = FreeLoopbackPort();
        ASSERT_TRUE(StartMemoryServer(roundServer, MEMORY_SERVER, roundPort, {"--quiet"}));
        DelayProxy far;
        ASSERT_TRUE(far.Start(roundPort, 0));
        far.SetDelay(c.oneWayMs, c.oneWayMs);
        Kolm* distant = Launch({SettingFor(far)});
        std::this_thread::sleep_for(std::chrono::milliseconds(c.rivalAfterMs));
        Kolm* near = Launch({"KOLM_SERVER=127.0.0.1:" + std::to_string(roundPort)});
        std::string said[2];
        for (int i = 0; i < 2; i++)
        {
            Kolm* k = i == 0 ? distant : near;
            size_t at = k->process.WaitFor("Sou o cliente ", 30);
            ASSERT_NE(at, std::string::npos) << k->process.Out();
            said[i] = k->process.Out().substr(at, 4);
            k->window = FindWindowOfPid(k->process.Pid(), 20);
        }
        EXPECT_NE(said[0], said[1]) << "both said: Sou o cliente " << said[0];
        ASSERT_EQ(ConnectToRemoteMemory("127.0.0.1", (unsigned short)roundPort), 1);
        EXPECT_EQ(ReadShared<int>(ROW_ONE.slot), 11);
        EXPECT_EQ(ReadShared<int>(ROW_TWO.slot), 22);
        CloseConnectionToRemoteMemory();
        for (Kolm* k : {distant, near})
            EndWithEscape(k);
        roundServer.Kill(SIGTERM);
        roundServer.Wait(5);
    }
}

TEST_F(Collab, JoiningPartnerIsNeverDrawnWhereThePreviousUserLeft)
{
    StartServer();
    Kolm* one = StartKolm("Sou o cliente UM!\n", ONE_START);
    MoveWindow(one, 400);
    Kolm* two = StartKolm("Sou o cliente DOIS!\n", TWO_START);
    const Point left = {2, 1.5, -1};
    Press(two, "a a");
    ASSERT_TRUE(Await(one, KolmPositionLine("Posicao do Parceiro:", left), 0))
        << Tail(one->process.Out());
    EndWithEscape(two);
    ASSERT_TRUE(PartnerLinesStop(one));

    // The newcomer's claim takes a round trip of a slow link: the slot is
    // taken well before its first pose comes.
    size_t from = one->process.Out().size();
    DelayProxy slow;
    ASSERT_TRUE(slow.Start(port, 400));
    Kolm* joining = StartKolm("Sou o cliente DOIS!\n", TWO_START, {SettingFor(slow)});
    ASSERT_TRUE(Await(one, KolmPositionLine("Posicao do Parceiro:", TWO_START), from))
        << Tail(one->process.Out());
    std::string after = one->process.Out().substr(from);
    EXPECT_EQ(after.find(KolmPositionLine("Posicao do Parceiro:", left)), std::string::npos)
        << "the newcomer was drawn where the previous user left";
    EXPECT_EQ(after.find("Posicao"),
              after.find(KolmPositionLine("Posicao do Parceiro:", TWO_START)));
    EndWithEscape(joining);
    EndWithEscape(one);
}

TEST_F(Collab, PartnerPosesThatAreNotFiniteOrHugeAreRefusedWithALineAndTheLastGoodOneStays)
{
    StartServer();
    // TWO writes its pose once and then only its heartbeat; the test writes the bad poses.
    ScriptedPartner partner;
    ScriptedPartner::Script script;
    script.poseEveryMs = 100000000;
    script.speed = 1e-9;
    ASSERT_TRUE(partner.Start(port, script));
    Kolm* one = StartKolm("Sou o cliente UM!\n", ONE_START);
    const std::string good = KolmPositionLine("Posicao do Parceiro:", TWO_START);
    ASSERT_TRUE(Await(one, good, 0)) << Tail(one->process.Out());
    ASSERT_EQ(ConnectToRemoteMemory("127.0.0.1", (unsigned short)port), 1);

    struct Case
    {
        double x;
        const char* shown;
    } cases[] = {{std::nan(""), "nan"}, {1e308, "1e+308"}, {-INFINITY, "-inf"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.shown);
        size_t from = one->process.Out().size();
        double pose[3] = {c.x, 1.5, -1};
        WriteOnRemoteMemoryIP(pose, ROW_TWO.position, sizeof pose);
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        std::string after = one->process.Out().substr(from);
        const std::string refusal =
            "Pose of client TWO refused (not finite, or beyond 1e6): " + std::string(c.shown) +
            ", 1.5, -1, heading 180\n";
        size_t refusals = Count(after, "refused");
        EXPECT_NE(after.find(refusal), std::string::npos) << Tail(after);
        // At most one line a second.
        EXPECT_GE(refusals, 1u);
        EXPECT_LE(refusals, 4u);
        for (const std::string& line : Lines(after))
        {
            if (line.compare(0, 7, "Posicao") == 0)
            {
                ASSERT_EQ(line + "\n", good);
            }
            EXPECT_LE(line.size(), 100u);
        }
    }
    // A good pose is drawn again.
    double pose[3] = {3, 1.5, -1};
    WriteOnRemoteMemoryIP(pose, ROW_TWO.position, sizeof pose);
    EXPECT_TRUE(Await(one, KolmPositionLine("Posicao do Parceiro:", Point{3, 1.5, -1}), 0));
    partner.Stop();
    EndWithEscape(one);
}

// A server that answers nothing it is asked and floods replies nobody asked
// for, reading nothing.
struct FloodingServer
{
    StandInServer server;

    bool Start(int port)
    {
        MemoryMessage reply = Record(MEMORY_MSG_REPLY, ROW_ONE.slot, 4, "\x0b\0\0\0");
        std::string burst;
        for (int i = 0; i < 50; i++)
            burst.append((const char*)&reply, RECORD);
        StandInServer::Handlers h;
        h.tick = [burst](StandInServer::Connection& c)
        { send(c.fd, burst.data(), burst.size(), MSG_DONTWAIT | MSG_NOSIGNAL); };
        StandInServer::Options o;
        o.port = port;
        o.reads = false;
        o.roundMs = 5;
        return server.Start(h, o);
    }
};

TEST_F(Collab, ServerFloodingRepliesNobodyAskedForIsNamedAndLeftWhileKolmDrawsOn)
{
    FloodingServer flood;
    ASSERT_TRUE(flood.Start(port));
    Kolm* k = Launch();
    const std::string line = "Memory Server 127.0.0.1:" + std::to_string(port) + " sent a reply";
    size_t said = k->process.WaitFor(line, 20);
    ASSERT_NE(said, std::string::npos) << k->process.Out();
    k->window = FindWindowOfPid(k->process.Pid(), 20);
    ASSERT_NE(k->window, 0u);
    ASSERT_TRUE(Await(k, "User:", said));
    Press(k, "Up");
    ASSERT_TRUE(Await(k, KolmPositionLine("User:", Point{0, 1.5, 4}), said));
    EXPECT_EQ(WindowTitle(k->window), "Cliente não conectado ao Servidor!!");
    EXPECT_EQ(Count(k->process.Out(), "Memory Server 127.0.0.1"), 1u) << Tail(k->process.Out());
    EndWithEscape(k);
}

// Where owners are served, no stranger can store into an identity's words;
// on a server without them, it can.
TEST_F(Collab, OverwrittenIdentityIsNoticedAndNeverHeldByTwoCopies)
{
    StartServer({"--no-owners"});
    Kolm* one = StartKolm("Sou o cliente UM!\n", ONE_START);
    Kolm* two = StartKolm("Sou o cliente DOIS!\n", TWO_START);
    ASSERT_TRUE(Await(one, KolmPositionLine("Posicao do Parceiro:", TWO_START), 0));
    size_t from = two->process.Out().size();
    // A stranger frees TWO's slot, and a new copy starts at once.
    ASSERT_EQ(ConnectToRemoteMemory("127.0.0.1", (unsigned short)port), 1);
    int zero = 0;
    WriteOnRemoteMemoryIP(&zero, ROW_TWO.slot, sizeof zero);
    ReadShared<int>(ROW_TWO.slot);
    Kolm* newcomer = Launch();
    ASSERT_NE(newcomer->process.WaitFor("Conexão bem sucedida !\n", 20), std::string::npos);
    newcomer->window = FindWindowOfPid(newcomer->process.Pid(), 20);
    ASSERT_NE(two->process.WaitFor(
                  "The identity slot of client TWO no longer holds our claim: claiming again.\n",
                  20, from),
              std::string::npos)
        << Tail(two->process.Out());
    // Once both have settled (a claim watches the holders for a lease at most),
    // one of them is TWO and the other takes the next identity, 3.
    auto settled = [](Kolm* k)
    {
        std::string out = k->process.Out();
        size_t two = out.rfind("Sou o cliente DOIS!\n"), three = out.rfind("Sou o cliente 3!\n");
        return two != std::string::npos && (three == std::string::npos || two > three) ? "TWO"
               : three != std::string::npos                                            ? "3"
                                                                                       : "";
    };
    auto start = std::chrono::steady_clock::now();
    while (SecondsSince(start) < 20 &&
           (std::string(settled(two)).empty() || std::string(settled(newcomer)).empty() ||
            two->process.Out().rfind("claiming again") > two->process.Out().rfind("Sou o")))
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string a = settled(two), b = settled(newcomer);
    EXPECT_TRUE((a == "TWO" && b == "3") || (a == "3" && b == "TWO"))
        << "the old TWO: " << a << ", the newcomer: " << b;
    EXPECT_EQ(ReadShared<int>(ROW_TWO.slot), 22);
    EXPECT_EQ(ReadShared<int>(ROW_THREE.slot), 33);
    for (Kolm* k : {newcomer, two, one})
        EndWithEscape(k);
}

TEST_F(Collab, OnAServerWithoutTheClaimRecordTheCopiesClaimByTokenAndMeet)
{
    EarlierServer earlier;
    ASSERT_TRUE(earlier.Start(port));
    const std::string byToken = "Memory Server 127.0.0.1:" + std::to_string(port) +
                                " does not know the claim record: claiming by token.\n";
    Kolm* one = StartKolm(byToken, ONE_START);
    ASSERT_NE(one->process.WaitFor("Sou o cliente UM!\n", 20), std::string::npos);
    MoveWindow(one, 400);
    Kolm* two = StartKolm(byToken, TWO_START);
    ASSERT_NE(two->process.WaitFor("Sou o cliente DOIS!\n", 20), std::string::npos);
    EXPECT_EQ(WindowTitle(one->window), "Client ONE - Connected !");
    EXPECT_EQ(WindowTitle(two->window), "Client TWO - Connected !");
    ASSERT_TRUE(Await(one, KolmPositionLine("Posicao do Parceiro:", TWO_START), 0));
    ASSERT_TRUE(Await(two, KolmPositionLine("Posicao do Parceiro:", ONE_START), 0));
    EndWithEscape(one);
    EndWithEscape(two);
    int slots[2];
    memcpy(&slots[0], earlier.memory.data() + ROW_ONE.slot, 4);
    memcpy(&slots[1], earlier.memory.data() + ROW_TWO.slot, 4);
    EXPECT_EQ(slots[0], 0);
    EXPECT_EQ(slots[1], 0);
}

} // namespace
