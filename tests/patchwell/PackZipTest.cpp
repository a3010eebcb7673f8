// The content tool that packs patch archives, read back by the updater's own
// extraction.
#include "Patchwell/ZipExtract.h"

#include "PatchwellFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>

using PatchwellTest::Snapshot;
using PatchwellTest::TempFolder;
using PatchwellTest::WriteFile;

namespace
{
namespace fs = std::filesystem;

// Runs the pack tool through the shell, with folder and archive in single quotes and its error
// output dropped. It returns the tool's exit code, or -1 when the tool did not exit normally, such
// as when a signal ended it.
int PackZip(const std::string& folder, const std::string& archive)
{
    const std::string command = std::string(PACK_ZIP_EXECUTABLE) + " '" + folder + "' '" + archive + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PackZipTest, AFolderUnpacksIntoTheSameFilesFoldersAndModes)
{
    TempFolder source, work, target;
    WriteFile(source / "notes.txt", "top");
    // The explicit length 11 keeps the NUL and the 0xff byte after "return {}" (9 bytes), so the
    // archive must carry binary content whole.
    WriteFile(source / "SelvaneLua/Data/Tables.lua", std::string("return {}\0\xff", 11));
    WriteFile(source / "tools/run", "#!/bin/sh\n");
    // owner_all replaces the file's mode with read, write and execute for its owner only, so the
    // exec bit checked below comes from this line.
    fs::permissions(source / "tools/run", fs::perms::owner_all);
    // A folder with no files, so only the archive's folder entry can recreate it.
    fs::create_directories(source / "empty");

    ASSERT_EQ(0, PackZip(source.Path(), work / "patch.zip"));
    std::string error;
    int opened = 0;
    const os::Folder folder = os::OpenFolder(target.Path(), opened);
    ASSERT_TRUE(Patchwell::ExtractZipToFolder(work / "patch.zip", folder, target.Path(), {}, error)) << error;
    EXPECT_EQ(Snapshot(source.Path()), Snapshot(target.Path()));
    EXPECT_TRUE(fs::is_directory(target / "empty"));
    EXPECT_NE(fs::perms::none, fs::status(target / "tools/run").permissions() & fs::perms::owner_exec);
    EXPECT_EQ(fs::perms::none, fs::status(target / "notes.txt").permissions() & fs::perms::owner_exec);
}

TEST(PackZipTest, AFailedPackLeavesNoArchive)
{
    TempFolder source, work;
    WriteFile(source / "notes.txt", "top");
    struct Case
    {
        std::string folder;
        std::string archive;
    };
    // One case lacks the source folder, the other the archive's folder.
    const Case cases[] = {
        {work / "no such folder", work / "patch.zip"},
        {source.Path(), work / "no such folder/patch.zip"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(1, PackZip(c.folder, c.archive)) << c.folder << " -> " << c.archive;
        // Even a failed pack must leave no partial archive in the work folder.
        EXPECT_TRUE(Snapshot(work.Path()).empty()) << c.folder << " -> " << c.archive << ": nothing is left";
    }
}
}
