// Patchwell killed at each file operation of an update that changes what
// kind of thing stands at a name, or that reaches a program by a road other
// than the list's own name: a file and a folder trading places, then run
// against the earlier release or the same one, the journal kept or lost; the
// game brought by an archive; the updater started through a second name of
// its file.
#include "PatchwellRelease.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>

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

// What follows a kill of the update.
struct AfterTheKill
{
    const char* name;
    FileSystem fileSystem;
    // The download folder, and the journal in it, lost after the kill; the
    // swap's mark beside the record stays.
    bool downloadFolderLost;
    // The release the next run is served: 1, a rollback, or 2 again.
    int release;
};

void PrintTo(const AfterTheKill& after, std::ostream* out)
{
    *out << after.name;
}

// Patchwell brought from release 1 to 2 and killed on the way, where release 1
// has a file `sub/d` and a folder `sub/e` holding `sub/e/f`, and release 2 a
// folder `sub/d` holding `sub/d/g` and a file `sub/e`, beside the files of the
// first release: below the top folder, where the clean-up of the top's
// leftovers does not reach what the swap marked.
class PatchwellRestructureSlowTest : public PatchwellReleaseSlowTest, public testing::WithParamInterface<AfterTheKill>
{
protected:
    // Hundreds of runs start the game: one that only ends keeps them short.
    PatchwellRestructureSlowTest()
    {
        gameProgram = "/bin/true";
        fileSystem = GetParam().fileSystem;
    }

    // The list of release 1 or 2.
    static Entries Restructured(int release)
    {
        auto list = ListOf(1);
        if (release == 1)
            list.insert({{"./sub/d", "1"}, {"./sub/e/f", "1"}});
        else
            list.insert({{"./sub/d/g", "2"}, {"./sub/e", "2"}});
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

    // Release 1 in place and recorded, the server at release 2; what the updater holds.
    std::string InstallRestructured()
    {
        InstallRelease1();
        for (const char* path : {"sub/d", "sub/e/f"})
            WriteFile(install / path, ContentOf(path, "1"));
        WriteFile(install / "local_list.txt", ListText(Restructured(1)));
        ServeRestructured(2);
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
};

// Killed at each file operation of the update, then served release 1 (a
// rollback, with the download folder kept or lost) or release 2 again: that
// run settles what the kill left, swaps to the release it is served and
// starts the game, leaving that release whole and as recorded, no name the
// swap marked anywhere (a file cleared for a folder leaves no set-aside copy,
// a folder the swap placed is never taken for a user's) and nothing of the
// swap's records; and the run after it keeps it so.
TEST_P(PatchwellRestructureSlowTest, KilledThenRunAgainEndsWholeWithTheGameStarted)
{
    const AfterTheKill& after = GetParam();
    const std::string served = ", then served release " + std::to_string(after.release);
    Sweep sweep;
    sweep.recordAfter = Restructured(after.release);
    sweep.afterKill = [&](const std::string& context) {
        if (after.downloadFolderLost)
            fs::remove_all(install / "download");
        ServeRestructured(after.release);
        const ProgramRun run = RunPatchwell(WithoutLeakCheck());
        EXPECT_EQ(0, run.exitCode) << context << served << "\n" << run.output;
        ExpectWhole(after.release, context + served);
    };
    sweep.alsoExpect = [&](const std::string& context) { ExpectWhole(after.release, context); };
    KilledAtEachOperation([this] { return InstallRestructured(); }, Restructured(2),
        std::string("a file and a folder trading places") +
            (after.downloadFolderLost ? ", the download folder lost" : ""),
        sweep);
}

// One instantiation each, so that each runs as a test of its own, beside the others.
INSTANTIATE_TEST_SUITE_P(RolledBack, PatchwellRestructureSlowTest,
    testing::Values(AfterTheKill{"rolled_back", FileSystem::AsItIs, false, 1}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(RolledBackWithoutLinks, PatchwellRestructureSlowTest,
    testing::Values(AfterTheKill{"rolled_back_without_links", FileSystem::WithoutLinksOrNoReplaceRename, false, 1}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(DownloadFolderLostRolledBack, PatchwellRestructureSlowTest,
    testing::Values(AfterTheKill{"download_folder_lost_rolled_back", FileSystem::AsItIs, true, 1}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(SameRelease, PatchwellRestructureSlowTest,
    testing::Values(AfterTheKill{"the_same_release", FileSystem::AsItIs, false, 2}),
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
