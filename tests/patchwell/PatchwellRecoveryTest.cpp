// What Patchwell does with what an earlier run left, and with a failure in
// its swap, made on purpose against the real program: a folder where a file
// set aside goes, failures that cannot pass, names of the swap's taken by
// others, a flush that fails, an upgrade from what the previous updater
// leaves, and the closing line that tells of each.
#include "PatchwellRelease.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <set>
#include <string>
#include <tuple>
#include <sys/stat.h>
#include <vector>

using namespace PatchwellTest;
using TestSupport::ProgramRun;

namespace
{
namespace fs = std::filesystem;

class PatchwellRecoverySlowTest : public PatchwellReleaseSlowTest
{
protected:
    void SetUp() override
    {
        PatchwellReleaseSlowTest::SetUp();
        operations = UpdateLoggingEachFileOperation();
        ASSERT_FALSE(operations.empty());
    }

    // The number of the first operation of an update from release 1 to 2 that holds `text`.
    std::size_t At(const std::string& text) const
    {
        const std::size_t n = OperationHolding(operations, text);
        EXPECT_NE(0u, n) << text;
        return n;
    }

    // The number of the first operation at or after `from` that holds `text`.
    std::size_t AtOrAfter(std::size_t from, const std::string& text) const
    {
        for (std::size_t n = from; n <= operations.size(); ++n)
            if (operations[n - 1].find(text) != std::string::npos)
                return n;
        ADD_FAILURE() << text << " after operation " << from;
        return 0;
    }

    ProgramRun FailAt(std::size_t n, int error)
    {
        InstallRelease1();
        ServeRelease(2);
        return RunFaulted({{"FILE_FAULTS_FAIL_AT", std::to_string(n) + ":" + std::to_string(error)}});
    }

    static bool Says(const ProgramRun& run, const std::string& text)
    {
        return run.output.find(text) != std::string::npos;
    }

    enum class SwapFault
    {
        Kill,
        // The operation fails once with an input/output error.
        Fail,
    };
    void ProgramsStandAtEveryStepOfTheirSwap(SwapFault fault);

    std::vector<std::string> operations;
};

// A swap killed in its moves, a folder then made where a file set aside goes:
// the next run ends in bounded time, the file leaves the record and its old
// file keeps its own name until its place is free; a run after the folder is
// gone leaves the installation whole.
TEST_F(PatchwellRecoverySlowTest, AFolderWhereASetAsideFileGoesEndsInBoundedTimeAndTheOldFileWaits)
{
    KillUpdateAt(At(" " + install / "new_"));
    ASSERT_EQ("sub/c.txt@1", ReadFile(install / "sub/_c.txt")) << "set aside before the kill";
    fs::remove(install / "sub/c.txt");
    WriteFile(install / "sub/c.txt/kept", "a folder of the user's");

    const ProgramRun rerun = RunPatchwell();
    ASSERT_FALSE(rerun.timedOut);
    EXPECT_EQ(0, rerun.exitCode) << rerun.output;
    EXPECT_TRUE(Says(rerun, "refused " + install / "sub/c.txt" + ": a folder stands at one of its names")) << rerun.output;
    EXPECT_FALSE(Record().contains("./sub/c.txt"));
    EXPECT_EQ("sub/c.txt@1", ReadFile(install / "sub/_c.txt"));
    EXPECT_EQ("a folder of the user's", ReadFile(install / "sub/c.txt/kept"));

    fs::remove_all(install / "sub/c.txt");
    ExpectTheNextRunFinishes("once the folder is gone");
}

// A swap killed once its record was written, its journal not yet gone: the
// next run only lets the journal go, and counts no file updated, since it
// placed none.
TEST_F(PatchwellRecoverySlowTest, ASwapKilledAfterItsRecordCountsNothingTheNextRunDidNot)
{
    KillUpdateAt(At("delete " + install / "download/.swap"));
    ASSERT_EQ(ListOf(2), Record());
    const ProgramRun next = RunPatchwell();
    EXPECT_EQ(0, next.exitCode) << next.output;
    EXPECT_TRUE(next.output.ends_with("\nthe installation is up to date\n")) << next.output;
    EXPECT_FALSE(fs::exists(install / "download/.swap"));
    ExpectWholeAndAsRecorded("the journal let go");
}

// A run killed as its swap was about to begin, its downloads flushed and
// recorded; a power cut then cuts one short: the next run tells it by the
// sum made as its bytes arrived, fetches it again, and ends whole.
TEST_F(PatchwellRecoverySlowTest, ADownloadCutShortSinceItsRunIsFetchedAgain)
{
    KillUpdateAt(At(install / "download/..swap."));
    const std::string cut = install / "download/sub/c.txt";
    ASSERT_TRUE(FileHolds(cut, ContentOf("sub/c.txt", "2")));
    fs::resize_file(cut, 3);
    const std::size_t before = server.RequestCount();
    const ProgramRun next = RunPatchwell();
    EXPECT_EQ(0, next.exitCode) << next.output;
    EXPECT_EQ((Files{"/patch/list.txt", "/patch/sub/c.txt"}), PathsRequested(before)) << next.output;
    EXPECT_EQ(ListOf(2), Record());
    ExpectWholeAndAsRecorded("a download cut short");
}

// A swap killed once its copies were moved into the installation; the next
// run cannot read one of them (a failing disk): it ends in one line with the
// system's reason before anything of the swap changes, and does not start
// the game; the run after, on a disk that reads again, finishes the swap.
TEST_F(PatchwellRecoverySlowTest, ACopyThatCannotBeReadEndsTheRecoveryBeforeAnythingChanges)
{
    KillUpdateAt(At("rename " + install / "new_d.txt " + install / "d.txt"));
    ASSERT_TRUE(FileHolds(install / "sub/new_c.txt", ContentOf("sub/c.txt", "2")));
    // The installation's files, the start-up's record of runs aside.
    const auto files = [this] {
        auto state = State();
        std::erase_if(state, [](const std::string& file) { return file.starts_with(".runs/"); });
        return state;
    };
    const auto before = files();
    const ProgramRun failing = RunFaulted({{"FILE_FAULTS_FAIL_READ", "sub/new_c.txt:" + std::to_string(EIO)}});
    EXPECT_EQ(1, failing.exitCode) << failing.output;
    EXPECT_TRUE(Says(failing, install / "sub/new_c.txt: Input/output error")) << failing.output;
    EXPECT_TRUE(Says(failing, "the game is not started while ")) << failing.output;
    EXPECT_EQ(before, files());
    ExpectTheNextRunFinishes("once the copy reads again");
}

// A release that brings a new updater beside files whose names sort after
// its own: killed at each operation from the first new name of its swap to
// the last, the updater a kill leaves at its name is the new one only once
// every other file of the release stands with its new bytes, so that an
// updater the release rolls back to never runs beside a swap half placed.
TEST_F(PatchwellRecoverySlowTest, TheUpdatersNewFileTakesItsNameLastOfTheSwap)
{
    const std::string updater = ServeRelease2WithANewUpdater();
    Serve("list.txt", ListText(ListOf(2)) + "./Patchwell,2\n./x/y,2\n");
    Serve("x/y", ContentOf("x/y", "2"));
    const std::string log = install.Path() + ".operations";
    ASSERT_EQ(0, RunFaulted({{"FILE_FAULTS_LOG", log}}).exitCode);
    const auto swap = LinesOf(log);
    fs::remove(log);
    const std::size_t first = OperationHolding(swap, "rename " + install / "new_d.txt " + install / "d.txt");
    const std::size_t last = OperationHolding(swap, "rename " + install / "new_Patchwell " + install / "Patchwell");
    ASSERT_NE(0u, first);
    ASSERT_LT(first, last);
    ForEachKillPoint(swap, first, last + 1, "killed", [&](std::size_t n, const std::string& context) {
        InstallRelease1();
        fs::copy_file(PATCHWELL_EXECUTABLE, install / "Patchwell", fs::copy_options::overwrite_existing);
        ASSERT_EQ(SIGKILL, RunKilledAt(n).endingSignal) << context;
        if (!FileHolds(install / "Patchwell", updater))
            return;
        for (const std::string file : {"d.txt", "game", "sub/c.txt", "x/y"})
            EXPECT_TRUE(FileHolds(install / file, ContentOf(file, "2")))
                << context << ": the new updater stands before " << file;
    });
}

// An old file that waits for its place is named on a line of its own by the
// swap's mark beside the record as well as by the journal: with the download
// folder emptied while it waits, it stays the swap's, is never taken for a
// stranger's marked file, and gets its name back once the folder is gone.
TEST_F(PatchwellRecoverySlowTest, AnOldFileThatWaitsStaysTheSwapsWhenItsJournalIsLost)
{
    KillUpdateAt(At(" " + install / "new_"));
    fs::remove(install / "sub/c.txt");
    WriteFile(install / "sub/c.txt/kept", "a folder of the user's");
    ASSERT_EQ(0, RunPatchwell().exitCode);
    ASSERT_EQ("sub/c.txt@1", ReadFile(install / "sub/_c.txt"));
    const std::string mark = ReadFile(install / ".local_list.txt.swap");
    EXPECT_NE(std::string::npos, ("\n" + mark).find("\nwait ./sub/c.txt\n")) << mark;

    fs::remove_all(install / "download");
    const ProgramRun lost = RunPatchwell();
    EXPECT_EQ(0, lost.exitCode) << lost.output;
    EXPECT_EQ("sub/c.txt@1", ReadFile(install / "sub/_c.txt")) << "the swap's own, not a stranger's leftover";
    EXPECT_EQ("a folder of the user's", ReadFile(install / "sub/c.txt/kept"));

    fs::remove_all(install / "sub/c.txt");
    ExpectTheNextRunFinishes("once the folder is gone");
}

// A failure that waiting does not mend ends the swap at once, with the
// system's reason in words and an exit of 1; the swap's journal, backups and
// copies wait, the game is not started while files are half swapped, and
// the first run without the fault finishes the swap.
TEST_F(PatchwellRecoverySlowTest, AFailureThatCannotPassEndsTheSwapAndTheNextRunFinishesIt)
{
    struct Case
    {
        const char* what;
        std::string at; // the operation that fails
        int error;
        bool halfSwapped;
    };
    const Case cases[] = {
        {"a full disk", "rename " + install / "download/new_", ENOSPC, true},
        // The game keeps its name until its new file takes it: the installation is whole.
        {"a read-only installation", "rename " + install / "sub/c.txt", EROFS, false},
        {"no permission", "delete " + install / "sub/_c.txt", EACCES, false},
    };
    for (const auto& c : cases)
    {
        const std::size_t n = At(c.at);
        InstallRelease1();
        ServeRelease(2);
        fs::remove(install / "launches.txt");
        const ProgramRun failed = RunFaulted({{"FILE_FAULTS_FAIL_AT", std::to_string(n) + ":" + std::to_string(c.error)}});
        ASSERT_FALSE(failed.timedOut) << c.what;
        EXPECT_EQ(1, failed.exitCode) << c.what << "\n" << failed.output;
        EXPECT_TRUE(Says(failed, std::string(": ") + std::strerror(c.error) + ": its files wait for the next run"))
            << c.what << "\n" << failed.output;
        EXPECT_EQ(c.halfSwapped, Says(failed, "the game is not started while " + install / "sub/c.txt is set aside as " +
                                                  install / "sub/_c.txt without its new file in its place"))
            << c.what << "\n" << failed.output;
        EXPECT_EQ(c.halfSwapped ? 0u : 1u, WaitForLaunches(install / "game", c.halfSwapped ? 0 : 1).size()) << c.what;
        EXPECT_TRUE(fs::exists(install / "download/.swap")) << c.what;

        ExpectTheNextRunFinishes(c.what);
    }
}

// A swap killed once it set sub/c.txt aside, its download folder emptied
// since, or gone, or a link or a file in its place (a "tempdir" the run
// refuses before it reads its records), so that only the mark beside the
// record tells of the swap: on every road a run can end by, a
// "version_check" the run refuses among them (which then names no record),
// the game is not started while sub/c.txt is set aside without its new
// file, and one line names the file; once the disk and the configuration
// let it, one more run ends whole.
TEST_F(PatchwellRecoverySlowTest, TheGameIsNotStartedWhileAFileIsSetAsideOnEveryRoad)
{
    // What stands at the download folder's name.
    enum class Download
    {
        EmptyFolder,
        Nothing,
        Link,
        File,
    };
    struct Road
    {
        const char* what;
        Environment faults;
        Download download;
        // What the user wrote for "version_check" since, where it changed.
        std::string versionCheck = {};
    };
    const Road roads[] = {
        {"the record cannot be written", {{"FILE_FAULTS_FAIL", "local_list.txt:" + std::to_string(ENOSPC)}},
            Download::EmptyFolder},
        {"the old file cannot get its name back",
            {{"FILE_FAULTS_FAIL", "sub/_c.txt:" + std::to_string(EIO)}, {"FILE_FAULTS_FAIL_ONLY", "rename"}},
            Download::EmptyFolder},
        {"the download folder cannot be made", {{"FILE_FAULTS_FAIL", install / "download:" + std::to_string(EROFS)}},
            Download::Nothing},
        {"the download folder is a link", {}, Download::Link},
        {"the download folder is a file", {}, Download::File},
        {"\"version_check\" leads out of the installation", {}, Download::Nothing, "../list.txt"},
        {"\"version_check\" ends in a dot", {}, Download::Nothing, "list.txt."},
        {"\"version_check\" is an absolute path", {}, Download::Nothing, install / "list.txt"},
        {"\"version_check\" names a device", {}, Download::Nothing, "con"},
    };
    const std::string configuration = ReadFile(install / "Patchwell.ccfg");
    const std::size_t setAside = At("rename " + install / "sub/c.txt " + install / "sub/_c.txt");
    TempFolder elsewhere;
    for (const auto& road : roads)
    {
        KillUpdateAt(setAside + 1);
        ASSERT_EQ("sub/c.txt@1", ReadFile(install / "sub/_c.txt")) << road.what;
        ASSERT_FALSE(fs::exists(install / "sub/c.txt")) << road.what;
        fs::remove_all(install / "download");
        if (road.download == Download::EmptyFolder)
            fs::create_directory(install / "download");
        else if (road.download == Download::Link)
            fs::create_directory_symlink(elsewhere.Path(), install / "download");
        else if (road.download == Download::File)
            WriteFile(install / "download", "a file of the user's");
        fs::remove(install / "launches.txt");
        if (const std::string listed = "version_check=list.txt\n"; !road.versionCheck.empty())
            Configure(configuration.substr(0, configuration.find(listed)) + "version_check=" + road.versionCheck +
                      "\n" + configuration.substr(configuration.find(listed) + listed.size()));
        const ProgramRun run = RunFaulted(road.faults);
        Configure(configuration);
        EXPECT_EQ(1, run.exitCode) << road.what << "\n" << run.output;
        EXPECT_TRUE(Says(run, "the game is not started while " + install / "sub/c.txt is set aside as " + install /
                                  "sub/_c.txt without its new file in its place"))
            << road.what << "\n" << run.output;
        EXPECT_FALSE(fs::exists(install / "launches.txt")) << road.what << ": the game was started";
        if (road.download == Download::Link || road.download == Download::File)
            fs::remove(install / "download");
        ExpectTheNextRunFinishes(road.what);
        EXPECT_EQ(1u, WaitForLaunches(install / "game", 1).size()) << road.what;
    }
}

// The same with the list kept in a folder ("version_check=lists/list.txt",
// its record "local_lists/list.txt" and the swap's mark beside it): once the
// user writes a "version_check" the run refuses, the mark is found below the
// top of the installation too, and the game is not started while sub/c.txt
// is set aside.
TEST_F(PatchwellRecoverySlowTest, AListInAFolderIsLookedForWhenVersionCheckIsRefused)
{
    const std::string configuration = ReadFile(install / "Patchwell.ccfg");
    const std::string listed = "version_check=list.txt\n";
    const auto withList = [&](const std::string& list) {
        Configure(configuration.substr(0, configuration.find(listed)) + "version_check=" + list + "\n" +
                  configuration.substr(configuration.find(listed) + listed.size()));
    };
    const auto prepare = [&] {
        InstallRelease1();
        ServeRelease(2);
        Serve("lists/list.txt", ListText(ListOf(2)));
        fs::create_directories(install / "local_lists");
        fs::rename(install / "local_list.txt", install / "local_lists/list.txt");
    };
    withList("lists/list.txt");
    prepare();
    const std::string log = install.Path() + ".operations";
    ASSERT_EQ(0, RunFaulted({{"FILE_FAULTS_LOG", log}}).exitCode);
    const std::size_t setAside =
        OperationHolding(LinesOf(log), "rename " + install / "sub/c.txt " + install / "sub/_c.txt");
    fs::remove(log);
    ASSERT_NE(0u, setAside);

    prepare();
    const ProgramRun killed =
        RunFaulted({{"FILE_FAULTS_AT", std::to_string(setAside + 1)}, {"FILE_FAULTS_SIGNAL", std::to_string(SIGKILL)}});
    ASSERT_EQ(SIGKILL, killed.endingSignal) << killed.output;
    ASSERT_TRUE(fs::exists(install / "local_lists/.list.txt.swap"));
    ASSERT_FALSE(fs::exists(install / "sub/c.txt"));
    fs::remove_all(install / "download");
    fs::remove(install / "launches.txt");
    withList("../list.txt");
    const ProgramRun run = RunPatchwell();
    EXPECT_EQ(1, run.exitCode) << run.output;
    EXPECT_TRUE(Says(run, "the game is not started while " + install / "sub/c.txt is set aside as " +
                              install / "sub/_c.txt without its new file in its place"))
        << run.output;
    EXPECT_FALSE(fs::exists(install / "launches.txt")) << "the game was started";

    withList("lists/list.txt");
    const ProgramRun next = RunPatchwell();
    EXPECT_EQ(0, next.exitCode) << next.output;
    EXPECT_EQ(ListOf(2), EntriesOf(ReadFile(install / "local_lists/list.txt")));
    ExpectWholeAndAsRecorded("the list in a folder");
    EXPECT_EQ(Files{}, Leftovers());
}

// The record names the updater "./Patchwell" and release 2 lists a new one
// as "./patchwell": a swap cut short once the new updater took its place, its
// journal lost since, leaves no entry that says the old value of the file,
// in either spelling, once it is recovered; the next run records the file
// once, at the value it holds.
TEST_F(PatchwellRecoverySlowTest, TheRecordForgetsAFileInWhateverSpellingItNamesIt)
{
    const std::string updater = ServeRelease2WithANewUpdater();
    Serve("list.txt", ListText(ListOf(2)) + "./patchwell,2\n");
    Serve("patchwell", updater);
    WriteFile(install / "local_list.txt", ListText(ListOf(1)) + "./Patchwell,1\n");
    const std::string log = install.Path() + ".operations";
    ASSERT_EQ(0, RunFaulted({{"FILE_FAULTS_LOG", log}}).exitCode);
    const auto logged = LinesOf(log);
    fs::remove(log);
    const std::size_t replaced = OperationHolding(logged, "rename " + install / "new_Patchwell " + install / "Patchwell");
    ASSERT_NE(0u, replaced);

    ServeRelease2WithANewUpdater();
    Serve("list.txt", ListText(ListOf(2)) + "./patchwell,2\n");
    WriteFile(install / "local_list.txt", ListText(ListOf(1)) + "./Patchwell,1\n");
    const ProgramRun killed =
        RunFaulted({{"FILE_FAULTS_AT", std::to_string(replaced + 1)}, {"FILE_FAULTS_SIGNAL", std::to_string(SIGKILL)}});
    ASSERT_EQ(SIGKILL, killed.endingSignal) << killed.output;
    ASSERT_EQ(updater, ReadFile(install / "Patchwell")) << "the new updater took its place";
    fs::remove_all(install / "download");

    // The recovery alone, with no list to fetch after it.
    Serve("list.txt", "", 404);
    const ProgramRun recovered = RunPatchwell();
    if (const auto record = Record(); record.contains("./Patchwell"))
    {
        EXPECT_EQ("2", record.at("./Patchwell")) << recovered.output << "\nat the value it holds";
    }
    EXPECT_FALSE(Record().contains("./patchwell")) << recovered.output;

    Serve("list.txt", ListText(ListOf(2)) + "./patchwell,2\n");
    const ProgramRun next = RunPatchwell();
    EXPECT_EQ(0, next.exitCode) << next.output;
    auto expected = ListOf(2);
    expected.emplace("./Patchwell", "2");
    EXPECT_EQ(expected, Record()) << next.output << "\nnamed as it stands, whatever the list's spelling";
    EXPECT_EQ(updater, ReadFile(install / "Patchwell"));
    EXPECT_EQ(Files{}, Leftovers());
}

// A file someone else put at a file's name after the swap set its old file
// aside (a copy of the old file put back, a file another program wrote):
// it never blocks the update. The new file takes the name, as it would have
// a moment earlier, and the run ends whole and as recorded.
TEST_F(PatchwellRecoverySlowTest, AFilePutAtANameTheSwapSetAsideNeverBlocksIt)
{
    for (const bool copyOfTheOld : {false, true})
    {
        KillUpdateAt(At(" " + install / "new_"));
        ASSERT_EQ("sub/c.txt@1", ReadFile(install / "sub/_c.txt"));
        if (copyOfTheOld)
            fs::copy_file(install / "sub/_c.txt", install / "sub/c.txt");
        else
            WriteFile(install / "sub/c.txt", "made by another program");
        const ProgramRun run = RunPatchwell();
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(0, run.exitCode) << run.output;
        EXPECT_EQ(ListOf(2), Record()) << copyOfTheOld;
        ExpectWholeAndAsRecorded(copyOfTheOld ? "the old file copied back" : "another's file");
        EXPECT_EQ(Files{}, Leftovers());
    }
}

// The names the swap keeps for itself, taken by what it did not make: a link
// at a copy's name in the installation, a file at a marked name in the
// download folder before the mark. One rule: what stands there goes (the
// link itself), and no step waits on it.
TEST_F(PatchwellRecoverySlowTest, ANameOfTheSwapsTakenByAnotherIsClearedInEveryStep)
{
    TempFolder outside;
    WriteFile(outside / "target", "outside");

    // The copy of sub/c.txt, moved into place, replaced by a link.
    KillUpdateAt(At("rename " + install / "sub/new_c.txt"));
    ASSERT_TRUE(fs::exists(install / "sub/new_c.txt"));
    fs::remove(install / "sub/new_c.txt");
    fs::create_symlink(outside / "target", install / "sub/new_c.txt");
    ProgramRun run = RunPatchwell();
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ("outside", ReadFile(outside / "target"));
    EXPECT_EQ(ListOf(2), Record());
    ExpectWholeAndAsRecorded("a link at a copy's name");
    EXPECT_EQ(Files{}, Leftovers());

    // A file at the marked name in the download folder, before the first mark.
    KillUpdateAt(At("rename " + install / "download/d.txt"));
    WriteFile(install / "download/sub/new_c.txt", "left by another program");
    run = RunPatchwell();
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(ListOf(2), Record());
    ExpectWholeAndAsRecorded("a file at a marked name");
    EXPECT_EQ(Files{}, Leftovers());
    EXPECT_EQ(Files{}, Snapshot(install / "download"));
}

// A flush that fails is a failed step: after the swap's renames nothing is
// deleted or recorded, the backups and the journal stay, the line gives the
// reason and the next run finishes the swap; after an archive's unpack the
// archive is not recorded, and is fetched again.
TEST_F(PatchwellRecoverySlowTest, AFailedFlushIsAFailedStep)
{
    const std::size_t lastPlaced = [&] {
        std::size_t last = 0;
        for (std::size_t n = 1; n <= operations.size(); ++n)
            if (operations[n - 1].find("rename " + install.Path() + "/") != std::string::npos &&
                operations[n - 1].find("/new_") != std::string::npos)
                last = n;
        return last;
    }();
    ASSERT_NE(0u, lastPlaced);
    const ProgramRun swap = FailAt(AtOrAfter(lastPlaced, " syncfs "), EIO);
    EXPECT_EQ(1, swap.exitCode) << swap.output;
    EXPECT_TRUE(Says(swap, "cannot flush " + install.Path() + ": Input/output error")) << swap.output;
    EXPECT_TRUE(swap.output.ends_with("\n4 files updated\n")) << "in place, recorded by the next run\n" << swap.output;
    auto unpackedOnly = ListOf(1);
    unpackedOnly["./pack.zip"] = "2";
    EXPECT_EQ(unpackedOnly, Record()) << "the archive, unpacked before the swap, alone";
    EXPECT_EQ("sub/c.txt@1", ReadFile(install / "sub/_c.txt")) << "the old file stays";
    EXPECT_TRUE(fs::exists(install / "download/.swap"));
    ExpectTheNextRunFinishes("after a failed flush of the swap");

    const std::size_t lastUnpacked = [&] {
        std::size_t last = 0;
        for (std::size_t n = 1; n <= operations.size(); ++n)
            if (operations[n - 1].find("rename " + install / "pack/") != std::string::npos)
                last = n;
        return last;
    }();
    ASSERT_NE(0u, lastUnpacked);
    const ProgramRun unpack = FailAt(AtOrAfter(lastUnpacked, " syncfs "), EIO);
    EXPECT_TRUE(Says(unpack, "pack.zip is unpacked but not recorded (fetched again next run): cannot flush " +
                                 install.Path() + ": Input/output error"))
        << unpack.output;
    EXPECT_TRUE(unpack.output.ends_with("\n3 files updated, 1 failed (fetched again next run)\n")) << unpack.output;
    EXPECT_FALSE(Record().contains("./pack.zip"));
    const std::size_t before = server.RequestCount();
    const ProgramRun next = RunPatchwell();
    EXPECT_EQ(0, next.exitCode) << next.output;
    EXPECT_EQ((Files{"/patch/list.txt", "/patch/pack.zip"}), PathsRequested(before));
    EXPECT_EQ(ListOf(2), Record());
}

// The journal damaged after a kill while the swap deletes old files, or
// written by the previous updater in its own form: nothing tells which
// files hold their new values, so every file the record of downloads names
// leaves the record and is fetched again, against any release. With the
// record of downloads emptied too, no record tells which files the swap
// touched: none of the record of installed files is trusted.
TEST_F(PatchwellRecoverySlowTest, ADamagedJournalAfterTheDeletesRecordsNothingOnAGuess)
{
    const std::size_t firstDelete = At("delete " + install / "sub/_c.txt");
    const std::string journal = install / "download/.swap";
    enum class Damage
    {
        Emptied,
        // The entries alone, no line that closes them.
        PreviousForm,
        // ... and the record of downloads emptied: the journal's lines name what it touched.
        PreviousFormAlone,
        // Both emptied.
        EmptiedWithTheDownloads,
    };
    for (const int release : {1, 2, 3})
        for (const Damage damage :
            {Damage::Emptied, Damage::PreviousForm, Damage::PreviousFormAlone, Damage::EmptiedWithTheDownloads})
        {
            const char* const whats[] = {"an emptied journal", "the previous updater's journal",
                "the previous updater's journal, the record of downloads emptied",
                "an emptied journal and record of downloads"};
            const std::string context =
                std::string(whats[static_cast<int>(damage)]) + ", then release " + std::to_string(release);
            KillUpdateAt(firstDelete);
            const std::string text = ReadFile(journal);
            const bool emptied = damage == Damage::Emptied || damage == Damage::EmptiedWithTheDownloads;
            WriteFile(journal, emptied ? "" : text.substr(0, text.rfind('\n', text.size() - 2) + 1));
            if (damage == Damage::PreviousFormAlone || damage == Damage::EmptiedWithTheDownloads)
                WriteFile(install / "download/.downloads", "");
            ExpectARunAgainst(release, context);
            EXPECT_FALSE(fs::exists(journal)) << context;
        }
}

// A swap killed while it deletes the old files (its journal says they took
// their places), a new file deleted since by the user: release 1 lost its
// game's old file by then, and release 2 the deleted file. A run offline
// changes no file of the installation and does not start the game, in one
// line naming the file; served release 2, the run fetches the file again and
// its swap ends at release 2, and so does the run after one killed as the
// fetched file takes its name.
TEST_F(PatchwellRecoverySlowTest, ANewFileGoneOnceTheOldOnesWentIsFetchedAgainAndNothingOlderComesBack)
{
    const std::size_t firstDelete = At("delete " + install / "sub/_c.txt");
    auto killedInTheDeletesThenDeleted = [&] {
        KillUpdateAt(firstDelete);
        ASSERT_NE(std::string::npos, ReadFile(install / "download/.swap").find("placed "));
        ASSERT_FALSE(fs::exists(install / "_game"));
        ASSERT_EQ("sub/c.txt@2", ReadFile(install / "sub/c.txt"));
        fs::remove(install / "sub/c.txt");
    };
    killedInTheDeletesThenDeleted();
    Serve("list.txt", "", 404);
    // The installation's files, the updater's records aside.
    const auto files = [this] {
        auto state = State();
        std::erase_if(state, [](const std::string& file) {
            return file.starts_with(".runs/") || file.starts_with("download/") || file.starts_with("local_list.txt=");
        });
        return state;
    };
    const auto before = files();
    fs::remove(install / "launches.txt");
    const ProgramRun offline = RunPatchwell();
    EXPECT_EQ(1, offline.exitCode) << offline.output;
    EXPECT_EQ(-1, StartedWith(offline)) << offline.output;
    EXPECT_TRUE(Says(offline, "the game is not started while " + install / "sub/c.txt")) << offline.output;
    EXPECT_EQ(before, files()) << offline.output;

    ServeRelease(2);
    const std::string log = install.Path() + ".operations";
    const ProgramRun served = RunFaulted({{"FILE_FAULTS_LOG", log}});
    const auto logged = LinesOf(log);
    fs::remove(log);
    EXPECT_EQ(0, served.exitCode) << served.output;
    EXPECT_EQ(ListOf(2), Record()) << served.output;
    EXPECT_EQ("sub/c.txt@2", ReadFile(install / "sub/c.txt"));
    ExpectWholeAndAsRecorded("fetched again");
    const std::size_t placing = OperationHolding(logged, "rename " + install / "sub/new_c.txt " + install / "sub/c.txt");
    ASSERT_NE(0u, placing) << served.output;

    killedInTheDeletesThenDeleted();
    const ProgramRun killed = RunKilledAt(placing);
    ASSERT_EQ(SIGKILL, killed.endingSignal) << killed.output;
    ExpectTheNextRunFinishes("the run that fetched it again killed as it took its name");
    EXPECT_EQ("sub/c.txt@2", ReadFile(install / "sub/c.txt"));
}

// What the previous updater leaves when killed between renaming the new game
// into place and giving it its mode: the game without its mode beside its old
// file, a journal and a record of downloads in that updater's forms. Today's
// updater gives the game its mode back from what is known of the old file, or
// as the release's program; the game ends as a program, and runs.
TEST_F(PatchwellRecoverySlowTest, AnUpgradeKilledBetweenRenameAndModeEndsWithAGameThatRuns)
{
    InstallRelease1();
    ServeRelease(2);
    // Its swap had moved every new file into the installation and given two
    // their names back, the game without its mode.
    fs::rename(install / "game", install / "_game");
    WriteFile(install / "game", ContentOf("game", "2"));
    fs::permissions(install / "game", fs::perms(0644));
    WriteFile(install / "d.txt", "d.txt@2");
    fs::rename(install / "sub/c.txt", install / "sub/_c.txt");
    WriteFile(install / "sub/new_c.txt", "sub/c.txt@2");
    WriteFile(install / "download/.swap", "./d.txt,2\n./game,2\n./sub/c.txt,2\n");
    WriteFile(install / "download/.downloads", "./d.txt,2\n./game,2\n./sub/c.txt,2\n");

    const ProgramRun run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(ListOf(2), Record());
    ExpectWholeAndAsRecorded("the previous updater killed between rename and mode");
    EXPECT_EQ(Files{}, Leftovers());
    struct stat game
    {};
    ASSERT_EQ(0, ::stat((install / "game").c_str(), &game));
    EXPECT_EQ(0755u, game.st_mode & 07777);
    EXPECT_EQ(1u, WaitForLaunches(install / "game", 1).size()) << "the game runs";
}

// The swap killed once the game's new file took its name, its old one kept
// under its second name, then the new game torn (a power cut, made here):
// the next start, offline, goes back to release 1 and gives the old game its
// name back over the torn one, never a moment without a program at the
// game's name: killed at each of its operations, a game stands at its name,
// and a start after ends with release 1, the game started.
TEST_F(PatchwellRecoverySlowTest, TheOldGameGetsItsNameBackOverATornNewOne)
{
    std::size_t killAt = At("rename " + install / "new_game " + install / "game");
    while (++killAt <= operations.size() &&
           (IsFlush(operations[killAt - 1]) || !ReachedByEveryRun(operations[killAt - 1])))
        ;
    const auto tornGame = [&] {
        InstallRelease1();
        ServeRelease(2);
        ASSERT_EQ(SIGKILL, RunKilledAt(killAt).endingSignal);
        ASSERT_TRUE(FileHolds(install / "game", ContentOf("game", "2")));
        ASSERT_TRUE(FileHolds(install / "_game", ContentOf("game", "1")));
        fs::resize_file(install / "game", 0);
        Serve("list.txt", "", 404);
        fs::remove(install / "launches.txt");
    };
    tornGame();
    const std::string log = install.Path() + ".operations";
    const ProgramRun logging = RunFaulted({{"FILE_FAULTS_LOG", log}});
    const auto undo = LinesOf(log);
    fs::remove(log);
    ASSERT_EQ(1, StartedWith(logging)) << logging.output;
    ASSERT_NE(0u, OperationHolding(undo, install / "_game"));
    ForEachKillPoint(undo, 1, undo.size(), "the start after the tear killed", [&](std::size_t n, const std::string& at) {
        tornGame();
        ASSERT_EQ(SIGKILL, RunKilledAt(n).endingSignal) << at;
        EXPECT_TRUE(Startable(install / "game")) << at << ": no program at the game's name";
        const ProgramRun next = RunPatchwell(WithoutLeakCheck());
        EXPECT_EQ(1, StartedWith(next)) << at << ", then run offline\n" << next.output;
    });
}

// Release 1 lists no updater (the program stands, no release names it);
// release 2 ships one. The swap is killed before a file's new copy takes its
// name, and that copy torn (a power cut, made here): the next start, offline,
// undoes the swap, and is itself killed at each of its operations, among
// them the deletes of the updater's new copy and of its old file's second
// name. The start after that, offline, never takes the installation's only
// updater for a file the swap placed: a whole updater stands at its name,
// and the game is started with release 1 whole, or not started with one
// line. Then, from that state, served release 2 and in turn release 3, the
// run ends whole at the release served, and the run after is up to date.
TEST_F(PatchwellRecoverySlowTest, AnUndoKilledAtAnyPointNeverDeletesTheUpdater)
{
    const std::string newUpdater = ServeRelease2WithANewUpdater();
    const std::string oldUpdater = ReadFile(PATCHWELL_EXECUTABLE);
    const std::string log = install.Path() + ".operations";
    ASSERT_EQ(0, RunFaulted({{"FILE_FAULTS_LOG", log}}).exitCode);
    const auto update = LinesOf(log);
    fs::remove(log);
    const std::size_t killAt =
        OperationHolding(update, "rename " + install / "sub/new_c.txt " + install / "sub/c.txt");
    ASSERT_NE(0u, killAt);
    const auto torn = [&] {
        fs::copy_file(PATCHWELL_EXECUTABLE, install / "Patchwell", fs::copy_options::overwrite_existing);
        ServeRelease2WithANewUpdater();
        ASSERT_EQ(SIGKILL, RunKilledAt(killAt).endingSignal);
        ASSERT_TRUE(FileHolds(install / "sub/new_c.txt", ContentOf("sub/c.txt", "2")));
        fs::resize_file(install / "sub/new_c.txt", 0);
        Serve("list.txt", "", 404);
        fs::remove(install / "launches.txt");
    };
    ASSERT_NO_FATAL_FAILURE(torn());
    const ProgramRun logging = RunFaulted({{"FILE_FAULTS_LOG", log}});
    const auto undo = LinesOf(log);
    fs::remove(log);
    ASSERT_EQ(1, StartedWith(logging)) << logging.output;
    ASSERT_NE(0u, OperationHolding(undo, "delete " + install / "_Patchwell"));
    const std::string kept = install.Path() + ".kept";
    ForEachKillPoint(undo, 1, undo.size(), "the undo killed", [&](std::size_t n, const std::string& at) {
        ASSERT_NO_FATAL_FAILURE(torn());
        ASSERT_EQ(SIGKILL, RunKilledAt(n).endingSignal) << at;
        const ProgramRun offline = RunPatchwell(WithoutLeakCheck());
        EXPECT_TRUE(FileHolds(install / "Patchwell", oldUpdater) || FileHolds(install / "Patchwell", newUpdater))
            << at << ", then run offline: no whole updater at its name\n"
            << offline.output;
        if (const int started = StartedWith(offline); started != -1)
        {
            EXPECT_EQ(1, started) << at << ", then run offline\n" << offline.output;
        }
        else
        {
            EXPECT_THAT(offline.output, testing::HasSubstr("the game is not started while "))
                << at << ", then run offline";
        }
        if (HasFailure())
            return;
        fs::remove_all(kept);
        Keep(kept, true);
        for (const int release : {2, 3})
        {
            const std::string then = at + ", then served release " + std::to_string(release);
            PutBack(kept, true);
            ServeRelease(release);
            auto expected = ListOf(release);
            expected.emplace("./Patchwell", "2");
            Serve("list.txt", ListText(expected));
            const ProgramRun served = RunPatchwell(WithoutLeakCheck());
            EXPECT_EQ(0, served.exitCode) << then << "\n" << served.output;
            EXPECT_EQ(expected, Record()) << then << "\n" << served.output;
            ExpectWholeAndAsRecorded(then);
            EXPECT_EQ(Files{}, Leftovers()) << then;
            ExpectTheNextRunUpToDate(then + ", then run again");
        }
    });
    fs::remove_all(kept);
}

// Downloads wait (the journal cannot be written), the next run is served a
// list that no longer asks one of them, which rewrites the record of
// downloads with the rest waiting again; then a waiting download is torn (a
// power cut, made here): the run after tells it by the sum its record kept
// across the rewrite, fetches it again, and records no torn bytes.
TEST_F(PatchwellRecoverySlowTest, TheSumsOfDownloadsOutliveARewriteOfTheirRecord)
{
    InstallRelease1();
    ServeRelease(2);
    const Environment journalFails{{"FILE_FAULTS_FAIL", "/download/..swap.:" + std::to_string(EIO)}};
    ASSERT_TRUE(RunFaulted(journalFails).exitCode.has_value());
    ASSERT_TRUE(FileHolds(install / "download/sub/c.txt", ContentOf("sub/c.txt", "2")));
    auto release = ListOf(2);
    release.erase("./d.txt");
    Serve("list.txt", ListText(release));
    const ProgramRun rewrite = RunFaulted(journalFails);
    ASSERT_TRUE(rewrite.exitCode.has_value()) << rewrite.output;
    ASSERT_EQ(std::string::npos, ReadFile(install / "download/.downloads").find("d.txt,"));
    ASSERT_TRUE(FileHolds(install / "download/sub/c.txt", ContentOf("sub/c.txt", "2")));
    fs::resize_file(install / "download/sub/c.txt", 0);

    const std::size_t asked = server.RequestCount();
    const ProgramRun run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(release, Record());
    ExpectWholeAndAsRecorded("a torn download after its record was rewritten\n" + run.output);
    const Files paths = PathsRequested(asked);
    EXPECT_NE(paths.end(), std::find(paths.begin(), paths.end(), "/patch/sub/c.txt")) << run.output;
}

// A file the record keeps as the updater's own without a value (sub/c.txt)
// is no file new to the installation: the swap killed before its old file
// was set aside, a new download's marked copy torn (a power cut, made
// here), the next start, offline, undoes the swap and keeps sub/c.txt's old
// bytes at its name, starting the game with release 1.
TEST_F(PatchwellRecoverySlowTest, AFileKeptWithoutAValueIsNoNewFileOfAnUndoneSwap)
{
    const std::size_t killAt = At("rename " + install / "sub/c.txt " + install / "sub/_c.txt");
    InstallRelease1();
    std::string record;
    for (const auto& [name, value] : ListOf(1))
        record += name == "./sub/c.txt" ? "own ./sub/c.txt\n" : name + "," + value + "\n";
    WriteFile(install / "local_list.txt", record);
    ServeRelease(2);
    // Killed as its old file is about to be set aside.
    ASSERT_EQ(SIGKILL, RunKilledAt(killAt).endingSignal);
    ASSERT_TRUE(FileHolds(install / "sub/c.txt", ContentOf("sub/c.txt", "1"))) << testing::PrintToString(State());
    ASSERT_TRUE(FileHolds(install / "download/new_d.txt", ContentOf("d.txt", "2")));
    fs::resize_file(install / "download/new_d.txt", 0);
    Serve("list.txt", "", 404);
    fs::remove(install / "launches.txt");
    const ProgramRun run = RunPatchwell();
    EXPECT_EQ(1, StartedWith(run)) << run.output;
    EXPECT_TRUE(FileHolds(install / "sub/c.txt", ContentOf("sub/c.txt", "1"))) << run.output;
}

// Each count of the closing line, and each "fetched again", is true.
TEST_F(PatchwellRecoverySlowTest, TheClosingLineTellsWhatHappened)
{
    // The journal cannot be written: the downloads wait, flushed, and the
    // next run puts them in place without fetching them again.
    InstallRelease1();
    ServeRelease(2);
    ProgramRun run = RunFaulted({{"FILE_FAULTS_FAIL", "/download/..swap.:" + std::to_string(EIO)}});
    EXPECT_TRUE(run.output.ends_with("\n1 file updated, 3 downloaded (put in place next run)\n")) << run.output;
    std::size_t before = server.RequestCount();
    run = RunPatchwell();
    EXPECT_EQ(Files{"/patch/list.txt"}, PathsRequested(before));
    EXPECT_TRUE(run.output.ends_with("\n3 files updated\n")) << run.output;

    // The flush of the downloads fails once: they are not trusted by the
    // swap, which does not begin, but are flushed at the run's end.
    const std::size_t flush = AtOrAfter(At("rename " + install / "download/sub/.c.txt."), " syncfs ");
    run = FailAt(flush, EIO);
    EXPECT_TRUE(Says(run, "cannot flush " + install / "download" + ": Input/output error")) << run.output;
    EXPECT_TRUE(run.output.ends_with("\n1 file updated, 3 downloaded (put in place next run)\n")) << run.output;
    before = server.RequestCount();
    run = RunPatchwell();
    EXPECT_EQ(Files{"/patch/list.txt"}, PathsRequested(before));
    EXPECT_EQ(ListOf(2), Record());

    // A stop while the swap waits at an old file it cannot delete: the files
    // that took their places are counted.
    InstallRelease1();
    ServeRelease(2);
    const std::string lock = install.Path() + ".locked";
    WriteFile(lock, "");
    const Adjust stopWhenStuck = [](ProgramCommand& command) {
        auto stuck = std::make_shared<std::atomic<bool>>(false);
        command.onLine = [stuck](const std::string& line, pid_t) {
            if (line.find("錯誤  code = 32") != std::string::npos)
                *stuck = true;
        };
        command.signalWhen = [stuck] { return stuck->load(); };
        command.signal = SIGINT;
    };
    run = RunFaulted({{"FILE_FAULTS_FAIL", install / "sub/_c.txt:" + std::to_string(EBUSY)},
                         {"FILE_FAULTS_FAIL_ONLY", "delete"}, {"FILE_FAULTS_FAIL_WHILE", lock}},
        stopWhenStuck);
    EXPECT_EQ(1, run.exitCode) << run.output;
    EXPECT_TRUE(run.output.ends_with("\nstopped: 4 files updated; the game is not started\n")) << run.output;
    fs::remove(lock);
}

// An archive the list names without "./" is recorded (with it, as every
// name is), so that it is fetched once, not on every run.
TEST_F(PatchwellRecoverySlowTest, AnArchiveListedWithoutItsDotSlashIsRecordedAndFetchedOnce)
{
    InstallRelease1();
    ServeRelease(2);
    Serve("list.txt", "./same.txt,1\n./sub/c.txt,1\n./game,1\npack.zip,2\n");
    ProgramRun run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ("pack/one.txt@2", ReadFile(install / "pack/one.txt"));
    EXPECT_EQ("2", Record()["./pack.zip"]);
    const std::size_t before = server.RequestCount();
    run = RunPatchwell();
    EXPECT_EQ(Files{"/patch/list.txt"}, PathsRequested(before));
    EXPECT_EQ("the installation is up to date\n", run.output);
}

// An archive made where files have no permission bits, holding the game: the
// game stays a program.
TEST_F(PatchwellRecoverySlowTest, AnArchiveHoldingTheGameLeavesItAProgram)
{
    InstallRelease1();
    ServeRelease(2);
    Serve("list.txt", ListText(ListOf(1)) + "./bundle.zip,1\n");
    Serve("bundle.zip", MakeZipBytes({{"game", ContentOf("game", "3")}, {"bundle/notes.txt", "notes"}}));
    const ProgramRun run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    struct stat game
    {};
    ASSERT_EQ(0, ::stat((install / "game").c_str(), &game));
    EXPECT_EQ(0755u, game.st_mode & 07777);
    EXPECT_EQ(1u, WaitForLaunches(install / "game", 1).size()) << "the game from the archive runs";
    EXPECT_EQ("1", Record()["./bundle.zip"]);
    EXPECT_FALSE(Record().contains("./game")) << "its bytes are the archive's now, not the value recorded";
}

// An archive holding the updater, in any spelling, is refused whole: the
// running updater is never set aside or replaced by an unpack.
TEST_F(PatchwellRecoverySlowTest, AnArchiveHoldingTheUpdaterInAnySpellingIsRefused)
{
    for (const std::string spelling : {"Patchwell", "PATCHWELL"})
    {
        InstallRelease1();
        ServeRelease(2);
        const std::string before = ReadFile(install / "Patchwell");
        Serve("list.txt", ListText(ListOf(1)) + "./bundle.zip,1\n");
        Serve("bundle.zip", MakeZipBytes({{spelling, "an updater from an archive"}, {"bundle/notes.txt", "notes"}}));
        const ProgramRun run = RunPatchwell();
        EXPECT_TRUE(Says(run, "it names the running updater, which only the file list's swap replaces")) << run.output;
        EXPECT_EQ(before, ReadFile(install / "Patchwell")) << spelling;
        EXPECT_FALSE(fs::exists(install / "bundle/notes.txt")) << spelling << ": refused whole";
        EXPECT_FALSE(Record().contains("./bundle.zip")) << spelling;
    }
}

// An archive refused whole for an entry's name is refused again at that
// value: it is fetched once, told in one line a run after that, and fetched
// again only once the list names another value.
TEST_F(PatchwellRecoverySlowTest, AnArchiveRefusedForANameIsNotFetchedAgainAtItsValue)
{
    InstallRelease1();
    ServeRelease(2);
    Serve("list.txt", ListText(ListOf(1)) + "./bundle.zip,1\n");
    Serve("bundle.zip", MakeZipBytes({{"bundle/a?.txt", "no file system there holds it"}, {"bundle/b.txt", "b"}}));
    std::size_t before = server.RequestCount();
    ProgramRun run = RunPatchwell();
    EXPECT_EQ((Files{"/patch/list.txt", "/patch/bundle.zip"}), PathsRequested(before));
    EXPECT_TRUE(run.output.ends_with("\n0 files updated, 1 refused\n")) << run.output;

    for (int again = 0; again < 2; ++again)
    {
        before = server.RequestCount();
        run = RunPatchwell();
        EXPECT_EQ(Files{"/patch/list.txt"}, PathsRequested(before));
        EXPECT_TRUE(Says(run, install / "bundle.zip is not fetched: it was refused at this value")) << run.output;
        EXPECT_TRUE(run.output.ends_with("\nthe installation is up to date, 1 refused\n")) << run.output;
        EXPECT_FALSE(fs::exists(install / "bundle/b.txt"));
    }

    Serve("list.txt", ListText(ListOf(1)) + "./bundle.zip,2\n");
    Serve("bundle.zip", MakeZipBytes({{"bundle/b.txt", "b"}}));
    before = server.RequestCount();
    run = RunPatchwell();
    EXPECT_EQ((Files{"/patch/list.txt", "/patch/bundle.zip"}), PathsRequested(before));
    EXPECT_EQ("b", ReadFile(install / "bundle/b.txt"));
    EXPECT_EQ("2", Record()["./bundle.zip"]);
}

// The game and the updater keep a file at their names through every step of
// their swap: a kill, or a failure that cannot pass, at any of them leaves a
// program to start, and the next run, started from that updater, finishes
// the update.
void PatchwellRecoverySlowTest::ProgramsStandAtEveryStepOfTheirSwap(SwapFault fault)
{
    const std::string updater = ServeRelease2WithANewUpdater();
    const std::string log = install.Path() + ".operations";
    ASSERT_EQ(0, RunFaulted({{"FILE_FAULTS_LOG", log}}).exitCode);
    const auto logged = LinesOf(log);
    fs::remove(log);
    const std::size_t first = OperationHolding(logged, "/download/..swap.");
    const std::size_t last = OperationHolding(logged, "delete " + install / "_Patchwell");
    ASSERT_NE(0u, first);
    ASSERT_LT(first, last);
    auto expected = ListOf(2);
    expected.emplace("./Patchwell", "2");
    for (std::size_t n = first; n <= last; ++n)
    {
        if (IsFlush(logged[n - 1]) && fault == SwapFault::Kill)
            continue;
        const std::string context =
            std::string(fault == SwapFault::Kill ? "killed" : "failing") + " at operation " + logged[n - 1];
        ServeRelease2WithANewUpdater();
        if (fault == SwapFault::Kill)
        {
            const ProgramRun killed =
                RunFaulted({{"FILE_FAULTS_AT", std::to_string(n)}, {"FILE_FAULTS_SIGNAL", std::to_string(SIGKILL)}});
            ASSERT_EQ(SIGKILL, killed.endingSignal) << context;
        }
        else
        {
            const ProgramRun failed = RunFaulted({{"FILE_FAULTS_FAIL_AT", std::to_string(n) + ":" + std::to_string(EIO)}});
            ASSERT_TRUE(failed.exitCode.has_value()) << context << "\n" << failed.output;
        }
        for (const char* program : {"game", "Patchwell"})
            EXPECT_TRUE(Startable(install / program)) << context << ": " << program;
        const ProgramRun next = RunPatchwell();
        ASSERT_EQ(0, next.exitCode) << context << "\n" << next.output;
        EXPECT_EQ(expected, Record()) << context;
        EXPECT_EQ(updater, ReadFile(install / "Patchwell")) << context;
        EXPECT_EQ(Files{}, Leftovers()) << context;
        if (HasFailure())
            return;
    }
}

TEST_F(PatchwellRecoverySlowTest, TheGameAndTheUpdaterStandAtEveryStepOfTheirSwap)
{
    ProgramsStandAtEveryStepOfTheirSwap(SwapFault::Kill);
}

// The same with a failure at each step, and on a file system without hard
// links or the rename that does not replace, where the old program cannot
// keep its name as a second name of the same file. One instantiation each,
// so that each runs as a test of its own, beside the others.
struct ProgramsSwapCase
{
    const char* name;
    bool fail;
    FileSystem fileSystem;
};

void PrintTo(const ProgramsSwapCase& swapCase, std::ostream* out)
{
    *out << swapCase.name;
}

class PatchwellProgramsSwapSlowTest : public PatchwellRecoverySlowTest,
                                      public testing::WithParamInterface<ProgramsSwapCase>
{
protected:
    PatchwellProgramsSwapSlowTest() { fileSystem = GetParam().fileSystem; }
};

TEST_P(PatchwellProgramsSwapSlowTest, TheGameAndTheUpdaterStandAtEveryStepOfTheirSwap)
{
    ProgramsStandAtEveryStepOfTheirSwap(GetParam().fail ? SwapFault::Fail : SwapFault::Kill);
}

INSTANTIATE_TEST_SUITE_P(Failed, PatchwellProgramsSwapSlowTest,
    testing::Values(ProgramsSwapCase{"failed", true, FileSystem::AsItIs}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(KilledWithoutLinks, PatchwellProgramsSwapSlowTest,
    testing::Values(ProgramsSwapCase{"killed_without_links", false, FileSystem::WithoutLinksOrNoReplaceRename}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(FailedWithoutLinks, PatchwellProgramsSwapSlowTest,
    testing::Values(ProgramsSwapCase{"failed_without_links", true, FileSystem::WithoutLinksOrNoReplaceRename}),
    [](const auto& info) { return info.param.name; });
}

namespace
{
// What a power cut leaves of a file the swap moved since its last flush.
struct PowerCut
{
    const char* name;
    // The installation on a real exFAT, else in the temporary folder.
    bool onExfat;
    // Its bytes cut to this share of them: 0 leaves it empty.
    double kept;
    // Release 2 brings a new updater too.
    bool newUpdater = false;
    // Only the first of the files it may cut is cut (a power cut loses
    // some of what it may lose): the others stand whole.
    bool onlyTheFirst = false;
    // The files are this many bytes longer in both releases, which differ
    // in their first page, or with `inTheLastPage` in their last: each
    // download arrives in many pieces, compared one by one with the file it
    // replaces.
    std::size_t fill = 0;
    bool inTheLastPage = false;
    // ... or in their middle alone, both ends alike.
    bool inTheMiddle = false;
    // The journal and the mark then as an earlier updater wrote them,
    // without the sums of the files' bytes.
    bool earlierUpdatersJournal = false;
};

void PrintTo(const PowerCut& cut, std::ostream* out)
{
    *out << cut.name;
}

// A power cut can be made in no test: an update from release 1 to 2 is
// killed at each operation from its first move of a download into the
// installation until the flush after its last new name (the flushes among
// them too: a power cut before one loses what it would have kept), and every
// file of release 2 it moved there that no flush has reached since (at its
// name or at the swap's copy of it) is then cut as the power cut left such
// files on exFAT. The programs never miss a whole program at their names: a
// run starts after the cut, records no file at a value its bytes do not
// hold, and starts the game with release 1 whole where anything was cut (the
// swap goes back whole: release 2 cannot be had without the server), else
// with release 2; served release 2, the next run fetches what was cut, and
// ends whole and as recorded at release 2; served release 3 instead (the
// server moved on between the user's starts), it ends whole at release 3;
// either way the run after is up to date.
class PatchwellPowerCutSlowTest : private ExfatIfAsked,
                                  public PatchwellReleaseSlowTest,
                                  public testing::WithParamInterface<PowerCut>
{
protected:
    PatchwellPowerCutSlowTest() : ExfatIfAsked(GetParam().onExfat), PatchwellReleaseSlowTest(Parent())
    {
        keepsModes = !GetParam().onExfat;
        fill = GetParam().fill;
        fillBefore = GetParam().inTheLastPage;
        fillAround = GetParam().inTheMiddle;
    }

    void SetUp() override
    {
        ExpectTheDiskAsked();
        if (!IsSkipped() && !HasFatalFailure())
            PatchwellReleaseSlowTest::SetUp();
    }

    void Prepare()
    {
        // The updater that starts each update is release 1's.
        fs::copy_file(PATCHWELL_EXECUTABLE, install / "Patchwell", fs::copy_options::overwrite_existing);
        if (GetParam().newUpdater)
            ServeRelease2WithANewUpdater();
        else
            InstallRelease1();
        Serve2();
    }

    // The server at release 2 (its new updater routed by Prepare).
    void Serve2()
    {
        ServeRelease(2);
        if (GetParam().newUpdater)
            Serve("list.txt", ListText(ListOf(2)) + "./Patchwell,2\n");
    }

    // The files (paths in the installation) that the logged operations
    // before the n-th moved from the download folder into the installation
    // and that no flush reached since: no flush of the file system, nor of
    // the file itself at its copy's name or its own.
    std::set<std::string> MovedAndNotFlushed(const std::vector<std::string>& operations, std::size_t n) const
    {
        const std::string top = install.Path() + "/";
        const std::string download = top + "download/";
        const auto fileOf = [&top](const std::string& path) {
            fs::path relative = path.substr(top.size());
            std::string name = relative.filename().string();
            if (name.starts_with("new_"))
                name = name.substr(4);
            return (relative.parent_path() / name).string();
        };
        std::set<std::string> files;
        for (std::size_t done = 1; done < n; ++done)
        {
            std::istringstream line(operations[done - 1]);
            std::string number;
            std::string operation;
            std::string from;
            std::string to;
            line >> number >> operation >> from >> to;
            if (operation == "syncfs")
                files.clear();
            else if (operation == "flush" && from.starts_with(top) && !from.starts_with(download))
                files.erase(fileOf(from));
            else if (operation == "rename" && from.starts_with(download) && to.starts_with(top) &&
                     !to.starts_with(download))
                files.insert(fileOf(to));
        }
        return files;
    }

    // Cuts each of `files` that holds its release 2 bytes in the
    // installation, at its name or its copy's; the files it cut.
    std::set<std::string> Cut(const std::set<std::string>& files) const
    {
        std::set<std::string> cut;
        for (const std::string& file : files)
        {
            if (GetParam().onlyTheFirst && !cut.empty())
                break;
            const fs::path path(file);
            const std::string copy = (path.parent_path() / ("new_" + path.filename().string())).string();
            const std::string& bytes = ContentOf(file, "2");
            for (const auto& name : {file, copy})
                if (FileHolds(install / name, bytes))
                {
                    fs::resize_file(install / name, static_cast<std::uintmax_t>(bytes.size() * GetParam().kept));
                    cut.insert(file);
                }
        }
        return cut;
    }
};

TEST_P(PatchwellPowerCutSlowTest, AFileTheSwapMovedAndThePowerCutCutIsNeverRecordedAsItsRelease)
{
    const std::string log = install.Path() + ".operations";
    Prepare();
    const ProgramRun logging = RunFaulted({{"FILE_FAULTS_LOG", log}});
    ASSERT_EQ(0, logging.exitCode) << logging.output;
    const auto operations = LinesOf(log);
    fs::remove(log);
    const std::string download = install / "download/";
    std::size_t first = 0;
    std::size_t lastName = 0;
    for (std::size_t n = 1; n <= operations.size(); ++n)
    {
        std::istringstream line(operations[n - 1]);
        std::string number;
        std::string operation;
        std::string from;
        std::string to;
        line >> number >> operation >> from >> to;
        if (operation != "rename" || !to.starts_with(install.Path()) || to.starts_with(download))
            continue;
        if (from.starts_with(download) && first == 0)
            first = n;
        if (fs::path(from).filename().string().starts_with("new_") && !from.starts_with(download))
            lastName = n;
    }
    ASSERT_NE(0u, first);
    ASSERT_LT(first, lastName);
    std::size_t flush = lastName;
    while (flush < operations.size() && operations[flush - 1].find(" syncfs ") == std::string::npos)
        ++flush;
    const std::string oldUpdater = ReadFile(PATCHWELL_EXECUTABLE);
    const std::string newUpdater = GetParam().newUpdater ? ContentOf("Patchwell", "2") : oldUpdater;
    Entries release2 = ListOf(2);
    if (GetParam().newUpdater)
        release2.emplace("./Patchwell", "2");
    std::size_t cutAtAll = 0;
    for (std::size_t n = first; n <= flush; ++n)
    {
        if (!ReachedByEveryRun(operations[n - 1]))
            continue;
        Prepare();
        const ProgramRun killed = RunKilledAt(n);
        ASSERT_EQ(SIGKILL, killed.endingSignal) << killed.output;
        const std::set<std::string> cut = Cut(MovedAndNotFlushed(operations, n));
        cutAtAll += cut.size();
        std::string what =
            "killed at operation " + operations[n - 1] + ", " + std::to_string(cut.size()) + " files cut";
        const bool earlier = GetParam().earlierUpdatersJournal;
        if (earlier)
        {
            what += ", the journal an earlier updater's";
            // Its record of downloads kept no sums either.
            AsAnEarlierUpdaterWroteThem({"bytes ", "old "}, true);
        }
        for (const auto& [program, before, after] :
            {std::tuple{"Patchwell", &oldUpdater, &newUpdater}, std::tuple{"game", &ContentOf("game", "1"),
                                                                    &ContentOf("game", "2")}})
            EXPECT_TRUE(FileHolds(install / program, *before) || FileHolds(install / program, *after))
                << what << ": " << program << " is no whole program";
        if (HasFailure())
            return;
        Serve("list.txt", "", 404);
        fs::remove(install / "launches.txt");
        const ProgramRun offline = RunPatchwell(WithoutLeakCheck());
        ASSERT_TRUE(offline.exitCode.has_value()) << what << "\n" << offline.output;
        // Without sums nothing tells a file the power cut cut from a whole
        // one: the swap goes back where release 1 can stand, else the game
        // is not started, one line saying why.
        if (const int started = StartedWith(offline); earlier && started == -1)
        {
            EXPECT_NE(std::string::npos, offline.output.find("the game is not started while "))
                << what << ", then run offline\n" << offline.output;
        }
        else
        {
            EXPECT_EQ(cut.empty() && !earlier ? 2 : 1, started) << what << ", then run offline\n" << offline.output;
        }
        ExpectWholeAndAsRecorded(what + ", then run offline\n" + offline.output);
        // The server may have gone on to release 3 by the user's next start:
        // from the same state, that run ends whole at release 3.
        const std::string kept = install.Path() + ".kept";
        fs::remove_all(kept);
        Keep(kept, true);
        ServeRelease(3);
        Entries release3 = ListOf(3);
        if (GetParam().newUpdater)
        {
            release3.emplace("./Patchwell", "2");
            Serve("list.txt", ListText(release3));
        }
        const ProgramRun later = RunPatchwell(WithoutLeakCheck());
        EXPECT_EQ(0, later.exitCode) << what << ", then served release 3\n" << later.output;
        EXPECT_EQ(release3, Record()) << what << ", then served release 3\n" << later.output;
        ExpectWholeAndAsRecorded(what + ", then served release 3");
        EXPECT_EQ(Files{}, Leftovers()) << what << ", then served release 3";
        ExpectTheNextRunUpToDate(what + ", then served release 3, then run again");
        PutBack(kept, true);
        fs::remove_all(kept);
        Serve2();
        const std::size_t asked = server.RequestCount();
        const ProgramRun next = RunPatchwell(WithoutLeakCheck());
        // What was cut is fetched again, and the programs (renamed over, never
        // moved away); what stood whole waited as a download. Without sums,
        // every file of the swap may be fetched again.
        for (const auto& path : PathsRequested(asked))
            EXPECT_TRUE(earlier || path == "/patch/list.txt" || path == "/patch/game" ||
                        path == "/patch/Patchwell" || cut.contains(path.substr(std::string("/patch/").size())))
                << what << ": " << path << " fetched again";
        EXPECT_EQ(0, next.exitCode) << what << "\n" << next.output;
        EXPECT_EQ(release2, Record()) << what << "\n" << next.output;
        ExpectWholeAndAsRecorded(what + ", then served release 2");
        EXPECT_TRUE(FileHolds(install / "Patchwell", newUpdater)) << what;
        EXPECT_EQ(Files{}, Leftovers()) << what;
        EXPECT_EQ(Files{}, Snapshot(install / "download")) << what;
        ExpectTheNextRunUpToDate(what + ", then served release 2, then run again");
        if (HasFailure())
            return;
    }
    EXPECT_GT(cutAtAll, 0u) << "no kill point left a moved file to cut";
}

INSTANTIATE_TEST_SUITE_P(Emptied, PatchwellPowerCutSlowTest, testing::Values(PowerCut{"emptied", false, 0}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(CutShort, PatchwellPowerCutSlowTest, testing::Values(PowerCut{"cut_short", false, 0.5}),
    [](const auto& info) { return info.param.name; });
// Files of many pieces, whose releases are as long as each other: what the
// swap knows of the old bytes of each (their length, where they are not the
// new ones) tells a file cut short from either release's.
INSTANTIATE_TEST_SUITE_P(CutShortOfManyPieces, PatchwellPowerCutSlowTest,
    testing::Values(PowerCut{"first_page_changed", false, 0.5, false, false, 300 * 1024},
        PowerCut{"last_page_changed", false, 0.5, false, false, 300 * 1024, true},
        PowerCut{"last_page_changed_on_exfat", true, 0.5, false, false, 300 * 1024, true},
        PowerCut{.name = "middle_changed", .onExfat = false, .kept = 0.5, .fill = 200 * 1024, .inTheMiddle = true}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(EmptiedOnExfat, PatchwellPowerCutSlowTest,
    testing::Values(PowerCut{"emptied_on_exfat", true, 0}), [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(OnlyTheFirstEmptied, PatchwellPowerCutSlowTest,
    testing::Values(PowerCut{"only_the_first_emptied", false, 0, false, true}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(EarlierUpdatersJournal, PatchwellPowerCutSlowTest,
    testing::Values(PowerCut{.name = "emptied_an_earlier_updaters_journal", .onExfat = false, .kept = 0,
        .earlierUpdatersJournal = true}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(WithANewUpdater, PatchwellPowerCutSlowTest,
    testing::Values(PowerCut{"emptied", false, 0, true}, PowerCut{"emptied_on_exfat", true, 0, true}),
    [](const auto& info) { return info.param.name; });
}

namespace
{
// A file whose new bytes are as long as its old ones, torn where it stands
// at its own name with nothing of it set aside (before the swap sets it
// aside, or once its old file went; a program is renamed over, never set
// aside): the swap is killed at each of its operations while its journal
// stands, and the file is then cut short on purpose, as a failing disk
// leaves it. It holds neither release's bytes: a run offline finishes the
// swap where its new bytes wait, and else never takes it for the release
// before's (once its old file went, nothing of that release is left of it):
// the game is held back, naming it; served release 2, the next run ends
// whole at release 2.
class PatchwellTornAtItsNameSlowTest : public PatchwellReleaseSlowTest, public testing::WithParamInterface<const char*>
{};

TEST_P(PatchwellTornAtItsNameSlowTest, AFileAsLongAsItsNewOneTornAtItsNameIsNeitherRelease)
{
    const std::string file = GetParam();
    const fs::path path(file);
    const std::string setAside = (path.parent_path() / ("_" + path.filename().string())).string();
    ASSERT_EQ(ContentOf(file, "1").size(), ContentOf(file, "2").size());
    const std::string log = install.Path() + ".operations";
    fs::copy_file(PATCHWELL_EXECUTABLE, install / "Patchwell", fs::copy_options::overwrite_existing);
    InstallRelease1();
    ServeRelease(2);
    ASSERT_EQ(0, RunFaulted({{"FILE_FAULTS_LOG", log}}).exitCode);
    const auto operations = LinesOf(log);
    fs::remove(log);
    const std::size_t first = OperationHolding(operations, install / "download/..swap.");
    ASSERT_NE(0u, first);
    std::size_t tornAtAll = 0;
    ForEachKillPoint(operations, first, operations.size(), "the swap", [&](std::size_t n, const std::string& at) {
        fs::copy_file(PATCHWELL_EXECUTABLE, install / "Patchwell", fs::copy_options::overwrite_existing);
        InstallRelease1();
        ServeRelease(2);
        ASSERT_EQ(SIGKILL, RunKilledAt(n).endingSignal) << at;
        if (!fs::exists(install / "download/.swap") || !fs::is_regular_file(install / file) ||
            fs::exists(install / setAside))
            return;
        const std::string context = at + ", then " + file + " cut short";
        fs::resize_file(install / file, fs::file_size(install / file) / 2);
        ++tornAtAll;
        Serve("list.txt", "", 404);
        fs::remove(install / "launches.txt");
        const ProgramRun offline = RunPatchwell(WithoutLeakCheck());
        ASSERT_TRUE(offline.exitCode.has_value()) << context << "\n" << offline.output;
        // Where the torn file stays, the game is held back, naming it: never
        // started as if the release before stood.
        if (!FileHolds(install / file, ContentOf(file, "2")))
            EXPECT_NE(std::string::npos, offline.output.find("the game is not started while "))
                << context << ", then run offline\n" << offline.output;
        else
            ExpectWholeAndAsRecorded(context + ", then run offline\n" + offline.output);
        ServeRelease(2);
        fs::remove(install / "launches.txt");
        const ProgramRun next = RunPatchwell(WithoutLeakCheck());
        EXPECT_EQ(0, next.exitCode) << context << ", then served release 2\n" << next.output;
        EXPECT_EQ(ListOf(2), Record()) << context << ", then served release 2";
        ExpectWholeAndAsRecorded(context + ", then served release 2\n" + next.output);
    });
    EXPECT_GT(tornAtAll, 0u) << "no kill point left " << file << " at its name alone";
}

// The game: renamed over, it stands at its name alone at every point, its
// old bytes as long as its new ones.
INSTANTIATE_TEST_SUITE_P(TornFiles, PatchwellTornAtItsNameSlowTest, testing::Values("game"),
    [](const auto&) { return std::string("the_game"); });
}

namespace
{
// What befalls the swap of a release that gives a file a new value with the
// very bytes it had.
struct SameBytesFault
{
    const char* name;
    // Every change fails from each operation of the swap on with this errno;
    // 0: the run is killed there instead.
    int failFrom;
    // After the kill, a run on a disk where every change fails with this errno.
    int thenFailing;
    // The release also gives another file the list's spelling of its name.
    bool respells;
};

void PrintTo(const SameBytesFault& fault, std::ostream* out)
{
    *out << fault.name;
}

// Release 2 raises sub/c.txt's value and nothing else of it (its bytes are
// release 1's), beside the game's new bytes and a new file: a run that
// cannot finish the swap starts the game while either release stands whole
// (sub/c.txt stands for both), holds it back only while neither does,
// naming a missing file, and the next run ends at release 2.
class PatchwellSameBytesSlowTest : public PatchwellReleaseSlowTest, public testing::WithParamInterface<SameBytesFault>
{
protected:
    static Entries Release(int release)
    {
        auto list = ListOf(1);
        if (release == 2)
        {
            list["./sub/c.txt"] = "2";
            list["./game"] = "2";
            list["./d.txt"] = "2";
            list.erase(GetParam().respells ? "./same.txt" : "");
            if (GetParam().respells)
                list["./Same.txt"] = "1";
        }
        return list;
    }

    // Each file's bytes in `release`.
    std::map<std::string, std::string> BytesOf(int release) const
    {
        std::map<std::string, std::string> files{{"sub/c.txt", ContentOf("sub/c.txt", "1")},
            {"game", ContentOf("game", std::to_string(release))}, {"pack/one.txt", "pack/one.txt@1"}};
        files[release == 2 && GetParam().respells ? "Same.txt" : "same.txt"] = ContentOf("same.txt", "1");
        if (release == 2)
            files["d.txt"] = ContentOf("d.txt", "2");
        return files;
    }

    bool Whole(int release) const
    {
        for (const auto& [file, bytes] : BytesOf(release))
            if (!FileHolds(install / file, bytes))
                return false;
        return true;
    }

    void Prepare()
    {
        // The updater that starts each update is release 1's.
        fs::copy_file(PATCHWELL_EXECUTABLE, install / "Patchwell", fs::copy_options::overwrite_existing);
        InstallRelease1();
        fs::remove(install / "launches.txt");
        ServeRelease(2);
        Serve("list.txt", ListText(Release(2)));
        Serve("sub/c.txt", ContentOf("sub/c.txt", "1"));
        Serve("Same.txt", ContentOf("same.txt", "1"));
    }

    // The run that could not finish: the game is started while a release
    // stands whole, and only then, one line naming a missing file.
    void ExpectStartedWhileWhole(const ProgramRun& run, const std::string& context)
    {
        const bool whole = Whole(1) || Whole(2);
        const bool started = fs::exists(install / "launches.txt");
        const bool told = run.output.find("the game is not started while ") != std::string::npos;
        EXPECT_EQ(whole, started) << context << "\n" << run.output;
        EXPECT_EQ(!whole, told) << context << "\n" << run.output;
    }
};

TEST_P(PatchwellSameBytesSlowTest, TheGameIsHeldBackOnlyWhileNeitherReleaseStands)
{
    const SameBytesFault& fault = GetParam();
    Prepare();
    const std::string log = install.Path() + ".operations";
    ASSERT_EQ(0, RunFaulted({{"FILE_FAULTS_LOG", log}}).exitCode);
    const auto operations = LinesOf(log);
    fs::remove(log);
    ASSERT_EQ(Release(2), Record());
    // From the journal the swap begins with.
    const std::size_t first = OperationHolding(operations, install / "download/..swap.");
    ASSERT_NE(0u, first);
    ForEachKillPoint(operations, first, operations.size(), "the swap", [&](std::size_t n, const std::string& at) {
        Prepare();
        std::string context = at;
        if (fault.failFrom)
        {
            context += ", every change failing (" + std::string(std::strerror(fault.failFrom)) + ") from there";
            const ProgramRun failed =
                RunFaulted({{"FILE_FAULTS_FAIL_FROM", std::to_string(n) + ":" + std::to_string(fault.failFrom)}});
            ASSERT_TRUE(failed.exitCode.has_value()) << context << "\n" << failed.output;
            ExpectStartedWhileWhole(failed, context);
        }
        else
        {
            ASSERT_EQ(SIGKILL, RunKilledAt(n).endingSignal) << context;
            context +=
                ", killed, then run where every change fails (" + std::string(std::strerror(fault.thenFailing)) + ")";
            fs::remove(install / "launches.txt");
            const ProgramRun failing =
                RunFaulted({{"FILE_FAULTS_FAIL_FROM", "1:" + std::to_string(fault.thenFailing)}});
            ASSERT_TRUE(failing.exitCode.has_value()) << context << "\n" << failing.output;
            ExpectStartedWhileWhole(failing, context);
        }
        fs::remove(install / "launches.txt");
        const ProgramRun next = RunPatchwell(WithoutLeakCheck());
        EXPECT_EQ(0, next.exitCode) << context << "\n" << next.output;
        EXPECT_EQ(Release(2), Record()) << context;
        EXPECT_TRUE(Whole(2)) << context << "\n" << next.output;
    });
}

INSTANTIATE_TEST_SUITE_P(FailingFromEachOperation, PatchwellSameBytesSlowTest,
    testing::Values(SameBytesFault{"input_output_errors", EIO, 0, false}, SameBytesFault{"read_only", EROFS, 0, false},
        SameBytesFault{"input_output_errors_with_a_rename", EIO, 0, true}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(KilledThenReadOnly, PatchwellSameBytesSlowTest,
    testing::Values(SameBytesFault{"killed_then_read_only", 0, EROFS, false}),
    [](const auto& info) { return info.param.name; });
}

namespace
{
// A swap killed at each of its operations, from its journal until its last
// new file took its place, then the download folder lost and a run offline:
// the journal's mark alone tells that run what the swap did.
class PatchwellLostJournalSlowTest : public PatchwellReleaseSlowTest
{
protected:
    // `prepare` puts release 1 and the server where the update begins; each
    // kill is followed by `offline`'s checks of the run offline, then by a
    // run served again, which ends at `release`, whole and as recorded.
    void KilledThenLost(const std::function<void()>& prepare, const Entries& release,
        const std::function<void(const ProgramRun& offline, const std::string& context)>& offline)
    {
        prepare();
        const std::string log = install.Path() + ".operations";
        ASSERT_EQ(0, RunFaulted({{"FILE_FAULTS_LOG", log}}).exitCode);
        const auto operations = LinesOf(log);
        fs::remove(log);
        ASSERT_EQ(release, Record());
        const std::size_t first = OperationHolding(operations, install / "download/..swap.");
        std::size_t last = 0;
        for (std::size_t n = 1; n <= operations.size(); ++n)
            if (operations[n - 1].find(" rename " + install / "new_") != std::string::npos)
                last = n;
        ASSERT_NE(0u, first);
        ASSERT_LT(first, last);
        ForEachKillPoint(operations, first, last, "killed", [&](std::size_t n, const std::string& at) {
            prepare();
            ASSERT_EQ(SIGKILL, RunKilledAt(n).endingSignal) << at;
            const std::string context = at + ", the download folder lost, run offline";
            fs::remove_all(install / "download");
            Serve("list.txt", "", 404);
            const ProgramRun run = RunPatchwell(WithoutLeakCheck());
            ASSERT_TRUE(run.exitCode.has_value()) << context << "\n" << run.output;
            offline(run, context);
            prepare();
            const ProgramRun next = RunPatchwell(WithoutLeakCheck());
            EXPECT_EQ(0, next.exitCode) << context << ", then served again\n" << next.output;
            EXPECT_EQ(release, Record()) << context << ", then served again";
            ExpectWholeAndAsRecorded(context + ", then served again");
            EXPECT_EQ(Files{}, Leftovers()) << context;
        });
    }

    // Serves release 2, leaving the installation as it is.
    void Serve2(const std::string& list)
    {
        ServeRelease(2);
        Serve("list.txt", list);
    }
};

// A file of the user's, no record naming it, stands where release 2 adds
// d.txt: the list names that file, and its new bytes take the name; until
// every file of the release stands, the user's bytes stay set aside, and a
// run that cannot finish the swap gives them back their name.
TEST_F(PatchwellLostJournalSlowTest, AUsersFileAtANameTheReleaseAddsIsKeptUntilTheReleaseStands)
{
    const std::string theirs = "the user's own d.txt";
    KilledThenLost(
        [&] {
            InstallRelease1();
            WriteFile(install / "d.txt", theirs);
            ServeRelease(2);
        },
        ListOf(2),
        [&](const ProgramRun& run, const std::string& context) {
            const bool released = FileHolds(install / "d.txt", ContentOf("d.txt", "2")) &&
                                  FileHolds(install / "sub/c.txt", ContentOf("sub/c.txt", "2")) &&
                                  FileHolds(install / "game", ContentOf("game", "2"));
            EXPECT_TRUE(released || FileHolds(install / "d.txt", theirs) || FileHolds(install / "_d.txt", theirs))
                << context << ": the user's bytes are gone while release 2 does not stand\n"
                << run.output;
            ExpectWholeAndAsRecorded(context);
        });
}

// Release 2 names the game in capitals ("./GAME"): its new bytes go to the
// game's own file. Killed in the swap and the journal lost, the run offline
// leaves the game a program that starts, at release 1's bytes or 2's, the
// record naming it by its own spelling where it names it, and no second
// file beside it.
TEST_F(PatchwellLostJournalSlowTest, AGameListedInAnotherSpellingStaysOneProgramWhenTheJournalIsLost)
{
    auto listed = ListOf(2);
    listed.erase("./game");
    const std::string list = ListText(listed) + "./GAME,2\n";
    KilledThenLost(
        [&] {
            InstallRelease1();
            Serve2(list);
            Serve("GAME", ContentOf("game", "2"));
        },
        ListOf(2),
        [&](const ProgramRun& run, const std::string& context) {
            EXPECT_TRUE(Startable(install / "game")) << context << "\n" << run.output;
            EXPECT_TRUE(FileHolds(install / "game", ContentOf("game", "1")) ||
                        FileHolds(install / "game", ContentOf("game", "2")))
                << context << "\n"
                << run.output;
            EXPECT_FALSE(fs::exists(fs::symlink_status(install / "GAME"))) << context << ": a second file";
            EXPECT_FALSE(Record().contains("./GAME")) << context;
            ExpectWholeAndAsRecorded(context);
        });
}
}
