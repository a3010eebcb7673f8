/*
 * Writes a zip with TestSupport::WriteZip and reads it back with minizip, checking that every
 * entry keeps its name, content and order, including a directory entry and a name with a parent
 * segment.
 */
#include "TestSupport/ZipBuilder.h"

#include <gtest/gtest.h>

#include <minizip/unzip.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace
{
TEST(ZipBuilderTest, WritesEntriesThatReadBack)
{
    auto archive = std::filesystem::path(::testing::TempDir()) / "zip-builder-test.zip";
    TestSupport::WriteZip(archive, {{"dir/", ""}, {"dir/a.txt", "alpha"}, {"../escape.txt", "x"}});

    unzFile zip = unzOpen64(archive.c_str());
    ASSERT_NE(nullptr, zip);
    std::vector<std::pair<std::string, std::string>> found;
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip))
    {
        char name[256];
        unz_file_info64 info;
        // Entry names must fit the 256-byte buffer; the content buffer is sized from the entry's
        // uncompressed size before reading.
        unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0);
        std::string content(info.uncompressed_size, '\0');
        unzOpenCurrentFile(zip);
        unzReadCurrentFile(zip, content.data(), static_cast<unsigned>(content.size()));
        unzCloseCurrentFile(zip);
        found.emplace_back(name, content);
    }
    unzClose(zip);
    std::filesystem::remove(archive);
    std::vector<std::pair<std::string, std::string>> expected{
        {"dir/", ""}, {"dir/a.txt", "alpha"}, {"../escape.txt", "x"}};
    EXPECT_EQ(expected, found);
}
}
