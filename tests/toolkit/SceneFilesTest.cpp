// The files a scene names, on scenes and models written by the test: which
// files, in which order, resolved where the loaders would open them.
#include "GlContext.h"
#include "Orla_Error.h"
#include "Orla_ModelFormats.h"
#include "Orla_SceneFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace
{

// Checks which files a scene leads to by writing small scenes and models into a scratch directory
// and comparing the resulting list with expected text. Each test gets a fresh directory from
// SetUp, fills it through Write, and builds scene text from Entry and a 3DS model from
// Material3DS. Orla_SceneFiles or Orla_ModelFiles then fills a vector, which Listed flattens to
// one string so that order, kind, existence and origin are compared together. The first test also
// loads three of the models, to tie the listed names to those the loaders report. The second
// covers scenes that are refused or end early.
class SceneFilesTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X's in place, so the pattern has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/orla_scenefiles_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // The closing slash lets Write join a file name on directly, and lets Short cut the whole
        // prefix off.
        dir += "/";
    }

    void TearDown() override
    {
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }

    // Creates or replaces a file and returns its full path. The name may hold a subdirectory,
    // which must exist beforehand. The open is checked with EXPECT because ASSERT cannot be used
    // in a function that returns a value. The length comes from the string, so bytes of zero are
    // written too.
    std::string Write(const std::string& name, const std::string& bytes)
    {
        std::string path = dir + name;
        FILE* f = fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f != nullptr)
        {
            fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
        return path;
    }

    static std::string Entry(const char* name, const char* file)
    {
        return std::string("NAME ") + name + "\nFILE " + file +
               "\nPOS 0 0 0\nROT 0 0 1 0\nESC 1 1 1\n";
    }

    // One line per file: kind, exists, path below the test's directory,
    // "<" the naming file's name and line.
    std::string Listed(const std::vector<Orla_NamedFile>& files)
    {
        std::string out;
        for (const Orla_NamedFile& f : files)
        {
            out += std::to_string(f.kind) + (f.exists ? " + " : " - ") + Short(f.path);
            // The scene file itself is named by nothing, so its line ends after the path.
            if (!f.namedBy.empty())
                out += " < " + Short(f.namedBy) + ":" + std::to_string(f.line);
            out += "\n";
        }
        return out;
    }

    // A path outside the test's directory comes back unchanged. A bare "missing.3ds" and the same
    // name inside the directory thus look alike in Listed, and telling them apart takes a look at
    // the path itself.
    std::string Short(const std::string& path)
    {
        return path.compare(0, dir.size(), dir) == 0 ? path.substr(dir.size()) : path;
    }

    // A 3DS file of one material whose texture map is mapName.
    static std::string Material3DS(const std::string& mapName)
    {
        auto chunk = [](unsigned id, const std::string& body)
        {
            std::string c;
            // The length counts the chunk's own header, two bytes of id and four of length. The
            // name "brick" with its closing zero is 6 bytes, so its chunk says 12, written low
            // byte first.
            unsigned length = (unsigned)body.size() + 6;
            c += (char)(id & 0xFF);
            c += (char)(id >> 8);
            for (int i = 0; i < 4; i++)
                c += (char)((length >> (8 * i)) & 0xFF);
            return c + body;
        };
        std::string map = chunk(0xA200, chunk(0xA300, mapName + '\0'));
        std::string material = chunk(0xAFFF, chunk(0xA000, std::string("brick") + '\0') + map);
        // The explicit count of 4 keeps the zero bytes, at the first of which a plain literal
        // would end.
        return chunk(0x4D4D, chunk(0x0002, std::string("\3\0\0\0", 4)) + chunk(0x3D3D, material));
    }

    std::string dir;
};

} // namespace

TEST_F(SceneFilesTest, TheSceneItsModelsAndWhatTheyNameInOrder)
{
    Write("box.obj", "# a box\nmtllib box.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    // The first map line puts options before a file name that has a space in it, so the options
    // must be skipped and the space kept. The last line is indented and names the same image
    // again, which must not add a second entry.
    Write("box.mtl", "newmtl wood\nKd 1 1 1\nmap_Kd -s 2 2 1 -bm 0.5 wood grain.png\n"
                     "map_Bump gone.png\n\tmap_Kd wood grain.png\n");
    Write("wood grain.png", "not decoded");
    // The map is named with a backslash and in capitals, while the file lies at maps/brick.jpg.
    // The list must give the path that exists on disk.
    Write("wall.3ds", Material3DS("MAPS\\BRICK.JPG"));
    ASSERT_EQ(mkdir((dir + "maps").c_str(), 0700), 0);
    Write("maps/brick.jpg", "");
    // One textured triangle; its first image is held in the file, its second beside it.
    Write("tri.gltf",
          "{\"asset\": {\"version\": \"2.0\"}, \"scene\": 0, \"scenes\": [{\"nodes\": [0]}],\n"
          " \"nodes\": [{\"mesh\": 0}], \"meshes\": [{\"primitives\": [{\"attributes\":\n"
          " {\"POSITION\": 0, \"TEXCOORD_0\": 1}, \"material\": 0}]}],\n"
          " \"materials\": [{\"pbrMetallicRoughness\": {\"baseColorTexture\": {\"index\": 0}}}],\n"
          " \"textures\": [{\"source\": 1}],\n"
          " \"images\": [{\"uri\": \"data:image/png;base64,AAAA\"}, {\"uri\": \"Skin.PNG\"}],\n"
          " \"buffers\": [{\"uri\": \"tri data.bin\", \"byteLength\": 60}],\n"
          " \"bufferViews\": [{\"buffer\": 0, \"byteLength\": 36},\n"
          "  {\"buffer\": 0, \"byteOffset\": 36, \"byteLength\": 24}],\n"
          " \"accessors\": [{\"bufferView\": 0, \"componentType\": 5126, \"count\": 3,\n"
          "  \"type\": \"VEC3\", \"min\": [0, 0, 0], \"max\": [1, 1, 0]},\n"
          "  {\"bufferView\": 1, \"componentType\": 5126, \"count\": 3, \"type\": \"VEC2\"}]}\n");
    // Nine floats of positions, then six of texture coordinates: 36 and 24 bytes, matching the two
    // buffer views and the byteLength of 60.
    const float triangle[15] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1};
    Write("tri data.bin", std::string((const char*)triangle, sizeof triangle));
    // Lower case on disk against "Skin.PNG" in the model. The file is empty, as being listed takes
    // no picture data.
    Write("skin.png", "");
    // One textured triangle; its image's name is a URI, escapes and all.
    Write("cup.dae", R"(<?xml version="1.0"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<library_images><image id="glaze"><init_from>./glaze%20blue.jpg</init_from></image></library_images>
<library_effects><effect id="fx"><profile_COMMON>
<newparam sid="surf"><surface type="2D"><init_from>glaze</init_from></surface></newparam>
<newparam sid="samp"><sampler2D><source>surf</source></sampler2D></newparam>
<technique sid="t"><phong><diffuse><texture texture="samp" texcoord="uv"/></diffuse></phong></technique>
</profile_COMMON></effect></library_effects>
<library_materials><material id="mat"><instance_effect url="#fx"/></material></library_materials>
<library_geometries><geometry id="g"><mesh>
<source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 1 0</float_array>
<technique_common><accessor source="#pa" count="3" stride="3"><param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<source id="t"><float_array id="ta" count="6">0 0 1 0 0 1</float_array>
<technique_common><accessor source="#ta" count="3" stride="2"><param name="S" type="float"/><param name="T" type="float"/></accessor></technique_common></source>
<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
<triangles material="m" count="1"><input semantic="VERTEX" source="#v" offset="0"/><input semantic="TEXCOORD" source="#t" offset="1" set="0"/><p>0 0 1 1 2 2</p></triangles>
</mesh></geometry></library_geometries>
<library_visual_scenes><visual_scene id="s"><node id="n"><instance_geometry url="#g"><bind_material><technique_common><instance_material symbol="m" target="#mat"/></technique_common></bind_material></instance_geometry></node></visual_scene></library_visual_scenes>
<scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)");
    Write("glaze blue.jpg", "");
    // A binary glTF names its files in its JSON chunk.
    std::string json = "{\"asset\": {\"version\": \"2.0\"}, \"buffers\": [{\"uri\": \"glb.bin\"}]}";
    // Rounds the JSON up to a multiple of four bytes with spaces: its 62 characters become 64.
    json.resize((json.size() + 3) / 4 * 4, ' ');
    auto word = [](uint32_t v) { return std::string((const char*)&v, 4); };
    // The 20 added to the JSON's size is the 12-byte file header plus the 8-byte chunk header, so
    // the file states a length of 84. There is no binary chunk, and glb.bin is left unwritten to
    // be listed as absent.
    Write("tri.glb", "glTF" + word(2) + word(20 + (uint32_t)json.size()) +
                         word((uint32_t)json.size()) + "JSON" + json);
    // Wall sits inside braces, to show that nested entries are read and that brace and blank lines
    // count towards line numbers. Again repeats box.obj, which must leave the list as it is.
    std::string scene =
        Write("world.scn", "# a world\n" + Entry("Box", "box.obj") + "{\n" +
                               Entry("Wall", "wall.3ds") + "}\n\n" + Entry("Gone", "missing.3ds") +
                               Entry("Again", "box.obj") + Entry("Tri", "tri.gltf") +
                               Entry("Cup", "cup.dae") + Entry("Glb", "tri.glb"));
    std::vector<Orla_NamedFile> files;
    ASSERT_EQ(Orla_SceneFiles(scene.c_str(), &files), 1) << Orla_GetLastError();
    EXPECT_EQ(Listed(files), "0 + world.scn\n"
                             "1 + box.obj < world.scn:3\n"
                             "2 + box.mtl < box.obj:2\n"
                             "3 + wood grain.png < box.mtl:3\n"
                             "3 - gone.png < box.mtl:4\n"
                             "1 + wall.3ds < world.scn:9\n"
                             "3 + maps/brick.jpg < wall.3ds:0\n"
                             "1 - missing.3ds < world.scn:16\n"
                             "1 + tri.gltf < world.scn:26\n"
                             "4 + tri data.bin < tri.gltf:0\n"
                             "3 + skin.png < tri.gltf:0\n"
                             "1 + cup.dae < world.scn:31\n"
                             "3 + glaze blue.jpg < cup.dae:0\n"
                             "1 + tri.glb < world.scn:36\n"
                             "4 - glb.bin < tri.glb:0\n");
    // A missing model is named as the scene writes it, from the working directory.
    EXPECT_EQ(files[7].path, "missing.3ds");
    // The name keeps the spelling found in the model, while the path holds what it was resolved
    // to.
    EXPECT_EQ(files[6].name, "MAPS\\BRICK.JPG");

    // The loaders take the same names: each texture listed is one they load.
    EnsureGlContext();
    struct Load
    {
        const char* model;
        const char* map; // as listed from the model's names
    } loads[] = {
        {"box.obj", "wood grain.png"}, {"tri.gltf", "Skin.PNG"}, {"cup.dae", "./glaze blue.jpg"}};
    for (const Load& l : loads)
    {
        std::string path = dir + l.model;
        Orla_CObjFromFile* loaded = Orla_NewModel(path.c_str());
        // The loader reports its textures on standard output, so the capture has to surround the
        // load. Load must return 1 even though the image files hold no pictures.
        testing::internal::CaptureStdout();
        EXPECT_EQ(loaded->Load(path.c_str()), 1) << l.model;
        std::string out = testing::internal::GetCapturedStdout();
        // The line break in the searched text makes the name match up to its end, so a longer name
        // that merely starts the same way does not pass.
        EXPECT_NE(out.find(std::string("Texture file: ") + l.map + "\n"), std::string::npos)
            << l.model << ":\n"
            << out;
        delete loaded;
    }
    EXPECT_EQ(files[3].name, "wood grain.png");
    EXPECT_EQ(files[10].name, "Skin.PNG");
    EXPECT_EQ(files[12].name, "./glaze blue.jpg");

    // The same files give the same list.
    std::vector<Orla_NamedFile> again;
    ASSERT_EQ(Orla_SceneFiles(scene.c_str(), &again), 1);
    EXPECT_EQ(Listed(again), Listed(files));

    // One model alone, appended without what the list holds already.
    std::vector<Orla_NamedFile> model(files.begin(), files.begin() + 4);
    // The vector starts with the scene, box.obj, box.mtl and wood grain.png. Of the files reached
    // from box.obj just gone.png is new, so the size goes from 4 to 5.
    ASSERT_EQ(Orla_ModelFiles((dir + "box.obj").c_str(), &model), 1);
    ASSERT_EQ(model.size(), 5u);
    EXPECT_EQ(Short(model[4].path), "gone.png");
}

TEST_F(SceneFilesTest, ScenesTheReaderRefusesOrCutsShort)
{
    Write("a.obj", "v 0 0 0\n");
    struct Case
    {
        const char* what;
        std::string text;
        int result;
        size_t files;     // listed, the scene file included
        const char* line; // in the reason of a refusal
    } cases[] = {
        {"an entry cut short is left out", Entry("A", "a.obj") + "NAME B\nFILE b.obj\nPOS 0 0 0\n",
         1, 2, nullptr},
        {"a stray brace ends the reading", Entry("A", "a.obj") + "}\n" + Entry("B", "b.obj"), 1, 2,
         nullptr},
        {"no FILE after NAME", "NAME A\nPOS 0 0 0\n", 0, 1, ":2:"},
        {"a word where NAME belongs", "\nBOX A\n", 0, 1, ":2:"},
        {"no ROT", Entry("A", "a.obj") + "NAME B\nFILE b.obj\nPOS 0 0 0\nESC 1 1 1\n", 0, 2, ":9:"},
        {"not text", std::string("NAME A\0", 7), 0, 1, "NUL"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        std::string scene = Write("s.scn", k.text);
        std::vector<Orla_NamedFile> files;
        // Clears the message of the case before, which could otherwise satisfy the search for the
        // reason.
        Orla_ClearLastError();
        EXPECT_EQ(Orla_SceneFiles(scene.c_str(), &files), k.result);
        EXPECT_EQ(files.size(), k.files);
        if (k.line != nullptr)
        {
            EXPECT_NE(std::string(Orla_GetLastError()).find(k.line), std::string::npos)
                << Orla_GetLastError();
        }
    }
    std::vector<Orla_NamedFile> files;
    // A scene that cannot be opened gives 0 but is still listed, marked as absent.
    EXPECT_EQ(Orla_SceneFiles((dir + "none.scn").c_str(), &files), 0);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].exists, 0);
    EXPECT_EQ(Orla_SceneFiles(nullptr, &files), 0);
    EXPECT_EQ(Orla_ModelFiles(nullptr, &files), 0);
}
