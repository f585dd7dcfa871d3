// Finding files whose names were written in another letter case.
#include "FileNameCase.h"

#include "TestImages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

TEST(FileNameCase, LastComponentMatchesIgnoringCase)
{
    TempDir dir;
    ASSERT_EQ(mkdir(dir.File("MAPS").c_str(), 0755), 0);
    const char* files[] = {"Exact.txt", "image1.jpg", "MAPS/rock.BMP", "Dup.jpg", "dup.jpg"};
    for (const char* file : files)
        ASSERT_TRUE(WriteBytes(dir.File(file), Bytes{1}));

    struct Row
    {
        std::string name;
        std::string found;
    } rows[] = {
        {dir.File("Exact.txt"), dir.File("Exact.txt")},
        {dir.File("IMAGE1.JPG"), dir.File("image1.jpg")},
        {dir.File("MAPS/ROCK.bmp"), dir.File("MAPS/rock.BMP")},
        // Only the file's own name is matched, not its directories.
        {dir.File("maps/rock.bmp"), dir.File("maps/rock.bmp")},
        {dir.File("missing.jpg"), dir.File("missing.jpg")},
        // Several matches: the first in byte order.
        {dir.File("DUP.JPG"), dir.File("Dup.jpg")},
        {dir.File("MAPS/"), dir.File("MAPS/")},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FindFileIgnoringCase(row.name.c_str()), row.found) << row.name;

    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    EXPECT_EQ(FindFileIgnoringCase("Image1.JPG"), "image1.jpg");
    EXPECT_EQ(FindFileIgnoringCase(""), "");
    EXPECT_EQ(FindFileIgnoringCase(nullptr), "");
}

} // namespace
