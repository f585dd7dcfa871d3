// The fuzz targets' driver in ordinary builds (libFuzzer's stands in with
// KOLM_FUZZ): runs the target once on every file named on the command line,
// and on every file in the directories named there, in name order. A crash or
// a sanitizer report fails the run; so does finding no input at all, so that a
// lost corpus cannot pass unnoticed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

static bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    bytes->clear();
    uint8_t block[65536];
    size_t count;
    while ((count = fread(block, 1, sizeof block, file)) > 0)
        bytes->insert(bytes->end(), block, block + count);
    bool read = !ferror(file);
    fclose(file);
    return read;
}

static void Collect(const std::string& path, std::vector<std::string>* files)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
    {
        fprintf(stderr, "fuzz replay: no such file or directory: %s\n", path.c_str());
        return;
    }
    if (!S_ISDIR(info.st_mode))
    {
        files->push_back(path);
        return;
    }
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return;
    std::vector<std::string> inside;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.')
            inside.push_back(path + "/" + entry->d_name);
    closedir(dir);
    std::sort(inside.begin(), inside.end());
    for (const std::string& p : inside)
        Collect(p, files);
}

int main(int argc, char** argv)
{
    // Collected as absolute paths first: a target's start-up may change the
    // working directory.
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++)
    {
        char* absolute = realpath(argv[i], nullptr);
        Collect(absolute != nullptr ? absolute : argv[i], &files);
        free(absolute);
    }
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    if (files.empty())
    {
        fprintf(stderr, "fuzz replay: no inputs given\n");
        return 1;
    }
    std::vector<uint8_t> bytes;
    for (const std::string& file : files)
    {
        if (!ReadFile(file, &bytes))
        {
            fprintf(stderr, "fuzz replay: cannot read %s\n", file.c_str());
            return 1;
        }
        // Named before it runs, so that a crash shows which input caused it.
        fprintf(stderr, "fuzz replay: %s (%zu bytes)\n", file.c_str(), bytes.size());
        fflush(stderr);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    fprintf(stderr, "fuzz replay: %zu inputs, no finding\n", files.size());
    return 0;
}
