// The check of glTF files before libassimp reads them (see Orla_GltfChecker.h).
#include "Orla_GltfChecker.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace
{

// Far more than a glTF file's JSON needs; the check reads no further.
const uint64_t JSON_CAP = uint64_t(64) << 20;
// Deeper nesting than any glTF file has; a recursive parser's stack stays small.
const int MAX_DEPTH = 64;
// libassimp's JSON parser refuses numbers beyond a double's range.
const int MAX_EXPONENT = 300;

// Reads four bytes lowest first: 14 00 00 00 in hex gives 20. The top byte is widened before its
// shift, since a value of 128 or more would reach an int's sign bit. The 64-bit result keeps sums
// such as 20 + Word(...) from wrapping.
uint64_t Word(const unsigned char* p)
{
    return uint64_t(p[0] | p[1] << 8 | p[2] << 16) | uint64_t(p[3]) << 24;
}

// A JSON text, checked as standard JSON by recursive descent, noting the
// asset's version and the skins' keys on the way.
struct Json
{
    // The next unread byte. The text need not end in a zero byte, so p is compared with end before
    // it is read.
    const char* p;
    const char* end;
    // Set by Fail and never cleared.
    bool broken = false;
    bool assetIsObject = false;
    bool hasVersion = false;
    std::string version;
    bool profileNotObject = false;
    // This and inverseBindMatrices count keys by name, at any depth and in any object.
    size_t joints = 0;
    size_t inverseBindMatrices = 0;
};

void Blanks(Json& j)
{
    while (j.p < j.end && (*j.p == ' ' || *j.p == '\t' || *j.p == '\r' || *j.p == '\n'))
        j.p++;
}

// Returns false so that callers can fail and return in one statement. p stays where it stopped,
// and GltfFault reports that position.
bool Fail(Json& j)
{
    j.broken = true;
    return false;
}

// A data address's base64 text holds only the letters of base64, its padding
// at the end: libassimp leaks the buffer of one that does not.
bool DataUri(Json&, const char* text, const char* end)
{
    if (end - text < 5 || memcmp(text, "data:", 5) != 0)
        return true;
    static const char mark[] = ";base64,";
    const char* at = std::search(text, end, mark, mark + sizeof mark - 1);
    // A data address without the base64 mark passes unchecked.
    if (at == end)
        return true;
    at += sizeof mark - 1;
    const char* padding = end;
    while (padding > at && padding[-1] == '=')
        padding--;
    // Padding counts towards the multiple of four: "TQ==" has four characters, two of them
    // padding, and passes; "T===" has three of padding and fails.
    if (end - padding > 2 || (end - at) % 4 != 0)
        return false;
    for (; at < padding; at++)
        if (!isalnum((unsigned char)*at) && *at != '+' && *at != '/')
            return false;
    return true;
}

// Checks a string and steps past its closing quote. What goes to out serves only for comparing
// names, not as decoded text: an escape becomes '?', and plain characters are dropped once it
// holds 64. A null out only checks.
bool ParseString(Json& j, std::string* out)
{
    if (j.p >= j.end || *j.p != '"')
        return Fail(j);
    const char* start = j.p;
    j.p++;
    while (j.p < j.end && *j.p != '"')
    {
        unsigned char c = (unsigned char)*j.p;
        // JSON allows control characters in strings only as escapes.
        if (c < 32)
            return Fail(j);
        if (c == '\\')
        {
            j.p++;
            if (j.p >= j.end)
                return Fail(j);
            // p stands on the character after the backslash. In the other branch strchr would also
            // match its list's closing zero, so a zero byte is refused separately.
            if (*j.p == 'u')
            {
                // Five bytes are the u and its four hex digits.
                if (j.end - j.p < 5)
                    return Fail(j);
                for (int k = 1; k <= 4; k++)
                    if (!isxdigit((unsigned char)j.p[k]))
                        return Fail(j);
                // Stops on the last hex digit; the step at the loop's end passes it.
                j.p += 4;
            }
            else if (strchr("\"\\/bfnrt", *j.p) == nullptr || *j.p == '\0')
                return Fail(j);
            if (out != nullptr)
                out->push_back('?');
        }
        else if (out != nullptr && out->size() < 64)
            out->push_back(char(c));
        j.p++;
    }
    if (j.p >= j.end)
        return Fail(j);
    j.p++;
    // p is already past the closing quote, so p - 1 ends the text between the quotes.
    return DataUri(j, start + 1, j.p - 1) || Fail(j);
}

// Does not call Fail itself: the caller decides whether a lack of digits is a fault.
bool Digits(Json& j)
{
    const char* start = j.p;
    while (j.p < j.end && *j.p >= '0' && *j.p <= '9')
        j.p++;
    return j.p > start;
}

bool ParseNumber(Json& j)
{
    if (j.p < j.end && *j.p == '-')
        j.p++;
    // A leading zero stands alone. Of "01" only the 0 is taken, and the caller then meets a 1
    // where it needs a comma or a closing bracket.
    if (j.p < j.end && *j.p == '0')
        j.p++;
    else if (!Digits(j))
        return Fail(j);
    if (j.p < j.end && *j.p == '.')
    {
        j.p++;
        if (!Digits(j))
            return Fail(j);
    }
    if (j.p < j.end && (*j.p == 'e' || *j.p == 'E'))
    {
        j.p++;
        if (j.p < j.end && (*j.p == '+' || *j.p == '-'))
            j.p++;
        const char* start = j.p;
        if (!Digits(j))
            return Fail(j);
        long exponent = 0;
        // Stopping once the limit is passed keeps a long run of digits from overflowing: 99999
        // ends the loop at 999. The sign plays no part, so e-301 is refused like e301.
        for (const char* d = start; d < j.p && exponent <= MAX_EXPONENT; d++)
            exponent = exponent * 10 + (*d - '0');
        if (exponent > MAX_EXPONENT)
            return Fail(j);
    }
    return true;
}

// Where a value stands, for the keys the check notes.
enum Place
{
    ROOT,
    TOP_MEMBER,
    ASSET,
    OTHER
};

// Declared ahead because objects and arrays call it for their values, and it calls them in turn.
bool ParseValue(Json& j, int depth, Place place);

bool ParseObject(Json& j, int depth, Place place)
{
    j.p++;
    Blanks(j);
    // The empty object is handled here because the loop demands a key each time round; so a comma
    // before the closing brace fails.
    if (j.p < j.end && *j.p == '}')
    {
        j.p++;
        return true;
    }
    bool seenAsset = false, seenVersion = false, seenProfile = false;
    while (true)
    {
        Blanks(j);
        std::string key;
        if (!ParseString(j, &key))
            return false;
        Blanks(j);
        if (j.p >= j.end || *j.p != ':')
            return Fail(j);
        j.p++;
        Blanks(j);
        Place inner = OTHER;
        if (place == ROOT)
        {
            // Of a key given twice, the first counts.
            inner = key == "asset" && !seenAsset ? ASSET : TOP_MEMBER;
            if (key == "asset" && !seenAsset)
            {
                seenAsset = true;
                // Looks at the value's first character before parsing moves p past it.
                j.assetIsObject = j.p < j.end && *j.p == '{';
            }
        }
        if (key == "joints")
            j.joints++;
        if (key == "inverseBindMatrices")
            j.inverseBindMatrices++;
        // A string version is parsed here to keep its text. One of another type goes through
        // ParseValue and leaves hasVersion false.
        if (place == ASSET && key == "version" && !seenVersion && j.p < j.end && *j.p == '"')
        {
            j.hasVersion = true;
            if (!ParseString(j, &j.version))
                return false;
        }
        else
        {
            if (place == ASSET && key == "profile" && !seenProfile)
                j.profileNotObject = j.p >= j.end || *j.p != '{';
            if (!ParseValue(j, depth + 1, inner))
                return false;
        }
        if (place == ASSET)
        {
            // Marked whatever the value's type, so a later duplicate cannot replace a first
            // version that was no string.
            seenVersion = seenVersion || key == "version";
            seenProfile = seenProfile || key == "profile";
        }
        Blanks(j);
        if (j.p < j.end && *j.p == ',')
        {
            j.p++;
            continue;
        }
        if (j.p < j.end && *j.p == '}')
        {
            j.p++;
            return true;
        }
        return Fail(j);
    }
}

bool ParseArray(Json& j, int depth)
{
    j.p++;
    Blanks(j);
    if (j.p < j.end && *j.p == ']')
    {
        j.p++;
        return true;
    }
    while (true)
    {
        Blanks(j);
        // Elements are OTHER, so an "asset" key inside an array is not taken for the file's own.
        if (!ParseValue(j, depth + 1, OTHER))
            return false;
        Blanks(j);
        if (j.p < j.end && *j.p == ',')
        {
            j.p++;
            continue;
        }
        if (j.p < j.end && *j.p == ']')
        {
            j.p++;
            return true;
        }
        return Fail(j);
    }
}

bool Literal(Json& j, const char* word)
{
    size_t length = strlen(word);
    // The remaining length is compared first, so memcmp stays within the text.
    if (size_t(j.end - j.p) < length || memcmp(j.p, word, length) != 0)
        return Fail(j);
    j.p += length;
    return true;
}

bool ParseValue(Json& j, int depth, Place place)
{
    // The root has depth 0 and each object or array adds 1, so depth 64 passes and 65 fails. This
    // bounds the recursion.
    if (depth > MAX_DEPTH || j.p >= j.end)
        return Fail(j);
    char c = *j.p;
    if (c == '{')
        return ParseObject(j, depth, place == ROOT ? ROOT : place == ASSET ? ASSET : OTHER);
    // Only an object may be the root.
    if (place == ROOT)
        return Fail(j);
    if (c == '[')
        return ParseArray(j, depth);
    if (c == '"')
        return ParseString(j, nullptr);
    if (c == 't')
        return Literal(j, "true");
    if (c == 'f')
        return Literal(j, "false");
    if (c == 'n')
        return Literal(j, "null");
    // Any other character ends up here and fails unless it starts a number.
    return ParseNumber(j);
}

} // namespace

size_t OrlaGuard::GltfJsonBytes(const unsigned char* head, size_t count, uint64_t size)
{
    // The JSON starts at byte 20, after a 12-byte header and the first chunk's 8-byte one, whose
    // length field is at byte 12. A chunk of 1000 bytes in a file of 5000 gives 1020.
    if (count >= 20 && memcmp(head, "glTF", 4) == 0)
        return size_t(std::min(20 + Word(head + 12), std::min(JSON_CAP, size)));
    return size_t(std::min(JSON_CAP, size));
}

std::string OrlaGuard::GltfFault(const unsigned char* data, size_t count, uint64_t size)
{
    const char* json = reinterpret_cast<const char*>(data);
    size_t length = count;
    if (count >= 4 && memcmp(data, "glTF", 4) == 0)
    {
        // libassimp allocates what a chunk's length says before it reads the chunk.
        if (count < 20)
            return "its binary glTF header is cut short";
        if (Word(data + 4) != 2)
            return "its binary glTF header names version " + std::to_string(Word(data + 4)) +
                   ", not 2";
        if (Word(data + 8) != size)
            return "its binary glTF header claims " + std::to_string(Word(data + 8)) +
                   " bytes of " + std::to_string(size);
        if (memcmp(data + 16, "JSON", 4) != 0 || Word(data + 12) > size - 20 ||
            20 + Word(data + 12) > count)
            return "its first chunk is not JSON within the file";
        uint64_t at = 20 + Word(data + 12);
        // Looked at only when the second chunk's 8-byte header is among the bytes handed in.
        // Testing at + 8 against size first keeps size - at - 8 from wrapping.
        if (at + 8 <= size && at + 8 <= count && Word(data + size_t(at)) > size - at - 8)
            return "its second chunk claims more bytes than the file holds";
        json += 20;
        length = size_t(Word(data + 12));
    }
    else if (count < size)
        return "its JSON is too large to be checked";
    Json j;
    j.p = json;
    j.end = json + length;
    // A byte-order mark may open a text file.
    if (length >= 3 && memcmp(json, "\xEF\xBB\xBF", 3) == 0)
        j.p += 3;
    Blanks(j);
    bool parsed = ParseValue(j, 0, ROOT);
    // After these blanks p must stand exactly at the end, so anything following the root object is
    // refused. The byte reported counts from the JSON's start, not the file's.
    Blanks(j);
    // Padding of a binary chunk is blanks; a text file may end in zero bytes no more.
    if (!parsed || j.broken || j.p != j.end)
        return "its JSON is broken at byte " + std::to_string(j.p - json);
    // Only the version's first character is compared: "2.0" and "2.1" pass, "1.0" does not.
    if (!j.assetIsObject || !j.hasVersion || j.version.empty() || j.version[0] != '2' ||
        j.profileNotObject)
        return "its asset names no glTF version 2, the only one the toolkit reads";
    // A glTF skin without inverse bind matrices, which glTF allows, makes
    // libassimp 5.2 crash (its issue 3465).
    if (j.joints > j.inverseBindMatrices)
        return "a glTF skin without inverse bind matrices, which libassimp cannot read";
    return "";
}
