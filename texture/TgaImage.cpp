// TGA header parsing and pixel order (see TgaImage.h).
#include "TgaImage.h"

#include <algorithm>
#include <cstring>

namespace
{
// Image types by their number: the pixel kind and whether runs encode them.
enum TgaKind
{
    // Pixels are indices into a colour map stored ahead of them.
    TGA_MAPPED,
    TGA_TRUE_COLOUR,
    TGA_GREY
};
} // namespace

// The run-encoded types are the plain ones plus 8, so the low three bits give the kind for both:
// 10 & 7 is 2, true colour.
static bool TgaKindOf(int type, TgaKind* kind, bool* encoded)
{
    *encoded = type >= 9;
    switch (type & 7)
    {
    case 1:
        *kind = TGA_MAPPED;
        // The mask alone would also let through numbers such as 17, whose low bits are 1 too, so
        // the full type is compared again.
        return type == 1 || type == 9;
    case 2:
        *kind = TGA_TRUE_COLOUR;
        return type == 2 || type == 10;
    case 3:
        *kind = TGA_GREY;
        return type == 3 || type == 11;
    default:
        return false;
    }
}

// Builds the value byte by byte, so neither the alignment of p nor the machine's byte order
// matters: bytes 0 and 2 give 512.
static unsigned Word(const unsigned char* p)
{
    return unsigned(p[0]) | unsigned(p[1]) << 8;
}

const char* OrlaTexture::TgaDecodableHeaderFault(const unsigned char* bytes, size_t length,
                                                 bool* sized)
{
    *sized = false;
    if (bytes == nullptr || length < TGA_HEADER_SIZE)
        return "header cut short";
    TgaKind kind = TGA_TRUE_COLOUR;
    bool encoded;
    if (!TgaKindOf(bytes[2], &kind, &encoded))
        return "not a true-colour, colour-mapped or grey image";
    if (kind == TGA_MAPPED)
    {
        if (bytes[1] != 1)
            return "colour-mapped without a colour map";
    }
    else
    {
        if (bytes[1] != 0)
            return "has a colour map";
        for (size_t i = 3; i < 8; i++)
            if (bytes[i] != 0)
                return "has a colour map";
    }
    *sized = true;
    int width = int(Word(bytes + 12)), height = int(Word(bytes + 14)), bits = bytes[16];
    if (width <= 0 || height <= 0)
        return "zero width or height";
    if (kind == TGA_TRUE_COLOUR && bits != 15 && bits != 16 && bits != 24 && bits != 32)
        return "pixel depth is not 15, 16, 24 or 32 bits";
    if (kind == TGA_GREY && bits != 8 && bits != 16)
        return "grey pixel depth is not 8 or 16 bits";
    if (kind == TGA_MAPPED)
    {
        unsigned entryBits = bytes[7];
        if (bits != 8 && bits != 16)
            return "colour index depth is not 8 or 16 bits";
        if (Word(bytes + 5) == 0)
            return "colour map is empty";
        if (entryBits != 15 && entryBits != 16 && entryBits != 24 && entryBits != 32)
            return "colour map entries are not 15, 16, 24 or 32 bits";
    }
    if ((bytes[17] & 0xC0) != 0)
        return "interleaved rows";
    return nullptr;
}

// A colour of the file (blue first, or 5-5-5 bits in a little-endian word
// whose top bit is the attribute bit) as red, green, blue, alpha; the
// attribute bit is alpha when attribute is set.
static void ColourOf(const unsigned char* p, unsigned bits, bool attribute, unsigned char out[4])
{
    if (bits <= 16)
    {
        unsigned v = Word(p);
        out[0] = (unsigned char)(((v >> 10) & 31) * 255 / 31);
        out[1] = (unsigned char)(((v >> 5) & 31) * 255 / 31);
        out[2] = (unsigned char)((v & 31) * 255 / 31);
        out[3] = attribute && (v & 0x8000) == 0 ? 0 : 255;
        return;
    }
    out[0] = p[2];
    out[1] = p[1];
    out[2] = p[0];
    out[3] = bits == 32 ? p[3] : 255;
}

// Rows into OpenGL's order, bottom row first, and each row left to right, from
// the origin corner the image descriptor names.
static void FromOrigin(TgaDecoded* out, unsigned char descriptor)
{
    const size_t pixelBytes = out->header.bitsPerPixel / 8;
    const size_t width = size_t(out->header.width), height = size_t(out->header.height);
    const size_t rowBytes = width * pixelBytes;
    unsigned char* pixels = out->pixels.data();
    if (descriptor & 0x10)
        for (size_t y = 0; y < height; y++)
            for (size_t left = 0, right = width - 1; left < right; left++, right--)
                std::swap_ranges(pixels + y * rowBytes + left * pixelBytes,
                                 pixels + y * rowBytes + (left + 1) * pixelBytes,
                                 pixels + y * rowBytes + right * pixelBytes);
    if (descriptor & 0x20)
        for (size_t bottom = 0, top = height - 1; bottom < top; bottom++, top--)
            std::swap_ranges(pixels + bottom * rowBytes, pixels + (bottom + 1) * rowBytes,
                             pixels + top * rowBytes);
}

const char* OrlaTexture::TgaDecode(const unsigned char* bytes, size_t length, TgaDecoded* out)
{
    bool sized = false;
    const char* fault = TgaDecodableHeaderFault(bytes, length, &sized);
    if (sized)
    {
        out->header.width = int(Word(bytes + 12));
        out->header.height = int(Word(bytes + 14));
    }
    if (fault != nullptr)
        return fault;
    TgaKind kind = TGA_TRUE_COLOUR;
    bool encoded;
    TgaKindOf(bytes[2], &kind, &encoded);
    const unsigned bits = bytes[16];
    const size_t pixelBytes = (bits + 7) / 8;
    const size_t pixels = size_t(out->header.width) * size_t(out->header.height);
    // The image ID (any length, not used) lies between the header and the colour map.
    size_t at = TGA_HEADER_SIZE + bytes[0];
    if (at > length)
        return "image ID cut short";

    // The colour map follows the header; entries before its first index are not stored.
    std::vector<unsigned char> map;
    unsigned first = 0, entries = 0;
    bool mapAlpha = false;
    if (kind == TGA_MAPPED)
    {
        first = Word(bytes + 3);
        entries = Word(bytes + 5);
        unsigned entryBits = bytes[7];
        size_t entryBytes = (entryBits + 7) / 8;
        if ((length - at) / entryBytes < entries)
            return "colour map cut short";
        map.resize(size_t(entries) * 4);
        for (unsigned i = 0; i < entries; i++)
            ColourOf(bytes + at + i * entryBytes, entryBits, false, &map[4 * size_t(i)]);
        mapAlpha = entryBits == 32;
        at += entries * entryBytes;
    }
    // 16-bit pixels carry their attribute bit as alpha when the descriptor counts one.
    const bool attribute = kind == TGA_TRUE_COLOUR && bits == 16 && (bytes[17] & 0x0F) != 0;
    bool alpha = kind == TGA_TRUE_COLOUR ? bits == 32 || attribute
                 : kind == TGA_GREY      ? bits == 16
                                         : mapAlpha;
    out->header.bitsPerPixel = alpha ? 32 : 24;
    const size_t outBytes = alpha ? 4 : 3;

    // Plain images must hold every pixel they announce, as before anything is allocated.
    if (!encoded && (length - at) / pixelBytes < pixels)
        return "pixel data cut short";
    if (pixels > TGA_MAX_PIXELS)
        return "more than 67108864 pixels";
    out->pixels.assign(pixels * outBytes, 0);

    unsigned char* write = out->pixels.data();
    size_t done = 0;
    while (done < pixels)
    {
        // A packet: a run of one pixel repeated, or raw pixels; a plain image is one raw packet.
        size_t count = pixels - done;
        bool run = false;
        if (encoded)
        {
            if (at >= length)
                return "pixel data cut short";
            unsigned char head = bytes[at++];
            run = (head & 0x80) != 0;
            count = (head & 0x7F) + 1u;
            if (count > pixels - done)
                return "a run goes past the end of the image";
        }
        size_t stored = run ? 1 : count;
        if ((length - at) / pixelBytes < stored)
            return "pixel data cut short";
        for (size_t i = 0; i < count; i++)
        {
            const unsigned char* p = bytes + at + (run ? 0 : i * pixelBytes);
            unsigned char rgba[4];
            if (kind == TGA_TRUE_COLOUR)
                ColourOf(p, bits, attribute, rgba);
            else if (kind == TGA_GREY)
                rgba[0] = rgba[1] = rgba[2] = p[0], rgba[3] = bits == 16 ? p[1] : 255;
            else
            {
                unsigned index = bits == 8 ? p[0] : Word(p);
                if (index < first || index - first >= entries)
                    return "colour index beyond the colour map";
                memcpy(rgba, &map[4 * size_t(index - first)], 4);
            }
            memcpy(write, rgba, outBytes);
            write += outBytes;
        }
        at += stored * pixelBytes;
        done += count;
    }
    // Writers that count the attribute bit but never set it mean an opaque image.
    if (attribute)
    {
        bool anyOpaque = false;
        for (size_t i = 3; i < out->pixels.size() && !anyOpaque; i += 4)
            anyOpaque = out->pixels[i] != 0;
        for (size_t i = 3; i < out->pixels.size() && !anyOpaque; i += 4)
            out->pixels[i] = 255;
    }
    FromOrigin(out, bytes[17]);
    return nullptr;
}
