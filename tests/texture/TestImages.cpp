// Image files for the image tests (see TestImages.h).
#include "TestImages.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <jpeglib.h>
#include <unistd.h>

// Builds the pictures that the image tests use: TGA and BMP bytes in memory, JPEG files through
// libjpeg, and helpers that read and write whole files. The stripe builders share the colours
// below, so the decoded pixels of a stripe file can be compared with StripesRgbTopDown.
// MakeStripesBmp only fills a BmpRecipe; MakeBmp writes the headers, masks and palette from it and
// then has PutRow or PutRle add the rows. Sizes and offsets that are known late are patched into
// header bytes that already exist.
const unsigned char STRIPES[4][4] = {
    {250, 20, 10, 255}, {10, 240, 30, 170}, {20, 30, 230, 85}, {200, 100, 50, 0}};

TempDir::TempDir()
{
    // mkdtemp overwrites the X's in place, so the name must be a writable array. If it fails,
    // path_ stays empty, which the destructor takes as nothing to remove.
    char templ[] = "/tmp/kolm-images-XXXXXX";
    if (mkdtemp(templ) != nullptr)
        path_ = templ;
}

static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

TempDir::~TempDir()
{
    // FTW_DEPTH visits a directory after its contents, because remove fails on one that still has
    // entries. FTW_PHYS does not follow symbolic links, so a link is removed and its target stays.
    if (!path_.empty())
        nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool WriteBytes(const std::string& path, const Bytes& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    // An empty vector may hold no buffer at all, which fwrite must not be given.
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first in the test so that the file is closed even after a short write. It also
    // reports errors that appear only when buffered bytes are flushed.
    return fclose(file) == 0 && ok;
}

Bytes ReadBytes(const std::string& path)
{
    Bytes bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    // An int, because EOF must differ from the byte 0xFF. A file that cannot be opened gives the
    // same empty vector as an empty file.
    int c;
    while ((c = fgetc(file)) != EOF)
        bytes.push_back((unsigned char)c);
    fclose(file);
    return bytes;
}

// Low byte first, as BMP and TGA store numbers: 258 becomes 02 01. The vector is not grown, so at
// + 1 must already lie inside it.
void PutU16(Bytes& bytes, size_t at, uint32_t value)
{
    bytes[at] = (unsigned char)(value & 0xFF);
    bytes[at + 1] = (unsigned char)((value >> 8) & 0xFF);
}

void PutU32(Bytes& bytes, size_t at, uint32_t value)
{
    PutU16(bytes, at, value & 0xFFFF);
    PutU16(bytes, at + 2, value >> 16);
}

Bytes MakeStripesTga(int width, int height, int bits)
{
    // The header is 18 bytes, and those not set here stay 0: no ID field, no colour map, and a
    // descriptor whose origin is the bottom left.
    Bytes file(18, 0);
    file[2] = 2;
    PutU16(file, 12, uint32_t(width));
    PutU16(file, 14, uint32_t(height));
    file[16] = (unsigned char)bits;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const unsigned char* c = STRIPES[y % 4];
            file.push_back(c[2]);
            file.push_back(c[1]);
            file.push_back(c[0]);
            if (bits == 32)
                file.push_back(c[3]);
        }
    return file;
}

Bytes MakeStripesBmp(int width, int height)
{
    BmpRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    // At the recipe's default of 24 bits this palette is not written to the file; PutRow only
    // looks colours up in it.
    for (int i = 0; i < 4; ++i)
        recipe.palette.push_back({STRIPES[i][0], STRIPES[i][1], STRIPES[i][2]});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            recipe.indices.push_back(y % 4);
    return MakeBmp(recipe);
}

Bytes StripesRgbTopDown(int width, int height)
{
    Bytes rgb;
    // Counts down because row 0 is the bottom one. With height 5 the first row out is y = 4, which
    // has the colour of STRIPES[0], the same as the last row.
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                rgb.push_back(STRIPES[y % 4][c]);
    return rgb;
}

// A channel value placed under a bit-field mask, scaled to the mask's width.
static uint32_t UnderMask(unsigned char value, uint32_t mask)
{
    int shift = 0;
    // The loop ends only at a set bit, so the mask must not be zero.
    while (((mask >> shift) & 1u) == 0)
        ++shift;
    uint64_t most = mask >> shift;
    // Adding 127 rounds to the nearest step. For value 250 and mask 0x7C00, shift is 10 and most
    // is 31, so (7750 + 127) / 255 = 30 and the result is 0x7800.
    return uint32_t((value * most + 127) / 255) << shift;
}

static void PutRow(Bytes& out, const BmpRecipe& recipe, int y)
{
    const int* row = &recipe.indices[size_t(y) * recipe.width];
    size_t start = out.size();
    if (recipe.bits <= 8)
    {
        int perByte = 8 / recipe.bits;
        for (int x = 0; x < recipe.width; x += perByte)
        {
            unsigned byte = 0;
            for (int i = 0; i < perByte; ++i)
            {
                int index = x + i < recipe.width ? row[x + i] : 0;
                // The leftmost pixel takes the highest bits: at 4 bits, indices 1 and 2 make 0x12.
                // Places past the row's end are filled with index 0.
                byte |= unsigned(index) << (8 - recipe.bits * (i + 1));
            }
            out.push_back((unsigned char)byte);
        }
    }
    else
    {
        uint32_t masks[3] = {recipe.masks[0], recipe.masks[1], recipe.masks[2]};
        if (recipe.compression == 0 && recipe.bits == 16)
            masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
        if (recipe.compression == 0 && recipe.bits == 32)
            masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
        for (int x = 0; x < recipe.width; ++x)
        {
            const Rgb& c = recipe.palette[size_t(row[x])];
            if (recipe.bits == 24)
            {
                out.push_back(c[2]);
                out.push_back(c[1]);
                out.push_back(c[0]);
                continue;
            }
            uint32_t pixel =
                UnderMask(c[0], masks[0]) | UnderMask(c[1], masks[1]) | UnderMask(c[2], masks[2]);
            for (int b = 0; b < recipe.bits / 8; ++b)
                out.push_back((unsigned char)(pixel >> (8 * b)));
        }
    }
    // Rows are padded to a multiple of four bytes, counted from the row's own start because the
    // headers before it need not end on such a multiple. Five pixels at 24 bits take 15 bytes and
    // one of padding.
    while ((out.size() - start) % 4 != 0)
        out.push_back(0);
}

// Each row: an absolute block of the first three pixels, then runs of equal
// indices, then end of line; end of bitmap after the last row.
static void PutRle(Bytes& out, const BmpRecipe& recipe)
{
    const bool four = recipe.compression == 2;
    for (int y = 0; y < recipe.height; ++y)
    {
        const int* row = &recipe.indices[size_t(y) * recipe.width];
        int x = 0;
        if (recipe.width >= 3)
        {
            // A zero byte followed by 3 or more opens an absolute block, while 0, 1 and 2 there
            // are escape codes; hence no block for rows under three pixels. Blocks are padded to
            // an even length: three RLE8 indices need one extra byte, three RLE4 indices fill two
            // bytes exactly.
            out.push_back(0);
            out.push_back(3);
            if (four)
            {
                out.push_back((unsigned char)(row[0] << 4 | row[1]));
                out.push_back((unsigned char)(row[2] << 4));
            }
            else
            {
                out.push_back((unsigned char)row[0]);
                out.push_back((unsigned char)row[1]);
                out.push_back((unsigned char)row[2]);
                out.push_back(0);
            }
            x = 3;
        }
        while (x < recipe.width)
        {
            int count = 1;
            // The count has to fit in one byte, so a longer run is split. Five RLE8 pixels of
            // index 2 give 00 03 02 02 02 00, then the run 02 02.
            while (x + count < recipe.width && row[x + count] == row[x] && count < 255)
                ++count;
            out.push_back((unsigned char)count);
            out.push_back((unsigned char)(four ? row[x] << 4 | row[x] : row[x]));
            x += count;
        }
        out.push_back(0);
        out.push_back(y + 1 < recipe.height ? 0 : 1);
    }
}

Bytes MakeBmp(const BmpRecipe& recipe)
{
    const bool core = recipe.headerSize == 12;
    Bytes out(14 + size_t(recipe.headerSize), 0);
    out[0] = 'B';
    out[1] = 'M';
    PutU32(out, 14, uint32_t(recipe.headerSize));
    if (core)
    {
        PutU16(out, 18, uint32_t(recipe.width));
        PutU16(out, 20, uint32_t(recipe.height));
        PutU16(out, 22, 1);
        PutU16(out, 24, uint32_t(recipe.bits));
    }
    else
    {
        PutU32(out, 18, uint32_t(recipe.width));
        // A negative height marks a file stored top row first; the cast keeps its two's complement
        // bits, so -4 is written as FC FF FF FF.
        PutU32(out, 22, uint32_t(recipe.topDown ? -recipe.height : recipe.height));
        PutU16(out, 26, 1);
        PutU16(out, 28, uint32_t(recipe.bits));
        PutU32(out, 30, uint32_t(recipe.compression));
        if (recipe.bits <= 8)
            PutU32(out, 46, uint32_t(recipe.palette.size()));
        if (recipe.headerSize >= 108)
        {
            PutU32(out, 54, recipe.masks[0]);
            PutU32(out, 58, recipe.masks[1]);
            PutU32(out, 62, recipe.masks[2]);
            PutU32(out, 70, 0x73524742); // sRGB
        }
    }
    // With a 40-byte header the masks follow the header, moving the pixels from 54 to 66. Larger
    // headers have the masks inside.
    if (recipe.compression == 3 && recipe.headerSize == 40)
        for (int i = 0; i < 3; ++i)
        {
            out.resize(out.size() + 4);
            PutU32(out, out.size() - 4, recipe.masks[i]);
        }
    if (recipe.bits <= 8)
    {
        // A core header has no colour count: its table always has every entry.
        std::vector<Rgb> table = recipe.palette;
        if (core)
            table.resize(size_t(1) << recipe.bits, Rgb{0, 0, 0});
        for (const Rgb& c : table)
        {
            out.push_back(c[2]);
            out.push_back(c[1]);
            out.push_back(c[0]);
            if (!core)
                out.push_back(0);
        }
    }
    // Written once masks and palette are in place, since both move the pixels. An 8-bit file with
    // a 40-byte header and four colours has them at 54 + 4 * 4 = 70.
    PutU32(out, 10, uint32_t(out.size()));
    size_t pixelsAt = out.size();
    if (recipe.compression == 1 || recipe.compression == 2)
        PutRle(out, recipe);
    else if (recipe.topDown)
        for (int y = recipe.height - 1; y >= 0; --y)
            PutRow(out, recipe, y);
    else
        for (int y = 0; y < recipe.height; ++y)
            PutRow(out, recipe, y);
    if (!core)
        PutU32(out, 34, uint32_t(out.size() - pixelsAt));
    PutU32(out, 2, uint32_t(out.size()));
    return out;
}

uint32_t BmpPixelOffset(const Bytes& file)
{
    return uint32_t(file[10]) | uint32_t(file[11]) << 8 | uint32_t(file[12]) << 16 |
           uint32_t(file[13]) << 24;
}

struct TestJpegError
{
    jpeg_error_mgr pub;
    jmp_buf jumpBack;
};

static void TestJpegErrorExit(j_common_ptr cinfo)
{
    // The cast relies on pub being the first member of TestJpegError. Jumping out replaces
    // libjpeg's default handler, which would exit the whole test program.
    longjmp(reinterpret_cast<TestJpegError*>(cinfo->err)->jumpBack, 1);
}

bool WriteJpeg(const std::string& path, const unsigned char* pixels, int width, int height,
               JpegKind kind, int quality)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    jpeg_compress_struct cinfo;
    TestJpegError jerr;
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = TestJpegErrorExit;
    // libjpeg errors raised below come back here with a non-zero value. The variable file is not
    // changed after setjmp, so it can still be closed.
    if (setjmp(jerr.jumpBack))
    {
        jpeg_destroy_compress(&cinfo);
        fclose(file);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    int components = JpegKindComponents(kind);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 3 ? JCS_RGB : components == 1 ? JCS_GRAYSCALE : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    if (kind == JPEG_YCCK_ADOBE)
        jpeg_set_colorspace(&cinfo, JCS_YCCK);
    if (kind == JPEG_RGB_STORED)
        jpeg_set_colorspace(&cinfo, JCS_RGB);
    if (kind == JPEG_CMYK_PLAIN)
        cinfo.write_Adobe_marker = FALSE;
    // The colour space calls above also set sampling factors, so this reset has to come after
    // them.
    for (int i = 0; i < cinfo.num_components; ++i)
    {
        cinfo.comp_info[i].h_samp_factor = 1;
        cinfo.comp_info[i].v_samp_factor = 1;
    }
    // Subsampled kinds: the first (luma) component is sampled twice as often.
    if (kind == JPEG_RGB_420 || kind == JPEG_RGB_422 || kind == JPEG_RGB_PROGRESSIVE)
    {
        cinfo.comp_info[0].h_samp_factor = 2;
        cinfo.comp_info[0].v_samp_factor = kind == JPEG_RGB_422 ? 1 : 2;
    }
    // The scan script depends on the number of components and the stored colour space, so it is
    // made after both are settled.
    if (kind == JPEG_RGB_PROGRESSIVE)
        jpeg_simple_progression(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height)
    {
        JSAMPROW row =
            const_cast<unsigned char*>(pixels) + size_t(cinfo.next_scanline) * width * components;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return fclose(file) == 0;
}
