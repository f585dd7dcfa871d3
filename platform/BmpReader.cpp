// Our BMP reader (see BmpReader.h). All offsets and sizes are 64-bit and
// compared with the bytes present before anything is read at them.
#include "BmpReader.h"
#include "FileCheck.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace
{

// ReadLayout accepts only these four info header sizes. The size then decides the field widths,
// the palette entry size and where the bit-field masks lie.
enum
{
    FILE_HEADER_SIZE = 14,
    CORE_HEADER_SIZE = 12,
    INFO_HEADER_SIZE = 40,
    V4_HEADER_SIZE = 108,
    V5_HEADER_SIZE = 124
};

enum
{
    BI_RGB = 0,
    BI_RLE8 = 1,
    BI_RLE4 = 2,
    BI_BITFIELDS = 3
};

// Largest width or height taken, 65536. It bounds the row and image sizes, so their 64-bit
// products cannot overflow.
const int64_t MAX_DIMENSION = 1 << 16;

// One colour channel taken from a pixel by its bit-field mask.
struct Channel
{
    uint32_t mask;
    int shift;
    // The mask shifted down, so the channel's largest raw value: 31 for five bits. ChannelValue
    // divides by it, and MakeChannel never leaves it zero on success.
    uint32_t max;
};

// What ReadLayout learns from the headers and the decoders work from. The channels are filled only
// for 16 and 32 bits, the palette only for 8 bits or fewer.
struct Layout
{
    int64_t width;
    int64_t height; // rows, always positive
    bool topDown;
    int bits;
    uint32_t compression;
    Channel red, green, blue;
    unsigned char palette[256][3]; // red, green, blue
    uint32_t paletteSize;
};

// Little-endian whatever the machine's byte order, and read bytewise, so p needs no alignment. The
// caller checks that the bytes are present.
uint16_t U16(const unsigned char* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t U32(const unsigned char* p)
{
    // Each byte is widened first: shifted left by 24 as a plain int, a top byte of 0x80 or more
    // would overflow into the sign.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

int32_t S32(const unsigned char* p)
{
    return int32_t(U32(p));
}

// Returns false so that a check can fail in one statement; functions that return a pointer drop
// the false with a comma and nullptr. Only the pointer is stored, so the text must outlive the
// call.
bool Fail(const char** error, const char* reason)
{
    if (error)
        *error = reason;
    return false;
}

// A mask must be one run of set bits; the channel's value is scaled to 0..255.
bool MakeChannel(uint32_t mask, Channel* channel)
{
    // A zero mask has no lowest set bit for the loop below to stop at.
    if (mask == 0)
        return false;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0)
        ++shift;
    uint32_t bits = mask >> shift;
    // A run of ones shares no bit with itself plus one. Mask 0x07E0 gives bits 63, and 63 & 64 is
    // 0; mask 0x0500 gives bits 5, and 5 & 6 is 4, so it is refused. For a full 32-bit mask the
    // sum wraps to 0 and passes.
    if ((bits & (bits + 1)) != 0)
        return false;
    channel->mask = mask;
    channel->shift = shift;
    channel->max = bits;
    return true;
}

// Rounds to nearest: a five-bit 16 becomes (16 * 255 + 15) / 31 = 132, and 31 becomes 255. The
// product is taken in 64 bits, since a wide channel times 255 overflows 32.
unsigned char ChannelValue(const Channel& channel, uint32_t pixel)
{
    uint64_t value = (pixel & channel.mask) >> channel.shift;
    return (unsigned char)((value * 255 + channel.max / 2) / channel.max);
}

// The masks may not overlap and, for 16-bit pixels, must lie in the low 16 bits. On failure some
// channels may already be written, so the layout must not be used.
bool MakeChannels(uint32_t r, uint32_t g, uint32_t b, int bits, Layout* layout)
{
    if (!MakeChannel(r, &layout->red) || !MakeChannel(g, &layout->green) ||
        !MakeChannel(b, &layout->blue))
        return false;
    if ((r & g) || (r & b) || (g & b))
        return false;
    if (bits == 16 && ((r | g | b) >> 16) != 0)
        return false;
    return true;
}

// Indexed pixels from both decoders are written here, so this one test keeps palette reads within
// the entries the data supplied.
bool SetIndexed(const Layout& layout, unsigned char* out, uint32_t index)
{
    if (index >= layout.paletteSize)
        return false;
    memcpy(out, layout.palette[index], 3);
    return true;
}

// Bytes of one uncompressed row: its pixels' bits rounded up to four bytes.
uint64_t RowBytes(const Layout& layout)
{
    // Three 24-bit pixels take 72 bits: (72 + 31) / 32 = 3 words, so 12 bytes, three of them
    // padding.
    return ((uint64_t(layout.width) * layout.bits + 31) / 32) * 4;
}

// Uncompressed rows, which the caller has checked the data to hold; row i of
// the file is written to its place counted from the bottom.
bool DecodeRows(const Layout& layout, const unsigned char* pixels, unsigned char* out,
                const char** error)
{
    const uint64_t rowBytes = RowBytes(layout);
    for (int64_t row = 0; row < layout.height; ++row)
    {
        const unsigned char* src = pixels + row * rowBytes;
        // With 3 rows stored top-down, file row 0 goes to output row 2; stored bottom-up, it goes
        // to output row 0.
        int64_t outRow = layout.topDown ? layout.height - 1 - row : row;
        unsigned char* dst = out + outRow * layout.width * 3;
        for (int64_t x = 0; x < layout.width; ++x, dst += 3)
        {
            switch (layout.bits)
            {
            case 1:
            case 4:
            case 8:
            {
                int64_t bit = x * layout.bits;
                // The leftmost pixel sits in the byte's highest bits. At 4 bits per pixel, x = 3
                // starts at bit 12: byte 1, shift 8 - 4 - 4 = 0, the low half.
                int shift = 8 - layout.bits - int(bit % 8);
                uint32_t index = (src[bit / 8] >> shift) & ((1u << layout.bits) - 1);
                if (!SetIndexed(layout, dst, index))
                    return Fail(error, "pixel index outside the palette");
                break;
            }
            case 16:
            {
                uint32_t pixel = U16(src + x * 2);
                dst[0] = ChannelValue(layout.red, pixel);
                dst[1] = ChannelValue(layout.green, pixel);
                dst[2] = ChannelValue(layout.blue, pixel);
                break;
            }
            case 24:
                dst[0] = src[x * 3 + 2];
                dst[1] = src[x * 3 + 1];
                dst[2] = src[x * 3];
                break;
            default: // 32
            {
                uint32_t pixel = U32(src + x * 4);
                dst[0] = ChannelValue(layout.red, pixel);
                dst[1] = ChannelValue(layout.green, pixel);
                dst[2] = ChannelValue(layout.blue, pixel);
                break;
            }
            }
        }
    }
    return true;
}

// RLE8 and RLE4: runs, absolute blocks, end of line, delta and end of bitmap.
// Pixels the stream never sets stay black. Rows count from the bottom.
bool DecodeRle(const Layout& layout, const unsigned char* data, uint64_t available,
               unsigned char* out, const char** error)
{
    const bool four = layout.compression == BI_RLE4;
    int64_t x = 0;
    int64_t y = 0;
    uint64_t at = 0;
    // Each step begins with a pair of bytes. A nonzero first byte is a run length; after a zero
    // one, the second is a code (0 to 2) or the length of an absolute block.
    while (at + 2 <= available)
    {
        unsigned count = data[at];
        unsigned value = data[at + 1];
        at += 2;
        if (count > 0)
        {
            // End-of-line and delta codes may leave x at the width or y at or beyond the height;
            // that is accepted until something is drawn there. A run never wraps to the next line.
            if (y >= layout.height || x + count > layout.width)
                return Fail(error, "RLE run outside the image");
            unsigned char* dst = out + (y * layout.width + x) * 3;
            for (unsigned i = 0; i < count; ++i, dst += 3)
            {
                // An RLE4 run alternates the two halves of value, high half first: 0x12 with count
                // 3 gives the indexes 1, 2, 1.
                uint32_t index = four ? ((i % 2) ? (value & 15u) : (value >> 4)) : value;
                if (!SetIndexed(layout, dst, index))
                    return Fail(error, "pixel index outside the palette");
            }
            x += count;
            continue;
        }
        if (value == 0)
        {
            x = 0;
            ++y;
        }
        else if (value == 1)
        {
            return true;
        }
        else if (value == 2)
        {
            if (at + 2 > available)
                return Fail(error, "RLE data cut short");
            // y counts from the bottom, so a delta moves right and up. The pixels it skips keep
            // the black that Parse filled in.
            x += data[at];
            y += data[at + 1];
            at += 2;
            if (x > layout.width || y > layout.height)
                return Fail(error, "RLE delta outside the image");
        }
        else
        {
            // Two RLE4 pixels share a byte, and a block is padded to an even length: 5 pixels take
            // 3 bytes, padded to 4. The pad byte must be present too.
            uint64_t bytes = four ? (value + 1) / 2 : value;
            uint64_t padded = bytes + (bytes & 1);
            if (at + padded > available)
                return Fail(error, "RLE data cut short");
            if (y >= layout.height || x + value > layout.width)
                return Fail(error, "RLE run outside the image");
            unsigned char* dst = out + (y * layout.width + x) * 3;
            for (unsigned i = 0; i < value; ++i, dst += 3)
            {
                uint32_t index =
                    four ? ((i % 2) ? (data[at + i / 2] & 15u) : (data[at + i / 2] >> 4))
                         : data[at + i];
                if (!SetIndexed(layout, dst, index))
                    return Fail(error, "pixel index outside the palette");
            }
            x += value;
            at += padded;
        }
    }
    // Some writers end the data without the end-of-bitmap marker.
    if (at != available)
        return Fail(error, "RLE data cut short");
    return true;
}

// Reads and checks the headers, masks and palette from the info header at
// headerAt. pixelOffset < 0: the pixels follow the masks and the colour table
// (a bitmap resource). On success *pixelsAt is where the pixel block starts.
bool ReadLayout(const unsigned char* bytes, uint64_t length, uint64_t headerAt, int64_t pixelOffset,
                Layout* layout, uint64_t* pixelsAt, const char** error)
{
    if (headerAt + 4 > length)
        return Fail(error, "file too short for its headers");
    const unsigned char* h = bytes + headerAt;
    uint32_t headerSize = U32(h);
    if (headerSize != CORE_HEADER_SIZE && headerSize != INFO_HEADER_SIZE &&
        headerSize != V4_HEADER_SIZE && headerSize != V5_HEADER_SIZE)
        return Fail(error, "unsupported info header size");
    if (headerAt + headerSize > length)
        return Fail(error, "file too short for its headers");

    const bool core = headerSize == CORE_HEADER_SIZE;
    int64_t width, height;
    uint32_t planes, clrUsed = 0;
    // Core palettes have three bytes per entry; the others have a fourth, which is not read.
    const uint64_t entrySize = core ? 3 : 4;
    if (core)
    {
        width = U16(h + 4);
        height = U16(h + 6);
        planes = U16(h + 8);
        layout->bits = U16(h + 10);
        layout->compression = BI_RGB;
    }
    else
    {
        width = S32(h + 4);
        height = S32(h + 8);
        planes = U16(h + 12);
        layout->bits = U16(h + 14);
        layout->compression = U32(h + 16);
        clrUsed = U32(h + 32);
    }
    const int bits = layout->bits;
    const uint32_t compression = layout->compression;
    layout->topDown = height < 0;
    layout->width = width;
    // The height was widened to 64 bits first, so even -2147483648 can be negated; the size limit
    // below then refuses it.
    layout->height = height < 0 ? -height : height;

    if (planes != 1)
        return Fail(error, "plane count is not 1");
    if (width <= 0 || height == 0)
        return Fail(error, "width or height is zero or negative");
    if (layout->width > MAX_DIMENSION || layout->height > MAX_DIMENSION ||
        uint64_t(layout->width) * uint64_t(layout->height) > BMP_MAX_PIXELS)
        return Fail(error, "image too large");

    uint64_t tableAt = headerAt + headerSize;
    if (compression == BI_RGB)
    {
        bool known = bits == 1 || bits == 4 || bits == 8 || bits == 24 ||
                     (!core && (bits == 16 || bits == 32));
        if (!known)
            return Fail(error, "unsupported bit count");
        // These fixed masks always pass the checks, so the result is not tested. A 16-bit pixel
        // has five bits per channel and an unused top bit.
        if (bits == 16)
            MakeChannels(0x7C00, 0x03E0, 0x001F, 16, layout);
        else if (bits == 32)
            MakeChannels(0xFF0000, 0xFF00, 0xFF, 32, layout);
    }
    else if (compression == BI_RLE8 || compression == BI_RLE4)
    {
        if (bits != (compression == BI_RLE8 ? 8 : 4))
            return Fail(error, "RLE compression with a wrong bit count");
        // DecodeRle places rows from the bottom only and does not look at topDown.
        if (layout->topDown)
            return Fail(error, "RLE compression with top-down rows");
    }
    else if (compression == BI_BITFIELDS)
    {
        if (bits != 16 && bits != 32)
            return Fail(error, "bit fields with a wrong bit count");
        if (headerSize == INFO_HEADER_SIZE)
        {
            // The three masks follow the 40-byte header.
            if (tableAt + 12 > length)
                return Fail(error, "file too short for its bit-field masks");
            // Moves the table's start past the masks, so that neither a colour table nor the
            // pixels can overlap them.
            tableAt += 12;
        }
        // Offset 40 serves both cases: it is just past a 40-byte header, and in the longer headers
        // the masks are fields at that offset.
        const unsigned char* masks = h + 40;
        if (!MakeChannels(U32(masks), U32(masks + 4), U32(masks + 8), bits, layout))
            return Fail(error, "bad bit-field masks");
    }
    else
    {
        return Fail(error, "unsupported compression");
    }

    uint64_t tableBytes;
    if (bits <= 8)
    {
        uint32_t most = 1u << bits;
        // At 4 bits, clrUsed 0 gives 16 entries, 10 gives 10, and 17 is refused below. That cap
        // also keeps the loop within the palette array.
        layout->paletteSize = clrUsed ? clrUsed : most;
        if (layout->paletteSize > most)
            return Fail(error, "palette larger than the bit count allows");
        tableBytes = layout->paletteSize * entrySize;
        if (tableAt + tableBytes > length)
            return Fail(error, "file too short for its palette");
        for (uint32_t i = 0; i < layout->paletteSize; ++i)
        {
            const unsigned char* entry = bytes + tableAt + i * entrySize;
            // Entries are stored blue, green, red; the layout keeps them red first, as the output
            // needs.
            layout->palette[i][0] = entry[2];
            layout->palette[i][1] = entry[1];
            layout->palette[i][2] = entry[0];
        }
    }
    else
    {
        // An optional colour table (a display hint) may sit before the pixels.
        tableBytes = uint64_t(clrUsed) * entrySize;
    }

    if (pixelOffset < 0)
    {
        *pixelsAt = tableAt + tableBytes;
        if (*pixelsAt > length)
            return Fail(error, "file too short for its colour table");
    }
    else
    {
        *pixelsAt = uint64_t(pixelOffset);
        // A palette in use must end before the pixels. The optional table of a deeper image is not
        // counted, since the file's own offset says where its pixels start.
        uint64_t firstFree = bits <= 8 ? tableAt + tableBytes : tableAt;
        if (*pixelsAt < firstFree || *pixelsAt > length)
            return Fail(error, "pixel offset outside the file");
    }
    return true;
}

// Common path of files and resources: ReadLayout checks everything, then one decoder fills a new
// buffer. The caller releases the image with BmpFree; on failure the result is null and nothing
// stays allocated.
BmpImage* Parse(const unsigned char* bytes, uint64_t length, uint64_t headerAt, int64_t pixelOffset,
                const char** error)
{
    if (bytes == nullptr)
        return Fail(error, "no data"), nullptr;
    Layout layout = {};
    uint64_t pixelsAt = 0;
    if (!ReadLayout(bytes, length, headerAt, pixelOffset, &layout, &pixelsAt, error))
        return nullptr;

    // Sizes are capped (ReadLayout), and uncompressed rows must all be in the
    // data, before anything is allocated; run-length data may stop early.
    const bool rle = layout.compression == BI_RLE8 || layout.compression == BI_RLE4;
    // ReadLayout keeps pixelsAt at or below length, so the subtraction cannot wrap.
    if (!rle && RowBytes(layout) * uint64_t(layout.height) > length - pixelsAt)
        return Fail(error, "pixel data shorter than the image"), nullptr;
    uint64_t pixelCount = uint64_t(layout.width) * uint64_t(layout.height);
    unsigned char* out = new (std::nothrow) unsigned char[pixelCount * 3];
    BmpImage* image = new (std::nothrow) BmpImage;
    bool decoded = false;
    if (out == nullptr || image == nullptr)
        Fail(error, "out of memory");
    else if (rle)
    {
        // Run-length data may leave pixels unset, so the buffer must start out black. DecodeRows
        // writes every pixel and needs no fill.
        memset(out, 0, pixelCount * 3);
        decoded = DecodeRle(layout, bytes + pixelsAt, length - pixelsAt, out, error);
    }
    else
        decoded = DecodeRows(layout, bytes + pixelsAt, out, error);
    if (!decoded)
    {
        // image->data is not set yet, so the buffer is freed on its own. Deleting null does
        // nothing, which covers a single failed allocation.
        delete[] out;
        delete image;
        return nullptr;
    }
    image->sizeX = int(layout.width);
    image->sizeY = int(layout.height);
    image->data = out;
    return image;
}

} // namespace

BmpImage* OrlaPlatform::BmpParseFile(const unsigned char* bytes, size_t length, const char** error)
{
    if (bytes == nullptr || length < FILE_HEADER_SIZE)
        return Fail(error, "file too short for its headers"), nullptr;
    if (bytes[0] != 'B' || bytes[1] != 'M')
        return Fail(error, "not a BMP file"), nullptr;
    // The pixel offset is read unsigned and then widened, so a large one cannot turn negative and
    // be taken for a resource.
    return Parse(bytes, length, FILE_HEADER_SIZE, U32(bytes + 10), error);
}

// A bitmap without the file header: the info header is at 0, and -1 makes ReadLayout work out
// where the pixels start. Parse refuses null bytes.
BmpImage* OrlaPlatform::BmpParseDib(const unsigned char* bytes, size_t length, const char** error)
{
    return Parse(bytes, length, 0, -1, error);
}

// Loads the whole file and hands it to BmpParseFile. The image gets its own pixel buffer, so the
// file's bytes are freed whether or not parsing succeeds.
BmpImage* OrlaPlatform::BmpReadFile(const char* fileName, const char** error)
{
    if (fileName == nullptr)
        return Fail(error, "no file name"), nullptr;
    // The refusal names what the path is, or the file's size; it is kept
    // until the next call, as the reasons of the other failures are static.
    static std::string refusal;
    uint64_t size = 0;
    FILE* file = OpenCheckedFile(fileName, FILE_CAP_IMAGE, &refusal, &size);
    if (file == nullptr && !refusal.empty())
        return Fail(error, refusal.c_str()), nullptr;
    if (file == nullptr)
        return Fail(error, "cannot open the file"), nullptr;
    size_t length = size_t(size);
    // An empty file still gets a buffer of one byte; BmpParseFile then refuses it as too short.
    unsigned char* bytes = new (std::nothrow) unsigned char[length ? length : 1];
    if (bytes == nullptr)
    {
        fclose(file);
        return Fail(error, "out of memory"), nullptr;
    }
    size_t got = fread(bytes, 1, length, file);
    fclose(file);
    // Only the bytes actually read are passed on, so after a short read the parser's length checks
    // work with the true count.
    BmpImage* image = BmpParseFile(bytes, got, error);
    delete[] bytes;
    return image;
}

// Accepts null. The deletes match the allocations in Parse, so data must still be the array
// allocated there.
void OrlaPlatform::BmpFree(BmpImage* image)
{
    if (image == nullptr)
        return;
    delete[] image->data;
    delete image;
}
