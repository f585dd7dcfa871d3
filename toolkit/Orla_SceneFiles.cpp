// The files a scene names, found by reading the scene as the scene reader
// does (same line rules, same model paths) and each model's own names from
// its bytes: 3DS material maps, OBJ material libraries and their maps, glTF
// buffers and images, COLLADA images. No model is loaded and nothing is drawn.
#include "Orla_SceneFiles.h"
#include "FileCheck.h"
#include "Orla_Error.h"
#include "Orla_ModelFormats.h"
#include "Orla_Scene.h"
#include "Orla_TextureTable.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Models and what they name are read whole; a file above this is listed
// without its names (the loaders refuse such files too).
const uint64_t NAMES_CAP = uint64_t(256) << 20;

struct Listing
{
    std::vector<Orla_NamedFile>* files;
    std::set<std::string> seen;
};

bool Readable(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), R_OK) == 0;
}

// Adds the file unless its path is listed already; true when added.
bool Add(Listing* listing, const std::string& path, const std::string& name,
         const std::string& namedBy, int line, int kind)
{
    if (!listing->seen.insert(path).second)
        return false;
    Orla_NamedFile file;
    file.path = path;
    file.name = name;
    file.namedBy = namedBy;
    file.line = line;
    file.kind = kind;
    file.exists = Readable(path) ? 1 : 0;
    listing->files->push_back(file);
    return true;
}

// The whole file, or false when it cannot be read or is too large.
bool ReadWhole(const std::string& path, uint64_t cap, std::string* bytes, std::string* why)
{
    std::string refusal;
    uint64_t size = 0;
    FILE* file = OpenCheckedFile(path.c_str(), cap, &refusal, &size);
    if (file == nullptr)
    {
        *why = refusal.empty() ? strerror(errno) : refusal;
        return false;
    }
    bytes->resize(size);
    size_t got = size > 0 ? fread(&(*bytes)[0], 1, size, file) : 0;
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed)
    {
        *why = "it could not be read";
        return false;
    }
    bytes->resize(got);
    return true;
}

std::string Directory(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// A file named beside the file that names it (a material library, a buffer).
std::string Beside(const std::string& namer, const std::string& name)
{
    return !name.empty() && name[0] == '/' ? name : Directory(namer) + name;
}

std::string Trim(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return "";
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// A URI reference's escapes ("%20") as the bytes they stand for.
std::string DecodeUri(const std::string& uri)
{
    std::string out;
    for (size_t i = 0; i < uri.size(); i++)
    {
        if (uri[i] == '%' && i + 2 < uri.size() && isxdigit((unsigned char)uri[i + 1]) &&
            isxdigit((unsigned char)uri[i + 2]))
        {
            out += (char)strtol(uri.substr(i + 1, 2).c_str(), nullptr, 16);
            i += 2;
        }
        else
            out += uri[i];
    }
    return out;
}

void AddTexture(Listing* listing, const std::string& model, const std::string& name, int line,
                const std::string& namedBy)
{
    std::string path = Orla_TextureFileForMap(model.c_str(), name.c_str());
    if (!path.empty())
        Add(listing, path, name, namedBy, line, ORLA_NAMED_TEXTURE);
}

// --- 3DS: every map chunk of every material holds its file name (0xA300).

unsigned Word(const std::string& b, size_t at)
{
    return (unsigned char)b[at] | (unsigned)(unsigned char)b[at + 1] << 8;
}

uint32_t Dword(const std::string& b, size_t at)
{
    return Word(b, at) | (uint32_t)Word(b, at + 2) << 16;
}

// Calls found(id, begin, end) for each chunk between begin and end; stops at
// a chunk whose length does not fit.
template <typename Found> void Chunks(const std::string& b, size_t begin, size_t end, Found found)
{
    while (begin + 6 <= end)
    {
        unsigned id = Word(b, begin);
        uint32_t length = Dword(b, begin + 2);
        if (length < 6 || length > end - begin)
            return;
        found(id, begin + 6, begin + length);
        begin += length;
    }
}

// The chunks on the way to a map's name: main, editor, material, a map or
// mask (0xA200 to 0xA3FF), its file name.
bool On3DSPath(int level, unsigned id)
{
    static const unsigned path[] = {0x4D4D, 0x3D3D, 0xAFFF, 0, 0xA300};
    return level == 3 ? id >= 0xA200 && id <= 0xA3FF : id == path[level];
}

void Names3DSAt(Listing* listing, const std::string& model, const std::string& b, size_t begin,
                size_t end, int level)
{
    Chunks(b, begin, end,
           [&](unsigned id, size_t from, size_t to)
           {
               if (!On3DSPath(level, id))
                   return;
               if (level < 4)
               {
                   Names3DSAt(listing, model, b, from, to, level + 1);
                   return;
               }
               std::string name = b.substr(from, to - from);
               AddTexture(listing, model, name.substr(0, name.find('\0')), 0, model);
           });
}

void Names3DS(Listing* listing, const std::string& model, const std::string& b)
{
    Names3DSAt(listing, model, b, 0, b.size(), 0);
}

// --- OBJ and its material libraries: statements one a line.

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at <= text.size())
    {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The first word of a line and the rest after it, trimmed.
void Split(const std::string& line, std::string* word, std::string* rest)
{
    std::string text = Trim(line);
    size_t space = text.find_first_of(" \t");
    *word = text.substr(0, space);
    *rest = space == std::string::npos ? "" : Trim(text.substr(space));
}

bool MapStatement(const std::string& word)
{
    std::string lower;
    for (char ch : word)
        lower += (char)tolower((unsigned char)ch);
    return lower.compare(0, 4, "map_") == 0 || lower == "bump" || lower == "disp" ||
           lower == "decal" || lower == "refl" || lower == "norm";
}

bool Number(const std::string& word)
{
    char* end = nullptr;
    strtod(word.c_str(), &end);
    return !word.empty() && *end == '\0';
}

// A map statement's file name: what follows its options (-o 1 1 1, -bm 0.5, ...).
std::string MapName(const std::string& rest)
{
    std::string text = rest;
    for (;;)
    {
        std::string option, after;
        Split(text, &option, &after);
        if (option.size() < 2 || option[0] != '-')
            return text;
        // -o, -s and -t take one to three numbers, -mm two, the others one.
        int most = (option == "-o" || option == "-s" || option == "-t") ? 3
                   : option == "-mm"                                    ? 2
                                                                        : 1;
        text = after;
        for (int i = 0; i < most; i++)
        {
            std::string value, tail;
            Split(text, &value, &tail);
            if (value.empty() || (i > 0 && !Number(value)))
                break;
            text = tail;
        }
    }
}

void NamesMtl(Listing* listing, const std::string& model, const std::string& library)
{
    std::string bytes, why;
    if (!ReadWhole(library, NAMES_CAP, &bytes, &why))
        return;
    std::vector<std::string> lines = Lines(bytes);
    for (size_t i = 0; i < lines.size(); i++)
    {
        std::string word, rest;
        Split(lines[i], &word, &rest);
        if (!MapStatement(word))
            continue;
        std::string name = MapName(rest);
        if (!name.empty())
            AddTexture(listing, model, name, (int)i + 1, library);
    }
}

void NamesObj(Listing* listing, const std::string& model, const std::string& bytes)
{
    std::vector<std::string> lines = Lines(bytes);
    for (size_t i = 0; i < lines.size(); i++)
    {
        std::string word, rest;
        Split(lines[i], &word, &rest);
        if (word != "mtllib" || rest.empty())
            continue;
        // A library listed already is read again: its maps may not be.
        std::string library = Beside(model, rest);
        Add(listing, library, rest, model, (int)i + 1, ORLA_NAMED_MATERIALS);
        NamesMtl(listing, model, library);
    }
}

// --- glTF: a small JSON reader, enough to walk to "buffers" and "images".

struct Json
{
    enum Kind
    {
        OTHER,
        STRING,
        ARRAY,
        OBJECT
    } kind = OTHER;
    std::string text;
    std::vector<std::pair<std::string, Json>> members; // of an object
    std::vector<Json> items;                           // of an array
};

struct JsonReader
{
    const std::string& s;
    size_t at;
    int depth;

    void Blank()
    {
        while (at < s.size() && strchr(" \t\r\n", s[at]) != nullptr && s[at] != '\0')
            at++;
    }

    bool String(std::string* out)
    {
        if (at >= s.size() || s[at] != '"')
            return false;
        for (at++; at < s.size(); at++)
        {
            char ch = s[at];
            if (ch == '"')
            {
                at++;
                return true;
            }
            if (ch != '\\')
            {
                *out += ch;
                continue;
            }
            if (++at >= s.size())
                return false;
            char e = s[at];
            if (e == 'u')
            {
                if (at + 4 >= s.size())
                    return false;
                unsigned code = (unsigned)strtoul(s.substr(at + 1, 4).c_str(), nullptr, 16);
                at += 4;
                // Names are ASCII in practice; others are kept as UTF-8.
                if (code < 0x80)
                    *out += (char)code;
                else if (code < 0x800)
                {
                    *out += (char)(0xC0 | (code >> 6));
                    *out += (char)(0x80 | (code & 0x3F));
                }
                else
                {
                    *out += (char)(0xE0 | (code >> 12));
                    *out += (char)(0x80 | ((code >> 6) & 0x3F));
                    *out += (char)(0x80 | (code & 0x3F));
                }
            }
            else
            {
                const char* from = "\"\\/bfnrt";
                const char* to = "\"\\/\b\f\n\r\t";
                const char* found = strchr(from, e);
                if (found == nullptr || e == '\0')
                    return false;
                *out += to[found - from];
            }
        }
        return false;
    }

    bool Value(Json* out)
    {
        if (++depth > 256)
            return false;
        Blank();
        bool ok = ValueHere(out);
        depth--;
        return ok;
    }

    bool ValueHere(Json* out)
    {
        if (at >= s.size())
            return false;
        char ch = s[at];
        if (ch == '"')
        {
            out->kind = Json::STRING;
            return String(&out->text);
        }
        if (ch == '[' || ch == '{')
        {
            bool object = ch == '{';
            out->kind = object ? Json::OBJECT : Json::ARRAY;
            at++;
            Blank();
            if (at < s.size() && s[at] == (object ? '}' : ']'))
            {
                at++;
                return true;
            }
            for (;;)
            {
                Blank();
                std::string key;
                if (object)
                {
                    if (!String(&key))
                        return false;
                    Blank();
                    if (at >= s.size() || s[at] != ':')
                        return false;
                    at++;
                }
                Json item;
                if (!Value(&item))
                    return false;
                if (object)
                    out->members.emplace_back(key, std::move(item));
                else
                    out->items.push_back(std::move(item));
                Blank();
                if (at < s.size() && s[at] == ',')
                {
                    at++;
                    continue;
                }
                if (at < s.size() && s[at] == (object ? '}' : ']'))
                {
                    at++;
                    return true;
                }
                return false;
            }
        }
        // A number, true, false or null: the characters up to the next delimiter.
        size_t begin = at;
        while (at < s.size() && strchr(",]} \t\r\n", s[at]) == nullptr)
            at++;
        return at > begin;
    }
};

const Json* Member(const Json& object, const char* key)
{
    for (const auto& member : object.members)
        if (member.first == key)
            return &member.second;
    return nullptr;
}

void NamesGltf(Listing* listing, const std::string& model, const std::string& bytes)
{
    std::string text = bytes;
    // A binary glTF holds its JSON in its first chunk.
    if (bytes.size() >= 20 && bytes.compare(0, 4, "glTF") == 0)
    {
        uint32_t length = Dword(bytes, 12);
        if (Dword(bytes, 16) != 0x4E4F534A || length > bytes.size() - 20)
            return;
        text = bytes.substr(20, length);
    }
    Json root;
    JsonReader reader{text, 0, 0};
    if (!reader.Value(&root) || root.kind != Json::OBJECT)
        return;
    for (const char* list : {"buffers", "images"})
    {
        const Json* items = Member(root, list);
        if (items == nullptr || items->kind != Json::ARRAY)
            continue;
        for (const Json& item : items->items)
        {
            const Json* uri = item.kind == Json::OBJECT ? Member(item, "uri") : nullptr;
            if (uri == nullptr || uri->kind != Json::STRING || uri->text.empty() ||
                uri->text.compare(0, 5, "data:") == 0)
                continue;
            // Taken as written: the glTF importer opens the URI's text itself, escapes and all.
            const std::string& name = uri->text;
            if (strcmp(list, "images") == 0)
                AddTexture(listing, model, name, 0, model);
            else
                Add(listing, Beside(model, name), name, model, 0, ORLA_NAMED_BUFFER);
        }
    }
}

// --- COLLADA: the init_from of each image in library_images.

void NamesCollada(Listing* listing, const std::string& model, const std::string& bytes)
{
    size_t at = 0;
    for (;;)
    {
        size_t begin = bytes.find("<library_images", at);
        if (begin == std::string::npos)
            return;
        size_t end = bytes.find("</library_images>", begin);
        if (end == std::string::npos)
            end = bytes.size();
        for (size_t from = begin;;)
        {
            size_t open = bytes.find("<init_from>", from);
            if (open == std::string::npos || open >= end)
                break;
            open += strlen("<init_from>");
            size_t close = bytes.find("</init_from>", open);
            if (close == std::string::npos || close > end)
                break;
            std::string name = bytes.substr(open, close - open);
            // 1.5 wraps the name in <ref>.
            size_t ref = name.find("<ref>");
            if (ref != std::string::npos)
                name = name.substr(ref + 5, name.find("</ref>") - ref - 5);
            name = DecodeUri(Trim(name));
            if (name.compare(0, 7, "file://") == 0)
                name = name.substr(7);
            if (!name.empty())
                AddTexture(listing, model, name, 0, model);
            from = close;
        }
        at = end;
    }
}

void ModelNames(Listing* listing, const std::string& model)
{
    const Orla_ModelFormat* format = Orla_FindModelFormat(model.c_str());
    std::string bytes, why;
    if (format == nullptr || !ReadWhole(model, NAMES_CAP, &bytes, &why))
        return;
    std::string kind = format->name;
    if (kind == "3DS")
        Names3DS(listing, model, bytes);
    else if (kind == "OBJ")
        NamesObj(listing, model, bytes);
    else if (kind == "glTF 2.0")
        NamesGltf(listing, model, bytes);
    else if (kind == "COLLADA")
        NamesCollada(listing, model, bytes);
}

// The scene reader's rule: a relative model path from the working directory
// first and, when no file is there, from the scene file's directory.
std::string ModelPath(const std::string& scene, const std::string& file)
{
    struct stat info;
    if (file[0] == '/' || stat(file.c_str(), &info) == 0)
        return file;
    size_t slash = scene.rfind('/');
    if (slash == std::string::npos)
        return file;
    std::string beside = scene.substr(0, slash + 1) + file;
    return stat(beside.c_str(), &info) == 0 ? beside : file;
}

int Refuse(const std::string& scene, int line, const char* why)
{
    Orla_SetLastError("Orla_SceneFiles: %s:%d: %s", scene.c_str(), line, why);
    return 0;
}

// Lines as the scene reader gives them: without their end, a carriage
// return before it, or leading blanks.
std::vector<std::string> SceneLines(const std::string& bytes)
{
    std::vector<std::string> lines = Lines(bytes);
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    for (std::string& line : lines)
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        line.erase(0, line.find_first_not_of(" \t") == std::string::npos
                          ? line.size()
                          : line.find_first_not_of(" \t"));
    }
    return lines;
}
} // namespace

int Orla_ModelFiles(const char* modelFile, std::vector<Orla_NamedFile>* files)
{
    if (modelFile == nullptr || files == nullptr)
    {
        Orla_SetLastError("Orla_ModelFiles: a null model name or list");
        return 0;
    }
    Listing listing{files, {}};
    for (const Orla_NamedFile& file : *files)
        listing.seen.insert(file.path);
    ModelNames(&listing, modelFile);
    return 1;
}

int Orla_SceneFiles(const char* sceneFile, std::vector<Orla_NamedFile>* files)
{
    if (sceneFile == nullptr || files == nullptr)
    {
        Orla_SetLastError("Orla_SceneFiles: a null scene file name or list");
        return 0;
    }
    files->clear();
    Listing listing{files, {}};
    std::string scene = sceneFile;
    Add(&listing, scene, scene, "", 0, ORLA_NAMED_SCENE);
    std::string bytes, why;
    if (!ReadWhole(scene, FILE_CAP_SCENE, &bytes, &why))
    {
        Orla_SetLastError("Orla_SceneFiles: scene file '%s': %s", sceneFile, why.c_str());
        return 0;
    }
    if (bytes.find('\0') != std::string::npos)
        return Refuse(scene, 0, "it holds a NUL byte, so it is not a text file");
    std::vector<std::string> lines = SceneLines(bytes);
    char word[ORLA_SCENE_LINE_SIZE];
    int depth = 0;
    for (size_t i = 0; i < lines.size(); i++)
    {
        const std::string& line = lines[i];
        if (line.size() >= ORLA_SCENE_LINE_SIZE)
            return Refuse(scene, (int)i + 1, "a line longer than the reader takes");
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '{')
        {
            if (++depth > ORLA_SCENE_MAX_NESTING)
                return Refuse(scene, (int)i + 1, "families nested too deep");
            continue;
        }
        if (line[0] == '}')
        {
            // A '}' that closes no family ends the reading.
            if (depth == 0)
                return 1;
            depth--;
            continue;
        }
        word[0] = '\0';
        if (ParseLineOfNAME(line.c_str(), word) != ORLA_LINE_NAME || word[0] == '\0')
            return Refuse(scene, (int)i + 1, "an object NAME line was expected");
        // The end of the file leaves the NAME line in place of a FILE line.
        const std::string& fileLine = i + 1 < lines.size() ? lines[i + 1] : line;
        word[0] = '\0';
        if (fileLine.size() >= ORLA_SCENE_LINE_SIZE ||
            ParseLineOfNAME(fileLine.c_str(), word) != ORLA_LINE_FILE || word[0] == '\0')
            return Refuse(scene, (int)i + 2, "an object FILE line was expected");
        std::string name = word;
        // POS, ROT and ESC follow; an entry cut short by the end of the file is left out.
        static const int kinds[3] = {ORLA_LINE_POS, ORLA_LINE_ROT, ORLA_LINE_ESC};
        for (int k = 0; k < 3; k++)
        {
            size_t at = i + 2 + (size_t)k;
            if (at >= lines.size())
                return 1;
            Orla_CPoint point;
            float angle = 0.0f;
            const char* text = lines[at].c_str();
            int kind =
                k == 1 ? ParseLineOfRXYZ(text, &angle, &point) : ParseLineOfXYZ(text, &point);
            if (lines[at].size() >= ORLA_SCENE_LINE_SIZE || kind != kinds[k])
                return Refuse(scene, (int)at + 1,
                              k == 0   ? "a POS line was expected"
                              : k == 1 ? "a ROT line was expected"
                                       : "an ESC line was expected");
        }
        std::string path = ModelPath(scene, name);
        if (Add(&listing, path, name, scene, (int)i + 2, ORLA_NAMED_MODEL))
            ModelNames(&listing, path);
        i += 4;
    }
    return 1;
}
