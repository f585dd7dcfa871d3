// Eight users in one world: a real kolm-memory-server on a loopback port and
// eight real kolm windows on one private X server. Each copy must draw the
// seven others, each in a colour of its own, and name them on its console;
// a ninth copy is refused and writes nothing; an identity given back with
// Escape, or freed by its lease after SIGKILL, goes to the next copy.
#include "DelayProxy.h"
#include "Kolm_Layout.h"
#include "MemoryPeer.h"
#include "XWindow.h"

#include <algorithm>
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

namespace
{

const int USERS = 8;

struct Start
{
    double x, z;
};

// Where each user number starts: ONE and TWO as they always did, the others on
// the ring through them (3 units about (0, 2)), 45 degrees of it apart.
Start StartOf(int number)
{
    static const double angles[] = {90, 270, 0, 180, 315, 225, 45, 135};
    double a = angles[number - 1] * M_PI / 180.0;
    // As Kolm rounds them: a start on an axis is 0, not -0.
    return Start{std::round(3 * cos(a) * 1e6) / 1e6 + 0.0,
                 std::round((2 + 3 * sin(a)) * 1e6) / 1e6 + 0.0};
}

std::string Number(double v)
{
    char text[16];
    snprintf(text, sizeof text, "%7.2f", v);
    return text;
}

std::string Title(int number)
{
    if (number == 1)
        return "Client ONE - Connected !";
    if (number == 2)
        return "Client TWO - Connected !";
    return "Client " + std::to_string(number) + " - Connected !";
}

// The line a viewer prints for another user: the partner of a session of two
// keeps its own line, every other user is named by number.
std::string PartnerLine(int viewer, int other)
{
    Start p = StartOf(other);
    bool pair = (viewer == 1 && other == 2) || (viewer == 2 && other == 1);
    std::string label =
        pair ? "Posicao do Parceiro:" : "Posicao do Parceiro " + std::to_string(other) + ":";
    return label + " " + Number(p.x) + ", " + Number(1.5) + ", " + Number(p.z) + "\n";
}

// Every other user's line, in identity order, as one frame prints them.
std::string PartnerBlock(int viewer)
{
    std::string block;
    for (int other = 1; other <= USERS; other++)
        if (other != viewer)
            block += PartnerLine(viewer, other);
    return block;
}

// The users' colours, then the world's (floor, post, noses and pointer).
const double COLOURS[][3] = {
    {0.98, 0.0, 0.47}, // 1 Rosa
    {0.0, 1.0, 0.0},   // 2 Verde
    {1.0, 1.0, 0.0},   // 3 Amarelo
    {0.0, 1.0, 1.0},   // 4 Ciano
    {0.6, 0.4, 0.7},   // 5 Roxo
    {0.5, 1.0, 0.0},   // 6 Lima
    {0.0, 1.0, 0.5},   // 7 Turquesa
    {0.0, 0.5, 1.0},   // 8 Celeste
    {0.6, 0.4, 0.12},  // Marron
    {1.0, 0.0, 0.0},   // Vermelho
    {0.0, 0.0, 1.0},   // Azul
};
const int COLOUR_COUNT = (int)(sizeof COLOURS / sizeof COLOURS[0]);
const char* const COLOUR_NAMES[USERS] = {"Rosa", "Verde", "Amarelo",  "Ciano",
                                         "Roxo", "Lima",  "Turquesa", "Celeste"};

// How far pixel p (0 to 255) is from colour c lit: each light gives the box
// its colour times a factor, the highlights add white, and each channel is
// clipped at 255. The best factor is searched; the white is what the channels
// that are not clipped say.
double LitDistance(const double* c, const int* p)
{
    double best = 1e9;
    for (double light = 0.3; light <= 2.0; light += 0.02)
    {
        double white = 0;
        int unclipped = 0;
        for (int k = 0; k < 3; k++)
            if (p[k] < 250)
            {
                white += p[k] / 255.0 - c[k] * light;
                unclipped++;
            }
        white = unclipped > 0 && white > 0 ? white / unclipped : 0;
        double worst = 0;
        for (int k = 0; k < 3; k++)
        {
            double lit = std::min(1.0, c[k] * light + white) * 255;
            worst = std::max(worst, std::fabs(lit - p[k]));
        }
        best = std::min(best, worst);
    }
    return best;
}

// Pixels of each user's colour in the window: a pixel counts for the colour
// that explains it clearly better than any other; dark, grey and white pixels
// say nothing and are left out.
std::vector<int> ColourCounts(unsigned long window, const std::string& keep = "")
{
    std::vector<int> counts(USERS, 0);
    std::string path =
        !keep.empty() ? keep : ::testing::TempDir() + "crowd-" + std::to_string(getpid()) + ".ppm";
    if (!SaveWindowPpm(window, path))
        return counts;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, depth = 0;
    in >> magic >> w >> h >> depth;
    in.get();
    std::vector<unsigned char> pixels((size_t)w * h * 3);
    in.read((char*)pixels.data(), (std::streamsize)pixels.size());
    if (keep.empty())
        unlink(path.c_str());
    for (size_t i = 0; i + 2 < pixels.size(); i += 3)
    {
        int p[3] = {pixels[i], pixels[i + 1], pixels[i + 2]};
        int mx = std::max(p[0], std::max(p[1], p[2])), mn = std::min(p[0], std::min(p[1], p[2]));
        if (mx < 40 || mx - mn < 30)
            continue;
        int best = -1;
        double bestDistance = 1e9, second = 1e9;
        for (int k = 0; k < COLOUR_COUNT; k++)
        {
            double d = LitDistance(COLOURS[k], p);
            if (d < bestDistance)
            {
                second = bestDistance;
                bestDistance = d;
                best = k;
            }
            else if (d < second)
                second = d;
        }
        if (best >= 0 && best < USERS && bestDistance <= 10 && second >= bestDistance + 6)
            counts[best]++;
    }
    return counts;
}

struct Copy
{
    TestProcess process;
    unsigned long window = 0;
    int number = 0;
};

class Crowd : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.Start(1280, 1024));
        port = FreeLoopbackPort();
        ASSERT_GT(port, 0);
        ASSERT_TRUE(StartMemoryServer(server, MEMORY_SERVER, port, {"--quiet"}));
        // The copies reach the server through a link of their own, so that what
        // each sends is seen.
        ASSERT_TRUE(link.Start(port, 0));
    }

    void TearDown() override
    {
        for (auto& c : copies)
        {
            EndWithEscapeOrKill(c->process, c->window, 15);
        }
        server.Kill(SIGTERM);
        server.Wait(5);
    }

    std::string Setting(int serverPort) const
    {
        return "KOLM_SERVER=127.0.0.1:" + std::to_string(serverPort);
    }

    // Starts a copy that must become user number, in its own place of a grid of
    // windows, and waits for its first frame at its start.
    Copy* Join(int number, int cell)
    {
        copies.push_back(std::make_unique<Copy>());
        Copy* c = copies.back().get();
        c->number = number;
        EXPECT_TRUE(c->process.Start({KOLM_BINARY}, {Setting(link.Port())}));
        EXPECT_NE(c->process.WaitFor(ClaimLine(number), 40), std::string::npos) << c->process.Out();
        c->window = FindWindowOfPid(c->process.Pid(), 30);
        EXPECT_NE(c->window, 0u);
        RunCommand("xdotool windowmove --sync " + std::to_string(c->window) + " " +
                   std::to_string(cell % 3 * 360) + " " + std::to_string(cell / 3 * 260) +
                   " 2>/dev/null");
        Start s = StartOf(number);
        std::string eye = "User: " + Number(s.x) + ", " + Number(1.5) + ", " + Number(s.z) + "\n";
        EXPECT_NE(c->process.WaitFor(eye, 40), std::string::npos) << c->process.Out();
        return c;
    }

    // Waits for a stretch of frames that print no line of user number.
    static bool LinesOfStop(Copy* c, int number)
    {
        std::string label = "Posicao do Parceiro " + std::to_string(number) + ":";
        for (int attempt = 0; attempt < 40; attempt++)
        {
            size_t at = c->process.Out().size();
            for (int frame = 0; frame < 4 && at != std::string::npos; frame++)
                at = c->process.WaitFor("User:", 10, at);
            size_t from = at;
            for (int frame = 0; frame < 8 && at != std::string::npos; frame++)
                at = c->process.WaitFor("User:", 10, at);
            if (at == std::string::npos)
                return false;
            std::string stretch = c->process.Out().substr(from, at - from);
            if (stretch.find(label) == std::string::npos)
                return true;
        }
        return false;
    }

    static std::string ViewPath(int number, int quarter)
    {
        return ::testing::TempDir() + "crowd-" + std::to_string(getpid()) + "-user" +
               std::to_string(number) + "-view" + std::to_string(quarter) + ".ppm";
    }

    // The most pixels of each colour the copy shows, looking about in four
    // headings a quarter turn apart (nobody in a ring sees all the others at once).
    static std::vector<int> LookAround(Copy* c)
    {
        std::vector<int> most(USERS, 0);
        for (int quarter = 0; quarter < 4; quarter++)
        {
            if (quarter > 0)
            {
                EXPECT_TRUE(PressKey(c->window, "Left Left Left Left Left Left Left Left Left"));
            }
            size_t at = c->process.Out().size();
            for (int frame = 0; frame < 6 && at != std::string::npos; frame++)
                at = c->process.WaitFor("User:", 10, at);
            // The views are kept, to be looked at when a colour is missing.
            std::vector<int> counts = ColourCounts(c->window, ViewPath(c->number, quarter));
            for (int u = 0; u < USERS; u++)
                most[u] = std::max(most[u], counts[u]);
        }
        EXPECT_TRUE(PressKey(c->window, "Left Left Left Left Left Left Left Left Left"));
        return most;
    }

    TestXServer x;
    TestProcess server;
    int port = 0;
    DelayProxy link;
    std::vector<std::unique_ptr<Copy>> copies;
};

template <typename T> T ReadShared(unsigned short address)
{
    T value{};
    ReadFromRemoteMemoryIP(&value, address, sizeof value);
    return value;
}

// The slot and the token of every identity, as the test's connection reads them.
std::vector<uint32_t> SlotsAndTokens()
{
    std::vector<uint32_t> words;
    for (const KolmLayout::IdentityRow& r : KolmLayout::IDENTITIES)
    {
        words.push_back(ReadShared<uint32_t>(r.slot));
        words.push_back(ReadShared<uint32_t>(r.token));
    }
    return words;
}

TEST_F(Crowd, EightUsersSeeEachOtherInTheirOwnColoursAndANinthIsRefusedWritingNothing)
{
    Copy* users[USERS + 1] = {};
    for (int n = 1; n <= USERS; n++)
        users[n] = Join(n, n - 1);
    for (int n = 1; n <= USERS; n++)
    {
        SCOPED_TRACE("user " + std::to_string(n));
        EXPECT_EQ(WindowTitle(users[n]->window), Title(n));
        // Every other user, in identity order, at its start.
        EXPECT_NE(users[n]->process.WaitFor(PartnerBlock(n), 30), std::string::npos)
            << users[n]->process.Out().substr(
                   users[n]->process.Out().size() > 900 ? users[n]->process.Out().size() - 900 : 0);
    }

    // A steady session: each copy sends nothing but writes (its pose when it
    // changes, its heartbeat), well within 12 kB/s.
    ASSERT_EQ(link.Connections(), (size_t)USERS);
    std::vector<size_t> sentBefore;
    for (size_t c = 0; c < USERS; c++)
        sentBefore.push_back(link.SentBy(c).size());
    auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    for (size_t c = 0; c < USERS; c++)
    {
        SCOPED_TRACE("connection " + std::to_string(c));
        std::string sent = link.SentBy(c).substr(sentBefore[c]);
        sent.resize(sent.size() / RECORD * RECORD);
        int reads = 0;
        for (size_t i = 0; i < sent.size(); i += RECORD)
            reads += sent[i] != MEMORY_MSG_WRITE;
        double rate = sent.size() / seconds;
        printf("connection %zu sends %.0f bytes/s, %d requests not writes\n", c, rate, reads);
        EXPECT_EQ(reads, 0);
        EXPECT_LE(rate, 12000);
        EXPECT_GT(rate, 0) << "no heartbeat";
    }

    // Each sees the seven others in seven colours, and none in its own. TWO
    // starts a unit before the post, which hides ONE from it: it carries its
    // post two units behind its back first, and comes back.
    ASSERT_TRUE(PressKey(users[2]->window, "p Down Down l Up Up"));
    size_t back = users[2]->process.WaitFor("User:", 20, users[2]->process.Out().size());
    // (x may come back as -0.00 after the walk.)
    ASSERT_NE(users[2]->process.WaitFor(", " + Number(1.5) + ", " + Number(-1) + "\n", 20, back),
              std::string::npos)
        << users[2]->process.Out().substr(back == std::string::npos ? 0 : back, 400);
    for (int n = 1; n <= USERS; n++)
    {
        SCOPED_TRACE("seen by user " + std::to_string(n));
        // The user before has just turned about: the others draw it a little
        // behind, and the view is of avatars standing still.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        std::vector<int> counts = LookAround(users[n]);
        std::string row;
        for (int u = 0; u < USERS; u++)
            row += " " + std::to_string(counts[u]);
        printf("user %d sees%s\n", n, row.c_str());
        for (int u = 1; u <= USERS; u++)
        {
            // Far avatars show little more than their noses; a stray pixel
            // takes no colour (the own colour stays at none).
            if (u == n)
                EXPECT_LT(counts[u - 1], 8) << "its own colour, " << COLOUR_NAMES[u - 1];
            else
                EXPECT_GE(counts[u - 1], 8) << COLOUR_NAMES[u - 1] << " (user " << u << ")";
        }
        if (!HasFailure())
            for (int quarter = 0; quarter < 4; quarter++)
                unlink(ViewPath(n, quarter).c_str());
    }

    // A ninth copy, all eight identities held by live copies, gets none; it
    // goes through a proxy so that all it sends is seen.
    ASSERT_EQ(ConnectToRemoteMemory("127.0.0.1", (unsigned short)port), 1);
    std::vector<uint32_t> before = SlotsAndTokens();
    DelayProxy watch;
    ASSERT_TRUE(watch.Start(port, 0));
    copies.push_back(std::make_unique<Copy>());
    Copy* ninth = copies.back().get();
    ASSERT_TRUE(ninth->process.Start({KOLM_BINARY}, {Setting(watch.Port())}));
    size_t connected = ninth->process.WaitFor("Conexão bem sucedida !\n", 40);
    ASSERT_NE(connected, std::string::npos) << ninth->process.Out();
    ASSERT_NE(ninth->process.WaitFor("Identificação não definida !!\n", 40, connected),
              std::string::npos)
        << ninth->process.Out();
    ninth->window = FindWindowOfPid(ninth->process.Pid(), 30);
    ASSERT_NE(ninth->window, 0u);
    EXPECT_EQ(WindowTitle(ninth->window), "Identificação não definida !!");
    size_t at = ninth->process.Out().size();
    for (int frame = 0; frame < 10; frame++)
        at = ninth->process.WaitFor("User:", 10, at);
    EXPECT_EQ(ninth->process.Out().find("Posicao"), std::string::npos);
    std::string sent = watch.SentBy(0);
    ASSERT_GT(sent.size(), 2 * RECORD);
    ASSERT_EQ(sent.size() % RECORD, 0u);
    // It reads and swaps only free words while it claims, then, waiting,
    // watches the identities' words and reads nothing more.
    int watches = 0, readsAfterWatches = 0;
    for (size_t i = 0; i < sent.size(); i += RECORD)
    {
        MemoryMessage m;
        memcpy(&m, sent.data() + i, RECORD);
        SCOPED_TRACE(i / RECORD);
        ASSERT_TRUE(m.Type == MEMORY_MSG_READ || m.Type == MEMORY_MSG_SWAP ||
                    m.Type == MEMORY_MSG_WATCH || m.Type == MEMORY_MSG_UNWATCH ||
                    m.Type == MEMORY_MSG_OWN)
            << m.Type;
        if (m.Type == MEMORY_MSG_WATCH)
        {
            watches++;
            readsAfterWatches = 0;
        }
        // The watch probed before the claim, ended at once, is none of the wait's.
        if (m.Type == MEMORY_MSG_UNWATCH)
            watches--;
        readsAfterWatches += m.Type == MEMORY_MSG_READ;
        if (m.Type == MEMORY_MSG_SWAP)
        {
            uint32_t words[2];
            memcpy(words, m.Data, sizeof words);
            EXPECT_EQ(words[0], 0u) << "a swap of a word in use";
        }
    }
    EXPECT_EQ(watches, 4) << "the words of every identity, in four ranges";
    EXPECT_EQ(readsAfterWatches, 0);
    EXPECT_EQ(SlotsAndTokens(), before);
    CloseConnectionToRemoteMemory();

    // ONE leaves: the waiting copy takes its identity at once and starts where ONE starts.
    size_t waited = ninth->process.Out().size();
    ASSERT_TRUE(PressKey(users[1]->window, "Escape"));
    ASSERT_TRUE(users[1]->process.Wait(15));
    size_t took = ninth->process.WaitFor("Sou o cliente UM!\n", 10, waited);
    ASSERT_NE(took, std::string::npos) << ninth->process.Out().substr(waited);
    EXPECT_NE(ninth->process.WaitFor("User: " + Number(0) + ", " + Number(1.5) + ", " + Number(5),
                                     10, took),
              std::string::npos);
    EXPECT_NE(ninth->process.WaitFor("Posicao do Parceiro:", 10, took), std::string::npos);
    EXPECT_EQ(WindowTitle(ninth->window), "Client ONE - Connected !");
    ASSERT_TRUE(PressKey(ninth->window, "Escape"));
    ASSERT_TRUE(ninth->process.Wait(15));
    EXPECT_EQ(ninth->process.ExitCode(), 0);
}

TEST_F(Crowd, UserFiveLeavingOrKilledDisappearsFromTheOthersAndTheNextCopyBecomesFive)
{
    Copy* users[USERS + 1] = {};
    for (int n = 1; n <= USERS; n++)
        users[n] = Join(n, n - 1);
    for (int n = 1; n <= USERS; n++)
    {
        ASSERT_NE(users[n]->process.WaitFor(PartnerBlock(n), 30), std::string::npos)
            << "user " << n;
    }

    // User 1 looks along -z: 5 stands in its view, beyond the post.
    EXPECT_GE(ColourCounts(users[1]->window)[4], 40);
    // Escape gives 5 back: the other seven stop drawing it at once, and the
    // next copy is 5.
    ASSERT_TRUE(PressKey(users[5]->window, "Escape"));
    ASSERT_TRUE(users[5]->process.Wait(15));
    EXPECT_EQ(users[5]->process.ExitCode(), 0);
    for (int n = 1; n <= USERS; n++)
    {
        if (n == 5)
            continue;
        EXPECT_TRUE(LinesOfStop(users[n], 5)) << "user " << n << " still sees 5";
    }
    EXPECT_LT(ColourCounts(users[1]->window)[4], 10) << "the left user is still drawn";
    Copy* again = Join(5, 4);
    for (int n = 1; n <= USERS; n++)
    {
        if (n == 5)
            continue;
        size_t from = users[n]->process.Out().size();
        EXPECT_NE(users[n]->process.WaitFor(PartnerLine(n, 5), 30, from), std::string::npos)
            << "user " << n << " does not see the new 5";
    }
    EXPECT_NE(again->process.WaitFor(PartnerBlock(5), 30), std::string::npos);

    // Killed, 5 is freed at once (the server zeroes the words and pose it
    // owned): the others stop drawing it, and the next copy takes it.
    again->process.Kill(SIGKILL);
    ASSERT_TRUE(again->process.Wait(10));
    auto killed = std::chrono::steady_clock::now();
    for (int n = 1; n <= USERS; n++)
    {
        if (n == 5)
            continue;
        EXPECT_TRUE(LinesOfStop(users[n], 5)) << "user " << n << " still draws the ghost";
    }
    Copy* third = Join(5, 4);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    EXPECT_LT(seconds, 30.0);
    EXPECT_EQ(WindowTitle(third->window), Title(5));
    size_t from = users[1]->process.Out().size();
    EXPECT_NE(users[1]->process.WaitFor(PartnerLine(1, 5), 30, from), std::string::npos);
}

} // namespace
