// Patchwell killed at each file operation of an update that changes what
// kind of thing stands at a name, or that reaches a program by a road other
// than the list's own name: a file and a folder trading places, or files
// turned into folders, then run against the earlier release or the same
// one, the journal kept or lost, on ext4 or the real exFAT, beside runs on a
// disk that fails every change and offline; the same update on a disk that
// fails every change from some operation on; the game brought by an archive;
// the updater started through a second name of its file.
#include "PatchwellRelease.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

using namespace PatchwellTest;
using TestSupport::ProgramCommand;
using TestSupport::ProgramRun;

namespace
{
namespace fs = std::filesystem;

// Every name below `folder`, files, folders and links alike, that bears a
// mark the swap gives (`_X`, `new_X`), relative to `folder`: a set-aside
// folder's files keep their own names, so the names on their way are looked at too.
Files MarkedNamesBelow(const fs::path& folder)
{
    Files marked;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (const auto name = it->path().filename().string(); name.starts_with("_") || name.starts_with("new_"))
            marked.push_back(fs::relative(it->path(), folder).generic_string());
    return marked;
}

// A file of release 1 and what release 2 has in its place.
struct Replaced
{
    const char* file;
    const char* by;
};
// What a release turns into something else.
struct Restructure
{
    const char* what;
    std::vector<Replaced> replaced;
};
const Restructure kTradingPlaces{"a file and a folder trading places", {{"sub/d", "sub/d/g"}, {"sub/e/f", "sub/e"}}};
// A folder holding a file turned into a file, beside files turned into
// folders, one a folder deeper (until its new file takes its place, the
// folder the swap made at p/q holds nothing but p/q/r): the folder set aside
// holds the only copy of the old release's a/b/c until the new release
// stands whole.
const Restructure kFolderIntoAFile{
    "a folder into a file, files into folders", {{"a/b/c", "a/b"}, {"x/y", "x/y/z.dat"}, {"p/q", "p/q/r/s.txt"}}};
// The same releases the other way round.
const Restructure kFileIntoAFolder{
    "a file into a folder, folders into files", {{"a/b", "a/b/c"}, {"x/y/z.dat", "x/y"}, {"p/q/r/s.txt", "p/q"}}};

// What follows a kill of the update.
struct AfterTheKill
{
    const char* name;
    const Restructure* restructure;
    FileSystem fileSystem = FileSystem::AsItIs;
    // The installation on a real exFAT (ExfatMount), else in the temporary folder.
    bool onExfat = false;
    // Right after the kill, a run on a disk where every change fails with
    // this errno: a read-only disk (EROFS), a full one (ENOSPC); 0: none.
    int failingDisk = 0;
    // Then a run whose "tempdir" names a link (to the download folder).
    bool tempdirALink = false;
    // The swap's mark rewritten as the previous updater wrote a journal: its
    // entries alone, without the line that closes them.
    bool markInThePreviousForm = false;
    // The download folder, and the journal in it, lost after the kill; the
    // swap's mark beside the record stays. A run offline (the list not
    // served) comes first.
    bool downloadFolderLost = false;
    // Before that run, one where every change fails with this errno (a full
    // disk: the download folder cannot be made again); 0: none.
    int failingDiskWithoutTheDownloadFolder = 0;
    // The release the next run is served: 1, a rollback, or 2 again.
    int release = 2;
    // That run is followed by one more, which keeps the release whole.
    bool onceMore = true;
    // 0: killed at each operation. Else not killed: every change fails from
    // each operation on with this errno, as a disk that turns read-only or
    // full mid-run.
    int failFrom = 0;
    // Before the release is served again, the journal and the mark written
    // anew as an earlier updater writes them: no line says that a folder
    // in an old file's place is the one its release needs.
    bool journalOfAnEarlierUpdater = false;
    // A file whose old file waits named to clear as well, as the updater
    // before this one wrote it when it began a swap beside it.
    bool waitingFileToClear = false;
    // Release 2 brings a new updater too, whose new file takes its name last.
    bool newUpdater = false;
};

void PrintTo(const AfterTheKill& after, std::ostream* out)
{
    *out << after.name;
}

// Patchwell brought from release 1 to 2 and killed on the way, where release
// 2 has, in place of files of release 1, what the case names (a file and a
// folder trading places, a folder turned into a file and files into
// folders, or the other way round), beside the files of
// the first release: below the top folder, where the clean-up of the top's
// leftovers does not reach what the swap marked.
class PatchwellRestructureSlowTest : private ExfatIfAsked,
                                     public PatchwellReleaseSlowTest,
                                     public testing::WithParamInterface<AfterTheKill>
{
protected:
    PatchwellRestructureSlowTest() : ExfatIfAsked(GetParam().onExfat), PatchwellReleaseSlowTest(Parent())
    {
        // Hundreds of runs start the game: one that only says it was
        // started, beside the installation, keeps them short.
        WriteFile(gameFolder / "game", "#!/bin/sh\necho started >>'" + Launches() + "'\nexit 0\n");
        gameProgram = gameFolder / "game";
        fileSystem = GetParam().fileSystem;
        keepsModes = !GetParam().onExfat;
    }

    void SetUp() override
    {
        ExpectTheDiskAsked();
        if (!IsSkipped() && !HasFatalFailure())
            PatchwellReleaseSlowTest::SetUp();
    }

    // The logged operation at which the last of the files that replace
    // release 1's took its name (0: none did).
    std::size_t LastNewName(const std::vector<std::string>& operations) const
    {
        std::size_t last = 0;
        for (const auto& replaced : GetParam().restructure->replaced)
        {
            const fs::path by(replaced.by);
            const std::string copy = install / (by.parent_path() / ("new_" + by.filename().string())).string();
            last = std::max(last, OperationHolding(operations, "rename " + copy + " " + install / replaced.by));
        }
        return last;
    }

    // The list of release 1 or 2.
    static Entries Restructured(int release)
    {
        auto list = ListOf(1);
        for (const auto& replaced : GetParam().restructure->replaced)
            list.emplace(std::string("./") + (release == 1 ? replaced.file : replaced.by), std::to_string(release));
        if (GetParam().newUpdater && release > 1)
            list.emplace("./Patchwell", "2");
        return list;
    }

    void ServeRestructured(int release)
    {
        ServeRelease(1);
        const auto list = Restructured(release);
        Serve("list.txt", ListText(list));
        for (const auto& [name, value] : list)
            if (const std::string path = Patchwell::FilePathOf(name); !path.ends_with(".zip"))
                Serve(path, ContentOf(path, value));
    }

    // Release 1 in place and recorded, the server at release 2, the game
    // not started yet; what the updater holds.
    std::string InstallRestructured()
    {
        if (GetParam().newUpdater)
            fs::copy_file(PATCHWELL_EXECUTABLE, install / "Patchwell", fs::copy_options::overwrite_existing);
        InstallRelease1();
        for (const auto& replaced : GetParam().restructure->replaced)
            WriteFile(install / replaced.file, ContentOf(replaced.file, "1"));
        WriteFile(install / "local_list.txt", ListText(Restructured(1)));
        ServeRestructured(2);
        fs::remove(Launches());
        return ReadFile(install / "Patchwell");
    }

    // The release whole and as recorded, and nothing the swap marked or kept
    // for itself left: no marked name, no mark beside the record, nothing in
    // the download folder.
    void ExpectWhole(int release, const std::string& context) const
    {
        EXPECT_EQ(Restructured(release), Record()) << context;
        ExpectWholeAndAsRecorded(context);
        EXPECT_EQ(Files{}, MarkedNamesBelow(install.Path())) << context;
        EXPECT_EQ(Files{}, Snapshot(install / "download")) << context;
        EXPECT_FALSE(fs::exists(install / ".local_list.txt.swap")) << context;
        EXPECT_TRUE(Startable(install / "Patchwell")) << context;
    }

    // Where the game says it was started.
    std::string Launches() const { return install.Path() + ".launches"; }

    bool StandsAsAFile(const std::string& path) const
    {
        return fs::is_regular_file(fs::symlink_status(install / path));
    }

    // The files of `release` (1 or 2) that do not stand as files at their
    // names: the release is whole when there are none.
    Files MissingOf(int release) const
    {
        Files missing;
        for (const auto& [name, value] : ListOf(1))
        {
            const std::string path = Patchwell::FilePathOf(name);
            for (const auto& file : path.ends_with(".zip") ? kPackEntries : std::vector<std::string>{path})
                if (!StandsAsAFile(file))
                    missing.push_back(file);
        }
        for (const auto& replaced : GetParam().restructure->replaced)
            if (const char* file = release == 1 ? replaced.file : replaced.by; !StandsAsAFile(file))
                missing.push_back(file);
        return missing;
    }

    // How many of the files release 2 puts in another's place stand with its bytes.
    std::size_t NewFilesInPlace() const
    {
        std::size_t placed = 0;
        for (const auto& replaced : GetParam().restructure->replaced)
            placed += FileHolds(install / replaced.by, ContentOf(replaced.by, "2"));
        return placed;
    }

    // A run that could not finish (a disk that fails every change, the list
    // not served): the only copy of a file of release 1 is never gone before
    // every file of release 2 stands with its bytes (the old copy stands at
    // its name or at a name with the swap's "_" before one of its parts);
    // the game is started when one release is whole, and only then: else one
    // line names a file that is missing; and the run counts no more files
    // updated than took their place in it (`before`: those that stood with
    // their new bytes before it), or, where more, than the record names at
    // release 2's values (an earlier swap placed them, and this run
    // recorded them).
    void ExpectHeldBack(const ProgramRun& run, std::size_t before, const std::string& context) const
    {
        ASSERT_FALSE(run.timedOut) << context;
        const bool released = NewFilesInPlace() == GetParam().restructure->replaced.size();
        for (const auto& replaced : GetParam().restructure->replaced)
        {
            const std::string old = ContentOf(replaced.file, "1");
            bool kept = FileHolds(install / replaced.file, old);
            const fs::path file(replaced.file);
            for (auto part = file.begin(); part != file.end(); ++part)
            {
                fs::path setAside;
                for (auto each = file.begin(); each != file.end(); ++each)
                    setAside /= each == part ? "_" + each->string() : each->string();
                kept = kept || FileHolds(install / setAside.string(), old);
            }
            EXPECT_TRUE(kept || released)
                << context << ": the only copy of " << replaced.file << " is gone while release 2 does not stand\n"
                << run.output;
        }
        const Files missing1 = MissingOf(1);
        const Files missing2 = MissingOf(2);
        const bool whole = missing1.empty() || missing2.empty();
        const bool started = fs::exists(Launches());
        std::size_t told = 0;
        bool named = false;
        std::istringstream lines(run.output);
        for (std::string line; std::getline(lines, line);)
            if (line.find("the game is not started while ") != std::string::npos)
            {
                ++told;
                for (const auto* missing : {&missing1, &missing2})
                    for (const auto& file : *missing)
                        named = named || line.find(install / file + " is ") != std::string::npos;
            }
        EXPECT_LE(told, 1u) << context << "\n" << run.output;
        EXPECT_EQ(whole, started) << context << ": " << (started ? "started" : "not started") << " with "
                                  << testing::PrintToString(missing1) << " of release 1 and "
                                  << testing::PrintToString(missing2) << " of release 2 missing\n"
                                  << run.output;
        if (!whole)
        {
            EXPECT_EQ(1u, told) << context << "\n" << run.output;
            EXPECT_TRUE(named) << context << ": no line names one of " << testing::PrintToString(missing1) << " or "
                               << testing::PrintToString(missing2) << "\n"
                               << run.output;
        }
        std::smatch count;
        static const std::regex kUpdated("([0-9]+) files? updated");
        const std::size_t updated = std::regex_search(run.output, count, kUpdated) ? std::stoul(count[1].str()) : 0;
        const std::size_t placed = NewFilesInPlace();
        std::size_t recorded = 0;
        const auto record = Record();
        for (const auto& replaced : GetParam().restructure->replaced)
            if (const auto entry = record.find(std::string("./") + replaced.by);
                entry != record.end() && entry->second == "2" && FileHolds(install / replaced.by, ContentOf(replaced.by, "2")))
                ++recorded;
        if (const auto entry = record.find("./Patchwell"); GetParam().newUpdater && entry != record.end() &&
                                                          entry->second == "2" &&
                                                          FileHolds(install / "Patchwell", ContentOf("Patchwell", "2")))
            ++recorded;
        EXPECT_LE(updated, std::max(placed > before ? placed - before : 0, recorded))
            << context << ": more updated than it placed or recorded\n"
            << run.output;
        fs::remove(Launches());
    }

    // A run on a disk where every change fails with `error`.
    ProgramRun RunOnAFailingDisk(int error)
    {
        Environment faults = WithoutLeakCheck();
        faults.emplace_back("FILE_FAULTS_FAIL_FROM", "1:" + std::to_string(error));
        return RunFaulted(std::move(faults));
    }

    TempFolder gameFolder;
};

// Killed at each file operation of the update, then, as the case has it,
// run on a disk that fails every change (read-only, full), with "tempdir" a
// link, and with the download folder lost and the list not served: those
// runs leave no file of the old release without its only copy before every
// file of the new one stands, and start the game when one release is whole
// and only then (else one line names a missing file); then served release
// 1 (a rollback) or release 2 again: that run settles
// what the kill left, swaps to the release it is served and starts the game,
// leaving that release whole and as recorded, no name the swap marked
// anywhere (a file cleared for a folder leaves no set-aside copy, a folder
// the swap placed is never taken for a user's) and nothing of the swap's
// records; and, where the case asks, one more run keeps it so.
TEST_P(PatchwellRestructureSlowTest, KilledThenRunAgainEndsWholeWithTheGameStarted)
{
    const AfterTheKill& after = GetParam();
    const std::string served = ", then served release " + std::to_string(after.release);
    Sweep sweep;
    sweep.recordAfter = Restructured(after.release);
    sweep.afterKill = [&](const std::string& context) {
        // Each run that cannot finish is held back as ExpectHeldBack says.
        auto heldBack = [&](const std::string& what, const std::function<ProgramRun()>& run) {
            const std::size_t before = NewFilesInPlace();
            ExpectHeldBack(run(), before, context + what);
        };
        if (after.failingDisk)
            heldBack(", then run where every change fails (" + std::string(std::strerror(after.failingDisk)) + ")",
                [&] { return RunOnAFailingDisk(after.failingDisk); });
        if (after.tempdirALink)
            heldBack(", then run with \"tempdir\" a link", [&] {
                // The first line of a key counts.
                fs::create_directory_symlink("download", install / "linked");
                const std::string configuration = ReadFile(install / "Patchwell.ccfg");
                Configure("tempdir=linked\n" + configuration);
                const ProgramRun run = RunPatchwell(WithoutLeakCheck());
                Configure(configuration);
                fs::remove(install / "linked");
                return run;
            });
        if (after.markInThePreviousForm)
        {
            const std::string text = ReadFile(install / ".local_list.txt.swap");
            if (text != "<missing>")
                WriteFile(install / ".local_list.txt.swap", text.substr(0, text.rfind('\n', text.size() - 2) + 1));
        }
        std::string lost;
        if (after.downloadFolderLost)
        {
            fs::remove_all(install / "download");
            lost = ", the download folder lost";
            if (after.failingDiskWithoutTheDownloadFolder)
                heldBack(lost + ", then run where every change fails (" +
                             std::strerror(after.failingDiskWithoutTheDownloadFolder) + ")",
                    [&] { return RunOnAFailingDisk(after.failingDiskWithoutTheDownloadFolder); });
            Serve("list.txt", "", 404);
            lost += ", run offline";
            heldBack(lost, [&] { return RunPatchwell(WithoutLeakCheck()); });
        }
        ServeRestructured(after.release);
        if (!after.onceMore)
            return;
        const ProgramRun run = RunPatchwell(WithoutLeakCheck());
        EXPECT_EQ(0, run.exitCode) << context << lost << served << "\n" << run.output;
        ExpectWhole(after.release, context + lost + served);
    };
    sweep.alsoExpect = [&](const std::string& context) { ExpectWhole(after.release, context); };
    KilledAtEachOperation([this] { return InstallRestructured(); }, Restructured(2),
        after.restructure->what + std::string(after.downloadFolderLost ? ", the download folder lost" : ""), sweep);
}

// One instantiation each, so that each runs as a test of its own, beside the others.
INSTANTIATE_TEST_SUITE_P(RolledBack, PatchwellRestructureSlowTest,
    testing::Values(AfterTheKill{.name = "rolled_back", .restructure = &kTradingPlaces, .release = 1}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(RolledBackWithoutLinks, PatchwellRestructureSlowTest,
    testing::Values(AfterTheKill{.name = "rolled_back_without_links",
        .restructure = &kTradingPlaces,
        .fileSystem = FileSystem::WithoutLinksOrNoReplaceRename,
        .release = 1}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(DownloadFolderLostRolledBack, PatchwellRestructureSlowTest,
    testing::Values(AfterTheKill{.name = "download_folder_lost_rolled_back",
        .restructure = &kTradingPlaces,
        .downloadFolderLost = true,
        .release = 1}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(SameRelease, PatchwellRestructureSlowTest,
    testing::Values(AfterTheKill{.name = "the_same_release", .restructure = &kTradingPlaces}),
    [](const auto& info) { return info.param.name; });
// A folder into a file beside files into folders: after each kill a run on
// a disk that fails every change (read-only, or full without hard links:
// such a run changes nothing, so one of the two is run after each kill) and,
// where links are kept, one whose "tempdir" is a link; then the download
// folder lost, a run on a full disk where the case asks, and one offline;
// then a release either way, which the sweep's own run after the kill is
// served. On exFAT, which keeps no links, without the link. The releases
// the other way round too, the swap's mark as the previous updater wrote its
// journal.
INSTANTIATE_TEST_SUITE_P(FolderIntoAFileRolledBack, PatchwellRestructureSlowTest,
    testing::Values(AfterTheKill{.name = "a_folder_into_a_file_rolled_back",
        .restructure = &kFolderIntoAFile,
        .failingDisk = EROFS,
        .tempdirALink = true,
        .downloadFolderLost = true,
        .failingDiskWithoutTheDownloadFolder = ENOSPC,
        .release = 1,
        .onceMore = false}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(FolderIntoAFileWithoutLinks, PatchwellRestructureSlowTest,
    testing::Values(AfterTheKill{.name = "a_folder_into_a_file_the_same_release_without_links",
        .restructure = &kFolderIntoAFile,
        .fileSystem = FileSystem::WithoutLinksOrNoReplaceRename,
        .failingDisk = ENOSPC,
        .downloadFolderLost = true,
        .onceMore = false}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(FolderIntoAFileOnExfat, PatchwellRestructureSlowTest,
    testing::Values(AfterTheKill{.name = "a_folder_into_a_file_on_exfat",
        .restructure = &kFolderIntoAFile,
        .onExfat = true,
        .failingDisk = EROFS,
        .downloadFolderLost = true,
        .onceMore = false}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(FileIntoAFolder, PatchwellRestructureSlowTest,
    testing::Values(AfterTheKill{.name = "a_file_into_a_folder_the_mark_in_the_previous_form",
        .restructure = &kFileIntoAFolder,
        .failingDisk = EROFS,
        .markInThePreviousForm = true,
        .downloadFolderLost = true,
        .onceMore = false}),
    [](const auto& info) { return info.param.name; });

// Not killed: every change fails from some operation of the update on (a
// disk that turns read-only or full mid-run). That run leaves no file
// without its only copy, does not start the game while a file is missing,
// naming one in a line, and counts no file it did not put in place; the
// next run ends whole.
class PatchwellRestructureOnAFailingDiskSlowTest : public PatchwellRestructureSlowTest
{};

TEST_P(PatchwellRestructureOnAFailingDiskSlowTest, TheGameIsNotStartedWhileAFileIsMissing)
{
    Sweep sweep;
    sweep.failFrom = GetParam().failFrom;
    sweep.failed = [this](const ProgramRun& run, const std::string& context) { ExpectHeldBack(run, 0, context); };
    sweep.alsoExpect = [this](const std::string& context) { ExpectWhole(2, context); };
    KilledAtEachOperation(
        [this] { return InstallRestructured(); }, Restructured(2), GetParam().restructure->what, sweep);
}

INSTANTIATE_TEST_SUITE_P(ReadOnly, PatchwellRestructureOnAFailingDiskSlowTest,
    testing::Values(AfterTheKill{.name = "read_only_mid_run", .restructure = &kFolderIntoAFile, .failFrom = EROFS}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(FullWithoutLinks, PatchwellRestructureOnAFailingDiskSlowTest,
    testing::Values(AfterTheKill{.name = "full_mid_run_without_links",
        .restructure = &kFolderIntoAFile,
        .fileSystem = FileSystem::WithoutLinksOrNoReplaceRename,
        .failFrom = ENOSPC}),
    [](const auto& info) { return info.param.name; });

// Killed at each operation from the first folder the swap makes for
// release 2's new files (p/q, then x/y, where release 1 had files) until its
// last new file takes its place, a user's file then put into each of those
// folders that stands, the download folder lost and the list not served:
// the undo cannot give x/y and p/q their old files back while the user's
// files keep the folders, so neither release is whole, and the game is not
// started, one line naming a missing file, this run and the next alike.
// Served release 2 again, the next run places it beside the user's files,
// the old files that waited for it go with the journal's word for them and
// the swap's mark, the game is started, and the run after is up to date.
class PatchwellRestructureUsersFileSlowTest : public PatchwellRestructureSlowTest
{};

TEST_P(PatchwellRestructureUsersFileSlowTest, InAFolderTheSwapMadeTheOldFileWaitsUntilItsReleaseStands)
{
    InstallRestructured();
    const std::string log = install.Path() + ".operations";
    ASSERT_EQ(0, RunFaulted({{"FILE_FAULTS_LOG", log}}).exitCode);
    const auto operations = LinesOf(log);
    fs::remove(log);
    const std::size_t first = std::min(OperationHolding(operations, "mkdir " + install / "p/q"),
        OperationHolding(operations, "mkdir " + install / "x/y"));
    const std::size_t last =
        OperationHolding(operations, "rename " + install / "x/y/new_z.dat " + install / "x/y/z.dat");
    ASSERT_NE(0u, first);
    ASSERT_LT(first, last);
    // From the operation after the folder was made.
    ForEachKillPoint(operations, first + 1, last, "killed", [&](std::size_t n, const std::string& context) {
        InstallRestructured();
        const ProgramRun killed = RunKilledAt(n);
        ASSERT_EQ(SIGKILL, killed.endingSignal) << context << "\n" << killed.output;
        Files mine;
        for (const char* folder : {"x/y", "p/q"})
            if (fs::is_directory(fs::symlink_status(install / folder)))
            {
                WriteFile(install / folder + "/mine.txt", "the user's");
                mine.push_back(folder + std::string("/mine.txt"));
            }
        fs::remove_all(install / "download");
        Serve("list.txt", "", 404);
        for (const char* offline : {", the download folder lost, run offline", ", run offline once more"})
        {
            const std::size_t before = NewFilesInPlace();
            ExpectHeldBack(RunPatchwell(WithoutLeakCheck()), before, context + offline);
        }
        if (GetParam().journalOfAnEarlierUpdater)
            AsAnEarlierUpdaterWroteThem({"folder "});

        ServeRestructured(2);
        const ProgramRun run = RunPatchwell(WithoutLeakCheck());
        EXPECT_EQ(0, run.exitCode) << context << "\n" << run.output;
        ExpectWhole(2, context + ", then served release 2");
        EXPECT_TRUE(fs::exists(Launches())) << context << "\n" << run.output;
        for (const auto& file : mine)
            EXPECT_EQ("the user's", ReadFile(install / file)) << context;
        ExpectTheNextRunUpToDate(context + ", the run after");
    });
}

// One instantiation each, so that each runs as a test of its own.
INSTANTIATE_TEST_SUITE_P(UsersFile, PatchwellRestructureUsersFileSlowTest,
    testing::Values(AfterTheKill{.name = "a_users_file", .restructure = &kFolderIntoAFile}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(UsersFileWithoutLinks, PatchwellRestructureUsersFileSlowTest,
    testing::Values(AfterTheKill{.name = "a_users_file_without_links",
        .restructure = &kFolderIntoAFile,
        .fileSystem = FileSystem::WithoutLinksOrNoReplaceRename}),
    [](const auto& info) { return info.param.name; });
// The journal and the mark then written as an earlier updater writes them,
// without the line that tells the folder is the one its release needs.
INSTANTIATE_TEST_SUITE_P(UsersFileEarlierJournal, PatchwellRestructureUsersFileSlowTest,
    testing::Values(AfterTheKill{.name = "a_users_file_an_earlier_updaters_journal",
        .restructure = &kFolderIntoAFile,
        .journalOfAnEarlierUpdater = true}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(UsersFileOnExfat, PatchwellRestructureUsersFileSlowTest,
    testing::Values(AfterTheKill{.name = "a_users_file_on_exfat", .restructure = &kFolderIntoAFile, .onExfat = true}),
    [](const auto& info) { return info.param.name; });

// As above, the swap killed once the folder at x/y is made, a user's file
// put into it, the download folder lost and one run offline: x/_y, the only
// copy of release 1's x/y, waits beside the user's folder. Then a second
// start, served release 2, is killed at each of its file operations until
// the last new file of release 2 takes its place, and a run offline follows:
// whatever the killed start wrote into its journal and record about x/y,
// x/_y stays while release 2 does not stand, and the game is not started
// while neither release is whole. Served release 2, the next run ends
// whole beside the user's file.
class PatchwellRestructureSecondStartSlowTest : public PatchwellRestructureUsersFileSlowTest
{};

TEST_P(PatchwellRestructureSecondStartSlowTest, AStartKilledBesideAWaitingOldFileNeverDeletesItsOnlyCopy)
{
    InstallRestructured();
    const std::string log = install.Path() + ".operations";
    ASSERT_EQ(0, RunFaulted({{"FILE_FAULTS_LOG", log}}).exitCode);
    const auto first = LinesOf(log);
    fs::remove(log);
    // The first operation after the folder is made that every run reaches.
    std::size_t killAt = OperationHolding(first, "mkdir " + install / "x/y");
    ASSERT_NE(0u, killAt);
    while (++killAt <= first.size() && (IsFlush(first[killAt - 1]) || !ReachedByEveryRun(first[killAt - 1])))
        ;
    InstallRestructured();
    ASSERT_EQ(SIGKILL, RunKilledAt(killAt).endingSignal);
    ASSERT_TRUE(fs::is_directory(install / "x/y"));
    WriteFile(install / "x/y/mine.txt", "the user's");
    fs::remove_all(install / "download");
    Serve("list.txt", "", 404);
    ExpectHeldBack(RunPatchwell(WithoutLeakCheck()), NewFilesInPlace(), "the download folder lost, run offline");
    ASSERT_EQ(ContentOf("x/y", "1"), ReadFile(install / "x/_y"));
    const TempFolder kept;
    Keep(kept / "installation");

    ServeRestructured(2);
    ASSERT_EQ(0, RunFaulted({{"FILE_FAULTS_LOG", log}}).exitCode);
    const auto operations = LinesOf(log);
    fs::remove(log);
    const std::size_t last =
        OperationHolding(operations, "rename " + install / "x/y/new_z.dat " + install / "x/y/z.dat");
    ASSERT_NE(0u, last);
    ForEachKillPoint(operations, 1, last, "the second start killed", [&](std::size_t n, const std::string& context) {
        PutBack(kept / "installation");
        fs::remove(Launches());
        ServeRestructured(2);
        const ProgramRun killed = RunKilledAt(n);
        ASSERT_EQ(SIGKILL, killed.endingSignal) << context << "\n" << killed.output;
        if (GetParam().waitingFileToClear)
            for (const auto& record : {install / "download/.swap", install / ".local_list.txt.swap"})
                WriteFile(record, Rewritten(ReadFile(record), [](const std::string& line) {
                    return (line == "wait ./x/y" ? "clear ./x/y\n" : "") + line + "\n";
                }));
        // That run may finish the killed start's swap from its journal, and
        // count what that swap placed and it records.
        Serve("list.txt", "", 404);
        ExpectHeldBack(RunPatchwell(WithoutLeakCheck()), 0, context + ", then run offline");
        ServeRestructured(2);
        const ProgramRun run = RunPatchwell(WithoutLeakCheck());
        EXPECT_EQ(0, run.exitCode) << context << "\n" << run.output;
        ExpectWhole(2, context + ", then served release 2");
        EXPECT_EQ("the user's", ReadFile(install / "x/y/mine.txt")) << context;
    });
}

INSTANTIATE_TEST_SUITE_P(OnExt4, PatchwellRestructureSecondStartSlowTest,
    testing::Values(AfterTheKill{.name = "a_second_start", .restructure = &kFolderIntoAFile}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(ToClear, PatchwellRestructureSecondStartSlowTest,
    testing::Values(AfterTheKill{
        .name = "a_second_start_naming_it_to_clear", .restructure = &kFolderIntoAFile, .waitingFileToClear = true}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(OnExfat, PatchwellRestructureSecondStartSlowTest,
    testing::Values(AfterTheKill{.name = "a_second_start_on_exfat", .restructure = &kFolderIntoAFile, .onExfat = true}),
    [](const auto& info) { return info.param.name; });

// The programs reached by a road other than the list's own name for them.
class PatchwellProgramRoadSlowTest : public PatchwellReleaseSlowTest
{
protected:
    PatchwellProgramRoadSlowTest() { gameProgram = "/bin/true"; }
};

// Where the file system keeps no second name of a file (here, the extractor
// makes no hard link), an archive that brings the game replaces it with never
// a moment without a program at its name: killed at any operation, the game
// and the updater start, and one more run ends whole with the archive's game.
class PatchwellGameFromAnArchiveSlowTest : public PatchwellProgramRoadSlowTest
{
protected:
    PatchwellGameFromAnArchiveSlowTest() { fileSystem = FileSystem::WithoutLinksOrNoReplaceRename; }
};

TEST_F(PatchwellGameFromAnArchiveSlowTest, KilledAtAnyOperationTheGameStaysAProgram)
{
    // The list no longer names the game: the archive alone brings it, made
    // where files carry no mode, so the game is a program only as the
    // updater makes it one. (The record's check reads a recorded archive as
    // the first release's pack, which it is at "1"; the game is checked by
    // its bytes.)
    auto release = ListOf(1);
    release.erase("./game");
    release.emplace("./bundle.zip", "1");
    Sweep sweep;
    // Right after the kill, the record names the game at its value only
    // while the game holds that value's bytes: before the archive's game
    // takes its place, the record no longer vouches for the old one.
    sweep.afterKill = [this](const std::string& context) {
        if (const auto record = Record(); record.contains("./game"))
        {
            EXPECT_TRUE(ReadFile(install / "game") == ContentOf("game", record.at("./game")))
                << context << ": the record names the game at " << record.at("./game");
        }
    };
    sweep.alsoExpect = [this](const std::string& context) {
        EXPECT_TRUE(ReadFile(install / "game") == ContentOf("game", "2")) << context << ": the archive's game";
    };
    KilledAtEachOperation(
        [&] {
            InstallRelease1();
            ServeRelease(1);
            Serve("list.txt", ListText(release));
            Serve("bundle.zip", MakeZipBytes({{"game", ContentOf("game", "2")}}));
            return ReadFile(install / "Patchwell");
        },
        release, "the game brought by an archive", sweep);
}

// The updater started through `pw2`, a second name of its file: the list's
// `./Patchwell` is the running updater's file all the same, and keeps a
// program at its name while its new one takes its place; killed at any
// operation, both names start, and one more run, started as `pw2` again,
// ends whole with the new updater at `Patchwell`.
class PatchwellUpdaterBySecondNameSlowTest : public PatchwellProgramRoadSlowTest
{};

TEST_F(PatchwellUpdaterBySecondNameSlowTest, KilledAtAnyOperationBothNamesStayPrograms)
{
    // The first release, and a new updater: the swap of the updater's file alone.
    auto release = ListOf(1);
    release.emplace("./Patchwell", "2");
    Sweep sweep;
    sweep.adjust = [this](ProgramCommand& command) { command.program = install / "pw2"; };
    sweep.programs = {"game", "Patchwell", "pw2"};
    KilledAtEachOperation(
        [&] {
            InstallRelease1();
            fs::create_hard_link(install / "Patchwell", install / "pw2");
            ServeRelease(1);
            Serve("list.txt", ListText(release));
            Serve("Patchwell", ContentOf("Patchwell", "2"));
            return ContentOf("Patchwell", "2");
        },
        release, "the updater started as pw2", sweep);
}
}

// An earlier updater, whose journal keeps no sums of the files' bytes,
// brings release 1 to release 2 (which ships this updater) and is killed at
// each of its operations from the journal's word that the files took their
// places to its end: its deletes of release 1's old copies, its record, the
// journal's removal. The journal and the mark are then as it wrote them (no
// sums, no line for the folder a release needs), and so is its record of
// downloads. The start without the server never turns the release that
// stands into a broken one: the game is started with one release whole and
// only then (else one line names what is missing); then, from that state,
// served release 2 and in turn release 3, the run ends whole at the release
// served, the game started, and the run after is up to date.
class PatchwellRestructureEarlierUpdaterSlowTest : public PatchwellRestructureSlowTest
{};

TEST_P(PatchwellRestructureEarlierUpdaterSlowTest, KilledInItsDeletesTheReleaseThatStandsStarts)
{
    InstallRestructured();
    const std::string log = install.Path() + ".operations";
    ASSERT_EQ(0, RunFaulted({{"FILE_FAULTS_LOG", log}}).exitCode);
    const auto operations = LinesOf(log);
    fs::remove(log);
    const std::size_t placed = OperationHolding(
        std::vector(operations.begin() + static_cast<long>(LastNewName(operations)), operations.end()),
        " " + install / "download/.swap");
    ASSERT_NE(0u, placed);
    const std::size_t first = LastNewName(operations) + placed;
    const std::string kept = install.Path() + ".kept";
    ForEachKillPoint(operations, first, operations.size(), "an earlier updater killed",
        [&](std::size_t n, const std::string& context) {
            InstallRestructured();
            ASSERT_EQ(SIGKILL, RunKilledAt(n).endingSignal) << context;
            AsAnEarlierUpdaterWroteThem({"bytes ", "old ", "oldlength ", "folder "}, true);
            const std::size_t before = NewFilesInPlace();
            Serve("list.txt", "", 404);
            ExpectHeldBack(RunPatchwell(WithoutLeakCheck()), before, context + ", then run offline");
            if (HasFailure())
                return;
            fs::remove_all(kept);
            Keep(kept, true);
            for (const int release : {2, 3})
            {
                const std::string then = context + ", then served release " + std::to_string(release);
                PutBack(kept, true);
                fs::remove(Launches());
                ServeRestructured(release);
                const ProgramRun run = RunPatchwell(WithoutLeakCheck());
                EXPECT_EQ(0, run.exitCode) << then << "\n" << run.output;
                ExpectWhole(release, then);
                EXPECT_TRUE(fs::exists(Launches())) << then << ": the game is started\n" << run.output;
                ExpectTheNextRunUpToDate(then + ", then run again");
            }
        });
    fs::remove_all(kept);
}

INSTANTIATE_TEST_SUITE_P(EarlierUpdater, PatchwellRestructureEarlierUpdaterSlowTest,
    testing::Values(AfterTheKill{.name = "a_folder_into_a_file_with_a_new_updater",
                        .restructure = &kFolderIntoAFile,
                        .newUpdater = true},
        AfterTheKill{.name = "folders_back_into_files_with_a_new_updater",
            .restructure = &kFileIntoAFolder,
            .newUpdater = true}),
    [](const auto& info) { return info.param.name; });


namespace
{
// Killed at each file operation from the journal's word that release 2's
// files took their places until the swap ends (release 2 whole, the swap
// deleting release 1's set-aside copies), then started on a disk that
// refuses every change, and with the download folder turned into a link to
// a folder elsewhere: release 2 stands whole, and only the clean-up cannot
// be done, so each start starts the game with it, or holds it back with one
// line naming why; what could not be deleted waits for a run that can,
// which ends whole.
class PatchwellRestructureCleanUpSlowTest : public PatchwellRestructureSlowTest
{};

TEST_P(PatchwellRestructureCleanUpSlowTest, AReleaseThatStandsStartsWhileItsOldCopiesCannotBeDeleted)
{
    InstallRestructured();
    const std::string log = install.Path() + ".operations";
    ASSERT_EQ(0, RunFaulted({{"FILE_FAULTS_LOG", log}}).exitCode);
    const auto operations = LinesOf(log);
    fs::remove(log);
    // The journal written once more after the last new file took its name: "placed".
    const std::size_t lastName = LastNewName(operations);
    ASSERT_NE(0u, lastName);
    const std::size_t first = lastName + 1;
    const auto started = [this] { return fs::exists(Launches()); };
    ForEachKillPoint(operations, first, operations.size(), "killed", [&](std::size_t n, const std::string& context) {
        InstallRestructured();
        const ProgramRun killed = RunKilledAt(n);
        ASSERT_EQ(SIGKILL, killed.endingSignal) << context << "\n" << killed.output;
        if (!MissingOf(2).empty())
            return; // the kill landed before the release stood whole
        const auto expectStarted = [&](const ProgramRun& run, const std::string& what) {
            ASSERT_FALSE(run.timedOut) << what;
            EXPECT_TRUE(started()) << what << ": release 2 stands whole, and the game is not started\n"
                                   << run.output;
            EXPECT_EQ(Files{}, MissingOf(2)) << what;
            fs::remove(Launches());
        };
        expectStarted(RunOnAFailingDisk(EROFS), context + ", then run on a read-only disk");
        // exFAT keeps no links.
        if (!GetParam().onExfat)
        {
            const TempFolder elsewhere;
            fs::rename(install / "download", elsewhere / "download");
            fs::create_directory_symlink(elsewhere / "download", install / "download");
            expectStarted(RunPatchwell(WithoutLeakCheck()), context + ", then run with the download folder a link");
            fs::remove(install / "download");
            fs::rename(elsewhere / "download", install / "download");
        }
        const ProgramRun run = RunPatchwell(WithoutLeakCheck());
        EXPECT_EQ(0, run.exitCode) << context << ", then run again\n" << run.output;
        ExpectWhole(2, context + ", then run again");
        EXPECT_TRUE(started()) << context << ", then run again";
    });
}

// With a new updater in the release, its new file waiting to take its name
// last: the game of the release that stands is started all the same.
INSTANTIATE_TEST_SUITE_P(CleanUp, PatchwellRestructureCleanUpSlowTest,
    testing::Values(AfterTheKill{.name = "folders_back_into_files", .restructure = &kFileIntoAFolder},
        AfterTheKill{.name = "a_folder_into_a_file", .restructure = &kFolderIntoAFile},
        AfterTheKill{.name = "a_folder_into_a_file_with_a_new_updater",
            .restructure = &kFolderIntoAFile,
            .newUpdater = true}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(CleanUpOnExfat, PatchwellRestructureCleanUpSlowTest,
    testing::Values(
        AfterTheKill{.name = "folders_back_into_files_on_exfat", .restructure = &kFileIntoAFolder, .onExfat = true},
        AfterTheKill{.name = "folders_back_into_files_with_a_new_updater_on_exfat",
            .restructure = &kFileIntoAFolder,
            .onExfat = true,
            .newUpdater = true}),
    [](const auto& info) { return info.param.name; });
}

namespace
{
// The swap killed once it made the folder that release 2 puts in place of
// a file of release 1 (that file's old copy set aside), a user's file put
// into the folder, the download folder lost and a run offline: the old copy
// waits beside the folder. Then a start served release 2 is killed at each
// write of its journal once release 2's files took their places (as it says
// they did, and as it says the old copy went). The next start ends whole at
// release 2 and its journal with it: the journal ends once its release
// stands, and a waiting old copy that stands nowhere leaves it; the start
// after says nothing of deleting it.
class PatchwellRestructureJournalEndsSlowTest : public PatchwellRestructureSecondStartSlowTest
{};

TEST_P(PatchwellRestructureJournalEndsSlowTest, AJournalEndsOnceItsReleaseStands)
{
    // The file of release 1 whose place a folder of release 2 takes.
    std::string folder;
    for (const auto& replaced : GetParam().restructure->replaced)
        if (folder.empty() && std::string_view(replaced.by).starts_with(replaced.file + std::string("/")))
            folder = replaced.file;
    ASSERT_FALSE(folder.empty());
    InstallRestructured();
    const std::string log = install.Path() + ".operations";
    ASSERT_EQ(0, RunFaulted({{"FILE_FAULTS_LOG", log}}).exitCode);
    const auto first = LinesOf(log);
    fs::remove(log);
    std::size_t killAt = OperationHolding(first, "mkdir " + install / folder);
    ASSERT_NE(0u, killAt);
    while (++killAt <= first.size() && (IsFlush(first[killAt - 1]) || !ReachedByEveryRun(first[killAt - 1])))
        ;
    InstallRestructured();
    ASSERT_EQ(SIGKILL, RunKilledAt(killAt).endingSignal);
    ASSERT_TRUE(fs::is_directory(install / folder));
    WriteFile(install / folder + "/mine.txt", "the user's");
    fs::remove_all(install / "download");
    Serve("list.txt", "", 404);
    ExpectHeldBack(RunPatchwell(WithoutLeakCheck()), NewFilesInPlace(), "the download folder lost, run offline");
    const TempFolder kept;
    Keep(kept / "installation");

    ServeRestructured(2);
    ASSERT_EQ(0, RunFaulted({{"FILE_FAULTS_LOG", log}}).exitCode);
    const auto operations = LinesOf(log);
    fs::remove(log);
    const std::size_t placed = LastNewName(operations);
    ASSERT_NE(0u, placed);
    std::size_t writes = 0;
    for (std::size_t n = placed + 1; n <= operations.size(); ++n)
    {
        if (IsFlush(operations[n - 1]) || !ReachedByEveryRun(operations[n - 1]) ||
            operations[n - 1].find(" " + install / "download/..swap.") == std::string::npos)
            continue;
        ++writes;
        const std::string context = "the second start killed at operation " + operations[n - 1];
        PutBack(kept / "installation");
        fs::remove(Launches());
        const ProgramRun killed = RunKilledAt(n);
        ASSERT_EQ(SIGKILL, killed.endingSignal) << context << "\n" << killed.output;
        const ProgramRun run = RunPatchwell(WithoutLeakCheck());
        EXPECT_EQ(0, run.exitCode) << context << "\n" << run.output;
        ExpectWhole(2, context + ", then started again");
        EXPECT_TRUE(fs::exists(Launches())) << context << "\n" << run.output;
        EXPECT_EQ("the user's", ReadFile(install / folder + "/mine.txt")) << context;
        const ProgramRun after = RunPatchwell(WithoutLeakCheck());
        EXPECT_EQ("the installation is up to date", ClosingLine(after)) << context << ", the start after\n"
                                                                         << after.output;
        EXPECT_EQ(std::string::npos, after.output.find("刪除")) << context << ", the start after\n" << after.output;
        if (HasFailure())
            return;
    }
    EXPECT_GT(writes, 0u) << "no write of the journal once the release stood";
}

INSTANTIATE_TEST_SUITE_P(JournalEnds, PatchwellRestructureJournalEndsSlowTest,
    testing::Values(AfterTheKill{.name = "folders_back_into_files", .restructure = &kFileIntoAFolder},
        AfterTheKill{.name = "a_folder_into_a_file", .restructure = &kFolderIntoAFile}),
    [](const auto& info) { return info.param.name; });
}
