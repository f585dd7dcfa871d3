// The check of OBJ files and their material libraries before libassimp reads
// them (see Orla_ObjChecker.h).
//
// libassimp 5.2 copies an OBJ file's lines into buffers that end at the
// line, and parses numbers in them with the C library, which reads on to the
// next zero byte: a zero byte in the text (there is none in an OBJ file) ends
// a line early and the parse runs past the buffer. It knows a statement by
// the line's first character, passes over a point of an unexpected count of
// numbers, reads an index as many digits as its value has, and writes past
// the room it made for a line of one corner; a corner that names what the
// file has not given makes it give up midway and leak the meshes it built.
// So the text is checked first, as libassimp reads it: no zero byte or lone
// carriage return, statements at their lines' starts, points, texture
// coordinates and normals of the counts it keeps, and corners that are plain
// indices naming what was given before them (negative ones counting back
// from the last).
#include "Orla_ObjChecker.h"

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// More corners on one statement than any polygon needs.
const unsigned long MAX_CORNERS = 1u << 16;

struct Check
{
    const char* data;
    size_t size;
    unsigned long line = 1;
    // Points, texture coordinates and normals given so far.
    unsigned long long counts[3] = {0, 0, 0};
    char fault[200] = "";
};

__attribute__((format(printf, 2, 3))) bool Fault(Check& c, const char* format, ...)
{
    va_list values;
    va_start(values, format);
    vsnprintf(c.fault, sizeof c.fault, format, values);
    va_end(values);
    return false;
}

bool Blank(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\r';
}

// One corner, "v", "v/t", "v//n" or "v/t/n": each index given is a whole
// number other than 0 that names what has been given before it.
bool CheckCorner(Check& c, const char* at, const char* end)
{
    static const char* const WHAT[3] = {"point", "texture coordinate", "normal"};
    for (int part = 0; part < 3 && at <= end; part++)
    {
        const char* slash = (const char*)memchr(at, '/', size_t(end - at));
        const char* stop = slash != nullptr ? slash : end;
        if (stop == at)
        {
            // Only the texture coordinate may be left out, and only between slashes.
            if (part != 1 || slash == nullptr)
                return Fault(c, "line %lu has a corner without its %s", c.line, WHAT[part]);
        }
        else
        {
            char text[32];
            size_t length = size_t(stop - at);
            if (length >= sizeof text)
                return Fault(c, "line %lu has an index of %zu characters", c.line, length);
            memcpy(text, at, length);
            text[length] = '\0';
            // libassimp reads an index as many digits as its value has: a
            // sign, a leading zero or a letter would start another index.
            const char* digit = text[0] == '-' ? text + 1 : text;
            bool canonical = *digit >= '1' && *digit <= '9';
            for (const char* d = digit; canonical && *d != '\0'; d++)
                canonical = *d >= '0' && *d <= '9';
            errno = 0;
            long long index = canonical ? strtoll(text, nullptr, 10) : 0;
            if (!canonical || errno != 0)
                return Fault(c, "line %lu has a corner \"%s\" that is no index", c.line, text);
            unsigned long long given = c.counts[part];
            if ((index > 0 && (unsigned long long)index > given) ||
                (index < 0 && (unsigned long long)(-index) > given))
                return Fault(c, "line %lu names %s %lld of %llu given before it", c.line,
                             WHAT[part], index, given);
        }
        if (slash == nullptr)
            return true;
        at = slash + 1;
        if (part == 2)
            return Fault(c, "line %lu has a corner of more than three indices", c.line);
    }
    return Fault(c, "line %lu has a corner that ends in a slash", c.line);
}

// A face, line or point statement: its corners after the keyword, at least
// as many as its kind needs (libassimp counts the room for a line's corners
// from its segments, and writes past it for a line of one corner).
bool CheckCorners(Check& c, const char* at, const char* end, unsigned long least)
{
    unsigned long corners = 0;
    while (true)
    {
        while (at < end && Blank(*at))
            at++;
        if (at == end)
            break;
        const char* start = at;
        while (at < end && !Blank(*at))
            at++;
        if (++corners > MAX_CORNERS)
            return Fault(c, "line %lu has more than %lu corners", c.line, MAX_CORNERS);
        if (!CheckCorner(c, start, at))
            return false;
    }
    if (corners < least)
        return Fault(c, "line %lu has %lu corners, fewer than its statement needs", c.line,
                     corners);
    return true;
}

// The values of a point, texture coordinate or normal: how many there are
// when each is a number that libassimp counts as one (it counts a word as a
// number by its first character), or -1.
int CountValues(const char* at, const char* end)
{
    int values = 0;
    while (true)
    {
        while (at < end && Blank(*at))
            at++;
        if (at == end)
            return values;
        const char* start = at;
        while (at < end && !Blank(*at))
            at++;
        char text[64];
        size_t length = size_t(at - start);
        if (length >= sizeof text ||
            !((*start >= '0' && *start <= '9') || *start == '-' || *start == '+'))
            return -1;
        memcpy(text, start, length);
        text[length] = '\0';
        char* after = nullptr;
        strtod(text, &after);
        if (*after != '\0')
            return -1;
        values++;
    }
}

bool CheckLine(Check& c, const char* at, const char* end)
{
    const char* line = at;
    while (at < end && Blank(*at))
        at++;
    const char* word = at;
    while (at < end && !Blank(*at))
        at++;
    size_t length = size_t(at - word);
    auto is = [&](const char* keyword)
    { return length == strlen(keyword) && memcmp(word, keyword, length) == 0; };
    bool statement = length > 0 && strchr("vflp", *word) != nullptr;
    // libassimp knows a statement by the line's first character.
    if (statement && word != line)
        return Fault(c, "line %lu has blanks before its statement", c.line);
    if (length >= 2 && word[0] == 'v' && (word[1] == 't' || word[1] == 'n') && length != 2)
        return Fault(c, "line %lu begins with \"%.*s\", no statement of OBJ", c.line,
                     int(length < 20 ? length : 20), word);
    // A point libassimp would pass over, or a coordinate or normal it would
    // give up on, is refused: the counts of both must agree.
    int values = is("v") || is("vt") || is("vn") ? CountValues(at, end) : 0;
    if (is("v"))
    {
        if (values != 3 && values != 4 && values != 6)
            return Fault(c, "line %lu is a point of no 3, 4 or 6 numbers", c.line);
        c.counts[0]++;
    }
    else if (is("vt"))
    {
        if (values != 2 && values != 3)
            return Fault(c, "line %lu is a texture coordinate of no 2 or 3 numbers", c.line);
        c.counts[1]++;
    }
    else if (is("vn"))
    {
        if (values != 3)
            return Fault(c, "line %lu is a normal of no 3 numbers", c.line);
        c.counts[2]++;
    }
    // libassimp takes every line that starts with f, l or p for a face, a
    // line or a point statement, whatever the rest of its first word.
    else if (length > 0 && (*word == 'f' || *word == 'l' || *word == 'p'))
    {
        for (const char* b = word; b < end; b++)
            if ((unsigned char)*b >= 128 || ((unsigned char)*b < 32 && *b != '\t' && *b != '\r'))
                return Fault(c, "line %lu holds a byte (%u) no statement of corners holds", c.line,
                             (unsigned char)*b);
        return CheckCorners(c, at, end, *word == 'f' ? 3 : *word == 'l' ? 2 : 1);
    }
    return true;
}

// libassimp ends a line at a carriage return too: one that no line feed
// follows would split a line that this check reads as one.
std::string LoneReturn(const char* data, size_t size)
{
    for (size_t i = 0; i < size; i++)
        if (data[i] == '\r' && (i + 1 == size || data[i + 1] != '\n'))
            return "a carriage return at byte " + std::to_string(i) + " ends no line";
    return "";
}

} // namespace

std::string OrlaGuard::ObjFault(const unsigned char* data, size_t size)
{
    Check c;
    c.data = reinterpret_cast<const char*>(data);
    c.size = size;
    const void* zero = memchr(data, 0, size);
    if (zero != nullptr)
        return "it holds a zero byte (at byte " +
               std::to_string((const unsigned char*)zero - data) + "), which no OBJ text does";
    std::string control = LoneReturn(c.data, size);
    if (!control.empty())
        return control;
    const char* at = c.data;
    const char* end = c.data + size;
    while (at < end)
    {
        // A line continues past a backslash at its end.
        const char* stop = at;
        while (true)
        {
            const char* newline = (const char*)memchr(stop, '\n', size_t(end - stop));
            stop = newline != nullptr ? newline : end;
            const char* last = stop;
            while (last > at && last[-1] == '\r')
                last--;
            if (stop == end || last == at || last[-1] != '\\')
                break;
            stop++;
        }
        std::string line(at, stop);
        for (char& ch : line)
            if (ch == '\\' || ch == '\n')
                ch = ' ';
        if (!CheckLine(c, line.data(), line.data() + line.size()))
            return c.fault;
        c.line += 1 + (unsigned long)std::count(at, stop, '\n');
        at = stop < end ? stop + 1 : end;
    }
    return "";
}

// libassimp 5.2 stores a material library's values into the material the
// last newmtl line opened, and through a stray pointer before the first one;
// so a library is its statements of the kinds MTL has, each at its line's
// start, after a newmtl line, with numbers where they take numbers.
std::string OrlaGuard::MtlFault(const unsigned char* data, size_t size)
{
    static const struct
    {
        const char* keyword;
        int least, most; // numbers it takes; -1: a file name, after options
    } STATEMENTS[] = {
        {"Ka", 1, 3},       {"Kd", 1, 3},         {"Ks", 1, 3},         {"Ke", 1, 3},
        {"Tf", 1, 3},       {"Tr", 1, 1},         {"d", 1, 1},          {"Ns", 1, 1},
        {"Ni", 1, 1},       {"illum", 1, 1},      {"Pr", 1, 1},         {"Pm", 1, 1},
        {"Ps", 1, 1},       {"Pc", 1, 1},         {"Pcr", 1, 1},        {"map_Ka", -1, -1},
        {"map_Kd", -1, -1}, {"map_Ks", -1, -1},   {"map_Ke", -1, -1},   {"map_d", -1, -1},
        {"map_Ns", -1, -1}, {"map_bump", -1, -1}, {"map_Bump", -1, -1}, {"bump", -1, -1},
        {"disp", -1, -1},   {"norm", -1, -1},     {"refl", -1, -1},
    };
    Check c;
    c.data = reinterpret_cast<const char*>(data);
    c.size = size;
    std::string control = LoneReturn(c.data, size);
    if (!control.empty())
        return control;
    bool opened = false;
    const char* at = c.data;
    const char* end = c.data + size;
    for (; at < end; c.line++)
    {
        const char* stop = (const char*)memchr(at, '\n', size_t(end - at));
        if (stop == nullptr)
            stop = end;
        const char* last = stop;
        while (last > at && last[-1] == '\r')
            last--;
        for (const char* b = at; b < last; b++)
            if ((unsigned char)*b < 32 && *b != '\t')
                return "line " + std::to_string(c.line) + " holds a control character";
        const char* p = at;
        at = stop < end ? stop + 1 : end;
        if (p == last || *p == '#')
            continue;
        if (Blank(*p))
        {
            while (p < last && Blank(*p))
                p++;
            if (p == last)
                continue;
            return "line " + std::to_string(c.line) + " has blanks before its statement";
        }
        const char* word = p;
        while (p < last && !Blank(*p))
            p++;
        std::string keyword(word, p);
        if (keyword == "newmtl")
        {
            while (p < last && Blank(*p))
                p++;
            if (p == last)
                return "line " + std::to_string(c.line) + " opens a material without a name";
            opened = true;
            continue;
        }
        const auto* statement = std::find_if(std::begin(STATEMENTS), std::end(STATEMENTS),
                                             [&](const auto& s) { return keyword == s.keyword; });
        if (statement == std::end(STATEMENTS))
            return "line " + std::to_string(c.line) + " is no statement of MTL";
        if (!opened)
            return "line " + std::to_string(c.line) + " comes before any newmtl line";
        int values = CountValues(p, last);
        if (statement->least < 0)
        {
            while (p < last && Blank(*p))
                p++;
            if (p == last)
                return "line " + std::to_string(c.line) + " names no file";
        }
        else if (values < statement->least || values > statement->most)
            return "line " + std::to_string(c.line) + " does not hold the numbers of " + keyword;
    }
    return "";
}

size_t OrlaGuard::DropLineIndents(unsigned char* data, size_t size)
{
    size_t kept = 0;
    bool lineStart = true;
    for (size_t i = 0; i < size; i++)
    {
        unsigned char c = data[i];
        if (lineStart && (c == ' ' || c == '\t'))
            continue;
        lineStart = c == '\n';
        data[kept++] = c;
    }
    return kept;
}
