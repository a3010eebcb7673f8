#include "Patchwell/SwapRecovery.h"

#include "PatchwellFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

using PatchwellTest::TempFolder;
using PatchwellTest::WriteFile;

namespace
{
namespace fs = std::filesystem;

// The files the recovery plans for, by their names, and whether each is the
// swap's own.
std::map<std::string, bool> Planned(const std::string& install)
{
    Patchwell::FileOperations operations(install);
    Patchwell::DiskState disk(
        operations, install, install + "/tmp", Patchwell::NameRule({"tmp", "list.txt", "Patchwell", "game"}));
    std::string problem;
    EXPECT_TRUE(disk.Read(problem)) << problem;
    Patchwell::SwapRecovery recovery(
        operations, disk, install, install + "/tmp", Patchwell::Programs(Patchwell::InstallName("game"), Patchwell::InstallName("Patchwell")));
    std::vector<Patchwell::SwapRecovery::Planned> planned;
    EXPECT_TRUE(recovery.Plan({}, planned));
    std::map<std::string, bool> files;
    for (const auto& one : planned)
        files.emplace(one.file.Spelling(), one.evidence.owned);
    return files;
}

// A marked name is a stranger's only where no record of the swap names its
// file in any spelling the installation's file systems join: a marked name
// of a journaled file in another spelling is no second file of the swap's
// (where the file system joins them it is that file's own), and a stranger's
// name never stands for a recorded file of another spelling.
TEST(SwapRecoveryTest, AStrangersMarkedNameIsOneNoRecordOfTheSwapNamesInAnySpelling)
{
    TempFolder install;
    WriteFile(install / "sub/data.txt", "old data");
    WriteFile(install / "sub/_Data.txt", "a marked name in another spelling");
    WriteFile(install / "sub/_notes.txt", "a stranger's");
    WriteFile(install / "tmp/sub/data.txt", "new data");
    {
        Patchwell::FileOperations operations(install.Path());
        Patchwell::DiskState disk(
            operations, install.Path(), install / "tmp", Patchwell::NameRule({"tmp", "list.txt", "Patchwell", "game"}));
        std::string problem;
        ASSERT_TRUE(disk.Read(problem)) << problem;
        ASSERT_TRUE(disk.BeginSwap(PatchwellTest::FileListOf({{"./sub/data.txt", "2"}})));
    }
    EXPECT_EQ((std::map<std::string, bool>{{"sub/data.txt", true}, {"sub/notes.txt", false}}), Planned(install.Path()));
}
}
