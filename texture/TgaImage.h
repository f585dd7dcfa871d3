// The uncompressed true-colour TGA images that textures are made from (image
// type 2, no image ID, no colour map, origin fields zero): the 18-byte header
// and the pixel block. Works on bytes in memory, without files or OpenGL.
#ifndef TGAIMAGE_H
#define TGAIMAGE_H

#include <cstddef>

const size_t TGA_HEADER_SIZE = 18;

struct TgaHeader
{
    int width;
    int height;
    int bitsPerPixel;
};

// Orla's own names, in a namespace so that a program's functions of the
// same names never meet them; the using-declarations keep callers as they are.
namespace OrlaTexture
{
// False when fewer than 18 bytes are given or any of the first 12 differs from
// 00 00 02 00 00 00 00 00 00 00 00 00; else the size and depth it announces.
bool TgaParseHeader(const unsigned char* bytes, size_t length, TgaHeader* header);

// Bytes of pixel data the header announces; 0 when the image is not one we load
// (zero width or height, depth other than 24 or 32).
size_t TgaPixelBytes(const TgaHeader& header);

// Why the first bytes of a file are no header of an image we load (a short
// reason in English that lives as long as the program); null when they are one.
const char* TgaHeaderFault(const unsigned char* bytes, size_t length);

// Why a parsed header announces no image we load; null when it announces one.
const char* TgaSizeFault(const TgaHeader& header);

// Turns the file's blue-green-red(-alpha) pixels into red-green-blue(-alpha) in place.
void TgaSwapRedBlue(unsigned char* pixels, size_t bytes, int bitsPerPixel);
} // namespace OrlaTexture
using OrlaTexture::TgaHeaderFault;
using OrlaTexture::TgaParseHeader;
using OrlaTexture::TgaPixelBytes;
using OrlaTexture::TgaSizeFault;
using OrlaTexture::TgaSwapRedBlue;

#endif
