// 3DS models on real files written with lib3ds's writer, drawn by Mesa: the
// texture table, materials seen through OpenGL state, where geometry lands
// in the picture, and malformed files refused without a crash.
#include "3dsLib-Orla.h"
#include "GlContext.h"
#include "ModelWriter.h"
#include "Orla_C3DSLoader3.h"
#include "ViewerTestFiles.h"

#include <GL/gl.h>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

using namespace Orla3DS;

namespace
{

// Models live until the process ends, as in the toolkit's programs; this list,
// never destroyed itself, keeps them reachable for sanitizer builds' leak check.
Orla_C3DSLoader3& KeptModel()
{
    // The list holds pointers, so its growth moves no model and references handed out earlier stay
    // valid. Tests count on this when they keep two models at once. The pointer itself is the
    // static, so no destructor runs at exit.
    static std::vector<Orla_C3DSLoader3*>* const kept = new std::vector<Orla_C3DSLoader3*>;
    kept->push_back(new Orla_C3DSLoader3);
    return *kept->back();
}

// A pixel covers 2 / 64 = 0.03125 of a window unit. The middle of an area, at 0.5 or -0.5, falls
// near pixel 48 or 16, far from the edges of the area.
const int SIZE = 64;

struct Area
{
    float x0, y0, x1, y1; // window coordinates, the window spanning -1 to 1
};

// The areas are one unit apart, so a test's moves land exactly on a neighbour: UPPER_RIGHT shifted
// by -1 along x spans 0.1 - 1 = -0.9 to 0.9 - 1 = -0.1, which is UPPER_LEFT. A half turn about the
// centre takes UPPER_RIGHT to LOWER_LEFT. Changing one area's numbers breaks these matches.
const Area UPPER_LEFT = {-0.9f, 0.1f, -0.1f, 0.9f};
const Area UPPER_RIGHT = {0.1f, 0.1f, 0.9f, 0.9f};
const Area LOWER_LEFT = {-0.9f, -0.9f, -0.1f, -0.1f};
const Area LOWER_RIGHT = {0.1f, -0.9f, 0.9f, -0.1f};
const Area* const AREAS[] = {&UPPER_LEFT, &UPPER_RIGHT, &LOWER_LEFT, &LOWER_RIGHT};

// A quad that the model's turn from z up to y up shows over the area: 3DS x is
// the window's x, 3DS z its y. dx shifts it along 3DS x.
std::vector<ModelPoint> QuadPoints(const Area& a, float dx = 0.0f)
{
    // The corners run lower left, lower right, upper right, upper left. QuadFaces and QUAD_TEXELS
    // rely on this order. With 3DS y at 0 the quad has no depth in the window.
    return {{a.x0 + dx, 0, a.y0}, {a.x1 + dx, 0, a.y0}, {a.x1 + dx, 0, a.y1}, {a.x0 + dx, 0, a.y1}};
}

// Both triangles share the diagonal from the first to the third corner, the first lying below it
// and the second above. For the second quad of a mesh, first = 4 gives the corners 4, 5, 6 and 4,
// 6, 7.
std::vector<ModelFace> QuadFaces(const char* material, unsigned first = 0)
{
    return {{first, first + 1, first + 2, material}, {first, first + 2, first + 3, material}};
}

// One pair for each point of QuadPoints, in the same order. A mesh of several quads needs the list
// repeated once for each quad.
const std::vector<ModelTexel> QUAD_TEXELS = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

// The name is taken by value so that &name[0] points into a writable copy of its own. The tests
// expect 1 for a loaded file and 0 for a refused one.
int LoadModel(Orla_C3DSLoader3& model, std::string name)
{
    return model.Load(&name[0]);
}

// Call this before each Render whose picture is read. The projection makes window coordinates
// equal to OpenGL's, and with lighting off an untextured face shows the white set here whatever
// its material's colours are. Without a depth test, of two faces at one place the one drawn later
// shows. The modelview matrix is left as the current one for the model's own transforms.
void StartFrame()
{
    glViewport(0, 0, SIZE, SIZE);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1, 1, -1, 1, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glColor3f(1, 1, 1);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

// The tests for a colour leave a margin because JPEG textures do not decode to exact values. Their
// ranges do not overlap, so a colour between them, such as 130, 130, 130, matches none and fails
// the test that reads it.
struct Pixel
{
    int r, g, b;
    bool Dark() const { return r < 40 && g < 40 && b < 40; }
    bool White() const { return r > 200 && g > 200 && b > 200; }
    bool Red() const { return r > 200 && g < 60 && b < 60; }
    bool Green() const { return g > 200 && r < 60 && b < 60; }
};

Pixel PixelAt(float x, float y)
{
    glFinish();
    unsigned char rgb[3] = {0, 0, 0};
    // Drawing goes to the back buffer of a double-buffered context by default, so the picture must
    // be read before a buffer swap.
    glReadBuffer(GL_BACK);
    // Maps -1..1 to 0..SIZE: x = 0.7 gives 1.7 / 2 * 64 = 54.4, so column 54. A coordinate of
    // exactly 1 would give 64, one past the last pixel.
    glReadPixels((int)((x + 1) / 2 * SIZE), (int)((y + 1) / 2 * SIZE), 1, 1, GL_RGB,
                 GL_UNSIGNED_BYTE, rgb);
    return Pixel{rgb[0], rgb[1], rgb[2]};
}

// This point lies on the diagonal that the quad's two triangles share, so it cannot tell one
// triangle from the other. Tests that treat the triangles differently call PixelAt with a point
// off the diagonal.
Pixel Middle(const Area& a)
{
    return PixelAt((a.x0 + a.x1) / 2, (a.y0 + a.y1) / 2);
}

class Model3ds : public ::testing::Test
{
  protected:
    // Several tests compare QtdTextures with a count from zero, so they need an empty texture
    // table at their start as well as a current context.
    void SetUp() override { EnsureGlContext(SIZE, SIZE); }
    // Files copied through dir are named to Save and Load by the same relative paths, so the tests
    // count on this directory being the working directory while the fixture lives.
    ScratchDirectory dir;
};

// A model of one quad over the area with one material, saved at name.
void WriteQuadModel(const std::string& name, const Area& area, const char* map,
                    const char* material = "Paint")
{
    ModelWriter w;
    w.AddMaterial(material, 1, 1, 1, map);
    w.AddMesh("Quad", QuadPoints(area), QuadFaces(material), QUAD_TEXELS);
    w.AddNode("Quad", 0);
    // A failed assertion here returns from this helper alone. The calling test goes on, and its
    // own check of Load then fails.
    ASSERT_TRUE(w.Save(name.c_str()));
}

TEST_F(Model3ds, TextureKeysJoinTheModelDirectoryAndTheLowerCasedMapName)
{
    // The key keeps the directory part of the model's name as written and lower-cases the map name
    // alone. In a POSIX file name a backslash is an ordinary character, so the last case names a
    // file "b\door.jpg" in directory "a".
    struct Case
    {
        const char* model;
        const char* map;
        const char* key;
    } cases[] = {
        {"models/car.3ds", "Paint.JPG", "models/paint.jpg"},
        {"car.3ds", "Wheel.JPG", "wheel.jpg"},
        // Either separator counts; the last one ends the prefix.
        {"a\\b/car.3ds", "Seat.jpg", "a\\b/seat.jpg"},
        {"a/b\\car.3ds", "Door.jpg", "a/b\\door.jpg"},
    };
    // Counts on through the cases because the loaded models share one texture table, which keeps
    // its earlier entries: the fourth case expects four.
    int entry = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.model);
        // The image under the key and under the map's own letter case.
        std::string model = c.model;
        dir.Copy(ModelData("red.jpg"), c.key);
        // Cutting the seven characters of "car.3ds" off "models/car.3ds" leaves "models/", which
        // gives "models/Paint.JPG". Model names in the cases must therefore end in "car.3ds".
        dir.Copy(ModelData("red.jpg"), model.substr(0, model.size() - strlen("car.3ds")) + c.map);
        WriteQuadModel(c.model, UPPER_LEFT, c.map);
        Orla_C3DSLoader3& car = KeptModel();
        StdoutCapture out;
        ASSERT_EQ(1, LoadModel(car, c.model));
        EXPECT_EQ(std::string("Texture file: ") + c.map + "\n", out.Finish());
        ASSERT_EQ(++entry, QtdTextures);
        EXPECT_STREQ(c.key, Textures[entry - 1].fileName);
        EXPECT_EQ(1, ExistTexture(c.key));
    }
}

TEST_F(Model3ds, AMapSharedByMaterialsAndModelsOfOneDirectoryHasOneEntry)
{
    dir.Copy(ModelData("red.jpg"), "models/shared.jpg");
    dir.Copy(ModelData("red.jpg"), "models/Shared.jpg");
    ModelWriter w;
    w.AddMaterial("One", 1, 1, 1, "Shared.jpg");
    w.AddMaterial("Two", 1, 0, 0, "shared.JPG");
    std::vector<ModelFace> faces = QuadFaces("One");
    // Each triangle gets its own material, so both spellings of the map are in use in the first
    // model and a third spelling comes with the second model.
    faces[1].material = "Two";
    w.AddMesh("Quad", QuadPoints(UPPER_LEFT), faces, QUAD_TEXELS);
    w.AddNode("Quad", 0);
    ASSERT_TRUE(w.Save("models/first.3ds"));
    WriteQuadModel("models/second.3ds", UPPER_RIGHT, "SHARED.jpg");

    Orla_C3DSLoader3& first = KeptModel();
    Orla_C3DSLoader3& second = KeptModel();
    StdoutCapture out;
    ASSERT_EQ(1, LoadModel(first, "models/first.3ds"));
    ASSERT_EQ(1, LoadModel(second, "models/second.3ds"));
    // One line for three materials: the message marks a texture being loaded, and the later two
    // find the entry of the first.
    EXPECT_EQ("Texture file: Shared.jpg\n", out.Finish());
    EXPECT_EQ(1, QtdTextures);
}

TEST_F(Model3ds, MapsOfMeshesBelowTheTopNodesAreLoaded)
{
    dir.Copy(ModelData("red.jpg"), "models/child.jpg");
    ModelWriter w;
    w.AddMaterial("Plain", 1, 1, 1);
    w.AddMaterial("Skin", 1, 1, 1, "child.jpg");
    w.AddMesh("Top", QuadPoints(UPPER_LEFT), QuadFaces("Plain"), QUAD_TEXELS);
    w.AddMesh("Below", QuadPoints(UPPER_RIGHT), QuadFaces("Skin"), QUAD_TEXELS);
    w.AddNode("Top", 0);
    // The arguments are the mesh name, the node's id and its parent's id. This node hangs under
    // node 0, so a search for maps that stops at the top level would miss child.jpg.
    w.AddNode("Below", 1, 0);
    ASSERT_TRUE(w.Save("models/nested.3ds"));

    Orla_C3DSLoader3& model = KeptModel();
    StdoutCapture out;
    ASSERT_EQ(1, LoadModel(model, "models/nested.3ds"));
    // The capture is still open while the model is drawn, so the comparison below also shows that
    // Render prints nothing to standard output.
    StartFrame();
    model.Render();
    EXPECT_EQ("Texture file: child.jpg\n", out.Finish());
    ASSERT_EQ(1, QtdTextures);
    EXPECT_STREQ("models/child.jpg", Textures[0].fileName);
    EXPECT_TRUE(Middle(UPPER_RIGHT).Red());
}

TEST_F(Model3ds, TheTableTakesAHundredTexturesAndTheRestAreDrawnUntextured)
{
    // 101 materials with maps of their own: the first hundred on quads in the
    // lower left, the last one on a quad in the upper right.
    ModelWriter w;
    std::vector<std::string> names;
    // The loop includes its bound on purpose: with a limit of 100 it makes red000 to red100, one
    // texture more than the table holds.
    for (int i = 0; i <= ORLA_MAX_TEXTURES; i++)
    {
        char name[32];
        snprintf(name, sizeof name, "red%03d", i);
        names.push_back(name);
        dir.Copy(ModelData("red.jpg"), std::string("models/") + name + ".jpg");
    }
    std::vector<ModelPoint> points;
    std::vector<ModelFace> faces;
    std::vector<ModelTexel> texels;
    for (int i = 0; i <= ORLA_MAX_TEXTURES; i++)
    {
        w.AddMaterial(names[i].c_str(), 1, 1, 1, (names[i] + ".jpg").c_str());
        for (const ModelPoint& p : QuadPoints(i < ORLA_MAX_TEXTURES ? LOWER_LEFT : UPPER_RIGHT))
            points.push_back(p);
        texels.insert(texels.end(), QUAD_TEXELS.begin(), QUAD_TEXELS.end());
        // Quad i owns the points from 4 * i on, so the last quad, 100, uses 400 to 403. Points,
        // texture coordinates and faces must be appended in the same order for these numbers to
        // hold.
        for (const ModelFace& f : QuadFaces(names[i].c_str(), 4 * i))
            faces.push_back(f);
    }
    w.AddMesh("Many", points, faces, texels);
    w.AddNode("Many", 0);
    ASSERT_TRUE(w.Save("models/many.3ds"));

    Orla_C3DSLoader3& model = KeptModel();
    StdoutCapture out;
    // Standard error gets a capture of its own, since the refusal goes there while the loading
    // messages go to standard output. The captures are finished in the reverse of the order in
    // which they began.
    StdoutCapture err(2);
    ASSERT_EQ(1, LoadModel(model, "models/many.3ds"));
    std::string refused = err.Finish();
    std::string loading = out.Finish();
    EXPECT_EQ(ORLA_MAX_TEXTURES, QtdTextures);
    const char* refusal = "Texture table full (100 textures): 'models/red100.jpg' is not loaded\n";
    ASSERT_NE(std::string::npos, refused.find(refusal));
    // The first and the last occurrence are at the same place, so there is just one.
    EXPECT_EQ(refused.find(refusal), refused.rfind(refusal)) << "told once";
    EXPECT_EQ(std::string::npos, loading.find("Texture file: red100.jpg"));

    StartFrame();
    StdoutCapture drawing(2);
    model.Render();
    // The quad with the refused texture consists of two triangles, and the message is expected
    // once for each of them.
    EXPECT_EQ("Undefined texture 'red100.jpg'\nUndefined texture 'red100.jpg'\n", drawing.Finish());
    EXPECT_TRUE(Middle(LOWER_LEFT).Red());
    EXPECT_TRUE(Middle(UPPER_RIGHT).White());
}

TEST_F(Model3ds, MaterialsReachOpenGLWhenTheListIsCalled)
{
    struct Case
    {
        const char* name;
        const char* faceMaterial; // "" for none; "Missing" is not in the file
        float shininess;
        // Ambient is one number because its three channels are expected to be equal. The expected
        // shininess follows 2 to the power of ten times the file's value: 0.5 gives 2^5 = 32 and 0
        // gives 2^0 = 1, while 0.75 gives 2^7.5, about 181, above OpenGL's limit of 128.
        float ambient, diffuse[3], specular[3], glShininess;
    } cases[] = {
        {"shininess 0.5", "Metal", 0.5f, 0.3f, {0.2f, 0.4f, 0.6f}, {1.0f, 0.8f, 0.0f}, 32.0f},
        {"shininess 0.75 (181) is capped",
         "Metal",
         0.75f,
         0.3f,
         {0.2f, 0.4f, 0.6f},
         {1.0f, 0.8f, 0.0f},
         128.0f},
        {"shininess 0", "Metal", 0.0f, 0.3f, {0.2f, 0.4f, 0.6f}, {1.0f, 0.8f, 0.0f}, 1.0f},
        // The grey default leaves the shininess as it was (77 below).
        {"no material", "", 0.5f, 0.2f, {0.8f, 0.8f, 0.8f}, {0.0f, 0.0f, 0.0f}, 77.0f},
        {"material the file lacks", "Missing", 0.5f, 0.2f, {0.8f, 0.8f, 0.8f}, {0, 0, 0}, 77.0f},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModelWriter w;
        Lib3dsMaterial* m = w.AddMaterial("Metal", 0.2f, 0.4f, 0.6f);
        m->specular[0] = 1.0f;
        m->specular[1] = 0.8f;
        m->specular[2] = 0.0f;
        m->shininess = c.shininess;
        w.AddMesh("Quad", QuadPoints(UPPER_LEFT), QuadFaces(c.faceMaterial));
        w.AddNode("Quad", 0);
        std::string file = "m" + std::to_string(n++) + ".3ds";
        ASSERT_TRUE(w.Save(file.c_str()));
        Orla_C3DSLoader3& model = KeptModel();
        ASSERT_EQ(1, LoadModel(model, file));

        StartFrame();
        // Material state outlives a drawing, so a value left by an earlier case could pass for
        // this one's. Setting 77 between StartFrame and Render shows whether the model touched the
        // shininess at all.
        glMaterialf(GL_FRONT, GL_SHININESS, 77.0f);
        model.Render();
        GLfloat ambient[4], diffuse[4], specular[4], shininess;
        glGetMaterialfv(GL_FRONT, GL_AMBIENT, ambient);
        glGetMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
        glGetMaterialfv(GL_FRONT, GL_SPECULAR, specular);
        glGetMaterialfv(GL_FRONT, GL_SHININESS, &shininess);
        // Colours pass through the file as bytes.
        const float tolerance = 1.0f / 255;
        for (int k = 0; k < 3; k++)
        {
            // Ambient is checked more tightly than the other colours because no byte can hold it:
            // 0.3 * 255 is 76.5, and the nearest byte below, 76, would read back as 0.298.
            EXPECT_NEAR(c.ambient, ambient[k], 1e-6);
            EXPECT_NEAR(c.diffuse[k], diffuse[k], tolerance);
            EXPECT_NEAR(c.specular[k], specular[k], tolerance);
        }
        EXPECT_FLOAT_EQ(1.0f, ambient[3]);
        EXPECT_FLOAT_EQ(c.glShininess, shininess);
    }
}

// Which of the four areas a freshly loaded model lights on its first drawing.
void ExpectOnlyLit(Orla_C3DSLoader3& model, const Area& lit)
{
    StartFrame();
    model.Render();
    for (const Area* a : AREAS)
    {
        Pixel p = Middle(*a);
        // The lit area is recognised by its address, so callers must pass one of the constants
        // listed in AREAS. A copy with equal numbers would match none, and all four areas would be
        // expected dark.
        if (a == &lit)
            EXPECT_TRUE(p.White()) << "expected lit: " << a->x0 << "," << a->y0;
        else
            EXPECT_TRUE(p.Dark()) << "expected dark: " << a->x0 << "," << a->y0;
    }
}

// The box is compared in the window's axes, after the model's turn. Its depth is 0 at both ends
// because the test quads are flat.
void ExpectBox(const Area& area, Orla_CPoint low, Orla_CPoint high)
{
    EXPECT_NEAR(area.x0, low.X, 1e-5);
    EXPECT_NEAR(area.y0, low.Y, 1e-5);
    EXPECT_NEAR(0, low.Z, 1e-5);
    EXPECT_NEAR(area.x1, high.X, 1e-5);
    EXPECT_NEAR(area.y1, high.Y, 1e-5);
    EXPECT_NEAR(0, high.Z, 1e-5);
}

TEST_F(Model3ds, GeometryIsDrawnWhereTheFilePutsIt)
{
    struct Case
    {
        const char* name;
        // Edits the mesh and node before they are saved. The quad starts at x and z from 0.1 to
        // 0.9. A move or a pivot of 1 takes it to -0.9..-0.1 on that axis, the pivot being
        // subtracted from the points, and a half turn about y negates both x and z.
        std::function<void(Lib3dsMesh*, Lib3dsNode*)> change;
        // Shift of the stored points. In the mesh matrix case they are saved at x = 1.1 to 1.9,
        // and undoing the matrix's move of 1 brings them back to 0.1 to 0.9.
        float dx;
        const Area* lit;
    } cases[] = {
        // 3DS z up becomes the window's y up.
        {"points as they are", [](Lib3dsMesh*, Lib3dsNode*) {}, 0, &UPPER_RIGHT},
        // The node's frame-0 key applies from the very first drawing.
        {"node moved along x",
         [](Lib3dsMesh*, Lib3dsNode* n) { ModelWriter::SetPosition(n, -1, 0, 0); }, 0, &UPPER_LEFT},
        {"node moved down 3DS z",
         [](Lib3dsMesh*, Lib3dsNode* n) { ModelWriter::SetPosition(n, 0, 0, -1); }, 0,
         &LOWER_RIGHT},
        {"node turned about 3DS y",
         [](Lib3dsMesh*, Lib3dsNode* n) { ModelWriter::SetRotation(n, 180, 0, 1, 0); }, 0,
         &LOWER_LEFT},
        {"pivot", [](Lib3dsMesh*, Lib3dsNode* n) { n->data.object.pivot[0] = 1; }, 0, &UPPER_LEFT},
        // Points stored in world placement are brought back by the mesh matrix.
        {"mesh matrix", [](Lib3dsMesh* m, Lib3dsNode*) { m->matrix[3][0] = 1; }, 1, &UPPER_RIGHT},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModelWriter w;
        Lib3dsMesh* mesh = w.AddMesh("Quad", QuadPoints(UPPER_RIGHT, c.dx), QuadFaces(""));
        Lib3dsNode* node = w.AddNode("Quad", 0);
        c.change(mesh, node);
        std::string file = "g" + std::to_string(n++) + ".3ds";
        ASSERT_TRUE(w.Save(file.c_str()));
        Orla_C3DSLoader3& model = KeptModel();
        ASSERT_EQ(1, LoadModel(model, file));
        ExpectOnlyLit(model, *c.lit);
        // The box is that of the drawing: in window coordinates here.
        Orla_CPoint low, high;
        // Checked for the same cases as the picture, so node keys, pivot and mesh matrix have to
        // count in the box just as they do in the drawing.
        model.GetBoundaries(&low, &high);
        ExpectBox(*c.lit, low, high);
    }
}

TEST_F(Model3ds, AChildIsDrawnWithItsOwnMatrixNotInsideItsParents)
{
    // The parent's key moves both: lib3ds already folds it into the child's matrix.
    ModelWriter w;
    // Both quads are stored at x = 1.1 to 1.9, outside the window. The parent's move of -1 applied
    // once brings them to 0.1..0.9. Applied twice, it would put the child at -0.9..-0.1, in
    // LOWER_LEFT, which is checked to be dark.
    w.AddMesh("Parent", QuadPoints(UPPER_RIGHT, 1), QuadFaces(""));
    w.AddMesh("Child", QuadPoints(LOWER_RIGHT, 1), QuadFaces(""));
    ModelWriter::SetPosition(w.AddNode("Parent", 0), -1, 0, 0);
    w.AddNode("Child", 1, 0);
    ASSERT_TRUE(w.Save("family.3ds"));
    Orla_C3DSLoader3& model = KeptModel();
    ASSERT_EQ(1, LoadModel(model, "family.3ds"));
    StartFrame();
    model.Render();
    EXPECT_TRUE(Middle(UPPER_RIGHT).White());
    EXPECT_TRUE(Middle(LOWER_RIGHT).White());
    EXPECT_TRUE(Middle(LOWER_LEFT).Dark()) << "parent's move applied twice";
}

TEST_F(Model3ds, DummiesAndNodesWithoutMeshDrawNothingButTheirChildrenDraw)
{
    ModelWriter w;
    // The dummy's name gets a real mesh here, so a dark upper left shows that the name is skipped
    // and not merely that there was nothing to draw.
    w.AddMesh("$$$DUMMY", QuadPoints(UPPER_LEFT), QuadFaces(""));
    w.AddMesh("UnderDummy", QuadPoints(LOWER_LEFT), QuadFaces(""));
    w.AddMesh("UnderGhost", QuadPoints(LOWER_RIGHT), QuadFaces(""));
    w.AddNode("$$$DUMMY", 0);
    w.AddNode("UnderDummy", 1, 0);
    // No mesh is called Ghost. Its child has to be reached all the same, so a drawing walk may not
    // stop at a node that has nothing to draw.
    w.AddNode("Ghost", 2);
    w.AddNode("UnderGhost", 3, 2);
    ASSERT_TRUE(w.Save("dummy.3ds"));
    Orla_C3DSLoader3& model = KeptModel();
    ASSERT_EQ(1, LoadModel(model, "dummy.3ds"));
    // The second frame shows that drawing again gives the same picture as the first drawing after
    // loading.
    for (int frame = 0; frame < 2; frame++)
    {
        StartFrame();
        model.Render();
        EXPECT_TRUE(Middle(UPPER_LEFT).Dark());
        EXPECT_TRUE(Middle(LOWER_LEFT).White());
        EXPECT_TRUE(Middle(LOWER_RIGHT).White());
    }
    Lib3dsNode* ghost = lib3ds_file_node_by_name(model.modelFile, "Ghost", LIB3DS_OBJECT_NODE);
    ASSERT_NE(nullptr, ghost);
    EXPECT_EQ(0u, ghost->user.d) << "a node without a mesh gets no list";
}

TEST_F(Model3ds, OnlyFacesWithATextureAndCoordinatesAreTextured)
{
    dir.Copy(ModelData("red.jpg"), "red.jpg");
    ModelWriter w;
    w.AddMaterial("Red", 1, 1, 1, "red.jpg");
    w.AddMaterial("White", 1, 1, 1);
    // Textured, then plain faces in one mesh; a textured material on a mesh without coordinates.
    std::vector<ModelPoint> points = QuadPoints(UPPER_LEFT);
    for (const ModelPoint& p : QuadPoints(UPPER_RIGHT))
        points.push_back(p);
    std::vector<ModelFace> faces = QuadFaces("Red");
    // The second quad's points follow the first four, hence the faces start at point 4. The plain
    // faces come after the textured ones, so texturing left on would turn them red.
    for (const ModelFace& f : QuadFaces("White", 4))
        faces.push_back(f);
    std::vector<ModelTexel> texels = QUAD_TEXELS;
    texels.insert(texels.end(), QUAD_TEXELS.begin(), QUAD_TEXELS.end());
    w.AddMesh("Board", points, faces, texels);
    w.AddMesh("Bare", QuadPoints(LOWER_LEFT), QuadFaces("Red"));
    w.AddNode("Board", 0);
    w.AddNode("Bare", 1);
    ASSERT_TRUE(w.Save("board.3ds"));
    Orla_C3DSLoader3& model = KeptModel();
    ASSERT_EQ(1, LoadModel(model, "board.3ds"));

    StartFrame();
    model.Render();
    // Drawing after the model is not textured either.
    glBegin(GL_TRIANGLES);
    // This triangle fills the lower right half of LOWER_RIGHT. It is given in window axes, so it
    // would also miss the point read below if the model's turn were still on the modelview matrix.
    glVertex2f(0.1f, -0.9f);
    glVertex2f(0.9f, -0.9f);
    glVertex2f(0.9f, -0.1f);
    glEnd();
    EXPECT_TRUE(Middle(UPPER_LEFT).Red());
    EXPECT_TRUE(Middle(UPPER_RIGHT).White());
    EXPECT_TRUE(Middle(LOWER_LEFT).White());
    // The middle of the area lies on the triangle's edge. At x = 0.7 that edge is at y = 0.7 - 1 =
    // -0.3, so -0.7 is well inside.
    EXPECT_TRUE(PixelAt(0.7f, -0.7f).White());
}

TEST_F(Model3ds, ModelsFromTwoDirectoriesKeepTheirOwnMeshesAndTextures)
{
    dir.Copy(ModelData("red.jpg"), "red/skin.jpg");
    dir.Copy(ModelData("green.jpg"), "green/skin.jpg");
    // The same mesh, material and map names in both files.
    WriteQuadModel("red/box.3ds", UPPER_LEFT, "skin.jpg", "Skin");
    WriteQuadModel("green/box.3ds", UPPER_RIGHT, "skin.jpg", "Skin");
    Orla_C3DSLoader3& red = KeptModel();
    Orla_C3DSLoader3& green = KeptModel();
    ASSERT_EQ(1, LoadModel(red, "red/box.3ds"));
    ASSERT_EQ(1, LoadModel(green, "green/box.3ds"));
    // The map names are equal but the directories differ, so the keys are red/skin.jpg and
    // green/skin.jpg and both need an entry. A lookup by map name alone would give both models one
    // texture.
    EXPECT_EQ(2, QtdTextures);
    for (int frame = 0; frame < 2; frame++)
    {
        StartFrame();
        red.Render();
        green.Render();
        EXPECT_TRUE(Middle(UPPER_LEFT).Red());
        EXPECT_TRUE(Middle(UPPER_RIGHT).Green());
        EXPECT_TRUE(Middle(LOWER_LEFT).Dark());
    }
}

TEST_F(Model3ds, FacesBeyondTheTextureCoordinatesAreDrawnUntextured)
{
    // Four points but three texture coordinates: the second triangle names the fourth.
    dir.Copy(ModelData("red.jpg"), "red.jpg");
    ModelWriter w;
    w.AddMaterial("Red", 1, 1, 1, "red.jpg");
    // The first triangle uses points 0, 1 and 2, which have coordinates. The second uses 0, 2 and
    // 3, and index 3 is past the end of the three pairs.
    w.AddMesh("Quad", QuadPoints(UPPER_RIGHT), QuadFaces("Red"), {{0, 0}, {1, 0}, {1, 1}});
    w.AddNode("Quad", 0);
    ASSERT_TRUE(w.Save("short.3ds"));
    Orla_C3DSLoader3& model = KeptModel();
    ASSERT_EQ(1, LoadModel(model, "short.3ds"));
    // Losing its texture does not take a triangle out of the count.
    EXPECT_EQ(2u, model.TriangleCount());
    StartFrame();
    model.Render();
    // One point below the diagonal for the textured triangle and one above it for the plain one.
    EXPECT_TRUE(PixelAt(0.7f, 0.3f).Red());
    EXPECT_TRUE(PixelAt(0.3f, 0.7f).White());
}

TEST_F(Model3ds, AFileWithoutKeyframerNodesDrawsEachMeshWhereTheFileStoresIt)
{
    dir.Copy(ModelData("red.jpg"), "models/red.jpg");
    ModelWriter w;
    w.AddMaterial("Red", 1, 1, 1, "red.jpg");
    w.AddMesh("Plain", QuadPoints(UPPER_LEFT), QuadFaces(""));
    // Points in world placement, with the mesh's own frame one unit along 3DS x.
    Lib3dsMesh* placed =
        w.AddMesh("Placed", QuadPoints(LOWER_RIGHT), QuadFaces("Red"), QUAD_TEXELS);
    // Without nodes this matrix must be neither applied nor undone. Applied, it would push the
    // quad to x = 1.1..1.9, out of the window; undone, as for a mesh with a node, it would move it
    // to LOWER_LEFT.
    placed->matrix[3][0] = 1;
    ASSERT_TRUE(w.Save("models/meshes.3ds"));

    Orla_C3DSLoader3& model = KeptModel();
    StdoutCapture out;
    ASSERT_EQ(1, LoadModel(model, "models/meshes.3ds"));
    EXPECT_EQ("Texture file: red.jpg\n", out.Finish());
    // The rest of the test rests on this: had the writer or loader added a node, the drawing would
    // go through the nodes instead.
    ASSERT_EQ(nullptr, model.modelFile->nodes);
    EXPECT_EQ(4u, model.TriangleCount());
    for (int frame = 0; frame < 2; frame++)
    {
        StartFrame();
        model.Render();
        EXPECT_TRUE(Middle(UPPER_LEFT).White());
        EXPECT_TRUE(Middle(LOWER_RIGHT).Red());
        EXPECT_TRUE(Middle(UPPER_RIGHT).Dark());
        EXPECT_TRUE(Middle(LOWER_LEFT).Dark());
    }
    Orla_CPoint low, high;
    model.GetBoundaries(&low, &high);
    // The quads lie in opposite corners, so their common box spans -0.9 to 0.9 on both axes, more
    // than either quad alone.
    ExpectBox(Area{UPPER_LEFT.x0, LOWER_RIGHT.y0, LOWER_RIGHT.x1, UPPER_LEFT.y1}, low, high);
}

TEST_F(Model3ds, AModelThatDrawsNothingHasAnEmptyBox)
{
    ModelWriter w;
    w.AddMesh("Quad", QuadPoints(UPPER_RIGHT), QuadFaces(""));
    // The file has a node, so its mesh is not drawn directly as in a file without nodes. The mesh
    // has no node of its own and therefore counts neither for the box nor for the triangles.
    w.AddNode("$$$DUMMY", 0);
    ASSERT_TRUE(w.Save("nothing.3ds"));
    Orla_C3DSLoader3& model = KeptModel();
    ASSERT_EQ(1, LoadModel(model, "nothing.3ds"));
    // The points start at 1 so that the zeros expected below must have been written by
    // GetBoundaries.
    Orla_CPoint low(1, 1, 1), high(1, 1, 1);
    StdoutCapture out;
    model.GetBoundaries(&low, &high);
    EXPECT_EQ("", out.Finish()) << "no message of the base class";
    ExpectBox(Area{0, 0, 0, 0}, low, high);
    EXPECT_EQ(0u, model.TriangleCount());
}

// Reads two bytes, low byte first. The casts keep a byte such as 0xFF from becoming -1 and filling
// the upper bits. The caller makes sure that at + 1 is inside the string.
unsigned GetWord(const std::string& bytes, size_t at)
{
    return (unsigned char)bytes[at] | (unsigned char)bytes[at + 1] << 8;
}

// Overwrites two bytes in place. The file keeps its size, so the chunk lengths around the changed
// word still hold and a test damages just the one value.
void PutWord(std::string& bytes, size_t at, unsigned value)
{
    bytes[at] = (char)(value & 0xFF);
    bytes[at + 1] = (char)(value >> 8);
}

std::string Word16(unsigned value)
{
    return std::string{(char)(value & 0xFF), (char)(value >> 8 & 0xFF)};
}

// A chunk is a two-byte id, a four-byte length with its low word first, then the data. The length
// counts its own six-byte header, so the two-byte node id of NodeChunk makes a chunk of length 8.
std::string Chunk(unsigned id, const std::string& data)
{
    size_t length = data.size() + 6;
    return Word16(id) + Word16((unsigned)(length & 0xFFFF)) + Word16((unsigned)(length >> 16)) +
           data;
}

// An object node: its id, then its header (name, two flag words, parent id; -1 for none).
std::string NodeChunk(const char* name, int id, int parent)
{
    // For the name "Quad" the header holds 5 bytes of name with its terminator, 4 of flags and 2
    // of parent, 11 in all, so its chunk is 17 long. With the id chunk of 8 and the outer header
    // of 6, the node takes 31 bytes.
    return Chunk(0xB002, Chunk(0xB030, Word16((unsigned)id)) +
                             Chunk(0xB010, std::string(name) + '\0' + Word16(0) + Word16(0) +
                                               Word16(parent < 0 ? 65535u : (unsigned)parent)));
}

// The file with a keyframer chunk of those nodes in place of any it had.
std::string AppendKeyframer(const std::string& file, const std::string& nodes)
{
    std::string body;
    // Starts behind the main chunk's header and steps over the top-level chunks by their lengths.
    // The input must be well formed, since a length of 0 would keep the loop at one place.
    for (size_t at = 6; at + 6 <= file.size();)
    {
        size_t length = GetWord(file, at + 2) | (size_t)GetWord(file, at + 4) << 16;
        if (GetWord(file, at) != 0xB000)
            body += file.substr(at, length);
        at += length;
    }
    // Wrapping the body again gives the main chunk a length that fits the new contents.
    return Chunk(0x4D4D, body + Chunk(0xB000, nodes));
}

// Offsets of the chunks of a well-formed file, in file order, walking the
// containers that the files of these tests have.
void ListChunks(const std::string& b, size_t begin, size_t end, std::vector<size_t>& found)
{
    while (begin + 6 <= end)
    {
        unsigned id = GetWord(b, begin);
        size_t length = GetWord(b, begin + 2) | (size_t)GetWord(b, begin + 4) << 16;
        found.push_back(begin);
        size_t inner = begin + 6;
        // A mesh object starts with its name, so its inner chunks begin after the terminating
        // zero.
        if (id == 0x4000)
            inner = b.find('\0', inner) + 1;
        // The face list starts with a count and eight bytes for each face, and its inner chunks
        // follow. For the two faces of a quad that skips 2 + 8 * 2 = 18 bytes.
        if (id == 0x4120)
            inner += 2 + 8 * GetWord(b, inner);
        // Chunks of other ids are recorded but not entered, because walking their plain data as if
        // it were chunks would yield false offsets.
        if (id == 0x4D4D || id == 0x3D3D || id == 0x4000 || id == 0x4100 || id == 0x4120 ||
            id == 0xB000 || id == 0xB002)
            ListChunks(b, inner, begin + length, found);
        begin += length;
    }
}

// The offset of the nth chunk of that id.
size_t FindChunk(const std::string& bytes, unsigned id, int nth = 0)
{
    std::vector<size_t> chunks;
    ListChunks(bytes, 0, bytes.size(), chunks);
    // The count goes down on a matching id alone, since && evaluates its right side just then.
    // With nth = 1 the first match is passed over and the second returned.
    for (size_t at : chunks)
        if (GetWord(bytes, at) == id && nth-- == 0)
            return at;
    ADD_FAILURE() << "no chunk " << id;
    return 0;
}

// The malformed cases are cut or patched from these bytes. The mesh has 4 points and 2 faces, so
// corner 4 and face 2 are the first invalid numbers, and the second node is a child of the first.
std::string GoodFile(ScratchDirectory& dir)
{
    ModelWriter w;
    w.AddMaterial("Paint", 1, 1, 1);
    w.AddMesh("Quad", QuadPoints(UPPER_RIGHT), QuadFaces("Paint"));
    w.AddNode("Quad", 0);
    w.AddNode("Quad", 1, 0);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed save is recorded
    // here and the function goes on.
    EXPECT_TRUE(w.Save("good.3ds"));
    return dir.Read("good.3ds");
}

// The node tree as names: each node, then its children in brackets.
std::string Tree(Lib3dsNode* node)
{
    // Siblings are joined by spaces and children are added by recursion. If A has child C and
    // sibling B, the text is "A[C] B", the form that the expected trees use.
    std::string text;
    for (; node != nullptr; node = node->next)
    {
        text += node->name;
        if (node->childs != nullptr)
            text += "[" + Tree(node->childs) + "]";
        if (node->next != nullptr)
            text += " ";
    }
    return text;
}

TEST_F(Model3ds, NodesSharingAnIdLoadAsLib3dsLinksThem)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, int>> nodes; // id and parent id of A, B, C in file order
        const char* tree;
    } cases[] = {
        // C goes under the first node of id 7.
        {"two nodes of id 7 and a child of 7", {{7, -1}, {7, -1}, {8, 7}}, "A[C] B"},
        // A parent that comes later takes its children from the top level.
        {"a parent after its child", {{1, 3}, {2, -1}, {3, -1}}, "B C[A]"},
        {"all three of one id, each naming it", {{4, -1}, {4, 4}, {4, 4}}, "A[B C]"},
        // lib3ds ends this loop itself: B goes under A, and A finds no parent left at the top.
        {"two nodes naming each other", {{1, 2}, {2, 1}, {3, -1}}, "A[B] C"},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModelWriter w;
        const char* names[] = {"A", "B", "C"};
        std::vector<ModelPoint> points = QuadPoints(UPPER_RIGHT);
        for (const char* name : names)
            w.AddMesh(name, points, QuadFaces(""));
        std::string file = "shared" + std::to_string(n++) + ".3ds";
        ASSERT_TRUE(w.Save(file.c_str()));
        // Nodes are written in the order given, as another program's file would hold them.
        std::string bytes = dir.Read(file);
        std::string keyframer;
        for (int i = 0; i < 3; i++)
            keyframer += NodeChunk(names[i], c.nodes[i].first, c.nodes[i].second);
        dir.Write(file, AppendKeyframer(bytes, keyframer));

        // The file is also loaded by lib3ds directly, as the reference: first to confirm the
        // expected tree, then to compare it with the model's own.
        Lib3dsFile* direct = lib3ds_file_load(file.c_str());
        ASSERT_NE(nullptr, direct);
        EXPECT_EQ(c.tree, Tree(direct->nodes)) << "lib3ds itself";
        Orla_C3DSLoader3& model = KeptModel();
        StdoutCapture out;
        // The text after << is evaluated just when the assertion fails, so a good load leaves the
        // capture running to the end of this pass.
        ASSERT_EQ(1, LoadModel(model, file)) << out.Finish();
        EXPECT_EQ(Tree(direct->nodes), Tree(model.modelFile->nodes));
        // Freed here because the comparison above was the last use of its nodes.
        lib3ds_file_free(direct);
        StartFrame();
        model.Render();
        EXPECT_TRUE(Middle(UPPER_RIGHT).White());
    }
}

TEST_F(Model3ds, KeyframerNodesLib3dsCannotLinkAreRefused)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, int>> nodes; // id and parent id, in file order
        const char* fault;
    } cases[] = {
        // lib3ds would take the node out and put it back at the top for ever.
        {"a node naming itself", {{5, 5}}, "keyframer node 5 is its own ancestor"},
        {"a chain deeper than lib3ds's recursion may go", {}, "lies deeper than 1024 levels"},
    };
    // Fills the second case, so the order of the cases matters. Node 1 gets parent -1 and the
    // others the node before them, a single chain of 1100 levels, beyond the bound of 1024.
    for (int i = 1; i <= 1100; i++)
        cases[1].nodes.push_back({i, i - 1 > 0 ? i - 1 : -1});
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModelWriter w;
        w.AddMesh("A", QuadPoints(UPPER_RIGHT), QuadFaces(""));
        std::string file = "unlinkable" + std::to_string(n++) + ".3ds";
        ASSERT_TRUE(w.Save(file.c_str()));
        std::string keyframer;
        for (const auto& node : c.nodes)
            keyframer += NodeChunk("A", node.first, node.second);
        dir.Write(file, AppendKeyframer(dir.Read(file), keyframer));
        Orla_C3DSLoader3& model = KeptModel();
        StdoutCapture out(2);
        EXPECT_EQ(0, LoadModel(model, file));
        std::string text = out.Finish();
        // A position of 0 means that the text begins with this message and nothing was printed
        // before it.
        EXPECT_EQ(0u, text.find("3DS file '" + file + "' is malformed: ")) << text;
        EXPECT_NE(std::string::npos, text.find(c.fault)) << text;
    }

    // A deep chain within the bound loads and draws.
    ModelWriter w;
    w.AddMesh("A", QuadPoints(UPPER_RIGHT), QuadFaces(""));
    ASSERT_TRUE(w.Save("deep.3ds"));
    std::string keyframer;
    // A chain of 1000 levels stays under the bound of 1024, so the limit is tried from both sides.
    // The nodes share one mesh and have no keys that move it, so they draw over the same area.
    for (int i = 1; i <= 1000; i++)
        keyframer += NodeChunk("A", i, i > 1 ? i - 1 : -1);
    dir.Write("deep.3ds", AppendKeyframer(dir.Read("deep.3ds"), keyframer));
    Orla_C3DSLoader3& model = KeptModel();
    ASSERT_EQ(1, LoadModel(model, "deep.3ds"));
    StartFrame();
    model.Render();
    EXPECT_TRUE(Middle(UPPER_RIGHT).White());
}

TEST_F(Model3ds, MalformedFilesAreRefusedWithTheirFault)
{
    const std::string good = GoodFile(dir);
    struct Case
    {
        const char* name;
        // Makes the bytes when its case runs. The cases that change bytes work on a copy, so good
        // stays intact for the next one.
        std::function<std::string()> bytes;
        const char* fault;
    } cases[] = {
        {"empty", [] { return std::string(); }, "0 bytes are too few for a 3DS file"},
        {"text", [] { return std::string("NAME Table\nFILE x.3ds\n"); },
         "is not that of a 3DS file"},
        {"cut in half", [&] { return good.substr(0, good.size() / 2); }, "(cut short?)"},
        {"chunk of length 0",
         [&]
         {
             std::string b = good;
             size_t at = FindChunk(b, 0x4110);
             // Clears the four length bytes behind the chunk's id. A length below the six bytes of
             // the header is impossible, and a reader stepping by it would not advance.
             b.replace(at + 2, 4, std::string(4, '\0'));
             return b;
         },
         "does not fit in its place"},
        {"face corner beyond the points",
         [&]
         {
             std::string b = good;
             // Six bytes of header and two of face count come before the first corner of the first
             // face. The valid corners are 0 to 3.
             PutWord(b, FindChunk(b, 0x4120) + 8, 4);
             return b;
         },
         "has a face corner 4 beyond its 4 points"},
        {"material group naming a face the mesh lacks",
         [&]
         {
             std::string b = good;
             size_t at = FindChunk(b, 0x4130);
             // Behind the six-byte header come "Paint" with its zero, 6 bytes, and a count of 2,
             // so the first face number is at offset 14. The mesh has faces 0 and 1.
             PutWord(b, at + 6 + strlen("Paint") + 1 + 2, 2);
             return b;
         },
         "names a face the mesh lacks"},
        {"keyframer node that is its own parent",
         [&]
         {
             // The second node (id 1) names itself as parent.
             std::string b = good;
             size_t at = FindChunk(b, 0xB010, 1);
             // The parent id follows the six-byte header, "Quad" with its zero, 5 bytes, and two
             // flag words of 4 bytes: offset 15.
             PutWord(b, at + 6 + strlen("Quad") + 1 + 4, 1);
             return b;
         },
         "keyframer node 1 is its own ancestor"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        dir.Write("bad.3ds", c.bytes());
        Orla_C3DSLoader3& model = KeptModel();
        StdoutCapture out(2);
        EXPECT_EQ(0, LoadModel(model, "bad.3ds"));
        std::string text = out.Finish();
        EXPECT_EQ(0u, text.find("3DS file 'bad.3ds' is malformed: ")) << text;
        EXPECT_NE(std::string::npos, text.find(c.fault)) << text;
        const std::string failed = "\n***ERROR*** Loading 3DS file failed.\n\n";
        ASSERT_GE(text.size(), failed.size());
        // The general failure message must close the output, after the line that names the fault.
        EXPECT_EQ(failed, text.substr(text.size() - failed.size())) << text;
        // A refused file leaves no half-built model behind.
        EXPECT_EQ(nullptr, model.modelFile);
    }
}

TEST_F(Model3ds, EveryCutOfAFileIsRefusedAndNothingIsDrawn)
{
    const std::string good = GoodFile(dir);
    StdoutCapture out(2);
    // Runs from the empty file to one byte short of the whole. The full size is left out because
    // that file would load.
    for (size_t size = 0; size < good.size(); size++)
    {
        dir.Write("cut.3ds", good.substr(0, size));
        Orla_C3DSLoader3& model = KeptModel();
        ASSERT_EQ(0, LoadModel(model, "cut.3ds")) << size;
        StartFrame();
        // Drawing a model whose load failed has to be harmless and leave the cleared picture as it
        // is.
        model.Render();
        ASSERT_TRUE(Middle(UPPER_RIGHT).Dark());
    }
}

TEST_F(Model3ds, AFileThatCannotBeReadIsNamedWithTheReason)
{
    struct Case
    {
        const char* name;
        // The reason for the missing file is the system's own error text, so the comparison
        // expects messages in English.
        const char* line; // the line before the load message
    } cases[] = {
        {"missing.3ds", "3DS file 'missing.3ds' cannot be read: No such file or directory\n"},
        {".", "3DS file '.' refused: it is a directory, not a regular file\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Orla_C3DSLoader3& model = KeptModel();
        StdoutCapture out(2);
        EXPECT_EQ(0, LoadModel(model, c.name));
        EXPECT_EQ(std::string(c.line) + "***ERROR*** Loading 3DS file failed.\n\n", out.Finish());
    }
}

TEST(Model3dsWithoutWindow, LoadTexturesWithoutAFileEndsTheProgram)
{
    // The statement runs in a child process, and the pattern is matched against that child's
    // standard error. The message goes to standard output, so dup2 sends descriptor 1 there first.
    // The anchors allow no other output.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            LoadTextures(nullptr, "models/car.3ds");
        },
        ::testing::ExitedWithCode(1), "^ERROR: LoadTexture: Invalid 3DS file !\n$");
}

TEST(Model3dsWithoutWindow, CheckedBytesReachLib3dsFromMemory)
{
    ScratchDirectory dir;
    const std::string good = GoodFile(dir);
    // The caller owns the file returned and frees it with lib3ds_file_free.
    Lib3dsFile* file = Read3DSData((const unsigned char*)good.data(), good.size(), "good.3ds");
    ASSERT_NE(nullptr, file);
    ASSERT_NE(nullptr, lib3ds_file_mesh_by_name(file, "Quad"));
    EXPECT_EQ(2u, lib3ds_file_mesh_by_name(file, "Quad")->faces);
    ASSERT_NE(nullptr, file->nodes);
    // The second node is found below the first, so the parent link survives a load from memory
    // too.
    EXPECT_STREQ("Quad", file->nodes->childs->name);
    lib3ds_file_free(file);
}

} // namespace
