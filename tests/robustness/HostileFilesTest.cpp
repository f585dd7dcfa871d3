// The image and model readers given truncated, oversized and lying files
// through the loaders the toolkit uses (Orla_GLTexture::Load by the file's name,
// Orla_C3DSLoader3::Load), with a real OpenGL context: every cut of a valid
// image, files whose name or header lies about what they hold, and a model
// whose texture files lie. None may crash; each refusal says so on a line that
// names the file. Model files that libassimp would read outside its memory,
// leak or take gigabytes on meet the guard in front of it, each in a child
// process with a ceiling on its memory.
#include "3dsLib-Orla.h"
#include "GLTexture.h"
#include "GlContext.h"
#include "ModelWriter.h"
#include "Orla_C3DSLoader3.h"
#include "Orla_CAssimpLoader.h"
#include "TestImages.h"

#include <GL/gl.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// Set when AddressSanitizer is on, and read by LoadInChild, which then leaves out its address
// space limit.
#define KOLM_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The check is nested because a compiler without __has_feature could not parse it in the same
// condition as the defined() test.
#define KOLM_UNDER_ASAN 1
#endif
#endif

using Orla3DS::QtdTextures;

namespace
{

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// The two streams are kept apart because the tests also check which one a message went to:
// refusals belong on standard error.
struct Output
{
    std::string out;
    std::string err;
};

// The texture's object (0 when none was made) and what loading it printed.
unsigned int LoadTexture(const std::string& path, Output* output)
{
    Orla_GLTexture texture;
    // Both captures have to start before Load, and end before any check can fail, or the failure
    // text would land in the captured output.
    CaptureStdout();
    CaptureStderr();
    texture.Load(path.c_str());
    // The capture works on the file descriptor, so text still in the stdio buffer must be flushed
    // or it would be missing here and turn up in a later capture.
    fflush(stdout);
    output->out = GetCapturedStdout();
    output->err = GetCapturedStderr();
    unsigned int made = texture.texId;
    if (made != 0)
        glDeleteTextures(1, &made);
    // The object is already deleted, so the number only tells whether loading made one. It must
    // not be bound or deleted again.
    return made;
}

// The first length bytes of a file's contents, as a file of its own.
bool WriteCut(const std::string& path, const Bytes& bytes, size_t length)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    // A cut of zero bytes skips fwrite and leaves an empty file. The caller must keep length
    // within bytes.size(), as nothing here checks it.
    bool written = length == 0 || fwrite(bytes.data(), 1, length, file) == length;
    // fclose stands first so that the file is closed even after a short write, and so that an
    // error while flushing counts as a failure too.
    return fclose(file) == 0 && written;
}

bool StartsWith(const std::string& text, const std::string& start)
{
    // compare() clamps the range to the text, so a text shorter than start compares unequal
    // instead of reading past its end.
    return text.compare(0, start.size(), start) == 0;
}

bool OneLine(const std::string& text)
{
    // The first newline must be the last character. Without the empty check, size() - 1 would wrap
    // to npos, equal find()'s "not found", and let an empty text pass as a line.
    return !text.empty() && text.find('\n') == text.size() - 1;
}

Bytes Jpeg(int width, int height)
{
    // The JPEG is encoded into a file in a temporary directory and read back, because callers want
    // the encoded bytes to cut or rename.
    TempDir dir;
    Bytes rgb = StripesRgbTopDown(width, height);
    WriteJpeg(dir.File("j.jpg"), rgb.data(), width, height, JPEG_RGB, 90);
    return ReadBytes(dir.File("j.jpg"));
}

Bytes IndexedBmp()
{
    BmpRecipe r;
    r.bits = 8;
    r.width = 5;
    r.height = 3;
    r.palette = {Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{0, 0, 255}};
    // 5 by 3 pixels need 15 indices. They cycle through 0, 1 and 2, so each stays inside the
    // palette of three colours.
    for (int i = 0; i < 15; i++)
        r.indices.push_back(i % 3);
    return MakeBmp(r);
}

// One 3DS chunk: id, length with its 6-byte head, then the body.
std::string Chunk(unsigned id, const std::string& body)
{
    // The stored length counts the head as well: the 38-byte point list made below gets 44. The
    // bytes go out lowest first, whatever the machine's own order.
    uint32_t length = (uint32_t)body.size() + 6;
    std::string head = {(char)(id & 255),
                        (char)(id >> 8),
                        (char)(length & 255),
                        (char)((length >> 8) & 255),
                        (char)((length >> 16) & 255),
                        (char)(length >> 24)};
    return head + body;
}

// A triangle mesh whose object name has the given length.
std::string TriangleNamed(size_t nameLength)
{
    // A 16-bit count of 3, then three points of three 4-byte floats, 36 bytes, all at the origin.
    // The explicit lengths are needed because the literals hold zero bytes, at which a plain C
    // string would end.
    std::string points = std::string("\3\0", 2) + std::string(36, '\0');
    // One face: the count 1, the corners 0, 1 and 2, and a flags word of 0, each 16 bits with the
    // low byte first.
    std::string faces = std::string("\1\0", 2) + std::string("\0\0\1\0\2\0\0\0", 8);
    std::string mesh = Chunk(0x4100, Chunk(0x4110, points) + Chunk(0x4120, faces));
    // The name is ended by a zero byte that nameLength does not count, so 63 letters take 64 bytes
    // in the file.
    std::string object = Chunk(0x4000, std::string(nameLength, 'N') + '\0' + mesh);
    // The two outer chunks each put a 6-byte head in front, so the 0x4000 chunk starts at byte 12.
    // The refusal expected for the long name quotes that offset.
    return Chunk(0x4D4D, Chunk(0x3D3D, object));
}

class HostileFiles : public ::testing::Test
{
  protected:
    // Loading a texture makes OpenGL calls, which need a current context, so each test makes sure
    // of one before its body runs.
    void SetUp() override { EnsureGlContext(); }
    TempDir dir;
};

TEST_F(HostileFiles, EveryCutOfAnImageIsRefusedWithItsLine)
{
    // Chooses which form of refusal is expected, since the JPEG path reports differently from the
    // BMP and TGA paths.
    enum Reader
    {
        BMP,
        TGA,
        JPEG
    };
    struct Case
    {
        const char* what;
        Bytes file;
        const char* name;
        Reader reader;
    } cases[] = {
        {"24-bit BMP", MakeStripesBmp(5, 4), "cut.bmp", BMP},
        {"8-bit BMP with a palette", IndexedBmp(), "cut.bmp", BMP},
        {"24-bit TGA", MakeStripesTga(5, 4, 24), "cut.tga", TGA},
        {"32-bit TGA", MakeStripesTga(3, 2, 32), "cut.tga", TGA},
        {"JPEG", Jpeg(5, 4), "cut.jpg", JPEG},
    };
    for (const Case& c : cases)
    {
        ASSERT_GT(c.file.size(), 18u) << c.what;
        const std::string path = dir.File(c.name);
        // Runs from the empty file up to one byte short of the whole. The complete image is left
        // out because it would load. Each round overwrites the same path.
        for (size_t length = 0; length < c.file.size(); length++)
        {
            SCOPED_TRACE(std::string(c.what) + " cut to " + std::to_string(length) + " bytes");
            ASSERT_TRUE(WriteCut(path, c.file, length));
            Output o;
            unsigned int made = LoadTexture(path, &o);
            if (c.reader == BMP)
            {
                EXPECT_EQ(made, 0u);
                // The reason after the colon depends on where the cut falls, so only the fixed
                // start is compared, together with there being exactly one line and nothing on
                // standard output.
                EXPECT_TRUE(StartsWith(o.err, "Unable to load BMP file '" + path + "': ") &&
                            OneLine(o.err) && o.out.empty())
                    << o.out << o.err;
            }
            else if (c.reader == TGA)
            {
                EXPECT_EQ(made, 0u);
                EXPECT_TRUE(StartsWith(o.err, "Unable to load TGA file '" + path + "': ") &&
                            OneLine(o.err) && o.out.empty())
                    << o.out << o.err;
            }
            else
            {
                // Cut before its scan, a JPEG is refused; cut inside it, the
                // library decodes what is there and warns that the rest is missing.
                size_t second = o.err.find('\n') + 1;
                // The library's reason on the first line varies, but the loader's own second line
                // must match exactly. If there is no newline, npos + 1 wraps to 0 and the whole
                // text is compared, which cannot match.
                bool refused = StartsWith(o.err, "JPEG Fatal Error: ") &&
                               o.err.substr(second) == "Unable to open file '" + path + "'\n" &&
                               o.out.empty();
                bool warned = o.err.find("Premature end of JPEG file") != std::string::npos;
                // The texture number is not checked for a JPEG, because its loader can leave an
                // object behind even when it refuses.
                EXPECT_TRUE(refused || warned) << "out: " << o.out << "\nerr: " << o.err;
            }
        }
    }
}

TEST_F(HostileFiles, NamesAndHeadersThatLieAreRefusedWithTheirLine)
{
    Bytes bmp = MakeStripesBmp(5, 4);
    Bytes jpeg = Jpeg(4, 4);
    Bytes hugeBmp = bmp;
    // Width and height sit 4 and 8 bytes into the info header. 65536 times 65536 is 2 to the power
    // 32, which wraps to 0 in 32 bits, so a size check done in that width would see nothing wrong.
    PutU32(hugeBmp, BMP_INFO_AT + 4, 65536);
    PutU32(hugeBmp, BMP_INFO_AT + 8, 65536);
    Bytes pixelsPastTheEnd = bmp;
    // The field at byte 10 says where the pixels start. The file has 118 bytes and the field now
    // says 119, just past the end.
    PutU32(pixelsPastTheEnd, 10, (uint32_t)bmp.size() + 1);
    Bytes hugeTga = MakeStripesTga(2, 2, 32);
    // The 16-bit width and height are at bytes 12 and 14. At 4 bytes a pixel they now promise
    // about 17 GB, while 16 bytes of pixels follow the 18-byte header.
    PutU16(hugeTga, 12, 65535);
    PutU16(hugeTga, 14, 65535);
    struct Case
    {
        const char* what;
        Bytes file;
        const char* name;
        // Given the path and the captured output, tells whether the expected refusal was printed.
        // The path is a parameter because the temporary directory is known only at run time.
        std::function<bool(const std::string& path, const Output&)> told;
    } cases[] = {
        {"a JPEG named .bmp", jpeg, "liar.bmp",
         [](const std::string& path, const Output& o) {
             return o.out.empty() &&
                    o.err == "Unable to load BMP file '" + path + "': not a BMP file\n";
         }},
        {"a BMP named .jpg", bmp, "liar.jpg",
         [](const std::string& path, const Output& o)
         {
             // 0x42 0x4d are the letters BM that open a BMP file. The first line comes from the
             // JPEG library's error, the second from the loader.
             return o.out.empty() &&
                    o.err == "JPEG Fatal Error: Not a JPEG file: starts with 0x42 0x4d\n"
                             "Unable to open file '" +
                                 path + "'\n";
         }},
        {"a JPEG named .tga", jpeg, "liar.tga",
         [](const std::string& path, const Output& o)
         {
             // A TGA file has no signature at its start, so the JPEG's bytes are read as header
             // fields and it is the image type that gives the file away.
             return o.out.empty() &&
                    o.err == "Unable to load TGA file '" + path +
                                 "': not a true-colour, colour-mapped or grey image\n";
         }},
        {"a BMP of 65536 by 65536 pixels in 118 bytes", hugeBmp, "huge.bmp",
         [](const std::string& path, const Output& o) {
             return o.out.empty() &&
                    o.err == "Unable to load BMP file '" + path + "': image too large\n";
         }},
        {"a BMP whose pixels start past its end", pixelsPastTheEnd, "past.bmp",
         [](const std::string& path, const Output& o)
         {
             return o.out.empty() && o.err == "Unable to load BMP file '" + path +
                                                  "': pixel offset outside the file\n";
         }},
        {"a TGA of 65535 by 65535 pixels in 34 bytes", hugeTga, "huge.tga",
         [](const std::string& path, const Output& o)
         {
             return o.out.empty() &&
                    o.err == "Unable to load TGA file '" + path + "': pixel data cut short\n";
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File(c.name);
        ASSERT_TRUE(WriteBytes(path, c.file));
        Output o;
        unsigned int made = LoadTexture(path, &o);
        // The complete text is compared, so an extra line or a changed reason fails the case.
        EXPECT_TRUE(c.told(path, o)) << "out: " << o.out << "\nerr: " << o.err;
        // The JPEG loader keeps an empty texture object even when it refuses.
        if (!StartsWith(c.name, "liar.jpg"))
        {
            EXPECT_EQ(made, 0u);
        }
    }
}

TEST_F(HostileFiles, AModelWhoseTexturesLieLoadsAndDrawsWithTheirLines)
{
    Bytes cut = MakeStripesBmp(5, 4);
    // Half of 118 bytes is 59, which keeps the 54 bytes of headers whole and leaves 5 of the 64
    // pixel bytes.
    cut.resize(cut.size() / 2);
    ASSERT_TRUE(WriteBytes(dir.File("cut.bmp"), cut));
    ASSERT_TRUE(WriteBytes(dir.File("liar.jpg"), MakeStripesBmp(2, 2)));
    Bytes hugeTga = MakeStripesTga(2, 2, 24);
    // Only the width is raised: 65535 by 2 pixels of 3 bytes would need 393210 bytes, and the file
    // holds 12.
    PutU16(hugeTga, 12, 65535);
    ASSERT_TRUE(WriteBytes(dir.File("huge.tga"), hugeTga));
    std::string modelPath = dir.File("model.3ds");
    {
        ModelWriter w;
        w.AddMaterial("Cut", 1, 1, 1, "cut.bmp");
        w.AddMaterial("Liar", 1, 1, 1, "liar.jpg");
        w.AddMaterial("Huge", 1, 1, 1, "huge.tga");
        // Each face uses another of the three materials, so drawing the mesh meets each refused
        // texture. The last face repeats the first one's corners in reverse order.
        w.AddMesh("Quad", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                  {{0, 1, 2, "Cut"}, {0, 2, 3, "Liar"}, {2, 1, 0, "Huge"}},
                  {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        w.AddNode("Quad", 1);
        ASSERT_TRUE(w.Save(modelPath.c_str()));
    }

    Orla_C3DSLoader3 model;
    // QtdTextures is shared by the whole process and other models may have raised it, so only the
    // growth during this load is compared.
    int before = QtdTextures;
    CaptureStdout();
    CaptureStderr();
    int loaded = model.Load(&modelPath[0]);
    fflush(stdout);
    std::string out = GetCapturedStdout();
    std::string err = GetCapturedStderr();
    // A refused texture must not fail the model: Load still returns 1. The test stops here
    // otherwise, as there would be nothing to draw.
    ASSERT_EQ(loaded, 1) << err;
    EXPECT_NE(err.find("Unable to load BMP file '" + dir.File("cut.bmp") + "': "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("JPEG Fatal Error: Not a JPEG file"), std::string::npos) << err;
    EXPECT_NE(err.find("Unable to load TGA file '" + dir.File("huge.tga") + "': "),
              std::string::npos)
        << err;
    // Refusals belong on standard error, so none of them may appear on standard output.
    EXPECT_EQ(out.find("Unable to"), std::string::npos) << out;
    EXPECT_EQ(QtdTextures - before, 3) << "each refused texture keeps its entry";

    // Errors stay recorded until they are read, and one call may clear only one of them. Emptying
    // them first makes the check after Render speak for Render alone.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    // What Render prints is captured only to keep it out of the test log; the result is thrown
    // away.
    CaptureStdout();
    model.Render();
    GetCapturedStdout();
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A directory used to pass for an empty JPEG file ("Empty input file").
TEST_F(HostileFiles, ATextureThatIsADirectoryIsRefusedWithItsLine)
{
    const std::string reason = "it is a directory, not a regular file";
    struct Case
    {
        const char* name;
        // Builds the whole expected text. The lambdas capture nothing, so they convert to plain
        // function pointers. A JPEG gives two lines, the other formats one.
        std::string (*line)(const std::string& path, const std::string& reason);
    } cases[] = {
        {"folder.jpg",
         [](const std::string& path, const std::string& reason)
         {
             return "JPEG file '" + path + "' refused: " + reason + "\nUnable to open file '" +
                    path + "'\n";
         }},
        {"folder.bmp", [](const std::string& path, const std::string& reason)
         { return "Unable to load BMP file '" + path + "': " + reason + "\n"; }},
        {"folder.tga", [](const std::string& path, const std::string& reason)
         { return "Unable to load TGA file '" + path + "': " + reason + "\n"; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        Output o;
        // The returned number is ignored here because the JPEG loader may make an object even for
        // a refused file. LoadTexture has deleted it by then.
        LoadTexture(path, &o);
        EXPECT_EQ(o.err, c.line(path, reason));
        EXPECT_EQ(o.out, "");
    }
}

// lib3ds gives up midway on a name longer than its fields and leaves its
// record of chunk nesting unbalanced; some twenty such files in one process
// used to overrun that record and abort the process.
TEST_F(HostileFiles, ANameTooLongForLib3dsIsRefusedEveryTimeAndLeavesLib3dsSound)
{
    std::string longName = dir.File("long.3ds");
    std::string fitting = dir.File("fitting.3ds");
    // 64 and 63 letters lie on either side of the longest name accepted, so the two files differ
    // only in what the check is about.
    std::string bytes = TriangleNamed(64);
    ASSERT_TRUE(WriteBytes(longName, Bytes(bytes.begin(), bytes.end())));
    bytes = TriangleNamed(63);
    ASSERT_TRUE(WriteBytes(fitting, Bytes(bytes.begin(), bytes.end())));
    // A hundred loads in one process go well past the twenty or so that the nesting record could
    // take. A fresh loader each time leaves only lib3ds's own state to carry over.
    for (int i = 0; i < 100; i++)
    {
        Orla_C3DSLoader3 model;
        CaptureStderr();
        int loaded = model.Load(&longName[0]);
        std::string out = GetCapturedStderr();
        ASSERT_EQ(loaded, 0) << i;
        // The same text is demanded in each round, so a refusal that changed after earlier ones
        // would show. The assertion stops at the first bad round, and i names it.
        ASSERT_EQ(out, "3DS file '" + longName +
                           "' is malformed: chunk 4000 at byte 12 has a name of 64 characters, "
                           "more than 63\n***ERROR*** Loading 3DS file failed.\n\n")
            << i;
    }
    Orla_C3DSLoader3 model;
    CaptureStderr();
    // Loaded after the hundred refusals and in the same process, so success shows that they left
    // lib3ds usable and that 63 letters are still accepted.
    int loaded = model.Load(&fitting[0]);
    std::string out = GetCapturedStderr();
    EXPECT_EQ(loaded, 1) << out;
}

// What loading a model printed on standard error in a child process of at
// most 1 GiB and 10 s, and whether the load was refused and the child ended.
struct GuardedLoad
{
    // At most one of the two flags is set. Both stay false when the pipe cannot be made or when a
    // signal ends the child, so a crash or a timeout counts as neither refused nor loaded.
    bool refused = false;
    bool loaded = false;
    std::string err;
};

GuardedLoad LoadInChild(const std::string& path)
{
    GuardedLoad result;
    // fork copies unwritten stdio buffers into the child. Flushing first keeps the parent's
    // pending text from being written twice or mixed into the child's output.
    fflush(stdout);
    fflush(stderr);
    int out[2];
    if (pipe(out) != 0)
        return result;
    pid_t pid = fork();
    if (pid == 0)
    {
        close(out[0]);
        // From here on, whatever the child writes to descriptor 2 goes into the pipe, whether it
        // comes from the loader, a library or the runtime.
        dup2(out[1], 2);
        // The default action of the alarm signal ends the process, so a load that hangs is cut off
        // after 10 seconds and the parent's read loop ends too.
        alarm(10);
#ifndef KOLM_UNDER_ASAN
        // 1 shifted left by 30 is 1 GiB of address space, set as both the soft and the hard limit.
        // AddressSanitizer reserves far more than that for its shadow memory, so the limit is left
        // out under it.
        rlimit space = {rlim_t(1) << 30, rlim_t(1) << 30};
        setrlimit(RLIMIT_AS, &space);
#endif
        // Models live until the process ends, as in the toolkit's programs.
        Orla_CAssimpLoader* model = new Orla_CAssimpLoader();
        // Load is handed a pointer to writable characters, so it gets a copy of the const path.
        std::string name = path;
        int loaded = model->Load(&name[0]);
        fflush(stderr);
        // _exit skips exit handlers and the buffers inherited from the test program. The status is
        // the reverse of Load's result: 0 means refused and 1 means loaded, as the parent decodes
        // below.
        _exit(loaded == 0 ? 0 : 1);
    }
    // The parent has to close its own copy of the write end, or read would never report the end of
    // the pipe and the loop would wait forever.
    close(out[1]);
    char buffer[4096];
    ssize_t n;
    // The pipe is drained before waitpid. The other way round, a child that filled the pipe would
    // block in its write while the parent waited for it to end.
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        result.err.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // WIFEXITED comes first because the exit status has a meaning only for a child that ended by
    // itself, not for one killed by a signal.
    result.refused = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.loaded = WIFEXITED(status) && WEXITSTATUS(status) == 1;
    return result;
}

// The fuzz target's regression inputs: a byte that picks the extension, then the file.
Bytes RegressionModel(const char* name)
{
    Bytes input = ReadBytes(std::string(KOLM_MODEL_REGRESSIONS) + "/" + name);
    // The first byte is dropped because these tests choose the extension through the file name. An
    // empty input is returned as it is, since begin() + 1 would pass its end.
    return input.empty() ? input : Bytes(input.begin() + 1, input.end());
}

TEST_F(HostileFiles, ModelsThatLibassimpWouldNotSurviveAreRefusedBeforeIt)
{
    // The same OFF bytes appear under two names and must give two reasons: with an unknown
    // extension no format fits, while under .gltf the content is held against what the name
    // claims.
    struct Case
    {
        const char* what;
        const char* input;
        const char* name;
        std::string reason; // after "Model file 'path' "
    } cases[] = {
        {"a 30-byte OBJ on which libassimp reads past its buffer", "obj-30-bytes-zero-first.bin",
         "hostile.obj", "is malformed: it holds a zero byte (at byte 0), which no OBJ text does"},
        {"a PLY on which libassimp leaks 1356 bytes", "ply-leaks-1356-bytes.bin", "hostile.ply",
         "is malformed: property y is of no type PLY knows"},
        {"a 105-byte OFF on which libassimp takes 3 GiB", "off-105-bytes-gigabytes.bin",
         "hostile.off",
         "refused: neither its content nor its name is of a format the toolkit reads "
         "(3DS, glTF 2.0, OBJ, PLY, STL, COLLADA, FBX)"},
        {"the OFF under a glTF name, which libassimp hands to any importer",
         "off-105-bytes-gigabytes.bin", "hostile.gltf",
         "is malformed: its name says glTF 2.0 but its content is not"},
        {"a glTF file whose JSON is broken, which libassimp hands to its OBJ reader",
         "gltf-broken-json-read-as-obj-leak.bin", "broken.gltf",
         "is malformed: its JSON is broken at byte 21"},
        {"a PLY whose format libassimp does not know", "ply-unknown-format-segv.bin", "segv.ply",
         "is malformed: its format is none of ascii, binary_little_endian, binary_big_endian"},
        {"a text STL whose facet libassimp takes for two points", "stl-form-feed-leak.bin",
         "feed.stl", "is malformed: its text holds the control character 12 at byte 59"},
        {"a text FBX whose comment libassimp ends at a carriage return",
         "fbx-text-comment-ends-at-a-carriage-return-leak.bin", "comment.fbx",
         "is malformed: its text breaks the FBX grammar at byte 6"},
        {"a text FBX without the Connections scope libassimp's document needs",
         "fbx-text-without-connections-leak.bin", "unconnected.fbx",
         "is malformed: it has no Connections scope"},
        {"a text FBX that libassimp loads, leaking the first of two objects of one id",
         "fbx-text-two-objects-of-one-id-leak.bin", "twice.fbx",
         "is malformed: its object 1000002 has the id of an object before it at byte 60"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Bytes file = RegressionModel(c.input);
        // An unreadable input would come back empty and be refused for the wrong reason, so the
        // test stops and names it.
        ASSERT_FALSE(file.empty()) << c.input;
        const std::string path = dir.File(c.name);
        ASSERT_TRUE(WriteBytes(path, file));
        GuardedLoad load = LoadInChild(path);
        EXPECT_TRUE(load.refused) << load.err;
        // Everything the child wrote is compared, so a message from libassimp or from a sanitizer
        // beside the guard's one line fails the case.
        EXPECT_EQ(load.err, "Model file '" + path + "' " + c.reason + "\n");
    }
}

// A material library on which libassimp would crash is refused as it is
// opened, and the model loads without it.
TEST_F(HostileFiles, AHostileMaterialLibraryIsRefusedAndTheModelLoadsWithoutIt)
{
    Bytes input = RegressionModel("mtl-values-before-newmtl-segv.bin");
    // One regression input holds two files with a zero byte between them: the OBJ text before it
    // and the material library after it.
    auto zero = std::find(input.begin(), input.end(), 0);
    // If no zero byte were found, zero + 1 below would step past the end of the input.
    ASSERT_NE(zero, input.end());
    ASSERT_TRUE(WriteBytes(dir.File("m.mtl"), Bytes(zero + 1, input.end())));
    const std::string path = dir.File("model.obj");
    ASSERT_TRUE(WriteBytes(path, Bytes(input.begin(), zero)));
    GuardedLoad load = LoadInChild(path);
    EXPECT_TRUE(load.loaded) << load.err;
    // Only the first line is compared, so later messages about the missing materials do not
    // matter. With no newline at all, npos + 1 wraps to 0 and the empty result fails the check.
    EXPECT_EQ(load.err.substr(0, load.err.find('\n') + 1),
              "Model file '" + dir.File("m.mtl") +
                  "' refused: it is malformed: line 1 holds a control character\n");
}

// The guard passes what the formats allow: points given before the faces that
// name them, negative indices, continued lines, lists of any length type.
TEST_F(HostileFiles, TheGuardPassesModelsTheFormatsAllow)
{
    struct Case
    {
        const char* name;
        std::string text;
        // A face of n corners counts as n - 2 triangles. In fan.obj the square gives 2 and the
        // second face 1, together 3. Its indices -4, -3 and -1 count back from the last of four
        // points and mean points 1, 2 and 4.
        unsigned long triangles;
    } cases[] = {
        {"fan.obj",
         "# a square and a triangle\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\n"
         "f 1/1/1 2/1/1 \\\n 3/1/1 4/1/1\nf -4//-1 -3//-1 -1//-1\n",
         3},
        {"square.ply",
         "ply\nformat ascii 1.0\ncomment made by hand\nelement vertex 4\nproperty float x\n"
         "property float y\nproperty float z\nelement face 1\n"
         "property list ushort uint vertex_indices\nend_header\n0 0 0\n1 0 0\n1 1 0\n"
         "0 1 0\n4 0 1 2 3\n",
         2},
        {"one.stl",
         "solid one\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n"
         "   vertex 0 1 0\n  endloop\n endfacet\nendsolid one\n",
         1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        ASSERT_TRUE(WriteBytes(path, Bytes(c.text.begin(), c.text.end())));
        // These models are expected to load, so they run in the test process itself, where
        // TriangleCount can be asked afterwards. A child would hand back only its exit status and
        // text.
        Orla_CAssimpLoader model;
        std::string name = path;
        CaptureStderr();
        int loaded = model.Load(&name[0]);
        std::string err = GetCapturedStderr();
        EXPECT_EQ(loaded, 1) << err;
        // Passing the guard also means passing it in silence: a warning on a valid file fails the
        // test even if the model loads.
        EXPECT_EQ(err, "");
        EXPECT_EQ(model.TriangleCount(), c.triangles);
    }
}

} // namespace
