// The JPEG module: decoding into the packed and texture layouts, writing colour
// and grey files, the messages of its failures, and the buffer helpers.
#include "Jpegfile.h"

#include "TestImages.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace
{

// GoogleTest builds a fresh fixture object for each test, so a file name such as "cut.jpg" in one
// test is looked up through a different TempDir object than in the next.
class JpegfileTest : public testing::Test
{
  protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to build
    // file names from an empty directory path.
    void SetUp() override { ASSERT_FALSE(dir.Path().empty()); }
    TempDir dir;
};

// Components of a file as its header records them.
int ComponentsInFile(const std::string& path)
{
    // A file that can't be opened gives -1, which matches neither of the expected counts, 1 and 3.
    // A file that opens must hold a readable JPEG header, because the standard handler installed
    // below ends the whole process on a fatal error.
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        return -1;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    // The error manager has to be in place before jpeg_create_decompress, which already reports
    // its own failures through it.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    // num_components is the count stored in the file. output_components would instead depend on
    // the colour space chosen for decoding, and so could not tell a grey file from a colour one
    // reliably.
    int components = cinfo.num_components;
    // Only the header was read and no decompression was started, so destroying the object is
    // enough. The library does not close the FILE it reads from, hence the separate fclose.
    jpeg_destroy_decompress(&cinfo);
    fclose(file);
    return components;
}

// A smooth picture, kind to a lossy codec.
Bytes Gradient(unsigned width, unsigned height)
{
    Bytes rgb;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
        {
            // Integer arithmetic keeps each channel inside a byte: red climbs from 40 and stays
            // below 200, green falls from 200 and stays above 50, blue runs from 90 to below 150.
            // With width 32, the last column has red 40 + 160 * 31 / 32 = 195.
            rgb.push_back((unsigned char)(40 + 160 * x / width));
            rgb.push_back((unsigned char)(200 - 150 * y / height));
            rgb.push_back((unsigned char)(90 + 60 * (x + y) / (width + height)));
        }
    return rgb;
}

// The size check comes first so that the loop can index both buffers. A failed ASSERT returns from
// this helper alone: the calling test carries on, and just the first differing byte is reported.
void ExpectNear(const Bytes& actual, const Bytes& expected, int tolerance)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], tolerance) << "byte " << i;
}

// JPEGLoad: blue, green, red; rows padded to four bytes; bottom row first.
TEST_F(JpegfileTest, JpegLoadGivesBottomUpBgrRowsPaddedToFourBytes)
{
    // rowBytes is width * 3 rounded up to a multiple of four: 5 pixels take 15 bytes and become
    // 16, 7 take 21 and become 24, 13 take 39 and become 40. Width 4 gives 12 and needs no
    // padding.
    struct Row
    {
        unsigned width;
        unsigned rowBytes;
    } rows[] = {{4, 12}, {5, 16}, {7, 24}, {13, 40}};
    for (const Row& row : rows)
    {
        std::string path = dir.File("s.jpg");
        Bytes rgb = StripesRgbTopDown(int(row.width), 4);
        ASSERT_TRUE(WriteJpeg(path, rgb.data(), int(row.width), 4, JPEG_RGB, 100));
        unsigned width = 0, height = 0;
        unsigned char* pixels = OrlaJpeg::JPEGLoad(path.c_str(), &width, &height);
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(width, row.width);
        EXPECT_EQ(height, 4u);
        for (unsigned y = 0; y < 4; ++y)
            for (unsigned x = 0; x < row.width; ++x)
            {
                // y counts rows from the start of the buffer, so STRIPES[0] is the colour of the
                // bottom line of the picture. The channel indices run in opposite directions
                // because the buffer holds blue first and STRIPES holds red first. The tolerance
                // of 6 allows for the lossy round trip.
                const unsigned char* p = pixels + y * row.rowBytes + x * 3;
                EXPECT_NEAR(p[0], STRIPES[y][2], 6) << "width " << row.width << " row " << y;
                EXPECT_NEAR(p[1], STRIPES[y][1], 6) << "width " << row.width << " row " << y;
                EXPECT_NEAR(p[2], STRIPES[y][0], 6) << "width " << row.width << " row " << y;
            }
        delete[] pixels;
    }
}

// A busy picture: edges and noise in every channel, so that every stage of the
// decoder (entropy decoding, inverse transform, upsampling) has work to do.
Bytes Busy(unsigned width, unsigned height, int components)
{
    // The fixed seed gives the same picture on every run, so a failure can be repeated.
    Bytes pixels;
    unsigned seed = 12345;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
            {
                // Unsigned arithmetic wraps, so the overflow here is well defined. The noise is
                // taken from bit 16 upwards because the low bits of such a generator repeat after
                // short periods.
                seed = seed * 1103515245u + 12345u;
                unsigned noise = (seed >> 16) & 63;
                // The edge is 0, 48, 96 or 144 and the noise at most 63, so the sum never passes
                // 207 and fits a byte. Adding c shifts the pattern per channel: at x = 3, y = 5
                // the first channel gets (1 + 1 + 0) % 4 * 48 = 96 and the second 144.
                unsigned edge = ((x / 3 + y / 5 + unsigned(c)) % 4) * 48;
                pixels.push_back((unsigned char)(edge + noise));
            }
    return pixels;
}

// JPEGLoad gives exactly the bytes of decoding to packed red-green-blue, then
// swapping to blue-green-red, padding the rows and flipping them, for every
// kind of file it reads and for widths with each amount of padding.
TEST_F(JpegfileTest, JpegLoadGivesTheBytesOfDecodeSwapPadAndFlip)
{
    const JpegKind kinds[] = {JPEG_RGB,        JPEG_RGB_420, JPEG_RGB_422,    JPEG_RGB_PROGRESSIVE,
                              JPEG_RGB_STORED, JPEG_GREY,    JPEG_CMYK_ADOBE, JPEG_YCCK_ADOBE,
                              JPEG_CMYK_PLAIN};
    // The padding of a row equals width % 4, as 3 * width + width is a multiple of four. Widths
    // 64, 1, 6 and 7 therefore give 0, 1, 2 and 3 padding bytes. Most sizes also leave partly
    // filled 8 or 16 pixel blocks at the edges.
    const unsigned sizes[][2] = {{1, 1}, {5, 3}, {6, 17}, {7, 16}, {33, 31}, {64, 9}};
    for (JpegKind kind : kinds)
        for (const auto& size : sizes)
        {
            const unsigned width = size[0], height = size[1];
            SCOPED_TRACE("kind " + std::to_string(kind) + ", " + std::to_string(width) + " x " +
                         std::to_string(height));
            std::string path = dir.File("busy.jpg");
            Bytes pixels = Busy(width, height, JpegKindComponents(kind));
            ASSERT_TRUE(WriteJpeg(path, pixels.data(), int(width), int(height), kind, 85));

            unsigned w = 0, h = 0, rowBytes = 0;
            // The reference result is built step by step. The swap works in place on the packed
            // buffer, so it must come before the padded copy is made from it; the flip needs the
            // rowBytes which that copy reports.
            unsigned char* packed = Orla_JpegFile::JpegFileToRGB(path.c_str(), &w, &h);
            ASSERT_NE(packed, nullptr);
            ASSERT_EQ(Orla_JpegFile::BGRFromRGB(packed, w, h), 1);
            unsigned char* expected = Orla_JpegFile::MakeDwordAlignedBuf(packed, w, h, &rowBytes);
            ASSERT_NE(expected, nullptr);
            ASSERT_EQ(Orla_JpegFile::VertFlipBuf(expected, rowBytes, h), 1);

            unsigned loadedWidth = 0, loadedHeight = 0;
            unsigned char* loaded = OrlaJpeg::JPEGLoad(path.c_str(), &loadedWidth, &loadedHeight);
            ASSERT_NE(loaded, nullptr);
            EXPECT_EQ(loadedWidth, width);
            EXPECT_EQ(loadedHeight, height);
            // The comparison is exact and covers whole rows, padding included, so JPEGLoad has to
            // fill the padding with the same bytes as MakeDwordAlignedBuf. A change to the padding
            // value in one of them fails here.
            EXPECT_EQ(Bytes(loaded, loaded + size_t(rowBytes) * h),
                      Bytes(expected, expected + size_t(rowBytes) * h));
            delete[] loaded;
            delete[] expected;
            delete[] packed;
        }
}

TEST_F(JpegfileTest, GreyFileComesBackWithEqualChannelsInBothLayouts)
{
    std::string path = dir.File("grey.jpg");
    const unsigned width = 5, height = 3;
    Bytes grey;
    // The values run from 30 to 30 + 14 * 12 = 198, so neighbouring pixels differ by more than the
    // tolerance of 3 used below and a misplaced pixel shows up.
    for (unsigned i = 0; i < width * height; ++i)
        grey.push_back((unsigned char)(30 + i * 12));
    ASSERT_TRUE(WriteJpeg(path, grey.data(), int(width), int(height), JPEG_GREY, 100));

    unsigned w = 0, h = 0;
    unsigned char* packed = Orla_JpegFile::JpegFileToRGB(path.c_str(), &w, &h);
    ASSERT_NE(packed, nullptr);
    // The loops below index by the expected size, so a wrong size must stop the test here.
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    for (unsigned i = 0; i < width * height; ++i)
    {
        EXPECT_NEAR(packed[i * 3], grey[i], 3);
        // The grey level itself may drift in the codec, but the three channels are copies of one
        // decoded value and must agree exactly.
        EXPECT_EQ(packed[i * 3], packed[i * 3 + 1]);
        EXPECT_EQ(packed[i * 3], packed[i * 3 + 2]);
    }

    unsigned char* aligned = OrlaJpeg::JPEGLoad(path.c_str(), &w, &h);
    ASSERT_NE(aligned, nullptr);
    // Five pixels take 15 bytes, padded to 16.
    const unsigned rowBytes = 16;
    // Both buffers come from the same file, so they must match exactly once the flip is undone:
    // aligned row 0 is packed row 2, which starts at byte 30. No channel swap is needed because
    // the channels are equal, and the padding byte is left out.
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width * 3; ++x)
            EXPECT_EQ(aligned[y * rowBytes + x], packed[(height - 1 - y) * width * 3 + x]);
    delete[] packed;
    delete[] aligned;
}

struct InkCase
{
    JpegKind kind;
    unsigned char stored[4]; // as written into the file
    unsigned char rgb[3];
};

// Four-component files become red, green, blue; Adobe's files store inks inverted.
TEST_F(JpegfileTest, FourComponentFilesBecomeRgb)
{
    // For the Adobe kinds the expected colour is stored ink times stored black over 255: 255 * 128
    // / 255 = 128. For the plain kind both are inverted first: {0, 255, 255, 0} gives 255 * 255 /
    // 255 = 255 for red and 0 for green and blue.
    const InkCase cases[] = {
        {JPEG_CMYK_ADOBE, {255, 0, 0, 255}, {255, 0, 0}},
        {JPEG_CMYK_ADOBE, {0, 255, 255, 255}, {0, 255, 255}},
        {JPEG_CMYK_ADOBE, {255, 255, 255, 128}, {128, 128, 128}},
        {JPEG_YCCK_ADOBE, {255, 0, 0, 255}, {255, 0, 0}},
        {JPEG_YCCK_ADOBE, {255, 255, 0, 255}, {255, 255, 0}},
        {JPEG_CMYK_PLAIN, {0, 255, 255, 0}, {255, 0, 0}},
        {JPEG_CMYK_PLAIN, {0, 0, 0, 255}, {0, 0, 0}},
    };
    for (const InkCase& c : cases)
    {
        std::string path = dir.File("ink.jpg");
        Bytes inks;
        // One flat 8 x 8 block has no detail to lose, so the colours survive compression almost
        // unchanged and a tolerance of 4 is enough.
        for (int i = 0; i < 8 * 8; ++i)
            inks.insert(inks.end(), c.stored, c.stored + 4);
        ASSERT_TRUE(WriteJpeg(path, inks.data(), 8, 8, c.kind, 100));
        unsigned w = 0, h = 0;
        unsigned char* rgb = Orla_JpegFile::JpegFileToRGB(path.c_str(), &w, &h);
        ASSERT_NE(rgb, nullptr) << "kind " << c.kind;
        // Samples the pixel in row 3, column 3, which starts at byte (3 * 8 + 3) * 3 = 81.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(rgb[(3 * 8 + 3) * 3 + i], c.rgb[i], 4)
                << "kind " << c.kind << " channel " << i;
        delete[] rgb;
    }
}

TEST_F(JpegfileTest, NonJpegShowsTheFatalLineOnceThenNull)
{
    std::string path = dir.File("text.jpg");
    ASSERT_TRUE(WriteBytes(path, Bytes{'N', 'O', 'T', ' ', 'J', 'P', 'E', 'G'}));
    // Non-zero start values make it visible that a failed JPEGLoad sets both sizes to zero.
    unsigned w = 7, h = 7;
    // Each capture must be closed by GetCapturedStderr before the next begins, as GoogleTest
    // permits one stderr capturer at a time.
    CaptureStderr();
    unsigned char* pixels = OrlaJpeg::JPEGLoad(path.c_str(), &w, &h);
    // 0x4e and 0x4f are the codes of 'N' and 'O', the first two bytes of the file. Comparing the
    // whole text also proves that the line is printed once.
    EXPECT_EQ(GetCapturedStderr(), "JPEG Fatal Error: Not a JPEG file: starts with 0x4e 0x4f\n");
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);
}

// Cut in its headers a file fails with the library's text; cut in its pixel
// data it decodes to its full size, the rest filled by the library.
TEST_F(JpegfileTest, TruncatedFiles)
{
    std::string whole = dir.File("whole.jpg");
    Bytes rgb = Gradient(32, 32);
    ASSERT_TRUE(WriteJpeg(whole, rgb.data(), 32, 32, JPEG_RGB, 90));
    Bytes bytes = ReadBytes(whole);
    // Both cuts below depend on this length: one keeps the first 100 bytes, the other drops the
    // last 200.
    ASSERT_GT(bytes.size(), 400u);

    std::string cut = dir.File("cut.jpg");
    ASSERT_TRUE(WriteBytes(cut, Bytes(bytes.begin(), bytes.begin() + 100)));
    unsigned w = 0, h = 0;
    CaptureStderr();
    unsigned char* pixels = Orla_JpegFile::JpegFileToRGB(cut.c_str(), &w, &h);
    std::string err = GetCapturedStderr();
    // At an early end of data libjpeg's standard sources supply an end-of-image marker. Met before
    // any frame header, that marker leads to the "contains no image" error.
    EXPECT_EQ(pixels, nullptr);
    // The library's own warning about the early end may come first.
    EXPECT_NE(err.find("JPEG Fatal Error: JPEG datastream contains no image\n"), std::string::npos)
        << err;
    EXPECT_EQ(w, 0u);

    ASSERT_TRUE(WriteBytes(cut, Bytes(bytes.begin(), bytes.end() - 200)));
    CaptureStderr();
    pixels = Orla_JpegFile::JpegFileToRGB(cut.c_str(), &w, &h);
    // The text is dropped on purpose, since the library may warn about the missing data, but the
    // call is still needed to end the capture.
    GetCapturedStderr();
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 32u);
    EXPECT_EQ(h, 32u);
    delete[] pixels;
}

TEST_F(JpegfileTest, MissingFileMessages)
{
    std::string path = dir.File("missing.jpg");
    unsigned w = 9, h = 9;
    CaptureStderr();
    EXPECT_EQ(OrlaJpeg::JPEGLoad(path.c_str(), &w, &h), nullptr);
    EXPECT_EQ(GetCapturedStderr(), "JPEG :\nCan't open " + path + "\n");
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);

    // JPEGLoad has just zeroed both values, so they are set again. GetJPGDimensions follows a
    // different rule on failure: it returns 0 and leaves the caller's values alone.
    w = h = 9;
    CaptureStderr();
    EXPECT_EQ(Orla_JpegFile::GetJPGDimensions(path.c_str(), &w, &h), 0);
    EXPECT_EQ(GetCapturedStderr(), "JPEG :\nCan't open " + path + "\n");
    EXPECT_EQ(w, 9u);
    EXPECT_EQ(h, 9u);
}

TEST_F(JpegfileTest, GetJpgDimensionsReadsTheHeaderOnly)
{
    std::string path = dir.File("d.jpg");
    // Width and height differ, so swapped results would be noticed.
    Bytes rgb = Gradient(13, 6);
    ASSERT_TRUE(WriteJpeg(path, rgb.data(), 13, 6, JPEG_RGB, 75));
    unsigned w = 0, h = 0;
    EXPECT_EQ(Orla_JpegFile::GetJPGDimensions(path.c_str(), &w, &h), 1);
    EXPECT_EQ(w, 13u);
    EXPECT_EQ(h, 6u);

    std::string text = dir.File("t.jpg");
    ASSERT_TRUE(WriteBytes(text, Bytes(64, 'x')));
    w = h = 5;
    CaptureStderr();
    EXPECT_EQ(Orla_JpegFile::GetJPGDimensions(text.c_str(), &w, &h), 0);
    EXPECT_EQ(GetCapturedStderr(), "JPEG Fatal Error: Not a JPEG file: starts with 0x78 0x78\n");
    EXPECT_EQ(w, 5u);
}

// A small file whose frame header announces a huge image is refused before
// anything is allocated or decoded.
TEST_F(JpegfileTest, HugeAnnouncedImageIsRefused)
{
    std::string path = dir.File("huge.jpg");
    Bytes rgb = Gradient(16, 16);
    ASSERT_TRUE(WriteJpeg(path, rgb.data(), 16, 16, JPEG_RGB, 75));
    Bytes bytes = ReadBytes(path);
    // Zero can stand for "not found" because a JPEG file begins with the bytes FF D8, so the
    // marker FF C0 is never at offset 0.
    size_t sof = 0;
    // The bound i + 8 keeps the patched bytes, up to sof + 8, inside the file. The marker takes
    // two bytes, the length two and the precision one, which puts the height at offset 5 and the
    // width at offset 7.
    for (size_t i = 0; i + 8 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0)
        {
            sof = i;
            break;
        }
    ASSERT_NE(sof, 0u);
    // Height and width, big-endian, after the length and precision.
    bytes[sof + 5] = 0xFD, bytes[sof + 6] = 0xE8; // 65000
    // 0xFD, 0xE8 is 253 * 256 + 232 = 65000.
    bytes[sof + 7] = 0xFD, bytes[sof + 8] = 0xE8;
    ASSERT_TRUE(WriteBytes(path, bytes));
    unsigned w = 0, h = 0;
    CaptureStderr();
    // 65000 lies below libjpeg's own limit of 65500 per side, so the library accepts the header
    // and the refusal has to come from the module. At three bytes a pixel the image would need
    // 12,675,000,000 bytes, more than a 32-bit size can hold.
    EXPECT_EQ(OrlaJpeg::JPEGLoad(path.c_str(), &w, &h), nullptr);
    EXPECT_EQ(GetCapturedStderr(), "JPEG :\nImage too large (65000 x 65000) in " + path + "\n");
    EXPECT_EQ(w, 0u);
}

TEST_F(JpegfileTest, ColourFileDecodesBackAndLeavesTheBufferAlone)
{
    const unsigned width = 24, height = 16;
    Bytes rgb = Gradient(width, height);
    // The writer takes a non-const buffer, so a copy is kept to show that it comes back unchanged.
    Bytes before = rgb;
    std::string path = dir.File("c.jpg");
    CaptureStderr();
    // The fifth argument selects the kind of file: 1 here gives three components, and 0 in the
    // grey test gives one.
    EXPECT_EQ(Orla_JpegFile::RGBToJpegFile(path.c_str(), rgb.data(), width, height, 1, 95), 1);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(rgb, before);
    EXPECT_EQ(ComponentsInFile(path), 3);

    unsigned w = 0, h = 0;
    unsigned char* back = Orla_JpegFile::JpegFileToRGB(path.c_str(), &w, &h);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    ExpectNear(Bytes(back, back + rgb.size()), rgb, 12);
    delete[] back;
}

TEST_F(JpegfileTest, GreyFileHoldsOneComponentOfTheGreyValues)
{
    const unsigned width = 24, height = 16;
    Bytes rgb = Gradient(width, height);
    Bytes before = rgb;
    std::string path = dir.File("g.jpg");
    EXPECT_EQ(Orla_JpegFile::RGBToJpegFile(path.c_str(), rgb.data(), width, height, 0, 95), 1);
    EXPECT_EQ(rgb, before);
    EXPECT_EQ(ComponentsInFile(path), 1);

    // MakeGrayScale works in place and writes the grey value to all three channels, so the result
    // has the same layout as the decoded grey file and can be compared byte by byte.
    Bytes grey = rgb;
    ASSERT_EQ(Orla_JpegFile::MakeGrayScale(grey.data(), width, height), 1);
    unsigned w = 0, h = 0;
    unsigned char* back = Orla_JpegFile::JpegFileToRGB(path.c_str(), &w, &h);
    ASSERT_NE(back, nullptr);
    ExpectNear(Bytes(back, back + grey.size()), grey, 4);
    delete[] back;
}

TEST_F(JpegfileTest, NothingToWriteWritesNothing)
{
    unsigned char pixel[3] = {1, 2, 3};
    struct Row
    {
        // Null data, zero width and zero height are tried separately, then both sizes zero
        // together, so each check has to work without help from the others.
        unsigned char* data;
        unsigned width, height;
    } rows[] = {{nullptr, 1, 1}, {pixel, 0, 1}, {pixel, 1, 0}, {pixel, 0, 0}};
    std::string path = dir.File("none.jpg");
    for (const Row& row : rows)
    {
        CaptureStderr();
        EXPECT_EQ(
            Orla_JpegFile::RGBToJpegFile(path.c_str(), row.data, row.width, row.height, 1, 75), 0);
        EXPECT_EQ(GetCapturedStderr(), "");
        struct stat info;
        // stat fails when the file does not exist. The path is shared by all rows, so a file left
        // by one row would also fail the later ones.
        EXPECT_NE(stat(path.c_str(), &info), 0);
    }
}

TEST_F(JpegfileTest, WriteFailures)
{
    Bytes rgb = Gradient(8, 8);
    // The parent directories do not exist, so opening the file fails before the library has
    // anything to write.
    std::string path = dir.File("no/such/dir.jpg");
    CaptureStderr();
    EXPECT_EQ(Orla_JpegFile::RGBToJpegFile(path.c_str(), rgb.data(), 8, 8, 0, 75), 0);
    EXPECT_EQ(GetCapturedStderr(), "JpegFile :\nCan't open " + path + "\n");

    // The library notices the full device when it flushes its buffer.
    Bytes big = Gradient(256, 256);
    CaptureStderr();
    // On Linux /dev/full opens normally but every write to it fails for lack of space, which
    // exercises a failure in the middle of compression rather than at opening.
    EXPECT_EQ(Orla_JpegFile::RGBToJpegFile("/dev/full", big.data(), 256, 256, 1, 100), 0);
    std::string err = GetCapturedStderr();
    // rfind with position 0 can match only at the start, so this is a "begins with" test. The next
    // check requires the first newline to be the last character, meaning exactly one line was
    // printed.
    EXPECT_EQ(err.rfind("JPEG Fatal Error: ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

TEST(JpegBuffers, MakeDwordAlignedBufPadsEachRow)
{
    // Width 0 is a valid input: it yields a row size of 0 and still a non-null buffer.
    struct Row
    {
        unsigned width;
        unsigned rowBytes;
    } rows[] = {{0, 0}, {1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {7, 24}};
    for (const Row& row : rows)
    {
        const unsigned height = 3;
        Bytes packed(row.width * 3 * height + 1); // one spare byte: never a null buffer
        // The largest buffer has 7 * 3 * 3 + 1 = 64 bytes, so the values 1 to 64 are distinct and
        // non-zero, and a shifted or skipped byte can't go unnoticed.
        for (size_t i = 0; i < packed.size(); ++i)
            packed[i] = (unsigned char)(i + 1);
        unsigned rowBytes = 999;
        unsigned char* aligned =
            Orla_JpegFile::MakeDwordAlignedBuf(packed.data(), row.width, height, &rowBytes);
        ASSERT_NE(aligned, nullptr);
        EXPECT_EQ(rowBytes, row.rowBytes) << "width " << row.width;
        // Compares the pixel bytes and leaves the padding unchecked.
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < row.width * 3; ++x)
                EXPECT_EQ(aligned[y * rowBytes + x], packed[y * row.width * 3 + x]);

        unsigned char* back =
            Orla_JpegFile::RGBFromDWORDAligned(aligned, row.width, rowBytes, height);
        ASSERT_NE(back, nullptr);
        // The spare byte at the end of packed is not part of the image, so it is left out on both
        // sides.
        EXPECT_EQ(Bytes(back, back + packed.size() - 1), Bytes(packed.begin(), packed.end() - 1));
        delete[] back;
        delete[] aligned;
    }
}

TEST(JpegBuffers, NullOrTooNarrowInputsGiveNothing)
{
    unsigned rowBytes = 7;
    EXPECT_EQ(Orla_JpegFile::MakeDwordAlignedBuf(nullptr, 4, 4, &rowBytes), nullptr);
    // A refused call leaves the caller's row size untouched.
    EXPECT_EQ(rowBytes, 7u);
    EXPECT_EQ(Orla_JpegFile::RGBFromDWORDAligned(nullptr, 4, 12, 4), nullptr);
    unsigned char rows[24] = {};
    // Four pixels need 12 bytes, so a row size of 11 can't hold a row and is refused.
    EXPECT_EQ(Orla_JpegFile::RGBFromDWORDAligned(rows, 4, 11, 2), nullptr);
    EXPECT_EQ(Orla_JpegFile::VertFlipBuf(nullptr, 4, 4), 0);
    EXPECT_EQ(Orla_JpegFile::BGRFromRGB(nullptr, 4, 4), 0);
    EXPECT_EQ(Orla_JpegFile::MakeGrayScale(nullptr, 4, 4), 0);
}

TEST(JpegBuffers, VertFlipBufReversesRows)
{
    // Rows are two bytes wide. With an odd height the middle row keeps its place: "ab", "cd", "ef"
    // becomes "ef", "cd", "ab". Height 0 counts as success, unlike a null buffer.
    struct Row
    {
        unsigned height;
        const char* before;
        const char* after;
    } rows[] = {{0, "", ""},
                {1, "ab", "ab"},
                {2, "abcd", "cdab"},
                {3, "abcdef", "efcdab"},
                {4, "abcdefgh", "ghefcdab"}};
    for (const Row& row : rows)
    {
        std::string buffer = row.before;
        EXPECT_EQ(
            Orla_JpegFile::VertFlipBuf(reinterpret_cast<unsigned char*>(&buffer[0]), 2, row.height),
            1);
        EXPECT_EQ(buffer, row.after) << "height " << row.height;
    }
}

TEST(JpegBuffers, BGRFromRGBSwapsFirstAndThirdAndUndoesItself)
{
    Bytes pixels = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(Orla_JpegFile::BGRFromRGB(pixels.data(), 2, 1), 1);
    EXPECT_EQ(pixels, (Bytes{3, 2, 1, 6, 5, 4}));
    ASSERT_EQ(Orla_JpegFile::BGRFromRGB(pixels.data(), 2, 1), 1);
    EXPECT_EQ(pixels, (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(JpegBuffers, MakeGrayScaleTruncatesTheWeightedSum)
{
    // The expected values fit the usual luma weights 0.299, 0.587 and 0.114. Pure green gives
    // 149.685 and must become 149, where rounding would give 150. The last pixel gives 2.99 +
    // 11.74 + 3.42 = 18.15, so 18.
    Bytes pixels = {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 10, 20, 30};
    ASSERT_EQ(Orla_JpegFile::MakeGrayScale(pixels.data(), 5, 1), 1);
    EXPECT_EQ(pixels, (Bytes{76, 76, 76, 149, 149, 149, 29, 29, 29, 0, 0, 0, 18, 18, 18}));
}

TEST(JpegBuffers, ScanlineCopiesFillTheirRow)
{
    Bytes buffer(2 * 2 * 3, 0);
    unsigned char rgb[] = {1, 2, 3, 4, 5, 6};
    // The last argument is the row index: row 1 of a two-pixel-wide image starts at byte 6, and
    // row 0 must stay zero.
    OrlaJpeg::j_putRGBScanline(rgb, 2, buffer.data(), 1);
    EXPECT_EQ(buffer, (Bytes{0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6}));
    unsigned char grey[] = {7, 8};
    // Two grey bytes expand to six, each repeated three times. Row 1 from the previous call must
    // survive.
    OrlaJpeg::j_putGrayScanlineToRGB(grey, 2, buffer.data(), 0);
    EXPECT_EQ(buffer, (Bytes{7, 7, 7, 8, 8, 8, 1, 2, 3, 4, 5, 6}));
}

} // namespace
