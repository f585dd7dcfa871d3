// The programs' --version and --help, run with no display at all (as help2man
// runs them at build time), and the man pages made from them.
#include "KolmVersion.h"
#include "Process.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace
{

struct Program
{
    const char* path;
    const char* name;
    const char* usage; // the usage line, as -h and a mistake print it
    bool manPage;      // installed with a man page
};

const Program PROGRAMS[] = {
    {KOLM_BINARY, "kolm", "Usage: kolm [--world FILE] [GLUT options]\n", true},
    {MEMORY_SERVER, "kolm-memory-server", "Usage: kolm-memory-server [OPTION]...\n", true},
    {ORLA_VIEW, "orla-view",
     "Usage: orla-view [--size WxH] [--screenshot FILE.png] [--animation N] [--time T] FILE\n",
     true},
    {ORLA_MAKE_EXAMPLES, "orla-make-examples", "Usage: orla-make-examples DIRECTORY\n", false},
    {KOLM_LINK_BENCH, "kolm_link_bench",
     "Usage: kolm_link_bench [--seconds N] [--quick] [--full]\n", false},
    {KOLM_CROWD_BENCH, "kolm_crowd_bench",
     "Usage: kolm_crowd_bench [--seconds N] [--rounds N] [--window WxH] [--quick]\n", false},
    {KOLM_WORLD_BENCH, "kolm_world_bench", "Usage: kolm_world_bench [--seconds N] [--quick]\n",
     false},
    {MODEL_BENCH, "model_bench", "Usage: model_bench\n", false},
#ifdef JPEG_BENCH
    {JPEG_BENCH, "jpeg_bench", "Usage: jpeg_bench\n", false},
#endif
#ifdef MEMORY_BENCH
    {MEMORY_BENCH, "memory_bench", "Usage: memory_bench [--benchmark_FLAG=VALUE]...\n", false},
#endif
};

// Runs the program with one argument and no X display; false when it does not end in time.
bool RunWithoutDisplay(const char* path, const char* argument, TestProcess* process)
{
    if (!process->Start({path, argument}, {"DISPLAY="}))
        return false;
    return process->Wait(30);
}

std::string ReadFile(const std::string& name)
{
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ProgramInfo, EveryProgramPrintsItsNameAndTheProjectVersion)
{
    for (const Program& program : PROGRAMS)
    {
        SCOPED_TRACE(program.name);
        TestProcess process;
        ASSERT_TRUE(RunWithoutDisplay(program.path, "--version", &process));
        EXPECT_EQ(process.ExitCode(), 0);
        EXPECT_EQ(process.Out(), std::string(program.name) + " " + KOLM_VERSION + "\n");
        EXPECT_EQ(process.Err(), "");
    }
}

// The same options everywhere: -V and -h as their long forms, and an unknown
// option refused with the usage line on standard error and status 2.
TEST(ProgramInfo, EveryProgramTakesTheShortOptionsAndRefusesAnUnknownOne)
{
    for (const Program& program : PROGRAMS)
    {
        SCOPED_TRACE(program.name);
        TestProcess version;
        ASSERT_TRUE(RunWithoutDisplay(program.path, "-V", &version));
        EXPECT_EQ(version.ExitCode(), 0);
        EXPECT_EQ(version.Out(), std::string(program.name) + " " + KOLM_VERSION + "\n");

        TestProcess help;
        ASSERT_TRUE(RunWithoutDisplay(program.path, "-h", &help));
        EXPECT_EQ(help.ExitCode(), 0);
        EXPECT_NE(help.WaitFor(program.usage, 10), std::string::npos);
        EXPECT_NE(help.WaitFor("-V, --version", 10), std::string::npos);

        TestProcess bad;
        ASSERT_TRUE(RunWithoutDisplay(program.path, "--bogus", &bad));
        EXPECT_EQ(bad.ExitCode(), 2);
        EXPECT_NE(bad.WaitFor("--bogus", 10, 0, true), std::string::npos);
        EXPECT_NE(bad.WaitFor(program.usage, 10, 0, true), std::string::npos);
        EXPECT_EQ(bad.Out(), "");
    }
}

// A stray argument or a missing or malformed value: what is wrong and the usage
// line on standard error, status 2, and no work started.
TEST(ProgramInfo, EveryProgramRefusesAStrayArgumentOrABadValue)
{
    struct Case
    {
        const char* path;
        std::vector<std::string> arguments;
        const char* complaint;
    };
    const Case cases[] = {
        // Kolm hands GLUT's own options to GLUT, and takes no file.
        {KOLM_BINARY, {"room.scene"}, "kolm: unexpected argument: room.scene\n"},
        {ORLA_MAKE_EXAMPLES, {}, "orla-make-examples: no directory"},
        {ORLA_MAKE_EXAMPLES, {"a", "b"}, "orla-make-examples: more than one directory: b\n"},
        {KOLM_LINK_BENCH, {"--seconds"}, "kolm_link_bench: missing value after: --seconds\n"},
        {KOLM_LINK_BENCH, {"--seconds", "ten"}, "kolm_link_bench: a bad value for --seconds"},
        {KOLM_CROWD_BENCH, {"--rounds", "0"}, "kolm_crowd_bench: a bad value for --rounds"},
        {KOLM_CROWD_BENCH, {"--window", "8x8"}, "kolm_crowd_bench: a window is WIDTHxHEIGHT"},
        {KOLM_WORLD_BENCH, {"--seconds", "0"}, "kolm_world_bench: a bad value for --seconds"},
        {MODEL_BENCH, {"model.obj"}, "model_bench: unexpected argument: model.obj\n"},
#ifdef MEMORY_BENCH
        {MEMORY_BENCH, {"--benchmark_bogus=1"}, "memory_bench: unknown option"},
#endif
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> command = {c.path};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(c.complaint);
        TestProcess process;
        ASSERT_TRUE(process.Start(command, {"DISPLAY="}));
        ASSERT_TRUE(process.Wait(30));
        EXPECT_EQ(process.ExitCode(), 2);
        EXPECT_NE(process.WaitFor(c.complaint, 10, 0, true), std::string::npos);
        EXPECT_NE(process.WaitFor("Usage: ", 10, 0, true), std::string::npos);
        EXPECT_EQ(process.Out(), "");
    }
}

TEST(ProgramInfo, KolmHelpListsTheKeysAndTheEnvironmentAndItsManPageSaysTheSame)
{
    TestProcess process;
    ASSERT_TRUE(RunWithoutDisplay(KOLM_BINARY, "--help", &process));
    EXPECT_EQ(process.ExitCode(), 0);
    std::string help = process.Out();
    std::string page = ReadFile(std::string(KOLM_MAN_DIR) + "/kolm.1");
    ASSERT_FALSE(page.empty());
    for (const char* text :
         {"Escape", "pick up the post", "drop the post", "tilt the hand", "KOLM_SERVER", "KOLM_FPS",
          "KOLM_TIMEOUT", "KOLM_PSK_FILE", "KOLM_TLS_CA", "KOLM_TLS_CERT", "KOLM_TLS_KEY",
          "--version", "--world", "KOLM_WORLD"})
    {
        SCOPED_TRACE(text);
        EXPECT_NE(help.find(text), std::string::npos);
        // groff escapes the hyphens of options.
        std::string inPage = text;
        if (inPage.compare(0, 2, "--") == 0)
            inPage = "\\-\\-" + inPage.substr(2);
        EXPECT_NE(page.find(inPage), std::string::npos);
    }
    EXPECT_NE(page.find(KOLM_VERSION), std::string::npos);
}

TEST(ProgramInfo, EveryProgramHasAManPageOfItsVersion)
{
    for (const Program& program : PROGRAMS)
    {
        if (!program.manPage)
            continue;
        SCOPED_TRACE(program.name);
        std::string page = ReadFile(std::string(KOLM_MAN_DIR) + "/" + program.name + ".1");
        EXPECT_NE(page.find(".TH"), std::string::npos);
        EXPECT_NE(page.find(std::string(program.name) + " " + KOLM_VERSION), std::string::npos);
    }
}

} // namespace
