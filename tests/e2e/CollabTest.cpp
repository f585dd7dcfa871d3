// Two users meeting as users meet: a real kolm-memory-server on a loopback
// port and real kolm windows on a private X server, keys pressed with xdotool,
// console lines, window titles and the pixels of the partner's avatar read back.
#include "MemoryPeer.h"
#include "XWindow.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

const int W = 350;
const int H = 250;

struct Point
{
    double x, y, z;
};

// The avatar's faces turned towards the viewer carry a strong white highlight,
// so its colour shows in the order of the channels: pink (0.98, 0, 0.47) keeps
// red over blue over green, green keeps green over both.
bool IsPink(Rgb c)
{
    return c.r >= 200 && c.r >= c.b && c.b >= c.g + 10;
}
bool IsGreen(Rgb c)
{
    return c.g >= 200 && c.g >= c.r + 10 && c.g >= c.b + 10;
}

// Where Kolm's camera (90 degrees high, at the eye, looking at the target one
// unit ahead along the heading) draws a world point: column and row from the top.
void Project(Point eye, double headingDegrees, Point p, int* column, int* row)
{
    const double a = headingDegrees * M_PI / 180.0;
    // Forward is -z turned by the heading about +y; right is forward x up.
    Point f = {-sin(a), 0, -cos(a)};
    Point s = {cos(a), 0, -sin(a)};
    Point d = {p.x - eye.x, p.y - eye.y, p.z - eye.z};
    double depth = d.x * f.x + d.y * f.y + d.z * f.z;
    double x = (d.x * s.x + d.z * s.z) / (depth * W / H);
    double y = d.y / depth;
    *column = (int)lround((x + 1) / 2 * W);
    *row = (int)lround((1 - y) / 2 * H);
}

// Points of an avatar standing at position, above and below its blue nose. The
// lower part of the head catches the least of the highlight.
Point Head(Point position)
{
    return Point{position.x, position.y + 0.35, position.z};
}
Point LowerHead(Point position)
{
    return Point{position.x, position.y - 0.35, position.z};
}

std::string EyeLine(const char* label, Point p)
{
    char line[96];
    snprintf(line, sizeof line, "%s %7.2f, %7.2f, %7.2f\n", label, p.x, p.y, p.z);
    return line;
}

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
        ASSERT_TRUE(x.Start());
        port = FreeLoopbackPort();
        ASSERT_GT(port, 0);
    }

    void TearDown() override
    {
        for (auto& k : kolms)
        {
            if (k->window != 0 && !k->process.Exited())
                PressKey(k->window, "Escape");
            if (!k->process.Wait(10))
                k->process.Kill(SIGKILL);
        }
        server.Kill(SIGTERM);
        server.Wait(5);
    }

    void StartServer()
    {
        ASSERT_TRUE(StartMemoryServer(server, MEMORY_SERVER, port, {"--quiet"}))
            << "the server did not come up";
    }

    std::string ServerSetting() const { return "KOLM_SERVER=127.0.0.1:" + std::to_string(port); }

    // Starts a kolm, waits for its identity line, its window and its first eye line.
    Kolm* StartKolm(const std::string& identityLine, Point eye)
    {
        kolms.push_back(std::make_unique<Kolm>());
        Kolm* k = kolms.back().get();
        EXPECT_TRUE(k->process.Start({KOLM_BINARY}, {ServerSetting()}));
        EXPECT_NE(k->process.WaitFor(identityLine, 20), std::string::npos) << k->process.Out();
        k->window = FindWindowOfPid(k->process.Pid(), 20);
        EXPECT_NE(k->window, 0u);
        EXPECT_NE(k->process.WaitFor(EyeLine("User:", eye), 20), std::string::npos)
            << Tail(k->process.Out());
        return k;
    }

    static std::string Tail(const std::string& s)
    {
        return s.substr(s.size() > 600 ? s.size() - 600 : 0);
    }

    // Waits until text appears after everything printed so far, and a few frames more.
    static bool Await(Kolm* k, const std::string& text, size_t from)
    {
        size_t at = k->process.WaitFor(text, 20, from);
        for (int frame = 0; frame < 3 && at != std::string::npos; frame++)
            at = k->process.WaitFor("User:", 10, at);
        return at != std::string::npos;
    }

    static void Press(Kolm* k, const std::string& keys) { ASSERT_TRUE(PressKey(k->window, keys)); }

    static void MoveWindow(Kolm* k, int left)
    {
        RunCommand("xdotool windowmove --sync " + std::to_string(k->window) + " " +
                   std::to_string(left) + " 0 2>/dev/null");
        k->process.WaitFor("User:", 10, k->process.Out().size());
        k->process.WaitFor("User:", 10, k->process.Out().size());
    }

    static void EndWithEscape(Kolm* k)
    {
        ASSERT_TRUE(PressKey(k->window, "Escape"));
        ASSERT_TRUE(k->process.Wait(10));
        EXPECT_EQ(k->process.TermSignal(), 0);
        EXPECT_EQ(k->process.ExitCode(), 0);
    }

    // The colour where the viewer's camera draws a point of the partner's avatar.
    static Rgb AvatarPixel(Kolm* viewer, Point eye, double heading, Point part)
    {
        int column = 0, row = 0;
        Project(eye, heading, part, &column, &row);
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

    TestXServer x;
    TestProcess server;
    int port = 0;
    std::vector<std::unique_ptr<Kolm>> kolms;
};

const Point ONE_START = {0, 1.5, 5};
const Point TWO_START = {0, 1.5, -1};

// The shared memory as the test reads it over its own connection.
template <typename T> T ReadShared(unsigned short address)
{
    T value{};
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
    ASSERT_TRUE(Await(two, EyeLine("Posicao do Parceiro:", ONE_START), 0))
        << Tail(two->process.Out());
    ASSERT_TRUE(Await(one, EyeLine("Posicao do Parceiro:", TWO_START), 0))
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
    ASSERT_TRUE(Await(two, EyeLine("Posicao do Parceiro:", ONE_START), 0));
    ASSERT_TRUE(IsPink(AvatarPixel(two, TWO_START, 180, Head(ONE_START))));

    // ONE steps right: TWO, facing it, sees it move to its own left.
    const Point oneMoved = {1, 1.5, 5};
    size_t from = two->process.Out().size();
    Press(one, "s");
    ASSERT_TRUE(Await(one, EyeLine("User:", oneMoved), 0)) << Tail(one->process.Out());
    ASSERT_TRUE(Await(two, EyeLine("Posicao do Parceiro:", oneMoved), from))
        << Tail(two->process.Out());
    EXPECT_TRUE(IsPink(AvatarPixel(two, TWO_START, 180, LowerHead(oneMoved))));
    int column = 0, row = 0;
    Project(TWO_START, 180, Head(ONE_START), &column, &row);
    EXPECT_FALSE(IsPink(PixelAt(two->window, column, row))) << "the avatar left its old place";

    // TWO steps to its left, which is the world's +x, and ONE sees it there.
    const Point twoMoved = {1, 1.5, -1};
    from = one->process.Out().size();
    Press(two, "a");
    ASSERT_TRUE(Await(two, EyeLine("User:", twoMoved), 0)) << Tail(two->process.Out());
    ASSERT_TRUE(Await(one, EyeLine("Posicao do Parceiro:", twoMoved), from))
        << Tail(one->process.Out());
    EXPECT_TRUE(IsGreen(AvatarPixel(one, oneMoved, 0, LowerHead(twoMoved))));

    // Turns travel as headings: ONE's at 960, TWO's at 1760, in degrees.
    Press(one, "Left Left");
    Press(two, "Right");
    from = one->process.Out().size();
    ASSERT_TRUE(Await(one, "User:", from));
    ASSERT_EQ(ConnectToRemoteMemory("127.0.0.1", (unsigned short)port), 1);
    EXPECT_DOUBLE_EQ(ReadShared<double>(960), 20.0);
    EXPECT_DOUBLE_EQ(ReadShared<double>(1760), 170.0);
    EXPECT_EQ(ReadShared<int>(44), 11);
    EXPECT_EQ(ReadShared<int>(88), 22);

    EndWithEscape(one);
    EndWithEscape(two);
}

TEST_F(Collab, RestartedOneBecomesTwo)
{
    StartServer();
    Kolm* first = StartKolm("Sou o cliente UM!\n", ONE_START);
    EndWithEscape(first);
    Kolm* again = StartKolm("Sou o cliente DOIS!\n", TWO_START);
    EXPECT_EQ(WindowTitle(again->window), "Client TWO - Connected !");
    // Its partner is the ONE that left, at its last pose.
    EXPECT_TRUE(Await(again, EyeLine("Posicao do Parceiro:", ONE_START), 0));
    EndWithEscape(again);
}

TEST_F(Collab, ThirdClientAlsoBecomesTwoAndOneFollowsWhicheverWroteLast)
{
    StartServer();
    Kolm* one = StartKolm("Sou o cliente UM!\n", ONE_START);
    Kolm* two = StartKolm("Sou o cliente DOIS!\n", TWO_START);
    Kolm* third = StartKolm("Sou o cliente DOIS!\n", TWO_START);
    EXPECT_EQ(WindowTitle(third->window), "Client TWO - Connected !");

    size_t from = one->process.Out().size();
    Press(third, "a a");
    EXPECT_TRUE(Await(one, EyeLine("Posicao do Parceiro:", Point{2, 1.5, -1}), from))
        << Tail(one->process.Out());
    EndWithEscape(third);
    EndWithEscape(two);
    EndWithEscape(one);
}

TEST_F(Collab, WithoutAServerItSaysSoWaitsForAKeyAndRunsAlone)
{
    kolms.push_back(std::make_unique<Kolm>());
    Kolm* k = kolms.back().get();
    ASSERT_TRUE(k->process.Start({KOLM_BINARY}, {ServerSetting()}));
    std::string expected = "Unable to connect to the Memory Server '127.0.0.1' on port '" +
                           std::to_string(port) +
                           "'!\nUnable to connect to Memory Server at 127.0.0.1.\nPressione uma "
                           "tecla para Continuar.";
    size_t at = k->process.WaitFor(expected, 20);
    ASSERT_NE(at, std::string::npos) << k->process.Out();
    // It waits for the key before the first frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(k->process.Out().find("User:"), std::string::npos);

    k->process.WriteStdin("\n");
    k->window = FindWindowOfPid(k->process.Pid(), 20);
    ASSERT_NE(k->window, 0u);
    EXPECT_EQ(WindowTitle(k->window), "Cliente não conectado ao Servidor!!");
    ASSERT_TRUE(Await(k, EyeLine("User:", ONE_START), at));
    Press(k, "Up");
    ASSERT_TRUE(Await(k, EyeLine("User:", Point{0, 1.5, 4}), at));
    EXPECT_EQ(k->process.Out().find("Posicao"), std::string::npos);
    EndWithEscape(k);
}

TEST_F(Collab, SlotOfOneHoldingAnotherValueLeavesItWithoutIdentity)
{
    StartServer();
    ASSERT_EQ(ConnectToRemoteMemory("127.0.0.1", (unsigned short)port), 1);
    int other = 99;
    WriteOnRemoteMemoryIP(&other, 44, sizeof other);

    Kolm* k = StartKolm("Conexão bem sucedida !\nIdentificação não definida !!\n", ONE_START);
    EXPECT_EQ(WindowTitle(k->window), "Identificação não definida !!");
    Press(k, "Down");
    ASSERT_TRUE(Await(k, EyeLine("User:", Point{0, 1.5, 6}), 0));
    EXPECT_EQ(k->process.Out().find("Posicao"), std::string::npos);
    // It claims nothing and writes no pose.
    EXPECT_EQ(ReadShared<int>(44), 99);
    EXPECT_EQ(ReadShared<int>(88), 0);
    EXPECT_EQ(ReadShared<double>(800 + 16), 0.0);
    EndWithEscape(k);
}

TEST_F(Collab, ServerAddressDefaultsToLoopbackPort1001AndTakesAHostAlone)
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
    } cases[] = {{nullptr, "127.0.0.1"}, {"KOLM_SERVER=localhost", "localhost"}};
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
                                c.host + ".\n",
                            20),
                  std::string::npos)
            << p.Out();
        p.WriteStdin("\n");
        unsigned long window = FindWindowOfPid(p.Pid(), 20);
        ASSERT_NE(window, 0u);
        PressKey(window, "Escape");
        ASSERT_TRUE(p.Wait(10));
        EXPECT_EQ(p.ExitCode(), 0);
    }
}

TEST_F(Collab, MalformedServerSettingIsRefusedWithAClearMessage)
{
    for (const char* setting : {"", "127.0.0.1:", ":1001", "127.0.0.1:0", "127.0.0.1:65536",
                                "127.0.0.1:10x1", "a:b:c", "127.0.0.1:-5"})
    {
        SCOPED_TRACE(setting);
        TestProcess p;
        ASSERT_TRUE(p.Start({KOLM_BINARY}, {std::string("KOLM_SERVER=") + setting}));
        ASSERT_TRUE(p.Wait(20));
        EXPECT_EQ(p.ExitCode(), 1);
        EXPECT_NE(p.Out().find("KOLM_SERVER='" + std::string(setting) +
                               "' is not host or host:port with a port from 1 to 65535.\n"),
                  std::string::npos)
            << p.Out();
    }
}

TEST_F(Collab, ServerThatGoesAwayEndsTheClientWithItsMessage)
{
    StartServer();
    Kolm* one = StartKolm("Sou o cliente UM!\n", ONE_START);
    server.Kill(SIGTERM);
    ASSERT_TRUE(server.Wait(5));
    ASSERT_TRUE(one->process.Wait(20));
    EXPECT_EQ(one->process.TermSignal(), 0) << "ended by a signal";
    EXPECT_EQ(one->process.ExitCode(), 1);
    std::string out = one->process.Out();
    bool reported = out.find("Error Message reply.\n") != std::string::npos ||
                    out.find("Error reading socket number ") != std::string::npos;
    EXPECT_TRUE(reported) << Tail(out);
}

} // namespace
