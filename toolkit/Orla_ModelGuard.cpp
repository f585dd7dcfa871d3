// The guard in front of libassimp (see Orla_ModelGuard.h): the formats it
// refuses, the bytes each check needs, and the checks of glTF here; OBJ and
// PLY have checkers of their own.
#include "Orla_ModelGuard.h"
#include "Orla_ModelFormats.h"
#include "Orla_ObjChecker.h"
#include "Orla_PlyChecker.h"

#include <algorithm>
#include <cctype>
#include <cstring>

// Far more than a glTF file's JSON needs; the check reads no further.
static const uint64_t JSON_CAP = uint64_t(64) << 20;

static bool Is(const Orla_ModelFormat* format, const char* name)
{
    return format != nullptr && strcmp(format->name, name) == 0;
}

// How many of the file's first bytes hold a glTF file's JSON: a binary one's
// header and first chunk, or a text one whole (up to a cap).
static size_t JsonBytes(const unsigned char* head, size_t count, uint64_t size)
{
    if (count >= 20 && memcmp(head, "glTF", 4) == 0)
    {
        uint64_t length = head[12] | head[13] << 8 | head[14] << 16 | uint64_t(head[15]) << 24;
        return size_t(std::min(20 + length, std::min(JSON_CAP, size)));
    }
    return size_t(std::min(JSON_CAP, size));
}

// Counts the times key stands in the text.
static size_t Count(const char* text, size_t size, const char* key)
{
    size_t count = 0, length = strlen(key);
    for (const char* at = text;
         (at = std::search(at, text + size, key, key + length)) < text + size; at += length)
        count++;
    return count;
}

// The version a glTF file's asset names must be 2.x: libassimp would read a
// glTF 1.0 file with an importer of its own, of a format the toolkit does not read.
static std::string GltfVersionFault(const unsigned char* data, size_t count)
{
    const char* text = reinterpret_cast<const char*>(data);
    const char* end = text + count;
    static const char asset[] = "\"asset\"", version[] = "\"version\"";
    const char* at = std::search(text, end, asset, asset + sizeof asset - 1);
    if (at != end)
        at = std::search(at, end, version, version + sizeof version - 1);
    if (at != end)
        at += sizeof version - 1;
    while (at < end && (isspace((unsigned char)*at) || *at == ':'))
        at++;
    if (end - at < 2 || at[0] != '"' || at[1] != '2')
        return "its asset names no glTF version 2, the only one the toolkit reads";
    return "";
}

// A binary glTF file's header and chunks: libassimp 5.2 allocates what a
// chunk's length says before it reads the chunk.
static std::string GlbFault(const unsigned char* data, size_t count, uint64_t size)
{
    auto word = [&](size_t at)
    {
        return uint64_t(data[at] | data[at + 1] << 8 | data[at + 2] << 16) | uint64_t(data[at + 3])
                                                                                 << 24;
    };
    if (count < 20)
        return "its binary glTF header is cut short";
    if (word(4) != 2)
        return "its binary glTF header names version " + std::to_string(word(4)) + ", not 2";
    if (word(8) != size)
        return "its binary glTF header claims " + std::to_string(word(8)) + " bytes of " +
               std::to_string(size);
    if (memcmp(data + 16, "JSON", 4) != 0 || word(12) > size - 20)
        return "its first chunk is not JSON within the file";
    uint64_t at = 20 + word(12);
    if (at + 8 <= size && at + 8 <= count)
    {
        if (word(size_t(at)) > size - at - 8)
            return "its second chunk claims more bytes than the file holds";
    }
    return "";
}

// A glTF skin without inverse bind matrices, which glTF allows, makes
// libassimp 5.2 crash (its issue 3465).
static std::string GltfFault(const unsigned char* data, size_t count)
{
    const char* text = reinterpret_cast<const char*>(data);
    if (Count(text, count, "\"joints\"") > Count(text, count, "\"inverseBindMatrices\""))
        return "a glTF skin without inverse bind matrices, which libassimp cannot read";
    return GltfVersionFault(data, count);
}

// Binary STL: a header, a count, and 50 bytes for each triangle it counts.
static bool BinaryStl(const unsigned char* data, size_t count, uint64_t size)
{
    return count >= 84 &&
           84 + 50 * (data[80] | data[81] << 8 | data[82] << 16 | uint64_t(data[83]) << 24) == size;
}

// Text STL as libassimp 5.2 reads it without leaking: facets of exactly three
// vertices each, every word where the format puts it.
// Text of the text formats holds no control character but tabs and line
// ends: libassimp's parsers take some of the others (a form feed, a zero
// byte) for line ends where this check would not.
static std::string ControlFault(const unsigned char* data, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if ((data[i] < 32 && data[i] != '\t' && data[i] != '\r' && data[i] != '\n') ||
            data[i] == 127)
            return "its text holds the control character " + std::to_string(data[i]) + " at byte " +
                   std::to_string(i);
    return "";
}

static std::string StlTextFault(const unsigned char* data, size_t count)
{
    const char* text = reinterpret_cast<const char*>(data);
    std::string control = ControlFault(data, count);
    if (!control.empty())
        return control;
    size_t at = 0;
    auto word = [&]() -> std::string
    {
        while (at < count && isspace((unsigned char)text[at]))
            at++;
        size_t start = at;
        while (at < count && !isspace((unsigned char)text[at]))
            at++;
        return std::string(text + start, at - start);
    };
    auto restOfLine = [&]()
    {
        while (at < count && text[at] != '\n')
            at++;
    };
    if (word() != "solid")
        return "its text does not begin with \"solid\"";
    restOfLine();
    unsigned long facet = 0;
    for (std::string w = word();; w = word())
    {
        if (w == "endsolid")
            return "";
        facet++;
        if (w != "facet" || word() != "normal")
            return "facet " + std::to_string(facet) + " does not begin with \"facet normal\"";
        for (int k = 0; k < 3; k++)
            word();
        if (word() != "outer" || word() != "loop")
            return "facet " + std::to_string(facet) + " has no \"outer loop\"";
        for (int v = 0; v < 3; v++)
        {
            if (word() != "vertex")
                return "facet " + std::to_string(facet) + " has not three vertices";
            for (int k = 0; k < 3; k++)
            {
                std::string number = word();
                char* after = nullptr;
                strtod(number.c_str(), &after);
                if (number.empty() || *after != '\0')
                    return "facet " + std::to_string(facet) + " has a vertex that is no point";
            }
        }
        if (word() != "endloop" || word() != "endfacet")
            return "facet " + std::to_string(facet) + " has not three vertices";
    }
}

// Text FBX: libassimp 5.2 leaks what it parsed when the text breaks its
// grammar, so the grammar is checked first: elements of a key, values
// separated by commas and an optional scope in brackets.
enum FbxToken
{
    FBX_END,
    FBX_KEY,
    FBX_DATA,
    FBX_COMMA,
    FBX_OPEN,
    FBX_CLOSE,
    FBX_BROKEN
};

// The bytes that end a run of data or a key: blanks and the marks of the grammar.
struct FbxStops
{
    bool stop[256] = {};
    FbxStops()
    {
        for (const char* c = " \t\r\n\v\f,{};\":"; *c != '\0'; c++)
            stop[(unsigned char)*c] = true;
    }
};

static FbxToken NextFbxToken(const char* text, size_t count, size_t* at)
{
    static const FbxStops stops;
    size_t i = *at;
    while (i < count)
    {
        if (isspace((unsigned char)text[i]))
            i++;
        else if (text[i] == ';')
            while (i < count && text[i] != '\n')
                i++;
        else
            break;
    }
    if (i == count)
    {
        *at = i;
        return FBX_END;
    }
    char c = text[i];
    *at = i + 1;
    if (c == ',')
        return FBX_COMMA;
    if (c == '{')
        return FBX_OPEN;
    if (c == '}')
        return FBX_CLOSE;
    // libassimp's tokens are ASCII; other bytes may stand in quoted strings only.
    if ((unsigned char)c >= 128)
        return FBX_BROKEN;
    if (c == '"')
    {
        const char* close = (const char*)memchr(text + i + 1, '"', count - i - 1);
        if (close == nullptr)
            return FBX_BROKEN;
        *at = size_t(close - text) + 1;
    }
    else
        while (*at < count && !stops.stop[(unsigned char)text[*at]])
            if ((unsigned char)text[(*at)++] >= 128)
                return FBX_BROKEN;
    if (*at < count && text[*at] == ':')
    {
        (*at)++;
        return FBX_KEY;
    }
    return FBX_DATA;
}

static std::string At(size_t byte)
{
    return " at byte " + std::to_string(byte);
}

static std::string FbxTextFault(const unsigned char* data, size_t count)
{
    const char* text = reinterpret_cast<const char*>(data);
    std::string control = ControlFault(data, count);
    if (!control.empty())
        return control;
    enum
    {
        KEY_NEXT,
        AFTER_KEY,
        AFTER_DATA,
        AFTER_COMMA
    } state = KEY_NEXT;
    long depth = 0;
    size_t at = 0;
    while (true)
    {
        size_t start = at;
        FbxToken t = NextFbxToken(text, count, &at);
        if (t == FBX_BROKEN)
            return "a quoted string runs to its end, or a byte outside ASCII stands outside "
                   "quotes" +
                   At(start);
        // libassimp reads on after an element's key and values for the next
        // key or a bracket: the text ends only after a scope or at its start.
        if (t == FBX_END)
            return state == KEY_NEXT && depth == 0 ? "" : "it ends inside an element";
        if (t == FBX_CLOSE && state != AFTER_COMMA)
        {
            if (--depth < 0)
                return "a closing bracket closes nothing" + At(start);
            state = KEY_NEXT;
        }
        else if (t == FBX_KEY && state != AFTER_COMMA)
            state = AFTER_KEY;
        else if (t == FBX_OPEN && (state == AFTER_KEY || state == AFTER_DATA))
        {
            if (++depth > 1024)
                return "its brackets nest more than 1024 deep";
            state = KEY_NEXT;
        }
        else if (t == FBX_DATA && (state == AFTER_KEY || state == AFTER_COMMA))
            state = AFTER_DATA;
        else if (t == FBX_COMMA && state == AFTER_DATA)
            state = AFTER_COMMA;
        else
            return "its text breaks the FBX grammar" + At(start);
    }
}

// Whether the file's content carries the mark of its format.
static bool Carries(const Orla_ModelFormat* format, const unsigned char* data, size_t count,
                    uint64_t size)
{
    const Orla_ModelFormat* byContent = Orla_ModelFormatOfContent(
        data, (unsigned long)std::min(count, size_t(ORLA_MODEL_HEAD_BYTES)), size);
    return byContent != nullptr && strcmp(byContent->name, format->name) == 0;
}

std::string OrlaGuard::ModelRefusal(const Orla_ModelFormat* format)
{
    if (format == nullptr)
        return "neither its content nor its name is of a format the toolkit reads "
               "(3DS, glTF 2.0, OBJ, PLY, STL, COLLADA, FBX)";
    if (format->importAs == nullptr)
        return std::string("it is a ") + format->name + " file, which libassimp is not given";
    return "";
}

size_t OrlaGuard::ModelCheckBytes(const Orla_ModelFormat* format, const unsigned char* head,
                                  size_t count, uint64_t size)
{
    size_t need = count;
    if (Is(format, "glTF 2.0"))
        need = JsonBytes(head, count, size);
    else if (Is(format, "OBJ") || Is(format, "PLY") ||
             (Is(format, "STL") && !BinaryStl(head, count, size)))
        need = size_t(size);
    // Binary FBX is not checked; text FBX is, whole.
    else if (Is(format, "FBX") && (count < 18 || memcmp(head, "Kaydara FBX Binary", 18) != 0))
        need = size_t(size);
    return std::max(need, count);
}

std::string OrlaGuard::ModelFault(const Orla_ModelFormat* format, const unsigned char* data,
                                  size_t count, uint64_t size)
{
    // libassimp picks the importer of these by content, and when the content
    // is not theirs, tries every importer it has, of any format.
    if ((Is(format, "glTF 2.0") || Is(format, "STL")) && !Carries(format, data, count, size))
        return std::string("its name says ") + format->name + " but its content is not";
    if (Is(format, "glTF 2.0") && count >= 4 && memcmp(data, "glTF", 4) == 0)
    {
        std::string fault = GlbFault(data, count, size);
        if (!fault.empty())
            return fault;
    }
    if (Is(format, "glTF 2.0"))
        return GltfFault(data, count);
    if (Is(format, "STL") &&
        (count < 84 || uint64_t(84) + 50 * (data[80] | data[81] << 8 | data[82] << 16 |
                                            uint64_t(data[83]) << 24) !=
                           size))
        return StlTextFault(data, count);
    if (Is(format, "FBX") && (count < 18 || memcmp(data, "Kaydara FBX Binary", 18) != 0))
        return FbxTextFault(data, count);
    if (Is(format, "OBJ"))
        return ObjFault(data, count);
    if (Is(format, "PLY"))
        return PlyFault(data, count, size);
    return "";
}
