// Fuzz target: JPEG reading, Orla_JpegFile::JpegFileToRGB and OrlaJpeg::JPEGLoad(and the
// header-only GetJPGDimensions), on the input written to a scratch file, and
// JPEGLoadFromMemory on the input itself. An image any reader gives must have
// the size the header gave and a buffer as large as its layout needs: packed
// rows, or rows padded to four bytes; memory and file give the same bytes.
#include "FuzzSupport.h"
#include "Jpegfile.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>

// Images above this are not decoded here: the same code, only slower. The
// reader's own cap is tested with the other JPEG tests.
static const unsigned long LARGEST_DECODED = 1ul << 22;

static void CheckBuffer(unsigned char* pixels, size_t rowBytes, unsigned int width,
                        unsigned int height, unsigned int headerWidth, unsigned int headerHeight)
{
    if (pixels == nullptr)
    {
        if (width != 0 || height != 0)
            FuzzFinding("a refused JPEG left a size behind");
        return;
    }
    if (width != headerWidth || height != headerHeight)
        FuzzFinding("a decoded JPEG has another size than its header");
    if (malloc_usable_size(pixels) < rowBytes * height)
        FuzzFinding("a decoded JPEG's buffer is smaller than its image");
    delete[] pixels;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string file = WriteScratchFile("image.jpg", data, size);
    if (file.empty())
        FuzzFinding("cannot write the scratch file");
    unsigned int headerWidth = 0, headerHeight = 0;
    if (!Orla_JpegFile::GetJPGDimensions(file.c_str(), &headerWidth, &headerHeight))
        headerWidth = headerHeight = 0;
    if ((unsigned long)headerWidth * headerHeight > LARGEST_DECODED)
        return 0;

    unsigned int width = 7, height = 7;
    unsigned char* rgb = Orla_JpegFile::JpegFileToRGB(file.c_str(), &width, &height);
    CheckBuffer(rgb, size_t(width) * 3, width, height, headerWidth, headerHeight);

    width = height = 7;
    unsigned char* bgr = OrlaJpeg::JPEGLoad(file.c_str(), &width, &height);
    unsigned int heldWidth = 7, heldHeight = 7;
    unsigned char* held = OrlaJpeg::JPEGLoadFromMemory(data, size, "fuzz", &heldWidth, &heldHeight);
    const size_t rowBytes = (size_t(width) * 3 + 3) / 4 * 4;
    if ((bgr == nullptr) != (held == nullptr) ||
        (bgr != nullptr &&
         (heldWidth != width || heldHeight != height || memcmp(bgr, held, rowBytes * height) != 0)))
        FuzzFinding("a JPEG in memory decodes otherwise than its file");
    delete[] held;
    CheckBuffer(bgr, rowBytes, width, height, headerWidth, headerHeight);
    return 0;
}
