// The table of model formats and the factory that reads it.
#include "Orla_ModelFormats.h"
#include "FileCheck.h"
#include "Orla_C3DSLoader3.h"
#include "Orla_CAssimpLoader.h"

#include <cctype>
#include <cstring>
#include <string>

// The 3DS main chunk: id 4D4D, then a length that at least covers its own header.
static bool Marks3DS(const unsigned char* head, unsigned long count)
{
    // The length is stored low byte first, and 6 is the two id bytes plus the four length bytes.
    // count is tested first because bytes beyond it were never read.
    return count >= 6 && head[0] == 0x4D && head[1] == 0x4D &&
           (head[2] | head[3] << 8 | head[4] << 16 | (unsigned long)head[5] << 24) >= 6;
}

static bool MarksGlb(const unsigned char* head, unsigned long count)
{
    // Only the binary form carries this mark; a .gltf text file is found by its extension.
    return count >= 4 && memcmp(head, "glTF", 4) == 0;
}

static bool MarksPly(const unsigned char* head, unsigned long count)
{
    // The line end after the word keeps out a text that merely begins with "ply", such as
    // "plywood".
    return count >= 4 && memcmp(head, "ply", 3) == 0 && (head[3] == '\n' || head[3] == '\r');
}

static bool MarksFbx(const unsigned char* head, unsigned long count)
{
    return count >= 18 && memcmp(head, "Kaydara FBX Binary", 18) == 0;
}

static Orla_CObjFromFile* New3DS()
{
    return new Orla_C3DSLoader3();
}

static Orla_CObjFromFile* NewAssimp()
{
    return new Orla_CAssimpLoader();
}

static const Orla_ModelFormat FORMATS[] = {
    {"3DS", ".3ds ", Marks3DS, New3DS},    {"glTF 2.0", ".gltf .glb ", MarksGlb, NewAssimp},
    {"OBJ", ".obj ", nullptr, NewAssimp},  {"PLY", ".ply ", MarksPly, NewAssimp},
    {"STL", ".stl ", nullptr, NewAssimp},  {"COLLADA", ".dae ", nullptr, NewAssimp},
    {"FBX", ".fbx ", MarksFbx, NewAssimp},
};

static std::string LowerExtension(const char* fileName)
{
    // The search for the dot starts at the last slash, so "models.v2/house" has no extension
    // instead of ".v2/house".
    const char* slash = strrchr(fileName, '/');
    const char* dot = strrchr(slash != nullptr ? slash : fileName, '.');
    std::string extension = dot != nullptr ? dot : "";
    // The cast matters because tolower is undefined for negative values other than EOF.
    for (char& c : extension)
        c = (char)tolower((unsigned char)c);
    return extension;
}

const Orla_ModelFormat* Orla_FindModelFormat(const char* fileName)
{
    if (fileName == nullptr)
        return nullptr;
    unsigned char head[32];
    unsigned long count = 0;
    std::string refusal;
    // A file that cannot be opened has no mark; its loader says why.
    FILE* file = OpenCheckedFile(fileName, FILE_CAP_3DS, &refusal);
    // When the file did not open, count stays 0, every mark test fails on its length check, and
    // the extension decides.
    if (file != nullptr)
    {
        count = (unsigned long)fread(head, 1, sizeof head, file);
        fclose(file);
    }
    // Content goes before the name: a binary glTF file called house.obj is still read as glTF.
    for (const Orla_ModelFormat& format : FORMATS)
        if (format.marks != nullptr && format.marks(head, count))
            return &format;
    std::string extension = LowerExtension(fileName);
    if (extension.empty())
        return nullptr;
    // The added space forces a whole match: ".gl " is not found in ".gltf .glb ", while ".glb " is
    // found at offset 6, just after a space.
    extension += ' ';
    for (const Orla_ModelFormat& format : FORMATS)
        if (strstr(format.extensions, extension.c_str()) != nullptr &&
            (format.extensions == strstr(format.extensions, extension.c_str()) ||
             strstr(format.extensions, extension.c_str())[-1] == ' '))
            return &format;
    return nullptr;
}

Orla_CObjFromFile* Orla_NewModel(const char* fileName)
{
    const Orla_ModelFormat* format = Orla_FindModelFormat(fileName);
    // The fallback also covers a null name, so callers such as Orla_Scene can call Load on the
    // result without a null test.
    return format != nullptr ? format->create() : New3DS();
}

unsigned long Orla_ModelTriangleCount(Orla_CObjFromFile* model)
{
    // dynamic_cast turns a null model into null, so null falls through both tests to the 0 below.
    if (Orla_C3DSLoader3* model3ds = dynamic_cast<Orla_C3DSLoader3*>(model))
        return model3ds->TriangleCount();
    if (Orla_CAssimpLoader* assimp = dynamic_cast<Orla_CAssimpLoader*>(model))
        return assimp->TriangleCount();
    return 0;
}
