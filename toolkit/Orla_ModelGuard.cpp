// The guard in front of libassimp (see Orla_ModelGuard.h): the formats it
// refuses, the bytes each check needs, and the check of text STL; OBJ, PLY,
// glTF, COLLADA and text FBX have checkers of their own.
#include "Orla_ModelGuard.h"
#include "Orla_ColladaChecker.h"
#include "Orla_FbxChecker.h"
#include "Orla_GltfChecker.h"
#include "Orla_ModelFormats.h"
#include "Orla_ObjChecker.h"
#include "Orla_PlyChecker.h"

#include <algorithm>
#include <cctype>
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
    {
        std::string control = ControlFault(data, count);
        return control.empty() ? FbxTextFault(data, count) : control;
    }
    if (Is(format, "COLLADA"))
        return ColladaFault(data, count);
    if (Is(format, "OBJ"))
        return ObjFault(data, count);
    if (Is(format, "PLY"))
        return PlyFault(data, count, size);
    return "";
}
