// The TGA images that textures are made from: true-colour (image type 2; 15-
// and 16-bit 5-5-5 with the attribute bit, 24- and 32-bit), colour-mapped (1)
// and grey (3) images, and their run-length encoded forms (10, 9, 11), with an
// image ID of any length (skipped) and rows from either origin corner: the
// 18-byte header, the image ID, the colour map and the pixels. Works on bytes
// in memory, without files or OpenGL.
#ifndef ORLA_TGAIMAGE_H
#define ORLA_TGAIMAGE_H

#include <cstddef>
#include <vector>

const size_t TGA_HEADER_SIZE = 18;

// Orla's own names, in a namespace so that a program's functions of the
// same names never meet them; the using-declarations keep callers as they are.
namespace OrlaTexture
{
struct TgaHeader
{
    int width;
    int height;
    int bitsPerPixel;
};

// Decoded images hold at most this many pixels: a run-length encoded file can
// announce far more than it holds.
const size_t TGA_MAX_PIXELS = size_t(1) << 26;

// An image of any kind above, decoded to red-green-blue (bitsPerPixel 24) or
// red-green-blue-alpha (32) pixels, bottom row first and each row left to
// right whichever corner the file starts from.
struct TgaDecoded
{
    TgaHeader header; // width, height and the decoded depth
    std::vector<unsigned char> pixels;
};

// Why the header is none that TgaDecode takes; null when it is one. *sized
// tells whether the header got far enough for its width and height to count.
const char* TgaDecodableHeaderFault(const unsigned char* bytes, size_t length, bool* sized);

// Decodes the whole file's bytes; null when done, else why not. The header's
// width and height are in out->header whenever *sized (see above) is true.
const char* TgaDecode(const unsigned char* bytes, size_t length, TgaDecoded* out);
} // namespace OrlaTexture
using OrlaTexture::TgaDecodableHeaderFault;
using OrlaTexture::TgaDecode;
using OrlaTexture::TgaDecoded;
using OrlaTexture::TgaHeader;

#endif
