// The table of model formats, their marks, and the factory that reads it.
#include "Orla_ModelFormats.h"
#include "FileCheck.h"
#include "Orla_C3DSLoader3.h"
#include "Orla_CAssimpLoader.h"

#include <cctype>
#include <cstring>
#include <string>

// The 3DS main chunk: id 4D4D, then a length that at least covers its own header.
static bool Marks3DS(const unsigned char* head, unsigned long count, unsigned long long)
{
    // The length is stored low byte first: 10 00 00 00 in hexadecimal is 16. The test of count
    // comes first so that no byte past the head is read.
    return count >= 6 && head[0] == 0x4D && head[1] == 0x4D &&
           (head[2] | head[3] << 8 | head[4] << 16 | (unsigned long)head[5] << 24) >= 6;
}

static bool MarksGlb(const unsigned char* head, unsigned long count, unsigned long long)
{
    return count >= 4 && memcmp(head, "glTF", 4) == 0;
}

static bool MarksPly(const unsigned char* head, unsigned long count, unsigned long long)
{
    // The line end after the word keeps out text that merely starts with those letters, such as
    // "plywood".
    return count >= 4 && memcmp(head, "ply", 3) == 0 && (head[3] == '\n' || head[3] == '\r');
}

static bool MarksFbx(const unsigned char* head, unsigned long count, unsigned long long)
{
    return count >= 18 && memcmp(head, "Kaydara FBX Binary", 18) == 0;
}

// Binary STL: an 80-byte header, a triangle count, and 50 bytes per triangle.
static bool MarksBinaryStl(const unsigned char* head, unsigned long count, unsigned long long size)
{
    // The count sits in bytes 80 to 83, so a shorter head cannot be judged.
    if (count < 84)
        return false;
    unsigned long long triangles =
        head[80] | head[81] << 8 | head[82] << 16 | (unsigned long long)head[83] << 24;
    // The exact size is the real mark, as the header may hold anything, even the word "solid". One
    // triangle makes a file of 134 bytes. The 64-bit count keeps 50 * triangles from overflowing.
    return triangles > 0 && size == 84 + 50 * triangles;
}

// The text of the head without a leading byte-order mark and blanks; empty
// when the head holds a zero byte (not text).
static std::string TextOf(const unsigned char* head, unsigned long count)
{
    // A zero byte also rules out UTF-16 text, where plain letters carry one each.
    if (memchr(head, 0, count) != nullptr)
        return "";
    unsigned long start = count >= 3 && memcmp(head, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    while (start < count && isspace(head[start]))
        start++;
    return std::string((const char*)head + start, count - start);
}

static bool MarksAsciiStl(const unsigned char* head, unsigned long count, unsigned long long)
{
    // The blank or line end must follow at once, so "solids" is no mark. A text shorter than the
    // word simply compares unequal.
    std::string text = TextOf(head, count);
    return text.compare(0, 6, "solid ") == 0 || text.compare(0, 6, "solid\n") == 0 ||
           text.compare(0, 7, "solid\r\n") == 0;
}

static bool MarksCollada(const unsigned char* head, unsigned long count, unsigned long long)
{
    // The opening "<" alone would fit any XML, so the root element's name must also appear within
    // the head. When a long preamble pushes it further back, the extension has to decide.
    std::string text = TextOf(head, count);
    return text.compare(0, 1, "<") == 0 && text.find("<COLLADA") != std::string::npos;
}

static bool MarksGltf(const unsigned char* head, unsigned long count, unsigned long long)
{
    // Any JSON object may start with a brace; the "asset" key, which glTF requires, tells it
    // apart, provided it lies within the head.
    std::string text = TextOf(head, count);
    return text.compare(0, 1, "{") == 0 && text.find("\"asset\"") != std::string::npos;
}

static bool MarksAsciiFbx(const unsigned char* head, unsigned long count, unsigned long long)
{
    std::string text = TextOf(head, count);
    return text.compare(0, 5, "; FBX") == 0 ||
           text.find("FBXHeaderExtension:") != std::string::npos;
}

// OBJ text: a line that starts with one of its statements for points or faces.
static bool MarksObj(const unsigned char* head, unsigned long count, unsigned long long)
{
    std::string text = TextOf(head, count);
    if (text.empty())
        return false;
    // The added line feed lets a statement on the very first line match the same patterns as one
    // further down.
    text = "\n" + text;
    for (const char* statement : {"\nv ", "\nvn ", "\nvt ", "\nf ", "\nmtllib ", "\nusemtl "})
        if (text.find(statement) != std::string::npos)
            return true;
    return false;
}

static Orla_CObjFromFile* New3DS()
{
    return new Orla_C3DSLoader3();
}

static Orla_CObjFromFile* NewAssimp()
{
    return new Orla_CAssimpLoader();
}

// Marks are tried in this order: the sure binary ones first, text last, OBJ
// (the loosest) at the very end.
static const Orla_ModelFormat FORMATS[] = {
    {"3DS", ".3ds ", Marks3DS, New3DS, nullptr},
    {"glTF 2.0", ".glb ", MarksGlb, NewAssimp, "glb"},
    {"PLY", ".ply ", MarksPly, NewAssimp, "ply"},
    {"FBX", ".fbx ", MarksFbx, NewAssimp, "fbx"},
    {"STL", ".stl ", MarksBinaryStl, NewAssimp, "stl"},
    {"glTF 2.0", ".gltf ", MarksGltf, NewAssimp, "gltf"},
    {"COLLADA", ".dae ", MarksCollada, NewAssimp, "dae"},
    {"STL", ".stl ", MarksAsciiStl, NewAssimp, "stl"},
    {"FBX", ".fbx ", MarksAsciiFbx, NewAssimp, "fbx"},
    {"OBJ", ".obj ", MarksObj, NewAssimp, "obj"},
};

// Looks for the dot only after the last slash, so "models.v2/ship" has no extension, while
// "a/Ship.OBJ" gives ".obj".
static std::string LowerExtension(const char* fileName)
{
    const char* slash = strrchr(fileName, '/');
    const char* dot = strrchr(slash != nullptr ? slash : fileName, '.');
    std::string extension = dot != nullptr ? dot : "";
    // tolower is undefined for negative values, which a plain char may hold, hence the cast to
    // unsigned char.
    for (char& c : extension)
        c = (char)tolower((unsigned char)c);
    return extension;
}

const Orla_ModelFormat* Orla_ModelFormatOfContent(const unsigned char* head, unsigned long count,
                                                  unsigned long long size)
{
    if (head == nullptr)
        return nullptr;
    // The first row whose mark fits wins, so the order of FORMATS settles any content that fits
    // several. With a count of 0 no mark fits.
    for (const Orla_ModelFormat& format : FORMATS)
        if (format.marks(head, count, size))
            return &format;
    return nullptr;
}

const Orla_ModelFormat* Orla_FindModelFormat(const char* fileName)
{
    if (fileName == nullptr)
        return nullptr;
    // The head stays unset when the file cannot be opened; the count of 0 then keeps the marks
    // from reading it.
    unsigned char head[ORLA_MODEL_HEAD_BYTES];
    unsigned long count = 0;
    std::string refusal;
    uint64_t size = 0;
    // A file that cannot be opened has no mark; its loader says why.
    FILE* file = OpenCheckedFile(fileName, FILE_CAP_3DS, &refusal, &size);
    if (file != nullptr)
    {
        count = (unsigned long)fread(head, 1, sizeof head, file);
        fclose(file);
    }
    // Content goes before the name: a 3DS file called ship.obj is still found as 3DS.
    const Orla_ModelFormat* byContent = Orla_ModelFormatOfContent(head, count, size);
    if (byContent != nullptr)
        return byContent;
    std::string extension = LowerExtension(fileName);
    if (extension.empty())
        return nullptr;
    // With the space added, the search matches whole extensions only: ".gl " is not found in ".glb
    // ", though ".gl" would be.
    extension += ' ';
    // STL and FBX have two rows each under one extension. The earlier one is returned, which is
    // harmless to loading because both rows of a pair share their name, create and importAs.
    for (const Orla_ModelFormat& format : FORMATS)
    {
        const char* found = strstr(format.extensions, extension.c_str());
        if (found != nullptr && (found == format.extensions || found[-1] == ' '))
            return &format;
    }
    return nullptr;
}

Orla_CObjFromFile* Orla_NewModel(const char* fileName)
{
    const Orla_ModelFormat* format = Orla_FindModelFormat(fileName);
    // A null name finds no format either and so also gets a 3DS model; callers need no test for
    // null.
    return format != nullptr ? format->create() : New3DS();
}

unsigned long Orla_ModelTriangleCount(Orla_CObjFromFile* model)
{
    return model != nullptr ? model->TriangleCount() : 0;
}
