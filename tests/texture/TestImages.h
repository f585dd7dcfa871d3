// Image files for the image tests, written byte by byte from the published
// formats (BMP, TGA) or with libjpeg, and a temporary directory to hold them.
#ifndef KOLM_TEST_TESTIMAGES_H
#define KOLM_TEST_TESTIMAGES_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

typedef std::vector<unsigned char> Bytes;
typedef std::array<unsigned char, 3> Rgb;

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir
{
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    // Path of a file in the directory (relative names may hold subdirectories).
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

bool WriteBytes(const std::string& path, const Bytes& bytes);
Bytes ReadBytes(const std::string& path);

// The striped test picture: every pixel of row y (counted from the bottom) has
// STRIPES[y % 4], red, green, blue, alpha. The same picture is kept in
// tests/data/images/stripes5x4.bmp (24 bits) and stripes5x4.tga (32 bits).
extern const unsigned char STRIPES[4][4];

// An uncompressed true-colour TGA (type 2, bottom row first) of the stripes.
Bytes MakeStripesTga(int width, int height, int bits);
// A 24-bit bottom-up BMP of the stripes.
Bytes MakeStripesBmp(int width, int height);
// Packed red-green-blue of the stripes, top row first (the order of JPEG files).
Bytes StripesRgbTopDown(int width, int height);

// A BMP of any kind the reader takes. The picture is given as palette indices,
// bottom row first; direct-colour files store the palette colours themselves.
struct BmpRecipe
{
    int headerSize = 40; // 12, 40, 108 or 124
    int bits = 24;
    int compression = 0; // 0 none, 1 RLE8, 2 RLE4, 3 bit fields
    bool topDown = false;
    uint32_t masks[3] = {0, 0, 0}; // red, green, blue, for bit fields
    int width = 0;
    int height = 0;
    std::vector<Rgb> palette;
    std::vector<int> indices; // width x height
};
Bytes MakeBmp(const BmpRecipe& recipe);
// Where the info header and the pixels of a file made by MakeBmp start.
const size_t BMP_INFO_AT = 14;
uint32_t BmpPixelOffset(const Bytes& file);

void PutU16(Bytes& bytes, size_t at, uint32_t value);
void PutU32(Bytes& bytes, size_t at, uint32_t value);

enum JpegKind
{
    JPEG_RGB,             // 3 components from red-green-blue
    JPEG_GREY,            // 1 component
    JPEG_CMYK_ADOBE,      // 4 components, Adobe marker, inks stored inverted
    JPEG_YCCK_ADOBE,      // the same inks coded as YCCK
    JPEG_CMYK_PLAIN,      // 4 components, no Adobe marker, inks stored as they are
    JPEG_RGB_420,         // 3 components, chroma halved both ways, as cameras write them
    JPEG_RGB_422,         // 3 components, chroma halved across
    JPEG_RGB_PROGRESSIVE, // 3 components, chroma halved both ways, in progressive scans
    JPEG_RGB_STORED       // 3 components stored as red, green, blue (no YCbCr)
};
inline int JpegKindComponents(JpegKind kind)
{
    return kind == JPEG_GREY ? 1 : kind >= JPEG_CMYK_ADOBE && kind <= JPEG_CMYK_PLAIN ? 4 : 3;
}
// Writes pixels of the kind's component count, top row first, with no chroma
// subsampling unless the kind says so. False when libjpeg fails.
bool WriteJpeg(const std::string& path, const unsigned char* pixels, int width, int height,
               JpegKind kind, int quality);

#endif
