/// @file
/// JPEG files to pixel buffers and back, on libjpeg, with the conversions to and
/// from the layout of 24-bit device-independent bitmaps (blue, green, red; rows
/// padded to four bytes; bottom row first). Every buffer returned is new[] and
/// belongs to the caller. Fatal library errors are reported on one line and the
/// operation fails; nothing here ends the process.
#ifndef ORLA_JPEGFILE_H
#define ORLA_JPEGFILE_H

#include "Orla_Export.h"

#include <cstddef>
struct jpeg_common_struct;

/// Largest image decoded, in pixels (8192 x 8192), so that a small hostile file
/// cannot demand gigabytes.
const unsigned long ORLA_JPEG_MAX_PIXELS = 1ul << 26;

/// JPEG files read into pixel buffers and written from them; a class of
/// static operations only.
class ORLA_API Orla_JpegFile
{
  public:
    /// Nothing to make or release: every operation is static.
    Orla_JpegFile();
    ~Orla_JpegFile();

    /// Packed red-green-blue, top row first; null on failure (width and height 0).
    static unsigned char* JpegFileToRGB(const char* fileName, unsigned int* width,
                                        unsigned int* height);
    /// 1 with the size recorded in the file, else 0 (out-values untouched).
    static int GetJPGDimensions(const char* fileName, unsigned int* width, unsigned int* height);
    /// Writes packed red-green-blue as a colour (colour != 0) or greyscale file; 1 when written.
    static int RGBToJpegFile(const char* fileName, const unsigned char* dataBuf, unsigned int width,
                             unsigned int height, int colour, int quality);

    /// New packed buffer from rows widthBytes apart; null when they cannot hold width pixels.
    static unsigned char* RGBFromDWORDAligned(const unsigned char* inBuf, unsigned int widthPix,
                                              unsigned int widthBytes, unsigned int height);
    /// New buffer with rows padded to four bytes; their length goes to *widthBytes.
    static unsigned char* MakeDwordAlignedBuf(const unsigned char* dataBuf, unsigned int widthPix,
                                              unsigned int height, unsigned int* widthBytes);
    /// Reverses the row order in place; 0 when not done.
    static int VertFlipBuf(unsigned char* inBuf, unsigned int widthBytes, unsigned int height);
    /// Exchanges the first and third byte of every pixel in place; 0 for a null buffer.
    static int BGRFromRGB(unsigned char* buf, unsigned int widthPix, unsigned int height);
    /// Greys every pixel in place (0.299 R + 0.587 G + 0.114 B, truncated); 0 for a null buffer.
    static int MakeGrayScale(unsigned char* buf, unsigned int widthPix, unsigned int height);
};

/// Orla's own names, in a namespace so that a program's functions of the
/// same names never meet them; the using-declarations keep callers as they are.
namespace OrlaJpeg
{
/// The texture entry: blue, green, red, rows padded to four bytes, bottom row
/// first; null when the file cannot be read.
ORLA_API unsigned char* JPEGLoad(const char* fileName, unsigned int* width, unsigned int* height);
/// The same layout from a JPEG image held in memory (one a model file holds
/// itself); label names it in messages. The caller keeps the bytes.
ORLA_API unsigned char* JPEGLoadFromMemory(const unsigned char* data, size_t size,
                                           const char* label, unsigned int* width,
                                           unsigned int* height);

/// Copies a decoded row of width pixels into row `row` of a packed buffer.
ORLA_API void j_putRGBScanline(const unsigned char* jpegline, int widthPix, unsigned char* outBuf,
                               int row);
/// The same for a grey row: each byte becomes red = green = blue.
ORLA_API void j_putGrayScanlineToRGB(const unsigned char* jpegline, int widthPix,
                                     unsigned char* outBuf, int row);

/// libjpeg's fatal-error routine: reports the library's text and jumps back to
/// the operation in progress; never returns into the library.
ORLA_API void my_error_exit(jpeg_common_struct* cinfo);
} // namespace OrlaJpeg

#ifndef ORLA_NO_COMPAT_NAMES
/// The former global names, kept for existing programs; define
/// ORLA_NO_COMPAT_NAMES before including this header to leave them out.
///@{
typedef Orla_JpegFile JpegFile;
const unsigned long JPEG_MAX_PIXELS = ORLA_JPEG_MAX_PIXELS;
using OrlaJpeg::j_putGrayScanlineToRGB;
using OrlaJpeg::j_putRGBScanline;
using OrlaJpeg::JPEGLoad;
using OrlaJpeg::JPEGLoadFromMemory;
using OrlaJpeg::my_error_exit;
///@}
#endif

#endif
