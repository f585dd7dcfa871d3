// orla-view run as a user runs it, on a private X server: the example room
// opened from another directory, a model opened directly and fitted at any
// scale, the mouse and keys driven by xdotool, the title, --screenshot against
// a capture of the window, usage errors without a display; and the example
// generator reproducing the committed models.
#include "ModelWriter.h"
#include "Process.h"
#include "ViewerTestFiles.h"
#include "XWindow.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <png.h>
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

std::string RoomOutput(const std::string& scene)
{
    return "Parsing '" + scene +
           "' scene file...\n"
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
}

bool Lit(Rgb c)
{
    return c.r + c.g + c.b > 30;
}

// The whole of what is shown lies inside the window: a band along its edges is background.
int LitOnTheBorder(const Picture& p, int band = 2)
{
    int n = 0;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++)
            if (x < band || y < band || x >= p.width - band || y >= p.height - band)
                n += Lit(p.At(x, y)) ? 1 : 0;
    return n;
}

TEST(OrlaView, ShowsTheExampleRoomFromAnotherDirectoryFittedAndWalksThroughIt)
{
    TestXServer x;
    ASSERT_TRUE(x.Start(800, 600));
    // The scene's model paths are found beside the scene file.
    ScratchDirectory elsewhere;
    const std::string scene = std::string(KOLM_EXAMPLES_DIR) + "/room.scene";
    TestProcess view;
    ASSERT_TRUE(view.Start({ORLA_VIEW, "--size", "640x480", scene}));
    ASSERT_NE(std::string::npos, view.WaitFor("Name: Floor\n\tParent: ORLA_ROOT_GRAPH\n", 30))
        << view.Out();
    std::string out = view.Out();
    size_t parsing = out.find("Parsing");
    ASSERT_NE(std::string::npos, parsing);
    EXPECT_EQ(RoomOutput(scene), out.substr(parsing));

    unsigned long window = FindWindowOfPid(view.Pid(), 10);
    ASSERT_NE(0u, window);
    // The whole room in sight: the chair, both colours of the tiles, nothing cut by the edges.
    Picture start;
    ASSERT_TRUE(
        WaitForPicture(window, start, [](const Picture& p) { return p.Count(ChairRed) > 100; }))
        << "no chair in sight";
    EXPECT_EQ(640, start.width);
    EXPECT_EQ(480, start.height);
    EXPECT_GT(start.Count(LightTile), 5000);
    EXPECT_GT(start.Count(DarkTile), 5000);
    EXPECT_EQ(0, LitOnTheBorder(start));
    EXPECT_TRUE(Lit(start.At(320, 240)));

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

// A box two units wide (times scale) around the origin: its front (towards
// the viewer at the start, -y in 3DS axes) textured with red.jpg, its right
// side green, its left side blue, the rest grey. Saved as dir/cube.3ds.
std::string WriteCube(ScratchDirectory& dir, float k = 1.0f, const std::string& name = "cube.3ds")
{
    dir.Copy(ModelData("red.jpg"), "red.jpg");
    ModelWriter w;
    w.AddMaterial("Front", 1, 1, 1, "red.jpg");
    w.AddMaterial("Green", 0, 1, 0);
    w.AddMaterial("Blue", 0, 0, 1);
    w.AddMaterial("Grey", 0.5f, 0.5f, 0.5f);
    struct Side
    {
        const char* material;
        float p[4][3]; // counter-clockwise seen from outside
    } sides[] = {
        {"Front", {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}}},
        {"Green", {{1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1}}},
        {"Blue", {{-1, 1, -1}, {-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}}},
        {"Grey", {{1, 1, -1}, {-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}}},
        {"Grey", {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}}},
        {"Grey", {{-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, {-1, -1, -1}}},
    };
    std::vector<ModelPoint> points;
    std::vector<ModelFace> faces;
    std::vector<ModelTexel> texels;
    for (const Side& side : sides)
    {
        unsigned first = (unsigned)points.size();
        for (int i = 0; i < 4; i++)
            points.push_back({k * side.p[i][0], k * side.p[i][1], k * side.p[i][2]});
        texels.insert(texels.end(), {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        faces.push_back({first, first + 1, first + 2, side.material});
        faces.push_back({first, first + 2, first + 3, side.material});
    }
    w.AddMesh("Cube", points, faces, texels);
    w.AddNode("Cube", 0);
    EXPECT_TRUE(w.Save((dir.Path() + "/" + name).c_str()));
    return dir.Path() + "/" + name;
}

// The lit sides of the cube (the light's highlight whitens them a little).
bool Red(Rgb c)
{
    return c.r > 150 && c.r > c.g + 80 && c.r > c.b + 80;
}

bool Green(Rgb c)
{
    return c.g > 100 && c.g > c.r + 60 && c.g > c.b + 60;
}

bool Blue(Rgb c)
{
    return c.b > 100 && c.b > c.r + 60 && c.b > c.g + 60;
}

// Mean x of the pixels that pass the test (-1 when there are none).
double MeanX(const Picture& p, std::function<bool(Rgb)> test)
{
    double sum = 0;
    int n = 0;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++)
            if (test(p.At(x, y)))
            {
                sum += x;
                n++;
            }
    return n > 0 ? sum / n : -1;
}

// orla-view on one file at 400 by 300 pixels (in the test's X server).
struct Viewer
{
    TestProcess process;
    unsigned long window = 0;
    Picture first;

    bool Start(const std::string& file, std::function<bool(const Picture&)> ready)
    {
        if (!process.Start({ORLA_VIEW, "--size", "400x300", file}))
            return false;
        window = FindWindowOfPid(process.Pid(), 30);
        return window != 0 && WaitForPicture(window, first, ready, 30);
    }
    // The next picture that passes the test.
    Picture Next(std::function<bool(const Picture&)> test, const char* what)
    {
        Picture p;
        EXPECT_TRUE(WaitForPicture(window, p, test)) << what;
        return p;
    }
    void Quit()
    {
        EXPECT_TRUE(PressKey(window, "Escape"));
        EXPECT_TRUE(process.Wait(10));
        EXPECT_EQ(0, process.ExitCode());
    }
};

bool ShowsTheCube(const Picture& p)
{
    return p.Count(Red) > 2000 && p.Count(Green) > 1000;
}

TEST(OrlaView, AModelOpenedDirectlyIsFittedWhateverItsSize)
{
    TestXServer x;
    ASSERT_TRUE(x.Start(800, 600));
    for (float scale : {0.001f, 1.0f, 1000.0f})
    {
        SCOPED_TRACE(scale);
        ScratchDirectory dir;
        Viewer v;
        ASSERT_TRUE(v.Start(WriteCube(dir, scale), ShowsTheCube));
        // The centre is the model's, and nothing of it is cut by the window's edges.
        EXPECT_TRUE(Red(v.first.At(200, 150)) || Green(v.first.At(200, 150)));
        EXPECT_EQ(0, LitOnTheBorder(v.first));
        // It fills a fair part of the window however large it is.
        EXPECT_GT(v.first.Count(Lit), 400 * 300 / 10);
        // The front faces the viewer a little from the right: its right side shows on the right.
        EXPECT_GT(MeanX(v.first, Green), MeanX(v.first, Red));
        EXPECT_EQ(0, v.first.Count(Blue));
        v.Quit();
    }
}

bool ReadPng(const std::string& file, Picture& picture);

// The share of the window's width or height, whichever is more, that the lit
// pixels span.
double Fill(const Picture& p)
{
    int x0 = p.width, x1 = -1, y0 = p.height, y1 = -1;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++)
            if (Lit(p.At(x, y)))
            {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    if (x1 < 0)
        return 0;
    return std::max(double(x1 - x0 + 1) / p.width, double(y1 - y0 + 1) / p.height);
}

TEST(OrlaView, TheFitSpansMostOfTheWindowInItsTighterDirection)
{
    TestXServer x;
    ASSERT_TRUE(x.Start(800, 600));
    ScratchDirectory dir;
    const std::string cube = WriteCube(dir);
    for (const char* size : {"320x240", "240x320", "300x300", "600x100"})
    {
        SCOPED_TRACE(size);
        TestProcess shot;
        ASSERT_TRUE(shot.Start({ORLA_VIEW, "--size", size, "--screenshot", "fit.png", cube}));
        ASSERT_TRUE(shot.Wait(30));
        ASSERT_EQ(0, shot.ExitCode()) << shot.Err();
        Picture png;
        ASSERT_TRUE(ReadPng(dir.Path() + "/fit.png", png));
        EXPECT_GE(Fill(png), 0.85);
        EXPECT_EQ(0, LitOnTheBorder(png, 1));
    }
}

TEST(OrlaView, AResizeRefitsUntilTheCameraIsMovedButNotAfterToggles)
{
    TestXServer x;
    ASSERT_TRUE(x.Start(800, 600));
    ScratchDirectory dir;
    Viewer v;
    ASSERT_TRUE(v.Start(WriteCube(dir), ShowsTheCube));
    for (const char* key : {"w", "w", "t", "t", "h"})
        ASSERT_TRUE(PressKey(v.window, key));
    RunCommand("xdotool windowsize " + std::to_string(v.window) + " 200 300");
    v.Next([](const Picture& p) { return p.width == 200 && Fill(p) >= 0.85; },
           "a resize after w, t and h did not refit");

    // Orbited, the model keeps the distance it had: narrow-window size in a wide window.
    ASSERT_TRUE(DragPointer(v.window, 1, 100, 150, 110, 150));
    RunCommand("xdotool windowsize " + std::to_string(v.window) + " 400 300");
    Picture wide = v.Next([](const Picture& p) { return p.width == 400 && Fill(p) > 0; },
                          "the window did not grow");
    EXPECT_LT(Fill(wide), 0.75) << "a resize after orbiting refitted";
    v.Quit();
}

TEST(OrlaView, TheTitleNamesTheFileTheFramesPerSecondAndTheTriangles)
{
    TestXServer x;
    ASSERT_TRUE(x.Start(800, 600));
    ScratchDirectory dir;
    Viewer v;
    ASSERT_TRUE(v.Start(WriteCube(dir), ShowsTheCube));
    std::string title;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline &&
           (title = WindowTitle(v.window)).find(" frames/s") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    unsigned frames = 0;
    char rest[64] = "";
    EXPECT_EQ(2, sscanf(title.c_str(), "cube.3ds - %u frames/s - %63[^\n]", &frames, rest))
        << title;
    EXPECT_STREQ("12 triangles", rest) << title;
    v.Quit();
}

TEST(OrlaView, TheMouseOrbitsZoomsAndPansAndRResetsTheView)
{
    TestXServer x;
    ASSERT_TRUE(x.Start(800, 600));
    ScratchDirectory dir;
    Viewer v;
    ASSERT_TRUE(v.Start(WriteCube(dir), ShowsTheCube));
    const Picture start = v.first;

    // Dragging right turns the model with the hand: its front swings right, so
    // the green right side goes out of sight and the blue left side comes in.
    ASSERT_TRUE(DragPointer(v.window, 1, 200, 150, 320, 150));
    Picture orbited =
        v.Next([](const Picture& p) { return p.Count(Blue) > 1000 && p.Count(Green) < 20; },
               "a drag to the right did not turn the model to the right");
    EXPECT_LT(MeanX(orbited, Blue), MeanX(orbited, Red));

    ASSERT_TRUE(PressKey(v.window, "r"));
    v.Next([&](const Picture& p) { return ChangedShare(start, p) < 0.002; },
           "r did not bring the fitted view back");

    // The wheel away from the user brings the model closer.
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(ClickPointer(v.window, 4, 200, 150));
    v.Next([&](const Picture& p) { return p.Count(Lit) > start.Count(Lit) * 1.3; },
           "the wheel did not zoom in");
    ASSERT_TRUE(PressKey(v.window, "r"));
    v.Next([&](const Picture& p) { return ChangedShare(start, p) < 0.002; }, "r after zooming");

    // Right-drag down moves away from the model.
    ASSERT_TRUE(DragPointer(v.window, 3, 200, 100, 200, 200));
    v.Next([&](const Picture& p) { return p.Count(Lit) < start.Count(Lit) * 0.7; },
           "a right-drag down did not zoom out");
    ASSERT_TRUE(PressKey(v.window, "r"));
    v.Next([&](const Picture& p) { return ChangedShare(start, p) < 0.002; }, "r after zooming out");

    // Middle-drag carries the model along with the pointer.
    ASSERT_TRUE(DragPointer(v.window, 2, 200, 150, 260, 150));
    Picture panned =
        v.Next([&](const Picture& p) { return MeanX(p, Red) > MeanX(start, Red) + 40; },
               "a middle-drag did not pan to the right");
    // The centre follows the pointer's 60 pixels exactly; the front, nearer the eye, a little more.
    EXPECT_NEAR(MeanX(start, Red) + 70, MeanX(panned, Red), 15);
    EXPECT_NEAR(start.Count(Lit), panned.Count(Lit), start.Count(Lit) * 0.05);
    v.Quit();
}

TEST(OrlaView, KeysToggleWireframeAndTexturesAndHPrintsThem)
{
    TestXServer x;
    ASSERT_TRUE(x.Start(800, 600));
    ScratchDirectory dir;
    Viewer v;
    ASSERT_TRUE(v.Start(WriteCube(dir), ShowsTheCube));
    const int lit = v.first.Count(Lit);

    ASSERT_TRUE(PressKey(v.window, "w"));
    v.Next([&](const Picture& p) { return p.Count(Lit) < lit / 4; }, "w did not show wireframe");
    ASSERT_TRUE(PressKey(v.window, "w"));
    v.Next([&](const Picture& p) { return ChangedShare(v.first, p) < 0.002; }, "w did not undo");

    // Without textures the front shows its white material instead of red.jpg.
    ASSERT_TRUE(PressKey(v.window, "t"));
    Picture plain =
        v.Next([](const Picture& p) { return p.Count(Red) < 20; }, "t did not switch textures off");
    EXPECT_GT(plain.Count([](Rgb c) { return c.r > 150 && c.g > 150 && c.b > 150; }), 2000);
    EXPECT_GT(plain.Count(Green), 1000);
    ASSERT_TRUE(PressKey(v.window, "t"));
    v.Next([&](const Picture& p) { return ChangedShare(v.first, p) < 0.002; },
           "t did not switch textures on again");

    ASSERT_TRUE(PressKey(v.window, "h"));
    EXPECT_NE(std::string::npos, v.process.WaitFor("r resets the view, w toggles wireframe", 10));
    v.Quit();
}

bool ReadPng(const std::string& file, Picture& picture)
{
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str()))
        return false;
    image.format = PNG_FORMAT_RGB;
    picture.width = (int)image.width;
    picture.height = (int)image.height;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) != 0;
}

TEST(OrlaView, AScreenshotIsWhatTheWindowShows)
{
    TestXServer x;
    ASSERT_TRUE(x.Start(800, 600));
    ScratchDirectory dir;
    const std::string cube = WriteCube(dir);
    TestProcess shot;
    ASSERT_TRUE(shot.Start({ORLA_VIEW, "--size", "320x240", "--screenshot", "shot.png", cube}));
    ASSERT_TRUE(shot.Wait(30));
    EXPECT_EQ(0, shot.ExitCode()) << shot.Out() << shot.Err();
    EXPECT_NE(std::string::npos, shot.WaitFor("Screenshot written to 'shot.png' (320x240)\n", 10));
    Picture png;
    ASSERT_TRUE(ReadPng(dir.Path() + "/shot.png", png));
    ASSERT_EQ(320, png.width);
    ASSERT_EQ(240, png.height);
    EXPECT_GT(png.Count(Red), 1000);

    TestProcess view;
    ASSERT_TRUE(view.Start({ORLA_VIEW, "--size", "320x240", cube}));
    unsigned long window = FindWindowOfPid(view.Pid(), 30);
    ASSERT_NE(0u, window);
    Picture captured;
    EXPECT_TRUE(WaitForPicture(window, captured,
                               [&](const Picture& p) { return ChangedShare(png, p) < 0.002; }))
        << "the window differs from the screenshot in " << ChangedShare(png, captured) * 100
        << "% of its pixels";
    ASSERT_TRUE(PressKey(window, "Escape"));
    ASSERT_TRUE(view.Wait(10));
}

TEST(OrlaView, HelpAndBadArgumentsNeedNoDisplay)
{
    TestProcess help;
    ASSERT_TRUE(help.Start({ORLA_VIEW, "--help"}, {"DISPLAY="}));
    ASSERT_TRUE(help.Wait(10));
    EXPECT_EQ(0, help.ExitCode());
    EXPECT_EQ(0u, help.Out().find("Usage: orla-view [--size WxH] [--screenshot FILE.png] "
                                  "[--animation N] [--time T] FILE\n"));
    // The output may still be on its way when the process has ended.
    EXPECT_NE(std::string::npos, help.WaitFor("h prints these keys, Escape quits.\n", 10));

    struct Case
    {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{}, "no file to show"},
        {{"a.3ds", "b.3ds"}, "more than one file: b.3ds"},
        {{"--bogus", "a.3ds"}, "unknown option: --bogus"},
        {{"a.3ds", "--size"}, "missing value after: --size"},
        {{"--size", "0x10", "a.3ds"}, "a size is WIDTHxHEIGHT, each 1 to 16384: 0x10"},
        {{"--size", "640x480x2", "a.3ds"}, "a size is WIDTHxHEIGHT, each 1 to 16384: 640x480x2"},
        {{"--size", "99999x10", "a.3ds"}, "a size is WIDTHxHEIGHT, each 1 to 16384: 99999x10"},
        {{"--screenshot", "shot.jpg", "a.3ds"}, "a screenshot is a .png file: shot.jpg"},
        {{"--animation", "-1", "a.3ds"}, "an animation is a number from 0: -1"},
        {{"--time", "soon", "a.3ds"}, "a time is a number of seconds: soon"},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> argv = {ORLA_VIEW};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        TestProcess bad;
        ASSERT_TRUE(bad.Start(argv, {"DISPLAY="}));
        ASSERT_TRUE(bad.Wait(10));
        EXPECT_EQ(2, bad.ExitCode()) << c.reason;
        bad.WaitFor("FILE\n", 10, 0, true);
        EXPECT_EQ(
            std::string("orla-view: ") + c.reason +
                "\nUsage: orla-view [--size WxH] [--screenshot FILE.png] [--animation N] [--time "
                "T] FILE\n",
            bad.Err());
        EXPECT_EQ("", bad.Out());
    }

    // Good arguments without a display: a clear line, not the window system's error.
    TestProcess headless;
    ASSERT_TRUE(headless.Start({ORLA_VIEW, "a.3ds"}, {"DISPLAY="}));
    ASSERT_TRUE(headless.Wait(10));
    EXPECT_EQ(1, headless.ExitCode());
    headless.WaitFor("not set)\n", 10, 0, true);
    EXPECT_EQ("orla-view: no display to open a window on (DISPLAY is not set)\n", headless.Err());
}

TEST(OrlaView, AScreenshotThatCannotBeWrittenIsRefusedBeforeLoading)
{
    ScratchDirectory dir;
    dir.Write("plain", "a file");
    std::filesystem::create_directory("folder.png");
    struct Case
    {
        const char* path;
        const char* reason;
    } cases[] = {
        {"no/such/dir/shot.png", "No such file or directory"},
        {"plain/shot.png", "Not a directory"},
        {"folder.png", "Is a directory"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        // Without a display and with a model that is not there: the path is checked first.
        TestProcess view;
        ASSERT_TRUE(view.Start({ORLA_VIEW, "--screenshot", c.path, "missing.3ds"}, {"DISPLAY="}));
        ASSERT_TRUE(view.Wait(10));
        EXPECT_EQ(1, view.ExitCode());
        view.WaitFor("\n", 10, 0, true);
        EXPECT_EQ(std::string("orla-view: cannot write '") + c.path + "': " + c.reason + "\n",
                  view.Err());
        EXPECT_EQ("", view.Out());
    }
}

TEST(OrlaView, AModelThatCannotBeReadEndsTheViewerWithItsReason)
{
    TestXServer x;
    ASSERT_TRUE(x.Start(800, 600));
    ScratchDirectory dir;
    TestProcess view;
    ASSERT_TRUE(view.Start({ORLA_VIEW, "missing.3ds"}));
    ASSERT_TRUE(view.Wait(30));
    EXPECT_EQ(1, view.ExitCode());
    view.WaitFor("cannot show", 10, 0, true);
    EXPECT_NE(std::string::npos,
              view.Err().find("3DS file 'missing.3ds' cannot be read: No such file or directory\n"
                              "***ERROR*** Loading 3DS file failed.\n\n"
                              "orla-view: cannot show 'missing.3ds'\n"))
        << view.Err();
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
