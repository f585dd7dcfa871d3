// Writes the 3DS models of the example room (examples/room.scene) with
// lib3ds's own writer: a tiled floor, a table, a lamp whose parts hang in a
// node hierarchy, a chair and a wooden crate.
// Usage: orla-make-examples DIRECTORY
#include "KolmVersion.h"
#include "ModelWriter.h"

#include <cstdio>
#include <string>

namespace
{

// A part's faces and points in OpenGL's axes (y up); stored in 3DS axes (z up).
struct Part
{
    // The three lists grow together: AddSide appends one texel for every point, so texels[i]
    // belongs to points[i], and the faces index into points. Code that adds a point without a
    // texel would shift the texture coordinates of the points after it.
    std::vector<ModelPoint> points;
    std::vector<ModelFace> faces;
    std::vector<ModelTexel> texels;
};

ModelPoint To3ds(float x, float y, float z)
{
    // This is a quarter turn about x, not a mirror image, so faces that run counter-clockwise in
    // OpenGL's axes still do in the file. Dropping the minus sign would turn the boxes inside out.
    return ModelPoint{x, -z, y};
}

// One side of a box: centre c, half axes u and v with u x v pointing outwards.
void AddSide(Part& part, const float c[3], const float u[3], const float v[3], float repeat,
             const char* material)
{
    static const float corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    // Indices count from the points already in the part, which lets several boxes share one mesh.
    unsigned first = (unsigned)part.points.size();
    for (const auto& k : corner)
    {
        // For the floor's top, c is (0, 0, 0), u is (5, 0, 0) and v is (0, 0, -5): corner (-1, -1)
        // is (-5, 0, 5) here and (-5, -5, 0) in the file.
        part.points.push_back(To3ds(c[0] + k[0] * u[0] + k[1] * v[0],
                                    c[1] + k[0] * u[1] + k[1] * v[1],
                                    c[2] + k[0] * u[2] + k[1] * v[2]));
        part.texels.push_back(ModelTexel{(k[0] + 1) * 0.5f * repeat, (k[1] + 1) * 0.5f * repeat});
    }
    // The square is cut along the diagonal from its first corner to its third. The faces keep the
    // pointer to the material's name, so that string must outlive the part.
    part.faces.push_back(ModelFace{first, first + 1, first + 2, material});
    part.faces.push_back(ModelFace{first, first + 2, first + 3, material});
}

// A box between two corners (OpenGL axes), each side with its own texture coordinates.
void AddBox(Part& part, float x0, float y0, float z0, float x1, float y1, float z1,
            const char* material, float repeat = 1.0f)
{
    // Each first coordinate must be the smaller one: a single reversed axis makes its half size
    // negative and turns the sides to face inwards.
    float hx = (x1 - x0) / 2, hy = (y1 - y0) / 2, hz = (z1 - z0) / 2;
    float cx = x0 + hx, cy = y0 + hy, cz = z0 + hz;
    const float sides[6][3][3] = {
        {{cx + hx, cy, cz}, {0, 0, -hz}, {0, hy, 0}}, {{cx - hx, cy, cz}, {0, 0, hz}, {0, hy, 0}},
        {{cx, cy + hy, cz}, {hx, 0, 0}, {0, 0, -hz}}, {{cx, cy - hy, cz}, {hx, 0, 0}, {0, 0, hz}},
        {{cx, cy, cz + hz}, {hx, 0, 0}, {0, hy, 0}},  {{cx, cy, cz - hz}, {-hx, 0, 0}, {0, hy, 0}},
    };
    // Sides share no points, so that each has its own texture coordinates: a box adds 24 points
    // and 12 triangles.
    for (const auto& s : sides)
        AddSide(part, s[0], s[1], s[2], repeat, material);
}

Lib3dsNode* AddPart(ModelWriter& writer, const char* name, const Part& part, int id,
                    int parentId = -1)
{
    // Mesh and node get the same name because that is how the node finds its mesh.
    writer.AddMesh(name, part.points, part.faces, part.texels);
    return writer.AddNode(name, id, parentId);
}

bool Save(ModelWriter& writer, const std::string& directory, const char* name)
{
    std::string fileName = directory + "/" + name;
    if (writer.Save(fileName.c_str()))
        return true;
    fprintf(stderr, "orla-make-examples: cannot write %s\n", fileName.c_str());
    return false;
}

bool MakeFloor(const std::string& directory)
{
    ModelWriter writer;
    writer.AddMaterial("Tiles", 1, 1, 1, "tiles.jpg");
    Part slab;
    // The top lies at y = 0, where the legs of the furniture start. Five repeats over 10 units
    // make one tile image cover 2 units.
    AddBox(slab, -5, -0.1f, -5, 5, 0, 5, "Tiles", 5);
    AddPart(writer, "Floor", slab, 0);
    return Save(writer, directory, "floor.3ds");
}

bool MakeTable(const std::string& directory)
{
    ModelWriter writer;
    Lib3dsMaterial* wood = writer.AddMaterial("Walnut", 0.45f, 0.28f, 0.14f);
    wood->specular[0] = wood->specular[1] = wood->specular[2] = 0.15f;
    wood->shininess = 0.3f;
    Part table;
    AddBox(table, -0.8f, 0.72f, -0.45f, 0.8f, 0.8f, 0.45f, "Walnut");
    // x and z are the lower corners of the legs. With a width of 0.08 they span -0.72 to -0.64 and
    // 0.64 to 0.72, which sets them 0.08 in from the top's edges on both sides.
    for (float x : {-0.72f, 0.64f})
        for (float z : {-0.37f, 0.29f})
            AddBox(table, x, 0, z, x + 0.08f, 0.72f, z + 0.08f, "Walnut");
    AddPart(writer, "Table", table, 0);
    return Save(writer, directory, "table.3ds");
}

// Base, stem and shade are three nodes, each the parent of the next.
bool MakeLamp(const std::string& directory)
{
    ModelWriter writer;
    writer.AddMaterial("Brass", 0.8f, 0.6f, 0.2f)->shininess = 0.6f;
    writer.AddMaterial("Shade", 1.0f, 0.95f, 0.4f);
    Part base, stem, shade;
    AddBox(base, -0.12f, 0, -0.12f, 0.12f, 0.03f, 0.12f, "Brass");
    AddBox(stem, -0.02f, 0.03f, -0.02f, 0.02f, 0.45f, 0.02f, "Brass");
    // The shade starts at 0.38, below the stem's end at 0.45, so the two overlap. All three boxes
    // are given in the lamp's own axes, not relative to their parent nodes.
    AddBox(shade, -0.16f, 0.38f, -0.16f, 0.16f, 0.6f, 0.16f, "Shade");
    AddPart(writer, "LampBase", base, 0);
    AddPart(writer, "LampStem", stem, 1, 0);
    AddPart(writer, "LampShade", shade, 2, 1);
    return Save(writer, directory, "lamp.3ds");
}

bool MakeChair(const std::string& directory)
{
    ModelWriter writer;
    Lib3dsMaterial* paint = writer.AddMaterial("RedPaint", 0.75f, 0.1f, 0.08f);
    paint->specular[0] = paint->specular[1] = paint->specular[2] = 0.6f;
    paint->shininess = 0.5f;
    Part chair;
    AddBox(chair, -0.25f, 0.42f, -0.25f, 0.25f, 0.48f, 0.25f, "RedPaint");
    // The back stands on the seat's top at 0.48, along its +z edge.
    AddBox(chair, -0.25f, 0.48f, 0.19f, 0.25f, 1.0f, 0.25f, "RedPaint");
    for (float x : {-0.25f, 0.19f})
        for (float z : {-0.25f, 0.19f})
            AddBox(chair, x, 0, z, x + 0.06f, 0.42f, z + 0.06f, "RedPaint");
    AddPart(writer, "Chair", chair, 0);
    return Save(writer, directory, "chair.3ds");
}

bool MakeCrate(const std::string& directory)
{
    ModelWriter writer;
    writer.AddMaterial("Planks", 1, 1, 1, "crate.jpg");
    Part crate;
    AddBox(crate, -0.35f, 0, -0.35f, 0.35f, 0.7f, 0.35f, "Planks");
    AddPart(writer, "Crate", crate, 0);
    return Save(writer, directory, "crate.3ds");
}

} // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* usage = "Usage: orla-make-examples DIRECTORY\n";
    const char* directory = nullptr;
    for (int i = 1; i < argc; i++)
    {
        const char* a = argv[i];
        if (KolmIsHelpOption(a))
        {
            printf("%s\nWrites the 3DS models of the example room into DIRECTORY.\n\n"
                   "Options:\n"
                   "  -h, --help     show this text and exit\n"
                   "  -V, --version  show the version and exit\n",
                   usage);
            return 0;
        }
        if (KolmIsVersionOption(a))
        {
            KolmPrintVersion("orla-make-examples");
            return 0;
        }
        // A lone "-" counts as a directory name. Arguments are taken in order, so a help option
        // after a bad argument is not reached.
        std::string reason;
        if (a[0] == '-' && a[1] != '\0')
            reason = std::string("unknown option: ") + a;
        else if (directory != nullptr)
            reason = std::string("more than one directory: ") + a;
        if (!reason.empty())
        {
            KolmPrintUsageError("orla-make-examples", reason.c_str(), usage);
            return 2;
        }
        directory = a;
    }
    if (directory == nullptr)
    {
        KolmPrintUsageError("orla-make-examples", "no directory to write into", usage);
        return 2;
    }
    // The first model that fails stops the rest; files written before it stay in the directory.
    bool made = MakeFloor(directory) && MakeTable(directory) && MakeLamp(directory) &&
                MakeChair(directory) && MakeCrate(directory);
    return made ? 0 : 1;
}
