// Paths that are not what a reader expects, given to every reader the toolkit
// opens files with: scene files, 3DS models and images (BMP, TGA, JPEG). A
// FIFO nobody writes to, a device that never ends (/dev/zero, /dev/urandom),
// a directory and files far larger than any such file may be. Each reader must
// refuse at once, with one line naming the path and the reason, without
// reading the file into memory. Every attempt runs in a child process with an
// alarm and, outside sanitizer builds, a cap on its address space, so that a
// reader that blocks or swallows the file fails the test instead of hanging it
// or exhausting the machine.
#include "GLTexture.h"
#include "Jpegfile.h"
#include "Orla_C3DSLoader3.h"
#include "Orla_CAssimpLoader.h"
#include "Orla_Scene.h"
#include "TestImages.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define KOLM_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOLM_UNDER_ASAN 1
#endif
#endif

namespace
{

const int CHILD_SECONDS = 10;
// Peak memory a refusal may take, in KiB: far below any of the files.
const long PEAK_KIB = 256 * 1024;

struct ChildRun
{
    bool ended = false; // within the time limit
    int exitCode = -1;
    int signal = 0;
    std::string out;     // standard error: the failure lines
    std::string printed; // standard output
};

// Runs body in a child process: its exit code is body's result (2 is added
// when the child's peak memory passed PEAK_KIB).
ChildRun RunInChild(const std::function<int()>& body)
{
    ChildRun run;
    fflush(stdout);
    fflush(stderr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return run;
    FILE* printed = tmpfile();
    if (printed == nullptr)
    {
        close(out[0]);
        close(out[1]);
        return run;
    }
    pid_t pid = fork();
    if (pid == 0)
    {
        dup2(fileno(printed), 1);
        dup2(out[1], 2);
        alarm(CHILD_SECONDS);
#ifndef KOLM_UNDER_ASAN
        rlimit space = {rlim_t(2) << 30, rlim_t(2) << 30};
        setrlimit(RLIMIT_AS, &space);
#endif
        int code = body();
        rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        if (usage.ru_maxrss > PEAK_KIB)
            code += 2;
        fflush(stdout);
        fflush(stderr);
        _exit(code);
    }
    close(out[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(CHILD_SECONDS + 20);
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline)
    {
        pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        run.out.append(buf, size_t(n));
    }
    close(out[0]);
    rewind(printed);
    while (fgets(buf, sizeof buf, printed) != nullptr)
        run.printed += buf;
    fclose(printed);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; i++)
        usleep(50000);
    if (waitpid(pid, &status, WNOHANG) == 0)
    {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return run;
    }
    run.ended = true;
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    return run;
}

std::string Describe(const ChildRun& run)
{
    return (run.ended ? "" : "did not end in time; ") + std::string("exit ") +
           std::to_string(run.exitCode) + ", signal " + std::to_string(run.signal) +
           ", standard error:\n" + run.out + "standard output:\n" + run.printed;
}

// A file of the given size that takes no room on disk.
bool MakeSparse(const std::string& path, uint64_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool made = fd >= 0 && ftruncate(fd, off_t(size)) == 0;
    if (fd >= 0)
        close(fd);
    return made;
}

const std::string FIFO = "it is a FIFO, not a regular file";
const std::string DEVICE = "it is a character device, not a regular file";
const std::string DIRECTORY = "it is a directory, not a regular file";

std::string TooLarge(uint64_t size, uint64_t cap)
{
    return "it is " + std::to_string(size) + " bytes, more than the " + std::to_string(cap) +
           " allowed";
}

class HostilePaths : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.Path().empty());
        ASSERT_EQ(mkfifo(File("fifo").c_str(), 0600), 0);
    }
    std::string File(const std::string& name) { return dir.File(name); }
    TempDir dir;
};

TEST_F(HostilePaths, SceneFilesThatAreNotTextFilesEndTheProgramWithTheirLine)
{
    ASSERT_TRUE(MakeSparse(File("huge.scene"), uint64_t(17) << 20));
    std::string withNul = "NAME A\n" + std::string(64, '\0') + "FILE a.3ds\n";
    ASSERT_TRUE(WriteBytes(File("nul.scene"), Bytes(withNul.begin(), withNul.end())));
    struct Case
    {
        std::string path;
        std::string reason;
    } cases[] = {
        {"/dev/zero", DEVICE},
        {File("fifo"), FIFO},
        {File("nul.scene"), "it holds a NUL byte at byte 7, so it is not a text file"},
        {File("huge.scene"), TooLarge(uint64_t(17) << 20, uint64_t(16) << 20)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        ChildRun run = RunInChild(
            [&]
            {
                // The file is refused before anything would be attached.
                new Orla_Scene(c.path.c_str(), nullptr);
                return 0;
            });
        EXPECT_EQ(run.exitCode, 1) << Describe(run);
        EXPECT_EQ(run.out, "Scene file '" + c.path + "' refused: " + c.reason + "\n")
            << Describe(run);
    }
}

TEST_F(HostilePaths, ModelsThatAreNotFilesOrTooLargeAreRefusedUnread)
{
    ASSERT_TRUE(MakeSparse(File("huge.3ds"), uint64_t(8) << 30));
    ASSERT_EQ(mkdir(File("folder.3ds").c_str(), 0700), 0);
    struct Case
    {
        std::string path;
        std::string reason;
    } cases[] = {
        {"/dev/zero", DEVICE},
        {"/dev/urandom", DEVICE},
        {File("fifo"), FIFO},
        {File("folder.3ds"), DIRECTORY},
        {File("huge.3ds"), TooLarge(uint64_t(8) << 30, uint64_t(256) << 20)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        ChildRun run = RunInChild(
            [&]
            {
                // Models are never destroyed; the base destructor would say so.
                Orla_C3DSLoader3* model = new Orla_C3DSLoader3();
                std::string name = c.path;
                return model->Load(&name[0]) == 0 ? 0 : 1;
            });
        EXPECT_EQ(run.exitCode, 0) << "1: loaded, 2: memory grew; " << Describe(run);
        EXPECT_EQ(run.out, "3DS file '" + c.path + "' refused: " + c.reason +
                               "\n***ERROR*** Loading 3DS file failed.\n\n")
            << Describe(run);

        ChildRun other = RunInChild(
            [&]
            {
                Orla_CAssimpLoader* model = new Orla_CAssimpLoader();
                std::string name = c.path;
                return model->Load(&name[0]) == 0 ? 0 : 1;
            });
        EXPECT_EQ(other.exitCode, 0) << "1: loaded, 2: memory grew; " << Describe(other);
        EXPECT_EQ(other.out, "Model file '" + c.path + "' refused: " + c.reason + "\n")
            << Describe(other);
    }
}

// The files libassimp opens for a model go through the same check: an MTL
// that is a FIFO is refused, said once, and the model loads without it.
TEST_F(HostilePaths, FilesAModelNamesAreCheckedToo)
{
    std::string obj = File("box.obj");
    FILE* f = fopen(obj.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("mtllib fifo.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nusemtl A\nf 1 2 3\n", f);
    fclose(f);
    ASSERT_EQ(symlink("fifo", File("fifo.mtl").c_str()), 0);
    ChildRun run = RunInChild(
        [&]
        {
            Orla_CAssimpLoader* model = new Orla_CAssimpLoader();
            std::string name = obj;
            return model->Load(&name[0]) == 1 && model->TriangleCount() == 1 ? 0 : 1;
        });
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    EXPECT_EQ(run.out, "Model file '" + File("fifo.mtl") + "' refused: " + FIFO + "\n")
        << Describe(run);
}

TEST_F(HostilePaths, ImagesThatAreNotFilesOrTooLargeAreRefusedUnread)
{
    const uint64_t huge = uint64_t(300) << 20;
    for (const char* kind : {"bmp", "tga", "jpg", "png"})
    {
        ASSERT_EQ(symlink("fifo", File(std::string("fifo.") + kind).c_str()), 0);
        ASSERT_EQ(symlink("/dev/zero", File(std::string("zero.") + kind).c_str()), 0);
        ASSERT_TRUE(MakeSparse(File(std::string("huge.") + kind), huge));
    }
    struct Case
    {
        std::string name;
        std::string reason;
    } cases[] = {
        {"fifo", FIFO},
        {"zero", DEVICE},
        {"huge", TooLarge(huge, uint64_t(256) << 20)},
    };
    for (const Case& c : cases)
    {
        // The BMP and TGA loaders refuse before they touch OpenGL; the JPEG
        // readers are called directly, as their texture loader makes a texture first.
        std::string bmp = File(c.name + ".bmp"), tga = File(c.name + ".tga");
        std::string jpg = File(c.name + ".jpg"), png = File(c.name + ".png");
        struct Reader
        {
            std::string path;
            std::function<int()> read;
            std::string line;
        } readers[] = {
            {bmp,
             [&]
             {
                 Orla_GLTexture t;
                 t.Load(bmp.c_str());
                 return t.texId == 0 ? 0 : 1;
             },
             "Unable to load BMP file '" + bmp + "': " + c.reason + "\n"},
            {tga,
             [&]
             {
                 Orla_GLTexture t;
                 t.Load(tga.c_str());
                 return t.texId == 0 && t.width == 0 ? 0 : 1;
             },
             "Unable to load TGA file '" + tga + "': " + c.reason + "\n"},
            {png,
             [&]
             {
                 Orla_GLTexture t;
                 t.Load(png.c_str());
                 return t.texId == 0 ? 0 : 1;
             },
             "Unable to load PNG file '" + png + "': " + c.reason + "\n"},
            {jpg,
             [&]
             {
                 unsigned int width = 1, height = 1;
                 unsigned char* pixels = Orla_JpegFile::JpegFileToRGB(jpg.c_str(), &width, &height);
                 return pixels == nullptr && width == 0 && height == 0 ? 0 : 1;
             },
             "JPEG file '" + jpg + "' refused: " + c.reason + "\n"},
            {jpg,
             [&]
             {
                 unsigned int width = 1, height = 1;
                 unsigned char* pixels = OrlaJpeg::JPEGLoad(jpg.c_str(), &width, &height);
                 return pixels == nullptr && width == 0 && height == 0 ? 0 : 1;
             },
             "JPEG file '" + jpg + "' refused: " + c.reason + "\n"},
        };
        for (const Reader& r : readers)
        {
            SCOPED_TRACE(r.path);
            ChildRun run = RunInChild(r.read);
            EXPECT_EQ(run.exitCode, 0) << "1: loaded, 2: memory grew; " << Describe(run);
            EXPECT_EQ(run.out, r.line) << Describe(run);
        }
    }
}

} // namespace
