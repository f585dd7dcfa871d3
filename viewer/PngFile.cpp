// PNG writing with libpng; its errors come back through setjmp, as libpng reports them.
#include "PngFile.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <vector>

namespace
{

// Carries libpng's failure text across the jump: WritePngFile hands its PngError to libpng,
// OnError fills it and jumps back, and the clean-up shared with success frees libpng's structures,
// closes the file and removes it if unfinished.
struct PngError
{
    char text[256];
};

void OnError(png_structp png, png_const_charp message)
{
    PngError* error = (PngError*)png_get_error_ptr(png);
    snprintf(error->text, sizeof error->text, "%s", message);
    // libpng requires that an error handler does not return.
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

} // namespace

bool WritePngFile(const char* fileName, int width, int height, const unsigned char* rgb,
                  std::string* error)
{
    if (width <= 0 || height <= 0 || rgb == nullptr)
    {
        if (error != nullptr)
            *error = "no picture";
        return false;
    }
    FILE* file = fopen(fileName, "wb");
    if (file == nullptr)
    {
        if (error != nullptr)
            *error = strerror(errno);
        return false;
    }
    PngError failure = {""};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnError, OnWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    std::vector<png_bytep> rows((size_t)height);
    // Rows point into the caller's pixels without copying: at width 2, row 1 starts at byte 6.
    for (int y = 0; y < height; y++)
        rows[(size_t)y] = (png_bytep)(rgb + (size_t)y * 3 * (size_t)width);
    // Changed after setjmp and read after a possible longjmp, so without volatile its value could
    // be indeterminate.
    volatile bool written = false;
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0)
    {
        png_init_io(png, file);
        png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
        written = true;
    }
    else if (info == nullptr)
        snprintf(failure.text, sizeof failure.text, "out of memory");
    png_destroy_write_struct(&png, &info);
    // Closing flushes buffered bytes, so a full disk may show only here; an earlier libpng message
    // is kept.
    if (fclose(file) != 0 && written)
    {
        written = false;
        snprintf(failure.text, sizeof failure.text, "%s", strerror(errno));
    }
    if (!written)
    {
        // Opening has already truncated any earlier file of this name, so a failed write loses
        // that one too.
        remove(fileName);
        if (error != nullptr)
            *error = failure.text;
    }
    return written;
}
