// The window-system side of the utilities, run in a probe program on private X
// servers: display modes on Xvfb (only its own size) and on Xorg with the dummy driver
// (the four modes of the table), the window border through Motif hints, the X error
// report, and the window and console titles.
#include <gtest/gtest.h>

#include "Process.h"
#include "XWindow.h"
#include "XorgServer.h"

// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cerrno>
#include <cstdlib>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

const std::string Probe = KOLM_UTILITIES_PROBE;
const std::string Invalid = "Invalid vide mode!!!\n\n";
const std::string Switched =
    "The settings change was successfull.\nResolution successfully changed!\n";
const std::string NoWindow = "removeBorder: there is no GLUT window.\n";

typedef std::pair<int, int> Size;

// A connection of the test's own to a server; errors about vanished windows are
// expected, not fatal.
class Connection
{
  public:
    explicit Connection(const std::string& name) : display(XOpenDisplay(name.c_str()))
    {
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    Display* display;
};

// The screen size as a client that connects now is told it.
Size ScreenSize(const std::string& name)
{
    Connection c(name);
    if (c.display == nullptr)
        return Size(-1, -1);
    return Size(DisplayWidth(c.display, 0), DisplayHeight(c.display, 0));
}

// A property's bytes (format 8) or longs (format 32), with its type; type None if absent.
struct Property
{
    Atom type = None;
    std::string bytes;
    std::vector<long> longs;
};

Property ReadProperty(const std::string& name, unsigned long window, const char* property)
{
    Connection c(name);
    Property p;
    if (c.display == nullptr)
        return p;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(c.display, window, XInternAtom(c.display, property, False), 0, 1024,
                           False, AnyPropertyType, &p.type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr)
    {
        if (format == 8)
            p.bytes.assign((const char*)data, count);
        if (format == 32)
            p.longs.assign((const long*)data, (const long*)data + count);
    }
    if (data != nullptr)
        XFree(data);
    return p;
}

Atom AtomOf(const std::string& name, const char* atom)
{
    Connection c(name);
    return c.display != nullptr ? XInternAtom(c.display, atom, False) : None;
}

// The probe's window: the viewable top-level window titled "probe". The probe has drawn
// into it before its first sync, so it exists by then.
unsigned long ProbeWindow(const std::string& name)
{
    Connection c(name);
    if (c.display == nullptr)
        return 0;
    Window root, parent, *children = nullptr, found = 0;
    unsigned int count = 0;
    if (!XQueryTree(c.display, DefaultRootWindow(c.display), &root, &parent, &children, &count))
        return 0;
    for (unsigned int i = 0; i < count && found == 0; i++)
    {
        XWindowAttributes attributes;
        char* title = nullptr;
        if (XGetWindowAttributes(c.display, children[i], &attributes) &&
            attributes.map_state == IsViewable && XFetchName(c.display, children[i], &title) &&
            title != nullptr && std::string(title) == "probe")
            found = children[i];
        if (title != nullptr)
            XFree(title);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

void WriteMotifHints(const std::string& name, unsigned long window, const long hints[5])
{
    Connection c(name);
    ASSERT_NE(c.display, nullptr);
    Atom atom = XInternAtom(c.display, "_MOTIF_WM_HINTS", False);
    XChangeProperty(c.display, window, atom, atom, 32, PropModeReplace, (const unsigned char*)hints,
                    5);
    XSync(c.display, False);
}

// The probe's output up to its next "--" line, which it prints before it waits.
std::string UntilSync(TestProcess& probe, size_t* seen)
{
    size_t end = probe.WaitFor("--\n", 60, *seen);
    if (end == std::string::npos)
        return "(no sync within a minute; stderr: " + probe.Err() + ")";
    std::string segment = probe.Out().substr(*seen, end - 3 - *seen);
    *seen = end;
    return segment;
}

// The output after the last sync, once the probe has ended by itself.
std::string UntilEnd(TestProcess& probe, size_t seen)
{
    probe.WriteStdin("\n");
    if (!probe.Wait(60))
        return "(the probe did not end)";
    return probe.Out().substr(seen);
}

TEST(ChangeResolution, ModesOutsideTheTableAreRefusedAndChangeNothing)
{
    TestXorgServer xorg;
    std::string why;
    if (!xorg.Start(&why))
        GTEST_SKIP() << why;
    ASSERT_EQ(ScreenSize(xorg.DisplayName()), Size(1024, 768));

    TestProcess probe;
    ASSERT_TRUE(probe.Start({Probe, "resolution", "0", "resolution", "5", "resolution", "-1"},
                            {"DISPLAY=" + xorg.DisplayName()}));
    ASSERT_TRUE(probe.Wait(60));
    EXPECT_EQ(probe.ExitCode(), 0) << probe.Err();
    EXPECT_EQ(probe.Out(), Invalid + Invalid + Invalid);
    EXPECT_EQ(ScreenSize(xorg.DisplayName()), Size(1024, 768));
}

TEST(ChangeResolution, XvfbRefusesASizeItLacksAndAcceptsItsOwn)
{
    TestXServer xvfb;
    ASSERT_TRUE(xvfb.Start(1024, 768));

    TestProcess probe;
    ASSERT_TRUE(probe.Start({Probe, "resolution", "1", "sync", "resolution", "3"}));
    size_t seen = 0;
    EXPECT_EQ(UntilSync(probe, &seen), "The graphics mode is not supported.\n");
    EXPECT_EQ(ScreenSize(xvfb.DisplayName()), Size(1024, 768));
    EXPECT_EQ(UntilEnd(probe, seen), Switched);
    EXPECT_EQ(probe.ExitCode(), 0) << probe.Err();
    EXPECT_EQ(ScreenSize(xvfb.DisplayName()), Size(1024, 768));
}

TEST(ChangeResolution, XorgDummySwitchesToEveryModeOfTheTable)
{
    TestXorgServer xorg;
    std::string why;
    if (!xorg.Start(&why))
        GTEST_SKIP() << why;

    const std::pair<const char*, Size> modes[] = {
        {"1", Size(640, 480)},
        {"4", Size(1400, 1050)},
        {"2", Size(800, 600)},
        {"3", Size(1024, 768)},
    };
    std::vector<std::string> argv = {Probe};
    for (const auto& mode : modes)
        argv.insert(argv.end(), {"resolution", mode.first, "sync"});
    TestProcess probe;
    ASSERT_TRUE(probe.Start(argv, {"DISPLAY=" + xorg.DisplayName()}));
    size_t seen = 0;
    for (const auto& mode : modes)
    {
        SCOPED_TRACE(std::string("mode ") + mode.first);
        EXPECT_EQ(UntilSync(probe, &seen), Switched);
        EXPECT_EQ(ScreenSize(xorg.DisplayName()), mode.second);
        probe.WriteStdin("\n");
    }
    ASSERT_TRUE(probe.Wait(60));
    EXPECT_EQ(probe.ExitCode(), 0) << probe.Err();
}

TEST(ChangeResolution, WithoutADisplayTheDriverFailsTheMode)
{
    TestProcess probe;
    ASSERT_TRUE(probe.Start({Probe, "resolution", "2"}, {"DISPLAY="}));
    ASSERT_TRUE(probe.Wait(60));
    EXPECT_EQ(probe.ExitCode(), 0) << probe.Err();
    EXPECT_EQ(probe.Out(), "The display driver failed the specified graphics mode.\n");
}

struct StartingDecoration
{
    const char* name;
    bool preset;
    long hints[5];
};

TEST(RemoveBorder, AlternatesAndGivesBackTheFirstDecorationAt640x480EveryTime)
{
    TestXorgServer xorg;
    std::string why;
    if (!xorg.Start(&why))
        GTEST_SKIP() << why;
    const std::string name = xorg.DisplayName();

    const StartingDecoration starts[] = {
        {"GLUT's own window", false, {0, 0, 0, 0, 0}},
        // Functions and decorations both given: title bar and border, move and close.
        {"hints set before", true, {3, 4 | 32, 2 | 8, 0, 0}},
    };
    const std::vector<long> borderless = {2, 0, 0, 0, 0};
    for (const StartingDecoration& start : starts)
    {
        SCOPED_TRACE(start.name);
        TestProcess probe;
        ASSERT_TRUE(probe.Start({Probe, "window", "sync", "border", "sync", "resolution", "3",
                                 "sync", "border", "sync", "border", "sync"},
                                {"DISPLAY=" + name}));
        size_t seen = 0;
        ASSERT_EQ(UntilSync(probe, &seen), "");
        unsigned long window = ProbeWindow(name);
        ASSERT_NE(window, 0UL);
        if (start.preset)
            WriteMotifHints(name, window, start.hints);
        Property first = ReadProperty(name, window, "_MOTIF_WM_HINTS");
        ASSERT_EQ(first.type != None, start.preset);

        probe.WriteStdin("\n");
        EXPECT_EQ(UntilSync(probe, &seen), Switched);
        EXPECT_EQ(ReadProperty(name, window, "_MOTIF_WM_HINTS").longs, borderless);
        EXPECT_EQ(ScreenSize(name), Size(640, 480));

        probe.WriteStdin("\n");
        EXPECT_EQ(UntilSync(probe, &seen), Switched);
        ASSERT_EQ(ScreenSize(name), Size(1024, 768));

        probe.WriteStdin("\n");
        EXPECT_EQ(UntilSync(probe, &seen), Switched);
        Property second = ReadProperty(name, window, "_MOTIF_WM_HINTS");
        EXPECT_EQ(second.type, first.type);
        EXPECT_EQ(second.longs, first.longs);
        EXPECT_EQ(ScreenSize(name), Size(640, 480));

        // The third call takes the border off again.
        probe.WriteStdin("\n");
        EXPECT_EQ(UntilSync(probe, &seen), Switched);
        EXPECT_EQ(ReadProperty(name, window, "_MOTIF_WM_HINTS").longs, borderless);
        EXPECT_EQ(UntilEnd(probe, seen), "");
        EXPECT_EQ(probe.ExitCode(), 0) << probe.Err();
    }
}

TEST(RemoveBorder, ReportsThePendingXErrorOfAVanishedWindow)
{
    TestXServer xvfb;
    ASSERT_TRUE(xvfb.Start(640, 480));
    TestProcess probe;
    ASSERT_TRUE(probe.Start({Probe, "window", "sync", "border"}));
    size_t seen = 0;
    ASSERT_EQ(UntilSync(probe, &seen), "");
    unsigned long window = ProbeWindow(xvfb.DisplayName());
    ASSERT_NE(window, 0UL);
    {
        Connection c(xvfb.DisplayName());
        ASSERT_NE(c.display, nullptr);
        XDestroyWindow(c.display, window);
        XSync(c.display, False);
    }
    // BadWindow is X error 3. The probe's exit status is GLUT's: its clean-up at exit
    // fails on the destroyed window.
    EXPECT_EQ(UntilEnd(probe, seen), Switched + "0 - Erro: 3.000000.\n" + NoWindow);
}

TEST(RemoveBorder, WithoutAWindowSwitchesTheScreenAndSaysSo)
{
    TestXServer xvfb;
    ASSERT_TRUE(xvfb.Start(640, 480));
    TestProcess probe;
    ASSERT_TRUE(probe.Start({Probe, "border", "border"}));
    ASSERT_TRUE(probe.Wait(60));
    EXPECT_EQ(probe.ExitCode(), 0) << probe.Err();
    EXPECT_EQ(probe.Out(), Switched + NoWindow + Switched + NoWindow);
}

struct TitleCase
{
    const char* given;
    const char* latin1;
    const char* utf8;
};

const TitleCase Titles[] = {
    {"Client ONE - Connected !", "Client ONE - Connected !", "Client ONE - Connected !"},
    {"Cliente não conectado ao Servidor!!", "Cliente n\xE3o conectado ao Servidor!!",
     "Cliente não conectado ao Servidor!!"},
    {"Identificação não definida !!", "Identifica\xE7\xE3o n\xE3o definida !!",
     "Identificação não definida !!"},
    // Beyond Latin-1 only WM_NAME loses characters.
    {"Ωmega €5", "?mega ?5", "Ωmega €5"},
    // A malformed byte, a truncated sequence and an overlong form are each replaced.
    {"a\xFF b\xC3 c\xC0\xAF", "a? b? c??", "a\uFFFD b\uFFFD c\uFFFD\uFFFD"},
    {"", "", ""},
};

TEST(WindowTitles, SetWmNameInLatin1AndNetWmNameInUtf8)
{
    TestXServer xvfb;
    ASSERT_TRUE(xvfb.Start(640, 480));
    const std::string name = xvfb.DisplayName();
    std::vector<std::string> argv = {Probe, "window", "sync"};
    for (const TitleCase& c : Titles)
        argv.insert(argv.end(), {"title", c.given, "sync"});
    TestProcess probe;
    ASSERT_TRUE(probe.Start(argv));
    size_t seen = 0;
    ASSERT_EQ(UntilSync(probe, &seen), "");
    unsigned long window = ProbeWindow(name);
    ASSERT_NE(window, 0UL);
    probe.WriteStdin("\n");
    for (const TitleCase& c : Titles)
    {
        SCOPED_TRACE(c.given);
        // Standard output is a pipe here, so no terminal escape joins the output.
        EXPECT_EQ(UntilSync(probe, &seen), "");
        Property wmName = ReadProperty(name, window, "WM_NAME");
        Property netWmName = ReadProperty(name, window, "_NET_WM_NAME");
        EXPECT_EQ(wmName.type, (Atom)XA_STRING);
        EXPECT_EQ(wmName.bytes, c.latin1);
        EXPECT_EQ(netWmName.type, AtomOf(name, "UTF8_STRING"));
        EXPECT_EQ(netWmName.bytes, c.utf8);
        probe.WriteStdin("\n");
    }
    ASSERT_TRUE(probe.Wait(60));
    EXPECT_EQ(probe.ExitCode(), 0) << probe.Err();
}

// Runs the probe with a terminal as its standard output; returns what the terminal got.
std::string OnTerminal(const std::vector<std::string>& args, int* exitCode)
{
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return "(forkpty failed)";
    if (pid == 0)
    {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string got;
    char buf[4096];
    for (;;)
    {
        ssize_t n = read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // The terminal reports EIO once the probe has closed its side.
        if (n <= 0)
            break;
        got.append(buf, (size_t)n);
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return got;
}

TEST(WindowTitles, ConsoleTitleIsTheTerminalTitleEscape)
{
    int exitCode = -1;
    // No GLUT window: only the console gets the title, and nothing fails.
    std::string got = OnTerminal(
        {Probe, "title", "Cliente não conectado ao Servidor!!", "title", "a\ab\x1b]0;x\ny"},
        &exitCode);
    EXPECT_EQ(exitCode, 0);
    // Control characters would end the sequence early and reach the terminal as commands.
    EXPECT_EQ(got, "\x1b]0;Cliente não conectado ao Servidor!!\a\x1b]0;ab]0;xy\a");
}

} // namespace
