// Case-blind lookup of a file name in its directory (see FileNameCase.h).
#include "FileNameCase.h"

#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

std::string OrlaPlatform::FindFileIgnoringCase(const char* name)
{
    if (name == nullptr)
        return std::string();
    struct stat info;
    if (stat(name, &info) == 0)
        return name;

    // For "models/IMAGE1.JPG" the prefix is "models/", slash included, so that prefix + entry is a
    // path from the same starting point as the name; a bare name has an empty prefix and is looked
    // up in ".".
    const char* slash = strrchr(name, '/');
    std::string prefix = slash ? std::string(name, slash + 1) : std::string();
    const char* base = slash ? slash + 1 : name;
    if (*base == '\0')
        return name;

    DIR* dir = opendir(prefix.empty() ? "." : prefix.c_str());
    if (dir == nullptr)
        return name;
    std::string best;
    while (struct dirent* entry = readdir(dir))
    {
        // readdir promises no order, so the smallest match by strcmp is kept and the answer does
        // not depend on how the directory is laid out.
        if (strcasecmp(entry->d_name, base) == 0 &&
            (best.empty() || strcmp(entry->d_name, best.c_str()) < 0))
            best = entry->d_name;
    }
    closedir(dir);
    return best.empty() ? std::string(name) : prefix + best;
}
