// The programs' --version and --help, run with no display at all (as help2man
// runs them at build time), and the man pages made from them.
#include "KolmVersion.h"
#include "Process.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace
{

struct Program
{
    const char* path;
    const char* name;
};

const Program PROGRAMS[] = {
    {KOLM_BINARY, "kolm"},
    {MEMORY_SERVER, "kolm-memory-server"},
    {ORLA_VIEW, "orla-view"},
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
    const char* usage[] = {"Usage: kolm [GLUT options]\n",
                           "Usage: kolm-memory-server [OPTION]...\n",
                           "Usage: orla-view [--size WxH] [--screenshot FILE.png] [--animation N] "
                           "[--time T] FILE\n"};
    for (size_t i = 0; i < sizeof PROGRAMS / sizeof PROGRAMS[0]; i++)
    {
        const Program& program = PROGRAMS[i];
        SCOPED_TRACE(program.name);
        TestProcess version;
        ASSERT_TRUE(RunWithoutDisplay(program.path, "-V", &version));
        EXPECT_EQ(version.ExitCode(), 0);
        EXPECT_EQ(version.Out(), std::string(program.name) + " " + KOLM_VERSION + "\n");

        TestProcess help;
        ASSERT_TRUE(RunWithoutDisplay(program.path, "-h", &help));
        EXPECT_EQ(help.ExitCode(), 0);
        EXPECT_NE(help.WaitFor(usage[i], 10), std::string::npos);
        EXPECT_NE(help.WaitFor("-V, --version", 10), std::string::npos);

        TestProcess bad;
        ASSERT_TRUE(RunWithoutDisplay(program.path, "--bogus", &bad));
        EXPECT_EQ(bad.ExitCode(), 2);
        EXPECT_NE(bad.WaitFor("--bogus", 10, 0, true), std::string::npos);
        EXPECT_NE(bad.WaitFor(usage[i], 10, 0, true), std::string::npos);
        EXPECT_EQ(bad.Out(), "");
    }
    // Kolm hands GLUT's own options to GLUT, and takes no file.
    TestProcess stray;
    ASSERT_TRUE(RunWithoutDisplay(KOLM_BINARY, "room.scene", &stray));
    EXPECT_EQ(stray.ExitCode(), 2);
    EXPECT_NE(stray.WaitFor("kolm: unexpected argument: room.scene\n", 10, 0, true),
              std::string::npos);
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
          "KOLM_TIMEOUT", "KOLM_PSK_FILE", "KOLM_TLS_CA", "--version"})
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
        SCOPED_TRACE(program.name);
        std::string page = ReadFile(std::string(KOLM_MAN_DIR) + "/" + program.name + ".1");
        EXPECT_NE(page.find(".TH"), std::string::npos);
        EXPECT_NE(page.find(std::string(program.name) + " " + KOLM_VERSION), std::string::npos);
    }
}

} // namespace
