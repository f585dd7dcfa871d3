// One box in every model format, written by the test (glTF with its buffer
// file, OBJ with its MTL, PLY, STL, 3DS, and COLLADA and FBX exported by
// libassimp): the factory picks each one's loader, each draws the same
// triangles in the same box, and orla-view shows each the same.
#include "GlContext.h"
#include "ModelWriter.h"
#include "Orla_C3DSLoader3.h"
#include "Orla_CAssimpLoader.h"
#include "Orla_ModelFormats.h"
#include "Orla_Scene.h"
#include "Process.h"
#include "ViewerTestFiles.h"

#include <assimp/cexport.h>
#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <png.h>
#include <string>
#include <vector>

namespace
{

// The box spans x 0 to 2, y -1 to 1, z 0 to 3 (y up). Corner i has x = 2 when
// bit 0 is set, y = 1 with bit 1, z = 3 with bit 2.
float CornerX(int i)
{
    return (i & 1) ? 2.0f : 0.0f;
}
float CornerY(int i)
{
    return (i & 2) ? 1.0f : -1.0f;
}
float CornerZ(int i)
{
    return (i & 4) ? 3.0f : 0.0f;
}

// Its six sides, counter-clockwise seen from outside.
const int SIDES[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4},
                         {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};

std::string Number(float v)
{
    char text[32];
    snprintf(text, sizeof text, "%g", v);
    return text;
}

void WriteObj(ScratchDirectory& dir)
{
    // Indented as some exporters write them: indents mean nothing in OBJ and MTL.
    std::string obj = "# a box\nmtllib box.mtl\no Box\n";
    for (int i = 0; i < 8; i++)
        obj += "  v " + Number(CornerX(i)) + " " + Number(CornerY(i)) + " " + Number(CornerZ(i)) +
               "\n";
    obj += "usemtl Red\n";
    for (const auto& side : SIDES)
        obj += "f " + std::to_string(side[0] + 1) + " " + std::to_string(side[1] + 1) + " " +
               std::to_string(side[2] + 1) + " " + std::to_string(side[3] + 1) + "\n";
    dir.Write("box.obj", obj);
    dir.Write("box.mtl", "newmtl Red\n\tKd 1 0 0\n\tKs 0 0 0\n\tNs 10\n");
}

void WritePly(ScratchDirectory& dir)
{
    std::string ply = "ply\nformat ascii 1.0\nelement vertex 8\nproperty float x\n"
                      "property float y\nproperty float z\nelement face 6\n"
                      "property list uchar int vertex_indices\nend_header\n";
    for (int i = 0; i < 8; i++)
        ply += Number(CornerX(i)) + " " + Number(CornerY(i)) + " " + Number(CornerZ(i)) + "\n";
    for (const auto& side : SIDES)
        ply += "4 " + std::to_string(side[0]) + " " + std::to_string(side[1]) + " " +
               std::to_string(side[2]) + " " + std::to_string(side[3]) + "\n";
    dir.Write("box.ply", ply);
}

void WriteStl(ScratchDirectory& dir)
{
    std::string stl = "solid box\n";
    for (const auto& side : SIDES)
        for (int t = 0; t < 2; t++)
        {
            int corners[3] = {side[0], side[1 + t], side[2 + t]};
            stl += " facet normal 0 0 0\n  outer loop\n";
            for (int c : corners)
                stl += "   vertex " + Number(CornerX(c)) + " " + Number(CornerY(c)) + " " +
                       Number(CornerZ(c)) + "\n";
            stl += "  endloop\n endfacet\n";
        }
    stl += "endsolid box\n";
    dir.Write("box.stl", stl);
}

// The points sit one unit higher in the buffer file; the node brings them down.
void WriteGltf(ScratchDirectory& dir)
{
    std::string bin;
    for (int i = 0; i < 8; i++)
    {
        float p[3] = {CornerX(i), CornerY(i) + 1, CornerZ(i)};
        bin.append((const char*)p, sizeof p);
    }
    for (const auto& side : SIDES)
        for (int t = 0; t < 2; t++)
        {
            unsigned short corners[3] = {(unsigned short)side[0], (unsigned short)side[1 + t],
                                         (unsigned short)side[2 + t]};
            bin.append((const char*)corners, sizeof corners);
        }
    dir.Write("box.bin", bin);
    dir.Write("box.gltf",
              R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}],
 "nodes": [{"mesh": 0, "translation": [0, -1, 0]}],
 "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1, "material": 0}]}],
 "materials": [{"pbrMetallicRoughness": {"baseColorFactor": [1, 0, 0, 1]}}],
 "buffers": [{"uri": "box.bin", "byteLength": 168}],
 "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 96, "target": 34962},
                 {"buffer": 0, "byteOffset": 96, "byteLength": 72, "target": 34963}],
 "accessors": [{"bufferView": 0, "componentType": 5126, "count": 8, "type": "VEC3",
                "min": [0, 0, 0], "max": [2, 2, 3]},
               {"bufferView": 1, "componentType": 5123, "count": 36, "type": "SCALAR"}]}
)");
}

// The glTF box as one binary glTF file: its JSON (the buffer without a
// file name) and its buffer, each a chunk padded to four bytes.
void WriteGlb(ScratchDirectory& dir, const std::string& name)
{
    std::string json = dir.Read("box.gltf"), bin = dir.Read("box.bin");
    const std::string uri = "\"uri\": \"box.bin\", ";
    json.erase(json.find(uri), uri.size());
    while (json.size() % 4 != 0)
        json += ' ';
    while (bin.size() % 4 != 0)
        bin += '\0';
    auto word = [](uint32_t v) { return std::string((const char*)&v, 4); };
    std::string glb = "glTF" + word(2) + word(uint32_t(12 + 8 + json.size() + 8 + bin.size())) +
                      word(uint32_t(json.size())) + "JSON" + json + word(uint32_t(bin.size())) +
                      "BIN" + std::string(1, '\0') + bin;
    dir.Write(name, glb);
}

// The box as binary PLY and as binary STL (with its sides' normals).
void WriteBinaryPly(ScratchDirectory& dir, const std::string& name)
{
    std::string ply = "ply\nformat binary_little_endian 1.0\nelement vertex 8\nproperty float x\n"
                      "property float y\nproperty float z\nelement face 6\n"
                      "property list uchar int vertex_indices\nend_header\n";
    for (int i = 0; i < 8; i++)
    {
        float p[3] = {CornerX(i), CornerY(i), CornerZ(i)};
        ply.append((const char*)p, sizeof p);
    }
    for (const auto& side : SIDES)
    {
        ply += char(4);
        for (int k = 0; k < 4; k++)
            ply.append((const char*)&side[k], 4);
    }
    dir.Write(name, ply);
}

void WriteBinaryStl(ScratchDirectory& dir, const std::string& name)
{
    std::string stl(80, ' ');
    uint32_t count = 12;
    stl.append((const char*)&count, 4);
    for (const auto& side : SIDES)
        for (int t = 0; t < 2; t++)
        {
            int c[3] = {side[0], side[1 + t], side[2 + t]};
            float a[3] = {CornerX(c[0]), CornerY(c[0]), CornerZ(c[0])};
            float b[3] = {CornerX(c[1]) - a[0], CornerY(c[1]) - a[1], CornerZ(c[1]) - a[2]};
            float d[3] = {CornerX(c[2]) - a[0], CornerY(c[2]) - a[1], CornerZ(c[2]) - a[2]};
            float n[3] = {b[1] * d[2] - b[2] * d[1], b[2] * d[0] - b[0] * d[2],
                          b[0] * d[1] - b[1] * d[0]};
            float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            float record[12] = {n[0] / length, n[1] / length, n[2] / length};
            for (int k = 0; k < 3; k++)
            {
                record[3 + 3 * k] = CornerX(c[k]);
                record[4 + 3 * k] = CornerY(c[k]);
                record[5 + 3 * k] = CornerZ(c[k]);
            }
            stl.append((const char*)record, sizeof record);
            stl.append(2, '\0');
        }
    dir.Write(name, stl);
}

// 3DS keeps z up: the model's turn to y up takes (x, y, z) of the file to (x, z, -y).
void Write3ds(const std::string& name)
{
    ModelWriter w;
    w.AddMaterial("Red", 1, 0, 0);
    std::vector<ModelPoint> points;
    for (int i = 0; i < 8; i++)
        points.push_back({CornerX(i), -CornerZ(i), CornerY(i)});
    std::vector<ModelFace> faces;
    for (const auto& side : SIDES)
        for (int t = 0; t < 2; t++)
            faces.push_back(
                {(unsigned)side[0], (unsigned)side[1 + t], (unsigned)side[2 + t], "Red"});
    w.AddMesh("Box", points, faces);
    w.AddNode("Box", 0);
    ASSERT_TRUE(w.Save(name.c_str()));
}

// COLLADA and FBX as libassimp exports the OBJ box; false when it cannot.
bool Export(const char* format, const char* name)
{
    const aiScene* scene = aiImportFile("box.obj", aiProcess_Triangulate);
    if (scene == nullptr)
        return false;
    bool done = aiExportScene(scene, format, name, 0) == AI_SUCCESS;
    aiReleaseImport(scene);
    return done;
}

// Models live until the process ends, as in the toolkit's programs; this list,
// never destroyed itself, keeps them reachable for sanitizer builds' leak check.
Orla_CObjFromFile* Kept(Orla_CObjFromFile* model)
{
    static std::vector<Orla_CObjFromFile*>* const kept = new std::vector<Orla_CObjFromFile*>;
    kept->push_back(model);
    return model;
}

struct Format
{
    const char* file;
    const char* format; // as the factory names it
};

class ModelFormats : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        EnsureGlContext(16, 16);
        WriteObj(dir);
        WritePly(dir);
        WriteStl(dir);
        WriteGltf(dir);
        Write3ds("box.3ds");
        // The 3DS box again under a name that says nothing of its format.
        dir.Copy(dir.Path() + "/box.3ds", "box.model");
        // Files under another format's extension: their content names the format.
        WriteGlb(dir, "glb-named.obj");
        WriteBinaryPly(dir, "binary-ply-named.stl");
        WriteBinaryStl(dir, "binary-stl-named.ply");
        formats = {{"box.3ds", "3DS"},
                   {"box.model", "3DS"},
                   {"box.gltf", "glTF 2.0"},
                   {"box.obj", "OBJ"},
                   {"box.ply", "PLY"},
                   {"box.stl", "STL"},
                   {"glb-named.obj", "glTF 2.0"},
                   {"binary-ply-named.stl", "PLY"},
                   {"binary-stl-named.ply", "STL"}};
        if (Export("collada", "box.dae"))
        {
            formats.push_back({"box.dae", "COLLADA"});
            dir.Copy(dir.Path() + "/box.dae", "collada-named.stl");
            formats.push_back({"collada-named.stl", "COLLADA"});
        }
        // libassimp 5.2 cannot read back its own binary FBX files; the text form it can.
        if (Export("fbxa", "box.fbx"))
            formats.push_back({"box.fbx", "FBX"});
    }
    ScratchDirectory dir;
    std::vector<Format> formats;
};

TEST_F(ModelFormats, EveryFormatLoadsTheSameTrianglesInTheSameBox)
{
    for (const Format& f : formats)
    {
        SCOPED_TRACE(f.file);
        const Orla_ModelFormat* format = Orla_FindModelFormat(f.file);
        ASSERT_NE(nullptr, format);
        EXPECT_STREQ(f.format, format->name);
        Orla_CObjFromFile* model = Kept(Orla_NewModel(f.file));
        std::string name = f.file;
        StdoutCapture out;
        int loaded = model->Load(&name[0]);
        std::string text = out.Finish();
        ASSERT_EQ(1, loaded) << text;
        EXPECT_EQ(12u, Orla_ModelTriangleCount(model));
        Orla_CPoint low, high;
        model->GetBoundaries(&low, &high);
        EXPECT_NEAR(0, low.X, 1e-4);
        EXPECT_NEAR(-1, low.Y, 1e-4);
        EXPECT_NEAR(0, low.Z, 1e-4);
        EXPECT_NEAR(2, high.X, 1e-4);
        EXPECT_NEAR(1, high.Y, 1e-4);
        EXPECT_NEAR(3, high.Z, 1e-4);
    }
}

TEST_F(ModelFormats, TheFactoryKnowsFormatsByMarkThenByExtension)
{
    dir.Write("scene.txt", "NAME A\n");
    dir.Write("fake.3ds", "not a model");
    dir.Write("upper.OBJ", "v 0 0 0\n");
    struct Case
    {
        const char* file;
        const char* format; // null: none
    } cases[] = {
        {"scene.txt", nullptr},    {"fake.3ds", "3DS"},  {"upper.OBJ", "OBJ"},
        {"missing.ply", "PLY"},    {"box.model", "3DS"}, {"no-extension", nullptr},
        {"dir.stl/file", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        const Orla_ModelFormat* format = Orla_FindModelFormat(c.file);
        if (c.format == nullptr)
            EXPECT_EQ(nullptr, format);
        else
        {
            ASSERT_NE(nullptr, format);
            EXPECT_STREQ(c.format, format->name);
        }
    }
    // Without a format a scene's entry gets a 3DS model, which says what is wrong.
    Orla_CObjFromFile* model = Kept(Orla_NewModel("scene.txt"));
    EXPECT_NE(nullptr, dynamic_cast<Orla_C3DSLoader3*>(model));
}

TEST_F(ModelFormats, AModelThatCannotBeReadIsNamedWithTheReason)
{
    // Too short for libassimp, which says so; the guard in front of it passes it.
    dir.Write("broken.obj", "v 0 0 0\n");
    dir.Write("broken.gltf", "{\"asset\": {\"version\": \"2.0\"}, \"buffers\": [{\"uri\": "
                             "\"gone.bin\", \"byteLength\": 4}]}");
    // libassimp would crash on this skin, which glTF allows.
    dir.Write("skin.gltf", "{\"asset\": {\"version\": \"2.0\"}, \"nodes\": [{\"skin\": 0}, {}], "
                           "\"skins\": [{\"joints\": [1]}]}");
    // libassimp would read on at the end of this header for ever.
    dir.Write("cut.ply", "ply\nformat binary_little_endian 1.0\nelement vertex 3\nprop");
    struct Case
    {
        const char* file;
        const char* start; // of the first line
    } cases[] = {
        {"cut.ply", "Model file 'cut.ply' is malformed: its PLY header has no end_header line\n"},
        {"skin.gltf", "Model file 'skin.gltf' is malformed: a glTF skin without inverse bind "
                      "matrices, which libassimp cannot read\n"},
        {"missing.obj", "Model file 'missing.obj' cannot be read: No such file or directory\n"},
        {"broken.obj", "Model file 'broken.obj' cannot be read: "},
        {"broken.gltf", "Model file 'broken.gltf' cannot be read: "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        Orla_CAssimpLoader model;
        std::string name = c.file;
        StdoutCapture out(2);
        EXPECT_EQ(0, model.Load(&name[0]));
        std::string text = out.Finish();
        EXPECT_EQ(0u, text.find(c.start)) << text;
        EXPECT_EQ(0u, model.TriangleCount());
    }
}

TEST_F(ModelFormats, SceneFilesListModelsOfEveryFormat)
{
    std::string scene;
    for (size_t i = 0; i < formats.size(); i++)
        scene += "NAME M" + std::to_string(i) + "\nFILE " + formats[i].file + "\nPOS " +
                 std::to_string(3 * i) + " 0 0\nROT 0 0 1 0\nESC 1 1 1\n";
    dir.Write("all.scene", scene);
    if (ORLA_ROOT_GRAPH == nullptr)
        Orla_Init(nullptr);
    Orla_CGeometricObject* parent = new Orla_CGeometricObject("All");
    ORLA_ROOT_GRAPH->AddChild(parent);
    StdoutCapture out;
    static Orla_Scene* const reader = new Orla_Scene("all.scene", parent);
    std::string text = out.Finish();
    EXPECT_NE(nullptr, reader);
    EXPECT_NE(std::string::npos, text.find("Done !\n")) << text;
    for (size_t i = 0; i < formats.size(); i++)
    {
        SCOPED_TRACE(formats[i].file);
        Orla_CGeometricObject* o = parent->FindChildObject(("M" + std::to_string(i)).c_str());
        ASSERT_NE(nullptr, o);
        EXPECT_EQ(12u, Orla_ModelTriangleCount(o->GetObjFromFile()));
    }
}

struct Mask
{
    int width = 0, height = 0;
    std::vector<bool> lit;
};

bool ReadMask(const std::string& file, Mask* mask)
{
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str()))
        return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return false;
    mask->width = (int)image.width;
    mask->height = (int)image.height;
    for (size_t i = 0; i < rgb.size(); i += 3)
        mask->lit.push_back(rgb[i] + rgb[i + 1] + rgb[i + 2] > 30);
    return true;
}

TEST_F(ModelFormats, OrlaViewShowsEveryFormatTheSame)
{
    Mask first;
    for (const Format& f : formats)
    {
        SCOPED_TRACE(f.file);
        std::string shot = std::string(f.file) + ".png";
        TestProcess p;
        ASSERT_TRUE(p.Start({ORLA_VIEW, "--size", "96x72", "--screenshot", shot, f.file}));
        if (!p.Wait(60))
        {
            p.Kill(SIGKILL);
            p.Wait(5);
            FAIL() << "orla-view did not end";
        }
        ASSERT_EQ(0, p.ExitCode()) << p.Out() << p.Err();
        Mask mask;
        ASSERT_TRUE(ReadMask(shot, &mask));
        int lit = 0;
        for (bool b : mask.lit)
            lit += b;
        EXPECT_GT(lit, (int)mask.lit.size() / 4) << "the box fills much of the window";
        if (first.lit.empty())
        {
            first = mask;
            continue;
        }
        ASSERT_EQ(first.lit.size(), mask.lit.size());
        int differ = 0;
        for (size_t i = 0; i < mask.lit.size(); i++)
            differ += first.lit[i] != mask.lit[i];
        EXPECT_LT(differ, (int)mask.lit.size() / 100) << "pixels unlike the 3DS box's";
    }
}

// orla-view's screenshot of one model, as red, green and blue bytes.
std::vector<unsigned char> Screenshot(const std::string& model, const std::string& shot)
{
    TestProcess p;
    EXPECT_TRUE(p.Start({ORLA_VIEW, "--size", "96x72", "--screenshot", shot, model}));
    if (!p.Wait(60))
    {
        p.Kill(SIGKILL);
        p.Wait(5);
    }
    EXPECT_EQ(0, p.ExitCode()) << p.Out() << p.Err();
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    std::vector<unsigned char> rgb;
    if (!png_image_begin_read_from_file(&image, shot.c_str()))
        return rgb;
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr);
    return rgb;
}

double MeanOf(const std::vector<unsigned char>& rgb, int channel)
{
    double sum = 0;
    for (size_t i = channel; i < rgb.size(); i += 3)
        sum += rgb[i];
    return rgb.empty() ? 0 : sum / (rgb.size() / 3);
}

// The square faces away from orla-view's eye (its front looks along -z):
// lit by the light at the eye only when its material is two-sided. In front
// of a red square stands a half-transparent green one, earlier in the file.
TEST_F(ModelFormats, OrlaViewShowsTwoSidedAndTransparentMaterials)
{
    for (bool twoSided : {false, true})
    {
        ModelWriter w;
        w.AddMaterial("Grey", 0.8f, 0.8f, 0.8f)->two_sided = twoSided;
        // 3DS z up: the square stands in the drawing's x-y plane, facing -z.
        w.AddMesh("Square", {{-1, 0, -1}, {-1, 0, 1}, {1, 0, 1}, {1, 0, -1}},
                  {{0, 1, 2, "Grey"}, {0, 2, 3, "Grey"}});
        w.AddNode("Square", 0);
        ASSERT_TRUE(w.Save(twoSided ? "two.3ds" : "one.3ds"));
    }
    double one = MeanOf(Screenshot("one.3ds", "one.png"), 0);
    double two = MeanOf(Screenshot("two.3ds", "two.png"), 0);
    EXPECT_GT(two, 3 * one) << "one-sided " << one << ", two-sided " << two;

    ModelWriter w;
    w.AddMaterial("Glass", 0, 1, 0)->transparency = 0.5f;
    w.AddMaterial("Red", 1, 0, 0);
    w.AddMesh("Both",
              {{-1, -1, -1},
               {1, -1, -1},
               {1, -1, 1},
               {-1, -1, 1},
               {-1, 1, -1},
               {1, 1, -1},
               {1, 1, 1},
               {-1, 1, 1}},
              {{0, 1, 2, "Glass"}, {0, 2, 3, "Glass"}, {4, 5, 6, "Red"}, {4, 6, 7, "Red"}});
    w.AddNode("Both", 0);
    ASSERT_TRUE(w.Save("glass.3ds"));
    std::vector<unsigned char> glass = Screenshot("glass.3ds", "glass.png");
    ASSERT_FALSE(glass.empty());
    // The middle of the picture: red seen through green.
    const unsigned char* middle = &glass[3 * (36 * 96 + 48)];
    EXPECT_GT(middle[0], 40) << "no red behind the glass";
    EXPECT_GT(middle[1], 40) << "no green glass";
}

} // namespace

namespace
{

// STL gives every material a white highlight colour and no exponent: the box
// is shaded by its light, its sides in different greys, not a white silhouette.
TEST_F(ModelFormats, AnStlIsShadedNotSaturated)
{
    WriteBinaryStl(dir, "shaded.stl");
    std::vector<unsigned char> rgb = Screenshot("shaded.stl", "shaded.png");
    ASSERT_FALSE(rgb.empty());
    int lit = 0, saturated = 0;
    std::vector<int> levels(256, 0);
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    {
        if (rgb[i] + rgb[i + 1] + rgb[i + 2] <= 30)
            continue;
        lit++;
        saturated += rgb[i] > 245 && rgb[i + 1] > 245 && rgb[i + 2] > 245;
        levels[rgb[i]]++;
    }
    ASSERT_GT(lit, 0);
    EXPECT_LT(saturated, lit / 10) << saturated << " of " << lit << " lit pixels are white";
    // At least two sides in clearly different greys, each over a tenth of the box.
    int greys = 0;
    for (int level = 0; level < 256; level += 16)
    {
        int band = 0;
        for (int k = level; k < level + 16; k++)
            band += levels[k];
        greys += band > lit / 10;
    }
    EXPECT_GE(greys, 2) << "the sides are not shaded apart";
}

// Files that hold nothing to draw, in several formats, each with the line that
// says so and status 1 from orla-view.
TEST_F(ModelFormats, AModelWithNothingToDrawSaysSoAndOrlaViewEndsWithStatusOne)
{
    dir.Write("points.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n");
    dir.Write("points.ply", "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\n"
                            "property float y\nproperty float z\nend_header\n0 0 0\n1 1 1\n");
    dir.Write("lines.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2 3\n");
    std::string gltf = dir.Read("box.gltf");
    const std::string triangles = "\"material\": 0}";
    gltf.replace(gltf.find(triangles), triangles.size(), "\"material\": 0, \"mode\": 0}");
    dir.Write("points.gltf", gltf);
    dir.Write("far.obj", "v 0 0 0\nv 1 0 0\nv 0 1e39 0\nf 1 2 3\n");
    dir.Write("clear.obj", "mtllib clear.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl Clear\nf 1 2 3\n");
    dir.Write("clear.mtl", "newmtl Clear\nKd 1 0 0\nd 0\n");
    dir.Write("empty.stl", "solid empty\nendsolid empty\n");
    struct Case
    {
        const char* file;
        const char* why;
    } cases[] = {
        {"points.obj", "it holds only points and lines, no triangles"},
        {"points.ply", "it holds only points and lines, no triangles"},
        {"points.gltf", "it holds only points and lines, no triangles"},
        {"lines.obj", "it holds only points and lines, no triangles"},
        {"far.obj", "its points are not all finite numbers"},
        {"clear.obj", "every face is fully transparent"},
        {"empty.stl", "it holds no triangles"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        TestProcess p;
        ASSERT_TRUE(p.Start({ORLA_VIEW, "--size", "96x72", c.file}));
        if (!p.Wait(60))
        {
            p.Kill(SIGKILL);
            p.Wait(5);
            FAIL() << "orla-view did not end";
        }
        EXPECT_EQ(1, p.ExitCode());
        std::string line = "Model file '" + std::string(c.file) + "' has nothing to draw: " + c.why;
        EXPECT_EQ(line + "\n", p.Err()) << p.Out();
    }
}

} // namespace
