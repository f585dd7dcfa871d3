// Leak pauses, scratch files and findings of the fuzz targets (see FuzzSupport.h).
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOLM_FUZZ_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KOLM_FUZZ_LSAN 1
#endif
#ifdef KOLM_FUZZ_LSAN
#include <sanitizer/lsan_interface.h>
#endif

void IgnoreLeaks(bool ignore)
{
#ifdef KOLM_FUZZ_LSAN
    if (ignore)
        __lsan_disable();
    else
        __lsan_enable();
#else
    (void)ignore;
#endif
}

static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    // The result is ignored and 0 returned, because any other value would stop the walk and leave
    // the remaining entries behind.
    remove(path);
    return 0;
}

static std::string scratch;

static void RemoveScratch()
{
    // FTW_DEPTH visits a directory after its contents, so it is empty when removed; FTW_PHYS keeps
    // the walk from following symbolic links.
    if (!scratch.empty())
        nftw(scratch.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

const std::string& ScratchDirectory()
{
    if (scratch.empty())
    {
        // A writable array, since mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/kolm-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            FuzzFinding("cannot make a scratch directory under /tmp");
        scratch = pattern;
        // Registered once, with the directory's creation; later calls find scratch set.
        atexit(RemoveScratch);
    }
    return scratch;
}

std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size)
{
    std::string path = ScratchDirectory() + "/" + name;
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return "";
    bool written = fwrite(data, 1, size, file) == size;
    // fclose comes first in the test so that the file is closed even after a short write; it also
    // reports buffered bytes that failed to flush.
    if (fclose(file) != 0 || !written)
        return "";
    return path;
}

void DetachStandardInput()
{
    int none = open("/dev/null", O_RDONLY);
    if (none >= 0)
    {
        dup2(none, STDIN_FILENO);
        close(none);
    }
    clearerr(stdin);
}

void FuzzFinding(const char* what)
{
    fprintf(stderr, "fuzz finding: %s\n", what);
    fflush(stderr);
    // abort skips atexit handlers, so the scratch directory and the files in it remain after a
    // finding.
    abort();
}
