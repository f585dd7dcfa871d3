// The shared texture table (see Orla_TextureTable.h): keys, the lookup of a
// material's map name on disk, and loading into the next free entry.
#include "Orla_TextureTable.h"
#include "FileNameCase.h"
#include "Orla_Error.h"

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

// What the table remembers beside its entries: the keys it had no room for,
// so that each is said once.
struct TextureTableState
{
    std::vector<std::string> refused;
};

namespace Orla3DS
{
Orla_GLTexture Textures[ORLA_MAX_TEXTURES];
int QtdTextures = 0;
} // namespace Orla3DS

using namespace Orla3DS;

static TextureTableState& TableState()
{
    static TextureTableState* const state = new TextureTableState;
    return *state;
}

static char LowerAscii(char ch)
{
    return (ch >= 'A' && ch <= 'Z') ? (char)(ch - 'A' + 'a') : ch;
}

static bool SameNameIgnoringCase(const char* a, const char* b)
{
    for (; *a != '\0' && LowerAscii(*a) == LowerAscii(*b); a++, b++)
    {
    }
    return LowerAscii(*a) == LowerAscii(*b);
}

static bool Exists(const std::string& name)
{
    struct stat info;
    return stat(name.c_str(), &info) == 0;
}

// The map name with "/" separators and without empty or "." parts:
// ".\maps\Wood.JPG" becomes "maps/Wood.JPG"; a leading separator stays.
static std::string NormalMapName(const char* mapName)
{
    std::string name = mapName != nullptr ? mapName : "";
    for (char& ch : name)
        if (ch == '\\')
            ch = '/';
    std::string out = !name.empty() && name[0] == '/' ? "/" : "";
    size_t at = 0;
    while (at < name.size())
    {
        size_t end = name.find('/', at);
        if (end == std::string::npos)
            end = name.size();
        std::string part = name.substr(at, end - at);
        if (!part.empty() && part != ".")
            out += (out.empty() || out == "/" ? "" : "/") + part;
        at = end + 1;
    }
    return out;
}

// A name from another machine's file system: "/..." or a drive, "C:/...".
static bool IsAbsolute(const std::string& name)
{
    return (!name.empty() && name[0] == '/') ||
           (name.size() >= 2 && name[1] == ':' &&
            ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z'));
}

// directory + relative, each part matched ignoring letter case when the exact
// one is missing; "" when some part is found in no case.
static std::string FindIgnoringCase(const std::string& directory, const std::string& relative)
{
    std::string found = directory;
    size_t at = 0;
    while (at < relative.size())
    {
        size_t end = relative.find('/', at);
        if (end == std::string::npos)
            end = relative.size();
        std::string candidate = found + relative.substr(at, end - at);
        found = FindFileIgnoringCase(candidate.c_str());
        if (!Exists(found))
            return "";
        if (end < relative.size())
            found += "/";
        at = end + 1;
    }
    return found;
}

// The file to open for a map name: beside the model as written, then (for a
// name the model's directory does not hold) its last part beside the model.
// When none exists, the name as written, so that the failure names it.
static std::string FileForMap(const std::string& directory, const std::string& name)
{
    bool absolute = IsAbsolute(name);
    std::string found = name[0] == '/' ? FindIgnoringCase("/", name.substr(1))
                        : absolute     ? std::string()
                                       : FindIgnoringCase(directory, name);
    if (!found.empty())
        return found;
    size_t slash = name.find_last_of('/');
    if (slash != std::string::npos)
    {
        found = FindIgnoringCase(directory, name.substr(slash + 1));
        if (!found.empty())
            return found;
    }
    return absolute ? name : directory + name;
}

// A new entry is given only while there is room; a key refused is said once.
static bool RoomFor(const std::string& key, const std::string& shown)
{
    if (QtdTextures < ORLA_MAX_TEXTURES)
        return true;
    std::vector<std::string>& refused = TableState().refused;
    for (const std::string& r : refused)
        if (SameNameIgnoringCase(r.c_str(), key.c_str()))
            return false;
    Orla_Print(ORLA_STREAM_ERR, "Texture table full (%d textures): '%s' is not loaded\n",
               ORLA_MAX_TEXTURES, shown.c_str());
    refused.push_back(key);
    return false;
}

std::string Orla_ModelDirectory(const char* modelFile)
{
    std::string name = modelFile != nullptr ? modelFile : "";
    size_t last = name.find_last_of("/\\");
    return last == std::string::npos ? "" : name.substr(0, last + 1);
}

std::string Orla_TextureKey(const std::string& directory, const char* mapName)
{
    std::string name = NormalMapName(mapName);
    std::string key = !name.empty() && name[0] == '/' ? name : directory + name;
    for (char& ch : key)
        ch = LowerAscii(ch);
    return key;
}

int Orla_FindTextureEntry(const std::string& key)
{
    for (int i = 0; i < QtdTextures; i++)
        if (Textures[i].fileName != nullptr &&
            SameNameIgnoringCase(Textures[i].fileName, key.c_str()))
            return i;
    return -1;
}

std::string Orla_TextureFileForMap(const char* modelFile, const char* mapName)
{
    std::string name = NormalMapName(mapName);
    if (name.empty() || name == "/")
        return "";
    return FileForMap(Orla_ModelDirectory(modelFile), name);
}

int Orla_TextureForMap(const char* modelFile, const char* mapName)
{
    std::string name = NormalMapName(mapName);
    if (name.empty() || name == "/")
        return -1;
    std::string directory = Orla_ModelDirectory(modelFile);
    std::string key = Orla_TextureKey(directory, mapName);
    int entry = Orla_FindTextureEntry(key);
    if (entry >= 0 || !RoomFor(key, name[0] == '/' ? name : directory + name))
        return entry;
    Textures[QtdTextures].LoadAs(key.c_str(), FileForMap(directory, name).c_str());
    Orla_Print(ORLA_STREAM_OUT, "Texture file: %s\n", mapName);
    return QtdTextures++;
}

int Orla_TextureFromMemory(const char* modelFile, const char* name, const unsigned char* data,
                           size_t size)
{
    std::string shown =
        std::string(modelFile != nullptr ? modelFile : "") + (name != nullptr ? name : "");
    std::string key = shown;
    for (char& ch : key)
        ch = LowerAscii(ch);
    int entry = Orla_FindTextureEntry(key);
    if (entry >= 0 || !RoomFor(key, shown))
        return entry;
    Textures[QtdTextures].LoadEncoded(key.c_str(), data, size);
    Orla_Print(ORLA_STREAM_OUT, "Texture file: %s\n", shown.c_str());
    return QtdTextures++;
}

int Orla_BindTextureEntry(int entry)
{
    if (entry < 0 || entry >= QtdTextures)
        return 0;
    Textures[entry].Use();
    return 1;
}

int Orla3DS::ExistTexture(const char* name)
{
    return name != nullptr && Orla_FindTextureEntry(name) >= 0 ? 1 : 0;
}

int Orla3DS::TextureTableEntry(const char* fileName, const char* mapName,
                               std::vector<std::string>& refused, const unsigned char* data,
                               size_t size)
{
    int entry = Orla_FindTextureEntry(fileName);
    if (entry >= 0)
        return entry;
    if (QtdTextures >= ORLA_MAX_TEXTURES)
    {
        bool told = false;
        for (const std::string& r : refused)
            told = told || r == fileName;
        if (!told)
        {
            Orla_Print(ORLA_STREAM_ERR, "Texture table full (%d textures): '%s' is not loaded\n",
                       ORLA_MAX_TEXTURES, fileName);
            refused.push_back(fileName);
        }
        return -1;
    }
    if (data != nullptr)
        Textures[QtdTextures].LoadEncoded(fileName, data, size);
    else
        Textures[QtdTextures].Load(fileName);
    Orla_Print(ORLA_STREAM_OUT, "Texture file: %s\n", mapName);
    return QtdTextures++;
}
