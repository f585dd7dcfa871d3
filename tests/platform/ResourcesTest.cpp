// Embedded resources: the files embedded into this program by
// tests/platform/CMakeLists.txt are found by name and type, a bitmap without
// its file header, other types byte for byte.
#include "Resources.h"

#include "TestImages.h"

#include <gtest/gtest.h>

namespace
{

const std::string IMAGES = std::string(KOLM_TEST_DATA_DIR) + "/images/";

// A missing resource and one of zero length both come back as empty Bytes, so tests that must tell
// them apart call FindEmbeddedResource themselves.
Bytes Found(const char* name, const char* type)
{
    size_t length = 0;
    const unsigned char* data = OrlaPlatform::FindEmbeddedResource(name, type, &length);
    return data ? Bytes(data, data + length) : Bytes();
}

TEST(Resources, BitmapIsTheFileWithoutItsFileHeader)
{
    Bytes file = ReadBytes(IMAGES + "stripes5x4.bmp");
    // Stepping 14 bytes past begin() is only valid on a longer file, so a short or unreadable one
    // has to stop the test here.
    ASSERT_GT(file.size(), 14u);
    EXPECT_EQ(Found("wall", ORLA_RESOURCE_TYPE_BITMAP), Bytes(file.begin() + 14, file.end()));
}

TEST(Resources, OtherTypesAreTheWholeFile)
{
    Bytes file = ReadBytes(IMAGES + "stripes5x4.tga");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(Found("sky", ORLA_RESOURCE_TYPE_TGA), file);
}

TEST(Resources, NamesAndTypesIgnoreLetterCase)
{
    size_t length = 0;
    const unsigned char* data = OrlaPlatform::FindEmbeddedResource("wall", "BITMAP", &length);
    ASSERT_NE(data, nullptr);
    // Comparing addresses rather than contents shows that both spellings reach the same entry. The
    // length argument may be null when the caller wants only the pointer.
    EXPECT_EQ(OrlaPlatform::FindEmbeddedResource("WALL", "bitmap", nullptr), data);
    EXPECT_EQ(OrlaPlatform::FindEmbeddedResource("Sky", "tga", nullptr),
              OrlaPlatform::FindEmbeddedResource("sky", "TGA", nullptr));
}

TEST(Resources, MissingNameOrOtherTypeFindsNothing)
{
    // 77 is a marker no lookup here would produce. The five misses share it, and the last check
    // shows that none of them wrote to length.
    size_t length = 77;
    EXPECT_EQ(OrlaPlatform::FindEmbeddedResource("nothing", ORLA_RESOURCE_TYPE_BITMAP, &length),
              nullptr);
    EXPECT_EQ(OrlaPlatform::FindEmbeddedResource("wall", ORLA_RESOURCE_TYPE_TGA, &length), nullptr);
    EXPECT_EQ(OrlaPlatform::FindEmbeddedResource("sky", ORLA_RESOURCE_TYPE_BITMAP, &length),
              nullptr);
    EXPECT_EQ(OrlaPlatform::FindEmbeddedResource(nullptr, ORLA_RESOURCE_TYPE_TGA, &length),
              nullptr);
    EXPECT_EQ(OrlaPlatform::FindEmbeddedResource("sky", nullptr, &length), nullptr);
    EXPECT_EQ(length, 77u);
}

TEST(Resources, EmptyFileIsAnEmptyResource)
{
    size_t length = 77;
    // A found resource of zero length still gives a non-null pointer, which is what separates it
    // from a miss. Here length must change from 77 to 0.
    EXPECT_NE(OrlaPlatform::FindEmbeddedResource("empty", "DATA", &length), nullptr);
    EXPECT_EQ(length, 0u);
}

TEST(Resources, TablesRegisteredAtRunTimeAreFound)
{
    // The table is registered by address, so it, its entry and the bytes are static and outlive
    // this test.
    static const unsigned char bytes[] = {1, 2, 3};
    static const OrlaPlatform::EmbeddedResource entry = {"late", "DATA", bytes, sizeof bytes};
    static OrlaPlatform::EmbeddedResourceTable table = {&entry, 1, nullptr};
    OrlaPlatform::RegisterEmbeddedResources(&table);
    EXPECT_EQ(Found("late", "DATA"), (Bytes{1, 2, 3}));
    // Registering another table must add to what can be found, not replace it.
    EXPECT_FALSE(Found("wall", ORLA_RESOURCE_TYPE_BITMAP).empty());
}

} // namespace
