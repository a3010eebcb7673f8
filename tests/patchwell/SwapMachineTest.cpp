#include "Patchwell/SwapMachine.h"

#include "PatchwellFixtures.h"
#include "TestSupport/CaseName.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

using PatchwellTest::FaultyFileOperations;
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
class SwapMachineTest : public testing::Test
{
protected:
    void Install(const std::string& name, const std::string& content) { WriteFile(install / name, content); }
    void Download(const std::string& name, const std::string& content)
    {
        WriteFile(install / ("tmp/" + name), content);
        downloads["./" + name] = "v-" + name;
    }

    Patchwell::SwapMachine MakeMachine(Patchwell::FileOperations& operations)
    {
        return Patchwell::SwapMachine(operations, ui, install.Path(), "tmp", "Patchwell", downloads,
            [this](const Patchwell::SwapMachine::Outcome& outcome) {
                ++records;
                if (!recordSucceeds)
                    return false;
                for (const auto& entry : outcome.installed)
                    recorded[entry.first] = entry.second;
                missing = outcome.missing;
                return true;
            });
    }

    // Runs a swap to its end; the number of steps it took, or kStepLimit when it never ended.
    int RunSwap(Patchwell::FileOperations& operations)
    {
        auto machine = MakeMachine(operations);
        for (int step = 1; step < kStepLimit; ++step)
            if (machine.Step())
                return step;
        return kStepLimit;
    }

    int RunSwap()
    {
        Patchwell::FileOperations operations;
        return RunSwap(operations);
    }

    bool HasWork() const { return Patchwell::SwapMachine::HasWork(C(), "tmp", downloads); }

    std::string C(const std::string& relative = {}) const
    {
        return relative.empty() ? install.Path() : install / relative;
    }

    TempFolder install;
    RecordingUi ui;
    Patchwell::FileList downloads;
    // What the recorder was given, over every swap of the test.
    Patchwell::FileList recorded;
    Files missing;
    int records = 0;
    bool recordSucceeds = true;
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
        Snapshot(C()));
    EXPECT_EQ(downloads, recorded);
    EXPECT_TRUE(missing.empty());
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
    int code;
    int times;
    // What the world did to cause the error, or "" for a bare failure.
    const char* cause;
    const char* failureText; // "{C}" stands for the installation folder
    Files expected;
};

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.what;
}

class SwapFaultTest : public SwapMachineTest, public testing::WithParamInterface<FaultCase>
{};

TEST_P(SwapFaultTest, ErrorCodeDecidesBetweenRetryAndDrop)
{
    const FaultCase& c = GetParam();
    Install("x", "old");
    Download("x", "new");
    int remaining = c.times;
    FaultyFileOperations operations([&](const std::string& operation, const std::string& from, const std::string&) {
        if (remaining == 0 || operation != c.operation || from != C(c.path))
            return 0;
        --remaining;
        const std::string cause = c.cause;
        if (cause.starts_with("delete "))
            fs::remove(C(cause.substr(7)));
        else if (cause.starts_with("create "))
            WriteFile(C(cause.substr(7)), "stale");
        return c.code;
    });

    ASSERT_LT(RunSwap(operations), kStepLimit) << "the swap must end";
    EXPECT_EQ(0, remaining);
    std::string failure = c.failureText;
    for (auto at = failure.find("{C}"); at != std::string::npos; at = failure.find("{C}"))
        failure.replace(at, 3, C());
    EXPECT_TRUE(ui.HasStatus(failure)) << failure;
    EXPECT_EQ(c.expected, Snapshot(C()));
}

INSTANTIATE_TEST_SUITE_P(States, SwapFaultTest,
    testing::Values(FaultCase{"4: access denied is retried", "rename", "tmp/x", 5, 2, "",
                        "把{C}/tmp/x 更名為 {C}/tmp/new_x失敗 code = 5", {"x=new"}},
        FaultCase{"4: file not found drops the entry, the file waits for the next run", "rename", "tmp/x", 2, 1, "",
            "把{C}/tmp/x 更名為 {C}/tmp/new_x失敗 code = 2", {"tmp/x=new", "x=old"}},
        FaultCase{"6: sharing violation is retried", "rename", "x", 32, 3, "",
            "正再把{C}/x 更名為 {C}/_x失敗 code = 32", {"x=new"}},
        FaultCase{"6: an old backup in the way is deleted", "rename", "x", 183, 1, "create _x",
            "正再把{C}/x 更名為 {C}/_x失敗 code = 183", {"x=new"}},
        FaultCase{"6: the old file is gone", "rename", "x", 2, 1, "delete x", "正再把{C}/x 更名為 {C}/_x失敗 code = 2",
            {"x=new"}},
        FaultCase{"8: sharing violation is retried", "move", "tmp/new_x", 32, 3, "",
            "正在移動新檔案{C}/tmp/new_x到 {C}/new_x失敗  code = 32", {"x=new"}},
        FaultCase{"8: a file in the way is deleted", "move", "tmp/new_x", 183, 1, "create new_x",
            "正在移動新檔案{C}/tmp/new_x到 {C}/new_x失敗  code = 183", {"x=new"}},
        FaultCase{"8: the new file is gone, the old one gets its name back", "move", "tmp/new_x", 2, 1,
            "delete tmp/new_x", "正在移動新檔案{C}/tmp/new_x到 {C}/new_x失敗  code = 2", {"x=old"}},
        FaultCase{"10: access denied is retried", "rename", "new_x", 5, 2, "",
            "正在把{C}/new_x 改為 {C}/x失敗 code = 5", {"x=new"}},
        FaultCase{"10: the new file is gone, the old one gets its name back", "rename", "new_x", 2, 1, "delete new_x",
            "正在把{C}/new_x 改為 {C}/x失敗 code = 2", {"x=old"}},
        FaultCase{"12: access denied on another file is retried", "delete", "_x", 5, 3, "", "刪除 {C}/_x錯誤  code = 5",
            {"x=new"}},
        FaultCase{"12: file not found drops the entry", "delete", "_x", 2, 1, "", "刪除 {C}/_x錯誤  code = 2",
            {"_x=old", "x=new"}}),
    [](const testing::TestParamInfo<FaultCase>& info) { return TestSupport::CaseName(info.param.what); });

TEST_F(SwapMachineTest, UpdaterReplacesItselfAndTheNextRunRemovesItsOldFile)
{
    Install("Patchwell", "old updater");
    Download("Patchwell", "new updater");
    // The running executable cannot be deleted on the target system.
    FaultyFileOperations operations([](const std::string& operation, const std::string& path, const std::string&) {
        return operation == "delete" && path.ends_with("/_Patchwell") ? 5 : 0;
    });
    ASSERT_LT(RunSwap(operations), kStepLimit);
    EXPECT_TRUE(ui.HasStatus("刪除 " + C("_Patchwell") + "錯誤  code = 5"));
    EXPECT_EQ((Files{"Patchwell=new updater", "_Patchwell=old updater"}), Snapshot(C()));
    EXPECT_EQ(downloads, recorded);
    EXPECT_TRUE(HasWork());

    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_EQ((Files{"Patchwell=new updater"}), Snapshot(C()));
    EXPECT_FALSE(HasWork());
}

// Without a journal nothing of a swap is under way: what an earlier version
// left half done is undone, so that no file the record does not know of is put in place.
TEST_F(SwapMachineTest, LeftoversWithoutAJournalAreUndoneOrDeletedFirst)
{
    Install("x", "installed x");
    Install("_x", "backup of x");
    Install("y", "installed y");
    Install("new_y", "stray new y");
    Install("new_z", "new z never renamed");
    Install("_w", "old w never restored");
    Install("sub/new_q", "new q in a sub-folder");
    Install("tmp/sub/new_q", "new q never moved");
    EXPECT_TRUE(HasWork());

    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_EQ((Files{"w=old w never restored", "x=installed x", "y=installed y"}), Snapshot(C()));
    EXPECT_EQ(0, records) << "nothing was put in place";
    EXPECT_FALSE(HasWork());
}

// Files of the download folder that the swap is not given stay there, untouched.
TEST_F(SwapMachineTest, OnlyTheGivenFilesAreTaken)
{
    Install("a", "old a");
    Install("b", "old b");
    Download("a", "new a");
    WriteFile(C("tmp/b"), "b of an unknown value");
    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_EQ((Files{"a=new a", "b=old b", "tmp/b=b of an unknown value"}), Snapshot(C()));
    EXPECT_EQ((Patchwell::FileList{{"./a", "v-a"}}), recorded);
}

// A recorder that cannot keep the outcome leaves the journal; the next swap
// finds everything in place and records it then.
TEST_F(SwapMachineTest, AnUnrecordedSwapIsRecordedByTheNextOne)
{
    Install("a", "old a");
    Download("a", "new a");
    Download("sub/b", "new b");
    recordSucceeds = false;
    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_TRUE(Patchwell::SwapMachine::Interrupted(C(), "tmp"));
    EXPECT_TRUE(recorded.empty());

    recordSucceeds = true;
    const auto given = std::exchange(downloads, {});
    Download("c", "new c"); // given to this swap, which resumes the other instead
    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_EQ(given, recorded);
    EXPECT_EQ((Files{"a=new a", "sub/b=new b", "tmp/c=new c"}), Snapshot(C()));
    EXPECT_FALSE(Patchwell::SwapMachine::Interrupted(C(), "tmp"));
}

// A swap cut short after its moves, whose journal cannot be read: its files
// cannot be told from leftovers, so none is touched until the journal reads.
TEST_F(SwapMachineTest, AnUnreadableJournalLeavesTheInterruptedSwapAsItIs)
{
    Install("_x", "old x");
    Install("new_x", "new x");
    fs::create_directories(C("tmp"));
    fs::create_symlink(C("nowhere"), C("tmp/.swap"));
    ASSERT_TRUE(Patchwell::SwapMachine::Interrupted(C(), "tmp"));
    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_TRUE(ui.HasStatus("cannot read " + C("tmp/.swap") + ": No such file or directory")) << ui.statuses.front();
    EXPECT_EQ((Files{"_x=old x", "new_x=new x"}), Snapshot(C()));
    EXPECT_EQ(0, records);

    fs::remove(C("tmp/.swap"));
    WriteFile(C("tmp/.swap"), "./x,2\n");
    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_EQ((Files{"x=new x"}), Snapshot(C()));
    EXPECT_EQ((Patchwell::FileList{{"./x", "2"}}), recorded);
}

TEST_F(SwapMachineTest, EmptyDownloadFolderPassesEveryStateWithoutFileOperations)
{
    Install("x", "old");
    fs::create_directories(C("tmp"));
    EXPECT_FALSE(HasWork());
    int operations = 0;
    FaultyFileOperations counting([&](const std::string&, const std::string&, const std::string&) {
        ++operations;
        return 0;
    });
    EXPECT_EQ(12, RunSwap(counting));
    EXPECT_EQ(0, operations);
    EXPECT_EQ((Files{"x=old"}), Snapshot(C()));
    EXPECT_EQ(0, records);
}

TEST_F(SwapMachineTest, ReadOnlyAndHiddenDownloadsStayWhereTheyAre)
{
    Download("readonly.txt", "r");
    fs::permissions(C("tmp/readonly.txt"), fs::perms(0444));
    Download(".hidden", "h");
    EXPECT_FALSE(HasWork());
    ASSERT_LT(RunSwap(), kStepLimit);
    EXPECT_EQ((Files{"tmp/.hidden=h", "tmp/readonly.txt=r"}), Snapshot(C()));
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

TEST_F(SwapMachineTest, FileWithAFolderAtOneOfItsNamesIsRefusedAndTheSwapEnds)
{
    // A folder "_data" is in the way only of an installed "data" to back up.
    for (const std::string folder : {"data", "_data", "new_data", "tmp/new_data"})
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
        EXPECT_TRUE(ui.HasStatus("refused " + C("tmp/data") + ": a folder stands at one of its names")) << folder;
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

// The swap is stopped after every step in turn, as a crash would stop it, and
// run again from the start with nothing given: no file is ever lost, the
// second run ends with every new file in place, and each is recorded.
TEST(SwapCrashTest, StoppedAfterAnyStepTheNextRunFinishesAndRecordsTheSwap)
{
    const Files expected{"a=new a", "b=new b", "keep=old keep", "sub/c=new c"};
    const Patchwell::FileList given{{"./a", "2"}, {"./b", "2"}, {"./sub/c", "2"}};
    auto prepare = [](const TempFolder& install) {
        WriteFile(install / "a", "old a");
        WriteFile(install / "keep", "old keep");
        WriteFile(install / "sub/c", "old c");
        WriteFile(install / "tmp/a", "new a");
        WriteFile(install / "tmp/b", "new b");
        WriteFile(install / "tmp/sub/c", "new c");
    };
    auto machine = [](const TempFolder& install, Patchwell::FileOperations& operations, RecordingUi& ui,
                       Patchwell::FileList files, Patchwell::FileList& recorded) {
        return Patchwell::SwapMachine(operations, ui, install.Path(), "tmp", "Patchwell", std::move(files),
            [&recorded](const Patchwell::SwapMachine::Outcome& outcome) {
                recorded.insert(outcome.installed.begin(), outcome.installed.end());
                return true;
            });
    };

    int total = 0;
    {
        TempFolder install;
        prepare(install);
        RecordingUi ui;
        Patchwell::FileOperations operations;
        Patchwell::FileList recorded;
        auto whole = machine(install, operations, ui, given, recorded);
        while (!whole.Step() && total < kStepLimit)
            ++total;
        ASSERT_EQ(expected, Snapshot(install.Path()));
    }

    for (int stopAfter = 0; stopAfter <= total; ++stopAfter)
    {
        TempFolder install;
        prepare(install);
        RecordingUi ui;
        Patchwell::FileOperations operations;
        Patchwell::FileList recorded;
        int stoppedIn = 0;
        {
            auto interrupted = machine(install, operations, ui, given, recorded);
            for (int step = 0; step < stopAfter; ++step)
                interrupted.Step();
            stoppedIn = interrupted.State();
        }
        // Before its journal the swap changed nothing, and the run that
        // downloaded the files gives them again; after it, the journal tells.
        const bool journaled = Patchwell::SwapMachine::Interrupted(install.Path(), "tmp");
        const Patchwell::FileList again = journaled ? Patchwell::FileList{} : given;
        if (!journaled && recorded.empty())
        {
            ASSERT_TRUE(Patchwell::SwapMachine::HasWork(install.Path(), "tmp", again))
                << "stopped after " << stopAfter << " steps";
        }
        auto rerun = machine(install, operations, ui, again, recorded);
        int steps = 0;
        while (!rerun.Step() && steps < kStepLimit)
            ++steps;
        EXPECT_EQ(expected, Snapshot(install.Path()))
            << "stopped after " << stopAfter << " steps in state " << stoppedIn;
        EXPECT_EQ(given, recorded) << "stopped after " << stopAfter << " steps in state " << stoppedIn;
    }
}
}
