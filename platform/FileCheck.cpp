// Checked opening of the files the toolkit reads (see FileCheck.h): a
// non-blocking open, then fstat on what was opened, so that the check and the
// read are about the same file.
#include "FileCheck.h"
#include "Orla_Error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static const char* KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a plain file";
}

FILE* OrlaPlatform::OpenCheckedFile(const char* name, uint64_t cap, std::string* refusal,
                                    uint64_t* size)
{
    refusal->clear();
    if (name == nullptr)
    {
        errno = ENOENT;
        return nullptr;
    }
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0)
    {
        int error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    if (!S_ISREG(info.st_mode))
    {
        *refusal = std::string("it is ") + KindOf(info.st_mode) + ", not a regular file";
        close(fd);
        return nullptr;
    }
    if (uint64_t(info.st_size) > cap)
    {
        *refusal = "it is " + std::to_string(uint64_t(info.st_size)) + " bytes, more than the " +
                   std::to_string(cap) + " allowed";
        close(fd);
        return nullptr;
    }
    // Reads of a regular file block as usual.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr)
    {
        int error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    if (size != nullptr)
        *size = uint64_t(info.st_size);
    return file;
}

void OrlaPlatform::PrintFileRefusal(const char* what, const char* name, const std::string& refusal)
{
    Orla_PrintFailure("%s '%s' refused: %s\n", what, name, refusal.c_str());
}
