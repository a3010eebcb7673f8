/*
 * Checks that extracting a zip into a folder replaces existing files, makes nested and empty
 * folders, keeps permission bits and copes with long entry names. It also checks that hostile
 * entry names, a link inside the target leading outside it, and damaged or non-zip input each fail
 * the whole extraction and leave the target as it was. Each test writes "work/a.zip" and then
 * calls the fixture's Extract, which opens the target folder and passes both its handle and its
 * path.
 */
#include "Patchwell/ZipExtract.h"

#include "PatchwellFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

using PatchwellTest::ReadFile;
using PatchwellTest::Snapshot;
using PatchwellTest::TempFolder;
using PatchwellTest::WriteFile;

namespace
{
namespace fs = std::filesystem;

class ZipExtractTest : public testing::Test
{
protected:
    // Every test starts with "keep.txt=old" in the target, so a failed extraction must leave
    // exactly that one file.
    void SetUp() override
    {
        WriteFile(target / "keep.txt", "old");
    }

    // The target is opened anew on each call, so a loop that rewrites the archive extracts afresh
    // each time; the empty braces leave that argument value-initialized.
    bool Extract(std::string& error)
    {
        int opened = 0;
        const os::Folder folder = os::OpenFolder(target.Path(), opened);
        return Patchwell::ExtractZipToFolder(work / "a.zip", folder, target.Path(), {}, error);
    }

    TempFolder work;
    TempFolder target;
};

TEST_F(ZipExtractTest, NestedFoldersAreMadeAndFilesReplaced)
{
    // Longer than the 512 bytes an entry name was once read into.
    const std::string kLongName = std::string(200, 'a') + "/" + std::string(200, 'b') + "/" + std::string(200, 'c');
    // "tool" carries mode 0755 for the permission check, and the trailing slash makes "empty/" a
    // folder entry.
    TestSupport::WriteZip(work / "a.zip", {{"keep.txt", "new"}, {"sub/deeper/b.lua", "print(1)"},
                                              {"tool", "#!/bin/sh\n", 0755}, {"empty/", ""}, {kLongName, "long name"}});
    std::string error;
    ASSERT_TRUE(Extract(error)) << error;
    EXPECT_EQ("new", ReadFile(target / "keep.txt"));
    EXPECT_EQ("print(1)", ReadFile(target / "sub/deeper/b.lua"));
    EXPECT_EQ("long name", ReadFile(target / kLongName));
    EXPECT_TRUE(fs::is_directory(target / "empty"));
    EXPECT_EQ(fs::perms(0755), fs::status(target / "tool").permissions());
}

TEST_F(ZipExtractTest, HostileEntryNamesRefuseTheWholeArchive)
{
    // Each hostile name sits beside a good "keep.txt" entry, so passing needs the good entry held
    // back too.
    for (const std::string hostile :
        {"../evil.txt", "sub/../../evil.txt", "/tmp/evil.txt", "..\\evil.txt", "C:evil.txt"})
    {
        TestSupport::WriteZip(work / "a.zip", {{"keep.txt", "new"}, {hostile, "evil"}});
        std::string error;
        EXPECT_FALSE(Extract(error)) << hostile;
        EXPECT_NE(std::string::npos, error.find("refused")) << error;
        EXPECT_EQ((std::vector<std::string>{"keep.txt=old"}), Snapshot(target.Path())) << hostile;
    }
    // Nothing may land beside the work folder by climbing out of the target.
    EXPECT_FALSE(fs::exists(fs::path(work.Path()).parent_path() / "evil.txt"));
}

TEST_F(ZipExtractTest, EntryBehindALinkLeadingOutsideIsRefused)
{
    TempFolder outside;
    // "sub" inside the target now leads outside it, so "sub/evil.txt" would land there if the link
    // were followed.
    fs::create_directory_symlink(outside.Path(), target / "sub");
    TestSupport::WriteZip(work / "a.zip", {{"keep.txt", "new"}, {"sub/evil.txt", "evil"}});
    std::string error;
    EXPECT_FALSE(Extract(error));
    EXPECT_NE(std::string::npos, error.find("outside")) << error;
    EXPECT_EQ("old", ReadFile(target / "keep.txt"));
    EXPECT_TRUE(Snapshot(outside.Path()).empty());
}

TEST_F(ZipExtractTest, TruncatedOrDamagedArchiveLeavesTheTargetAsItWas)
{
    TestSupport::WriteZip(work / "a.zip",
        {{"b.txt", TestSupport::IncompressibleBytes(5000)}, {"keep.txt", TestSupport::IncompressibleBytes(5000)}});
    const std::string whole = ReadFile(work / "a.zip");

    struct Case
    {
        const char* what;
        std::string bytes;
    };
    std::string damaged = whole;
    damaged[2000] ^= 0x55; // inside the first entry's data
    // The zip's directory sits at its end, so cutting the last 30 bytes removes it while the entry
    // data stays whole.
    const Case cases[] = {{"cut in half", whole.substr(0, whole.size() / 2)},
        {"directory cut off", whole.substr(0, whole.size() - 30)}, {"data damaged", damaged},
        {"not an archive", "<html>404</html>"}, {"empty", ""}};
    for (const auto& c : cases)
    {
        WriteFile(work / "a.zip", c.bytes);
        std::string error;
        EXPECT_FALSE(Extract(error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ((std::vector<std::string>{"keep.txt=old"}), Snapshot(target.Path())) << c.what;
    }
}
}
