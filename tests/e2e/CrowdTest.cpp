// Eight users in one world: a real kolm-memory-server on a loopback port and
// eight real kolm windows on one private X server. Each copy must draw the
// seven others, each in a colour of its own, and name them on its console;
// a ninth copy is refused and writes nothing; an identity given back with
// Escape, or freed by its lease after SIGKILL, goes to the next copy.
#include "DelayProxy.h"
#include "MemoryPeer.h"
#include "XWindow.h"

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
    return Start{3 * cos(a), 2 + 3 * sin(a)};
}

std::string Number(double v)
{
    char text[16];
    snprintf(text, sizeof text, "%7.2f", v);
    return text;
}

std::string ClaimLine(int number)
{
    if (number == 1)
        return "Sou o cliente UM!\n";
    if (number == 2)
        return "Sou o cliente DOIS!\n";
    return "Sou o cliente " + std::to_string(number) + "!\n";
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

// The users' colours by hue, as lighting leaves it: the lit colour of a box is
// its colour times the light plus white highlights, so where no channel is
// clipped the hue is the colour's own.
const double HUES[USERS] = {
    331, // 1 Rosa
    120, // 2 Verde
    60,  // 3 Amarelo
    180, // 4 Ciano
    280, // 5 Roxo
    90,  // 6 Lima
    150, // 7 Turquesa
    210, // 8 Celeste
};
const char* const COLOUR_NAMES[USERS] = {"Rosa", "Verde", "Amarelo",  "Ciano",
                                         "Roxo", "Lima",  "Turquesa", "Celeste"};

// Pixels of each user's colour in the window: clipped and nearly grey pixels
// say nothing of their hue and are left out.
std::vector<int> ColourCounts(unsigned long window)
{
    std::vector<int> counts(USERS, 0);
    std::string path = ::testing::TempDir() + "crowd-" + std::to_string(getpid()) + ".ppm";
    if (!SaveWindowPpm(window, path))
        return counts;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, depth = 0;
    in >> magic >> w >> h >> depth;
    in.get();
    std::vector<unsigned char> pixels((size_t)w * h * 3);
    in.read((char*)pixels.data(), (std::streamsize)pixels.size());
    unlink(path.c_str());
    for (size_t i = 0; i + 2 < pixels.size(); i += 3)
    {
        int r = pixels[i], g = pixels[i + 1], b = pixels[i + 2];
        int mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
        if (mx >= 250 || mx - mn < 40)
            continue;
        double d = mx - mn, hue;
        if (mx == r)
            hue = 60 * std::fmod((g - b) / d + 6, 6.0);
        else if (mx == g)
            hue = 60 * ((b - r) / d + 2);
        else
            hue = 60 * ((r - g) / d + 4);
        for (int u = 0; u < USERS; u++)
        {
            double off = std::fabs(hue - HUES[u]);
            if (std::min(off, 360 - off) <= 10)
                counts[u]++;
        }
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
    }

    void TearDown() override
    {
        for (auto& c : copies)
        {
            if (c->window != 0 && !c->process.Exited())
                PressKey(c->window, "Escape");
            if (!c->process.Wait(15))
                c->process.Kill(SIGKILL);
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
        EXPECT_TRUE(c->process.Start({KOLM_BINARY}, {Setting(port)}));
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
            std::vector<int> counts = ColourCounts(c->window);
            for (int u = 0; u < USERS; u++)
                most[u] = std::max(most[u], counts[u]);
        }
        EXPECT_TRUE(PressKey(c->window, "Left Left Left Left Left Left Left Left Left"));
        return most;
    }

    TestXServer x;
    TestProcess server;
    int port = 0;
    std::vector<std::unique_ptr<Copy>> copies;
};

template <typename T> T ReadShared(unsigned short address)
{
    T value{};
    ReadFromRemoteMemoryIP(&value, address, sizeof value);
    return value;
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

    // Each sees the seven others in seven colours, and nobody in its own.
    for (int n = 1; n <= USERS; n++)
    {
        SCOPED_TRACE("seen by user " + std::to_string(n));
        std::vector<int> counts = LookAround(users[n]);
        for (int u = 1; u <= USERS; u++)
        {
            if (u == n)
                continue;
            EXPECT_GE(counts[u - 1], 40) << COLOUR_NAMES[u - 1] << " (user " << u << ")";
        }
    }

    // A ninth copy, all eight identities held by live copies, gets none; it
    // goes through a proxy so that all it sends is seen.
    ASSERT_EQ(ConnectToRemoteMemory("127.0.0.1", (unsigned short)port), 1);
    std::vector<uint32_t> before;
    for (unsigned short a : {44, 48, 88, 92})
        before.push_back(ReadShared<uint32_t>(a));
    for (int n = 3; n <= USERS; n++)
        for (int word = 0; word < 2; word++)
            before.push_back(
                ReadShared<uint32_t>((unsigned short)(2048 + 12 * (n - 3) + 4 * word)));
    DelayProxy watch;
    ASSERT_TRUE(watch.Start(port, 0));
    copies.push_back(std::make_unique<Copy>());
    Copy* ninth = copies.back().get();
    ASSERT_TRUE(ninth->process.Start({KOLM_BINARY}, {Setting(watch.Port())}));
    ASSERT_NE(ninth->process.WaitFor("Conexão bem sucedida !\nIdentificação não definida !!\n", 40),
              std::string::npos)
        << ninth->process.Out();
    ninth->window = FindWindowOfPid(ninth->process.Pid(), 30);
    ASSERT_NE(ninth->window, 0u);
    EXPECT_EQ(WindowTitle(ninth->window), "Identificação não definida !!");
    size_t at = ninth->process.Out().size();
    for (int frame = 0; frame < 5; frame++)
        at = ninth->process.WaitFor("User:", 10, at);
    EXPECT_EQ(ninth->process.Out().find("Posicao"), std::string::npos);
    ASSERT_TRUE(PressKey(ninth->window, "Escape"));
    ASSERT_TRUE(ninth->process.Wait(15));
    EXPECT_EQ(ninth->process.ExitCode(), 0);
    std::string sent = watch.SentBy(0);
    ASSERT_GT(sent.size(), 2 * RECORD);
    ASSERT_EQ(sent.size() % RECORD, 0u);
    for (size_t i = 0; i < sent.size(); i += RECORD)
    {
        MemoryMessage m;
        memcpy(&m, sent.data() + i, RECORD);
        SCOPED_TRACE(i / RECORD);
        ASSERT_TRUE(m.Type == MSG_READ || m.Type == MSG_SWAP) << m.Type;
        if (m.Type == MSG_SWAP)
        {
            uint32_t words[2];
            memcpy(words, m.Data, sizeof words);
            EXPECT_EQ(words[0], 0u) << "a swap of a word in use";
        }
    }
    std::vector<uint32_t> after;
    for (unsigned short a : {44, 48, 88, 92})
        after.push_back(ReadShared<uint32_t>(a));
    for (int n = 3; n <= USERS; n++)
        for (int word = 0; word < 2; word++)
            after.push_back(ReadShared<uint32_t>((unsigned short)(2048 + 12 * (n - 3) + 4 * word)));
    EXPECT_EQ(after, before);
    CloseConnectionToRemoteMemory();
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

    // Killed, 5 is freed by its lease: the others stop drawing it, and the
    // next copy takes it.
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
    // The lease is 3 s; the rest is the new copy's start on a busy machine.
    EXPECT_LT(seconds, 30.0);
    EXPECT_GE(seconds, 3.0) << "the identity was taken before its lease ran out";
    EXPECT_EQ(WindowTitle(third->window), Title(5));
    size_t from = users[1]->process.Out().size();
    EXPECT_NE(users[1]->process.WaitFor(PartnerLine(1, 5), 30, from), std::string::npos);
}

} // namespace
