// orla-view run as a user runs it, on a private X server: the example room's
// console output and pixels, walking and turning with keys, Escape; its help;
// and the example generator reproducing the committed models.
#include "Process.h"
#include "ViewerTestFiles.h"
#include "XWindow.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace
{

struct Picture
{
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    Rgb At(int x, int y) const
    {
        const unsigned char* p = &rgb[3 * ((size_t)y * width + x)];
        return Rgb{p[0], p[1], p[2]};
    }
    // Pixels that pass the test in rows top to bottom - 1 (all rows below top by default).
    int Count(std::function<bool(Rgb)> test, int top = 0, int bottom = -1) const
    {
        int n = 0;
        for (int y = top; y < (bottom < 0 ? height : bottom); y++)
            for (int x = 0; x < width; x++)
                n += test(At(x, y)) ? 1 : 0;
        return n;
    }
};

bool Grab(unsigned long window, Picture& picture)
{
    std::string file = (std::filesystem::temp_directory_path() /
                        ("orla-view-" + std::to_string(getpid()) + ".ppm"))
                           .string();
    if (!SaveWindowPpm(window, file))
        return false;
    FILE* f = fopen(file.c_str(), "rb");
    int maximum = 0;
    bool read = f != nullptr &&
                fscanf(f, "P6 %d %d %d", &picture.width, &picture.height, &maximum) == 3 &&
                fgetc(f) != EOF;
    if (read)
    {
        picture.rgb.resize(3 * (size_t)picture.width * picture.height);
        read = fread(picture.rgb.data(), 1, picture.rgb.size(), f) == picture.rgb.size();
    }
    if (f != nullptr)
        fclose(f);
    remove(file.c_str());
    return read && maximum == 255;
}

// Grabs the window until the picture passes the test, for at most seconds.
bool WaitForPicture(unsigned long window, Picture& picture, std::function<bool(const Picture&)> ok,
                    double seconds = 10)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do
    {
        if (Grab(window, picture) && ok(picture))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

double ChangedShare(const Picture& a, const Picture& b)
{
    if (a.rgb.size() != b.rgb.size() || a.rgb.empty())
        return 1.0;
    size_t changed = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3)
        changed += (abs(a.rgb[i] - b.rgb[i]) + abs(a.rgb[i + 1] - b.rgb[i + 1]) +
                    abs(a.rgb[i + 2] - b.rgb[i + 2])) > 30;
    return (double)changed / (a.rgb.size() / 3);
}

bool ChairRed(Rgb c)
{
    return c.r > 150 && c.r > 2 * c.g && c.r > 2 * c.b;
}

// The two colours of examples/models/tiles.jpg, lit.
bool LightTile(Rgb c)
{
    return c.r > 170 && c.g > 140 && c.b > 100 && c.r > c.b + 30;
}

bool DarkTile(Rgb c)
{
    return c.r > 60 && c.r < 150 && c.g < 110 && c.b < 80 && c.r > c.b + 30;
}

const char* const ROOM_OUTPUT = "Parsing 'room.scene' scene file...\n"
                                "Texture file: tiles.jpg\n"
                                "Texture file: crate.jpg\n"
                                "Done !\n"
                                "Name: ORLA_ROOT_GRAPH\n"
                                "CHILD:\n"
                                "Name: Crate\n"
                                "\tParent: ORLA_ROOT_GRAPH\n"
                                "CHILD:\n"
                                "Name: SmallCrate\n"
                                "\tParent: Crate\n"
                                "Name: Chair\n"
                                "\tParent: ORLA_ROOT_GRAPH\n"
                                "Name: Table\n"
                                "\tParent: ORLA_ROOT_GRAPH\n"
                                "CHILD:\n"
                                "Name: Lamp\n"
                                "\tParent: Table\n"
                                "Name: Floor\n"
                                "\tParent: ORLA_ROOT_GRAPH\n";

TEST(OrlaView, ShowsTheExampleRoomAndWalksThroughIt)
{
    TestXServer x;
    ASSERT_TRUE(x.Start(800, 600));
    // The scene's model paths are relative to the working directory.
    std::filesystem::current_path(KOLM_EXAMPLES_DIR);
    TestProcess view;
    ASSERT_TRUE(view.Start({ORLA_VIEW, "room.scene"}));
    ASSERT_NE(std::string::npos, view.WaitFor("Name: Floor\n\tParent: ORLA_ROOT_GRAPH\n", 30))
        << view.Out();
    std::string out = view.Out();
    size_t parsing = out.find("Parsing");
    ASSERT_NE(std::string::npos, parsing);
    EXPECT_EQ(ROOM_OUTPUT, out.substr(parsing));

    unsigned long window = FindWindowOfPid(view.Pid(), 10);
    ASSERT_NE(0u, window);
    // The red chair stands in front; above the horizon there is only black.
    Picture start;
    ASSERT_TRUE(WaitForPicture(
        window, start, [](const Picture& p) { return p.Count(ChairRed, p.height / 2) > 200; }))
        << "no chair in sight";
    EXPECT_EQ(0, start.Count([](Rgb c) { return c.r + c.g + c.b > 30; }, 0, start.height / 4))
        << "something above the room";
    // The tiles' two colours show on the floor in the lowest quarter.
    EXPECT_GT(start.Count(LightTile, 3 * start.height / 4), 5000);
    EXPECT_GT(start.Count(DarkTile, 3 * start.height / 4), 5000);

    // A step forward brings the chair closer: more of its red fills the window.
    Picture walked;
    ASSERT_TRUE(PressKey(window, "Up"));
    ASSERT_TRUE(WaitForPicture(window, walked,
                               [&](const Picture& p) { return ChangedShare(start, p) > 0.05; }))
        << "Up did not move the view";
    EXPECT_GT(walked.Count(ChairRed), start.Count(ChairRed));

    Picture turned;
    ASSERT_TRUE(PressKey(window, "Left"));
    ASSERT_TRUE(WaitForPicture(window, turned,
                               [&](const Picture& p) { return ChangedShare(walked, p) > 0.05; }))
        << "Left did not turn the view";

    ASSERT_TRUE(PressKey(window, "Escape"));
    ASSERT_TRUE(view.Wait(10));
    EXPECT_EQ(0, view.ExitCode());
}

TEST(OrlaView, HelpNeedsNoDisplayAndAMissingArgumentIsAUsageError)
{
    TestProcess help;
    ASSERT_TRUE(help.Start({ORLA_VIEW, "--help"}, {"DISPLAY="}));
    ASSERT_TRUE(help.Wait(10));
    EXPECT_EQ(0, help.ExitCode());
    EXPECT_EQ(0u, help.Out().find("usage: orla-view SCENE_FILE\n"));

    TestProcess bare;
    ASSERT_TRUE(bare.Start({ORLA_VIEW}));
    ASSERT_TRUE(bare.Wait(10));
    EXPECT_EQ(2, bare.ExitCode());
    EXPECT_EQ(0u, bare.Err().find("usage: orla-view SCENE_FILE\n"));
    EXPECT_EQ("", bare.Out());
}

TEST(ExampleRoom, TheGeneratorWritesTheCommittedModels)
{
    ScratchDirectory dir;
    int status = -1;
    RunCommand(std::string(ORLA_MAKE_EXAMPLES) + " " + dir.Path(), &status);
    ASSERT_EQ(0, status);
    for (const char* name : {"floor.3ds", "table.3ds", "lamp.3ds", "chair.3ds", "crate.3ds"})
    {
        SCOPED_TRACE(name);
        std::string made = dir.Read(name);
        EXPECT_FALSE(made.empty());
        EXPECT_TRUE(made == ReadFile(std::string(KOLM_EXAMPLES_DIR) + "/models/" + name))
            << "examples/models is stale: run orla-make-examples examples/models";
    }
}

} // namespace
