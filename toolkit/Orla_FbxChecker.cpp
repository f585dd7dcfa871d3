// Text FBX, checked as libassimp 5.2 reads it (see Orla_FbxChecker.h).
#include "Orla_FbxChecker.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace
{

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
FbxToken NextToken(const char* text, size_t count, size_t* at, size_t* begin)
{
    static const FbxStops stops;
    size_t i = *at;
    while (i < count)
    {
        if (isspace((unsigned char)text[i]))
            i++;
        else if (text[i] == ';')
            // A comment ends where libassimp's lines end: at a carriage
            // return too, not only at a line feed.
            while (i < count && text[i] != '\n' && text[i] != '\r')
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

std::string At(size_t byte)
{
    return " at byte " + std::to_string(byte);
}

// libassimp reads no document older than this.
const long LOWEST_VERSION = 7100;
// Values of an element kept for its checks: a property's name, its types,
// its flags and up to three numbers.
const size_t KEPT_VALUES = 7;

// One element: its key, where it begins, and its values.
struct Element
{
    std::string key;
    size_t begin = 0;
    size_t values = 0;
    std::vector<std::string> kept;
};

// What the document needs at its top.
struct Document
{
    bool header = false, objects = false, connections = false;
    long version = -1;
};

std::string DocumentFault(const Document& document)
{
    if (!document.header)
        return "it has no FBXHeaderExtension scope";
    if (document.version < 0)
        return "its FBXHeaderExtension gives no FBXVersion";
    if (document.version < LOWEST_VERSION)
        return "its FBXVersion " + std::to_string(document.version) + " is older than " +
               std::to_string(LOWEST_VERSION) + ", which libassimp reads";
    if (!document.objects)
        return "it has no Objects scope";
    if (!document.connections)
        return "it has no Connections scope";
    return "";
}

// A number as libassimp's parsers take one: a sign, then a digit, or a point and a digit.
bool IsNumber(const std::string& value)
{
    size_t i = value.size() > 0 && (value[0] == '-' || value[0] == '+') ? 1 : 0;
    if (i < value.size() && value[i] == '.')
        i++;
    return i < value.size() && isdigit((unsigned char)value[i]);
}

// How many values a typed property carries after its name, its two types and
// its flags (numbers, but for a string); 0 for a type libassimp reads none of
// (or does not know).
size_t ValuesOfType(const std::string& type, bool* numbers)
{
    *numbers = type != "KString";
    if (!*numbers)
        return 1;
    static const char* const ONE[] = {
        "bool",  "Bool",   "int",    "Int",   "enum",  "Enum",        "Integer",        "ULongLong",
        "KTime", "double", "Number", "float", "Float", "FieldOfView", "UnitScaleFactor"};
    static const char* const THREE[] = {"Vector3D",        "ColorRGB",     "Vector",     "Color",
                                        "Lcl Translation", "Lcl Rotation", "Lcl Scaling"};
    for (const char* name : ONE)
        if (type == name)
            return 1;
    for (const char* name : THREE)
        if (type == name)
            return 3;
    return 0;
}

std::string Unquoted(const std::string& value)
{
    return value.size() >= 2 && value.front() == '"' ? value.substr(1, value.size() - 2) : value;
}

// The values an element must carry where it stands (scope: the key of the
// scope it stands in, "" at the top); *ids holds the objects' ids so far,
// each of which libassimp keeps one object of (it leaks a second).
std::string ElementFault(const Element& e, const std::string& scope,
                         std::unordered_set<long long>* ids)
{
    size_t need = 0;
    // An object's id, name and class; a connection's kind and the ids it joins.
    if (scope == "Objects" || scope == "Connections")
    {
        need = 3;
        for (size_t i = scope == "Objects" ? 0 : 1; i < (scope == "Objects" ? 1u : 3u); i++)
            if (i < e.kept.size() && !IsNumber(e.kept[i]))
                return "its element " + e.key + " in " + scope + " holds " + e.kept[i] +
                       " where an id stands" + At(e.begin);
        if (scope == "Objects" && !e.kept.empty() &&
            !ids->insert(strtoll(e.kept[0].c_str(), nullptr, 10)).second)
            return "its object " + e.kept[0] + " has the id of an object before it" + At(e.begin);
    }
    else if (scope == "Properties70" && e.key == "P")
    {
        need = 4;
        if (e.values >= 4)
        {
            bool numbers = false;
            size_t values = ValuesOfType(Unquoted(e.kept[1]), &numbers);
            need += values;
            for (size_t i = 4; numbers && i < 4 + values && i < e.kept.size(); i++)
                if (!IsNumber(e.kept[i]))
                    return "property " + Unquoted(e.kept[0]) + " of type " + Unquoted(e.kept[1]) +
                           " holds " + e.kept[i] + " where a number stands" + At(e.begin);
        }
    }
    if (e.values < need)
        return "its element " + e.key + " in " + scope + " has " + std::to_string(e.values) +
               " values, fewer than the " + std::to_string(need) + " libassimp reads" + At(e.begin);
    return "";
}

} // namespace

std::string OrlaGuard::FbxTextFault(const unsigned char* data, size_t count)
{
    const char* text = reinterpret_cast<const char*>(data);
    enum
    {
        KEY_NEXT,
        AFTER_KEY,
        AFTER_DATA,
        AFTER_COMMA
    } state = KEY_NEXT;
    std::vector<std::string> scopes; // the keys of the scopes open, outermost first
    Element element;                 // the last element begun
    bool open = false;               // whether it still takes values
    Document document;
    std::unordered_set<long long> ids;
    // Ends the element that takes values, if one does; its fault, or "".
    auto end = [&]() -> std::string
    {
        if (!open)
            return "";
        open = false;
        return ElementFault(element, scopes.empty() ? "" : scopes.back(), &ids);
    };
    size_t at = 0;
    while (true)
    {
        size_t begin = at;
        FbxToken t = NextToken(text, count, &at, &begin);
        if (t == FBX_BROKEN)
            return "a quoted string runs to its end, or a byte outside ASCII stands outside "
                   "quotes" +
                   At(begin);
        // libassimp reads on after an element's key and values for the next
        // key or a bracket: the text ends only after a scope or at its start.
        if (t == FBX_END)
        {
            if (state != KEY_NEXT || !scopes.empty())
                return "it ends inside an element";
            std::string fault = end();
            return fault.empty() ? DocumentFault(document) : fault;
        }
        std::string fault;
        if (t == FBX_CLOSE && state != AFTER_COMMA)
        {
            if (scopes.empty())
                return "a closing bracket closes nothing" + At(begin);
            fault = end();
            scopes.pop_back();
            state = KEY_NEXT;
        }
        else if (t == FBX_KEY && state != AFTER_COMMA)
        {
            fault = end();
            element = Element();
            element.key.assign(text + begin, at - 1 - begin);
            element.begin = begin;
            open = true;
            state = AFTER_KEY;
        }
        else if (t == FBX_OPEN && (state == AFTER_KEY || state == AFTER_DATA))
        {
            fault = end();
            if (scopes.size() >= 1024)
                return "its brackets nest more than 1024 deep";
            if (scopes.empty())
            {
                document.header |= element.key == "FBXHeaderExtension";
                document.objects |= element.key == "Objects";
                document.connections |= element.key == "Connections";
            }
            scopes.push_back(element.key);
            state = KEY_NEXT;
        }
        else if (t == FBX_DATA && (state == AFTER_KEY || state == AFTER_COMMA))
        {
            std::string value(text + begin, at - begin);
            // The first FBXHeaderExtension's first FBXVersion is the one read.
            if (element.values == 0 && scopes.size() == 1 && scopes[0] == "FBXHeaderExtension" &&
                element.key == "FBXVersion" && document.version < 0)
            {
                bool digits = !value.empty() && value.size() <= 9 &&
                              value.find_first_not_of("0123456789") == std::string::npos;
                if (!digits)
                    return "its FBXVersion is not a whole number" + At(begin);
                document.version = atol(value.c_str());
            }
            if (element.kept.size() < KEPT_VALUES)
                element.kept.push_back(value);
            element.values++;
            state = AFTER_DATA;
        }
        else if (t == FBX_COMMA && state == AFTER_DATA)
            state = AFTER_COMMA;
        else
            return "its text breaks the FBX grammar" + At(begin);
        if (!fault.empty())
            return fault;
    }
}
