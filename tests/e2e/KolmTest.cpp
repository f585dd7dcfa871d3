// Kolm run as a user runs it: a real window on a private X server, keys
// pressed with xdotool, the eye lines read from its console and the pixels
// read back from its window.
#include "Process.h"
#include "XWindow.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

namespace
{

const int W = 350;
const int H = 250;

// The world's colours as Kolm's colour table gives them.
const float Vermelho[3] = {1.0f, 0.0f, 0.0f};
const float Azul[3] = {0.0f, 0.0f, 1.0f};
const float Marron[3] = {0.6f, 0.4f, 0.12f};

// Whether a pixel shows the colour lit: each channel the colour's share of the
// brightest one, within a few levels. A face lit to white, or tinted by another
// colour, does not pass.
bool Shows(Rgb c, const float colour[3])
{
    const int got[3] = {c.r, c.g, c.b};
    int top = 0;
    for (int k = 1; k < 3; k++)
        if (colour[k] > colour[top])
            top = k;
    if (got[top] < 60)
        return false;
    const float scale = float(got[top]) / colour[top];
    for (int k = 0; k < 3; k++)
        if (std::fabs(float(got[k]) - colour[k] * scale) > 12.0f)
            return false;
    return true;
}
bool IsRed(Rgb c)
{
    return Shows(c, Vermelho);
}
bool IsBlue(Rgb c)
{
    return Shows(c, Azul);
}
bool IsBrown(Rgb c)
{
    return Shows(c, Marron);
}
bool IsBlack(Rgb c)
{
    return c.r < 10 && c.g < 10 && c.b < 10;
}

struct Eye
{
    float x, y, z;
};

// Finds, after offset from, an eye line that names this eye. Rounding may print
// a coordinate near zero as -0.00, which counts as 0.00.
size_t FindEye(const std::string& out, Eye eye, size_t from)
{
    for (size_t at = out.find("User:", from); at != std::string::npos;
         at = out.find("User:", at + 1))
    {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            return std::string::npos;
        float x, y, z;
        if (sscanf(out.c_str() + at, "User: %f, %f, %f", &x, &y, &z) == 3 &&
            std::fabs(x - eye.x) < 0.006f && std::fabs(y - eye.y) < 0.006f &&
            std::fabs(z - eye.z) < 0.006f)
            return end + 1;
    }
    return std::string::npos;
}

class KolmAlone : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.Start());
        // No server listens there: Kolm says so, waits for a key and runs alone.
        std::string server = "KOLM_SERVER=127.0.0.1:" + std::to_string(FreeLoopbackPort());
        ASSERT_TRUE(kolm.Start({KOLM_BINARY}, {server}));
        kolm.WriteStdin("\n");
        window = FindWindowOfPid(kolm.Pid(), 20);
        ASSERT_NE(window, 0u);
        // The first frame's eye line, exactly as printed.
        size_t at = kolm.WaitFor("User:    0.00,    1.50,    5.00\n", 20);
        ASSERT_NE(at, std::string::npos) << kolm.Out();
        // The first line may come from the reshape before any frame: let a few be drawn.
        for (int frame = 0; frame < 3; frame++)
            at = kolm.WaitFor("User:", 10, at);
    }

    void TearDown() override
    {
        if (window != 0 && !kolm.Exited())
            PressKey(window, "Escape");
        if (!kolm.Wait(10))
            kolm.Kill(9);
    }

    // Presses keys and waits until the given eye line is printed afterwards, and
    // a few more frames have been drawn, so that the window shows the result.
    void PressAndExpect(const std::string& keys, Eye eye)
    {
        size_t from = kolm.Out().size();
        ASSERT_TRUE(PressKey(window, keys)) << keys;
        size_t at = std::string::npos;
        for (int poll = 0; poll < 400 && at == std::string::npos; poll++)
        {
            at = FindEye(kolm.Out(), eye, from);
            if (at == std::string::npos)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::string out = kolm.Out();
        ASSERT_NE(at, std::string::npos) << "after " << keys << ":\n"
                                         << out.substr(out.size() > 300 ? out.size() - 300 : 0);
        for (int frame = 0; frame < 3; frame++)
            at = kolm.WaitFor("User:", 10, at);
    }

    TestXServer x;
    TestProcess kolm;
    unsigned long window = 0;
};

} // namespace

TEST_F(KolmAlone, StartsWithBannerWindowAndTheWorldInView)
{
    std::string out = kolm.Out();
    EXPECT_EQ(out.find(std::string(47, '*')), out.find("*")) << "banner comes first";
    EXPECT_NE(out.find("Orla Toolkit"), std::string::npos);
    int w = 0, h = 0;
    ASSERT_TRUE(WindowSize(window, &w, &h));
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);

    EXPECT_TRUE(IsRed(PixelAt(window, 175, 162))) << "the post below the centre";
    EXPECT_TRUE(IsBrown(PixelAt(window, 60, 230))) << "the floor across the lower part";
    EXPECT_TRUE(IsBrown(PixelAt(window, 290, 230)));
    EXPECT_TRUE(IsBrown(PixelAt(window, 175, 200))) << "the floor in front of the post";
    EXPECT_TRUE(IsBlue(PixelAt(window, 205, 125))) << "the pointer right of the centre";
    EXPECT_TRUE(IsBlack(PixelAt(window, 175, 40))) << "nothing above the horizon";
    EXPECT_TRUE(IsBlack(PixelAt(window, 20, 100)));
}

TEST_F(KolmAlone, WalksStepsAndTurnsAlongItsHeading)
{
    PressAndExpect("Up", Eye{0.00f, 1.50f, 4.00f});
    PressAndExpect("Down", Eye{0.00f, 1.50f, 5.00f});
    PressAndExpect("a", Eye{-1.00f, 1.50f, 5.00f});
    PressAndExpect("S s", Eye{1.00f, 1.50f, 5.00f});
    PressAndExpect("A", Eye{0.00f, 1.50f, 5.00f});
    // A full turn in 36 steps leaves the heading as it was: forward is still -z.
    ASSERT_TRUE(PressKey(window, "--repeat 36 --delay 5 Left"));
    PressAndExpect("Up", Eye{0.00f, 1.50f, 4.00f});
    // Nine steps left make a quarter turn: forward is then -x.
    ASSERT_TRUE(PressKey(window, "--repeat 9 --delay 5 Left"));
    PressAndExpect("Up", Eye{-1.00f, 1.50f, 4.00f});
    // Keys without a meaning change nothing.
    PressAndExpect("Prior Next F1 P L Down", Eye{0.00f, 1.50f, 4.00f});
    EXPECT_EQ(FindEye(kolm.Out(), Eye{-1.00f, 1.50f, 3.00f}, 0), std::string::npos);
}

TEST_F(KolmAlone, CarriesThePostAndPutsItBack)
{
    // Picked up, the post moves with the user and stays in the middle of the view.
    PressAndExpect("p S", Eye{1.00f, 1.50f, 5.00f});
    EXPECT_TRUE(IsRed(PixelAt(window, 175, 162)));
    EXPECT_FALSE(IsRed(PixelAt(window, 150, 162)));

    // Dropped, it stays where it was carried to.
    PressAndExpect("l a", Eye{0.00f, 1.50f, 5.00f});
    EXPECT_TRUE(IsRed(PixelAt(window, 200, 162)));
    EXPECT_FALSE(IsRed(PixelAt(window, 175, 162)));
}

TEST_F(KolmAlone, TurningTheHandSwingsThePointer)
{
    EXPECT_TRUE(IsBlue(PixelAt(window, 205, 125)));
    // Tilted up by 30 degrees the pointer leaves the centre row.
    PressAndExpect("x x x Down", Eye{0.00f, 1.50f, 6.00f});
    EXPECT_FALSE(IsBlue(PixelAt(window, 205, 125)));
    PressAndExpect("X X X Up", Eye{0.00f, 1.50f, 5.00f});
    EXPECT_TRUE(IsBlue(PixelAt(window, 205, 125)));
}

TEST_F(KolmAlone, EscapeEndsTheProgramWithStatusZero)
{
    ASSERT_TRUE(PressKey(window, "Escape"));
    ASSERT_TRUE(kolm.Wait(10));
    EXPECT_EQ(kolm.ExitCode(), 0);
    EXPECT_EQ(kolm.TermSignal(), 0);
}
