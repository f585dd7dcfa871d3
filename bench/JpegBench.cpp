// Benchmark of OrlaJpeg::JPEGLoad(not a test): the texture entry against libjpeg-turbo
// decoding the same file into one buffer, for a 12-megapixel and a 1-megapixel
// photograph-like image made here, with the time ratio and the peak of extra
// heap memory each needs. The former four-step path (decode to packed RGB,
// swap, pad, flip) runs alongside as a reference.
//
// Heap use is counted by this program's own malloc family, which hands every
// call to glibc's allocator and keeps the bytes in use and their peak.
#include "BenchOptions.h"
#include "Jpegfile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

extern "C"
{
    void* __libc_malloc(size_t size);
    void* __libc_calloc(size_t count, size_t size);
    void* __libc_realloc(void* p, size_t size);
    void* __libc_memalign(size_t alignment, size_t size);
    void __libc_free(void* p);
}

namespace
{

size_t HeapInUse = 0;
size_t HeapPeak = 0;

void* Counted(void* p)
{
    if (p != nullptr)
    {
        HeapInUse += malloc_usable_size(p);
        HeapPeak = std::max(HeapPeak, HeapInUse);
    }
    return p;
}

void Uncount(void* p)
{
    if (p != nullptr)
        HeapInUse -= malloc_usable_size(p);
}

} // namespace

extern "C"
{
    void* malloc(size_t size)
    {
        return Counted(__libc_malloc(size));
    }
    void* calloc(size_t count, size_t size)
    {
        return Counted(__libc_calloc(count, size));
    }
    void* realloc(void* p, size_t size)
    {
        Uncount(p);
        void* moved = __libc_realloc(p, size);
        if (moved == nullptr && p != nullptr && size != 0)
            return Counted(p); // the old block stays
        return Counted(moved);
    }
    void free(void* p)
    {
        Uncount(p);
        __libc_free(p);
    }
    void* memalign(size_t alignment, size_t size)
    {
        return Counted(__libc_memalign(alignment, size));
    }
    void* aligned_alloc(size_t alignment, size_t size)
    {
        return Counted(__libc_memalign(alignment, size));
    }
    int posix_memalign(void** out, size_t alignment, size_t size)
    {
        void* p = Counted(__libc_memalign(alignment, size));
        if (p == nullptr)
            return ENOMEM;
        *out = p;
        return 0;
    }
    void* valloc(size_t size)
    {
        return Counted(__libc_memalign(size_t(sysconf(_SC_PAGESIZE)), size));
    }
}

namespace
{

// A picture with what photographs have: smooth shading, fine grain and sharp edges.
std::vector<unsigned char> PhotoLike(unsigned width, unsigned height)
{
    std::vector<unsigned char> rgb(size_t(width) * height * 3);
    unsigned seed = 2024;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
        {
            const double u = double(x) / width, v = double(y) / height;
            const bool block = (unsigned(u * 9) + unsigned(v * 7)) % 3 == 0;
            for (int c = 0; c < 3; ++c)
            {
                seed = seed * 1103515245u + 12345u;
                double shade = 110 + 60 * sin(6.3 * u * (c + 1) + 2 * v) + 40 * cos(9 * v - c);
                double grain = double((seed >> 16) % 25) - 12;
                double value = shade + grain + (block ? 35 : 0);
                rgb[(size_t(y) * width + x) * 3 + c] =
                    (unsigned char)std::min(255.0, std::max(0.0, value));
            }
        }
    return rgb;
}

// libjpeg-turbo on its own: the file decoded, rows in order, into one buffer.
unsigned char* LibraryDecode(const char* name, unsigned* width, unsigned* height)
{
    FILE* file = fopen(name, "rb");
    if (file == nullptr)
        return nullptr;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    const size_t rowBytes = size_t(cinfo.output_width) * cinfo.output_components;
    unsigned char* pixels = new unsigned char[rowBytes * cinfo.output_height];
    while (cinfo.output_scanline < cinfo.output_height)
    {
        JSAMPROW rows[16];
        const unsigned count = std::min(16u, cinfo.output_height - cinfo.output_scanline);
        for (unsigned i = 0; i < count; ++i)
            rows[i] = pixels + (cinfo.output_scanline + i) * rowBytes;
        jpeg_read_scanlines(&cinfo, rows, count);
    }
    *width = cinfo.output_width;
    *height = cinfo.output_height;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    fclose(file);
    return pixels;
}

// What JPEGLoad did in four steps: packed RGB, swapped, padded, flipped.
unsigned char* FourSteps(const char* name, unsigned* width, unsigned* height)
{
    unsigned char* packed = Orla_JpegFile::JpegFileToRGB(name, width, height);
    if (packed == nullptr)
        return nullptr;
    Orla_JpegFile::BGRFromRGB(packed, *width, *height);
    unsigned rowBytes = 0;
    unsigned char* aligned = Orla_JpegFile::MakeDwordAlignedBuf(packed, *width, *height, &rowBytes);
    if (aligned != nullptr)
        Orla_JpegFile::VertFlipBuf(aligned, rowBytes, *height);
    delete[] packed;
    return aligned;
}

typedef unsigned char* (*Decoder)(const char*, unsigned*, unsigned*);

unsigned char* TextureEntry(const char* name, unsigned* width, unsigned* height)
{
    return OrlaJpeg::JPEGLoad(name, width, height);
}

struct Result
{
    const char* what;
    Decoder decode;
    double best = 1e30; // seconds
    size_t peakExtra = 0;
    size_t output = 0;
};

// One timed call; the peak of heap bytes beyond those in use before it.
void RunOnce(Result& r, const char* file, size_t outputBytes)
{
    unsigned width = 0, height = 0;
    const size_t before = HeapInUse;
    HeapPeak = HeapInUse;
    auto start = std::chrono::steady_clock::now();
    unsigned char* pixels = r.decode(file, &width, &height);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (pixels == nullptr)
    {
        fprintf(stderr, "jpeg_bench: %s could not decode %s\n", r.what, file);
        exit(1);
    }
    r.best = std::min(r.best, seconds);
    r.peakExtra = std::max(r.peakExtra, HeapPeak - before);
    r.output = outputBytes;
    delete[] pixels;
}

bool Measure(const char* label, unsigned width, unsigned height, int rounds, const char* file)
{
    std::vector<unsigned char> rgb = PhotoLike(width, height);
    if (!Orla_JpegFile::RGBToJpegFile(file, rgb.data(), width, height, 1, 90))
    {
        fprintf(stderr, "jpeg_bench: cannot write %s\n", file);
        return false;
    }
    rgb.clear();
    rgb.shrink_to_fit();
    struct stat info;
    const double fileBytes = stat(file, &info) == 0 ? double(info.st_size) : 0.0;
    const size_t packedBytes = size_t(width) * height * 3;
    const size_t textureBytes = size_t((width * 24 + 31) / 32 * 4) * height;

    // Fresh memory: every image buffer is new pages from the system, as for a
    // program that loads a texture once. Reused memory: every buffer comes from
    // pages the heap already holds, so the decoding alone is timed.
    const struct
    {
        const char* what;
        int mmapThreshold;
    } modes[] = {{"fresh memory for every call", 256 * 1024}, {"memory reused", 1 << 30}};
    for (const auto& mode : modes)
    {
        mallopt(M_MMAP_THRESHOLD, mode.mmapThreshold);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        Result results[] = {{"JPEGLoad", TextureEntry},
                            {"libjpeg-turbo into one buffer", LibraryDecode},
                            {"decode, swap, pad, flip (former JPEGLoad)", FourSteps}};
        const size_t outputs[] = {textureBytes, packedBytes, textureBytes};
        // Interleaved rounds, so that a busy moment of the machine hits all alike.
        for (int round = 0; round < rounds; ++round)
            for (int i = 0; i < 3; ++i)
                RunOnce(results[i], file, outputs[i]);

        printf("%s (%u x %u, colour halved both ways, quality 90, %.1f MB file), %s, best of "
               "%d:\n",
               label, width, height, fileBytes / 1048576.0, mode.what, rounds);
        for (const Result& r : results)
            printf("  %-42s %8.2f ms   peak extra heap %7.2f MB = %.2f x its output image\n",
                   r.what, r.best * 1e3, r.peakExtra / 1048576.0,
                   double(r.peakExtra) / double(r.output));
        printf("  JPEGLoad / libjpeg-turbo: time %.2f, peak memory %.2f\n",
               results[0].best / results[1].best,
               double(results[0].peakExtra) / double(results[1].peakExtra));
        printf("  former JPEGLoad / libjpeg-turbo: time %.2f, peak memory %.2f\n",
               results[2].best / results[1].best,
               double(results[2].peakExtra) / double(results[1].peakExtra));
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    BenchNoArguments(
        {"jpeg_bench", "Usage: jpeg_bench\n",
         "Times the JPEG loader against libjpeg-turbo decoding the same file, on a\n"
         "12-megapixel and a 1-megapixel image, with the peak of extra heap each needs.\n"
         "\n"
         "Options:\n"
         "  -h, --help     show this text and exit\n"
         "  -V, --version  show the version and exit\n"},
        argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    char dir[] = "/tmp/jpeg_bench.XXXXXX";
    if (mkdtemp(dir) == nullptr)
    {
        perror("jpeg_bench: mkdtemp");
        return 1;
    }
    const std::string file = std::string(dir) + "/photo.jpg";
    bool ok = Measure("12 megapixels", 4000, 3000, 7, file.c_str()) &&
              Measure("1 megapixel", 1152, 864, 41, file.c_str());
    unlink(file.c_str());
    rmdir(dir);
    return ok ? 0 : 1;
}
