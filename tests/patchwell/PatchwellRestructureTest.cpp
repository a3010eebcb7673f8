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

#include <cerrno>
#include <cstring>
#include <filesystem>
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
// Files turned into folders only, one a folder deeper: until its new file
// takes its place, the folder the swap made at p/q holds nothing but p/q/r.
const Restructure kFilesIntoFolders{"files into folders", {{"x/y", "x/y/z.dat"}, {"p/q", "p/q/r/s.txt"}}};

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
    // The download folder, and the journal in it, lost after the kill; the
    // swap's mark beside the record stays. A run offline (the list not
    // served) comes first.
    bool downloadFolderLost = false;
    // The release the next run is served: 1, a rollback, or 2 again.
    int release = 2;
    // That run is followed by one more, which keeps the release whole.
    bool onceMore = true;
    // 0: killed at each operation. Else not killed: every change fails from
    // each operation on with this errno, as a disk that turns read-only or
    // full mid-run.
    int failFrom = 0;
};

void PrintTo(const AfterTheKill& after, std::ostream* out)
{
    *out << after.name;
}

// Patchwell brought from release 1 to 2 and killed on the way, where release
// 2 has, in place of files of release 1, what the case names (a file and a
// folder trading places, files turned into folders), beside the files of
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
        if (const std::string missing = ExfatMissing(); !missing.empty())
            GTEST_SKIP() << "no exFAT to run on: this needs " << missing;
        ASSERT_EQ("", ExfatFailure()) << "cannot mount an exFAT";
        PatchwellReleaseSlowTest::SetUp();
    }

    // The list of release 1 or 2.
    static Entries Restructured(int release)
    {
        auto list = ListOf(1);
        for (const auto& replaced : GetParam().restructure->replaced)
            list.emplace(std::string("./") + (release == 1 ? replaced.file : replaced.by), std::to_string(release));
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

    // The files missing from the installation: one of both releases not at
    // its name, and a file of release 1 that is not there while what release
    // 2 has in its place is not there either (both are named).
    Files Missing() const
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
            if (!StandsAsAFile(replaced.file) && !StandsAsAFile(replaced.by))
                missing.insert(missing.end(), {replaced.file, replaced.by});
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
    // what release 2 has in its place stands (its bytes stand at its name or
    // at a name with the swap's "_" before one of its parts); while a file
    // is missing the game is not started and one line names the file; and
    // the run counts no more files updated than took their place in it
    // (`before`: those that stood with their new bytes before it).
    void ExpectHeldBack(const ProgramRun& run, std::size_t before, const std::string& context) const
    {
        ASSERT_FALSE(run.timedOut) << context;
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
            EXPECT_TRUE(kept || FileHolds(install / replaced.by, ContentOf(replaced.by, "2")))
                << context << ": the only copy of " << replaced.file << " is gone\n"
                << run.output;
        }
        const Files missing = Missing();
        const bool started = fs::exists(Launches());
        std::size_t told = 0;
        bool named = false;
        std::istringstream lines(run.output);
        for (std::string line; std::getline(lines, line);)
            if (line.find("the game is not started while ") != std::string::npos)
            {
                ++told;
                for (const auto& file : missing)
                    named = named || line.find(install / file + " is ") != std::string::npos;
            }
        EXPECT_LE(told, 1u) << context << "\n" << run.output;
        if (!missing.empty())
        {
            EXPECT_FALSE(started) << context << ": the game was started with " << testing::PrintToString(missing)
                                  << " missing\n"
                                  << run.output;
            EXPECT_EQ(1u, told) << context << "\n" << run.output;
            EXPECT_TRUE(named) << context << ": no line names one of " << testing::PrintToString(missing) << "\n"
                               << run.output;
        }
        std::smatch count;
        static const std::regex kUpdated("([0-9]+) files? updated");
        const std::size_t updated = std::regex_search(run.output, count, kUpdated) ? std::stoul(count[1].str()) : 0;
        const std::size_t placed = NewFilesInPlace();
        EXPECT_LE(updated, placed > before ? placed - before : 0) << context << ": more updated than it placed\n"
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
// run on a disk that fails every change (read-only, full), and with the
// download folder lost and the list not served: those runs leave no file
// without its only copy, and do not start the game while a file is missing;
// then served release 1 (a rollback) or release 2 again: that run settles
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
        if (after.failingDisk)
        {
            const std::size_t before = NewFilesInPlace();
            const ProgramRun run = RunOnAFailingDisk(after.failingDisk);
            ExpectHeldBack(run, before,
                context + ", then run where every change fails (" + std::strerror(after.failingDisk) + ")");
        }
        std::string lost;
        if (after.downloadFolderLost)
        {
            fs::remove_all(install / "download");
            Serve("list.txt", "", 404);
            const std::size_t before = NewFilesInPlace();
            const ProgramRun offline = RunPatchwell(WithoutLeakCheck());
            lost = ", the download folder lost, run offline";
            ExpectHeldBack(offline, before, context + lost);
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
// Files into folders: after each kill a run on a disk that fails every
// change (read-only, or full without hard links: such a run changes nothing,
// so one of the two is run after each kill), then the download folder lost
// and a run offline, then a release either way, which the sweep's own run
// after the kill is served.
INSTANTIATE_TEST_SUITE_P(FilesIntoFoldersRolledBack, PatchwellRestructureSlowTest,
    testing::Values(AfterTheKill{.name = "files_into_folders_rolled_back",
        .restructure = &kFilesIntoFolders,
        .failingDisk = EROFS,
        .downloadFolderLost = true,
        .release = 1,
        .onceMore = false}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(FilesIntoFoldersWithoutLinks, PatchwellRestructureSlowTest,
    testing::Values(AfterTheKill{.name = "files_into_folders_the_same_release_without_links",
        .restructure = &kFilesIntoFolders,
        .fileSystem = FileSystem::WithoutLinksOrNoReplaceRename,
        .failingDisk = ENOSPC,
        .downloadFolderLost = true,
        .onceMore = false}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(FilesIntoFoldersOnExfat, PatchwellRestructureSlowTest,
    testing::Values(AfterTheKill{.name = "files_into_folders_on_exfat",
        .restructure = &kFilesIntoFolders,
        .onExfat = true,
        .failingDisk = EROFS,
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
    testing::Values(AfterTheKill{.name = "read_only_mid_run", .restructure = &kFilesIntoFolders, .failFrom = EROFS}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(FullWithoutLinks, PatchwellRestructureOnAFailingDiskSlowTest,
    testing::Values(AfterTheKill{.name = "full_mid_run_without_links",
        .restructure = &kFilesIntoFolders,
        .fileSystem = FileSystem::WithoutLinksOrNoReplaceRename,
        .failFrom = ENOSPC}),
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
