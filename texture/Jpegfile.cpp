// JPEG reading and writing on libjpeg, and the pixel-buffer conversions (see
// Jpegfile.h). Fatal library errors leave the library through longjmp to the
// operation in progress; locals that change after setjmp are volatile.
#include "Jpegfile.h"

#include "FatalMessage.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>

// The standard error manager with the point to jump back to.
struct JpegErrorManager
{
    jpeg_error_mgr pub;
    jmp_buf jumpBack;
};

static unsigned char GreyValue(unsigned char red, unsigned char green, unsigned char blue)
{
    return (unsigned char)(0.299 * red + 0.587 * green + 0.114 * blue);
}

// Four-component files hold ink amounts; files with Adobe's marker store them
// inverted (0 = full ink), as Adobe's programs write them.
static void PutCmykScanlineToRGB(const unsigned char* jpegline, unsigned int widthPix,
                                 unsigned char* outBuf, unsigned int row, bool inverted)
{
    unsigned char* out = outBuf + size_t(row) * widthPix * 3;
    for (unsigned int x = 0; x < widthPix; ++x)
    {
        const unsigned char* ink = jpegline + size_t(x) * 4;
        unsigned int k = inverted ? ink[3] : 255u - ink[3];
        for (int c = 0; c < 3; ++c)
        {
            unsigned int clear = inverted ? ink[c] : 255u - ink[c];
            out[x * 3 + c] = (unsigned char)((clear * k + 127) / 255);
        }
    }
}

void my_error_exit(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    ShowFatalMessage("JPEG Fatal Error", text);
    JpegErrorManager* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    longjmp(manager->jumpBack, 1);
}

JpegFile::JpegFile() {}

JpegFile::~JpegFile() {}

unsigned char* JpegFile::JpegFileToRGB(const char* fileName, unsigned int* width,
                                       unsigned int* height)
{
    if (width == nullptr || height == nullptr)
        return nullptr;
    *width = 0;
    *height = 0;
    if (fileName == nullptr)
        return nullptr;

    FILE* infile = fopen(fileName, "rb");
    if (infile == nullptr)
    {
        printf("JPEG :\nCan't open %s\n", fileName);
        return nullptr;
    }

    jpeg_decompress_struct cinfo;
    memset(&cinfo, 0, sizeof cinfo);
    JpegErrorManager jerr;
    unsigned char* volatile dataBuf = nullptr;
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = my_error_exit;
    if (setjmp(jerr.jumpBack))
    {
        jpeg_destroy_decompress(&cinfo);
        fclose(infile);
        delete[] dataBuf;
        *width = 0;
        *height = 0;
        return nullptr;
    }

    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, infile);
    jpeg_read_header(&cinfo, TRUE);

    // Checked before decoding starts: a progressive file buffers the whole image.
    if (uint64_t(cinfo.image_width) * cinfo.image_height > JPEG_MAX_PIXELS)
    {
        printf("JPEG :\nImage too large (%u x %u) in %s\n", cinfo.image_width, cinfo.image_height,
               fileName);
        jpeg_destroy_decompress(&cinfo);
        fclose(infile);
        return nullptr;
    }
    jpeg_start_decompress(&cinfo);

    const int components = cinfo.out_color_components;
    const bool cmyk = components == 4 && cinfo.out_color_space == JCS_CMYK;
    if (components != 1 && components != 3 && !cmyk)
    {
        printf("JPEG :\nUnsupported colour components (%d) in %s\n", components, fileName);
        jpeg_destroy_decompress(&cinfo);
        fclose(infile);
        return nullptr;
    }

    const unsigned int outWidth = cinfo.output_width;
    const unsigned int outHeight = cinfo.output_height;
    dataBuf = new (std::nothrow) unsigned char[size_t(outWidth) * outHeight * 3];
    if (dataBuf == nullptr)
    {
        printf("JpegFile :\nOut of memory");
        jpeg_destroy_decompress(&cinfo);
        fclose(infile);
        return nullptr;
    }
    *width = outWidth;
    *height = outHeight;

    JDIMENSION rowStride = outWidth * cinfo.output_components;
    JSAMPARRAY buffer = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                   JPOOL_IMAGE, rowStride, 1);
    while (cinfo.output_scanline < cinfo.output_height)
    {
        if (jpeg_read_scanlines(&cinfo, buffer, 1) != 1)
            break;
        int row = int(cinfo.output_scanline) - 1;
        if (components == 3)
            j_putRGBScanline(buffer[0], int(outWidth), dataBuf, row);
        else if (components == 1)
            j_putGrayScanlineToRGB(buffer[0], int(outWidth), dataBuf, row);
        else
            PutCmykScanlineToRGB(buffer[0], outWidth, dataBuf, unsigned(row),
                                 cinfo.saw_Adobe_marker);
    }

    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    fclose(infile);
    return dataBuf;
}

int JpegFile::GetJPGDimensions(const char* fileName, unsigned int* width, unsigned int* height)
{
    if (fileName == nullptr || width == nullptr || height == nullptr)
        return 0;
    FILE* infile = fopen(fileName, "rb");
    if (infile == nullptr)
    {
        printf("JPEG :\nCan't open %s\n", fileName);
        return 0;
    }

    jpeg_decompress_struct cinfo;
    memset(&cinfo, 0, sizeof cinfo);
    JpegErrorManager jerr;
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = my_error_exit;
    if (setjmp(jerr.jumpBack))
    {
        jpeg_destroy_decompress(&cinfo);
        fclose(infile);
        return 0;
    }

    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, infile);
    jpeg_read_header(&cinfo, TRUE);
    *width = cinfo.image_width;
    *height = cinfo.image_height;
    jpeg_destroy_decompress(&cinfo);
    fclose(infile);
    return 1;
}

int JpegFile::RGBToJpegFile(const char* fileName, unsigned char* dataBuf, unsigned int width,
                            unsigned int height, int colour, int quality)
{
    if (fileName == nullptr || dataBuf == nullptr || width == 0 || height == 0)
        return 0;

    unsigned char* volatile greyBuf = nullptr;
    if (!colour)
    {
        greyBuf = new (std::nothrow) unsigned char[size_t(width) * height];
        if (greyBuf == nullptr)
        {
            printf("Memory error");
            return 0;
        }
        const size_t count = size_t(width) * height;
        for (size_t i = 0; i < count; ++i)
            greyBuf[i] = GreyValue(dataBuf[i * 3], dataBuf[i * 3 + 1], dataBuf[i * 3 + 2]);
    }

    jpeg_compress_struct cinfo;
    memset(&cinfo, 0, sizeof cinfo);
    JpegErrorManager jerr;
    FILE* volatile outfile = nullptr;
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = my_error_exit;
    if (setjmp(jerr.jumpBack))
    {
        jpeg_destroy_compress(&cinfo);
        if (outfile != nullptr)
            fclose(outfile);
        delete[] greyBuf;
        return 0;
    }

    jpeg_create_compress(&cinfo);
    outfile = fopen(fileName, "wb");
    if (outfile == nullptr)
    {
        printf("JpegFile :\nCan't open %s\n", fileName);
        jpeg_destroy_compress(&cinfo);
        delete[] greyBuf;
        return 0;
    }

    jpeg_stdio_dest(&cinfo, outfile);
    cinfo.image_width = width;
    cinfo.image_height = height;
    if (colour)
    {
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
    }
    else
    {
        cinfo.input_components = 1;
        cinfo.in_color_space = JCS_GRAYSCALE;
    }
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);

    while (cinfo.next_scanline < cinfo.image_height)
    {
        JSAMPROW row = colour ? dataBuf + size_t(cinfo.next_scanline) * width * 3
                              : greyBuf + size_t(cinfo.next_scanline) * width;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }

    jpeg_finish_compress(&cinfo);
    fclose(outfile);
    outfile = nullptr;
    jpeg_destroy_compress(&cinfo);
    delete[] greyBuf;
    return 1;
}

unsigned char* JpegFile::RGBFromDWORDAligned(unsigned char* inBuf, unsigned int widthPix,
                                             unsigned int widthBytes, unsigned int height)
{
    if (inBuf == nullptr || uint64_t(widthBytes) < uint64_t(widthPix) * 3)
        return nullptr;
    const size_t packedRow = size_t(widthPix) * 3;
    unsigned char* outBuf = new (std::nothrow) unsigned char[packedRow * height];
    if (outBuf == nullptr)
        return nullptr;
    for (unsigned int row = 0; row < height; ++row)
        memcpy(outBuf + row * packedRow, inBuf + size_t(row) * widthBytes, packedRow);
    return outBuf;
}

unsigned char* JpegFile::MakeDwordAlignedBuf(unsigned char* dataBuf, unsigned int widthPix,
                                             unsigned int height, unsigned int* widthBytes)
{
    if (dataBuf == nullptr)
        return nullptr;
    const uint64_t rowBytes = (uint64_t(widthPix) * 24 + 31) / 32 * 4;
    if (rowBytes > UINT32_MAX)
        return nullptr;
    unsigned char* outBuf = new (std::nothrow) unsigned char[rowBytes * height];
    if (outBuf == nullptr)
        return nullptr;
    const size_t packedRow = size_t(widthPix) * 3;
    for (unsigned int row = 0; row < height; ++row)
    {
        unsigned char* out = outBuf + row * rowBytes;
        memcpy(out, dataBuf + row * packedRow, packedRow);
        memset(out + packedRow, 0, rowBytes - packedRow);
    }
    if (widthBytes)
        *widthBytes = (unsigned int)rowBytes;
    return outBuf;
}

int JpegFile::VertFlipBuf(unsigned char* inBuf, unsigned int widthBytes, unsigned int height)
{
    if (inBuf == nullptr)
        return 0;
    unsigned char* spare = new (std::nothrow) unsigned char[widthBytes ? widthBytes : 1];
    if (spare == nullptr)
        return 0;
    for (unsigned int top = 0; top < height / 2; ++top)
    {
        unsigned char* a = inBuf + size_t(top) * widthBytes;
        unsigned char* b = inBuf + size_t(height - 1 - top) * widthBytes;
        memcpy(spare, a, widthBytes);
        memcpy(a, b, widthBytes);
        memcpy(b, spare, widthBytes);
    }
    delete[] spare;
    return 1;
}

int JpegFile::BGRFromRGB(unsigned char* buf, unsigned int widthPix, unsigned int height)
{
    if (buf == nullptr)
        return 0;
    const size_t count = size_t(widthPix) * height;
    for (size_t i = 0; i < count; ++i)
    {
        unsigned char* pixel = buf + i * 3;
        unsigned char first = pixel[0];
        pixel[0] = pixel[2];
        pixel[2] = first;
    }
    return 1;
}

int JpegFile::MakeGrayScale(unsigned char* buf, unsigned int widthPix, unsigned int height)
{
    if (buf == nullptr)
        return 0;
    const size_t count = size_t(widthPix) * height;
    for (size_t i = 0; i < count; ++i)
    {
        unsigned char* pixel = buf + i * 3;
        unsigned char grey = GreyValue(pixel[0], pixel[1], pixel[2]);
        pixel[0] = pixel[1] = pixel[2] = grey;
    }
    return 1;
}

unsigned char* JPEGLoad(const char* fileName, unsigned int* width, unsigned int* height)
{
    unsigned char* packed = JpegFile::JpegFileToRGB(fileName, width, height);
    if (packed == nullptr)
        return nullptr;
    JpegFile::BGRFromRGB(packed, *width, *height);
    unsigned int rowBytes = 0;
    unsigned char* aligned = JpegFile::MakeDwordAlignedBuf(packed, *width, *height, &rowBytes);
    if (aligned != nullptr)
        JpegFile::VertFlipBuf(aligned, rowBytes, *height);
    delete[] packed;
    return aligned;
}

void j_putRGBScanline(unsigned char* jpegline, int widthPix, unsigned char* outBuf, int row)
{
    if (jpegline == nullptr || outBuf == nullptr || widthPix <= 0 || row < 0)
        return;
    const size_t rowBytes = size_t(widthPix) * 3;
    memcpy(outBuf + size_t(row) * rowBytes, jpegline, rowBytes);
}

void j_putGrayScanlineToRGB(unsigned char* jpegline, int widthPix, unsigned char* outBuf, int row)
{
    if (jpegline == nullptr || outBuf == nullptr || widthPix <= 0 || row < 0)
        return;
    unsigned char* out = outBuf + size_t(row) * widthPix * 3;
    for (int x = 0; x < widthPix; ++x)
        out[x * 3] = out[x * 3 + 1] = out[x * 3 + 2] = jpegline[x];
}
