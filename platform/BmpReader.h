// Our BMP reader: turns a BMP file, or a device-independent bitmap as a bitmap
// resource holds it, into red-green-blue bytes with the bottom image row first.
// It reads the 12-byte core header and the 40-, 108- and 124-byte info headers;
// 1, 4 and 8 bits with palettes, 16 bits (5-5-5 and bit fields), 24 bits, 32 bits
// (plain and bit fields); RLE8 and RLE4; bottom-up and top-down rows. Every size
// is capped and checked against the bytes present before the image is allocated
// or a pixel is read; anything else is refused. The parsers work on memory only,
// so they need no file and no OpenGL.
#ifndef KOLM_BMPREADER_H
#define KOLM_BMPREADER_H

#include <cstddef>

// Largest image the reader accepts, in pixels (8192 x 8192), so that a small
// compressed file cannot demand a huge block.
const size_t BMP_MAX_PIXELS = size_t(1) << 26;

// Orla's own names, in a namespace so that a program's functions of the
// same names never meet them; the using-declarations keep callers as they are.
namespace OrlaPlatform
{
// The decoded image: sizeX by sizeY pixels of three bytes (red, green, blue),
// rows packed without padding, the bottom row first.
struct BmpImage
{
    int sizeX;
    int sizeY;
    unsigned char* data;
};

// Each returns a new image, or null with *error (when error is not null) set to
// a short reason in English that lives as long as the program.
BmpImage* BmpReadFile(const char* fileName, const char** error);
// A whole BMP file in memory, starting with its 14-byte file header.
BmpImage* BmpParseFile(const unsigned char* bytes, size_t length, const char** error);
// A bitmap without the file header: the pixels follow the info header, the bit
// field masks and the colour table.
BmpImage* BmpParseDib(const unsigned char* bytes, size_t length, const char** error);

// Releases the pixel block, then the record.
void BmpFree(BmpImage* image);
} // namespace OrlaPlatform
using OrlaPlatform::BmpFree;
using OrlaPlatform::BmpImage;
using OrlaPlatform::BmpParseDib;
using OrlaPlatform::BmpParseFile;
using OrlaPlatform::BmpReadFile;

#endif
