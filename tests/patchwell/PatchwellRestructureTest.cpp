// Patchwell killed at each file operation of an update that changes what
// kind of thing stands at a name, or that reaches a program by a road other
// than the list's own name: a file and a folder trading places, then a
// rollback, with or without the journal; the game brought by an archive; the
// updater started through a second name of its file.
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

// Patchwell brought from release 1 to 2 and killed on the way, where release 1
// has a file `d` and a folder `e` holding `e/f`, and release 2 a folder `d`
// holding `d/g` and a file `e`, beside the files of the first release.
struct Rollback
{
    const char* name;
    FileSystem fileSystem;
    // The download folder, and the journal in it, lost after the kill; the
    // swap's mark beside the record stays.
    bool downloadFolderLost;
};

void PrintTo(const Rollback& rollback, std::ostream* out)
{
    *out << rollback.name;
}

class PatchwellRestructureSlowTest : public PatchwellReleaseSlowTest, public testing::WithParamInterface<Rollback>
{
protected:
    // Hundreds of runs start the game: one that only ends keeps them short.
    PatchwellRestructureSlowTest()
    {
        gameProgram = "/bin/true";
        fileSystem = GetParam().fileSystem;
    }

    // The list of release 1 or 2.
    static Patchwell::FileList Restructured(int release)
    {
        auto list = ListOf(1);
        if (release == 1)
            list.insert({{"./d", "1"}, {"./e/f", "1"}});
        else
            list.insert({{"./d/g", "2"}, {"./e", "2"}});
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
        for (const char* path : {"d", "e/f"})
            WriteFile(install / path, ContentOf(path, "1"));
        WriteFile(install / "local_list.txt", ListText(Restructured(1)));
        ServeRestructured(2);
        return ReadFile(install / "Patchwell");
    }
};

// Killed at each file operation of the update, then served release 1 again
// (with the download folder lost, or kept): that run may stop, the game not
// started, while the swap cannot go on; the run after it ends with release 1
// whole and as recorded, a file `d` and a folder `e` again, no name the swap
// marked left anywhere, no mark of a swap beside the record, the download
// folder empty, and the game and the updater to start.
TEST_P(PatchwellRestructureSlowTest, KilledThenRolledBackEndsWholeAfterOneMoreRun)
{
    const Rollback& rollback = GetParam();
    Sweep sweep;
    sweep.recordAfter = Restructured(1);
    sweep.afterKill = [&](const std::string& context) {
        if (rollback.downloadFolderLost)
            fs::remove_all(install / "download");
        ServeRestructured(1);
        const ProgramRun rolledBack = RunPatchwell(WithoutLeakCheck());
        EXPECT_TRUE(rolledBack.exitCode.has_value()) << context << ", then served release 1\n" << rolledBack.output;
    };
    sweep.alsoExpect = [&](const std::string& context) {
        EXPECT_EQ(Files{}, MarkedNamesBelow(install.Path())) << context;
        EXPECT_FALSE(fs::exists(install / ".local_list.txt.swap")) << context;
    };
    KilledAtEachOperation([this] { return InstallRestructured(); }, Restructured(2),
        std::string("a file and a folder trading places, rolled back") +
            (rollback.downloadFolderLost ? " with the download folder lost" : ""),
        sweep);
}

// One instantiation each, so that each runs as a test of its own, beside the others.
INSTANTIATE_TEST_SUITE_P(Journal, PatchwellRestructureSlowTest,
    testing::Values(Rollback{"journal_kept", FileSystem::AsItIs, false}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(JournalWithoutLinks, PatchwellRestructureSlowTest,
    testing::Values(Rollback{"journal_kept_without_links", FileSystem::WithoutLinksOrNoReplaceRename, false}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(DownloadFolderLost, PatchwellRestructureSlowTest,
    testing::Values(Rollback{"download_folder_lost", FileSystem::AsItIs, true}),
    [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(DownloadFolderLostWithoutLinks, PatchwellRestructureSlowTest,
    testing::Values(Rollback{"download_folder_lost_without_links", FileSystem::WithoutLinksOrNoReplaceRename, true}),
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
    // as the release's packer makes it, with the program's mode. (The
    // record's check reads a recorded archive as the first release's pack,
    // which it is at "1"; the game is checked by its bytes.)
    auto release = ListOf(1);
    release.erase("./game");
    release.emplace("./bundle.zip", "1");
    Sweep sweep;
    sweep.alsoExpect = [this](const std::string& context) {
        EXPECT_TRUE(ReadFile(install / "game") == ContentOf("game", "2")) << context << ": the archive's game";
    };
    KilledAtEachOperation(
        [&] {
            InstallRelease1();
            ServeRelease(1);
            Serve("list.txt", ListText(release));
            Serve("bundle.zip", MakeZipBytes({{"game", ContentOf("game", "2"), 0755}}));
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
