// The check of PLY files before libassimp reads them (see Orla_PlyChecker.h).
//
// libassimp 5.2 trusts a PLY header: a format line it does not know, or an
// element it cannot place, makes it read through a null or stray pointer; a
// file whose data stops short of the counts its header gives makes it free a
// mesh twice or leak what it read so far; and counts far beyond the file make
// it reserve gigabytes. So the header is parsed here as the PLY format has it
// (only the lines it knows, types it knows, counts the file can hold) and the
// data is walked, every element in the order the header gives, to the end:
// each value present, each list's length within the file, and each face's
// corners within the points.
#include "Orla_PlyChecker.h"

#include <cerrno>
#include <string>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace
{

enum PlyFormat
{
    PLY_ASCII,
    PLY_LITTLE,
    PLY_BIG
};

struct Property
{
    std::string name;
    int size;      // bytes of a value, or of a list's values
    int countSize; // bytes of a list's length; 0 for a value
    bool integer;  // of a value or of a list's values
    bool corners;  // a face's list of point indices
};

struct Element
{
    std::string name;
    unsigned long long count;
    std::vector<Property> properties;
};

// More elements or properties than any model holds are not needed to refuse,
// but bounding them bounds the walk.
const size_t MAX_ELEMENTS = 64;
const size_t MAX_PROPERTIES = 256;
const size_t MAX_LINE = 4096;
// The longest list of one instance: a face of more corners is not drawn anyway.
const unsigned long long MAX_LIST = 1u << 16;

struct Check
{
    const char* data;
    size_t size;
    size_t at = 0;
    PlyFormat format = PLY_ASCII;
    std::vector<Element> elements;
    unsigned long long points = 0;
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

// The next header line without its end (a carriage return before it too).
bool HeaderLine(Check& c, std::string* line)
{
    const char* start = c.data + c.at;
    const char* end = (const char*)memchr(start, '\n', c.size - c.at);
    if (end == nullptr)
        return false;
    c.at = size_t(end - c.data) + 1;
    size_t length = size_t(end - start);
    if (length > 0 && start[length - 1] == '\r')
        length--;
    line->assign(start, length);
    return true;
}

std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size())
    {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            at++;
        size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t')
            at++;
        if (at > start)
            words.push_back(line.substr(start, at - start));
    }
    return words;
}

// The bytes of a type of PLY, 0 when it is none; *integer whether it holds whole numbers.
int TypeSize(const std::string& type, bool* integer)
{
    static const struct
    {
        const char* name;
        int size;
        bool integer;
    } TYPES[] = {
        {"char", 1, true},   {"uchar", 1, true},    {"int8", 1, true},    {"uint8", 1, true},
        {"short", 2, true},  {"ushort", 2, true},   {"int16", 2, true},   {"uint16", 2, true},
        {"int", 4, true},    {"uint", 4, true},     {"int32", 4, true},   {"uint32", 4, true},
        {"float", 4, false}, {"float32", 4, false}, {"double", 8, false}, {"float64", 8, false}};
    for (const auto& t : TYPES)
        if (type == t.name)
        {
            *integer = t.integer;
            return t.size;
        }
    return 0;
}

bool ReadHeader(Check& c)
{
    std::string line;
    if (!HeaderLine(c, &line) || line != "ply")
        return Fault(c, "its first line is not \"ply\"");
    if (!HeaderLine(c, &line))
        return Fault(c, "its PLY header has no end_header line");
    std::vector<std::string> words = Words(line);
    if (words.size() != 3 || words[0] != "format" || words[2] != "1.0")
        return Fault(c, "its second line is not a PLY format line");
    if (words[1] == "ascii")
        c.format = PLY_ASCII;
    else if (words[1] == "binary_little_endian")
        c.format = PLY_LITTLE;
    else if (words[1] == "binary_big_endian")
        c.format = PLY_BIG;
    else
        return Fault(c, "its format is none of ascii, binary_little_endian, binary_big_endian");
    while (true)
    {
        if (!HeaderLine(c, &line))
            return Fault(c, "its PLY header has no end_header line");
        if (line.size() > MAX_LINE)
            return Fault(c, "a header line is longer than %zu bytes", MAX_LINE);
        words = Words(line);
        if (words.empty())
            return Fault(c, "its header holds an empty line");
        if (words[0] == "comment" || words[0] == "obj_info")
            continue;
        if (words[0] == "end_header")
            return words.size() == 1 ? true : Fault(c, "its end_header line holds more");
        if (words[0] == "element")
        {
            if (words.size() != 3)
                return Fault(c, "an element line is not \"element NAME COUNT\"");
            if (c.elements.size() == MAX_ELEMENTS)
                return Fault(c, "it has more than %zu elements", MAX_ELEMENTS);
            char* end = nullptr;
            errno = 0;
            unsigned long long count = strtoull(words[2].c_str(), &end, 10);
            if (words[2][0] == '-' || *end != '\0' || errno != 0)
                return Fault(c, "element %s has no count", words[1].c_str());
            c.elements.push_back(Element{words[1], count, {}});
            continue;
        }
        if (words[0] != "property")
            return Fault(c, "its header holds a line \"%.40s\" of no kind PLY knows",
                         words[0].c_str());
        if (c.elements.empty())
            return Fault(c, "a property comes before any element");
        Element& e = c.elements.back();
        if (e.properties.size() == MAX_PROPERTIES)
            return Fault(c, "element %s has more than %zu properties", e.name.c_str(),
                         MAX_PROPERTIES);
        Property p;
        bool countInteger = true;
        if (words.size() == 3)
        {
            p.size = TypeSize(words[1], &p.integer);
            p.countSize = 0;
            p.name = words[2];
        }
        else if (words.size() == 5 && words[1] == "list")
        {
            p.countSize = TypeSize(words[2], &countInteger);
            p.size = TypeSize(words[3], &p.integer);
            p.name = words[4];
            if (p.countSize == 0 || !countInteger)
                return Fault(c, "list %s has a length that is not a whole number", p.name.c_str());
        }
        else
            return Fault(c, "a property line is neither \"property TYPE NAME\" nor a list's");
        if (p.size == 0)
            return Fault(c, "property %s is of no type PLY knows", p.name.c_str());
        p.corners = p.countSize != 0 && e.name == "face" &&
                    (p.name == "vertex_indices" || p.name == "vertex_index");
        e.properties.push_back(p);
    }
}

// Header sanity against the file: every element with an instance has
// properties, and the file can hold its instances (a byte of binary data or
// two characters of text, at least, per value).
bool CheckCounts(Check& c)
{
    unsigned long long left = c.size - c.at;
    unsigned long long least = 0;
    for (const Element& e : c.elements)
    {
        if (e.count == 0)
            continue;
        if (e.properties.empty())
            return Fault(c, "element %s has %llu instances and no properties", e.name.c_str(),
                         e.count);
        unsigned long long each = 0;
        for (const Property& p : e.properties)
            each += c.format == PLY_ASCII
                        ? 2
                        : (unsigned long long)(p.countSize ? p.countSize : p.size);
        if (e.count > left / each || least + e.count * each > left)
            return Fault(c, "element %s claims %llu instances, more than its %llu bytes can hold",
                         e.name.c_str(), e.count, left);
        least += e.count * each;
        if (e.name == "vertex")
            c.points = e.count;
    }
    return true;
}

// A binary value at the walk, as a whole number (values of other types are only passed over).
bool BinaryValue(Check& c, int size, bool integer, long long* value)
{
    if (c.size - c.at < size_t(size))
        return false;
    unsigned char b[8];
    memcpy(b, c.data + c.at, size_t(size));
    c.at += size_t(size);
    if (!integer)
    {
        *value = 0;
        return true;
    }
    unsigned long long v = 0;
    for (int i = 0; i < size; i++)
    {
        int k = c.format == PLY_LITTLE ? size - 1 - i : i;
        v = v << 8 | b[k];
    }
    // Read without sign: a negative corner is then beyond every point.
    *value = (long long)v;
    return true;
}

// The next word of ASCII data on the current line, or false at the line's end.
bool AsciiWord(Check& c, const char** word, size_t* length)
{
    while (c.at < c.size && (c.data[c.at] == ' ' || c.data[c.at] == '\t' || c.data[c.at] == '\r'))
        c.at++;
    size_t start = c.at;
    while (c.at < c.size && (unsigned char)c.data[c.at] > ' ')
        c.at++;
    *word = c.data + start;
    *length = c.at - start;
    return *length > 0;
}

// An ASCII instance stands on a line of its own: blank lines before it, and
// nothing but blanks after it on its line.
void AsciiLineStart(Check& c)
{
    while (c.at < c.size && c.data[c.at] != '\0' && strchr(" \t\r\n", c.data[c.at]) != nullptr)
        c.at++;
}

bool AsciiLineEnd(Check& c)
{
    while (c.at < c.size && (c.data[c.at] == ' ' || c.data[c.at] == '\t' || c.data[c.at] == '\r'))
        c.at++;
    return c.at == c.size || c.data[c.at] == '\n';
}

// A number of text as PLY writes one: [+-]digits for a whole number, with a
// fraction and an exponent for others (or nan, inf); scanned here rather than
// with the C library, which is several times slower on a large file.
bool AsciiNumber(const char* word, size_t length, bool integer, long long* value)
{
    const char* p = word;
    const char* end = word + length;
    bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+'))
        p++;
    unsigned long long whole = 0;
    const char* digits = p;
    while (p < end && *p >= '0' && *p <= '9')
    {
        whole = whole < (1ull << 60) ? whole * 10 + unsigned(*p - '0') : whole;
        p++;
    }
    bool some = p > digits;
    *value = negative ? -(long long)whole : (long long)whole;
    if (integer)
        return some && p == end;
    if (!some && end - p >= 3 && (strncasecmp(p, "nan", 3) == 0 || strncasecmp(p, "inf", 3) == 0))
        return true;
    if (p < end && *p == '.')
        for (p++; p < end && *p >= '0' && *p <= '9'; p++)
            some = true;
    if (!some)
        return false;
    if (p < end && (*p == 'e' || *p == 'E'))
    {
        p++;
        if (p < end && (*p == '-' || *p == '+'))
            p++;
        const char* exponent = p;
        while (p < end && *p >= '0' && *p <= '9')
            p++;
        if (p == exponent)
            return false;
    }
    *value = 0;
    return p == end;
}

bool AsciiValue(Check& c, bool integer, long long* value)
{
    const char* word;
    size_t length;
    return AsciiWord(c, &word, &length) && AsciiNumber(word, length, integer, value);
}

bool Value(Check& c, int size, bool integer, long long* value)
{
    return c.format == PLY_ASCII ? AsciiValue(c, integer, value)
                                 : BinaryValue(c, size, integer, value);
}

bool WalkData(Check& c)
{
    for (const Element& e : c.elements)
        for (unsigned long long i = 0; i < e.count; i++)
        {
            if (c.format == PLY_ASCII)
                AsciiLineStart(c);
            for (const Property& p : e.properties)
            {
                long long value = 0;
                if (p.countSize == 0)
                {
                    if (!Value(c, p.size, p.integer, &value))
                        return Fault(c, "its data ends or breaks off in %s %llu of %llu",
                                     e.name.c_str(), i + 1, e.count);
                    continue;
                }
                long long length = 0;
                if (!Value(c, p.countSize, true, &length))
                    return Fault(c, "its data ends or breaks off in %s %llu of %llu",
                                 e.name.c_str(), i + 1, e.count);
                if (length < 0 || (unsigned long long)length > MAX_LIST)
                    return Fault(c, "list %s of %s %llu has %lld values", p.name.c_str(),
                                 e.name.c_str(), i + 1, length);
                bool corners = p.corners;
                for (long long k = 0; k < length; k++)
                {
                    if (!Value(c, p.size, p.integer, &value))
                        return Fault(c, "its data ends or breaks off in %s %llu of %llu",
                                     e.name.c_str(), i + 1, e.count);
                    if (corners && (value < 0 || (unsigned long long)value >= c.points))
                        return Fault(c, "face %llu names point %lld of %llu", i + 1, value,
                                     c.points);
                }
            }
            if (c.format == PLY_ASCII && !AsciiLineEnd(c))
                return Fault(c, "%s %llu of %llu holds more values than its properties",
                             e.name.c_str(), i + 1, e.count);
        }
    return true;
}

} // namespace

std::string OrlaGuard::PlyFault(const unsigned char* data, size_t count, uint64_t size)
{
    Check c;
    c.data = reinterpret_cast<const char*>(data);
    c.size = count;
    if (!ReadHeader(c))
        return c.fault;
    if (count < size)
        return "it is too large to be checked";
    if (!CheckCounts(c) || !WalkData(c))
        return c.fault;
    return "";
}
