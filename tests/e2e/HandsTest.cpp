// Hands everyone can see. A turn of the hand, shared as a quaternion, is
// drawn again as the same turn. Then a real kolm-memory-server, two real kolm windows on
// a private X server, each copy's uplink through a link of its own so that
// every record it writes can be counted. ONE tilts its hand; TWO's window must
// show ONE's blue pointer stick turned up, and only turns may cost records.
#include "DelayProxy.h"
#include "GlContext.h"
#include "Kolm_Hands.h"
#include "KolmView.h"
#include "Kolm_Layout.h"
#include "MemoryPeer.h"
#include "Orla_CGeometricObject.h"
#include "XWindow.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using KolmLayout::HAND_LENGTH;
using KolmLayout::HandOfRow;

const int W = 350;
const int H = 250;

typedef ViewPoint Point;

const Point ONE_START = {0, 1.5, 5};
const Point TWO_START = {0, 1.5, -1};

// The blue of a pointer stick under the lights, with or without its highlight.
bool IsStickBlue(const unsigned char* rgb)
{
    return rgb[2] >= 60 && rgb[2] >= rgb[0] + 40 && rgb[2] >= rgb[1] + 40;
}

// Blue pixels of the window in the box [left, right) x [top, bottom); the
// window is kept as a file for a look when the count disappoints.
int BluePixels(unsigned long window, const std::string& path, int left, int top, int right,
               int bottom)
{
    if (!SaveWindowPpm(window, path))
        return -1;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return -1;
    int w = 0, h = 0, depth = 0;
    int blue = -1;
    if (fscanf(f, "P6 %d %d %d", &w, &h, &depth) == 3 && fgetc(f) != EOF && w > 0 && h > 0)
    {
        std::vector<unsigned char> pixels((size_t)w * h * 3);
        if (fread(pixels.data(), 1, pixels.size(), f) == pixels.size())
        {
            blue = 0;
            for (int y = std::max(top, 0); y < std::min(bottom, h); y++)
                for (int x = std::max(left, 0); x < std::min(right, w); x++)
                    blue += IsStickBlue(&pixels[((size_t)y * w + x) * 3]);
        }
    }
    fclose(f);
    return blue;
}

// The writes a copy sent into the hands region over every connection of its link.
std::vector<MemoryMessage> HandWrites(DelayProxy& link)
{
    std::vector<MemoryMessage> writes;
    for (size_t n = 0; n < link.Connections(); n++)
        for (const MemoryMessage& m : RecordsIn(link.SentBy(n)))
            if (m.Type == MEMORY_MSG_WRITE && m.Address + m.Length > KolmLayout::HANDS &&
                m.Address < KolmLayout::BLOCK_NEEDED)
                writes.push_back(m);
    return writes;
}

// Turns made of the hand's keys (about the hand's vertical and its
// sideways axis), shared and made again: the same matrix, whichever of the
// quaternion's four largest parts leads (a half turn about either axis, three
// quarters, both together).
// Objects live as long as the tree, as the toolkit's always do: kept here.
std::vector<Orla_CGeometricObject*>* const Kept = new std::vector<Orla_CGeometricObject*>;

Orla_CGeometricObject* KeptObject(const char* name)
{
    Kept->push_back(new Orla_CGeometricObject(name));
    return Kept->back();
}

TEST(HandTurns, AHandTurnSharedAndMadeAgainIsTheSameTurn)
{
    EnsureGlContext();
    if (ORLA_ROOT_GRAPH == nullptr)
        Orla_Init(nullptr);
    struct Keys
    {
        int c, x; // presses of "c" (10 degrees about y), then of "x" (about x); negative: "C", "X"
    } cases[] = {{1, 0},  {0, 6},   {-3, 0}, {0, -9},  {18, 0}, {0, 18},
                 {27, 0}, {18, 18}, {9, 18}, {-14, 5}, {36, 0}};
    for (const Keys& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.c) + " c, " + std::to_string(k.x) + " x");
        Orla_CGeometricObject* hand = KeptObject("Hand");
        Orla_CGeometricObject* again = KeptObject("Again");
        hand->TranslateBy(0.2f, 0, -0.5f);
        again->TranslateBy(0.2f, 0, -0.5f);
        for (int i = 0; i < std::abs(k.c); i++)
            hand->RotateBy(k.c > 0 ? 10 : -10, 0, 1, 0);
        for (int i = 0; i < std::abs(k.x); i++)
            hand->RotateBy(k.x > 0 ? 10 : -10, 1, 0, 0);
        float m[4][4], q[4], degrees = 0, axis[3];
        hand->GetLocalTransformationMatrix(m);
        TurnOfMatrix(m, q);
        EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1, 1e-5);
        if (AxisAngleOfTurn(q, &degrees, axis))
            again->RotateBy(degrees, axis[0], axis[1], axis[2]);
        float n[4][4];
        again->GetLocalTransformationMatrix(n);
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++)
                EXPECT_NEAR(m[i][j], n[i][j], 1e-4) << i << ", " << j;
    }
    // Before any turn the entry is all zeros, and zeros (or bytes that are no
    // turn) draw the hand unturned.
    Orla_CGeometricObject* still = KeptObject("Still");
    still->TranslateBy(0.2f, 0, -0.5f);
    float m[4][4], q[4] = {1, 1, 1, 1}, degrees = 0, axis[3];
    still->GetLocalTransformationMatrix(m);
    TurnOfMatrix(m, q);
    for (float part : q)
        EXPECT_EQ(part, 0.0f);
    const float notTurns[][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {3, 0, 0, 0}, {NAN, 0, 0, 1}};
    for (const auto& t : notTurns)
        EXPECT_FALSE(AxisAngleOfTurn(t, &degrees, axis));
}

struct Kolm
{
    TestProcess process;
    unsigned long window = 0;
};

class Hands : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(x.Start()); }

    void TearDown() override
    {
        for (auto& k : kolms)
        {
            EndWithEscapeOrKill(k->process, k->window, 10);
        }
    }

    Kolm* StartKolm(const DelayProxy& link, const std::string& identityLine, Point eye)
    {
        kolms.push_back(std::make_unique<Kolm>());
        Kolm* k = kolms.back().get();
        EXPECT_TRUE(k->process.Start({KOLM_BINARY},
                                     {"KOLM_SERVER=127.0.0.1:" + std::to_string(link.Port())}));
        EXPECT_NE(k->process.WaitFor(identityLine, 20), std::string::npos) << k->process.Out();
        k->window = FindWindowOfPid(k->process.Pid(), 20);
        EXPECT_NE(k->window, 0u);
        EXPECT_NE(k->process.WaitFor(KolmPositionLine("User:", eye), 20), std::string::npos)
            << k->process.Out().substr(0, 1500);
        return k;
    }

    // Lets a copy draw this many frames more; false when it stopped drawing.
    static bool Frames(Kolm* k, int frames)
    {
        size_t at = k->process.Out().size();
        for (int i = 0; i < frames && at != std::string::npos; i++)
            at = k->process.WaitFor("User:", 10, at);
        return at != std::string::npos;
    }

    TestXServer x;
    std::vector<std::unique_ptr<Kolm>> kolms;
};

TEST_F(Hands, APartnersTiltedPointerIsDrawnAndOnlyTurnsAndAFormerHoldersTurnCostWrites)
{
    struct Case
    {
        const char* name;
        bool watches;
    } cases[] = {{"watches", true}, {"a server without watches: reads", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ServerUnderTest server(MEMORY_SERVER);
        std::vector<std::string> options = {"--quiet"};
        if (!c.watches)
            options.push_back("--no-watches");
        ASSERT_TRUE(server.Start(options));
        // A former TWO left its hand turned a quarter about its vertical.
        const float left[4] = {0, (float)M_SQRT1_2, 0, (float)M_SQRT1_2};
        int peer = ConnectTcp(server.Port());
        ASSERT_GE(peer, 0);
        MemoryMessage stale = Record(MEMORY_MSG_WRITE, HandOfRow(1), HAND_LENGTH, left);
        ASSERT_TRUE(SendAll(peer, &stale, RECORD));

        DelayProxy linkOne, linkTwo;
        ASSERT_TRUE(linkOne.Start(server.Port(), 0));
        ASSERT_TRUE(linkTwo.Start(server.Port(), 0));
        Kolm* one = StartKolm(linkOne, "Sou o cliente UM!\n", ONE_START);
        RunCommand("xdotool windowmove --sync " + std::to_string(one->window) + " 400 0");
        Kolm* two = StartKolm(linkTwo, "Sou o cliente DOIS!\n", TWO_START);
        ASSERT_NE(two->process.WaitFor(KolmPositionLine("Posicao do Parceiro:", ONE_START), 20),
                  std::string::npos);
        ASSERT_TRUE(Frames(two, 60));
        ASSERT_TRUE(Frames(one, 10));

        // Nobody has turned: ONE writes nothing there, TWO clears what its
        // predecessor left, once.
        EXPECT_EQ(HandWrites(linkOne).size(), 0u);
        std::vector<MemoryMessage> cleared = HandWrites(linkTwo);
        ASSERT_EQ(cleared.size(), 1u);
        EXPECT_EQ(cleared[0].Address, HandOfRow(1));
        EXPECT_EQ(cleared[0].Length, HAND_LENGTH);
        const float zero[4] = {0, 0, 0, 0};
        EXPECT_EQ(memcmp(cleared[0].Data, zero, sizeof zero), 0);

        // Above the head of ONE's avatar in TWO's view, where ONE's pointer
        // shows once tilted up by 60 degrees: from its hand at (0.2, 1.5, 4.5)
        // to its tip at (0.2, 2.37, 4).
        double column = 0, low = 0, high = 0;
        KolmProject(TWO_START, 180, {0.2, 2.0, 4.3}, W, H, &column, &low);
        KolmProject(TWO_START, 180, {0.2, 2.37, 4.0}, W, H, &column, &high);
        int l = (int)column - 8, r = (int)column + 8, t = (int)high - 4, b = (int)low;
        std::string path = ::testing::TempDir() + "hands-" + std::to_string(getpid()) + "-" +
                           std::to_string(c.watches);
        int before = BluePixels(two->window, path + "-before.ppm", l, t, r, b);
        EXPECT_EQ(before, 0) << "see " << path << "-before.ppm";

        for (int i = 0; i < 6; i++)
            ASSERT_TRUE(PressKey(one->window, "x"));
        ASSERT_TRUE(Frames(one, 10));
        ASSERT_TRUE(Frames(two, c.watches ? 20 : 40));
        int after = BluePixels(two->window, path + "-after.ppm", l, t, r, b);
        EXPECT_GE(after, 8) << "ONE's pointer is not drawn turned: see " << path << "-after.ppm";

        // One write a turn at most, each of ONE's own entry; the newest is the
        // turn of 60 degrees about the hand's x axis. TWO wrote nothing more.
        std::vector<MemoryMessage> turns = HandWrites(linkOne);
        ASSERT_GE(turns.size(), 1u);
        EXPECT_LE(turns.size(), 6u);
        for (const MemoryMessage& m : turns)
        {
            EXPECT_EQ(m.Address, HandOfRow(0));
            EXPECT_EQ(m.Length, HAND_LENGTH);
        }
        float q[4];
        memcpy(q, turns.back().Data, sizeof q);
        const float expected[4] = {0.5f, 0, 0, (float)(sqrt(3.0) / 2)};
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(q[i], expected[i], 1e-4) << i;
        EXPECT_EQ(HandWrites(linkTwo).size(), 1u);
        close(peer);

        for (Kolm* k : {one, two})
        {
            ASSERT_TRUE(PressKey(k->window, "Escape"));
            ASSERT_TRUE(k->process.Wait(10));
        }
        kolms.clear();
    }
}

} // namespace
