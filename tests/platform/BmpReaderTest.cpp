// Our BMP reader against files written byte by byte: every header kind, bit
// depth, compression and row order gives back the pixels written; malformed
// files are refused for their fault and never read out of bounds.
#include "BmpReader.h"

#include "TestImages.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Channel values 0 and 255 only, exact at any bit-field width.
const std::vector<Rgb> PRIMARIES = {{0, 0, 0},     {255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                    {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {255, 255, 255}};
// Sixteen colours, as many as a 4-bit palette holds. Their values need all 8 bits of a channel, so
// cases with narrower bit fields use PRIMARIES instead.
const std::vector<Rgb> MIXED = {{12, 34, 56},   {250, 20, 10},   {10, 240, 30}, {20, 30, 230},
                                {200, 100, 50}, {1, 2, 3},       {128, 64, 32}, {99, 199, 149},
                                {7, 77, 177},   {255, 254, 253}, {60, 0, 120},  {33, 66, 99},
                                {180, 90, 45},  {15, 150, 105},  {222, 111, 0}, {5, 10, 20}};

// Selects the colour list that RecipeFor draws a case's palette and pixels from.
enum Colours
{
    USE_PRIMARIES,
    USE_MIXED
};

// Masks in the order red, green, blue.
typedef std::array<uint32_t, 3> Masks;
const Masks NONE = {0, 0, 0};
// Green has six bits and the others five, so each channel must be scaled by its own width to reach
// 255.
const Masks MASKS_565 = {0xF800, 0x07E0, 0x001F};
// Red sits in the lowest byte, where plain 32-bit pixels keep blue. A reader that ignored the
// masks would swap the two.
const Masks MASKS_RGBX = {0x000000FF, 0x0000FF00, 0x00FF0000};
// Ten bits a channel, more than the output holds, so the reader has to scale down: 1023 must
// become 255.
const Masks MASKS_101010 = {0x3FF00000, 0x000FFC00, 0x000003FF};

// One row of the table: the form of a file to write and read back. The name becomes part of the
// test's name, so it must be unique and made of letters, digits and underscores.
struct ReadCase
{
    const char* what;
    // 12 is the old core header, with 16-bit sizes; 40, 108 and 124 are the info header and its
    // longer V4 and V5 forms.
    int headerSize;
    int bits;
    // 0 is uncompressed, 1 is RLE with 8 bits, 2 is RLE with 4 bits, and 3 is bit fields, the only
    // value for which the table gives masks.
    int compression;
    bool topDown;
    std::array<uint32_t, 3> masks;
    Colours colours;
    int width;
    int height;
};

// Turns a row into a recipe for MakeBmp. The colours chosen here are also what Expected looks up,
// so the written file and the expected pixels come from one source.
BmpRecipe RecipeFor(const ReadCase& c)
{
    BmpRecipe recipe;
    recipe.headerSize = c.headerSize;
    recipe.bits = c.bits;
    recipe.compression = c.compression;
    recipe.topDown = c.topDown;
    for (int i = 0; i < 3; ++i)
        recipe.masks[i] = c.masks[i];
    recipe.width = c.width;
    recipe.height = c.height;
    const std::vector<Rgb>& colours = c.colours == USE_PRIMARIES ? PRIMARIES : MIXED;
    size_t count = colours.size();
    // A palette cannot have more entries than the index can address: with 1 bit only the first 2
    // of the 16 mixed colours are used. The test on bits comes first, so deeper formats keep the
    // full list and are not shifted.
    if (c.bits <= 8 && (size_t(1) << c.bits) < count)
        count = size_t(1) << c.bits;
    recipe.palette.assign(colours.begin(), colours.begin() + long(count));
    // Neighbours share a colour in pairs, which gives the RLE cases real runs, and each row is
    // shifted so that swapped rows show. With 16 colours and width 7, row 0 is 0 0 1 1 2 2 3 and
    // row 1 is 3 3 4 4 5 5 6.
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            recipe.indices.push_back(int((x / 2 + y * 3) % count));
    return recipe;
}

// The pixels the file was written with, bottom row first.
Bytes Expected(const BmpRecipe& recipe)
{
    // Three bytes a pixel and no padding between rows: 63 bytes for a 7 by 3 image.
    Bytes rgb;
    for (int index : recipe.indices)
        rgb.insert(rgb.end(), recipe.palette[size_t(index)].begin(),
                   recipe.palette[size_t(index)].end());
    return rgb;
}

// The ASSERT leaves only this helper, not the calling test, which then goes on to BmpFree with a
// null image.
void ExpectImage(BmpImage* image, const char* error, const BmpRecipe& recipe)
{
    ASSERT_NE(image, nullptr) << error;
    EXPECT_EQ(image->sizeX, recipe.width);
    EXPECT_EQ(image->sizeY, recipe.height);
    // The image data is taken as packed rows, bottom row first, for top-down files too; the order
    // in the file must not show here.
    Bytes got(image->data, image->data + size_t(recipe.width) * recipe.height * 3);
    EXPECT_EQ(got, Expected(recipe));
}

// Every row of the table runs through both tests below, once as a file and once as a bare bitmap.
class BmpRead : public testing::TestWithParam<ReadCase>
{
};

TEST_P(BmpRead, GivesThePixelsWritten)
{
    BmpRecipe recipe = RecipeFor(GetParam());
    Bytes file = MakeBmp(recipe);
    const char* error = nullptr;
    BmpImage* image = BmpParseFile(file.data(), file.size(), &error);
    ExpectImage(image, error, recipe);
    BmpFree(image);
}

// The same bitmap without its file header, as a bitmap resource holds it.
TEST_P(BmpRead, GivesTheSamePixelsWithoutTheFileHeader)
{
    BmpRecipe recipe = RecipeFor(GetParam());
    Bytes file = MakeBmp(recipe);
    const char* error = nullptr;
    // 14 is the size of the file header. The pixel offset is in it, so here the reader has to find
    // the pixels from the info header, masks and palette alone.
    BmpImage* image = BmpParseDib(file.data() + 14, file.size() - 14, &error);
    ExpectImage(image, error, recipe);
    BmpFree(image);
}

// The sizes are chosen for the ends of rows, which are padded to 4 bytes. Thirteen pixels of 1 bit
// end inside the second byte, seven of 4 bits end in half a byte, seven of 24 bits take 21 bytes
// padded to 24, and a single one takes 3 padded to 4. 16-bit and 10-bit fields appear only with
// USE_PRIMARIES, whose values survive the change of width.
INSTANTIATE_TEST_SUITE_P(
    Table, BmpRead,
    testing::Values(
        ReadCase{"Core1", 12, 1, 0, false, NONE, USE_MIXED, 13, 3},
        ReadCase{"Core4", 12, 4, 0, false, NONE, USE_MIXED, 7, 3},
        ReadCase{"Core8", 12, 8, 0, false, NONE, USE_MIXED, 7, 3},
        ReadCase{"Core24", 12, 24, 0, false, NONE, USE_MIXED, 7, 3},
        ReadCase{"Info1", 40, 1, 0, false, NONE, USE_MIXED, 13, 3},
        ReadCase{"Info4", 40, 4, 0, false, NONE, USE_MIXED, 7, 3},
        ReadCase{"Info8", 40, 8, 0, false, NONE, USE_MIXED, 7, 3},
        ReadCase{"Info16Plain555", 40, 16, 0, false, NONE, USE_PRIMARIES, 7, 3},
        ReadCase{"Info16Fields565", 40, 16, 3, false, MASKS_565, USE_PRIMARIES, 7, 3},
        ReadCase{"Info24", 40, 24, 0, false, NONE, USE_MIXED, 7, 3},
        ReadCase{"Info24OnePixelWide", 40, 24, 0, false, NONE, USE_MIXED, 1, 5},
        ReadCase{"Info32Plain", 40, 32, 0, false, NONE, USE_MIXED, 7, 3},
        ReadCase{"Info32FieldsRgbx", 40, 32, 3, false, MASKS_RGBX, USE_MIXED, 7, 3},
        ReadCase{"Info32Fields101010", 40, 32, 3, false, MASKS_101010, USE_PRIMARIES, 7, 3},
        ReadCase{"InfoRle8", 40, 8, 1, false, NONE, USE_MIXED, 7, 3},
        ReadCase{"InfoRle4", 40, 4, 2, false, NONE, USE_MIXED, 7, 3},
        ReadCase{"InfoRle4OddWidth", 40, 4, 2, false, NONE, USE_MIXED, 13, 2},
        ReadCase{"Info1TopDown", 40, 1, 0, true, NONE, USE_MIXED, 7, 3},
        ReadCase{"Info8TopDown", 40, 8, 0, true, NONE, USE_MIXED, 7, 3},
        ReadCase{"Info16TopDown", 40, 16, 0, true, NONE, USE_PRIMARIES, 7, 3},
        ReadCase{"Info24TopDown", 40, 24, 0, true, NONE, USE_MIXED, 7, 3},
        ReadCase{"Info32TopDown", 40, 32, 0, true, NONE, USE_MIXED, 7, 3},
        ReadCase{"V4_8", 108, 8, 0, false, NONE, USE_MIXED, 7, 3},
        ReadCase{"V4_24", 108, 24, 0, false, NONE, USE_MIXED, 7, 3},
        ReadCase{"V4Fields565", 108, 16, 3, false, MASKS_565, USE_PRIMARIES, 7, 3},
        ReadCase{"V4FieldsRgbx", 108, 32, 3, false, MASKS_RGBX, USE_MIXED, 7, 3},
        ReadCase{"V5_4", 124, 4, 0, false, NONE, USE_MIXED, 7, 3},
        ReadCase{"V5_24TopDown", 124, 24, 0, true, NONE, USE_MIXED, 7, 3},
        ReadCase{"V5Rle8", 124, 8, 1, false, NONE, USE_MIXED, 7, 3},
        ReadCase{"V5Fields101010TopDown", 124, 32, 3, true, MASKS_101010, USE_PRIMARIES, 7, 3}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.what; });

// A valid 7 by 3 file with the 40-byte header and bottom-up rows, from which the tests below
// start. Its palette has the eight primaries, so at 8 bits the indices from 8 up are outside it,
// and at 4 bits too.
BmpRecipe Base(int bits, int compression)
{
    ReadCase c = {"", 40, bits, compression, false, NONE, USE_PRIMARIES, 7, 3};
    // Bit fields need masks that do not overlap. These fit 16 bits, the depth at which the tests
    // use this compression.
    if (compression == 3)
        c.masks = {0xF800, 0x07E0, 0x001F};
    return RecipeFor(c);
}

// Puts other pixel data (an RLE stream, say) after the headers and palette.
void ReplacePixels(Bytes& file, const Bytes& pixels)
{
    // Everything from the pixel offset on is cut off first, so nothing of the old pixels remains
    // behind a shorter stream.
    file.resize(BmpPixelOffset(file));
    file.insert(file.end(), pixels.begin(), pixels.end());
    // Both size fields follow the new contents, so that the stream itself stays the only thing
    // under test. Offset 34 is the image size of the 40-byte header; a core header has no such
    // field.
    PutU32(file, 2, uint32_t(file.size()));
    PutU32(file, 34, uint32_t(pixels.size()));
}

// The same picture as an RLE stream, for 8 or 4 bits, with and without the end marker 0, 1.
struct RleCase
{
    const char* what;
    int compression;
    Bytes stream;
};

class BmpRleStream : public testing::TestWithParam<RleCase>
{
};

// Two pixels at the bottom left, a delta, one pixel further up; the rest black.
TEST_P(BmpRleStream, DeltaSkipsPixelsAndTheEndMarkerMayBeMissing)
{
    // RLE8 needs 8 bits and RLE4 needs 4; any other pairing would be refused before the stream is
    // read.
    Bytes file = MakeBmp(Base(GetParam().compression == 1 ? 8 : 4, GetParam().compression));
    ReplacePixels(file, GetParam().stream);
    const char* error = nullptr;
    BmpImage* image = BmpParseFile(file.data(), file.size(), &error);
    ASSERT_NE(image, nullptr) << error;
    // 63 zero bytes, so every pixel that the stream skips or never reaches is expected to be
    // black.
    Bytes expected(7 * 3 * 3, 0);
    auto put = [&expected](int x, int y, const Rgb& c)
    { std::copy(c.begin(), c.end(), expected.begin() + (y * 7 + x) * 3); };
    // The stream, step by step: 2, 1 paints two pixels of colour 1 at x 0 and 1 and leaves x at 2.
    // Then 0, 2, 2, 1 moves two right and one up, to x 4 in row 1, and 1, 2 paints one pixel of
    // colour 2 there.
    put(0, 0, PRIMARIES[1]);
    put(1, 0, PRIMARIES[1]);
    put(4, 1, PRIMARIES[2]);
    EXPECT_EQ(Bytes(image->data, image->data + expected.size()), expected);
    BmpFree(image);
}

// In the RLE4 rows one byte holds two indices, used in turn: 0x11 gives colour 1 twice, and a run
// of one takes only the upper half of 0x22.
INSTANTIATE_TEST_SUITE_P(Table, BmpRleStream,
                         testing::Values(RleCase{"Rle8", 1, {2, 1, 0, 2, 2, 1, 1, 2, 0, 1}},
                                         RleCase{"Rle8NoEnd", 1, {2, 1, 0, 2, 2, 1, 1, 2}},
                                         RleCase{"Rle4", 2, {2, 0x11, 0, 2, 2, 1, 1, 0x22, 0, 1}},
                                         RleCase{"Rle4NoEnd", 2, {2, 0x11, 0, 2, 2, 1, 1, 0x22}}),
                         [](const testing::TestParamInfo<RleCase>& info)
                         { return info.param.what; });

// A fault to put into a valid file: bits and compression choose the file from Base, change damages
// its bytes, and reason is the exact text that the reader must give.
struct Malformed
{
    const char* what;
    int bits;
    int compression;
    std::function<void(Bytes&)> change;
    const char* reason;
};

class BmpMalformed : public testing::TestWithParam<Malformed>
{
};

// Each file is sound until the change, so the reason shows which check caught it. A row whose
// damage touches several checks also fixes which of them answers first.
TEST_P(BmpMalformed, IsRefusedForItsFault)
{
    Bytes file = MakeBmp(Base(GetParam().bits, GetParam().compression));
    GetParam().change(file);
    const char* error = nullptr;
    BmpImage* image = BmpParseFile(file.data(), file.size(), &error);
    EXPECT_EQ(image, nullptr);
    // Frees the image if the reader wrongly accepted the file, before the ASSERT below can leave
    // the test.
    BmpFree(image);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, GetParam().reason);
}

// Covers files of 0, 14 and 44 bytes, where the two headers together need 54.
const char SHORT_HEADERS[] = "file too short for its headers";
// A negative height is not among its rows, because it marks top-down rows. The most negative one
// falls under TOO_LARGE.
const char BAD_SIZE[] = "width or height is zero or negative";
// The height 0x80000000 has no positive counterpart in 32 bits. 100000 by 100000 pixels do not fit
// 32 bits either, while 20000 by 20000 do and must be stopped by the pixel limit. That last row is
// RLE, where the length of the data says little about the size of the image.
const char TOO_LARGE[] = "image too large";
// One byte past the end, zero, and 58, which is one entry into the palette that starts at 54.
const char BAD_OFFSET[] = "pixel offset outside the file";
// 4000 by 4000 stays within the pixel limit but has only the data of a 7 by 3 image. In the other
// row a single missing byte at the end is enough.
const char SHORT_PIXELS[] = "pixel data shorter than the image";
// The rows replace the red mask at offset 54: by zero, by one that covers green as well, by one
// with a gap, and by one above the 16 bits of a pixel.
const char BAD_MASKS[] = "bad bit-field masks";
// 8 bits allow 256 entries, so 300 is too many. The count 0xFFFFFFFF must be refused before it is
// multiplied by the entry size, which would wrap in 32 bits.
const char BIG_PALETTE[] = "palette larger than the bit count allows";
// Reached in plain pixels by lowering the colour count to 2 while they still use indices up to 7,
// and in RLE by index 200 or by the halves 9 and 15 of 0x9F against eight colours.
const char OUTSIDE_PALETTE[] = "pixel index outside the palette";
// The image is 7 wide and 3 high: a run of 8, a run of 5 followed by 3 single pixels, and a run
// after three line ends all leave it.
const char RLE_OUTSIDE[] = "RLE run outside the image";
// The data stops inside a command: a delta with one of its two bytes, 2 of 5 announced pixels, or
// a 0 with nothing after it. Ending between two commands is accepted, as the streams above show.
const char RLE_SHORT[] = "RLE data cut short";

// The offsets are those of a file with the 40-byte header: 10 pixel offset, 14 header size, 18
// width, 22 height, 26 planes, 28 bits, 30 compression, 46 colour count and 54 the first mask or
// palette entry.
INSTANTIATE_TEST_SUITE_P(
    Table, BmpMalformed,
    testing::Values(
        Malformed{"Empty", 24, 0, [](Bytes& f) { f.clear(); }, SHORT_HEADERS},
        Malformed{"FileHeaderOnly", 24, 0, [](Bytes& f) { f.resize(14); }, SHORT_HEADERS},
        Malformed{"NotBm", 24, 0, [](Bytes& f) { f[0] = 'X'; }, "not a BMP file"},
        Malformed{"InfoHeaderCut", 24, 0, [](Bytes& f) { f.resize(44); }, SHORT_HEADERS},
        Malformed{"HeaderSize64", 24, 0, [](Bytes& f) { PutU32(f, 14, 64); },
                  "unsupported info header size"},
        Malformed{"HeaderSizeHuge", 24, 0, [](Bytes& f) { PutU32(f, 14, 0xFFFFFFFF); },
                  "unsupported info header size"},
        Malformed{"WidthZero", 24, 0, [](Bytes& f) { PutU32(f, 18, 0); }, BAD_SIZE},
        Malformed{"WidthNegative", 24, 0, [](Bytes& f) { PutU32(f, 18, uint32_t(-7)); }, BAD_SIZE},
        Malformed{"HeightZero", 24, 0, [](Bytes& f) { PutU32(f, 22, 0); }, BAD_SIZE},
        Malformed{"HeightMostNegative", 24, 0, [](Bytes& f) { PutU32(f, 22, 0x80000000); },
                  TOO_LARGE},
        Malformed{"HugeDimensions", 24, 0,
                  [](Bytes& f) { PutU32(f, 18, 100000), PutU32(f, 22, 100000); }, TOO_LARGE},
        Malformed{"TooManyPixels", 8, 1,
                  [](Bytes& f) { PutU32(f, 18, 20000), PutU32(f, 22, 20000); }, TOO_LARGE},
        Malformed{"SizeLargerThanTheData", 24, 0,
                  [](Bytes& f) { PutU32(f, 18, 4000), PutU32(f, 22, 4000); }, SHORT_PIXELS},
        Malformed{"LastRowCut", 24, 0, [](Bytes& f) { f.pop_back(); }, SHORT_PIXELS},
        Malformed{"PlanesTwo", 24, 0, [](Bytes& f) { PutU16(f, 26, 2); }, "plane count is not 1"},
        Malformed{"BitsSeven", 24, 0, [](Bytes& f) { PutU16(f, 28, 7); }, "unsupported bit count"},
        Malformed{"BitsZero", 24, 0, [](Bytes& f) { PutU16(f, 28, 0); }, "unsupported bit count"},
        Malformed{"CoreSixteenBits", 24, 0,
                  [](Bytes& f)
                  {
                      // Rewrites the header as a core header, whose fields are 16 bits wide and
                      // lie elsewhere: width at 18, height at 20, planes at 22 and bits at 24. All
                      // but the bit count are valid, so that is what must be refused.
                      PutU32(f, 14, 12), PutU16(f, 18, 7), PutU16(f, 20, 3), PutU16(f, 22, 1);
                      PutU16(f, 24, 16);
                  },
                  "unsupported bit count"},
        Malformed{"CompressionJpeg", 24, 0, [](Bytes& f) { PutU32(f, 30, 4); },
                  "unsupported compression"},
        Malformed{"CompressionPng", 24, 0, [](Bytes& f) { PutU32(f, 30, 5); },
                  "unsupported compression"},
        Malformed{"Rle8On24Bits", 24, 0, [](Bytes& f) { PutU32(f, 30, 1); },
                  "RLE compression with a wrong bit count"},
        Malformed{"BitFieldsOn24Bits", 24, 0, [](Bytes& f) { PutU32(f, 30, 3); },
                  "bit fields with a wrong bit count"},
        Malformed{"OffsetPastTheEnd", 24, 0,
                  [](Bytes& f) { PutU32(f, 10, uint32_t(f.size() + 1)); }, BAD_OFFSET},
        Malformed{"OffsetZero", 24, 0, [](Bytes& f) { PutU32(f, 10, 0); }, BAD_OFFSET},
        Malformed{"OffsetInsideThePalette", 8, 0, [](Bytes& f) { PutU32(f, 10, 14 + 40 + 4); },
                  BAD_OFFSET},
        Malformed{"PaletteOf300", 8, 0, [](Bytes& f) { PutU32(f, 46, 300); }, BIG_PALETTE},
        Malformed{"PaletteHuge", 8, 0, [](Bytes& f) { PutU32(f, 46, 0xFFFFFFFF); }, BIG_PALETTE},
        Malformed{"PaletteBeyondTheFile", 8, 0, [](Bytes& f) { PutU32(f, 46, 256); },
                  "file too short for its palette"},
        Malformed{"IndexOutsidePalette", 8, 0, [](Bytes& f) { PutU32(f, 46, 2); }, OUTSIDE_PALETTE},
        Malformed{"MaskZero", 16, 3, [](Bytes& f) { PutU32(f, 54, 0); }, BAD_MASKS},
        Malformed{"MasksOverlap", 16, 3, [](Bytes& f) { PutU32(f, 54, 0xFFFF); }, BAD_MASKS},
        Malformed{"MaskNotContiguous", 16, 3, [](Bytes& f) { PutU32(f, 54, 0xF00F); }, BAD_MASKS},
        Malformed{"MaskBeyondSixteenBits", 16, 3, [](Bytes& f) { PutU32(f, 54, 0x1F0000); },
                  BAD_MASKS},
        Malformed{"MasksCut", 16, 3, [](Bytes& f) { f.resize(14 + 40 + 6); },
                  "file too short for its bit-field masks"},
        Malformed{"RleTopDown", 8, 1, [](Bytes& f) { PutU32(f, 22, uint32_t(-3)); },
                  "RLE compression with top-down rows"},
        Malformed{"RleRunPastTheRow", 8, 1, [](Bytes& f) { ReplacePixels(f, {8, 1, 0, 1}); },
                  RLE_OUTSIDE},
        Malformed{"RleAbsolutePastTheRow", 8, 1,
                  [](Bytes& f) { ReplacePixels(f, {5, 1, 0, 3, 1, 1, 1, 0, 0, 1}); }, RLE_OUTSIDE},
        Malformed{"RleDeltaOutside", 8, 1, [](Bytes& f) { ReplacePixels(f, {0, 2, 8, 0, 0, 1}); },
                  "RLE delta outside the image"},
        Malformed{"RleDeltaCut", 8, 1, [](Bytes& f) { ReplacePixels(f, {0, 2, 1}); }, RLE_SHORT},
        Malformed{"RleAbsoluteCut", 8, 1, [](Bytes& f) { ReplacePixels(f, {0, 5, 1, 2}); },
                  RLE_SHORT},
        Malformed{"RleCommandCut", 8, 1, [](Bytes& f) { ReplacePixels(f, {1, 1, 0}); }, RLE_SHORT},
        Malformed{"RleRowsBeyondTheImage", 8, 1,
                  [](Bytes& f) { ReplacePixels(f, {0, 0, 0, 0, 0, 0, 1, 1}); }, RLE_OUTSIDE},
        Malformed{"RleIndexOutsidePalette", 8, 1,
                  [](Bytes& f) { ReplacePixels(f, {2, 200, 0, 1}); }, OUTSIDE_PALETTE},
        Malformed{"Rle4RunPastTheRow", 4, 2, [](Bytes& f) { ReplacePixels(f, {8, 0x11, 0, 1}); },
                  RLE_OUTSIDE},
        Malformed{"Rle4IndexOutsidePalette", 4, 2,
                  [](Bytes& f) { ReplacePixels(f, {2, 0x9F, 0, 1}); }, OUTSIDE_PALETTE}),
    [](const testing::TestParamInfo<Malformed>& info) { return info.param.what; });

// A bitmap resource whose colour table runs past its end.
TEST(BmpDib, ColourTableBeyondTheDataIsRefused)
{
    Bytes file = MakeBmp(Base(24, 0));
    // At 24 bits the colour table is optional, but the pixels still come after it. 1000 entries of
    // 4 bytes would put them 4000 bytes on, far beyond this small bitmap.
    PutU32(file, 46, 1000);
    const char* error = nullptr;
    EXPECT_EQ(BmpParseDib(file.data() + 14, file.size() - 14, &error), nullptr);
    EXPECT_STREQ(error, "file too short for its colour table");
}

// Every single byte of the headers, palette and first pixels set to values
// that tend to break readers: the reader answers without reading out of
// bounds (the sanitizer build checks), and what it accepts is consistent.
TEST(BmpRobustness, AnySingleByteChangeIsReadSafely)
{
    // Between them these reach plain and RLE palettes, bit fields, 24 bits, the longest header
    // with top-down rows, and the core header with its own field layout.
    const BmpRecipe bases[] = {Base(8, 0),
                               Base(8, 1),
                               Base(4, 2),
                               Base(16, 3),
                               Base(24, 0),
                               RecipeFor({"", 124, 32, 3, true, MASKS_101010, USE_PRIMARIES, 7, 3}),
                               RecipeFor({"", 12, 4, 0, false, NONE, USE_MIXED, 7, 3})};
    // The ends of the signed and unsigned byte ranges and their neighbours. In the top byte of a
    // field they make it negative or huge.
    const unsigned char values[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
    for (const BmpRecipe& base : bases)
    {
        const Bytes file = MakeBmp(base);
        // The limit of 200 bytes keeps the number of runs down and still reaches past the longest
        // headers, 14 + 124 = 138 bytes.
        for (size_t at = 0; at < file.size() && at < 200; ++at)
            for (unsigned char value : values)
            {
                // A fresh copy each time, so exactly one byte is set and a failure points to a
                // single place.
                Bytes changed = file;
                changed[at] = value;
                const char* error = nullptr;
                BmpImage* image = BmpParseFile(changed.data(), changed.size(), &error);
                if (image != nullptr)
                {
                    // A changed byte may well leave a valid file, so acceptance is no failure and
                    // the pixels are not compared. Only the size must be positive and within the
                    // limit.
                    EXPECT_GT(image->sizeX, 0);
                    EXPECT_GT(image->sizeY, 0);
                    EXPECT_LE(size_t(image->sizeX) * size_t(image->sizeY), BMP_MAX_PIXELS);
                }
                else
                {
                    // A refusal must come with a reason. The pointer is reset before each parse,
                    // so a reason from an earlier one cannot pass for it.
                    EXPECT_NE(error, nullptr);
                }
                BmpFree(image);
            }
    }
}

// A header announcing far more pixels than the file holds is refused before
// the image's block is taken: in a process allowed much less memory than that
// block, the refusal still names the missing pixels, not a lack of memory.
TEST(BmpFile, SizesAreCheckedAgainstTheDataBeforeTheImageIsAllocated)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
#endif
    Bytes file = MakeBmp(Base(24, 0));
    PutU32(file, BMP_INFO_AT + 4, 8000); // 8000 x 8000 x 3 bytes: 192 MB
    PutU32(file, BMP_INFO_AT + 8, 8000);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // The address space in use now, and room for 64 MB more.
        unsigned long pages = 0;
        FILE* statm = fopen("/proc/self/statm", "r");
        if (statm == nullptr || fscanf(statm, "%lu", &pages) != 1)
            _exit(3);
        fclose(statm);
        rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(64) << 20);
        struct rlimit lower = {limit, limit};
        if (setrlimit(RLIMIT_AS, &lower) != 0)
            _exit(3);
        unsigned char* probe = new (std::nothrow) unsigned char[size_t(128) << 20];
        if (probe != nullptr)
            _exit(2); // the limit does not hold here
        const char* error = nullptr;
        BmpImage* image = BmpParseFile(file.data(), file.size(), &error);
        _exit(image == nullptr && error != nullptr &&
                      strcmp(error, "pixel data shorter than the image") == 0
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: refused for another reason; 2, 3: no limit could be set";
}

TEST(BmpFile, ReadsAFileAndRefusesAMissingOne)
{
    TempDir dir;
    BmpRecipe recipe = Base(24, 0);
    ASSERT_TRUE(WriteBytes(dir.File("a.bmp"), MakeBmp(recipe)));
    const char* error = nullptr;
    BmpImage* image = BmpReadFile(dir.File("a.bmp").c_str(), &error);
    // The file on disk has to give the same pixels as the recipe, just as the parser does from
    // memory.
    ExpectImage(image, error, recipe);
    BmpFree(image);

    EXPECT_EQ(BmpReadFile(dir.File("missing.bmp").c_str(), &error), nullptr);
    EXPECT_STREQ(error, "cannot open the file");
    // Linux lets a directory be opened for reading, so a successful open is not enough and the
    // reader has to name this case itself.
    EXPECT_EQ(BmpReadFile(dir.Path().c_str(), &error), nullptr);
    EXPECT_STREQ(error, "it is a directory, not a regular file");
}

} // namespace
