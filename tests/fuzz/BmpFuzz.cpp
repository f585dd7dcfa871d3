// Fuzz target: our BMP reader, on whole files and on bitmaps without the file
// header, as bitmap resources hold them. An image it accepts must be within
// the reader's cap and its pixel block as large as the image; one it refuses
// must say why.
#include "BmpReader.h"
#include "FuzzSupport.h"

#include <malloc.h>

static void Check(BmpImage* image, const char* error)
{
    if (image == nullptr)
    {
        if (error == nullptr || error[0] == '\0')
            FuzzFinding("a refused bitmap gave no reason");
        return;
    }
    if (image->sizeX <= 0 || image->sizeY <= 0 ||
        size_t(image->sizeX) * size_t(image->sizeY) > BMP_MAX_PIXELS)
        FuzzFinding("an accepted bitmap has a size outside the reader's bounds");
    if (malloc_usable_size(image->data) < size_t(image->sizeX) * size_t(image->sizeY) * 3)
        FuzzFinding("an accepted bitmap's pixel block is smaller than its image");
    BmpFree(image);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* error = nullptr;
    BmpImage* image = BmpParseFile(data, size, &error);
    Check(image, error);
    error = nullptr;
    image = BmpParseDib(data, size, &error);
    Check(image, error);
    return 0;
}
