// Every name Patchwell reads passes one rule: the names of its records after
// an edit between runs, of an archive, of the list and of its configuration.
// Nothing outside the installation, in its download folder or at a name the
// swap keeps for itself is ever renamed, deleted, created or ended for them.
#include "PatchwellRelease.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace PatchwellTest;
using TestSupport::ProgramRun;

namespace
{
namespace fs = std::filesystem;

class PatchwellNamesSlowTest : public PatchwellReleaseSlowTest
{
protected:
    // A folder beside the installation, with files a user keeps there that
    // look like the swap's own.
    void FillOutside()
    {
        for (const char* file : {"_notes.txt", "notes.txt", "new_setup.exe", "_cfg.ini", "x", "y"})
            WriteFile(outside / file, std::string("the user's ") + file);
    }

    // `outside` as a name taken against the installation.
    std::string FromInstall(const std::string& file) const
    {
        return "../" + fs::path(outside.Path()).filename().string() + "/" + file;
    }

    void GameThatIsALinkIsReplaced();

    bool Says(const ProgramRun& run, const std::string& line) const
    {
        return run.output.find(line + "\n") != std::string::npos;
    }

    // List names and why the rule refuses each.
    using Refusals = std::vector<std::pair<std::string, std::string>>;

    // Serves `list` with the refused names after it, and a file at each of them.
    void ServeListWith(std::string list, const Refusals& refused)
    {
        for (const auto& [name, reason] : refused)
        {
            list += name + ",1\n";
            Serve(Patchwell::FilePathOf(name), "refused");
        }
        Serve("list.txt", list);
    }

    void ExpectEachToldInItsLine(const ProgramRun& run, const Refusals& refused) const
    {
        for (const auto& [name, reason] : refused)
            EXPECT_TRUE(Says(run, "refused file name \"" + name + "\" in the file list: " + reason)) << run.output;
    }

    TempFolder outside;
};

// A record edited between runs (by hand, or a damaged disk): an entry whose
// name fails the rule leaves its record with a line, whatever form its name
// has (one that no name of the installation can have among them: "/x",
// "././x"), and nothing outside the installation is renamed, deleted or
// created for it. A recorded file that a folder replaced leaves the record
// too. The next run finds the records mended.
TEST_F(PatchwellNamesSlowTest, AnEntryOfARecordThatFailsTheRuleLeavesItAndNothingOutsideChanges)
{
    InstallRelease1();
    ServeRelease(2);
    FillOutside();
    fs::create_directories(install / "data");
    const Files before = Snapshot(outside.Path());
    const std::string huge(1 << 20, 'n');
    const std::string downloads = install / "download/.downloads";
    WriteFile(downloads, FromInstall("x") + ",2\n./data/../../" + FromInstall("y").substr(3) +
                             ",2\n./_sneaky.txt,2\n./download/inner.txt,2\n/x,2\n././x,2\nflushed\n");
    WriteFile(install / "download/_sneaky.txt", "not a download of the updater's");
    WriteFile(install / "local_list.txt",
        ListText(ListOf(1)) + FromInstall("notes.txt") + ",1\n./" + huge + ",1\n./new_level.txt,1\n");
    // A recorded file whose place a folder took.
    fs::remove(install / "same.txt");
    WriteFile(install / "same.txt/kept", "a folder of the user's");

    const ProgramRun run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(before, Snapshot(outside.Path()));
    for (const std::string& line :
        {"dropped \"" + FromInstall("x") + "\" from " + downloads + ": it leads out of the installation",
            "dropped \"./_sneaky.txt\" from " + downloads +
                ": the swap keeps names beginning with \"_\" or \"new_\" for its own",
            "dropped \"./download/inner.txt\" from " + downloads + ": it lies in the updater's download folder",
            "dropped \"/x\" from " + downloads + ": it leads out of the installation",
            "dropped \"././x\" from " + downloads + ": it leads out of the installation",
            "dropped \"" + FromInstall("notes.txt") + "\" from " + install / "local_list.txt" +
                ": it leads out of the installation",
            "dropped \"./" + huge.substr(0, 198) + "...\" from " + install / "local_list.txt" +
                ": it is longer than a file list's line holds",
            "forgot ./same.txt in " + install / "local_list.txt" + ": a folder stands in its place"})
        EXPECT_TRUE(Says(run, line)) << line << "\n" << run.output.substr(0, 4000);
    EXPECT_FALSE(fs::exists(install / "download/_sneaky.txt"));
    EXPECT_EQ("a folder of the user's", ReadFile(install / "same.txt/kept"));
    // The next run finds them gone for good.
    auto expected = ListOf(2);
    expected.erase("./same.txt");
    EXPECT_EQ(expected, Record());
    const ProgramRun next = RunPatchwell();
    EXPECT_EQ(std::string::npos, next.output.find("dropped ")) << next.output;
    EXPECT_EQ(before, Snapshot(outside.Path()));
    // The file a folder stands in the way of was refused at its value: it is
    // not fetched again while the list asks that value, and waits nowhere.
    EXPECT_TRUE(Says(next, install / "same.txt is not fetched: it was refused at this value")) << next.output;
    EXPECT_TRUE(next.output.ends_with("\nthe installation is up to date, 1 refused\n")) << next.output;
    EXPECT_EQ(Files{".refused=./same.txt,1\n"}, Snapshot(install / "download"));
}

// A record of downloads kept elsewhere through a link is read there, but
// nothing is written through the link: it is replaced by a record of its own.
TEST_F(PatchwellNamesSlowTest, ARecordThatIsALinkIsNeverWrittenThrough)
{
    InstallRelease1();
    ServeRelease(2);
    WriteFile(outside / "kept-elsewhere", "the user's own file\n");
    fs::create_directories(install / "download");
    fs::create_symlink(outside / "kept-elsewhere", install / "download/.downloads");
    const ProgramRun run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ("the user's own file\n", ReadFile(outside / "kept-elsewhere"));
    EXPECT_EQ(ListOf(2), Record());
    ExpectWholeAndAsRecorded("a record that is a link");
}

// An archive whose entries name the updater's own files or the swap's own
// names, at any depth, is refused in one line naming the entry: nothing of
// it is unpacked or recorded, and the rest of the release goes on.
TEST_F(PatchwellNamesSlowTest, AnArchiveEntryNamingTheUpdatersOwnFilesRefusesTheArchive)
{
    struct Case
    {
        const char* entry;
        const char* reason;
    };
    const Case cases[] = {
        {"download/.downloads", "it lies in the updater's download folder"},
        {"download/x.txt", "it lies in the updater's download folder"},
        {"local_list.txt", "it is the updater's record of installed files"},
        {"_notes.txt", "the swap keeps names beginning with \"_\" or \"new_\" for its own"},
        {"pack/new_level.txt", "the swap keeps names beginning with \"_\" or \"new_\" for its own"},
        {"pack/_old/two.txt", "the swap keeps names beginning with \"_\" or \"new_\" for its own"},
        {"data/.settings", "it is hidden: the updater keeps hidden names for its own"},
    };
    for (const auto& c : cases)
    {
        InstallRelease1();
        ServeRelease(2);
        Serve("pack.zip", MakeZipBytes({{"pack/one.txt", "pack/one.txt@2"}, {c.entry, "../victims/x,1\nflushed\n"}}));
        const ProgramRun run = RunPatchwell();
        EXPECT_EQ(0, run.exitCode) << c.entry << "\n" << run.output;
        EXPECT_TRUE(Says(run, std::string("cannot unpack pack.zip: refused entry \"") + c.entry + "\": " + c.reason +
                                  " (not fetched again at this value)"))
            << c.entry << "\n"
            << run.output;
        EXPECT_TRUE(run.output.ends_with("\n3 files updated, 1 refused\n")) << run.output;
        if (c.entry != std::string("local_list.txt"))
        {
            EXPECT_FALSE(fs::exists(fs::symlink_status(install / c.entry))) << c.entry;
        }
        EXPECT_EQ("pack/one.txt@1", ReadFile(install / "pack/one.txt")) << c.entry;
        EXPECT_FALSE(Record().contains("./pack.zip")) << c.entry;
        ExpectWholeAndAsRecorded(c.entry);
        EXPECT_EQ(Files{".refused=./pack.zip,2\n"}, Snapshot(install / "download")) << c.entry;
    }
}

// The list's names pass the same rule, compared as the platform's file
// systems compare names, without regard to case: a hidden name at any depth,
// a name in the updater's download folder, the updater's own files and the
// swap's marks in any case are each refused in one line, counted, and never
// fetched or recorded; of two names of one file the first is taken.
TEST_F(PatchwellNamesSlowTest, AListNameTheRuleRefusesIsToldCountedAndNeverFetched)
{
    InstallRelease1();
    const Refusals refused{{"./data/.settings", "it is hidden: the updater keeps hidden names for its own"},
        {"./download/notes.txt", "it lies in the updater's download folder"},
        {"./Download/f.txt", "it lies in the updater's download folder"},
        {"./PATCHWELL.CCFG", "it is the updater's configuration"},
        {"./LOCAL_LIST.TXT", "it is the updater's record of installed files"},
        {"./New_same.txt", "the swap keeps names beginning with \"_\" or \"new_\" for its own"},
        // ext4's case folding takes the ligature for "st".
        {"./local_li\uFB05.txt", "it is the updater's record of installed files"},
        {"./data/a?.txt", "it holds a character that file systems of the platform cannot hold in a name"},
        {"./Notes.txt", "it names the file of \"./NOTES.txt\""}};
    ServeListWith(ListText(ListOf(1)) + "./NOTES.txt,1\n", refused);
    Serve("NOTES.txt", "notes");
    const ProgramRun run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    ExpectEachToldInItsLine(run, refused);
    EXPECT_TRUE(run.output.ends_with("\n1 file updated, 9 refused\n")) << run.output;
    EXPECT_EQ((Files{"/patch/list.txt", "/patch/NOTES.txt"}), PathsRequested());
    auto expected = ListOf(1);
    expected.emplace("./NOTES.txt", "1");
    EXPECT_EQ(expected, Record()) << "one entry for one file";
    EXPECT_EQ(Files{}, Snapshot(install / "download"));
    EXPECT_EQ("exe=game", ReadFile(install / "Patchwell.ccfg").substr(0, 8));

    // Run again with the same list: the recorded name still owns its file,
    // and the other names it at the value it holds: up to date.
    const std::size_t before = server.RequestCount();
    const ProgramRun again = RunPatchwell();
    EXPECT_EQ(0, again.exitCode) << again.output;
    EXPECT_TRUE(again.output.ends_with("\nthe installation is up to date, 8 refused\n")) << again.output;
    EXPECT_EQ((Files{"/patch/list.txt"}), PathsRequested(before));
    EXPECT_EQ(expected, Record());

    // Once the server mends its list, the updates go on as ever.
    ServeRelease(2);
    const ProgramRun next = RunPatchwell();
    EXPECT_EQ(0, next.exitCode) << next.output;
    EXPECT_TRUE(next.output.ends_with("\n4 files updated\n")) << next.output;
    expected = ListOf(2);
    expected.emplace("./NOTES.txt", "1");
    EXPECT_EQ(expected, Record());
}

// A name with a part of dots alone, or dots and blanks, names nothing the
// file systems keep: a list's line ("./.../y", "..../r") is refused, and a
// record's ("./.../x" in the record of installed files, "wait  ./a" in a
// journal cut short) dropped, each in its line, and the run goes on to its end.
TEST_F(PatchwellNamesSlowTest, ANamePartOfDotsAndBlanksIsRefusedAndTheRunGoesOn)
{
    const std::string dropped = "a part of it ends in a dot or a blank, which the platform's file systems drop";
    InstallRelease1();
    WriteFile(install / "local_list.txt", ListText(ListOf(1)) + "./.../x,1\n");
    WriteFile(install / "download/.swap", "wait  ./a\n");
    ServeRelease(1);
    const Refusals refused{{"./.../y", dropped}, {"..../r", dropped}};
    ServeListWith(ListText(ListOf(1)), refused);
    const ProgramRun run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    ExpectEachToldInItsLine(run, refused);
    EXPECT_TRUE(Says(run, "dropped \"./.../x\" from " + install / "local_list.txt" + ": " + dropped)) << run.output;
    EXPECT_TRUE(Says(run, "dropped \" ./a\" from " + install / "download/.swap" + ": " + dropped)) << run.output;
    EXPECT_EQ(ListOf(1), Record());
    ExpectWholeAndAsRecorded("a journal naming nothing it may hold");
}

// A list that names a file below the game, the updater, the configuration
// or the record (in any case), but not the program or file itself, or a name
// the platform's file systems store as the configuration or open as a
// device: each is refused in one line, counted and never fetched, and no
// program or file of the updater's is set aside for a folder, run after run.
TEST_F(PatchwellNamesSlowTest, AListNameBelowAProgramOrAnOwnFileIsRefusedAndNothingIsSetAside)
{
    InstallRelease1();
    const std::string program = "it needs a folder where a program the updater runs with is";
    const Refusals refused{{"./game/x.txt", program}, {"./Patchwell/x.txt", program}, {"./GAME/x.txt", program},
        {"./Patchwell.ccfg/x.txt", "it needs a folder where the updater's configuration is"},
        {"./local_list.txt/x.txt", "it needs a folder where the updater's record of installed files is"},
        {"./Patchwell.ccfg.", "it is the updater's configuration"},
        {"./con.txt", "a part of it is a name the platform keeps for a device"}};
    ServeListWith("./new.txt,1\n", refused);
    Serve("new.txt", "new");
    const std::vector<std::string> kept{"game", "Patchwell", "Patchwell.ccfg"};
    std::vector<std::string> before;
    for (const auto& file : kept)
        before.push_back(ReadFile(install / file));
    auto expected = ListOf(1);
    expected.emplace("./new.txt", "1");
    const auto expectUntouched = [&](const ProgramRun& run) {
        for (std::size_t i = 0; i < kept.size(); ++i)
            EXPECT_TRUE(ReadFile(install / kept[i]) == before[i]) << kept[i] << "\n" << run.output;
        for (const auto& file : {"game", "Patchwell", "Patchwell.ccfg", "local_list.txt"})
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(install / file))) << file;
        EXPECT_EQ(expected, Record()) << run.output;
        EXPECT_EQ(Files{}, Leftovers());
        EXPECT_EQ(Files{}, Snapshot(install / "download"));
    };

    const ProgramRun run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    ExpectEachToldInItsLine(run, refused);
    EXPECT_TRUE(run.output.ends_with("\n1 file updated, 7 refused\n")) << run.output;
    EXPECT_EQ((Files{"/patch/list.txt", "/patch/new.txt"}), PathsRequested());
    expectUntouched(run);

    const std::size_t requests = server.RequestCount();
    const ProgramRun again = RunPatchwell();
    EXPECT_EQ(0, again.exitCode) << again.output;
    EXPECT_TRUE(again.output.ends_with("\nthe installation is up to date, 7 refused\n")) << again.output;
    EXPECT_EQ((Files{"/patch/list.txt"}), PathsRequested(requests));
    expectUntouched(again);
}

// The configuration's names pass the rule: a "version_check" that leads out
// refuses the update in one line naming the key, and nothing changes; an
// "exe" that names the updater itself (by its name or through a link) is
// refused in one line, and the updater never starts itself.
TEST_F(PatchwellNamesSlowTest, AConfigurationNameThatFailsTheRuleIsRefusedNamingItsKey)
{
    const std::string configuration = ReadFile(install / "Patchwell.ccfg");
    WriteFile(outside / "notes.txt", "the user's notes");
    WriteFile(outside / "list.txt", "the user's list");
    const std::vector<std::pair<std::string, std::string>> listNames{
        {outside / "notes.txt", "it leads out of the installation"},
        {FromInstall("notes.txt"), "it leads out of the installation"}, {"data/list.txt", "a link stands on its way"}};
    for (const auto& [listName, reason] : listNames)
    {
        InstallRelease1();
        ServeRelease(2);
        fs::create_directory_symlink(outside.Path(), install / "data");
        std::string changed = configuration;
        changed.replace(changed.find("version_check=list.txt"), 22, "version_check=" + listName);
        WriteFile(install / "Patchwell.ccfg", changed);
        fs::remove(install / "launches.txt");
        const Files before = State();
        const ProgramRun run = RunPatchwell();
        EXPECT_EQ(1, run.exitCode) << listName;
        EXPECT_EQ("Patchwell: \"version_check=" + listName + "\" in Patchwell.ccfg is refused (" + reason +
                      "): nothing is updated\n",
            run.output);
        EXPECT_EQ("the user's notes", ReadFile(outside / "notes.txt"));
        EXPECT_EQ("the user's list", ReadFile(outside / "list.txt"));
        EXPECT_EQ(before, State()) << listName;
        EXPECT_EQ(0u, server.RequestCount()) << listName;
        EXPECT_EQ(1u, WaitForLaunches(install / "game", 1).size()) << listName << ": the game is still started";
    }

    // By its name in any spelling (a file system that keeps "PATCHWELL" apart
    // has no such file), or through a link.
    for (const std::string exe : {"Patchwell", "PATCHWELL", "updater"})
    {
        InstallRelease1();
        fs::create_symlink("Patchwell", install / "updater");
        Serve("list.txt", ListText(ListOf(1)));
        std::string changed = configuration;
        changed.replace(changed.find("exe=game"), 8, "exe=" + exe);
        WriteFile(install / "Patchwell.ccfg", changed);
        const std::size_t requests = server.RequestCount();
        const ProgramRun run = RunPatchwell();
        EXPECT_EQ(1, run.exitCode) << exe;
        EXPECT_EQ("Patchwell:遊戲重啟發生錯誤: \"exe=" + exe +
                      "\" in Patchwell.ccfg names the updater itself: no game to start\n"
                      "the installation is up to date\n",
            run.output);
        EXPECT_EQ(requests + 1, server.RequestCount()) << exe << ": the list, once";
    }
}

// A game that is a link to a program kept elsewhere: the processes of that
// program, started from elsewhere, are none of the installation's and are
// not ended; the new game takes the link's place as a file with a program's
// mode, and runs.
TEST_F(PatchwellNamesSlowTest, AGameThatIsALinkEndsNothingOutsideAndIsReplacedAsAProgram)
{
    for (const std::string exe : {"game", "./game"})
    {
        SCOPED_TRACE("exe=" + exe);
        const std::string configuration = ReadFile(install / "Patchwell.ccfg");
        std::string changed = configuration;
        changed.replace(changed.find("exe=game"), 8, "exe=" + exe);
        WriteFile(install / "Patchwell.ccfg", changed);
        GameThatIsALinkIsReplaced();
        WriteFile(install / "Patchwell.ccfg", configuration);
        fs::remove(outside / "launches.txt");
    }
}

void PatchwellNamesSlowTest::GameThatIsALinkIsReplaced()
{
    InstallRelease1();
    ServeRelease(2);
    CopyStandInGame(outside / "program");
    fs::remove(install / "game");
    fs::create_symlink(outside / "program", install / "game");
    RunningGame elsewhere(outside / "program");
    ASSERT_EQ(1u, WaitForLaunches(outside / "program", 1).size());

    const ProgramRun run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_TRUE(elsewhere.StillRunning()) << "a process of a program outside the installation";
    struct stat game
    {};
    ASSERT_EQ(0, ::lstat((install / "game").c_str(), &game));
    EXPECT_TRUE(S_ISREG(game.st_mode));
    EXPECT_EQ(0755u, game.st_mode & 07777);
    EXPECT_EQ(1u, WaitForLaunches(install / "game", 1).size()) << "the new game runs";
    EXPECT_EQ(ListOf(2), Record());
    EXPECT_TRUE(fs::exists(outside / "program")) << "the program the link led to stays";
}

// An updater started through a second name kept in a folder of the user's
// own (a hard link outside the installation, run in the installation): it
// updates the installation and starts the installation's game, which is
// none beside the link.
TEST_F(PatchwellNamesSlowTest, AnUpdaterStartedThroughAHardLinkElsewhereStartsTheInstallationsGame)
{
    InstallRelease1();
    ServeRelease(2);
    fs::create_hard_link(install / "Patchwell", outside / "pw");
    const ProgramRun run = RunPatchwell({}, [this](ProgramCommand& command) { command.program = outside / "pw"; });
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(ListOf(2), Record());
    EXPECT_EQ(1u, WaitForLaunches(install / "game", 1).size()) << run.output;
}

// A recorded file that is a second name of a program (a hard link of the
// game) where a release puts a folder: the program stays whole, and the
// release's file below it is refused in one line that says why.
TEST_F(PatchwellNamesSlowTest, AProgramBySecondNameOnAFilesWayIsRefusedSayingWhy)
{
    InstallRelease1();
    fs::create_hard_link(install / "game", install / "data.bin");
    WriteFile(install / "local_list.txt", ListText(ListOf(1)) + "./data.bin,1\n");
    ServeRelease(1);
    Serve("list.txt", ListText(ListOf(1)) + "./data.bin/x.txt,2\n");
    Serve("data.bin/x.txt", "x@2");
    const std::string game = ReadFile(install / "game");
    const ProgramRun run = RunPatchwell();
    EXPECT_NE(std::string::npos, run.output.find("refused " + install / "data.bin/x.txt" +
                                                 ": a program stands on its way (the game or the updater, by another "
                                                 "name)\n"))
        << run.output;
    EXPECT_TRUE(run.output.ends_with(", 1 refused\n")) << run.output;
    EXPECT_EQ(game, ReadFile(install / "game"));
    EXPECT_EQ(game, ReadFile(install / "data.bin"));
    EXPECT_EQ(1u, WaitForLaunches(install / "game", 1).size());
}
}
