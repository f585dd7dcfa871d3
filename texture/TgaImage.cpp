// TGA header parsing and pixel order (see TgaImage.h).
#include "TgaImage.h"

#include <cstring>

static const unsigned char UNCOMPRESSED_TRUE_COLOUR[12] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};

bool OrlaTexture::TgaParseHeader(const unsigned char* bytes, size_t length, TgaHeader* header)
{
    if (bytes == nullptr || header == nullptr || length < TGA_HEADER_SIZE)
        return false;
    if (memcmp(bytes, UNCOMPRESSED_TRUE_COLOUR, sizeof UNCOMPRESSED_TRUE_COLOUR) != 0)
        return false;
    header->width = bytes[12] | (bytes[13] << 8);
    header->height = bytes[14] | (bytes[15] << 8);
    header->bitsPerPixel = bytes[16];
    return true;
}

const char* OrlaTexture::TgaHeaderFault(const unsigned char* bytes, size_t length)
{
    if (bytes == nullptr || length < TGA_HEADER_SIZE)
        return "header cut short";
    if (bytes[0] != 0)
        return "has an image ID";
    if (bytes[1] != 0)
        return "has a colour map";
    if (bytes[2] != 2)
        return bytes[2] == 10 ? "run-length encoded (only uncompressed true-colour images load)"
                              : "not an uncompressed true-colour image";
    for (size_t i = 3; i < 8; i++)
        if (bytes[i] != 0)
            return "has a colour map";
    for (size_t i = 8; i < 12; i++)
        if (bytes[i] != 0)
            return "origin is not zero";
    return nullptr;
}

const char* OrlaTexture::TgaSizeFault(const TgaHeader& header)
{
    if (header.width <= 0 || header.height <= 0)
        return "zero width or height";
    if (header.bitsPerPixel != 24 && header.bitsPerPixel != 32)
        return "pixel depth is not 24 or 32 bits";
    return nullptr;
}

size_t OrlaTexture::TgaPixelBytes(const TgaHeader& header)
{
    if (header.width <= 0 || header.height <= 0)
        return 0;
    if (header.bitsPerPixel != 24 && header.bitsPerPixel != 32)
        return 0;
    // At most 65535 x 65535 x 4: no overflow in size_t.
    return size_t(header.width) * size_t(header.height) * size_t(header.bitsPerPixel / 8);
}

void OrlaTexture::TgaSwapRedBlue(unsigned char* pixels, size_t bytes, int bitsPerPixel)
{
    const size_t step = size_t(bitsPerPixel / 8);
    if (pixels == nullptr || step < 3)
        return;
    for (size_t at = 0; at + step <= bytes; at += step)
    {
        unsigned char blue = pixels[at];
        pixels[at] = pixels[at + 2];
        pixels[at + 2] = blue;
    }
}
