// Texture objects on a real OpenGL context: what each loader uploads, read back
// with glGetTexImage, the name rules of Load, and the refusals.
#include "GLTexture.h"
#include "Orla_Error.h"

#include "GlContext.h"
#include "TestImages.h"

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

// Checks what texture loading leaves in OpenGL: the tests hand Orla_GLTexture a file, a block of
// memory or an embedded resource, then read texels, sizes and filters back from the context. Most
// pictures are the STRIPES rows, counted from the bottom, so a flipped or shifted image shows as a
// wrong colour. The reading helpers work on whatever is bound to GL_TEXTURE_2D; ReadTexture binds
// its argument and leaves it bound for the checks that follow. Standard error is captured around
// most loads, since the exact messages are part of what is tested. The fixture makes the context
// first and looks for a pending GL error last.
struct Level
{
    int width = 0;
    int height = 0;
    Bytes rgba;
};

// Level `level` of the texture bound to GL_TEXTURE_2D, as red, green, blue, alpha.
Level ReadBound(int level = 0)
{
    Level out;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &out.width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &out.height);
    // A level without an image reports size 0, so rgba stays empty and the read is skipped; a
    // width of 0 is how callers recognise a texture with no picture.
    out.rgba.assign(size_t(out.width) * out.height * 4, 0);
    if (!out.rgba.empty())
    {
        // Packs the rows without padding, as the index arithmetic of the callers expects. At an
        // alignment of 8, a row 5 texels wide would take 24 bytes instead of 20 and overrun the
        // buffer.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, out.rgba.data());
    }
    return out;
}

Level ReadTexture(unsigned int texId, int level = 0)
{
    // The binding stays after the return, and later TexParameter calls in the tests depend on it.
    glBindTexture(GL_TEXTURE_2D, texId);
    return ReadBound(level);
}

GLint TexParameter(GLenum name)
{
    // Asks the texture bound at the moment, so the right one has to be bound before the call.
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    return value;
}

GLint Integer(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// Every texel of texture row y has stripe y's colour (and alpha when hasAlpha).
void ExpectStripes(const Level& level, int tolerance, bool hasAlpha)
{
    // A failed ASSERT leaves this helper but not the test that called it. The two here keep the
    // loops inside rgba and inside the four stripes.
    ASSERT_GT(level.width, 0);
    ASSERT_EQ(level.height, 4);
    for (int y = 0; y < level.height; ++y)
        for (int x = 0; x < level.width; ++x)
        {
            // Rows are tightly packed with four bytes a texel: at width 5, column 3 of row 2
            // starts at (2 * 5 + 3) * 4 = 52.
            const unsigned char* texel = &level.rgba[(size_t(y) * level.width + x) * 4];
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(texel[c], STRIPES[y][c], tolerance)
                    << "row " << y << " column " << x << " channel " << c;
            // A texture without alpha reads back as fully opaque, so exactly 255 is demanded
            // there; stored alpha may be off by one.
            EXPECT_NEAR(texel[3], hasAlpha ? STRIPES[y][3] : 255, hasAlpha ? 1 : 0)
                << "row " << y << " column " << x << " alpha";
        }
}

// Levels down to 1 by 1, each half the one before.
void ExpectMipmapChain()
{
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    // Sizes halve rounding down and stop at 1: a 13 by 4 picture gives 13x4, 6x2, 3x1 and 1x1.
    // Without std::max the height expected at level 3 would be 4 >> 3 = 0.
    int level = 0;
    while (true)
    {
        GLint w = 0, h = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
        EXPECT_EQ(w, std::max(1, width >> level)) << "level " << level;
        EXPECT_EQ(h, std::max(1, height >> level)) << "level " << level;
        // A missing level reads as 0 by 0 and ends the loop here too, after the two checks above
        // have reported it.
        if (w <= 1 && h <= 1)
            break;
        // Bounds the loop should the driver keep reporting larger sizes.
        ASSERT_LT(++level, 16);
    }
}

void WriteJpegStripes(const std::string& path, int width, int height)
{
    Bytes rgb = StripesRgbTopDown(width, height);
    // A failed write is reported here but returns from this helper alone, so the calling test goes
    // on and its load then fails as well.
    ASSERT_TRUE(WriteJpeg(path, rgb.data(), width, height, JPEG_RGB, 100));
}

class GLTextureTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        // Comes before the test body, whose GL calls need a current context.
        EnsureGlContext();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so nothing is written
        // below an empty path.
        ASSERT_FALSE(dir.Path().empty());
    }
    // GL keeps an error until it is asked for, so this catches one raised by an earlier call of
    // the test, including those made while its local textures were destroyed.
    void TearDown() override { EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)); }
    // GoogleTest builds a new fixture object for each test, so files of one test are not found
    // through the directory object of another.
    TempDir dir;
};

// The order matters: ReadbackName uses the value as an index into its table of names.
enum Source
{
    BMP_FILE,
    TGA24_FILE,
    TGA32_FILE,
    JPEG_FILE
};

// One loader and one picture width; the height is fixed at 4 in the test, one row per stripe.
struct ReadbackCase
{
    Source source;
    int width;
};

// GoogleTest wants unique names of letters, digits and underscores: TGA24_FILE at width 7 becomes
// "Tga24Width7".
std::string ReadbackName(const testing::TestParamInfo<ReadbackCase>& info)
{
    static const char* const names[] = {"Bmp", "Tga24", "Tga32", "Jpeg"};
    return std::string(names[info.param.source]) + "Width" + std::to_string(info.param.width);
}

class TextureReadback : public GLTextureTest, public testing::WithParamInterface<ReadbackCase>
{
};

// The picture's bottom row becomes the texture's first row, in the picture's
// colours, whatever the width; the whole mipmap chain is there with the
// loader's filters.
TEST_P(TextureReadback, PixelsOrientationChainAndFilters)
{
    const ReadbackCase& param = GetParam();
    const int height = 4;
    Orla_GLTexture texture;
    // Capture starts before the file is written, so a message from the writing helpers would fail
    // the test too.
    CaptureStderr();
    switch (param.source)
    {
    case BMP_FILE:
        ASSERT_TRUE(WriteBytes(dir.File("s.bmp"), MakeStripesBmp(param.width, height)));
        texture.LoadBMP(dir.File("s.bmp").c_str());
        break;
    case TGA24_FILE:
    case TGA32_FILE:
        ASSERT_TRUE(
            WriteBytes(dir.File("s.tga"),
                       MakeStripesTga(param.width, height, param.source == TGA24_FILE ? 24 : 32)));
        texture.LoadTGA(dir.File("s.tga").c_str());
        break;
    case JPEG_FILE:
        WriteJpegStripes(dir.File("s.jpg"), param.width, height);
        texture.LoadJPG(dir.File("s.jpg").c_str());
        break;
    }
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_NE(texture.texId, 0u);
    // Loading leaves the caller's binding and texturing switch as they were.
    EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), 0);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    // Bound by the test itself, and only after the checks above: the loader has to have put
    // binding 0 back, yet the reads below need the texture bound.
    glBindTexture(GL_TEXTURE_2D, texture.texId);

    const bool alpha = param.source == TGA32_FILE;
    // JPEG is lossy, hence the wider tolerance of 6; the other formats may differ by 1, for
    // rounding.
    ExpectStripes(ReadBound(), param.source == JPEG_FILE ? 6 : 1, alpha);
    // Reading back as RGBA cannot tell a missing alpha channel from one full of 255, so the stored
    // format is asked directly: 32-bit TGA alone should have alpha bits.
    GLint alphaBits = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_ALPHA_SIZE, &alphaBits);
    EXPECT_EQ(alphaBits > 0, alpha);
    ExpectMipmapChain();

    // The JPEG loader is expected to choose another minifying filter than the BMP and TGA loaders;
    // LoadNames uses that difference to see which loader ran.
    if (param.source == JPEG_FILE)
    {
        EXPECT_EQ(TexParameter(GL_TEXTURE_MIN_FILTER), GL_NEAREST_MIPMAP_LINEAR);
        EXPECT_EQ(TexParameter(GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    }
    else
    {
        EXPECT_EQ(TexParameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_NEAREST);
        EXPECT_EQ(TexParameter(GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    }
    // Every loader reports the image's real size.
    EXPECT_EQ(texture.width, param.width);
    EXPECT_EQ(texture.height, height);
}

// At three bytes a pixel, width 4 makes 12-byte rows, which need no padding to a multiple of four.
// Widths 5, 7 and 13 make 15, 21 and 39 bytes, where a mistake in row padding would slant the
// picture.
INSTANTIATE_TEST_SUITE_P(EachSourceAndWidth, TextureReadback,
                         testing::Values(ReadbackCase{BMP_FILE, 4}, ReadbackCase{BMP_FILE, 5},
                                         ReadbackCase{BMP_FILE, 7}, ReadbackCase{BMP_FILE, 13},
                                         ReadbackCase{TGA24_FILE, 4}, ReadbackCase{TGA24_FILE, 5},
                                         ReadbackCase{TGA24_FILE, 7}, ReadbackCase{TGA24_FILE, 13},
                                         ReadbackCase{TGA32_FILE, 5}, ReadbackCase{TGA32_FILE, 7},
                                         ReadbackCase{JPEG_FILE, 4}, ReadbackCase{JPEG_FILE, 5},
                                         ReadbackCase{JPEG_FILE, 7}, ReadbackCase{JPEG_FILE, 13}),
                         ReadbackName);

TEST_F(GLTextureTest, ColourTextureIsTwoByTwoOfThatColourAtEveryLevel)
{
    Orla_GLTexture texture;
    // Starts from an impossible size so that the 2 by 2 expected at the end must have been set by
    // the call.
    texture.width = texture.height = -1;
    texture.BuildColorTexture(255, 0, 0);
    ASSERT_NE(texture.texId, 0u);
    // A 2 by 2 texture has two levels: 2 >> 0 = 2 and 2 >> 1 = 1 texels on a side.
    for (int level = 0; level < 2; ++level)
    {
        Level read = ReadTexture(texture.texId, level);
        EXPECT_EQ(read.width, 2 >> level);
        EXPECT_EQ(read.height, 2 >> level);
        for (size_t i = 0; i < read.rgba.size(); i += 4)
        {
            EXPECT_EQ(read.rgba[i], 255);
            EXPECT_EQ(read.rgba[i + 1], 0);
            EXPECT_EQ(read.rgba[i + 2], 0);
        }
    }
    // The last ReadTexture in the loop left this texture bound, so its filters are the ones read
    // here.
    EXPECT_EQ(TexParameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_NEAREST);
    EXPECT_EQ(TexParameter(GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    EXPECT_EQ(texture.width, 2);
    EXPECT_EQ(texture.height, 2);
}

// Every loader leaves the unpack alignment, the binding and the texturing
// switch as it found them.
TEST_F(GLTextureTest, PixelStoreBindingAndTexturingAreLeftAsFound)
{
    ASSERT_TRUE(WriteBytes(dir.File("s.bmp"), MakeStripesBmp(5, 4)));
    ASSERT_TRUE(WriteBytes(dir.File("s.tga"), MakeStripesTga(5, 4, 24)));
    WriteJpegStripes(dir.File("s.jpg"), 5, 4);
    // The load functions are lambdas without captures, which convert to plain function pointers;
    // that is why the directory is passed in as an argument.
    struct Row
    {
        const char* what;
        void (*load)(Orla_GLTexture&, const TempDir&);
        GLint after;
    } rows[] = {
        {"bmp", [](Orla_GLTexture& t, const TempDir& d) { t.LoadBMP(d.File("s.bmp").c_str()); }, 8},
        {"tga", [](Orla_GLTexture& t, const TempDir& d) { t.LoadTGA(d.File("s.tga").c_str()); }, 8},
        {"jpg", [](Orla_GLTexture& t, const TempDir& d) { t.LoadJPG(d.File("s.jpg").c_str()); }, 8},
        {"colour", [](Orla_GLTexture& t, const TempDir&) { t.BuildColorTexture(1, 2, 3); }, 8},
    };
    // Stands for a texture the caller had bound. A nonzero name shows up a loader that simply
    // binds 0 when it is done.
    GLuint callers = 0;
    glGenTextures(1, &callers);
    for (const Row& row : rows)
        for (bool enabled : {false, true})
        {
            // 8 differs from GL's default of 4, so a loader that resets the alignment instead of
            // restoring it is caught. The state is set again in every round, so one loader's
            // failure does not spoil the next check.
            glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
            glBindTexture(GL_TEXTURE_2D, callers);
            enabled ? glEnable(GL_TEXTURE_2D) : glDisable(GL_TEXTURE_2D);
            Orla_GLTexture texture;
            row.load(texture, dir);
            EXPECT_NE(texture.texId, 0u) << row.what;
            EXPECT_EQ(Integer(GL_UNPACK_ALIGNMENT), row.after) << row.what;
            EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), GLint(callers)) << row.what;
            EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D), enabled ? GL_TRUE : GL_FALSE) << row.what;
        }
    // The GL context outlives the test, and TextureReadback expects texturing off and binding 0
    // after its loads. The binding is dropped before the texture is deleted.
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &callers);
}

TEST_F(GLTextureTest, UseEnablesTexturingAndBindsTheTexture)
{
    Orla_GLTexture texture;
    texture.BuildColorTexture(0, 0, 255);
    // Clears both pieces of state first, so that finding them set afterwards is the work of Use.
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    texture.Use();
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), GLint(texture.texId));

    // A texture that was not loaded has texId 0. Use still turns texturing on and binds 0, which
    // replaces the binding left by the first half of the test.
    Orla_GLTexture empty;
    glDisable(GL_TEXTURE_2D);
    empty.Use();
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), 0);
}

// What a file really contains, chosen apart from its name: the row "tiles.bmp.tga" holds BMP data.
enum FileKind
{
    AS_JPEG,
    AS_BMP,
    AS_TGA
};

// One call of Load: its argument, the files that exist with their exact spelling, the key expected
// in fileName, and the exact text on standard error. When loaded is false, minFilter is not looked
// at and the table gives 0.
struct NameCase
{
    const char* argument;
    std::map<std::string, FileKind> files;
    const char* fileName;
    const char* output;
    bool loaded;
    GLint minFilter; // of the loaded texture
};

class LoadNames : public GLTextureTest, public testing::WithParamInterface<NameCase>
{
};

// Load: the key in fileName, the loader chosen, the file found, the lines printed.
TEST_P(LoadNames, KeyLoaderAndOutput)
{
    const NameCase& param = GetParam();
    // The names in the table are relative, so the directory becomes the working directory; the
    // expected messages can then hold the bare names.
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    for (const auto& file : param.files)
    {
        // Makes the folder part of a name such as "MAPS/image1.jpg", one level deep. A failed
        // mkdir shows up when the file inside it cannot be written.
        size_t slash = file.first.find('/');
        if (slash != std::string::npos)
            mkdir(file.first.substr(0, slash).c_str(), 0755);
        if (file.second == AS_JPEG)
            WriteJpegStripes(file.first, 4, 4);
        else
            ASSERT_TRUE(WriteBytes(file.first, file.second == AS_BMP ? MakeStripesBmp(4, 4)
                                                                     : MakeStripesTga(4, 4, 24)));
    }

    // Loaded after the files are in place, because the table is about which of them Load finds.
    Orla_GLTexture texture;
    CaptureStderr();
    texture.Load(param.argument);
    EXPECT_EQ(GetCapturedStderr(), param.output);
    ASSERT_NE(texture.fileName, nullptr);
    EXPECT_STREQ(texture.fileName, param.fileName);
    if (param.loaded)
    {
        ASSERT_NE(texture.texId, 0u);
        // One tolerance serves the whole table; 6 is what the JPEG rows need.
        ExpectStripes(ReadTexture(texture.texId), 6, false);
        EXPECT_EQ(TexParameter(GL_TEXTURE_MIN_FILTER), param.minFilter);
    }
    else if (texture.texId != 0)
    {
        EXPECT_EQ(ReadTexture(texture.texId).width, 0);
    }
}

// A macro, so that the compiler joins it to the string literals next to it in the table.
#define UNSUPPORTED_LINE                                                                           \
    "3DS Loader: Unsupported texture file format ! Only .BMP, .TGA, .JPG/.JPEG and .PNG !\n\n"
// The argument has to be a string literal, since it is pasted between two others at compile time.
#define TEXTURE_FILE(name) "3DS Loader: Texture file: " name "\n"

// The key is the argument in lower case without its quotes. On disk the spelling may differ in
// part: "IMAGE2.JPG" finds "IMAGE2.jpg", "Sky.TGA" finds "SKY.tga" and "MAPS/IMAGE1.JPG" finds
// "MAPS/image1.jpg". An unsupported or missing extension prints the two lines and then tries a
// JPEG named by the part before the first dot, so "old.maps/stone.gif" leads to "old.jpg". A name
// that is nothing but quotes leaves an empty key and is reported as given.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadNames,
    testing::Values(
        NameCase{
            "Wood.JPG", {{"Wood.JPG", AS_JPEG}}, "wood.jpg", "", true, GL_NEAREST_MIPMAP_LINEAR},
        // ".jpeg" is JPEG, and only the file of that name is tried.
        NameCase{
            "Bark.JPEG", {{"Bark.JPEG", AS_JPEG}}, "bark.jpeg", "", true, GL_NEAREST_MIPMAP_LINEAR},
        NameCase{"bark.jpeg",
                 {{"bark.jpg", AS_JPEG}},
                 "bark.jpeg",
                 "JPEG :\nCan't open bark.jpeg\nUnable to open file 'bark.jpeg'\n",
                 false,
                 0},
        NameCase{"tiles.bmp.tga",
                 {{"tiles.bmp.tga", AS_BMP}},
                 "tiles.bmp.tga",
                 "",
                 true,
                 GL_LINEAR_MIPMAP_NEAREST},
        NameCase{"\"Quoted.tga\"",
                 {{"Quoted.tga", AS_TGA}},
                 "quoted.tga",
                 "",
                 true,
                 GL_LINEAR_MIPMAP_NEAREST},
        NameCase{"stone.gif",
                 {{"stone.jpg", AS_JPEG}},
                 "stone.gif",
                 TEXTURE_FILE("stone.gif") UNSUPPORTED_LINE,
                 true,
                 GL_NEAREST_MIPMAP_LINEAR},
        NameCase{"stone.gif",
                 {},
                 "stone.gif",
                 TEXTURE_FILE("stone.gif") UNSUPPORTED_LINE "JPEG :\nCan't open stone.jpg\n"
                                                            "Unable to open file 'stone.jpg'\n",
                 false,
                 0},
        NameCase{"old.maps/stone.gif",
                 {{"old.jpg", AS_JPEG}},
                 "old.maps/stone.gif",
                 TEXTURE_FILE("old.maps/stone.gif") UNSUPPORTED_LINE,
                 true,
                 GL_NEAREST_MIPMAP_LINEAR},
        NameCase{"noext",
                 {{"noext.jpg", AS_JPEG}},
                 "noext",
                 TEXTURE_FILE("noext") UNSUPPORTED_LINE,
                 true,
                 GL_NEAREST_MIPMAP_LINEAR},
        NameCase{"MAPS/IMAGE1.JPG",
                 {{"MAPS/image1.jpg", AS_JPEG}},
                 "maps/image1.jpg",
                 "",
                 true,
                 GL_NEAREST_MIPMAP_LINEAR},
        NameCase{"IMAGE2.JPG",
                 {{"IMAGE2.jpg", AS_JPEG}},
                 "image2.jpg",
                 "",
                 true,
                 GL_NEAREST_MIPMAP_LINEAR},
        NameCase{
            "ROCK.BMP", {{"rock.bmp", AS_BMP}}, "rock.bmp", "", true, GL_LINEAR_MIPMAP_NEAREST},
        NameCase{"Sky.TGA", {{"SKY.tga", AS_TGA}}, "sky.tga", "", true, GL_LINEAR_MIPMAP_NEAREST},
        NameCase{
            "\"\"", {}, "", "3DS Loader: Texture file name '\"\"' holds no name\n", false, 0}));

TEST_F(GLTextureTest, LoadFromResourceTakesBmpAndTgaNamesOnly)
{
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    // No resource is involved here: the name is also looked up as a file in the working directory,
    // and its key is lower-cased as in Load.
    ASSERT_TRUE(WriteBytes("Wall.BMP", MakeStripesBmp(4, 4)));
    Orla_GLTexture bmp;
    CaptureStderr();
    bmp.LoadFromResource("Wall.BMP");
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_STREQ(bmp.fileName, "wall.bmp");
    ExpectStripes(ReadTexture(bmp.texId), 1, false);

    // The JPEG exists and is valid, so the refusal below comes from its name and not from a
    // missing file. Unlike Load, no fallback to a JPEG follows.
    WriteJpegStripes("Wall.jpg", 4, 4);
    Orla_GLTexture jpeg;
    CaptureStderr();
    jpeg.LoadFromResource("Wall.jpg");
    // The line names the file as the caller gave it; the key is lower-cased.
    EXPECT_EQ(GetCapturedStderr(), std::string(TEXTURE_FILE("Wall.jpg")) + UNSUPPORTED_LINE);
    EXPECT_STREQ(jpeg.fileName, "wall.jpg");
    EXPECT_EQ(jpeg.texId, 0u);
}

// A missing JPEG makes no texture object and changes no state; the last
// error says why.
TEST_F(GLTextureTest, MissingJpegReportsAndMakesNoTexture)
{
    glDisable(GL_TEXTURE_2D);
    std::string path = dir.File("missing.jpg");
    Orla_GLTexture texture;
    // Empties the last error, so the text checked at the end cannot stem from an earlier test.
    Orla_ClearLastError();
    CaptureStderr();
    texture.LoadJPG(path.c_str());
    // Two lines are expected: the JPEG reader's own complaint, then the loader's with the file
    // name.
    EXPECT_EQ(GetCapturedStderr(),
              "JPEG :\nCan't open " + path + "\nUnable to open file '" + path + "'\n");
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(texture.texId, 0u);
    EXPECT_EQ(texture.width, 0);
    EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), 0);
    // The last error joins both messages into one line and adds the system's reason, which
    // standard error does not show.
    EXPECT_EQ(std::string(Orla_GetLastError()), "Unable to open file '" + path +
                                                    "': JPEG: Can't open " + path +
                                                    ": No such file or directory");
}

TEST_F(GLTextureTest, NonJpegReportsTheLibraryTextOnceAndMakesNoTexture)
{
    std::string path = dir.File("text.jpg");
    // The bytes 'n' and 'o' are the 0x6e and 0x6f that the library names in its message.
    ASSERT_TRUE(WriteBytes(path, Bytes{'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'}));
    Orla_GLTexture texture;
    CaptureStderr();
    texture.LoadJPG(path.c_str());
    // The whole output is compared, so a message printed twice would fail as well.
    EXPECT_EQ(GetCapturedStderr(), "JPEG Fatal Error: Not a JPEG file: starts with 0x6e 0x6f\n"
                                   "Unable to open file '" +
                                       path + "'\n");
    EXPECT_EQ(texture.texId, 0u);
}

// A BMP the reader refuses makes no texture and one line that names the file.
TEST_F(GLTextureTest, RefusedBmpNamesTheFileOnOneLine)
{
    Bytes broken = MakeStripesBmp(4, 4);
    // One byte short is the smallest cut, so a reader that checks the length loosely would let it
    // through.
    broken.resize(broken.size() - 1);
    ASSERT_TRUE(WriteBytes(dir.File("broken.bmp"), broken));
    // The first file was written above, the second does not exist; both must give the same form of
    // message.
    const char* names[] = {"broken.bmp", "missing.bmp"};
    for (const char* name : names)
    {
        std::string path = dir.File(name);
        Orla_GLTexture texture;
        texture.width = texture.height = -1;
        CaptureStderr();
        texture.LoadBMP(path.c_str());
        std::string out = GetCapturedStderr();
        // rfind with position 0 matches at the very start or not at all, so this is a prefix test.
        // The reason after the prefix is left open, since it differs between the two files.
        EXPECT_EQ(out.rfind("Unable to load BMP file '" + path + "': ", 0), 0u) << out;
        // The first newline is also the last character, which means exactly one line.
        EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
        EXPECT_EQ(texture.texId, 0u);
        // A refused BMP leaves the size as the caller had it, here the -1 set above.
        EXPECT_EQ(texture.width, -1);
    }
}

// The stripes (4 wide, 4 high) as every other kind of TGA stores them: in
// runs, through a colour map (of 24-bit or 15-bit entries, plain or in runs).
// Grey images hold one level per row instead.
Bytes StripesTgaOfKind(int type, int mapBits = 24)
{
    const int width = 4, height = 4;
    // An 18-byte header of zeros; fields left alone, such as the descriptor in byte 17, mean no
    // flags and the bottom row first.
    Bytes file(18, 0);
    file[2] = (unsigned char)type;
    PutU16(file, 12, width);
    PutU16(file, 14, height);
    // The low three bits give the kind and adding 8 means runs: 9 & 7 is 1, colour-mapped as type
    // 1 is, and 11 & 7 is 3, grey.
    bool mapped = (type & 7) == 1, grey = (type & 7) == 3;
    // Mapped pixels are one-byte indices and grey ones one-byte levels; the rest is blue, green,
    // red and alpha.
    file[16] = mapped || grey ? 8 : 32;
    if (mapped)
    {
        // Entries 10 to 13, the first index being 10.
        file[1] = 1;
        // Starting at 10 instead of 0 catches a reader that forgets to subtract the first index
        // before it looks up the entry.
        PutU16(file, 3, 10);
        PutU16(file, 5, 4);
        file[7] = (unsigned char)mapBits;
        for (int i = 0; i < 4; i++)
        {
            const unsigned char* c = STRIPES[i];
            if (mapBits == 24)
                file.insert(file.end(), {c[2], c[1], c[0]});
            else
            {
                // Five bits a channel with red on top: pure red (255, 0, 0) gives 31 << 10 =
                // 0x7C00, stored low byte first as 00 7C.
                unsigned v = (c[0] >> 3) << 10 | (c[1] >> 3) << 5 | c[2] >> 3;
                file.insert(file.end(), {(unsigned char)(v & 255), (unsigned char)(v >> 8)});
            }
        }
    }
    for (int y = 0; y < height; y++)
    {
        const unsigned char* c = STRIPES[y];
        // A mapped row y holds the index 10 + y, and a grey one the level 60 * y, so 0, 60, 120
        // and 180 from the bottom up.
        Bytes pixel = mapped ? Bytes{(unsigned char)(10 + y)}
                      : grey ? Bytes{(unsigned char)(60 * y)}
                             : Bytes{c[2], c[1], c[0], c[3]};
        // Types 9, 10 and 11 are the run-length forms of 1, 2 and 3.
        bool encoded = type >= 9;
        // Even rows as one run, odd ones as raw packets of two pixels each.
        if (encoded && y % 2 == 0)
        {
            // The top bit marks a run and the low seven bits hold its length less one: four pixels
            // give 0x80 | 3 = 0x83, followed by a single pixel value.
            file.push_back(0x80 | (width - 1));
            file.insert(file.end(), pixel.begin(), pixel.end());
            continue;
        }
        for (int x = 0; x < width; x++)
        {
            // A packet header without the top bit announces raw pixels, again less one, so 1 means
            // two. With one-byte pixels p, an odd row is 01 p p 01 p p.
            if (encoded && x % 2 == 0)
                file.push_back(1);
            file.insert(file.end(), pixel.begin(), pixel.end());
        }
    }
    return file;
}

TEST_F(GLTextureTest, RunLengthEncodedGreyAndColourMappedTgaFilesLoad)
{
    // In the 15-bit row the map entries drop the low three bits of each channel, up to 7 of 255,
    // hence its tolerance of 8. The other rows lose nothing and must match exactly.
    struct Case
    {
        const char* what;
        int type, mapBits;
        bool grey, alpha;
        int tolerance;
    } cases[] = {
        {"true colour in runs", 10, 24, false, true, 0},
        {"colour-mapped", 1, 24, false, false, 0},
        {"colour-mapped in runs", 9, 24, false, false, 0},
        {"colour-mapped with 15-bit entries", 1, 15, false, false, 8},
        {"grey", 3, 24, true, false, 0},
        {"grey in runs", 11, 24, true, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string path = dir.File("kind.tga");
        ASSERT_TRUE(WriteBytes(path, StripesTgaOfKind(c.type, c.mapBits)));
        Orla_GLTexture texture;
        CaptureStderr();
        texture.LoadTGA(path.c_str());
        EXPECT_EQ(GetCapturedStderr(), "");
        ASSERT_NE(texture.texId, 0u);
        EXPECT_EQ(texture.width, 4);
        EXPECT_EQ(texture.height, 4);
        Level level = ReadTexture(texture.texId);
        // Grey pictures hold levels and not stripe colours, so they are checked separately below.
        if (!c.grey)
        {
            ExpectStripes(level, c.tolerance, c.alpha);
            continue;
        }
        ASSERT_EQ(level.height, 4);
        for (int y = 0; y < 4; y++)
            for (int ch = 0; ch < 3; ch++)
                EXPECT_EQ(level.rgba[size_t(y) * level.width * 4 + ch], 60 * y) << "row " << y;
    }
}

// How a true-colour TGA stores its picture.
struct TgaForm
{
    const char* what;
    int bits;       // 16, 24 or 32
    bool encoded;   // image type 10 instead of 2
    int descriptor; // attribute bits, 0x10 right-to-left, 0x20 top row first
    int idLength;   // image ID bytes after the header
    int origin;     // the x and y origin fields (a screen position, not the corner)
};

// The 4 by 4 picture: pixel x of row y (from the bottom) is STRIPES[(x + y) % 4],
// so that a row or column in the wrong order shows.
const unsigned char* DiagonalPixel(int x, int y)
{
    // Pixel (1, 3) is STRIPES[0] while its mirror image (2, 3) is STRIPES[1]; plain stripes would
    // look the same either way.
    return STRIPES[(x + y) % 4];
}

Bytes MakeTrueColourTga(const TgaForm& form)
{
    const int side = 4;
    Bytes file(18, 0);
    file[0] = (unsigned char)form.idLength;
    file[2] = form.encoded ? 10 : 2;
    PutU16(file, 8, form.origin);
    PutU16(file, 10, form.origin);
    PutU16(file, 12, side);
    PutU16(file, 14, side);
    file[16] = (unsigned char)form.bits;
    file[17] = (unsigned char)form.descriptor;
    // Filler bytes 'A' to 'Z' in turn: a reader that does not skip the ID would take them for
    // pixels and show wrong colours.
    for (int i = 0; i < form.idLength; i++)
        file.push_back((unsigned char)('A' + i % 26));
    for (int row = 0; row < side; row++)
    {
        // With bit 0x20 the file starts at the top, so its row 0 is the picture's row 3. Bit 0x10
        // does the same for columns below, and the picture itself stays the same in every form.
        int y = form.descriptor & 0x20 ? side - 1 - row : row;
        for (int column = 0; column < side; column++)
        {
            int x = form.descriptor & 0x10 ? side - 1 - column : column;
            // Encoded rows: the first pixel as a run of one, the rest as one raw packet.
            if (form.encoded && column < 2)
                file.push_back(column == 0 ? 0x80 : (unsigned char)(side - 2));
            const unsigned char* c = DiagonalPixel(x, y);
            if (form.bits == 16)
            {
                // Alpha shrinks to the top bit, set from 128 up. It is written whether or not the
                // descriptor declares it.
                unsigned v = (c[0] >> 3) << 10 | (c[1] >> 3) << 5 | c[2] >> 3 | (c[3] >= 128) << 15;
                file.insert(file.end(), {(unsigned char)(v & 255), (unsigned char)(v >> 8)});
            }
            else
                file.insert(file.end(), {c[2], c[1], c[0]});
            if (form.bits == 32)
                file.push_back(c[3]);
        }
    }
    return file;
}

// 16-bit images (5-5-5 and the attribute bit), image IDs and both origin
// corners: the texture's first row is always the picture's bottom row.
TEST_F(GLTextureTest, TgaFilesOfEveryDepthOriginAndImageIdLoadUpright)
{
    // The low four bits of the descriptor count the attribute bits: 1 in 0x01 and 0x21, 8 in 0x28.
    // The 0x30 form starts at the top right, with both direction bits set.
    const TgaForm forms[] = {
        {"16 bits with the attribute bit", 16, false, 0x01, 0, 0},
        {"16 bits without it, from the top", 16, false, 0x20, 0, 0},
        {"16 bits in runs, from the top, with an image ID", 16, true, 0x21, 5, 0},
        {"24 bits from the top", 24, false, 0x20, 0, 0},
        {"24 bits with an image ID of 255 bytes and a screen origin", 24, false, 0x00, 255, 7},
        {"24 bits from the top right", 24, false, 0x30, 0, 0},
        {"32 bits from the top", 32, false, 0x28, 0, 0},
        {"32 bits in runs, from the top", 32, true, 0x28, 1, 0},
    };
    for (const TgaForm& form : forms)
    {
        SCOPED_TRACE(form.what);
        std::string path = dir.File("form.tga");
        ASSERT_TRUE(WriteBytes(path, MakeTrueColourTga(form)));
        Orla_GLTexture texture;
        CaptureStderr();
        texture.LoadTGA(path.c_str());
        EXPECT_EQ(GetCapturedStderr(), "");
        ASSERT_NE(texture.texId, 0u);
        Level level = ReadTexture(texture.texId);
        ASSERT_EQ(level.width, 4);
        ASSERT_EQ(level.height, 4);
        // The second form stores the top bit in its pixels but declares no attribute bits, so the
        // reader has to ignore it and give full alpha.
        const bool attribute = form.bits == 16 && (form.descriptor & 0x0F) != 0;
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
            {
                const unsigned char* want = DiagonalPixel(x, y);
                const unsigned char* got = &level.rgba[(size_t(y) * 4 + x) * 4];
                for (int c = 0; c < 3; c++)
                    EXPECT_NEAR(got[c], want[c], form.bits == 16 ? 8 : 0)
                        << "column " << x << " row " << y << " channel " << c;
                // 32-bit files keep their alpha as it is. A declared attribute bit gives 0 or 255,
                // so an alpha of 100 becomes 0 and one of 200 becomes 255. The remaining forms are
                // opaque.
                int alpha = form.bits == 32 ? want[3] : attribute && want[3] < 128 ? 0 : 255;
                EXPECT_EQ(got[3], alpha) << "column " << x << " row " << y;
            }
    }
}

// The stripes as a PNG file (rows top first, as PNG stores them), with or without alpha.
bool WriteStripesPng(const std::string& path, bool alpha)
{
    const int width = 5, height = 4, channels = alpha ? 4 : 3;
    std::vector<unsigned char> rows;
    // Row 0 of the file is the top of the picture, so STRIPES[3] goes first. With three channels
    // the alpha at the end of the stripe is left out.
    for (int top = 0; top < height; top++)
        for (int x = 0; x < width; x++)
            rows.insert(rows.end(), STRIPES[height - 1 - top],
                        STRIPES[height - 1 - top] + channels);
    png_image image;
    // libpng's simplified interface wants the structure zeroed and the version set before the
    // call.
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    // A stride of 0 lets libpng work it out from the width, for rows without padding. It returns 0
    // on failure.
    return png_image_write_to_file(&image, path.c_str(), 0, rows.data(), 0, nullptr) != 0;
}

TEST_F(GLTextureTest, PngFilesLoadUprightWithTheirAlpha)
{
    // The order counts: the last round leaves Wall.png without alpha, and that is the file read
    // back for LoadEncoded below.
    for (bool alpha : {true, false})
    {
        SCOPED_TRACE(alpha ? "RGBA" : "RGB");
        ASSERT_TRUE(WriteStripesPng(dir.File("Wall.png"), alpha));
        Orla_GLTexture texture;
        CaptureStderr();
        // Asks for "Wall.PNG" while the file is "Wall.png", so this also covers finding a file
        // whose extension is in lower case.
        texture.Load(dir.File("Wall.PNG").c_str());
        EXPECT_EQ(GetCapturedStderr(), "");
        ASSERT_NE(texture.texId, 0u);
        EXPECT_EQ(texture.width, 5);
        EXPECT_EQ(texture.height, 4);
        ExpectStripes(ReadTexture(texture.texId), 0, alpha);
        EXPECT_EQ(TexParameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_NEAREST);
    }
    // An image a model holds itself: PNG bytes load, anything else is refused with its key.
    Bytes png = ReadBytes(dir.File("Wall.png"));
    Orla_GLTexture held;
    CaptureStderr();
    held.LoadEncoded("Model.GLB*0", png.data(), png.size());
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_STREQ(held.fileName, "model.glb*0");
    ASSERT_NE(held.texId, 0u);
    ExpectStripes(ReadTexture(held.texId), 0, false);
    // Starts with the signature of a GIF, a real image format but not one of the four that are
    // taken.
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0};
    Orla_GLTexture other;
    CaptureStderr();
    other.LoadEncoded("m.glb*1", gif.data(), gif.size());
    EXPECT_EQ(GetCapturedStderr(),
              "Unable to load embedded image 'm.glb*1': not a PNG, JPEG, BMP or TGA image\n");
    EXPECT_EQ(other.texId, 0u);

    // The first four bytes are those of a PNG signature and the rest are not, so the file looks
    // like a PNG at a glance but cannot be read.
    ASSERT_TRUE(WriteBytes(dir.File("broken.png"), Bytes{0x89, 'P', 'N', 'G', 1, 2, 3}));
    for (const char* name : {"broken.png", "missing.png"})
    {
        SCOPED_TRACE(name);
        Orla_GLTexture texture;
        CaptureStderr();
        texture.Load(dir.File(name).c_str());
        std::string out = GetCapturedStderr();
        // Only the beginning is fixed; the reason that follows differs between a damaged file and
        // a missing one.
        EXPECT_EQ(0u, out.find("Unable to load PNG file '" + dir.File(name) + "': ")) << out;
        EXPECT_EQ(texture.texId, 0u);
    }
}

// Images held in memory are known by their bytes, whatever the name they are
// kept under, and load as their files do.
TEST_F(GLTextureTest, ImagesInMemoryLoadByTheirBytesAsTheirFilesDo)
{
    ASSERT_TRUE(WriteStripesPng(dir.File("s.png"), true));
    WriteJpegStripes(dir.File("s.jpg"), 5, 4);
    // The tolerances follow the formats: JPEG alone is lossy, and PNG and TGA are written with
    // alpha here.
    struct Case
    {
        const char* what;
        Bytes bytes;
        int tolerance;
        bool alpha;
    } cases[] = {
        {"PNG", ReadBytes(dir.File("s.png")), 0, true},
        {"JPEG", ReadBytes(dir.File("s.jpg")), 6, false},
        {"BMP", MakeStripesBmp(5, 4), 0, false},
        {"TGA", MakeStripesTga(5, 4, 32), 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Orla_GLTexture texture;
        CaptureStderr();
        texture.LoadEncoded("Scene.FBX*3", c.bytes.data(), c.bytes.size());
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_STREQ(texture.fileName, "scene.fbx*3");
        ASSERT_NE(texture.texId, 0u);
        EXPECT_EQ(texture.width, 5);
        EXPECT_EQ(texture.height, 4);
        ExpectStripes(ReadTexture(texture.texId), c.tolerance, c.alpha);
    }
    // A JPEG cut short: the library's line on standard error, then the refusal.
    Bytes cut = ReadBytes(dir.File("s.jpg"));
    // Twenty bytes still begin with the JPEG start marker, so the image is recognised, but there
    // is no room for picture data.
    cut.resize(20);
    Orla_GLTexture texture;
    CaptureStderr();
    texture.LoadEncoded("m.glb*0", cut.data(), cut.size());
    std::string err = GetCapturedStderr();
    // The leading newline makes sure that the refusal starts on a line of its own, after the
    // library's message.
    const std::string refusal =
        "\nUnable to load embedded image 'm.glb*0': the JPEG image cannot be decoded\n";
    EXPECT_NE(std::string::npos, err.find("JPEG Fatal Error: ")) << err;
    // Fatal on purpose: with a shorter text the unsigned subtraction below would wrap and substr
    // would throw.
    ASSERT_GE(err.size(), refusal.size()) << err;
    EXPECT_EQ(refusal, err.substr(err.size() - refusal.size())) << err;
    EXPECT_EQ(texture.texId, 0u);
}

// One way to spoil a good TGA. The name in what becomes part of the test's name, so it has no
// spaces; change edits the file's bytes in place; a recorded size of -1 means that the loader must
// not have touched it.
struct TgaRefusal
{
    const char* what;
    void (*change)(Bytes&);
    int recordedWidth;
    int recordedHeight;
    const char* reason;
};

class TgaRefused : public GLTextureTest, public testing::WithParamInterface<TgaRefusal>
{
};

// Refused with one line naming the file and the reason, and no texture object;
// the size is recorded once the 18-byte header has been read and its first 12
// bytes are the expected ones.
TEST_P(TgaRefused, WithItsReasonAndWithoutTexture)
{
    // A complete 4 by 4 picture of 24 bits, so the single change made next is the one cause of the
    // refusal.
    Bytes file = MakeStripesTga(4, 4, 24);
    GetParam().change(file);
    std::string path = dir.File("t.tga");
    ASSERT_TRUE(WriteBytes(path, file));
    Orla_GLTexture texture;
    texture.width = texture.height = -1;
    CaptureStderr();
    texture.LoadTGA(path.c_str());
    EXPECT_EQ(GetCapturedStderr(),
              "Unable to load TGA file '" + path + "': " + GetParam().reason + "\n");
    EXPECT_EQ(texture.texId, 0u);
    EXPECT_EQ(texture.width, GetParam().recordedWidth);
    EXPECT_EQ(texture.height, GetParam().recordedHeight);
}

// The unspoiled file has 18 + 4 * 4 * 3 = 66 bytes. An ID of 200 bytes outruns the 48 after the
// header, 0xFF is a run of 128 pixels where 16 fit, and at 16 bits 31 bytes are one short of 32.
// The largest size needs 65535 * 65535 * 4 = 17179344900 bytes, more than 32 bits can count, and
// must still be found too long for the file.
INSTANTIATE_TEST_SUITE_P(
    Table, TgaRefused,
    testing::Values(
        TgaRefusal{"ImageIdPastTheEnd", [](Bytes& f) { f[0] = 200; }, 4, 4, "image ID cut short"},
        TgaRefusal{"ColourMap", [](Bytes& f) { f[1] = 1; }, -1, -1, "has a colour map"},
        TgaRefusal{"UnknownImageType", [](Bytes& f) { f[2] = 32; }, -1, -1,
                   "not a true-colour, colour-mapped or grey image"},
        TgaRefusal{"ColourMappedWithoutAMap", [](Bytes& f) { f[2] = 1; }, -1, -1,
                   "colour-mapped without a colour map"},
        TgaRefusal{"RunLengthEncodedCutShort", [](Bytes& f) { f[2] = 10, f.resize(18 + 4); }, 4, 4,
                   "pixel data cut short"},
        TgaRefusal{"RunPastTheImage", [](Bytes& f) { f[2] = 10, f[18] = 0xFF; }, 4, 4,
                   "a run goes past the end of the image"},
        TgaRefusal{"GreyOfTwentyFourBits", [](Bytes& f) { f[2] = 3; }, 4, 4,
                   "grey pixel depth is not 8 or 16 bits"},
        TgaRefusal{"ColourMapFields", [](Bytes& f) { f[5] = 1; }, -1, -1, "has a colour map"},
        TgaRefusal{"HeaderCutInFixedPart", [](Bytes& f) { f.resize(10); }, -1, -1,
                   "header cut short"},
        TgaRefusal{"HeaderCutInSizePart", [](Bytes& f) { f.resize(15); }, -1, -1,
                   "header cut short"},
        TgaRefusal{"SixteenBitsCutShort", [](Bytes& f) { f[16] = 16, f.resize(18 + 31); }, 4, 4,
                   "pixel data cut short"},
        TgaRefusal{"EightBits", [](Bytes& f) { f[16] = 8; }, 4, 4,
                   "pixel depth is not 15, 16, 24 or 32 bits"},
        TgaRefusal{"InterleavedRows", [](Bytes& f) { f[17] = 0x40; }, 4, 4, "interleaved rows"},
        TgaRefusal{"ZeroWidth", [](Bytes& f) { f[12] = 0; }, 0, 4, "zero width or height"},
        TgaRefusal{"ZeroHeight", [](Bytes& f) { f[14] = 0; }, 4, 0, "zero width or height"},
        TgaRefusal{"PixelsShortByOneByte", [](Bytes& f) { f.pop_back(); }, 4, 4,
                   "pixel data cut short"},
        TgaRefusal{"HugeSizeInSmallFile",
                   [](Bytes& f) { PutU16(f, 12, 65535), PutU16(f, 14, 65535), f[16] = 32; }, 65535,
                   65535, "pixel data cut short"}),
    [](const testing::TestParamInfo<TgaRefusal>& info) { return info.param.what; });

TEST_F(GLTextureTest, MissingTgaIsNamed)
{
    Orla_GLTexture texture;
    CaptureStderr();
    texture.LoadTGA(dir.File("missing.tga").c_str());
    EXPECT_EQ(GetCapturedStderr(),
              "Unable to load TGA file '" + dir.File("missing.tga") + "': cannot open the file\n");
    EXPECT_EQ(texture.texId, 0u);
}

// Embedded in this program by tests/texture/CMakeLists.txt from tests/data/images.
TEST_F(GLTextureTest, EmbeddedBitmapAndTgaLoadAsTheirFiles)
{
    Orla_GLTexture bitmap;
    CaptureStderr();
    // The same name serves the bitmap and the TGA below, so the two kinds of resource are looked
    // up separately.
    bitmap.LoadBMPResource("stripes");
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_NE(bitmap.texId, 0u);
    EXPECT_EQ(bitmap.width, 5);
    EXPECT_EQ(bitmap.height, 4);
    ExpectStripes(ReadTexture(bitmap.texId), 1, false);
    EXPECT_EQ(TexParameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_NEAREST);
    ExpectMipmapChain();

    Orla_GLTexture tga;
    tga.LoadTGAResource("stripes");
    ASSERT_NE(tga.texId, 0u);
    EXPECT_EQ(tga.width, 5);
    EXPECT_EQ(tga.height, 4);
    // The embedded TGA carries alpha, unlike the bitmap above.
    ExpectStripes(ReadTexture(tga.texId), 1, true);
    EXPECT_EQ(TexParameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_NEAREST);
}

TEST_F(GLTextureTest, MissingResourcesAreSilent)
{
    Orla_GLTexture texture;
    CaptureStderr();
    // A missing resource prints nothing, in contrast to a missing file, which is named on standard
    // error.
    texture.LoadBMPResource("nothing");
    texture.LoadTGAResource("nothing");
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(texture.texId, 0u);
}

// Resources shorter than their headers announce make no texture.
TEST_F(GLTextureTest, ResourcesShorterThanTheirHeadersAreRefused)
{
    Orla_GLTexture tga;
    // As with TGA files, the size from a readable header is recorded even though the pixels are
    // refused, so -1 becomes 8.
    tga.width = tga.height = -1;
    CaptureStderr();
    tga.LoadTGAResource("short");
    EXPECT_EQ(GetCapturedStderr(), "Unable to load TGA resource 'short': pixel data cut short\n");
    EXPECT_EQ(tga.texId, 0u);
    EXPECT_EQ(tga.width, 8);
    EXPECT_EQ(tga.height, 8);

    Orla_GLTexture bitmap;
    CaptureStderr();
    bitmap.LoadBMPResource("short");
    EXPECT_EQ(GetCapturedStderr(),
              "Unable to load bitmap resource 'short': pixel data shorter than the image\n");
    EXPECT_EQ(bitmap.texId, 0u);
}

TEST_F(GLTextureTest, CopiesKeepTheirOwnName)
{
    // On the heap, so that it can be destroyed while both copies live on.
    Orla_GLTexture* original = new Orla_GLTexture;
    // LoadFromResource does not take PNG names, but it records the name before refusing, and the
    // name is what this test needs.
    original->LoadFromResource("none.png");
    Orla_GLTexture copy(*original);
    Orla_GLTexture assigned;
    // Assigned to an existing object, so the assignment operator is tested and not the copy
    // constructor again.
    assigned = *original;
    delete original;
    // If the copies shared the name's memory with the original, these checks would read it after
    // the delete.
    EXPECT_STREQ(copy.fileName, "none.png");
    EXPECT_STREQ(assigned.fileName, "none.png");
}

} // namespace
