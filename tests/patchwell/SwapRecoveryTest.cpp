#include "Patchwell/SwapRecovery.h"

#include "PatchwellFixtures.h"
#include "TestSupport/ExfatMount.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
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
    EXPECT_TRUE(recovery.Plan({}, recovery.TheSwapGoes(), planned));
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

// What the recovery of the installation at `install` takes for the
// updater's own: MayRemove of `file`, with the record `record`.
bool MayRemove(const std::string& install, const std::string& record, const std::string& file)
{
    WriteFile(install + "/local_list.txt", record);
    Patchwell::FileOperations operations(install);
    Patchwell::DiskState disk(
        operations, install, install + "/tmp", Patchwell::NameRule({"tmp", "list.txt", "Patchwell", "game"}));
    std::string problem;
    EXPECT_TRUE(disk.Read(problem)) << problem;
    Patchwell::SwapRecovery recovery(operations, disk, install, install + "/tmp",
        Patchwell::Programs(Patchwell::InstallName("game"), Patchwell::InstallName("Patchwell")));
    return recovery.MayRemove(Patchwell::InstallName(file));
}

// A recorded file is the updater's own by the name the file system reaches
// it by: where the file system keeps "Data" and "data" apart, a user's
// "data/a.txt" is never the record's "Data/a.txt", whether that one stands
// beside it or not; a file spelt as the record spells it is the record's.
TEST(SwapRecoveryTest, ARecordedFileIsTheUpdatersOnlyByTheNameTheFileSystemReachesItBy)
{
    struct Case
    {
        const char* what;
        std::vector<const char*> standing;
        const char* record;
        const char* asked;
        bool mayRemove;
    };
    const Case cases[] = {
        {"the record's spelling reaches nothing", {"data/a.txt"}, "./Data/a.txt,1\n", "data/a.txt", false},
        {"both spellings stand, the user's asked", {"data/a.txt", "Data/a.txt"}, "./Data/a.txt,1\n", "data/a.txt",
            false},
        {"both spellings stand, the record's asked", {"data/a.txt", "Data/a.txt"}, "./Data/a.txt,1\n", "Data/a.txt",
            true},
        {"spelt as the record spells it", {"data/a.txt"}, "./data/a.txt,1\n", "data/a.txt", true},
        {"a folder holding a user's file beside the record's", {"data/a.txt", "data/b.txt"}, "./data/a.txt,1\n",
            "data", false},
        {"a folder of the record's files", {"data/a.txt", "data/b.txt"}, "./data/a.txt,1\n./data/b.txt,1\n", "data",
            true},
    };
    for (const auto& c : cases)
    {
        TempFolder install;
        for (const char* file : c.standing)
            WriteFile(install / file, "content");
        EXPECT_EQ(c.mayRemove, MayRemove(install.Path(), c.record, c.asked)) << c.what;
    }
}

// Where the file system takes "Data" and "data" for one folder (a real
// exFAT), the record's "Data/a.txt" is the file stored as "data/a.txt".
TEST(SwapRecoveryExfatSlowTest, ARecordedFileInAnotherSpellingIsTheUpdatersWhereTheFileSystemJoinsThem)
{
    TestSupport::ExfatMount exfat;
    if (!exfat.Missing().empty())
        GTEST_SKIP() << "no exFAT to run on: this needs " << exfat.Missing();
    ASSERT_EQ("", exfat.Failure()) << "cannot mount an exFAT";
    const std::string install = exfat.Folder() + "/install";
    WriteFile(install + "/data/a.txt", "content");
    EXPECT_TRUE(MayRemove(install, "./Data/a.txt,1\n", "data/a.txt"));
    EXPECT_TRUE(MayRemove(install, "./Data/a.txt,1\n", "DATA"));
    WriteFile(install + "/data/b.txt", "a user's");
    EXPECT_FALSE(MayRemove(install, "./Data/a.txt,1\n", "DATA"));
}

// "Is the installation whole?", asked of the disk: a table of what a swap
// left and what the check says of it.
TEST(SwapRecoveryTest, IsTheInstallationWholeIsOneCheckOfTheDisk)
{
    struct Case
    {
        const char* what;
        // Installed beside the record, which names a.txt and b.txt.
        std::vector<const char*> standing;
        // The journal: its files on their way (placed with `placed`), those it clears and those that wait.
        std::vector<const char*> journaled;
        std::vector<const char*> clears;
        std::vector<const char*> waits;
        bool placed;
        // The verdict's start, or empty for whole.
        std::string says;
        // Recorded besides.
        std::vector<const char*> alsoRecorded = {};
        // Waiting beside the folder the swap made for its release.
        std::vector<const char*> swapsFolders = {};
    };
    const Case cases[] = {
        {"no swap, a recorded file gone", {"a.txt"}, {}, {}, {}, false, ""},
        {"a swap that changed nothing yet, its new file missing", {"a.txt", "b.txt"}, {"a.txt", "n.txt"}, {}, {}, false,
            ""},
        {"an old file set aside, nothing at its name", {"_a.txt", "b.txt"}, {"a.txt"}, {}, {}, false,
            "a.txt is set aside as "},
        {"one file placed beside its old one, a new file missing", {"a.txt", "_a.txt", "b.txt"}, {"a.txt", "n.txt"}, {},
            {}, false, "n.txt is missing while its swap is half done"},
        {"a copy moved in, nothing at its name", {"a.txt", "b.txt", "new_n.txt"}, {"n.txt"}, {}, {}, false,
            "n.txt is missing while its swap is half done"},
        {"the game's old file kept under a second name", {"a.txt", "b.txt", "game", "_game"}, {"game", "n.txt"}, {}, {},
            false, ""},
        {"placed, and a file gone since", {"a.txt"}, {"a.txt", "b.txt"}, {}, {}, true,
            "b.txt is missing while its swap is half done"},
        {"a file cleared for a folder that stands, the new file in it missing", {"a.txt", "b.txt", "x/", "_x"},
            {"x/z.dat"}, {"x"}, {}, false, "x/z.dat is missing while its swap is half done"},
        {"an old file waiting beside a user's folder at its place", {"a.txt", "b.txt", "_w", "w/"}, {}, {}, {"w"},
            false, ""},
        // Beside a folder a release needs, it is settled once that release
        // stands, and keeps the installation from being whole before.
        {"an old file waiting beside the folder the swap made, its release undone", {"a.txt", "b.txt", "_w", "w/"}, {},
            {}, {}, false, "w is set aside as ", {}, {"w"}},
        {"an old file waiting beside the folder of the recorded release", {"a.txt", "b.txt", "_w", "w/z.dat"}, {}, {},
            {}, false, "", {"w/z.dat"}, {"w"}},
        {"an old file waiting beside a user's folder the recorded release puts a file in",
            {"a.txt", "b.txt", "_w", "w/z.dat"}, {}, {}, {"w"}, false, "", {"w/z.dat"}},
        {"a file cleared for a folder, every new file in place", {"a.txt", "b.txt", "_x", "x/z.dat"}, {"x/z.dat"},
            {"x"}, {}, false, ""},
        // A recorded file whose folder the swap's new file replaced is
        // settled once every file of the release stands, and missing before.
        {"a folder turned into a file, every new file in place", {"a.txt", "b.txt", "d", "_d/c.txt"}, {"d"}, {}, {},
            false, "", {"d/c.txt"}},
        {"a folder turned into a file, placed", {"a.txt", "b.txt", "d"}, {"d"}, {}, {}, true, "", {"d/c.txt"}},
        {"a folder turned into a file, a new file of the release missing", {"a.txt", "b.txt", "d", "_d/c.txt"},
            {"d", "n.txt"}, {}, {}, false, "d/c.txt is missing while its swap is half done", {"d/c.txt"}},
    };
    for (const auto& c : cases)
    {
        TempFolder install;
        for (const std::string file : c.standing)
            if (file.ends_with('/'))
                fs::create_directories(install / file);
            else
                WriteFile(install / file, "content");
        std::string record = "./a.txt,1\n./b.txt,1\n";
        for (const std::string file : c.alsoRecorded)
            record += "./" + file + ",1\n";
        WriteFile(install / "local_list.txt", record);
        Patchwell::FileOperations operations(install.Path());
        Patchwell::DiskState disk(operations, install.Path(), install / "tmp",
            Patchwell::NameRule({"tmp", "list.txt", "Patchwell", "game"}));
        fs::create_directories(install / "tmp");
        std::string problem;
        ASSERT_TRUE(disk.Read(problem)) << problem;
        Patchwell::FileList journal;
        for (const char* file : c.journaled)
            journal.emplace(file, "2");
        std::set<Patchwell::InstallName> clears;
        for (const char* file : c.clears)
            clears.emplace(file);
        if (!journal.empty() || !clears.empty())
        {
            ASSERT_TRUE(disk.BeginSwap(journal, clears)) << c.what;
        }
        if (c.placed)
        {
            ASSERT_TRUE(disk.FlushSwap(journal, clears)) << c.what;
        }
        for (const char* file : c.waits)
            ASSERT_TRUE(disk.KeepWaiting(Patchwell::InstallName(file))) << c.what;
        for (const char* file : c.swapsFolders)
            ASSERT_TRUE(disk.KeepWaiting(Patchwell::InstallName(file), true)) << c.what;
        Patchwell::SwapRecovery recovery(operations, disk, install.Path(), install / "tmp",
            Patchwell::Programs(Patchwell::InstallName("game"), Patchwell::InstallName("Patchwell")));
        const std::string says = recovery.WhyNotWhole();
        EXPECT_TRUE(c.says.empty() ? says.empty() : says.starts_with(install / c.says)) << c.what << ": " << says;
    }
}
}
