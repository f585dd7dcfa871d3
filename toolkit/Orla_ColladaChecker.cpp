// The check of COLLADA files before libassimp reads them (see Orla_ColladaChecker.h).
#include "Orla_ColladaChecker.h"
#include "Orla_ModelGuard.h"

#include <cctype>
#include <cstring>

namespace
{

// The elements whose text libassimp reads as numbers.
const char* const NUMERIC[] = {"float_array", "int_array", "p",      "v",     "vcount",
                               "matrix",      "translate", "rotate", "scale", "lookat",
                               "skew",        "color",     "float"};

// The count attribute of a start tag, or -1 when it has none.
long CountOf(const char* tag, const char* end)
{
    static const char name[] = " count=";
    // The bound keeps p[7] and the first byte after the quote inside the tag; the leading space in
    // name keeps an attribute that merely ends in "count" from matching.
    for (const char* p = tag; p + sizeof name < end; p++)
        if (memcmp(p, name, sizeof name - 1) == 0 && (p[7] == '"' || p[7] == '\''))
        {
            // The text is not ended by a zero byte: the digits are read here.
            const char* digit = p + 8;
            long count = 0;
            // The limit ends the loop once count reaches 1000000000, so a longer run of digits
            // stops on a digit instead of a quote and gives -2, as count="" and count="12a" do;
            // count="12" gives 12.
            while (digit < end && isdigit((unsigned char)*digit) && count < 1000000000L)
                count = count * 10 + (*digit++ - '0');
            return digit > p + 8 && digit < end && (*digit == '"' || *digit == '\'') ? count : -2;
        }
    return -1;
}

} // namespace

std::string OrlaGuard::ColladaFault(const unsigned char* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const char* end = text + size;
    if (memchr(text, 0, size) != nullptr)
        return "its text holds a zero byte";
    for (const char* at = text; (at = (const char*)memchr(at, '<', size_t(end - at))) != nullptr;)
    {
        const char* name = ++at;
        // An end tag such as </p> stops at its slash with length 0 and so matches no name, and
        // <param> has length 5 and is not taken for p.
        while (at < end && (isalnum((unsigned char)*at) || *at == '_'))
            at++;
        size_t length = size_t(at - name);
        const char* numeric = nullptr;
        for (const char* n : NUMERIC)
            if (strlen(n) == length && memcmp(n, name, length) == 0)
                numeric = n;
        if (numeric == nullptr || at == end ||
            !(isspace((unsigned char)*at) || *at == '>' || *at == '/'))
            continue;
        const char* close = (const char*)memchr(at, '>', size_t(end - at));
        if (close == nullptr)
            return std::string("its element ") + numeric + " is cut short";
        long count = CountOf(at, close);
        if (count == -2)
            return std::string("an element ") + numeric + " has a count that is no number";
        // With nothing between the tags, a count of 0 or none at all (-1) passes.
        if (close[-1] == '/')
        {
            if (count > 0)
                return std::string("an empty element ") + numeric + " claims values";
            at = close + 1;
            continue;
        }
        const char* stop = (const char*)memchr(close, '<', size_t(end - close));
        if (stop == nullptr)
            return std::string("its element ") + numeric + " is cut short";
        long values = 0;
        // Words are split at blanks within close + 1 to stop; blanks before stop leave an empty
        // word, which ends the loop without being counted.
        for (const char* p = close + 1; p < stop;)
        {
            while (p < stop && isspace((unsigned char)*p))
                p++;
            const char* word = p;
            while (p < stop && !isspace((unsigned char)*p))
                p++;
            if (p == word)
                break;
            if (!OrlaGuard::TextNumber(word, p))
                return std::string("an element ") + numeric + " at byte " +
                       std::to_string(word - text) + " holds a value that is no number";
            values++;
        }
        // Without a count attribute any number of values passes; count="3" over "1 2" leaves
        // values at 2 and is refused.
        if (count >= 0 && values != count)
            return std::string("an element ") + numeric + " at byte " +
                   std::to_string(name - text) + " claims " + std::to_string(count) +
                   " values and holds " + std::to_string(values);
        // stop is left on its '<', so the next search finds that tag and checks it too.
        at = stop;
    }
    return "";
}
