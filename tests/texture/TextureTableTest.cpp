// The texture table that every model loader shares, on a real OpenGL context:
// map names as model files write them found beside the model (seen in the
// drawn pixels of a 3DS model), and images a model holds itself.
#include "GlContext.h"
#include "ModelWriter.h"
#include "Orla_C3DSLoader3.h"
#include "Orla_TextureTable.h"
#include "TestImages.h"

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using namespace Orla3DS;

namespace
{

// Used for the requested context size, the viewport and the arithmetic in PixelAt, which must
// agree or the wrong pixel is read.
const int SIZE = 64;

// Table keys are lower-cased.
std::string Lower(std::string text)
{
    // Changes A to Z alone, so separators, digits and punctuation pass through whatever the
    // locale.
    for (char& ch : text)
        ch = (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : ch;
    return text;
}

Bytes SolidRgb(unsigned char r, unsigned char g, unsigned char b, int width, int height)
{
    Bytes rgb;
    for (int i = 0; i < width * height; i++)
        rgb.insert(rgb.end(), {r, g, b});
    return rgb;
}

// A failed ASSERT_TRUE in a void helper leaves the helper, not the test that called it.
void WriteSolidJpeg(const std::string& path, unsigned char r, unsigned char g, unsigned char b)
{
    Bytes rgb = SolidRgb(r, g, b, 8, 8);
    ASSERT_TRUE(WriteJpeg(path, rgb.data(), 8, 8, JPEG_RGB, 95));
}

Bytes SolidPng(unsigned char r, unsigned char g, unsigned char b)
{
    Bytes rgb = SolidRgb(r, g, b, 4, 4);
    // libpng's simplified interface wants the structure zeroed and its version set before the
    // first call.
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = 4;
    image.height = 4;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With no buffer this call just works out the encoded size, which the second call needs to
    // fill a vector of that length. The stride of 0 means tightly packed rows, here 4 * 3 = 12
    // bytes.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
    Bytes png(size);
    png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), 0, nullptr);
    return png;
}

// The colour of the window at x, y (both from -1 to 1).
Rgb PixelAt(float x, float y)
{
    glFinish();
    Rgb rgb = {0, 0, 0};
    // Reads what was drawn but not yet shown, so call this before any buffer swap.
    glReadBuffer(GL_BACK);
    // For x = -0.5 and y = 0 this gives 0.5 / 2 * 64 = 16 and 1 / 2 * 64 = 32.
    glReadPixels(int((x + 1) / 2 * SIZE), int((y + 1) / 2 * SIZE), 1, 1, GL_RGB, GL_UNSIGNED_BYTE,
                 rgb.data());
    return rgb;
}

// The tolerance of 12 absorbs JPEG rounding, while the colours compared in these tests lie about
// 200 apart in some channel, so a swapped map still fails.
void ExpectNear(const Rgb& got, const Rgb& want)
{
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(got[c], want[c], 12) << "channel " << c;
}

class TextureTable : public testing::Test
{
  protected:
    void SetUp() override
    {
        EnsureGlContext(SIZE, SIZE);
        // With an empty path, File would yield names directly under the root directory.
        ASSERT_FALSE(dir.Path().empty());
    }
    TempDir dir;
};

// A quad of one material over the window's left (x from -0.9 to -0.1) or right half.
void AddQuad(ModelWriter& w, const char* mesh, const char* material, float x0)
{
    // The quad stands in the x-z plane, z being up in 3DS files. The test looks along z with y up,
    // so the face shows only once z has been turned into y.
    std::vector<ModelPoint> points = {
        {x0, 0, -0.9f}, {x0 + 0.8f, 0, -0.9f}, {x0 + 0.8f, 0, 0.9f}, {x0, 0, 0.9f}};
    w.AddMesh(mesh, points, {{0, 1, 2, material}, {0, 2, 3, material}},
              {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
}

TEST_F(TextureTable, MapNamesWrittenOnAnotherSystemAreFoundBesideTheModel)
{
    // mkdir makes one level at a time, so the parent comes first.
    mkdir(dir.File("models").c_str(), 0755);
    mkdir(dir.File("models/Maps").c_str(), 0755);
    WriteSolidJpeg(dir.File("models/Maps/wal69ar_small.jpg"), 230, 20, 20);
    WriteSolidJpeg(dir.File("models/green.jpg"), 20, 220, 20);
    ModelWriter w;
    // Backslashes, a "." part and other letter cases in every part; an
    // absolute path of the author's machine whose last part lies beside the model.
    w.AddMaterial("Wall", 1, 1, 1, ".\\maps\\WAL69AR_Small.JPG");
    w.AddMaterial("Lawn", 1, 1, 1, "C:\\Art\\Green.jpg");
    AddQuad(w, "Left", "Wall", -0.9f);
    AddQuad(w, "Right", "Lawn", 0.1f);
    std::string model = dir.File("models/wall.3ds");
    ASSERT_TRUE(w.Save(model.c_str()));

    // Models live as long as the program; a static keeps this one reachable.
    static Orla_C3DSLoader3* const wall = new Orla_C3DSLoader3;
    // The table is shared by the whole program and may already hold entries, so the new ones are
    // expected at before and before + 1.
    int before = QtdTextures;
    CaptureStdout();
    ASSERT_EQ(1, wall->Load(&model[0]));
    EXPECT_EQ(GetCapturedStdout(),
              "Texture file: .\\maps\\WAL69AR_Small.JPG\nTexture file: C:\\Art\\Green.jpg\n");
    ASSERT_EQ(before + 2, QtdTextures);
    // The key is the model's folder plus the map name, with slashes turned, the "." part dropped
    // and letters lowered, even though the folder on disk is "Maps".
    EXPECT_EQ(Textures[before].fileName, Lower(dir.File("models/maps/wal69ar_small.jpg")));
    // The key keeps the whole name asked for, drive included, while the image itself was found as
    // models/green.jpg.
    EXPECT_EQ(Textures[before + 1].fileName, Lower(dir.File("models/c:/art/green.jpg")));

    glViewport(0, 0, SIZE, SIZE);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1, 1, -1, 1, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Without lighting and with white as the current colour, the texel colours should reach the
    // window unchanged.
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glColor3f(1, 1, 1);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    CaptureStdout();
    wall->Render();
    EXPECT_EQ(GetCapturedStdout(), "") << "every map is in the table";
    ExpectNear(PixelAt(-0.5f, 0), {230, 20, 20});
    ExpectNear(PixelAt(0.5f, 0), {20, 220, 20});

    // The same names again, in other spellings, are the same entries.
    CaptureStdout();
    EXPECT_EQ(before, Orla_TextureForMap(model.c_str(), "maps/wal69ar_small.jpg"));
    // The literal holds two backslashes in a row, which must count as a single separator.
    EXPECT_EQ(before, Orla_TextureForMap(model.c_str(), "Maps\\\\WAL69AR_SMALL.jpg"));
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(TextureTable, ImagesAModelHoldsAreKeptUnderTheLoadersNameAndBindLikeFiles)
{
    std::string jpegPath = dir.File("blue.jpg");
    WriteSolidJpeg(jpegPath, 20, 20, 230);
    Bytes jpeg = ReadBytes(jpegPath);
    Bytes png = SolidPng(240, 200, 10);
    std::string model = dir.File("Scene.glb");
    CaptureStdout();
    int first = Orla_TextureFromMemory(model.c_str(), "*0", png.data(), png.size());
    int second = Orla_TextureFromMemory(model.c_str(), "*1", jpeg.data(), jpeg.size());
    // Asking again for "*0" must return the existing entry. The captured output has two lines for
    // three calls, so the repeat announces nothing.
    EXPECT_EQ(first, Orla_TextureFromMemory(model.c_str(), "*0", png.data(), png.size()));
    EXPECT_EQ(GetCapturedStdout(),
              "Texture file: " + model + "*0\nTexture file: " + model + "*1\n");
    EXPECT_EQ(Textures[first].fileName, Lower(model + "*0"));
    ASSERT_GE(first, 0);
    ASSERT_EQ(second, first + 1);

    struct Case
    {
        int entry;
        Rgb colour;
    } cases[] = {{first, {240, 200, 10}}, {second, {20, 20, 230}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.entry);
        // Switched off first, so that the check after the bind proves the bind itself turned
        // texturing on.
        glDisable(GL_TEXTURE_2D);
        ASSERT_EQ(1, Orla_BindTextureEntry(c.entry));
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
        GLint width = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        ASSERT_GT(width, 0);
        // Sized from the width alone because both images are square. Pack alignment 1 keeps rows
        // free of padding, matching this size.
        Bytes texels(size_t(width) * width * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
        ExpectNear({texels[0], texels[1], texels[2]}, c.colour);
    }
    glDisable(GL_TEXTURE_2D);
    // Indices just outside 0 to QtdTextures - 1 are refused, and texturing stays off.
    EXPECT_EQ(0, Orla_BindTextureEntry(-1));
    EXPECT_EQ(0, Orla_BindTextureEntry(QtdTextures));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
}

} // namespace
