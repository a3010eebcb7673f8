#include "Patchwell/SwapMachine.h"

#include "Patchwell/DiskState.h"
#include "PatchwellFixtures.h"
#include "TestSupport/CaseName.h"
#include "TestSupport/UnremovableFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

using PatchwellTest::Entries;
using PatchwellTest::EntriesOf;
using PatchwellTest::FaultyFileOperations;
using PatchwellTest::FileListOf;
using PatchwellTest::ReadFile;
using PatchwellTest::RecordingUi;
using PatchwellTest::Snapshot;
using PatchwellTest::TempFolder;
using PatchwellTest::WriteFile;

namespace
{
namespace fs = std::filesystem;
using Files = std::vector<std::string>;

constexpr int kStepLimit = 1000;

// Each downloaded file is listed as "./<name>" with the value "v-<name>".
// Each swap runs as a run of its own would: with the state on disk read anew.
class SwapMachineTest : public testing::Test
{
protected:
    void Install(const std::string& name, const std::string& content) { WriteFile(install / name, content); }
    void Download(const std::string& name, const std::string& content)
    {
        WriteFile(install / ("tmp/" + name), content);
        downloads["./" + name] = "v-" + name;
    }

    Patchwell::DiskState ReadState(Patchwell::FileOperations& operations) const
    {
        Patchwell::DiskState disk(
            operations, C(), C("tmp"), Patchwell::NameRule({"tmp", listName, "Patchwell", "game"}));
        std::string problem;
        EXPECT_TRUE(disk.Read(problem)) << problem;
        return disk;
    }

    // A swap of a run of its own, with the state on disk read anew, that the
    // test steps.
    struct Swap
    {
        Swap(SwapMachineTest& test, Patchwell::FileOperations& operations, const Entries& files)
            : disk(test.ReadState(operations)),
              machine(operations, test.ui, disk, test.C(), "tmp", Patchwell::Programs(Patchwell::InstallName("game"), Patchwell::InstallName("Patchwell")), FileListOf(files))
        {}
        // Steps until `reached` holds; false when it never did.
        bool Until(const std::function<bool()>& reached)
        {
            for (; steps < kStepLimit && !reached(); ++steps)
                machine.Step();
            return reached();
        }
        // Steps to its end, calling `after` after each step; false when it never ended.
        bool ToItsEnd(const std::function<void()>& after = [] {})
        {
            for (bool finished = false; !finished; ++steps)
            {
                if (steps >= kStepLimit)
                    return false;
                finished = machine.Step();
                after();
            }
            return true;
        }

        Patchwell::DiskState disk;
        Patchwell::SwapMachine machine;
        int steps = 0;
    };

    // Runs a swap to its end; the number of steps it took, or kStepLimit when
    // it never ended. `ended`: why it ended before its end, if it did.
    int RunSwap(Patchwell::FileOperations& operations, std::string* ended = nullptr)
    {
        Swap swap(*this, operations, downloads);
        if (!swap.ToItsEnd())
            return kStepLimit;
        if (ended)
            *ended = swap.machine.Ended();
        return swap.steps;
    }

    int RunSwap()
    {
        Patchwell::FileOperations operations(C());
        return RunSwap(operations);
    }

    bool HasWork() const
    {
        Patchwell::FileOperations operations(C());
        return Patchwell::SwapMachine::HasWork(operations, C(), "tmp", ReadState(operations), FileListOf(downloads));
    }
    bool Journaled() const { return fs::exists(fs::symlink_status(C("tmp/.swap"))); }

    // The record of installed files.
    Entries Record() const { return EntriesOf(ReadFile(C("local_" + listName))); }

    // The files below the installation, the record left out.
    Files Installation() const
    {
        Files files;
        for (auto& file : Snapshot(C()))
            if (!file.starts_with("local_"))
                files.push_back(std::move(file));
        return files;
    }

    std::string C(const std::string& relative = {}) const
    {
        return relative.empty() ? install.Path() : install / relative;
    }

    TempFolder install;
    RecordingUi ui;
    Entries downloads;
    std::string listName = "list.txt";
};

TEST_F(SwapMachineTest, NewFilesReplaceOldOnesInFoldersAndSubFolders)
{
    Install("a", "old a");
    Install("b", "old b");
    Install("sub/c", "old c");
    Install("game", "old game");
    fs::permissions(C("game"), fs::perms(0755));
    Download("a", "new a");
    Download("d", "new d");
    Download("sub/c", "new c");
    Download("game", "new game");
    Download("newsub/deeper/e", "new e");

    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_EQ((Files{"a=new a", "b=old b", "d=new d", "game=new game", "newsub/deeper/e=new e", "sub/c=new c"}),
        Installation());
    EXPECT_EQ(downloads, Record());
    EXPECT_EQ(fs::perms(0755), fs::status(C("game")).permissions()) << "the new game stays executable";
    EXPECT_TRUE(fs::is_empty(C("tmp"))) << "the journal goes once the swap is recorded";
}

TEST_F(SwapMachineTest, EachStepShowsItsTextWithFullPaths)
{
    Install("x", "old");
    Download("x", "new");
    EXPECT_EQ(17, RunSwap());
    const Files expected{
        "初始畫更新狀態",
        "取得要更新的檔案列表",
        "準備把新檔案加上new_",
        "把" + C("tmp/x") + " 更名為 " + C("tmp/new_x"),
        "準備把舊的檔案加上底線",
        "正再把" + C("x") + " 更名為 " + C("_x"),
        "正再準備把新檔案移動到目的地",
        "正在移動新檔案" + C("tmp/new_x") + "到 " + C("new_x"),
        "正準備把新檔案名稱還原",
        "正在把" + C("new_x") + " 改為 " + C("x"),
        "正準備刪除舊的檔案",
        "刪除 " + C("_x"),
    };
    EXPECT_EQ(expected, ui.statuses);
}

struct FaultCase
{
    const char* what;
    const char* operation;
    const char* path; // the operation's first path, relative to the installation
    int error;
    int times;
    // What the world did to cause the error, or "" for a bare failure.
    const char* cause;
    const char* failureText; // "{C}" stands for the installation folder
    Files expected;
    // The swap ends at the failure, its journal kept; the next swap finishes it.
    bool ends = false;
};

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.what;
}

class SwapFaultTest : public SwapMachineTest, public testing::WithParamInterface<FaultCase>
{};

// A failure that can pass is waited out, a file gone is done with, one of the
// swap's own names taken by another's file is cleared, and any other failure
// ends the swap at once with the system's reason, keeping what it owns for
// the next run, which finishes it.
TEST_P(SwapFaultTest, TheErrorsKindDecidesBetweenWaitingDroppingClearingAndEnding)
{
    const FaultCase& c = GetParam();
    Install("x", "old");
    Download("x", "new");
    int remaining = c.times;
    FaultyFileOperations operations(
        C(), [&](const std::string& operation, const std::string& from, const std::string&) {
            if (remaining == 0 || operation != c.operation || from != C(c.path))
                return 0;
            --remaining;
            const std::string cause = c.cause;
            if (cause.starts_with("delete "))
                fs::remove(C(cause.substr(7)));
            else if (cause.starts_with("create "))
                WriteFile(C(cause.substr(7)), "stale");
            return c.error;
        });

    std::string ended;
    ASSERT_LT(RunSwap(operations, &ended), kStepLimit) << "the swap must end";
    EXPECT_EQ(0, remaining);
    std::string failure = c.failureText;
    for (auto at = failure.find("{C}"); at != std::string::npos; at = failure.find("{C}"))
        failure.replace(at, 3, C());
    EXPECT_TRUE(ui.HasStatus(failure)) << failure;
    // The journal, and the swap's mark beside the record, stay with what the swap owns.
    Files files;
    for (auto& file : Installation())
        if (!file.starts_with("tmp/.swap=") && !file.starts_with(".local_list.txt.swap="))
            files.push_back(std::move(file));
    EXPECT_EQ(c.expected, files);
    if (!c.ends)
    {
        EXPECT_EQ("", ended);
        return;
    }
    EXPECT_NE(std::string::npos, ended.find(std::string(": ") + std::strerror(c.error) + ": ")) << ended;
    EXPECT_TRUE(Journaled());
    EXPECT_TRUE(Record().empty()) << "nothing is recorded before the swap's end";
    // Once what stood in its way is gone.
    if (const std::string cause = c.cause; cause.starts_with("create "))
        fs::remove(C(cause.substr(7)));
    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_EQ((Files{"x=new"}), Installation());
    EXPECT_EQ(downloads, Record());
    EXPECT_FALSE(Journaled());
}

INSTANTIATE_TEST_SUITE_P(States, SwapFaultTest,
    testing::Values(FaultCase{"4: a busy file is tried again", "rename", "tmp/x", EBUSY, 2, "",
                        "把{C}/tmp/x 更名為 {C}/tmp/new_x失敗 code = 32", {"x=new"}},
        FaultCase{"4: no permission ends the swap", "rename", "tmp/x", EACCES, 1, "",
            "把{C}/tmp/x 更名為 {C}/tmp/new_x失敗 code = 5", {"tmp/x=new", "x=old"}, true},
        FaultCase{"4: file not found drops the entry, the file waits for the next run", "rename", "tmp/x", ENOENT, 1,
            "", "把{C}/tmp/x 更名為 {C}/tmp/new_x失敗 code = 2", {"tmp/x=new", "x=old"}},
        FaultCase{"4: another's file at the marked name is cleared", "rename", "tmp/x", EEXIST, 1, "create tmp/new_x",
            "把{C}/tmp/x 更名為 {C}/tmp/new_x失敗 code = 183", {"x=new"}},
        FaultCase{"6: a busy old file is tried again", "rename", "x", EBUSY, 3, "",
            "正再把{C}/x 更名為 {C}/_x失敗 code = 32", {"x=new"}},
        FaultCase{"6: an old backup in the way is deleted", "rename", "x", EEXIST, 1, "create _x",
            "正再把{C}/x 更名為 {C}/_x失敗 code = 183", {"x=new"}},
        FaultCase{"6: the old file is gone", "rename", "x", ENOENT, 1, "delete x",
            "正再把{C}/x 更名為 {C}/_x失敗 code = 2", {"x=new"}},
        FaultCase{"6: a read-only installation ends the swap", "rename", "x", EROFS, 1, "",
            "正再把{C}/x 更名為 {C}/_x失敗 code = 5", {"tmp/new_x=new", "x=old"}, true},
        FaultCase{"8: a busy copy is tried again", "move", "tmp/new_x", EBUSY, 3, "",
            "正在移動新檔案{C}/tmp/new_x到 {C}/new_x失敗  code = 32", {"x=new"}},
        FaultCase{"8: a file in the way is deleted", "move", "tmp/new_x", EEXIST, 1, "create new_x",
            "正在移動新檔案{C}/tmp/new_x到 {C}/new_x失敗  code = 183", {"x=new"}},
        FaultCase{"8: the new file is gone, the old one gets its name back", "move", "tmp/new_x", ENOENT, 1,
            "delete tmp/new_x", "正在移動新檔案{C}/tmp/new_x到 {C}/new_x失敗  code = 2", {"x=old"}},
        FaultCase{"8: a full disk ends the swap", "move", "tmp/new_x", ENOSPC, 1, "",
            "正在移動新檔案{C}/tmp/new_x到 {C}/new_x失敗  code = 10028", {"_x=old", "tmp/new_x=new"}, true},
        FaultCase{"10: a busy file is tried again", "replace", "new_x", EBUSY, 2, "",
            "正在把{C}/new_x 改為 {C}/x失敗 code = 32", {"x=new"}},
        FaultCase{"10: no permission ends the swap", "replace", "new_x", EACCES, 1, "",
            "正在把{C}/new_x 改為 {C}/x失敗 code = 5", {"_x=old", "new_x=new"}, true},
        // What stands at a name the swap owns never blocks it: the new file
        // takes its name as it would have a moment earlier.
        FaultCase{"10: a file another put at its name since its old one was set aside is replaced", "replace", "new_x",
            0, 1, "create x", "正在把{C}/new_x 改為 {C}/x", {"x=new"}},
        FaultCase{"10: a folder another made at its name refuses the file", "replace", "new_x", EISDIR, 1,
            "create x/kept", "正在把{C}/new_x 改為 {C}/x失敗 code = 10021",
            {"_x=old", "tmp/.refused=./x,v-x\n", "x/kept=stale"}},
        FaultCase{"10: the new file is gone, the old one gets its name back", "replace", "new_x", ENOENT, 1,
            "delete new_x", "正在把{C}/new_x 改為 {C}/x失敗 code = 2", {"x=old"}},
        FaultCase{"12: a busy old file is tried again", "delete", "_x", EBUSY, 3, "", "刪除 {C}/_x錯誤  code = 32",
            {"x=new"}},
        FaultCase{"12: no permission on another file ends the swap", "delete", "_x", EACCES, 1, "",
            "刪除 {C}/_x錯誤  code = 5", {"_x=old", "x=new"}, true},
        FaultCase{"12: file not found drops the entry", "delete", "_x", ENOENT, 1, "", "刪除 {C}/_x錯誤  code = 2",
            {"_x=old", "x=new"}}),
    [](const testing::TestParamInfo<FaultCase>& info) { return TestSupport::CaseName(info.param.what); });

TEST_F(SwapMachineTest, UpdaterReplacesItselfAndTheNextRunRemovesItsOldFile)
{
    Install("Patchwell", "old updater");
    Download("Patchwell", "new updater");
    // The running executable cannot be deleted on the target system.
    FaultyFileOperations operations(C(), [](const std::string& operation, const std::string& path, const std::string&) {
        return operation == "delete" && path.ends_with("/_Patchwell") ? EACCES : 0;
    });
    ASSERT_LT(RunSwap(operations), kStepLimit);
    EXPECT_TRUE(ui.HasStatus("刪除 " + C("_Patchwell") + "錯誤  code = 5"));
    EXPECT_EQ("new updater", ReadFile(C("Patchwell")));
    EXPECT_EQ("old updater", ReadFile(C("_Patchwell")));
    EXPECT_EQ(downloads, Record());
    EXPECT_TRUE(Journaled()) << "the journal stays for the old file";

    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_EQ((Files{"Patchwell=new updater"}), Installation());
    EXPECT_EQ(downloads, Record());
    EXPECT_FALSE(HasWork());
}

// Without a journal, or the swap's mark beside the record, no record says the
// swap made a marked name: it is a stranger's. It never gets an installed
// name and gives no mode; at the top of the installation and anywhere in the
// download folder it is a leftover and goes, deeper in the installation it
// stays. The record is not touched for it: a recorded file that is missing
// leaves the record as the run reads it before the list (and is fetched
// again), by its own name.
TEST_F(SwapMachineTest, MarkedNamesThatNoRecordOfTheSwapNamesAreStrangers)
{
    Install("x", "installed x");
    Install("_x", "a user's _x");
    fs::permissions(C("_x"), fs::perms(0600));
    Install("y", "installed y");
    Install("new_y", "stray new y");
    // A mark as the one comparison of names takes it, in any case.
    Install("New_z", "stray New z");
    Install("_w", "a user's _w");
    Install("sub/_v", "a user's sub/_v");
    Install("sub/v", "installed v");
    Install("sub/_f", "a user's sub/_f");
    Install("sub/new_q", "new q in a sub-folder");
    Install("tmp/sub/new_q", "new q never moved");
    Install("local_list.txt", "./sub/f,1\n./sub/v,1\n./w,1\n./x,1\n./y,1\n");
    const auto mode = fs::status(C("x")).permissions();
    EXPECT_TRUE(HasWork());

    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_EQ((Files{"sub/_f=a user's sub/_f", "sub/_v=a user's sub/_v", "sub/new_q=new q in a sub-folder",
                  "sub/v=installed v", "x=installed x", "y=installed y"}),
        Installation());
    EXPECT_EQ(mode, fs::status(C("x")).permissions()) << "a stranger's file gives no mode";
    EXPECT_EQ(
        (Entries{{"./sub/f", "1"}, {"./sub/v", "1"}, {"./w", "1"}, {"./x", "1"}, {"./y", "1"}}), Record());
    EXPECT_FALSE(HasWork());
    Patchwell::FileOperations operations(C());
    ReadState(operations).ForgetGoneFiles();
    EXPECT_EQ((Entries{{"./sub/v", "1"}, {"./x", "1"}, {"./y", "1"}}), Record())
        << "the missing files are fetched again, whatever stands at their marked names";
}

// A damaged journal names the files its swap touched: their marked names are
// the swap's. An old file whose new one never took its place gets its name
// back; so does one whose new file took its place, while the release does
// not stand whole (w has no new file): each is forgotten (fetched again),
// and the marked copies go.
TEST_F(SwapMachineTest, LeftoversOfADamagedJournalAreUndone)
{
    Install("x", "installed x");
    Install("_x", "backup of x");
    Install("y", "installed y");
    Install("new_y", "stray new y");
    Install("_w", "old w never restored");
    Install("tmp/.swap", "./w,2\n./x,2\n./y,2\n"); // cut short: no end line
    Install("local_list.txt", "./w,1\n./x,1\n./y,1\n");
    EXPECT_TRUE(HasWork());

    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_EQ((Files{"w=old w never restored", "x=backup of x", "y=installed y"}), Installation());
    EXPECT_TRUE(Record().empty()) << "a damaged journal trusts none of the files it names";
    EXPECT_FALSE(HasWork());
}

// A file whose value a leftover leaves uncertain, and that the swap then
// puts in place, is recorded at the value it was fetched for.
TEST_F(SwapMachineTest, AFileTheSwapPutsInPlaceIsRecordedWhateverWasLeftOfIt)
{
    Install("a", "a of a value nothing tells");
    Install("_a", "an old a");
    Install("local_list.txt", "./a,1\n");
    Download("a", "new a");
    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_EQ((Files{"a=new a"}), Installation());
    EXPECT_EQ(downloads, Record());
}

// A download that a swap had marked, with no journal left to finish it, waits
// again under its own name; a mark in the download folder that no record
// knows goes.
TEST_F(SwapMachineTest, AMarkedDownloadWithoutAJournalWaitsAgain)
{
    Install("tmp/new_a", "a fetched for 2");
    Install("tmp/new_b", "b of a value nothing tells");
    Install("tmp/.downloads", "./a,2\nflushed\n");
    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_EQ((Files{"tmp/.downloads=./a,2\nflushed\n", "tmp/a=a fetched for 2"}), Installation());
}

// Files of the download folder that the swap is not given stay there, untouched.
TEST_F(SwapMachineTest, OnlyTheGivenFilesAreTaken)
{
    Install("a", "old a");
    Install("b", "old b");
    Download("a", "new a");
    WriteFile(C("tmp/b"), "b of an unknown value");
    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_EQ((Files{"a=new a", "b=old b", "tmp/b=b of an unknown value"}), Installation());
    EXPECT_EQ((Entries{{"./a", "v-a"}}), Record());
}

// A record that cannot be written leaves the journal; the next swap finds
// everything in place and records it then.
TEST_F(SwapMachineTest, AnUnrecordedSwapIsRecordedByTheNextOne)
{
    listName = "records/list.txt";
    fs::create_directories(C("local_records"));
    Install("a", "old a");
    Download("a", "new a");
    Download("sub/b", "new b");
    {
        // The record's folder could be written when the swap began (its
        // mark lies there), and no longer when it records.
        Patchwell::FileOperations operations(C());
        Swap swap(*this, operations, downloads);
        ASSERT_TRUE(swap.Until([this] { return Journaled(); }));
        TestSupport::UnwritableFolder unwritable(C("local_records"));
        ASSERT_TRUE(unwritable.Held());
        ASSERT_TRUE(swap.ToItsEnd());
    }
    EXPECT_TRUE(Journaled());
    EXPECT_TRUE(Record().empty());

    const auto given = std::exchange(downloads, {});
    Download("c", "new c"); // given to this swap, which finishes the other instead
    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_EQ(given, Record());
    EXPECT_EQ((Files{"a=new a", "sub/b=new b", "tmp/c=new c"}), Installation());
    EXPECT_FALSE(Journaled());
}

// A swap killed once its files took their places, whose journal is then lost
// (the user emptied the download folder, or only its journal went): the mark
// the swap left beside the record tells of it, every move and the sum of
// each file's new bytes, as the journal did when the swap began. Each file
// is told by its bytes: the new ones stand at their names, so they are
// recorded at their values and not fetched again; the old files go; no
// marked name is left.
TEST_F(SwapMachineTest, ASwapWhoseJournalIsLostIsToldByItsMark)
{
    for (const std::string lost : {"tmp/.swap", "tmp"})
    {
        fs::remove_all(C());
        downloads.clear();
        Install("a", "old a");
        Install("sub/c", "old c");
        Install("keep", "old keep");
        Install("local_list.txt", "./a,1\n./keep,1\n./sub/c,1\n");
        Download("a", "new a");
        Download("sub/c", "new c");
        const Entries given = downloads;
        {
            Patchwell::FileOperations operations(C());
            Swap swap(*this, operations, downloads);
            swap.Until([this] { return ReadFile(C("tmp/.swap")).find("\nplaced ") != std::string::npos; });
            ASSERT_TRUE(fs::exists(C("sub/_c"))) << lost << ": stopped with its old files set aside";
        }
        fs::remove_all(C(lost));
        // The download folder is made again at the start of every run.
        fs::create_directories(C("tmp"));
        downloads.clear();
        EXPECT_TRUE(HasWork()) << lost;
        ASSERT_LT(RunSwap(), kStepLimit) << lost;
        Entries recorded = given;
        recorded.emplace("./keep", "1");
        EXPECT_EQ(recorded, Record()) << lost << ": told by the mark's sums";
        Files files;
        for (auto& file : Installation())
            if (!file.starts_with("tmp/"))
                files.push_back(std::move(file));
        EXPECT_EQ((Files{"a=new a", "keep=old keep", "sub/c=new c"}), files) << lost;
        EXPECT_FALSE(HasWork()) << lost;
    }
}

TEST_F(SwapMachineTest, EmptyDownloadFolderPassesEveryStateWithoutFileOperations)
{
    Install("x", "old");
    fs::create_directories(C("tmp"));
    EXPECT_FALSE(HasWork());
    int operations = 0;
    FaultyFileOperations counting(C(), [&](const std::string& operation, const std::string&, const std::string&) {
        operations += operation == "look" ? 0 : 1;
        return 0;
    });
    EXPECT_EQ(12, RunSwap(counting));
    EXPECT_EQ(0, operations);
    EXPECT_EQ((Files{"x=old"}), Installation());
    EXPECT_FALSE(fs::exists(C("local_list.txt")));
}

TEST_F(SwapMachineTest, ReadOnlyAndHiddenDownloadsStayWhereTheyAre)
{
    Download("readonly.txt", "r");
    fs::permissions(C("tmp/readonly.txt"), fs::perms(0444));
    Download(".hidden", "h");
    EXPECT_FALSE(HasWork());
    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_EQ((Files{"tmp/.hidden=h", "tmp/readonly.txt=r"}), Installation());
}

TEST_F(SwapMachineTest, FileWhoseFolderLeadsOutsideIsRefused)
{
    TempFolder outside;
    fs::create_directory_symlink(outside.Path(), C("sub"));
    Download("sub/evil", "evil");
    Download("good", "good");
    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_TRUE(Snapshot(outside.Path()).empty());
    EXPECT_EQ("good", ReadFile(C("good")));
    EXPECT_FALSE(fs::exists(C("tmp/sub/evil")));
}

// Every folder a new file needs is made through the installation's own
// folders: one swapped for a link to elsewhere after the swap began gets no
// folder made where the link leads, and the swap ends, keeping its files.
TEST_F(SwapMachineTest, NewFoldersAreMadeOnlyThroughTheInstallationsFolders)
{
    TempFolder outside;
    Install("sub/keep", "kept");
    Download("a", "new a");
    Download("sub/deeper/e", "new e");
    bool swapped = false;
    FaultyFileOperations operations(
        C(), [&](const std::string& operation, const std::string& from, const std::string&) {
            if (operation == "move" && from == C("tmp/new_a") && !swapped)
            {
                swapped = true;
                fs::rename(C("sub"), C("sub.moved"));
                fs::create_directory_symlink(outside.Path(), C("sub"));
            }
            return 0;
        });
    std::string ended;
    ASSERT_LT(RunSwap(operations, &ended), kStepLimit);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(Files{}, Snapshot(outside.Path()));
    EXPECT_FALSE(fs::exists(outside / "deeper")) << "no folder made through the link";
    EXPECT_NE(std::string::npos, ended.find(C("sub/deeper") + ": Too many levels of symbolic links")) << ended;
    EXPECT_EQ("new e", ReadFile(C("tmp/sub/deeper/new_e"))) << "it waits for the next run";
}

// The installation's folder replaced by another while the swap runs: every
// file, folder and record still goes to the folder the run opened, and the
// one now at its path gets nothing.
TEST_F(SwapMachineTest, TheInstallationReplacedMidSwapIsStillTheOneActedIn)
{
    Install("a", "old a");
    Download("a", "new a");
    Download("sub/deeper/e", "new e");
    const std::string moved = C() + ".moved";
    bool replaced = false;
    {
        FaultyFileOperations operations(C(), [&](const std::string& operation, const std::string&, const std::string&) {
            if (operation == "move" && !replaced)
            {
                replaced = true;
                fs::rename(C(), moved);
                fs::create_directory(C());
            }
            return 0;
        });
        std::string ended;
        ASSERT_LT(RunSwap(operations, &ended), kStepLimit);
        EXPECT_EQ("", ended);
    }
    ASSERT_TRUE(replaced);
    EXPECT_EQ(Files{}, Snapshot(C())) << "nothing in the folder now at its path";
    EXPECT_TRUE(fs::is_empty(C()));
    EXPECT_EQ("new a", ReadFile(moved + "/a"));
    EXPECT_EQ("new e", ReadFile(moved + "/sub/deeper/e"));
    EXPECT_EQ(downloads, EntriesOf(ReadFile(moved + "/local_list.txt")));
    fs::remove_all(moved);
}

// A file that took the place of its old one before the swap was cut short
// keeps the mode of the file it replaced, as a run that finds its journal
// damaged finishes it (its release stands: the old file then goes); where
// that mode cannot be given, the old file stays, and the swap ends.
TEST_F(SwapMachineTest, AFileHalfSwappedTakesTheModeOfTheFileItReplacedBeforeItGoes)
{
    Install("tmp/.swap", "./data,2\n"); // a damaged journal names it
    Install("data", "new data");
    fs::permissions(C("data"), fs::perms(0644));
    Install("_data", "old data");
    fs::permissions(C("_data"), fs::perms(0600));
    {
        FaultyFileOperations failing(C(), [](const std::string& operation, const std::string&, const std::string&) {
            return operation == "mode" ? EIO : 0;
        });
        std::string ended;
        ASSERT_LT(RunSwap(failing, &ended), kStepLimit);
        EXPECT_NE(std::string::npos, ended.find(": Input/output error")) << ended;
        EXPECT_EQ("old data", ReadFile(C("_data"))) << "never deleted before its mode was given";
    }
    {
        // The old file's mode cannot be read: it stays too.
        struct UnreadableMode : Patchwell::FileOperations
        {
            using FileOperations::FileOperations;
            int ModeOf(const std::string&, unsigned&) override { return EIO; }
        } unreadable(C());
        std::string ended;
        ASSERT_LT(RunSwap(unreadable, &ended), kStepLimit);
        EXPECT_NE(std::string::npos, ended.find(C("_data") + ": Input/output error")) << ended;
        EXPECT_EQ("old data", ReadFile(C("_data"))) << "never deleted before its mode was read";
    }
    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_EQ((Files{"data=new data"}), Installation());
    EXPECT_EQ(fs::perms(0600), fs::status(C("data")).permissions() & fs::perms::mask);
}

TEST_F(SwapMachineTest, FileWithAFolderAtOneOfItsMarkedNamesIsRefused)
{
    // A folder "_data" is in the way only of an installed "data" to back up.
    for (const std::string folder : {"_data", "new_data", "tmp/new_data"})
    {
        fs::remove_all(C());
        Install(folder + "/kept", "kept");
        if (folder == "_data")
            Install("data", "old data");
        Install("good", "old good");
        Download("data", "a file where a folder stands");
        Download("good", "new good");
        ASSERT_LT(RunSwap(), kStepLimit) << folder;
        EXPECT_EQ("new good", ReadFile(C("good"))) << folder;
        // What the folder holds is no file of the swap's, wherever it lies.
        EXPECT_EQ("kept", ReadFile(C(folder + "/kept"))) << folder;
        EXPECT_TRUE(ui.HasStatus("refused " + C("data") + ": a folder stands at one of its names")) << folder;
        EXPECT_FALSE(fs::exists(C("tmp/data"))) << folder;
        if (folder == "_data")
        {
            EXPECT_EQ("old data", ReadFile(C("data")));
        }
    }

    // Without an installed "data" the folder "_data" is no obstacle.
    fs::remove_all(C());
    Install("_data/kept", "kept");
    Download("data", "new data");
    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_EQ("new data", ReadFile(C("data")));
    EXPECT_EQ("kept", ReadFile(C("_data/kept")));
}

// A file put at a name whose old file the swap set aside (the old file
// copied back, or another program's) is replaced by the new file in one
// step: from then on there is never a moment without a file at that name.
TEST_F(SwapMachineTest, TheNewFileReplacesWhatWasPutAtItsNameWithoutAMomentWithoutOne)
{
    Install("a", "old a");
    Download("a", "new a");
    Patchwell::FileOperations operations(C());
    Swap swap(*this, operations, downloads);
    ASSERT_TRUE(swap.Until([this] { return fs::exists(C("_a")); }));
    WriteFile(C("a"), "old a copied back");
    bool alwaysThere = true;
    ASSERT_TRUE(swap.ToItsEnd([&] {
        if (alwaysThere && !fs::is_regular_file(C("a")))
        {
            alwaysThere = false;
            ADD_FAILURE() << "nothing at its name after step " << swap.steps;
        }
    }));
    EXPECT_EQ("new a", ReadFile(C("a")));
    EXPECT_EQ(downloads, Record());
}

// Runs `swap` in a child process as a user whose rights bind it (root's do
// not: as root the installation is handed to "nobody" first); the child's
// exit code, 0 when every check of `swap` held.
int AsAUserWhoseRightsBind(const std::string& installation, const std::function<int()>& swap)
{
    const bool root = ::geteuid() == 0;
    constexpr uid_t kNobody = 65534;
    if (root)
        for (const auto& entry : fs::recursive_directory_iterator(installation))
            if (::lchown(entry.path().c_str(), kNobody, kNobody) != 0)
                return 100;
    if (root && ::lchown(installation.c_str(), kNobody, kNobody) != 0)
        return 100;
    const pid_t child = ::fork();
    if (child == 0)
    {
        if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                        ::setresuid(kNobody, kNobody, kNobody) != 0))
            ::_exit(101);
        ::_exit(swap());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return 102;
    return WEXITSTATUS(status);
}

// A swap cut short once it set a file aside, then a folder above the file's
// folder that the run may not look into: the swap cannot tell what stands
// below it, so it ends saying so, the old file and the download wait, and
// the installation is not taken for whole (the game is not started); once
// the folder can be looked into again, the next run finishes the swap.
TEST_F(SwapMachineTest, AFolderOnTheWayThatCannotBeLookedIntoWaits)
{
    Install("data/deeper/b", "old b");
    Download("data/deeper/b", "new b");
    {
        Patchwell::FileOperations operations(C());
        Swap swap(*this, operations, downloads);
        ASSERT_TRUE(swap.Until([this] { return fs::exists(C("data/deeper/_b")); }));
    }
    ASSERT_EQ(0, ::chmod(C("data").c_str(), 0));
    const int checks = AsAUserWhoseRightsBind(C(), [this] {
        Patchwell::FileOperations operations(C());
        Swap swap(*this, operations, {});
        if (!swap.ToItsEnd() || swap.machine.Ended().find("Permission denied") == std::string::npos)
            return 1;
        Patchwell::SwapRecovery recovery(
            operations, swap.disk, C(), C("tmp"), Patchwell::Programs(Patchwell::InstallName("game"), Patchwell::InstallName("Patchwell")));
        if (!recovery.WhyNotWhole().starts_with("a folder keeps the swap from telling whether its files are whole"))
            return 2;
        return ui.HasStatus("refused " + C("data/deeper/b") + ": a link stands on its way") ? 3 : 0;
    });
    ASSERT_EQ(0, ::chmod(C("data").c_str(), 0755));
    EXPECT_EQ(0, checks) << "1: the swap did not end, 2: it took the installation for whole, 3: it spoke of a link";
    EXPECT_EQ("old b", ReadFile(C("data/deeper/_b")));
    EXPECT_EQ("new b", ReadFile(C("tmp/data/deeper/new_b"))) << "the download waits";

    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_EQ((Files{"data/deeper/b=new b"}), Installation());
    EXPECT_EQ(downloads, Record());
}

// A download folder that cannot be listed whole ends the swap before it
// takes anything: nothing is swapped from what was read of it.
TEST_F(SwapMachineTest, ADownloadFolderThatCannotBeListedWholeEndsTheSwap)
{
    Install("a", "old a");
    Download("a", "new a");
    Download("sub/b", "new b");
    ASSERT_EQ(0, ::chmod(C("tmp/sub").c_str(), 0));
    const int checks = AsAUserWhoseRightsBind(C(), [this] {
        std::string ended;
        Patchwell::FileOperations operations(C());
        if (RunSwap(operations, &ended) >= kStepLimit)
            return 1;
        return ended.find(C("tmp") + ": Permission denied") == std::string::npos ? 2 : 0;
    });
    ASSERT_EQ(0, ::chmod(C("tmp/sub").c_str(), 0755));
    EXPECT_EQ(0, checks) << "1: the swap never ended, 2: it did not end at the listing";
    EXPECT_EQ("old a", ReadFile(C("a"))) << "nothing is swapped from a part of the listing";
    EXPECT_FALSE(fs::exists(C("tmp/.swap")));
}

// The game and the updater named by a list in another spelling than the
// configuration's, or than the one the updater was started by, are the
// programs all the same: their new bytes go to the program's file, which
// stays one that runs, their old files keep their names until the new ones
// take them (a second name, never a rename aside), and the record names
// each by the spelling that stands, where a file system that keeps the
// spellings apart has no second file.
TEST_F(SwapMachineTest, TheProgramsInAnySpellingGetTheProgramsSwap)
{
    Install("game", "old game");
    fs::permissions(C("game"), fs::perms(0755));
    Install("Patchwell", "old updater");
    fs::permissions(C("Patchwell"), fs::perms(0755));
    Download("GAME", "new game");
    Download("patchwell", "new updater");
    std::vector<std::string> renamedAside;
    FaultyFileOperations operations(
        C(), [&](const std::string& operation, const std::string& from, const std::string&) {
            if (operation == "rename" && (from == C("game") || from == C("Patchwell")))
                renamedAside.push_back(from);
            return 0;
        });
    ASSERT_LT(RunSwap(operations), kStepLimit);
    EXPECT_EQ((Files{"Patchwell=new updater", "game=new game"}), Installation());
    EXPECT_TRUE(renamedAside.empty()) << renamedAside.front();
    for (const char* program : {"game", "Patchwell"})
        EXPECT_NE(fs::perms::none, fs::status(C(program)).permissions() & fs::perms::owner_exec) << program;
    EXPECT_EQ((Entries{{"./Patchwell", "v-patchwell"}, {"./game", "v-GAME"}}), Record());
}

// A folder made at a file's place once its old file was set aside: the new
// file is refused, and the old one waits, the swap's own, with no work for a
// run (no game is ended for it) while the folder stands; once the folder is
// gone, the next run gives the old file its name back.
TEST_F(SwapMachineTest, AnOldFileWaitsBesideAFolderAtItsPlaceUntilTheFolderGoes)
{
    Install("a", "old a");
    Download("a", "new a");
    {
        Patchwell::FileOperations operations(C());
        Swap swap(*this, operations, downloads);
        ASSERT_TRUE(swap.Until([this] { return fs::exists(C("_a")); }));
    }
    Install("a/kept", "a folder of the user's");
    downloads.clear();
    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_TRUE(ui.HasStatus("refused " + C("a") + ": a folder stands at one of its names"));
    EXPECT_EQ("old a", ReadFile(C("_a")));
    EXPECT_FALSE(Record().contains("./a"));
    EXPECT_FALSE(HasWork()) << "nothing to do while the folder stands";
    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_EQ("old a", ReadFile(C("_a"))) << "the swap's own, never a stranger's leftover";

    fs::remove_all(C("a"));
    EXPECT_TRUE(HasWork());
    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_EQ((Files{"a=old a"}), Installation());
    EXPECT_FALSE(Journaled());
    EXPECT_FALSE(HasWork());
}

// A release that names a file in another spelling: the installation's file
// systems keep one file for both, and "local_list.txt" keeps one entry for
// it, the new one; and an entry below a file the swap places is no file.
TEST_F(SwapMachineTest, TheRecordKeepsOneEntryAFile)
{
    Install("Data.txt", "old data");
    Install("keep", "kept");
    Install("local_list.txt", "./Data.txt,1\n./keep,1\n");
    Download("data.txt", "new data");
    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_EQ((Entries{{"./data.txt", "v-data.txt"}, {"./keep", "1"}}), Record());
}

// A release may turn a folder into a file, and a file into a folder: what
// stands on the new file's way is set aside like an old file and removed
// once the new files are in place, and the record forgets what it held.
TEST_F(SwapMachineTest, AFileAndAFolderTradePlaces)
{
    Install("data/x.dat", "old x");
    Install("data/deeper/y.dat", "old y");
    Install("conf", "old conf, a file");
    Install("local_list.txt", "./conf,1\n./data/deeper/y.dat,1\n./data/x.dat,1\n./kept,1\n");
    Install("kept", "kept");
    Download("data", "data, now a file");
    Download("conf/a.ini", "a, in the folder conf now is");
    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_EQ((Files{"conf/a.ini=a, in the folder conf now is", "data=data, now a file", "kept=kept"}), Installation());
    EXPECT_EQ((Entries{{"./conf/a.ini", "v-conf/a.ini"}, {"./data", "v-data"}, {"./kept", "1"}}), Record());
    EXPECT_FALSE(HasWork());
}

// A release of the swap, to stop after each of its steps.
struct CrashCase
{
    const char* what;
    // What is installed, the record among it.
    std::vector<std::pair<std::string, std::string>> installed;
    // The downloads, each holding "new " and its path.
    Entries given;
    Files expected;
    // The files that had an old one: recorded whatever step stopped the swap.
    std::vector<std::string> recorded;
};

void PrintTo(const CrashCase& c, std::ostream* out)
{
    *out << c.what;
}

class SwapCrashTest : public testing::TestWithParam<CrashCase>
{};

// The swap is stopped after every step in turn, as a crash would stop it, and
// run again from the start with nothing given: no file is ever lost, the
// second run ends with every new file in place, and each file the record
// names holds its value; nothing is recorded below a file, nor at a folder.
// A file new to the installation that took its place before the journal said
// so may be left out of the record: nothing tells it from a file whose new
// copy was lost, so it is fetched again.
TEST_P(SwapCrashTest, StoppedAfterAnyStepTheNextRunFinishesAndRecordsTheSwap)
{
    const CrashCase& c = GetParam();
    auto prepare = [&c](const TempFolder& install) {
        for (const auto& [path, content] : c.installed)
            WriteFile(install / path, content);
        for (const auto& [name, value] : c.given)
            WriteFile(install / ("tmp/" + name.substr(2)), "new " + name.substr(2));
    };
    // The files below the installation, the records left out.
    auto installation = [](const TempFolder& install) {
        Files files;
        for (auto& file : Snapshot(install.Path()))
            if (!file.starts_with("local_") && !file.starts_with("tmp/.") && !file.starts_with(".local_"))
                files.push_back(std::move(file));
        return files;
    };
    auto record = [](const TempFolder& install) { return EntriesOf(ReadFile(install / "local_list.txt")); };
    // Steps a swap of a run of its own; `steps` < 0 runs it to its end.
    auto swap = [](const TempFolder& install, const Entries& files, int steps) {
        RecordingUi ui;
        Patchwell::FileOperations operations(install.Path());
        Patchwell::DiskState disk(
            operations, install.Path(), install / "tmp", Patchwell::NameRule({"tmp", "list.txt", "Patchwell", "game"}));
        std::string problem;
        EXPECT_TRUE(disk.Read(problem)) << problem;
        Patchwell::SwapMachine machine(
            operations, ui, disk, install.Path(), "tmp", Patchwell::Programs(Patchwell::InstallName("game"), Patchwell::InstallName("Patchwell")), FileListOf(files));
        int taken = 0;
        while ((steps < 0 || taken < steps) && taken < kStepLimit && !machine.Step())
            ++taken;
        return std::pair{taken, static_cast<int>(machine.State())};
    };

    int total = 0;
    {
        TempFolder install;
        prepare(install);
        total = swap(install, c.given, -1).first;
        ASSERT_EQ(c.expected, installation(install));
    }

    for (int stopAfter = 0; stopAfter <= total; ++stopAfter)
    {
        TempFolder install;
        prepare(install);
        const int stoppedIn = swap(install, c.given, stopAfter).second;
        const std::string where =
            "stopped after " + std::to_string(stopAfter) + " steps in state " + std::to_string(stoppedIn);
        // Before its journal the swap changed nothing, and the run that
        // downloaded the files gives them again; after it, the journal tells.
        const bool journaled = fs::exists(install / "tmp/.swap");
        swap(install, journaled ? Entries{} : c.given, -1);
        EXPECT_EQ(c.expected, installation(install)) << where;
        const auto recorded = record(install);
        for (const auto& file : c.recorded)
            EXPECT_EQ(c.given.at(file), recorded.count(file) ? recorded.at(file) : "<none>") << file << ", " << where;
        for (const auto& [name, value] : recorded)
        {
            const std::string path = name.substr(2);
            const bool given = c.given.contains(name) && c.given.at(name) == value;
            EXPECT_TRUE(given || (fs::is_regular_file(install / path) && value == "1")) << name << ", " << where;
            EXPECT_TRUE(fs::is_regular_file(install / path)) << name << " is no file, " << where;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Releases, SwapCrashTest,
    testing::Values(
        CrashCase{"files in folders and sub-folders", {{"a", "old a"}, {"keep", "old keep"}, {"sub/c", "old c"}},
            {{"./a", "2"}, {"./b", "2"}, {"./sub/c", "2"}}, {"a=new a", "b=new b", "keep=old keep", "sub/c=new sub/c"},
            {"./a", "./sub/c"}},
        CrashCase{"a folder becomes a file",
            {{"data/x.dat", "old x"}, {"data/deeper/y.dat", "old y"}, {"keep", "old keep"},
                {"local_list.txt", "./data/deeper/y.dat,1\n./data/x.dat,1\n./keep,1\n"}},
            {{"./data", "2"}}, {"data=new data", "keep=old keep"}, {}},
        CrashCase{"a file becomes a folder",
            {{"conf", "old conf"}, {"keep", "old keep"}, {"local_list.txt", "./conf,1\n./keep,1\n"}},
            {{"./conf/a.ini", "2"}, {"./conf/deeper/b.ini", "2"}},
            {"conf/a.ini=new conf/a.ini", "conf/deeper/b.ini=new conf/deeper/b.ini", "keep=old keep"}, {}}),
    [](const testing::TestParamInfo<CrashCase>& info) { return TestSupport::CaseName(info.param.what); });
}
