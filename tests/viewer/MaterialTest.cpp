// Materials as Mesa draws them, lit: two-sided faces seen from behind,
// half-transparent faces over the opaque ones of the same model whatever
// their order in the file, and texture maps tiled and offset.
#include "GlContext.h"
#include "ModelWriter.h"
#include "Orla_C3DSLoader3.h"
#include "Orla_CAssimpLoader.h"
#include "Orla_ModelFormats.h"
#include "TestImages.h"
#include "Process.h"
#include "ViewerTestFiles.h"

#include <GL/gl.h>
#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <cmath>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <png.h>
#include <string>
#include <vector>

namespace
{

// The window is SIZE pixels each way and DrawLit's projection spans -1 to 1, so one unit is 32
// pixels. DrawLit's viewport and At's conversion both rest on it.
const int SIZE = 64;

// Each call makes a new loader that is never deleted. The vector holds pointers, so a reference
// handed out earlier stays valid when the vector grows, and since the vector itself is on the heap
// no destructor runs for it at exit.
Orla_C3DSLoader3& KeptModel()
{
    static std::vector<Orla_C3DSLoader3*>* const kept = new std::vector<Orla_C3DSLoader3*>;
    kept->push_back(new Orla_C3DSLoader3);
    return *kept->back();
}

// A square of 3DS x and z from -0.8 to 0.8 at depth y, which the turn to
// y up shows across the window, its front towards the eye.
std::vector<ModelPoint> Square(float y)
{
    // The turn sends a smaller y nearer to the eye: Square(-0.5f) stands in front of Square(0.5f).
    // The corners go round from lower left, the order SquareFaces and the texture coordinates
    // count on.
    return {{-0.8f, y, -0.8f}, {0.8f, y, -0.8f}, {0.8f, y, 0.8f}, {-0.8f, y, 0.8f}};
}

// Two triangles with the same winding share the diagonal from first to first + 2. When several
// squares share one point list, first is the index of the square's first corner: 4 gives 4, 5, 6
// and 4, 6, 7.
std::vector<ModelFace> SquareFaces(const char* material, unsigned first = 0)
{
    return {{first, first + 1, first + 2, material}, {first, first + 2, first + 3, material}};
}

// Looks along -z with one white light from the eye's side, no ambient light
// but the materials' own; turned, the model shows its back.
void DrawLit(Orla_CObjFromFile& model, bool turned, bool light = true)
{
    glViewport(0, 0, SIZE, SIZE);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1, 1, -1, 1, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_LIGHTING);
    if (light)
        glEnable(GL_LIGHT0);
    else
        glDisable(GL_LIGHT0);
    const GLfloat direction[] = {0, 0, 1, 0}, white[] = {1, 1, 1, 1}, none[] = {0, 0, 0, 1};
    glLightfv(GL_LIGHT0, GL_POSITION, direction);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT0, GL_SPECULAR, none);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
    if (turned)
        glRotatef(180, 0, 1, 0);
    model.Render();
    glFinish();
}

struct Pixel
{
    int r, g, b;
};

// Takes window coordinates from -1 up to but not including 1: 0 becomes pixel 32, while 1 would
// become 64, just outside. It reads what the last DrawLit left in the back buffer, so it must be
// called before the next one clears it.
Pixel At(float x, float y)
{
    unsigned char rgb[3] = {0, 0, 0};
    glReadBuffer(GL_BACK);
    glReadPixels((int)((x + 1) / 2 * SIZE), (int)((y + 1) / 2 * SIZE), 1, 1, GL_RGB,
                 GL_UNSIGNED_BYTE, rgb);
    return Pixel{rgb[0], rgb[1], rgb[2]};
}

class Materials : public ::testing::Test
{
  protected:
    void SetUp() override { EnsureGlContext(SIZE, SIZE); }
    // Undoes the two switches DrawLit leaves on that would change other drawing; light 0 stays
    // enabled but does nothing while lighting is off.
    void TearDown() override
    {
        glDisable(GL_LIGHTING);
        glDisable(GL_DEPTH_TEST);
    }
    // Load takes a writable char pointer, hence the copy of the name. The check is an EXPECT
    // because googletest's ASSERT macros need a function returning void; after a failed load the
    // model is still returned and the test goes on.
    Orla_C3DSLoader3& Load(const std::string& name)
    {
        Orla_C3DSLoader3& model = KeptModel();
        std::string file = name;
        EXPECT_EQ(1, model.Load(&file[0]));
        return model;
    }
    // Googletest builds a new fixture object for each test, so each test has a directory of its
    // own.
    ScratchDirectory dir;
};

TEST_F(Materials, TwoSidedFacesAreLitFromBehindAndOneSidedOnesAreNot)
{
    for (bool twoSided : {false, true})
    {
        SCOPED_TRACE(twoSided ? "two-sided" : "one-sided");
        ModelWriter w;
        w.AddMaterial("Grey", 0.8f, 0.8f, 0.8f)->two_sided = twoSided;
        w.AddMesh("Square", Square(0), SquareFaces("Grey"));
        w.AddNode("Square", 0);
        std::string name = twoSided ? "two.3ds" : "one.3ds";
        ASSERT_TRUE(w.Save(name.c_str()));
        Orla_C3DSLoader3& model = Load(name);

        DrawLit(model, false);
        Pixel front = At(0, 0);
        DrawLit(model, true);
        Pixel back = At(0, 0);
        // Facing the light squarely, a grey of 0.8 comes out at about 0.8 * 255 = 204. From
        // behind, the normal points away from the light and the diffuse part drops to nothing,
        // unless two-sided lighting reverses it.
        EXPECT_GT(front.r, 180);
        if (twoSided)
            EXPECT_NEAR(back.r, front.r, 3);
        else
            EXPECT_LT(back.r, 40) << "only the material's ambient colour, unlit";
        // Starts at a value that is neither GL_FALSE nor GL_TRUE, so a query that writes nothing
        // fails the check.
        GLint lightModel = -1;
        glGetIntegerv(GL_LIGHT_MODEL_TWO_SIDE, &lightModel);
        EXPECT_EQ(GL_FALSE, lightModel) << "later drawing is one-sided again";
    }
}

// The transparent face comes first in the file and stands in front: drawn
// first, it would hide the red face behind it from the depth test.
TEST_F(Materials, HalfTransparentFacesBlendOverTheOpaqueOnesBehindThem)
{
    ModelWriter w;
    w.AddMaterial("Glass", 0, 1, 0)->transparency = 0.5f;
    w.AddMaterial("Red", 1, 0, 0);
    // Points 0 to 3 are the glass, nearer to the eye, and 4 to 7 the red square behind it, which
    // is why the red faces start at 4.
    std::vector<ModelPoint> points = Square(-0.5f);
    for (const ModelPoint& p : Square(0.5f))
        points.push_back(p);
    std::vector<ModelFace> faces = SquareFaces("Glass");
    for (const ModelFace& f : SquareFaces("Red", 4))
        faces.push_back(f);
    w.AddMesh("Both", points, faces);
    w.AddNode("Both", 0);
    ASSERT_TRUE(w.Save("glass.3ds"));
    Orla_C3DSLoader3& model = Load("glass.3ds");
    DrawLit(model, false);
    Pixel p = At(0, 0);
    // Half of the green over half of the red gives about 127 in each channel. With the glass drawn
    // first and writing depth, the red would fail the depth test and this channel would stay near
    // 0.
    EXPECT_NEAR(p.r, 128, 20);
    EXPECT_NEAR(p.g, 128, 20);
    EXPECT_LT(p.b, 30);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    GLboolean depthWrites = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
    EXPECT_TRUE(depthWrites);
}

// An 8 x 8 map, its left half red and its right half green, across the
// square (u from 0 at the left to 1 at the right), tiled and offset.
TEST_F(Materials, TextureMapsAreTiledAndOffsetAsTheMaterialSays)
{
    BmpRecipe halves;
    halves.width = halves.height = 8;
    halves.palette = {{255, 0, 0}, {0, 255, 0}};
    // i % 8 is the column, so all eight rows are alike and neither the row order of the file nor
    // the vertical scale affects the result.
    for (int i = 0; i < 64; i++)
        halves.indices.push_back(i % 8 < 4 ? 0 : 1);
    // The length is given because the bytes contain zeros. It counts 54 bytes of headers and three
    // bytes a pixel; a row of 24 bytes is already a multiple of four and needs no padding.
    dir.Write("halves.bmp", std::string((const char*)MakeBmp(halves).data(), 64 * 3 + 54));
    struct Case
    {
        const char* name;
        float scale, offset;
        const char* colours; // at a quarter of the way from each eighth: R red, G green
    } cases[] = {
        {"as given", 1, 0, "RRGG"},
        {"tiled twice", 2, 0, "RGRG"},
        {"offset by half", 1, 0.5f, "GGRR"},
    };
    // Gives each case a file name of its own: map0.3ds, map1.3ds, map2.3ds.
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModelWriter w;
        Lib3dsMaterial* m = w.AddMaterial("Map", 1, 1, 1, "halves.bmp");
        m->texture1_map.scale[0] = m->texture1_map.scale[1] = c.scale;
        m->texture1_map.offset[0] = c.offset;
        w.AddMesh("Square", Square(0), SquareFaces("Map"), {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        w.AddNode("Square", 0);
        std::string name = "map" + std::to_string(n++) + ".3ds";
        ASSERT_TRUE(w.Save(name.c_str()));
        StdoutCapture quiet;
        Orla_C3DSLoader3& model = Load(name);
        quiet.Finish();
        DrawLit(model, false);
        std::string seen;
        for (int quarter = 0; quarter < 4; quarter++)
        {
            // The samples at x = -0.7, -0.3, 0.1 and 0.5 have u = 0.0625, 0.3125, 0.5625 and
            // 0.8125, clear of the colour edges. Scaled by 2 and wrapped, these become 0.125,
            // 0.625, 0.125 and 0.625, hence RGRG; moved by a half, they swap halves, hence GGRR.
            Pixel p = At(-0.8f + 0.4f * quarter + 0.1f, 0);
            // One channel must be strong and the other weak. An untextured white square or a blend
            // of both colours gives '?', which matches no expected string.
            seen += p.r > 120 && p.g < 60 ? 'R' : p.g > 120 && p.r < 60 ? 'G' : '?';
        }
        EXPECT_EQ(c.colours, seen);
    }
}

// glTF squares across the window (x and y from -0.8 to 0.8 at depth z, facing
// +z, u from 0 at the left to 1 at the right, v from 0 at the top), each of a
// material of the given JSON; drawn by libassimp's loader. Every square has a
// second UV set within the left half of the first (u from 0.1 to 0.4); a coloured one
// has vertex colours, red at its left corners and blue at its right ones.
struct GltfSquare
{
    float z;
    int material;
    bool coloured = false;
};

void WriteGltf(ScratchDirectory& dir, const std::string& name,
               const std::vector<GltfSquare>& squares, const std::string& materials,
               const std::string& extra = "")
{
    std::string bin, meshes, views, accessors;
    int next = 0; // accessor and view number
    auto add = [&](const void* data, size_t size, const char* type, int componentType, int count,
                   const std::string& bounds)
    {
        views += std::string(next ? "," : "") +
                 "{\"buffer\": 0, \"byteOffset\": " + std::to_string(bin.size()) +
                 ", \"byteLength\": " + std::to_string(size) + "}";
        accessors += std::string(next ? "," : "") + "{\"bufferView\": " + std::to_string(next) +
                     ", \"componentType\": " + std::to_string(componentType) +
                     ", \"count\": " + std::to_string(count) + ", \"type\": \"" + type + "\"" +
                     bounds + "}";
        bin.append((const char*)data, size);
        while (bin.size() % 4 != 0)
            bin += '\0';
        return next++;
    };
    for (size_t i = 0; i < squares.size(); i++)
    {
        float z = squares[i].z;
        float points[12] = {-0.8f, -0.8f, z, 0.8f, -0.8f, z, 0.8f, 0.8f, z, -0.8f, 0.8f, z};
        float texels[8] = {0, 1, 1, 1, 1, 0, 0, 0};
        float half[8] = {0.1f, 1, 0.4f, 1, 0.4f, 0, 0.1f, 0};
        float colours[16] = {1, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1};
        unsigned short corners[6] = {0, 1, 2, 0, 2, 3};
        int position = add(points, sizeof points, "VEC3", 5126, 4,
                           ", \"min\": [-0.8, -0.8, -1], \"max\": [0.8, 0.8, 1]");
        int uv0 = add(texels, sizeof texels, "VEC2", 5126, 4, "");
        int uv1 = add(half, sizeof half, "VEC2", 5126, 4, "");
        int indices = add(corners, sizeof corners, "SCALAR", 5123, 6, "");
        std::string colour;
        if (squares[i].coloured)
            colour = ", \"COLOR_0\": " +
                     std::to_string(add(colours, sizeof colours, "VEC4", 5126, 4, ""));
        meshes += std::string(i ? "," : "") +
                  "{\"attributes\": {\"POSITION\": " + std::to_string(position) +
                  ", \"TEXCOORD_0\": " + std::to_string(uv0) +
                  ", \"TEXCOORD_1\": " + std::to_string(uv1) + colour +
                  "}, \"indices\": " + std::to_string(indices) +
                  ", \"material\": " + std::to_string(squares[i].material) + "}";
    }
    dir.Write(name + ".bin", bin);
    dir.Write(name + ".gltf",
              "{\"asset\": {\"version\": \"2.0\"}, \"scene\": 0, \"scenes\": [{\"nodes\": "
              "[0]}], \"nodes\": [{\"mesh\": 0}], \"meshes\": [{\"primitives\": [" +
                  meshes + "]}], \"materials\": [" + materials + "]" + extra +
                  ", \"buffers\": [{\"uri\": \"" + name +
                  ".bin\", \"byteLength\": " + std::to_string(bin.size()) +
                  "}], \"bufferViews\": [" + views + "], \"accessors\": [" + accessors + "]}");
}

// Packs three bytes into 24 bits and cuts them into four digits of six bits, with '=' for digits
// that have no byte behind them: "Ma" gives T, W, E and one '=', and an empty string gives an
// empty text.
std::string Base64(const std::string& bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3)
    {
        // Without the cast, a byte of 0x80 or more could be negative where char is signed, and its
        // sign bits would spill over the other digits.
        unsigned v = (unsigned char)bytes[i] << 16;
        if (i + 1 < bytes.size())
            v |= (unsigned char)bytes[i + 1] << 8;
        if (i + 2 < bytes.size())
            v |= (unsigned char)bytes[i + 2];
        text += digits[v >> 18 & 63];
        text += digits[v >> 12 & 63];
        text += i + 1 < bytes.size() ? digits[v >> 6 & 63] : '=';
        text += i + 2 < bytes.size() ? digits[v & 63] : '=';
    }
    return text;
}

// The colours across the middle of the window, a quarter of the square each:
// R red, G green.
std::string Quarters()
{
    std::string seen;
    for (int quarter = 0; quarter < 4; quarter++)
    {
        Pixel p = At(-0.8f + 0.4f * quarter + 0.1f, 0);
        seen += p.r > 120 && p.g < 60 ? 'R' : p.g > 120 && p.r < 60 ? 'G' : '?';
    }
    return seen;
}

// halves.png: a map whose left half is red and whose right half is green.
bool WriteHalves(ScratchDirectory& dir)
{
    std::vector<unsigned char> halves;
    for (int i = 0; i < 64; i++)
        halves.insert(halves.end(), {(unsigned char)(i % 8 < 4 ? 255 : 0),
                                     (unsigned char)(i % 8 < 4 ? 0 : 255), 0});
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = image.height = 8;
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, (dir.Path() + "/halves.png").c_str(), 0, halves.data(),
                                   0, nullptr) != 0;
}

// What a pixel shows: R, G or B for a clear primary colour, 0 for dark, ? else.
char Kind(const Pixel& p)
{
    if (p.r < 40 && p.g < 40 && p.b < 40)
        return '0';
    if (p.r > 120 && p.g < 60 && p.b < 60)
        return 'R';
    if (p.g > 120 && p.r < 60 && p.b < 60)
        return 'G';
    if (p.b > 120 && p.r < 60 && p.g < 60)
        return 'B';
    return '?';
}

Orla_CAssimpLoader& KeptAssimpModel(const std::string& file)
{
    static std::vector<Orla_CAssimpLoader*>* const kept = new std::vector<Orla_CAssimpLoader*>;
    kept->push_back(new Orla_CAssimpLoader);
    std::string name = file;
    // Holds back what the loader prints, so that it shows only in the message of a failed load.
    StdoutCapture out;
    int loaded = kept->back()->Load(&name[0]);
    std::string text = out.Finish();
    EXPECT_EQ(1, loaded) << text;
    return *kept->back();
}

TEST_F(Materials, OtherFormatsHaveTwoSidedTransparentAndTiledMaterialsToo)
{
    WriteGltf(dir, "one", {{0, 0}},
              "{\"pbrMetallicRoughness\": {\"metallicFactor\": 0, \"baseColorFactor\": [0.8, 0.8, "
              "0.8, 1]}}");
    WriteGltf(dir, "two", {{0, 0}},
              "{\"doubleSided\": true, \"pbrMetallicRoughness\": {\"metallicFactor\": 0, "
              "\"baseColorFactor\": [0.8, "
              "0.8, 0.8, 1]}}");
    for (const char* name : {"one.gltf", "two.gltf"})
    {
        SCOPED_TRACE(name);
        Orla_CAssimpLoader& model = KeptAssimpModel(name);
        DrawLit(model, false);
        Pixel front = At(0, 0);
        DrawLit(model, true);
        Pixel back = At(0, 0);
        EXPECT_GT(front.r, 150);
        if (name[0] == 't')
            EXPECT_NEAR(back.r, front.r, 3);
        else
            EXPECT_LT(back.r, 40);
    }

    // The glass stands in front and comes first.
    WriteGltf(dir, "glass", {{0.5f, 0}, {-0.5f, 1}},
              "{\"alphaMode\": \"BLEND\", \"pbrMetallicRoughness\": {\"metallicFactor\": 0, "
              "\"baseColorFactor\": [0, "
              "1, 0, 0.5]}}, {\"pbrMetallicRoughness\": {\"metallicFactor\": 0, "
              "\"baseColorFactor\": [1, 0, 0, 1]}}");
    DrawLit(KeptAssimpModel("glass.gltf"), false);
    Pixel glass = At(0, 0);
    EXPECT_NEAR(glass.r, 128, 25);
    EXPECT_NEAR(glass.g, 128, 25);

    // A PNG map, its left half red and its right half green, repeated twice across.
    ASSERT_TRUE(WriteHalves(dir));
    WriteGltf(dir, "tiled", {{0, 0}},
              "{\"pbrMetallicRoughness\": {\"baseColorTexture\": {\"index\": 0, "
              "\"extensions\": {\"KHR_texture_transform\": {\"scale\": [2, 1]}}}}}",
              ", \"extensionsUsed\": [\"KHR_texture_transform\"], \"textures\": [{\"source\": "
              "0}], \"images\": [{\"uri\": \"halves.png\"}]");
    DrawLit(KeptAssimpModel("tiled.gltf"), false);
    EXPECT_EQ("RGRG", Quarters());

    // The same map held in the file itself, as base64 text.
    std::string png = dir.Read("halves.png");
    WriteGltf(dir, "embedded", {{0, 0}},
              "{\"pbrMetallicRoughness\": {\"baseColorTexture\": {\"index\": 0}}}",
              ", \"textures\": [{\"source\": 0}], \"images\": [{\"uri\": "
              "\"data:image/png;base64," +
                  Base64(png) + "\"}]");
    DrawLit(KeptAssimpModel("embedded.gltf"), false);
    EXPECT_EQ("RRGG", Quarters());
}

// The caller's own light model, blending and depth writes, each unlike
// OpenGL's default, come back after models whose faces change all three
// (two-sided, one-sided and half-transparent ones), of either loader.
struct CallerState
{
    GLint twoSided, source, destination;
    GLboolean blending, depthWrites;
    bool operator==(const CallerState& o) const
    {
        return twoSided == o.twoSided && source == o.source && destination == o.destination &&
               blending == o.blending && depthWrites == o.depthWrites;
    }
};

CallerState ReadCallerState()
{
    CallerState s;
    // The four calls write straight into the fields, so each field has the type its query returns:
    // GLint for the integer ones, GLboolean for the depth mask.
    glGetIntegerv(GL_LIGHT_MODEL_TWO_SIDE, &s.twoSided);
    glGetIntegerv(GL_BLEND_SRC, &s.source);
    glGetIntegerv(GL_BLEND_DST, &s.destination);
    s.blending = glIsEnabled(GL_BLEND);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &s.depthWrites);
    return s;
}

TEST_F(Materials, DrawingAModelLeavesTheCallersLightModelBlendingAndDepthWritesAsFound)
{
    ModelWriter w;
    w.AddMaterial("Two", 0.8f, 0.8f, 0.8f)->two_sided = true;
    w.AddMaterial("Glass", 0, 1, 0)->transparency = 0.5f;
    w.AddMaterial("Red", 1, 0, 0);
    std::vector<ModelPoint> points = Square(-0.5f);
    for (float y : {0.0f, 0.5f})
        for (const ModelPoint& p : Square(y))
            points.push_back(p);
    std::vector<ModelFace> faces = SquareFaces("Two");
    for (const ModelFace& f : SquareFaces("Glass", 4))
        faces.push_back(f);
    for (const ModelFace& f : SquareFaces("Red", 8))
        faces.push_back(f);
    w.AddMesh("Three", points, faces);
    w.AddNode("Three", 0);
    ASSERT_TRUE(w.Save("three.3ds"));
    WriteGltf(dir, "three", {{0.5f, 0}, {0, 1}, {-0.5f, 2}},
              "{\"doubleSided\": true, \"pbrMetallicRoughness\": {\"metallicFactor\": 0, "
              "\"baseColorFactor\": [0.8, "
              "0.8, 0.8, 1]}}, {\"alphaMode\": \"BLEND\", \"pbrMetallicRoughness\": "
              "{\"baseColorFactor\": [0, 1, 0, 0.5]}}, {\"pbrMetallicRoughness\": "
              "{\"baseColorFactor\": [1, 0, 0, 1]}}");
    Orla_CObjFromFile* models[] = {&Load("three.3ds"), &KeptAssimpModel("three.gltf")};
    for (Orla_CObjFromFile* model : models)
    {
        SCOPED_TRACE(model == models[0] ? "3DS" : "glTF");
        for (bool turned : {false, true})
        {
            glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
            glEnable(GL_BLEND);
            glBlendFunc(GL_ONE, GL_ONE);
            glDepthMask(GL_FALSE);
            const CallerState before = ReadCallerState();
            DrawLit(*model, turned);
            EXPECT_TRUE(ReadCallerState() == before);
        }
    }
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
    glDisable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    glDepthMask(GL_TRUE);
}

} // namespace

namespace
{

// glTF's alpha modes, unlit materials and single-sided faces: a green square
// of the case's material in front of a red double-sided one, seen from the
// front or from behind, and what the middle of the picture shows.
TEST_F(Materials, GltfAlphaModesUnlitAndSingleSidedFacesAreDrawnAsTheFileSays)
{
    const std::string red = "{\"doubleSided\": true, \"pbrMetallicRoughness\": "
                            "{\"metallicFactor\": 0, \"baseColorFactor\": [1, 0, 0, 1]}}";
    struct Case
    {
        const char* name;
        const char* green; // the front square's material
        bool behind;       // seen from behind
        bool light;
        char seen;
    } cases[] = {
        {"opaque",
         "\"alphaMode\": \"OPAQUE\", \"pbrMetallicRoughness\": {\"baseColorFactor\": "
         "[0, 1, 0, 0.2]",
         false, true, 'G'},
        {"mask-below",
         "\"alphaMode\": \"MASK\", \"alphaCutoff\": 0.5, \"pbrMetallicRoughness\": "
         "{\"baseColorFactor\": [0, 1, 0, 0.3]",
         false, true, 'R'},
        {"mask-above",
         "\"alphaMode\": \"MASK\", \"alphaCutoff\": 0.5, \"pbrMetallicRoughness\": "
         "{\"baseColorFactor\": [0, 1, 0, 0.7]",
         false, true, 'G'},
        {"single-sided", "\"pbrMetallicRoughness\": {\"baseColorFactor\": [0, 1, 0, 1]", true, true,
         'R'},
        {"double-sided",
         "\"doubleSided\": true, \"pbrMetallicRoughness\": {\"baseColorFactor\": "
         "[0, 1, 0, 1]",
         true, true, 'G'},
        {"lit-in-the-dark", "\"pbrMetallicRoughness\": {\"baseColorFactor\": [0, 1, 0, 1]", false,
         false, '0'},
        {"unlit",
         "\"extensions\": {\"KHR_materials_unlit\": {}}, \"pbrMetallicRoughness\": "
         "{\"baseColorFactor\": [0, 1, 0, 1]",
         false, false, 'G'},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        float z = c.behind ? -0.5f : 0.5f;
        std::string green = std::string("{") + c.green + ", \"metallicFactor\": 0}}";
        WriteGltf(dir, c.name, {{z, 0}, {-z, 1}}, green + ", " + red,
                  ", \"extensionsUsed\": [\"KHR_materials_unlit\"]");
        DrawLit(KeptAssimpModel(std::string(c.name) + ".gltf"), c.behind, c.light);
        EXPECT_EQ(c.seen, Kind(At(0, 0)));
    }
}

// Vertex colours tint the material, a texture reads the UV set it names, and
// a texture transform's rotation turns the map (glTF: the UVs turn
// counter-clockwise, so the halves' split runs across).
TEST_F(Materials, VertexColoursUVSetsAndTextureRotationReachThePicture)
{
    WriteGltf(dir, "coloured", {{0, 0, true}},
              "{\"pbrMetallicRoughness\": {\"metallicFactor\": 0}}");
    DrawLit(KeptAssimpModel("coloured.gltf"), false);
    EXPECT_EQ('R', Kind(At(-0.7f, 0)));
    EXPECT_EQ('B', Kind(At(0.7f, 0)));

    ASSERT_TRUE(WriteHalves(dir));
    const std::string map = ", \"extensionsUsed\": [\"KHR_texture_transform\"], \"textures\": "
                            "[{\"source\": 0}], \"images\": [{\"uri\": \"halves.png\"}]";
    WriteGltf(dir, "second", {{0, 0}},
              "{\"pbrMetallicRoughness\": {\"baseColorTexture\": {\"index\": 0, "
              "\"texCoord\": 1}}}",
              map);
    DrawLit(KeptAssimpModel("second.gltf"), false);
    EXPECT_EQ("RRRR", Quarters());

    WriteGltf(dir, "turned", {{0, 0}},
              "{\"pbrMetallicRoughness\": {\"baseColorTexture\": {\"index\": 0, "
              "\"extensions\": {\"KHR_texture_transform\": {\"rotation\": 1.5707963}}}}}",
              map);
    DrawLit(KeptAssimpModel("turned.gltf"), false);
    // u' = -v: green where v is small (the top), red where it is large.
    EXPECT_EQ('G', Kind(At(0, 0.5f)));
    EXPECT_EQ('R', Kind(At(0, -0.5f)));
}

// Concave polygons, and a ring whose hole a bridge joins to the outside, as
// OBJ files give them: covered only where they are, with as many triangles
// as libassimp makes of them.
TEST_F(Materials, ConcavePolygonsAndRingsAreCoveredOnlyWhereTheyAre)
{
    struct Case
    {
        const char* name;
        const char* face;
        float inX, inY, outX, outY; // a point the polygon covers, one it leaves open
    } cases[] = {
        // The outer square counter-clockwise, across to the hole, round it the other way, back.
        {"ring", "f 1 2 3 4 1 5 6 7 8 5\n", -0.6f, 0.0f, 0.0f, 0.0f},
        // An L whose first corner sees the notch: a fan from it would fill the notch.
        {"notched", "f 9 10 11 12 1 2\n", -0.4f, 0.4f, 0.4f, 0.4f},
    };
    const std::string points = "v -0.8 -0.8 0\nv 0.8 -0.8 0\nv 0.8 0.8 0\nv -0.8 0.8 0\n"
                               "v -0.4 -0.4 0\nv -0.4 0.4 0\nv 0.4 0.4 0\nv 0.4 -0.4 0\n"
                               "v 0.8 0 0\nv 0 0 0\nv 0 0.8 0\nv -0.8 0.8 0\n";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string file = std::string(c.name) + ".obj";
        dir.Write(file, points + c.face);
        Orla_CAssimpLoader& model = KeptAssimpModel(file);
        DrawLit(model, false);
        EXPECT_NE('0', Kind(At(c.inX, c.inY)));
        EXPECT_EQ('0', Kind(At(c.outX, c.outY))) << "filled in";
        const aiScene* scene = aiImportFile(file.c_str(), aiProcess_Triangulate);
        ASSERT_NE(nullptr, scene);
        EXPECT_EQ(scene->mMeshes[0]->mNumFaces, model.TriangleCount());
        aiReleaseImport(scene);
    }
}

} // namespace

namespace
{

// A square that an animation moves from x = 0 to x = 1 over one second:
// posed at two moments, it covers different pixels; a negative animation is
// the file's own pose.
TEST_F(Materials, AnAnimatedSquareIsDrawnWhereItsAnimationPutsItAtEachMoment)
{
    WriteGltf(dir, "moving", {{0, 0}},
              "{\"pbrMetallicRoughness\": {\"metallicFactor\": 0, \"baseColorFactor\": [1, 0, 0, "
              "1]}}");
    std::string json = dir.Read("moving.gltf");
    // Its times and places, in a second buffer held as text.
    float keys[8] = {0, 1, 0, 0, 0, 1, 0, 0};
    std::string bytes((const char*)keys, sizeof keys);
    const std::string buffers = "\"buffers\": [";
    json.insert(json.find(buffers) + buffers.size(),
                "{\"uri\": \"data:application/octet-stream;base64," + Base64(bytes) +
                    "\", \"byteLength\": 32}, ");
    // The first buffer is now the second.
    for (size_t at = json.find("\"buffer\": 0"); at != std::string::npos;
         at = json.find("\"buffer\": 0", at + 1))
        json.replace(at, 11, "\"buffer\": 1");
    const std::string views = "\"bufferViews\": [";
    json.insert(json.find(views) + views.size(),
                "{\"buffer\": 0, \"byteOffset\": 0, \"byteLength\": 8}, {\"buffer\": 0, "
                "\"byteOffset\": 8, \"byteLength\": 24}, ");
    for (int view = 3; view >= 0; view--)
    {
        std::string from = "\"bufferView\": " + std::to_string(view) + ",";
        std::string to = "\"bufferView\": " + std::to_string(view + 2) + ",";
        for (size_t at = json.find(from); at != std::string::npos; at = json.find(from, at + 1))
            json.replace(at, from.size(), to);
    }
    json.insert(json.size() - 2, ", {\"bufferView\": 0, \"componentType\": 5126, \"count\": 2, "
                                 "\"type\": \"SCALAR\", \"min\": [0], \"max\": [1]}, "
                                 "{\"bufferView\": 1, \"componentType\": 5126, \"count\": 2, "
                                 "\"type\": \"VEC3\"}");
    json.insert(json.size() - 1,
                ", \"animations\": [{\"channels\": [{\"sampler\": 0, \"target\": {\"node\": 0, "
                "\"path\": \"translation\"}}], \"samplers\": [{\"input\": 4, \"output\": 5, "
                "\"interpolation\": \"LINEAR\"}]}]");
    dir.Write("moving.gltf", json);

    Orla_CAssimpLoader& model = KeptAssimpModel("moving.gltf");
    ASSERT_EQ(1u, model.AnimationCount());
    EXPECT_NEAR(1.0, model.AnimationSeconds(0), 1e-6);
    struct Moment
    {
        int animation;
        double seconds;
        char left, right; // at x = -0.7 and x = 0.9
    } moments[] = {       // 1.05 s is 0.05 s into the next round, not the end.
                   {0, 0.0, 'R', '0'},
                   {0, 0.5, '0', 'R'},
                   {0, 1.05, 'R', '0'},
                   {-1, 0.5, 'R', '0'}};
    for (const Moment& m : moments)
    {
        SCOPED_TRACE(m.seconds);
        model.PoseAt(m.animation, m.seconds);
        DrawLit(model, false);
        EXPECT_EQ(m.left, Kind(At(-0.7f, 0)));
        EXPECT_EQ(m.right, Kind(At(0.9f, 0)));
        Orla_CPoint low, high;
        model.GetBoundaries(&low, &high);
        EXPECT_NEAR(-0.8 + (m.animation < 0 ? 0 : std::fmod(m.seconds, 1.0)), low.X, 1e-3);
    }

    // orla-view shows a moment of it, and says when there is no such animation.
    struct Run
    {
        const char* animation;
        int status;
        const char* error;
    } runs[] = {
        {"0", 0, ""},
        {"1", 1, "orla-view: 'moving.gltf' has no animation 1 (its animations are 0 to 0)\n"}};
    for (const Run& r : runs)
    {
        SCOPED_TRACE(r.animation);
        TestProcess view;
        ASSERT_TRUE(view.Start({ORLA_VIEW, "--size", "64x48", "--animation", r.animation, "--time",
                                "0.5", "--screenshot", "moving.png", "moving.gltf"}));
        if (!view.Wait(60))
        {
            view.Kill(SIGKILL);
            view.Wait(5);
            FAIL() << "orla-view did not end";
        }
        EXPECT_EQ(r.status, view.ExitCode()) << view.Err();
        EXPECT_EQ(r.error, view.Err());
    }
}

} // namespace

namespace
{

// A square skinned to one joint that an animation moves from x = 0 to 1: its
// points follow the joint.
TEST_F(Materials, ASkinnedSquareFollowsItsAnimatedJoint)
{
    std::string bin;
    auto put = [&bin](const void* data, size_t size) { bin.append((const char*)data, size); };
    float points[12] = {-0.8f, -0.8f, 0, 0.8f, -0.8f, 0, 0.8f, 0.8f, 0, -0.8f, 0.8f, 0};
    unsigned short corners[6] = {0, 1, 2, 0, 2, 3};
    unsigned char joints[16] = {0};
    float weights[16] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float times[2] = {0, 1}, places[6] = {0, 0, 0, 1, 0, 0};
    put(points, sizeof points);   // 0, 48 bytes
    put(corners, sizeof corners); // 48, 12
    put(joints, sizeof joints);   // 60, 16
    put(weights, sizeof weights); // 76, 64
    put(times, sizeof times);     // 140, 8
    put(places, sizeof places);   // 148, 24
    // libassimp 5.2 needs the inverse bind matrices, though glTF makes them optional.
    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    put(identity, sizeof identity); // 172, 64
    auto view = [](int offset, int length)
    {
        return "{\"buffer\": 0, \"byteOffset\": " + std::to_string(offset) +
               ", \"byteLength\": " + std::to_string(length) + "}";
    };
    dir.Write(
        "skinned.gltf",
        "{\"asset\": {\"version\": \"2.0\"}, \"scene\": 0, \"scenes\": [{\"nodes\": [0, 1]}], "
        "\"nodes\": [{\"mesh\": 0, \"skin\": 0}, {\"name\": \"Joint\"}], "
        "\"skins\": [{\"joints\": [1], \"inverseBindMatrices\": 6}], "
        "\"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": 0, \"JOINTS_0\": 2, "
        "\"WEIGHTS_0\": 3}, \"indices\": 1, \"material\": 0}]}], "
        "\"materials\": [{\"pbrMetallicRoughness\": {\"metallicFactor\": 0, "
        "\"baseColorFactor\": [1, 0, 0, 1]}}], "
        "\"animations\": [{\"channels\": [{\"sampler\": 0, \"target\": {\"node\": 1, \"path\": "
        "\"translation\"}}], \"samplers\": [{\"input\": 4, \"output\": 5}]}], "
        "\"buffers\": [{\"uri\": \"data:application/octet-stream;base64," +
            Base64(bin) + "\", \"byteLength\": " + std::to_string(bin.size()) +
            "}], \"bufferViews\": [" + view(0, 48) + ", " + view(48, 12) + ", " + view(60, 16) +
            ", " + view(76, 64) + ", " + view(140, 8) + ", " + view(148, 24) + ", " +
            view(172, 64) +
            "], \"accessors\": [{\"bufferView\": 0, \"componentType\": 5126, \"count\": 4, "
            "\"type\": \"VEC3\", \"min\": [-0.8, -0.8, 0], \"max\": [0.8, 0.8, 0]}, "
            "{\"bufferView\": 1, \"componentType\": 5123, \"count\": 6, \"type\": \"SCALAR\"}, "
            "{\"bufferView\": 2, \"componentType\": 5121, \"count\": 4, \"type\": \"VEC4\"}, "
            "{\"bufferView\": 3, \"componentType\": 5126, \"count\": 4, \"type\": \"VEC4\"}, "
            "{\"bufferView\": 4, \"componentType\": 5126, \"count\": 2, \"type\": \"SCALAR\", "
            "\"min\": [0], \"max\": [1]}, "
            "{\"bufferView\": 5, \"componentType\": 5126, \"count\": 2, \"type\": \"VEC3\"}, "
            "{\"bufferView\": 6, \"componentType\": 5126, \"count\": 1, \"type\": \"MAT4\"}]}");
    Orla_CAssimpLoader& model = KeptAssimpModel("skinned.gltf");
    ASSERT_EQ(1u, model.AnimationCount());
    for (double seconds : {0.0, 0.5})
    {
        SCOPED_TRACE(seconds);
        model.PoseAt(0, seconds);
        DrawLit(model, false);
        EXPECT_EQ(seconds == 0 ? 'R' : '0', Kind(At(-0.7f, 0)));
        EXPECT_EQ(seconds == 0 ? '0' : 'R', Kind(At(0.9f, 0)));
    }
}

} // namespace
