// JPEG reading and writing on libjpeg, and the pixel-buffer conversions (see
// Jpegfile.h). Every reading goes through one decoder set-up (Decode). Fatal
// library errors leave the library through longjmp to the operation in
// progress; locals that change after setjmp are volatile.
#include "Jpegfile.h"

#include "FatalMessage.h"
#include "FileCheck.h"
#include "Orla_Error.h"
#include "Orla_ErrorScope.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>

namespace
{
// The standard error manager with the point to jump back to.
struct JpegErrorManager
{
    // Must stay the first member: cinfo.err points here, and my_error_exit casts that pointer back
    // to the whole JpegErrorManager.
    jpeg_error_mgr pub;
    // Filled by setjmp in Decode or RGBToJpegFile. It is usable only while that function is still
    // running.
    jmp_buf jumpBack;
    // The library's text of the error that jumped back, for the last error.
    char message[JMSG_LENGTH_MAX];
};
} // namespace

// The weights add up to 1, so the sum stays within a byte, and the cast drops the fraction: pure
// red 255 gives 76.245, stored as 76. The arguments must come in red, green, blue order, or the
// weights fall on the wrong channels.
static unsigned char GreyValue(unsigned char red, unsigned char green, unsigned char blue)
{
    return (unsigned char)(0.299 * red + 0.587 * green + 0.114 * blue);
}

// Four-component files hold ink amounts; files with Adobe's marker store them
// inverted (0 = full ink), as Adobe's programs write them. out is one row of
// widthPix pixels, red first, or blue first when bgr is set.
static void PutCmykRow(const unsigned char* jpegline, unsigned int widthPix, unsigned char* out,
                       bool inverted, bool bgr)
{
    for (unsigned int x = 0; x < widthPix; ++x)
    {
        const unsigned char* ink = jpegline + size_t(x) * 4;
        // Both k and clear measure what the ink leaves uncovered, 255 meaning no ink. Inverted
        // files already store that; the others are subtracted from 255.
        unsigned int k = inverted ? ink[3] : 255u - ink[3];
        for (int c = 0; c < 3; ++c)
        {
            unsigned int clear = inverted ? ink[c] : 255u - ink[c];
            // Multiplies the two shares of light and rounds to nearest by adding 127 before the
            // division: clear 200 with k 128 gives (25600 + 127) / 255 = 100. With bgr set, c = 0
            // (red) lands in byte 2 and c = 2 (blue) in byte 0.
            out[size_t(x) * 3 + (bgr ? 2 - c : c)] = (unsigned char)((clear * k + 127) / 255);
        }
    }
}

// Bytes per row of the texture layout: width x 3 rounded up to a multiple of 4.
static uint64_t AlignedRowBytes(unsigned int widthPix)
{
    // Counts in bits, rounds up to whole 32-bit words, then turns words into bytes: width 5 gives
    // (120 + 31) / 32 = 4 words, so 16 bytes for 15 bytes of pixels. The 64-bit arithmetic keeps
    // large widths from wrapping.
    return (uint64_t(widthPix) * 24 + 31) / 32 * 4;
}

// Opens a JPEG file to read through the file check; null, with its line printed, when it cannot.
static FILE* OpenJpegInput(const char* fileName)
{
    std::string refusal;
    FILE* infile = OpenCheckedFile(fileName, FILE_CAP_IMAGE, &refusal);
    if (infile == nullptr)
    {
        // A filled refusal is reported as the check's own verdict; an empty one is taken as a
        // plain failure to open, explained through errno.
        if (!refusal.empty())
            PrintFileRefusal("JPEG file", fileName, refusal);
        else
        {
            // Saved before printing, since the output calls may change errno before strerror reads
            // it.
            int reason = errno;
            Orla_Print(ORLA_STREAM_ERR, "JPEG :\nCan't open %s\n", fileName);
            Orla_Refused("JPEG: Can't open %s: %s", fileName, strerror(reason));
        }
    }
    return infile;
}

// True, with its line printed, when the header promises more pixels than a reader takes.
static bool TooLarge(const jpeg_decompress_struct& cinfo, const char* fileName)
{
    // The product is taken in 64 bits because two large sides can exceed 32. The limit itself is
    // allowed: 8192 x 8192 passes, 8193 x 8192 does not.
    if (uint64_t(cinfo.image_width) * cinfo.image_height <= ORLA_JPEG_MAX_PIXELS)
        return false;
    Orla_PrintFailure("JPEG :\nImage too large (%u x %u) in %s\n", cinfo.image_width,
                      cinfo.image_height, fileName);
    return true;
}

// Install this only on the pub of a JpegErrorManager whose jumpBack was set by a function still
// running; the cast and the jump below both depend on it.
void OrlaJpeg::my_error_exit(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    ShowFatalMessage("JPEG Fatal Error", text);
    JpegErrorManager* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    // The text is copied into the manager because the local array is gone once longjmp has left
    // this function. The setjmp branch then adds the file name or label, which is not known here.
    memcpy(manager->message, text, sizeof text);
    longjmp(manager->jumpBack, 1);
}

namespace
{
// Where a decoding reads from: an open file, or bytes in memory; label names it in messages.
struct JpegSource
{
    // A non-null file decides the source; bytes and size are then ignored. Decode does not close
    // the file, so whoever opened it does.
    FILE* file;
    const unsigned char* bytes;
    size_t size;
    const char* label;
};
} // namespace

namespace
{
// What a decoding delivers: the size alone, packed red-green-blue rows top row
// first, or the texture layout (blue, green, red; rows padded to four bytes;
// bottom row first).
enum JpegLayout
{
    JPEG_HEADER_ONLY,
    JPEG_PACKED_RGB,
    JPEG_TEXTURE_BGR
};
} // namespace

// Marks success of a header-only decoding, which returns no pixels.
static unsigned char HEADER_READ = 0;

// The one set-up of the decoder. The library converts to the layout's channel
// order itself and each scanline goes straight into its final row, so the
// image is held once; only four-component files pass through a sample row,
// since the library has no conversion of inks to colour. Returns the new
// buffer (&HEADER_READ for the size alone), or null with its line printed.
static unsigned char* Decode(const JpegSource& source, JpegLayout layout, unsigned int* width,
                             unsigned int* height)
{
    jpeg_decompress_struct cinfo;
    // Zeroed so that jpeg_destroy_decompress in the error branch finds a null memory manager, and
    // does nothing, if jpeg_create_decompress itself fails.
    memset(&cinfo, 0, sizeof cinfo);
    JpegErrorManager jerr;
    // Assigned after setjmp and read in the error branch, so it has to be volatile; otherwise its
    // value there would be indeterminate and the delete[] could not rely on it.
    unsigned char* volatile dataBuf = nullptr;
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = OrlaJpeg::my_error_exit;
    jerr.message[0] = '\0';
    // Set before the first library call that can fail. Fatal errors from the calls below arrive
    // here, skipping whatever lies between, so no object that needs its destructor may be alive
    // across those calls.
    if (setjmp(jerr.jumpBack))
    {
        Orla_Refused("JPEG Fatal Error: %s (in %s)", jerr.message, source.label);
        jpeg_destroy_decompress(&cinfo);
        delete[] dataBuf;
        *width = 0;
        *height = 0;
        return nullptr;
    }

    jpeg_create_decompress(&cinfo);
    if (source.file != nullptr)
        jpeg_stdio_src(&cinfo, source.file);
    else
        jpeg_mem_src(&cinfo, source.bytes, (unsigned long)source.size);
    // TRUE makes a stream that holds only tables, with no image, a fatal error, so the return
    // value needs no check.
    jpeg_read_header(&cinfo, TRUE);
    if (layout == JPEG_HEADER_ONLY)
    {
        *width = cinfo.image_width;
        *height = cinfo.image_height;
        jpeg_destroy_decompress(&cinfo);
        // The address only tells success from null and must never reach delete[]. This return
        // comes before the pixel limit, so a size can be reported even for an image the other
        // layouts refuse.
        return &HEADER_READ;
    }

    // Checked before decoding starts: a progressive file buffers the whole image.
    if (TooLarge(cinfo, source.label))
    {
        jpeg_destroy_decompress(&cinfo);
        // The width and height are not written on this path; they keep the zeros the callers
        // stored before the call.
        return nullptr;
    }
    const bool bgr = layout == JPEG_TEXTURE_BGR;
    const J_COLOR_SPACE coded = cinfo.jpeg_color_space;
    // These are the codings the library can turn into three-channel output by itself, grey
    // included. The output space has to be chosen between jpeg_read_header and
    // jpeg_start_decompress to take effect.
    const bool direct = coded == JCS_GRAYSCALE || coded == JCS_YCbCr || coded == JCS_RGB;
    if (direct)
        cinfo.out_color_space = bgr ? JCS_EXT_BGR : JCS_RGB;
    jpeg_start_decompress(&cinfo);

    // Four-component files are left at the library's default output, which is CMYK for both CMYK
    // and YCCK coding, so PutCmykRow sees inks in either case. Other codings are refused.
    const bool cmyk = cinfo.out_color_components == 4 && cinfo.out_color_space == JCS_CMYK;
    if (!direct && !cmyk)
    {
        Orla_PrintFailure("JPEG :\nUnsupported colour components (%d) in %s\n",
                          cinfo.out_color_components, source.label);
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }

    const unsigned int outWidth = cinfo.output_width;
    const unsigned int outHeight = cinfo.output_height;
    const size_t pixelBytes = size_t(outWidth) * 3;
    const size_t rowBytes = bgr ? size_t(AlignedRowBytes(outWidth)) : pixelBytes;
    // The pixel limit has already bounded this product: at most 3 x 67108864 bytes of pixels, plus
    // up to 3 bytes of padding per row.
    dataBuf = new (std::nothrow) unsigned char[rowBytes * outHeight];
    if (dataBuf == nullptr)
    {
        Orla_PrintFailure("JpegFile :\nOut of memory");
        jpeg_destroy_decompress(&cinfo);
        return nullptr;
    }
    *width = outWidth;
    *height = outHeight;
    // The decoder writes only pixelBytes of each row, so the padding would otherwise hold whatever
    // was in the memory. Packed rows have none, and the loop is skipped.
    for (unsigned int row = 0; bgr && row < outHeight; ++row)
        memset(dataBuf + row * rowBytes + pixelBytes, 0, rowBytes - pixelBytes);

    // Image row r, counted from the top, is row r in memory, or outHeight - 1 - r
    // in the texture layout.
    auto rowAt = [&](unsigned int r)
    { return dataBuf + size_t(bgr ? outHeight - 1 - r : r) * rowBytes; };
    JSAMPARRAY sample = nullptr;
    // Comes from the library's image pool, so finishing or destroying cinfo releases it, also
    // after a fatal error; it must not be freed by hand.
    if (!direct)
        sample = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                            JDIMENSION(outWidth * 4), 1);
    const unsigned int batch = 16;
    // The library may deliver fewer rows than asked, so each round starts again from
    // output_scanline. The count is cut at the end to stay inside the buffer: 20 rows are asked
    // for as at most 16, then the rest.
    while (cinfo.output_scanline < outHeight)
    {
        // Taken before reading, because jpeg_read_scanlines advances output_scanline and
        // PutCmykRow still needs the index of the row just read.
        const unsigned int next = cinfo.output_scanline;
        JDIMENSION got;
        if (direct)
        {
            JSAMPROW rows[batch];
            const unsigned int count = std::min(batch, outHeight - next);
            for (unsigned int i = 0; i < count; ++i)
                rows[i] = rowAt(next + i);
            got = jpeg_read_scanlines(&cinfo, rows, count);
        }
        else
        {
            got = jpeg_read_scanlines(&cinfo, sample, 1);
            if (got == 1)
                PutCmykRow(sample[0], outWidth, rowAt(next), cinfo.saw_Adobe_marker, bgr);
        }
        // Without this, a source that yields no more rows would loop forever.
        // jpeg_finish_decompress then treats the missing rows as a fatal error, and the error
        // branch frees the buffer.
        if (got == 0)
            break;
    }

    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return dataBuf;
}

// A file decoded into the layout; width and height are 0 on failure.
static unsigned char* ReadJpegFile(const char* fileName, JpegLayout layout, unsigned int* width,
                                   unsigned int* height)
{
    if (width == nullptr || height == nullptr || fileName == nullptr)
    {
        Orla_Refused("JPEG: no %s to read into", fileName == nullptr ? "file name" : "size");
        if (width != nullptr && height != nullptr)
            *width = *height = 0;
        return nullptr;
    }
    *width = 0;
    *height = 0;
    FILE* infile = OpenJpegInput(fileName);
    if (infile == nullptr)
        return nullptr;
    JpegSource source = {infile, nullptr, 0, fileName};
    unsigned char* pixels = Decode(source, layout, width, height);
    // Reached on success and failure alike, since a fatal error jumps back inside Decode and comes
    // out as an ordinary null return.
    fclose(infile);
    return pixels;
}

Orla_JpegFile::Orla_JpegFile() {}

Orla_JpegFile::~Orla_JpegFile() {}

unsigned char* Orla_JpegFile::JpegFileToRGB(const char* fileName, unsigned int* width,
                                            unsigned int* height)
{
    return ReadJpegFile(fileName, JPEG_PACKED_RGB, width, height);
}

int Orla_JpegFile::GetJPGDimensions(const char* fileName, unsigned int* width, unsigned int* height)
{
    if (fileName == nullptr || width == nullptr || height == nullptr)
    {
        Orla_Refused("GetJPGDimensions: no %s", fileName == nullptr ? "file name" : "size to fill");
        return 0;
    }
    // Decode zeroes its out-values on a fatal error; going through locals keeps the caller's
    // values untouched unless the header was read.
    unsigned int w = 0, h = 0;
    FILE* infile = OpenJpegInput(fileName);
    if (infile == nullptr)
        return 0;
    JpegSource source = {infile, nullptr, 0, fileName};
    bool read = Decode(source, JPEG_HEADER_ONLY, &w, &h) != nullptr;
    fclose(infile);
    if (!read)
        return 0;
    *width = w;
    *height = h;
    return 1;
}

int Orla_JpegFile::RGBToJpegFile(const char* fileName, const unsigned char* dataBuf,
                                 unsigned int width, unsigned int height, int colour, int quality)
{
    if (fileName == nullptr || dataBuf == nullptr || width == 0 || height == 0)
    {
        Orla_Refused("RGBToJpegFile: %s", fileName == nullptr  ? "no file name"
                                          : dataBuf == nullptr ? "no pixels to write"
                                                               : "an image without pixels");
        return 0;
    }

    unsigned char* volatile greyBuf = nullptr;
    if (!colour)
    {
        greyBuf = new (std::nothrow) unsigned char[size_t(width) * height];
        if (greyBuf == nullptr)
        {
            Orla_Refuse(ORLA_STREAM_ERR, "Memory error");
            return 0;
        }
        const size_t count = size_t(width) * height;
        for (size_t i = 0; i < count; ++i)
            greyBuf[i] = GreyValue(dataBuf[i * 3], dataBuf[i * 3 + 1], dataBuf[i * 3 + 2]);
    }

    jpeg_compress_struct cinfo;
    memset(&cinfo, 0, sizeof cinfo);
    JpegErrorManager jerr;
    // Volatile like greyBuf, as it changes after setjmp; the error branch closes the file only if
    // it was opened.
    FILE* volatile outfile = nullptr;
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = OrlaJpeg::my_error_exit;
    jerr.message[0] = '\0';
    if (setjmp(jerr.jumpBack))
    {
        Orla_Refused("JPEG Fatal Error: %s (writing %s)", jerr.message, fileName);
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
        Orla_PrintFailure("JpegFile :\nCan't open %s\n", fileName);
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
    // The defaults depend on in_color_space, so that is set first. The quality must follow,
    // because the defaults bring their own quantisation tables.
    jpeg_set_defaults(&cinfo);
    // The library brings quality into 1 to 100; TRUE limits the table entries to what a baseline
    // file allows.
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);

    // jpeg_write_scanlines advances next_scanline, which both ends the loop and picks the next
    // source row. Rows are read packed, top row first, so padded or flipped buffers need
    // converting beforehand.
    while (cinfo.next_scanline < cinfo.image_height)
    {
        // libjpeg's rows are not const, but it only reads them here.
        JSAMPROW row =
            colour ? const_cast<unsigned char*>(dataBuf) + size_t(cinfo.next_scanline) * width * 3
                   : greyBuf + size_t(cinfo.next_scanline) * width;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }

    // Flushes the library's remaining output and can still fail fatally, so the file must be open
    // and greyBuf unfreed until it returns.
    jpeg_finish_compress(&cinfo);
    fclose(outfile);
    outfile = nullptr;
    jpeg_destroy_compress(&cinfo);
    delete[] greyBuf;
    return 1;
}

unsigned char* Orla_JpegFile::RGBFromDWORDAligned(const unsigned char* inBuf, unsigned int widthPix,
                                                  unsigned int widthBytes, unsigned int height)
{
    // widthBytes may exceed the pixel bytes by any amount; only shorter rows are refused. The
    // 64-bit product keeps a huge width from wrapping and passing the test.
    if (inBuf == nullptr || uint64_t(widthBytes) < uint64_t(widthPix) * 3)
    {
        Orla_Refused("RGBFromDWORDAligned: %s",
                     inBuf == nullptr ? "no buffer" : "rows too short for the width");
        return nullptr;
    }
    const size_t packedRow = size_t(widthPix) * 3;
    unsigned char* outBuf = new (std::nothrow) unsigned char[packedRow * height];
    if (outBuf == nullptr)
    {
        Orla_Refused("RGBFromDWORDAligned: out of memory");
        return nullptr;
    }
    // Drops the padding only: row order and channel order stay as they were. A buffer from
    // JPEGLoad also needs BGRFromRGB and VertFlipBuf to match what JpegFileToRGB returns.
    for (unsigned int row = 0; row < height; ++row)
        memcpy(outBuf + row * packedRow, inBuf + size_t(row) * widthBytes, packedRow);
    return outBuf;
}

unsigned char* Orla_JpegFile::MakeDwordAlignedBuf(const unsigned char* dataBuf,
                                                  unsigned int widthPix, unsigned int height,
                                                  unsigned int* widthBytes)
{
    // The row length is handed back in an unsigned int, so it has to fit one; the widest row
    // accepted is 1431655764 pixels.
    if (dataBuf == nullptr || AlignedRowBytes(widthPix) > UINT32_MAX)
    {
        Orla_Refused("MakeDwordAlignedBuf: %s", dataBuf == nullptr ? "no buffer" : "rows too long");
        return nullptr;
    }
    const uint64_t rowBytes = AlignedRowBytes(widthPix);
    unsigned char* outBuf = new (std::nothrow) unsigned char[rowBytes * height];
    if (outBuf == nullptr)
    {
        Orla_Refused("MakeDwordAlignedBuf: out of memory");
        return nullptr;
    }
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

int Orla_JpegFile::VertFlipBuf(unsigned char* inBuf, unsigned int widthBytes, unsigned int height)
{
    // At least one byte is requested even for empty rows, and a null spare stands for both a
    // missing buffer and failed memory, told apart in the message.
    unsigned char* spare =
        inBuf != nullptr ? new (std::nothrow) unsigned char[widthBytes ? widthBytes : 1] : nullptr;
    if (spare == nullptr)
    {
        Orla_Refused("VertFlipBuf: %s", inBuf == nullptr ? "no buffer" : "out of memory");
        return 0;
    }
    // Swaps pairs from the outside in and leaves a middle row alone: height 5 swaps rows 0 and 4,
    // then 1 and 3. widthBytes is the full row length, padding included.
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

int Orla_JpegFile::BGRFromRGB(unsigned char* buf, unsigned int widthPix, unsigned int height)
{
    if (buf == nullptr)
    {
        Orla_Refused("BGRFromRGB: no buffer");
        return 0;
    }
    // Treats the buffer as one unbroken run of 3-byte pixels. Rows with padding would shift the
    // channels from the second row on, so pack them with RGBFromDWORDAligned first. A second call
    // restores the original order.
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

int Orla_JpegFile::MakeGrayScale(unsigned char* buf, unsigned int widthPix, unsigned int height)
{
    if (buf == nullptr)
    {
        Orla_Refused("MakeGrayScale: no buffer");
        return 0;
    }
    const size_t count = size_t(widthPix) * height;
    for (size_t i = 0; i < count; ++i)
    {
        unsigned char* pixel = buf + i * 3;
        // Computed before any byte is overwritten. Red must come first, so grey the buffer before
        // BGRFromRGB, not after. Padded rows do not fit here either.
        unsigned char grey = GreyValue(pixel[0], pixel[1], pixel[2]);
        pixel[0] = pixel[1] = pixel[2] = grey;
    }
    return 1;
}

unsigned char* OrlaJpeg::JPEGLoad(const char* fileName, unsigned int* width, unsigned int* height)
{
    return ReadJpegFile(fileName, JPEG_TEXTURE_BGR, width, height);
}

unsigned char* OrlaJpeg::JPEGLoadFromMemory(const unsigned char* data, size_t size,
                                            const char* label, unsigned int* width,
                                            unsigned int* height)
{
    if (width == nullptr || height == nullptr || data == nullptr || size == 0)
    {
        Orla_Refused("JPEG: no %s to read %s", data == nullptr || size == 0 ? "bytes" : "size",
                     label != nullptr ? label : "memory");
        if (width != nullptr && height != nullptr)
            *width = *height = 0;
        return nullptr;
    }
    *width = 0;
    *height = 0;
    // The null file makes Decode read from memory. The bytes are used in place, so they must stay
    // valid until the call returns.
    JpegSource source = {nullptr, data, size, label != nullptr ? label : "memory"};
    return Decode(source, JPEG_TEXTURE_BGR, width, height);
}

void OrlaJpeg::j_putRGBScanline(const unsigned char* jpegline, int widthPix, unsigned char* outBuf,
                                int row)
{
    if (jpegline == nullptr || outBuf == nullptr || widthPix <= 0 || row < 0)
    {
        Orla_Refused("j_putRGBScanline: %s", jpegline == nullptr || outBuf == nullptr
                                                 ? "no row or no buffer"
                                                 : "a width or row out of range");
        return;
    }
    // Widened to size_t before multiplying, so large images do not overflow int. The buffer's size
    // cannot be checked here: it must hold at least (row + 1) x widthPix x 3 bytes.
    const size_t rowBytes = size_t(widthPix) * 3;
    memcpy(outBuf + size_t(row) * rowBytes, jpegline, rowBytes);
}

void OrlaJpeg::j_putGrayScanlineToRGB(const unsigned char* jpegline, int widthPix,
                                      unsigned char* outBuf, int row)
{
    if (jpegline == nullptr || outBuf == nullptr || widthPix <= 0 || row < 0)
    {
        Orla_Refused("j_putGrayScanlineToRGB: %s", jpegline == nullptr || outBuf == nullptr
                                                       ? "no row or no buffer"
                                                       : "a width or row out of range");
        return;
    }
    // Each grey byte fills three, so jpegline holds widthPix bytes while the output row takes
    // three times that; the two must not overlap.
    unsigned char* out = outBuf + size_t(row) * widthPix * 3;
    for (int x = 0; x < widthPix; ++x)
        out[x * 3] = out[x * 3 + 1] = out[x * 3 + 2] = jpegline[x];
}
