// A name that spells a file of the installation otherwise than the file
// stands ("./PATCHWELL" for the updater kept as "Patchwell"), on a file
// system that keeps the two spellings apart (ext4): it is one file all the
// same. A program's new bytes go to the program's file, an archive's entry
// never puts a second game beside the game, and the record names a file in
// whatever spelling it is asked to forget it.
#include "PatchwellRelease.h"
#include "TestSupport/CaseName.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

using namespace PatchwellTest;
using TestSupport::ProgramCommand;
using TestSupport::ProgramRun;

namespace
{
namespace fs = std::filesystem;

class PatchwellSpellingSlowTest : public PatchwellReleaseSlowTest
{};

// A program that release 2's list names in other spellings than its file's.
struct ProgramSpelling
{
    const char* what;
    // The program's file in the installation: the game, or the updater,
    // which is started by that name.
    const char* file;
    // The names the list gives it, in the list's order.
    std::vector<const char*> listed;
};

void PrintTo(const ProgramSpelling& spelling, std::ostream* out)
{
    *out << spelling.what;
}

const ProgramSpelling kProgramSpellings[] = {
    {"the updater listed in capitals", "Patchwell", {"./PATCHWELL"}},
    {"the updater kept in small letters", "patchwell", {"./Patchwell"}},
    {"the updater listed in two spellings", "Patchwell", {"./PatchWell", "./Patchwell"}},
    {"the game listed in capitals", "game", {"./GAME"}},
};

const FileSystem kFileSystems[] = {FileSystem::AsItIs, FileSystem::WithoutLinksOrNoReplaceRename};

class PatchwellProgramSpellingSlowTest : public PatchwellSpellingSlowTest,
                                         public testing::WithParamInterface<std::tuple<ProgramSpelling, FileSystem>>
{
protected:
    PatchwellProgramSpellingSlowTest() { fileSystem = std::get<FileSystem>(GetParam()); }
};

// Release 2 names a program in another spelling than its file's (the game
// instead of its own line, the updater besides the release): the new bytes
// replace the program, no second file is made at the list's spelling, and
// the record names the program as its file is spelt. The next run finds it
// up to date and fetches nothing but the list. With hard links and without,
// as the program's old file is kept by either while the new one takes its
// place.
TEST_P(PatchwellProgramSpellingSlowTest, ItsNewBytesGoToTheProgramAndTheNextRunIsUpToDate)
{
    const ProgramSpelling& spelling = std::get<ProgramSpelling>(GetParam());
    const std::string file = spelling.file;
    const bool game = file == "game";
    InstallRelease1();
    ServeRelease(2);
    Adjust startedAs;
    if (!game && file != "Patchwell")
    {
        fs::rename(install / "Patchwell", install / file);
        startedAs = [&](ProgramCommand& command) { command.program = install / file; };
    }
    auto release = ListOf(2);
    if (game)
        release.erase("./game");
    std::string list = ListText(release);
    const std::string& content = ContentOf(game ? "game" : "Patchwell", "2");
    for (const char* name : spelling.listed)
    {
        list += std::string(name) + ",2\n";
        Serve(Patchwell::FilePathOf(name), content);
    }
    Serve("list.txt", list);
    release.emplace("./" + file, "2");

    const ProgramRun run = RunPatchwell({}, startedAs);
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(release, Record()) << "named as its file is spelt\n" << run.output;
    EXPECT_TRUE(FileHolds(install / file, content)) << "release 2's program at its file";
    EXPECT_TRUE(Startable(install / file));
    for (const char* name : spelling.listed)
        if (const std::string path = Patchwell::FilePathOf(name); path != file)
        {
            EXPECT_FALSE(fs::exists(fs::symlink_status(install / path))) << "a second file " << path;
        }
    EXPECT_EQ(Files{}, Leftovers());

    const std::size_t before = server.RequestCount();
    const ProgramRun next = RunPatchwell({}, startedAs);
    EXPECT_EQ(0, next.exitCode) << next.output;
    EXPECT_EQ("the installation is up to date", ClosingLine(next)) << next.output;
    EXPECT_EQ(Files{"/patch/list.txt"}, PathsRequested(before));
    EXPECT_EQ(release, Record());
    EXPECT_TRUE(FileHolds(install / file, content));
}

INSTANTIATE_TEST_SUITE_P(Programs, PatchwellProgramSpellingSlowTest,
    testing::Combine(testing::ValuesIn(kProgramSpellings), testing::ValuesIn(kFileSystems)), [](const auto& info) {
        return TestSupport::CaseName(std::string(std::get<ProgramSpelling>(info.param).what) +
                                     (std::get<FileSystem>(info.param) == FileSystem::AsItIs ? "" : " without links"));
    });

// An archive that brings the game in another spelling ("GAME") would put a
// second file beside the game, which the updater would go on starting at
// release 1's bytes: it is refused whole in one line naming the entry and
// why, remembered at its value, and not fetched again while the list names
// that value.
TEST_F(PatchwellSpellingSlowTest, AnArchiveBringingTheGameInAnotherSpellingIsRefusedAndRemembered)
{
    InstallRelease1();
    ServeRelease(2);
    Serve("list.txt", ListText(ListOf(1)) + "./bundle.zip,1\n");
    Serve("bundle.zip", MakeZipBytes({{"GAME", ContentOf("game", "2")}, {"bundle/notes.txt", "notes"}}));

    ProgramRun run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("cannot unpack bundle.zip: refused entry \"GAME\": it names the game "
                                                 "as \"game\" in another spelling, which this file system would keep "
                                                 "as a second file (not fetched again at this value)\n"))
        << run.output;
    EXPECT_FALSE(fs::exists(fs::symlink_status(install / "GAME"))) << "a second game";
    EXPECT_FALSE(fs::exists(install / "bundle/notes.txt")) << "refused whole";
    EXPECT_FALSE(Record().contains("./bundle.zip"));

    const std::size_t before = server.RequestCount();
    run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_NE(std::string::npos, run.output.find(install / "bundle.zip is not fetched: it was refused at this value\n"))
        << run.output;
    EXPECT_EQ("the installation is up to date, 1 refused", ClosingLine(run)) << run.output;
    EXPECT_EQ(Files{"/patch/list.txt"}, PathsRequested(before));
    EXPECT_FALSE(fs::exists(fs::symlink_status(install / "GAME")));
}

// The record names the archive "./Pack.zip", the list "./pack.zip" at a new
// value: the unpack, killed once its first file took its place, leaves a
// record that no longer names the archive in either spelling, so that a list
// back at the old value fetches it again and its files are the old value's
// once more, as recorded.
TEST_F(PatchwellSpellingSlowTest, AnArchiveRecordedInAnotherSpellingIsForgottenBeforeItsFirstFileTakesItsPlace)
{
    const auto prepare = [this] {
        InstallRelease1();
        auto record = ListOf(1);
        record.erase("./pack.zip");
        record.emplace("./Pack.zip", "1");
        WriteFile(install / "local_list.txt", ListText(record));
        ServeRelease(2);
    };
    prepare();
    const std::string log = install.Path() + ".operations";
    const ProgramRun logging = RunFaulted({{"FILE_FAULTS_LOG", log}});
    const auto operations = LinesOf(log);
    fs::remove(log);
    ASSERT_EQ(0, logging.exitCode) << logging.output;
    // The first of the archive's files to take its place: the operation after it.
    std::size_t placed = 0;
    for (std::size_t n = 1; n <= operations.size() && !placed; ++n)
        for (const auto& file : kPackEntries)
            if (operations[n - 1].ends_with(" " + install / file))
                placed = n;
    ASSERT_NE(0u, placed) << logging.output;

    prepare();
    const ProgramRun killed =
        RunFaulted({{"FILE_FAULTS_AT", std::to_string(placed + 1)}, {"FILE_FAULTS_SIGNAL", std::to_string(SIGKILL)}});
    ASSERT_EQ(SIGKILL, killed.endingSignal) << killed.output;
    std::size_t atRelease2 = 0;
    for (const auto& file : kPackEntries)
        atRelease2 += ReadFile(install / file) == file + "@2";
    ASSERT_NE(0u, atRelease2) << "a file of the archive took its place";
    // In no spelling: as the updater compares names.
    for (const auto& [name, value] : Record())
        EXPECT_NE(Patchwell::InstallName("pack.zip"), Patchwell::InstallName(Patchwell::FilePathOf(name)))
            << "recorded " << name << "," << value << "\n"
            << killed.output;

    const std::size_t before = server.RequestCount();
    ExpectARunAgainst(1, "the unpack killed after its first file");
    EXPECT_THAT(PathsRequested(before), testing::Contains("/patch/pack.zip")) << "fetched again";
}

// An installation an earlier updater left with the game recorded by the
// list's spelling ("./GAME,2"), a second file beside the game, which stayed
// release 1's: the record's value is none of the game's, so the next run
// fetches the game again into its own file and names it so.
TEST_F(PatchwellSpellingSlowTest, AGameAnEarlierUpdaterRecordedByAnotherSpellingIsFetchedIntoItsOwnFile)
{
    for (const char* listed : {"./game", "./GAME"})
    {
        InstallRelease1();
        ServeRelease(2);
        WriteFile(install / "GAME", ContentOf("game", "2"));
        auto record = ListOf(2);
        record.erase("./game");
        record.emplace("./GAME", "2");
        WriteFile(install / "local_list.txt", ListText(record));
        auto release = ListOf(2);
        release.erase("./game");
        release.emplace(listed, "2");
        Serve("list.txt", ListText(release));
        Serve(Patchwell::FilePathOf(listed), ContentOf("game", "2"));

        const ProgramRun run = RunPatchwell();
        EXPECT_EQ(0, run.exitCode) << listed << "\n" << run.output;
        EXPECT_TRUE(FileHolds(install / "game", ContentOf("game", "2"))) << listed << ": release 2's game starts";
        EXPECT_EQ(ListOf(2), Record()) << listed;
        const ProgramRun next = RunPatchwell();
        EXPECT_EQ("the installation is up to date", ClosingLine(next)) << listed << "\n" << next.output;
    }
}
}
