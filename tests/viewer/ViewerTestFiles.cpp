// Scratch directories under the system's temporary directory, and standard
// output redirected into a temporary file.
#include "ViewerTestFiles.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

// Gives tests a private working directory and collects what a descriptor receives.
// ScratchDirectory moves the whole process, so nested ones must end in reverse order.
// StdoutCapture redirects the descriptor itself, catching printf and direct writes alike.
ScratchDirectory::ScratchDirectory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "orla-models-XXXXXX").string();
    if (mkdtemp(&pattern[0]) != nullptr)
        path_ = pattern;
    previous_ = std::filesystem::current_path().string();
    std::filesystem::current_path(path_);
}

ScratchDirectory::~ScratchDirectory()
{
    std::error_code ignored;
    // Leaves the directory before deleting it; the error codes keep failures from throwing out of
    // the destructor.
    std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::Write(const std::string& name, const std::string& bytes)
{
    std::filesystem::path file = std::filesystem::path(path_) / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

void ScratchDirectory::Copy(const std::string& from, const std::string& name)
{
    Write(name, ReadFile(from));
}

std::string ScratchDirectory::Read(const std::string& name)
{
    return ReadFile((std::filesystem::path(path_) / name).string());
}

StdoutCapture::StdoutCapture(int fd) : fd_(fd)
{
    // Text buffered earlier must reach the old target now, or it would land in the capture.
    fflush(stdout);
    fflush(stderr);
    saved_ = dup(fd_);
    FILE* temporary = tmpfile();
    // The duplicate keeps the temporary file open past fclose.
    file_ = dup(fileno(temporary));
    fclose(temporary);
    dup2(file_, fd_);
}

StdoutCapture::~StdoutCapture()
{
    if (saved_ >= 0)
        Finish();
}

std::string StdoutCapture::Finish()
{
    // Flushed before the descriptor is restored, or buffered output would miss the capture.
    fflush(stdout);
    fflush(stderr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
    std::string text;
    char block[4096];
    ssize_t count;
    // Writes through fd_ share this file's offset and left it at the end.
    lseek(file_, 0, SEEK_SET);
    while ((count = read(file_, block, sizeof block)) > 0)
        text.append(block, (size_t)count);
    close(file_);
    return text;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // An unreadable or empty file inserts nothing, so the result is "".
    bytes << in.rdbuf();
    return bytes.str();
}

std::string ModelData(const std::string& name)
{
    return std::string(KOLM_TEST_DATA_DIR) + "/models/" + name;
}
