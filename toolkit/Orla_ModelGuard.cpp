// The guard in front of libassimp (see Orla_ModelGuard.h): the formats it
// refuses, the bytes each check needs, and the checks of text STL and FBX;
// OBJ, PLY, glTF and COLLADA have checkers of their own.
#include "Orla_ModelGuard.h"
#include "Orla_ColladaChecker.h"
#include "Orla_GltfChecker.h"
#include "Orla_ModelFormats.h"
#include "Orla_ObjChecker.h"
#include "Orla_PlyChecker.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

static bool Is(const Orla_ModelFormat* format, const char* name)
{
    return format != nullptr && strcmp(format->name, name) == 0;
}

// Binary STL: a header, a count, and 50 bytes for each triangle it counts.
static bool BinaryStl(const unsigned char* data, size_t count, uint64_t size)
{
    return count >= 84 &&
           84 + 50 * (data[80] | data[81] << 8 | data[82] << 16 | uint64_t(data[83]) << 24) == size;
}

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

bool OrlaGuard::TextNumber(const char* p, const char* end)
{
    if (p < end && (*p == '-' || *p == '+'))
        p++;
    bool digits = false;
    while (p < end && isdigit((unsigned char)*p))
        p++, digits = true;
    if (p < end && *p == '.')
        for (p++; p < end && isdigit((unsigned char)*p); p++)
            digits = true;
    if (!digits)
        return false;
    if (p < end && (*p == 'e' || *p == 'E'))
    {
        p++;
        if (p < end && (*p == '-' || *p == '+'))
            p++;
        if (p == end || !isdigit((unsigned char)*p))
            return false;
        while (p < end && isdigit((unsigned char)*p))
            p++;
    }
    return p == end;
}

static bool TextNumber(const std::string& text)
{
    return OrlaGuard::TextNumber(text.data(), text.data() + text.size());
}

// Text STL as libassimp 5.2 reads it without leaking: facets of exactly three
// vertices each, every word where the format puts it.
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
            if (!TextNumber(word()))
                return "facet " + std::to_string(facet) + " has a normal that is no direction";
        if (word() != "outer" || word() != "loop")
            return "facet " + std::to_string(facet) + " has no \"outer loop\"";
        for (int v = 0; v < 3; v++)
        {
            if (word() != "vertex")
                return "facet " + std::to_string(facet) + " has not three vertices";
            for (int k = 0; k < 3; k++)
            {
                if (!TextNumber(word()))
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

// The next token from *at on, which begins at *begin.
static FbxToken NextFbxToken(const char* text, size_t count, size_t* at, size_t* begin)
{
    static const FbxStops stops;
    size_t i = *at;
    while (i < count)
    {
        if (isspace((unsigned char)text[i]))
            i++;
        else if (text[i] == ';')
            // A comment ends where libassimp's lines end: a carriage return or
            // a form feed too, not only a line feed.
            while (i < count && text[i] != '\n' && text[i] != '\r' && text[i] != '\f')
                i++;
        else
            break;
    }
    if (i == count)
    {
        *at = *begin = i;
        return FBX_END;
    }
    char c = text[i];
    *begin = i;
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

// libassimp's document needs these scopes at the top, and a version it
// reads in the first; it leaks what it has built when one is missing.
static const unsigned FBX_LOWEST_VERSION = 7100;

struct FbxDocument
{
    bool header = false, objects = false, connections = false;
    long version = -1;
};

static std::string FbxDocumentFault(const FbxDocument& document)
{
    if (!document.header)
        return "it has no FBXHeaderExtension scope";
    if (document.version < 0)
        return "its FBXHeaderExtension gives no FBXVersion";
    if (document.version < (long)FBX_LOWEST_VERSION)
        return "its FBXVersion " + std::to_string(document.version) + " is older than " +
               std::to_string(FBX_LOWEST_VERSION) + ", which libassimp reads";
    if (!document.objects)
        return "it has no Objects scope";
    if (!document.connections)
        return "it has no Connections scope";
    return "";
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
    FbxDocument document;
    std::string key, topScope; // the last key; the top-level scope open
    bool firstValue = false;   // the next data is the last key's first value
    while (true)
    {
        size_t begin = at;
        FbxToken t = NextFbxToken(text, count, &at, &begin);
        if (t == FBX_BROKEN)
            return "a quoted string runs to its end, or a byte outside ASCII stands outside "
                   "quotes" +
                   At(begin);
        // libassimp reads on after an element's key and values for the next
        // key or a bracket: the text ends only after a scope or at its start.
        if (t == FBX_END)
            return state == KEY_NEXT && depth == 0 ? FbxDocumentFault(document)
                                                   : "it ends inside an element";
        if (t == FBX_CLOSE && state != AFTER_COMMA)
        {
            if (--depth < 0)
                return "a closing bracket closes nothing" + At(begin);
            state = KEY_NEXT;
        }
        else if (t == FBX_KEY && state != AFTER_COMMA)
        {
            state = AFTER_KEY;
            key.assign(text + begin, at - 1 - begin);
            firstValue = true;
        }
        else if (t == FBX_OPEN && (state == AFTER_KEY || state == AFTER_DATA))
        {
            if (++depth > 1024)
                return "its brackets nest more than 1024 deep";
            if (depth == 1)
            {
                topScope = key;
                document.header |= key == "FBXHeaderExtension";
                document.objects |= key == "Objects";
                document.connections |= key == "Connections";
            }
            state = KEY_NEXT;
        }
        else if (t == FBX_DATA && (state == AFTER_KEY || state == AFTER_COMMA))
        {
            // The first FBXHeaderExtension's first FBXVersion is the one read.
            if (firstValue && depth == 1 && topScope == "FBXHeaderExtension" &&
                key == "FBXVersion" && document.version < 0)
            {
                std::string value(text + begin, at - begin);
                bool digits = !value.empty() && value.size() <= 9 &&
                              value.find_first_not_of("0123456789") == std::string::npos;
                if (!digits)
                    return "its FBXVersion is not a whole number" + At(begin);
                document.version = atol(value.c_str());
            }
            firstValue = false;
            state = AFTER_DATA;
        }
        else if (t == FBX_COMMA && state == AFTER_DATA)
            state = AFTER_COMMA;
        else
            return "its text breaks the FBX grammar" + At(begin);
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
        need = GltfJsonBytes(head, count, size);
    else if (Is(format, "OBJ") || Is(format, "PLY") || Is(format, "COLLADA") ||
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
    if (Is(format, "glTF 2.0"))
        return GltfFault(data, count, size);
    if (Is(format, "STL") && !BinaryStl(data, count, size))
        return StlTextFault(data, count);
    if (Is(format, "FBX") && (count < 18 || memcmp(data, "Kaydara FBX Binary", 18) != 0))
        return FbxTextFault(data, count);
    if (Is(format, "COLLADA"))
        return ColladaFault(data, count);
    if (Is(format, "OBJ"))
        return ObjFault(data, count);
    if (Is(format, "PLY"))
        return PlyFault(data, count, size);
    return "";
}
