// What Patchwell may remove or change to make way for a release's file, and
// what it does when it may not: only what the record, or a record of the
// swap, names goes, told by the names the file system holds; anything else
// is refused around in one line, remembered at the value it was refused at,
// and not fetched again while the list asks that value and what refused it
// stands. A file whose folder the run may not look into or change waits,
// nothing of it set aside.
#include "PatchwellRelease.h"
#include "TestSupport/CaseName.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace PatchwellTest;
using TestSupport::ProgramRun;

namespace
{
namespace fs = std::filesystem;

class PatchwellRefusalsSlowTest : public PatchwellReleaseSlowTest
{
protected:
    static bool Says(const ProgramRun& run, const std::string& line)
    {
        return run.output.find(line + "\n") != std::string::npos;
    }

    // Root's rights do not bind: as root, the installation is handed to
    // "nobody", who runs the updater (through setpriv). False where that
    // cannot be done.
    static constexpr uid_t kNobody = 65534;
    bool HandToAUser()
    {
        if (::geteuid() != 0)
            return true;
        if (!fs::exists("/usr/bin/setpriv"))
            return false;
        for (const auto& entry : fs::recursive_directory_iterator(install.Path()))
            if (::lchown(entry.path().c_str(), kNobody, kNobody) != 0)
                return false;
        return ::lchown(install.Path().c_str(), kNobody, kNobody) == 0;
    }
    // Runs the updater as the user the installation was handed to.
    static void AsTheUser(ProgramCommand& command)
    {
        if (::geteuid() != 0)
            return;
        command.arguments.insert(
            command.arguments.begin(), {"--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                                           "--clear-groups", command.program});
        command.program = "/usr/bin/setpriv";
    }
};

// A release's file that something of the user's keeps from its place.
struct Obstacle
{
    const char* what;
    // Installed and recorded with release 1 besides its files, as "path" -> content.
    std::vector<std::pair<std::string, std::string>> recorded;
    // The user's, recorded nowhere.
    std::vector<std::pair<std::string, std::string>> users;
    // The list entry of release 2 that is refused, and why.
    std::string entry;
    std::string reason;
    // The line of the refusal names this path of the installation.
    std::string refusedPath;
};

void PrintTo(const Obstacle& obstacle, std::ostream* out)
{
    *out << obstacle.what;
}

class PatchwellObstacleSlowTest : public PatchwellRefusalsSlowTest, public testing::WithParamInterface<Obstacle>
{};

// The release's file is refused in one line naming its place, counted, its
// download goes, and nothing of the user's is touched. Later runs do not
// fetch it while the list asks the same value: one line says so, and it
// counts as refused. Once the user's file is gone, the next run fetches it,
// sets aside and removes what the records named, and puts it in place.
TEST_P(PatchwellObstacleSlowTest, ItIsRefusedOnceAndFetchedAgainOnlyOnceTheUsersFileIsGone)
{
    const Obstacle& c = GetParam();
    InstallRelease1();
    auto recorded = ListOf(1);
    for (const auto& [path, content] : c.recorded)
    {
        WriteFile(install / path, content);
        recorded.emplace("./" + path, "1");
    }
    for (const auto& [path, content] : c.users)
        WriteFile(install / path, content);
    WriteFile(install / "local_list.txt", ListText(recorded));
    ServeRelease(1);
    auto release = ListOf(1);
    release.emplace(c.entry, "2");
    Serve("list.txt", ListText(release));
    const std::string path = Patchwell::FilePathOf(c.entry);
    Serve(path, ContentOf(path, "2"));
    auto theUsersFilesStay = [&](const std::string& when) {
        for (const auto& [file, content] : c.users)
            EXPECT_EQ(content, ReadFile(install / file)) << when << ": " << file;
    };

    ProgramRun run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_TRUE(Says(run, "refused " + install / c.refusedPath + ": " + c.reason)) << run.output;
    EXPECT_TRUE(run.output.ends_with("\n0 files updated, 1 refused\n")) << run.output;
    theUsersFilesStay("the first run");
    EXPECT_FALSE(Record().contains(c.entry));
    EXPECT_EQ(Files{".refused=" + c.entry + ",2\n"}, Snapshot(install / "download"));

    std::size_t before = server.RequestCount();
    run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(Files{"/patch/list.txt"}, PathsRequested(before)) << "not fetched again at this value";
    EXPECT_TRUE(Says(run, install / path + " is not fetched: it was refused at this value")) << run.output;
    EXPECT_TRUE(run.output.ends_with("\nthe installation is up to date, 1 refused\n")) << run.output;
    theUsersFilesStay("the next run");

    for (const auto& [file, content] : c.users)
        fs::remove(install / file);
    before = server.RequestCount();
    run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ((Files{"/patch/list.txt", "/patch/" + path}), PathsRequested(before));
    EXPECT_TRUE(run.output.ends_with("\n1 file updated\n")) << run.output;
    EXPECT_EQ(ContentOf(path, "2"), ReadFile(install / path));
    EXPECT_EQ("2", Record()[c.entry]);
    EXPECT_EQ(Files{}, Leftovers());
    EXPECT_EQ(Files{}, Snapshot(install / "download")) << "placed, it is refused no more";
}

// A refusal is remembered while the list asks the value it was refused at:
// a list that no longer does forgets it, and an emptied memory goes.
TEST_F(PatchwellRefusalsSlowTest, ARefusalTheListNoLongerAsksIsForgotten)
{
    InstallRelease1();
    WriteFile(install / "saves/mine.txt", "the user's");
    ServeRelease(1);
    Serve("list.txt", ListText(ListOf(1)) + "./saves,2\n./other/saves,2\n");
    Serve("saves", "saves@2");
    WriteFile(install / "other/saves/theirs.txt", "the user's too");
    Serve("other/saves", "other/saves@2");
    ProgramRun run = RunPatchwell();
    EXPECT_TRUE(run.output.ends_with(", 2 refused\n")) << run.output;
    EXPECT_EQ(Files{".refused=./other/saves,2\n./saves,2\n"}, Snapshot(install / "download"));

    Serve("list.txt", ListText(ListOf(1)) + "./saves,2\n");
    run = RunPatchwell();
    EXPECT_TRUE(run.output.ends_with("\nthe installation is up to date, 1 refused\n")) << run.output;
    EXPECT_EQ(Files{".refused=./saves,2\n"}, Snapshot(install / "download"));

    ServeRelease(1);
    run = RunPatchwell();
    EXPECT_EQ("the installation is up to date\n", run.output);
    EXPECT_EQ(Files{}, Snapshot(install / "download"));
    EXPECT_EQ("the user's", ReadFile(install / "saves/mine.txt"));
}

INSTANTIATE_TEST_SUITE_P(Users, PatchwellObstacleSlowTest,
    testing::Values(
        Obstacle{"a folder holding a user's file becomes a file", {{"data/x.dat", "x"}, {"data/deeper/y.dat", "y"}},
            {{"data/notes.txt", "the user's notes"}}, "./data", "a folder stands at one of its names", "data"},
        Obstacle{"a folder holding a thumbnail cache becomes a file", {{"data/x.dat", "x"}},
            {{"data/Thumbs.db", "thumbnails"}}, "./data", "a folder stands at one of its names", "data"},
        Obstacle{"a user's file stands where a release puts a folder", {}, {{"saves", "the user's saves"}},
            "./saves/readme.txt", "a file no record names stands on its way", "saves/readme.txt"},
        // On a file system that keeps "f" and "F" apart, they are two files.
        Obstacle{"a user's file beside a recorded one in another case", {{"e/F", "recorded"}}, {{"e/f", "the user's"}},
            "./e", "a folder stands at one of its names", "e"},
        // Files copied from another system keep "é" decomposed.
        Obstacle{"a user's file beside a recorded one composed otherwise", {{"e/\u00e9.txt", "recorded"}},
            {{"e/e\u0301.txt", "the user's"}}, "./e", "a folder stands at one of its names", "e"}),
    [](const testing::TestParamInfo<Obstacle>& info) { return TestSupport::CaseName(info.param.what); });

// Files an archive unpacked are the archive's, which the record names as a
// whole: a release that lists a file where its folder stands refuses it,
// and remembers the refusal at its value.
TEST_F(PatchwellRefusalsSlowTest, AnArchivesFolderThatBecomesAFileIsRefusedAtItsValue)
{
    InstallRelease1();
    ServeRelease(1);
    auto release = ListOf(1);
    release.erase("./pack.zip");
    release.emplace("./pack", "2");
    Serve("list.txt", ListText(release));
    Serve("pack", ContentOf("pack", "2"));
    ProgramRun run = RunPatchwell();
    EXPECT_TRUE(Says(run, "refused " + install / "pack: a folder stands at one of its names")) << run.output;
    for (const auto& file : kPackEntries)
        EXPECT_EQ(file + "@1", ReadFile(install / file));
    const std::size_t before = server.RequestCount();
    run = RunPatchwell();
    EXPECT_EQ(Files{"/patch/list.txt"}, PathsRequested(before));
    EXPECT_TRUE(run.output.ends_with("\nthe installation is up to date, 1 refused\n")) << run.output;
}

// A recorded file an archive overwrote leaves the record at its value but
// stays the updater's: a later release that turns its folder into a file
// removes the folder as any the record's files fill.
TEST_F(PatchwellRefusalsSlowTest, AFileAnArchiveOverwroteStaysTheUpdaters)
{
    InstallRelease1();
    ServeRelease(1);
    auto release = ListOf(1);
    release.erase("./sub/c.txt");
    release.emplace("./bundle.zip", "1");
    Serve("list.txt", ListText(release));
    Serve("bundle.zip", MakeZipBytes({{"sub/c.txt", "sub/c.txt from an archive"}}));
    ProgramRun run = RunPatchwell();
    ASSERT_EQ(0, run.exitCode) << run.output;
    ASSERT_EQ("sub/c.txt from an archive", ReadFile(install / "sub/c.txt"));
    EXPECT_FALSE(Record().contains("./sub/c.txt"));

    release.erase("./bundle.zip");
    release.emplace("./sub", "2");
    Serve("list.txt", ListText(release));
    Serve("sub", ContentOf("sub", "2"));
    run = RunPatchwell();
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(ContentOf("sub", "2"), ReadFile(install / "sub")) << run.output;
    release.emplace("./bundle.zip", "1"); // the list no longer names it: its record stays
    EXPECT_EQ(release, Record());
    EXPECT_EQ(Files{}, Leftovers());
}

// An archive whose entry needs a folder where an earlier release's file
// stands cannot be unpacked: it is refused whole, once, at its value.
TEST_F(PatchwellRefusalsSlowTest, AnArchiveNeedingAFolderWhereAFileStandsIsRefusedAtItsValue)
{
    InstallRelease1();
    ServeRelease(1);
    WriteFile(install / "conf", "an earlier release's file");
    WriteFile(install / "local_list.txt", ListText(ListOf(1)) + "./conf,1\n");
    Serve("list.txt", ListText(ListOf(1)) + "./conf,1\n./bundle.zip,2\n");
    Serve("bundle.zip", MakeZipBytes({{"conf/a.ini", "a"}}));
    ProgramRun run = RunPatchwell();
    EXPECT_TRUE(Says(run, "cannot unpack bundle.zip: refused entry \"conf/a.ini\": a file of the target stands "
                          "where its folder must be (not fetched again at this value)"))
        << run.output;
    EXPECT_EQ("an earlier release's file", ReadFile(install / "conf"));
    const std::size_t before = server.RequestCount();
    run = RunPatchwell();
    EXPECT_EQ(Files{"/patch/list.txt"}, PathsRequested(before));
    EXPECT_TRUE(Says(run, install / "bundle.zip is not fetched: it was refused at this value")) << run.output;
    EXPECT_TRUE(run.output.ends_with("\nthe installation is up to date, 1 refused\n")) << run.output;
}

// A folder of the installation the running user may not look into (mode
// 000) or not change (100, 500): its file of the release is found before the
// swap sets anything aside and waits in the download folder, one line names
// the folder, the other files go on, and the run ends with 1. While the
// folder cannot be looked into the game is not started, since what stands
// there cannot be told; one that can be looked into leaves the installation
// whole. Once the folder has its mode back, the next run puts the file in
// place.
TEST_F(PatchwellRefusalsSlowTest, AFolderTheRunMayNotChangeKeepsItsFileWaiting)
{
    struct Mode
    {
        mode_t mode;
        const char* words;
        bool gameStarts;
    };
    for (const Mode m :
        {Mode{0, "cannot look into", false}, Mode{0100, "may not change", true}, Mode{0500, "may not change", true}})
    {
        const std::string what = "mode " + std::to_string(m.mode);
        InstallRelease1();
        ServeRelease(2);
        fs::remove(install / "launches.txt");
        if (!HandToAUser())
            GTEST_SKIP() << "running as root, and no setpriv to run the updater as a user whose rights bind it";
        ASSERT_EQ(0, ::chmod((install / "sub").c_str(), m.mode));
        const ProgramRun run = RunPatchwell({}, AsTheUser);
        ASSERT_EQ(0, ::chmod((install / "sub").c_str(), 0755));
        EXPECT_EQ(1, run.exitCode) << what << "\n" << run.output;
        EXPECT_NE(std::string::npos, run.output.find("the swap " + std::string(m.words) + " " + install / "sub" +
                                                     ": Permission denied: its files wait for the next run\n"))
            << what << "\n"
            << run.output;
        EXPECT_EQ("sub/c.txt@1", ReadFile(install / "sub/c.txt")) << what << ": nothing of it set aside";
        EXPECT_EQ(Files{}, Leftovers()) << what;
        EXPECT_EQ(ContentOf("d.txt", "2"), ReadFile(install / "d.txt")) << what << ": the others go on";
        EXPECT_EQ(m.gameStarts, fs::exists(install / "launches.txt")) << what << "\n" << run.output;
        if (!m.gameStarts)
        {
            EXPECT_NE(std::string::npos, run.output.find("the game is not started while a folder keeps the swap from "
                                                         "telling whether its files are whole"))
                << what << "\n"
                << run.output;
        }

        const ProgramRun next = RunPatchwell({}, AsTheUser);
        EXPECT_EQ(0, next.exitCode) << what << "\n" << next.output;
        EXPECT_EQ(ContentOf("sub/c.txt", "2"), ReadFile(install / "sub/c.txt")) << what;
        EXPECT_EQ(ListOf(2), Record()) << what;
    }
}

// A folder where the release puts a file, holding a folder the running user
// may not look into: what is in it cannot be told, so it is never taken for
// the updater's own and set aside; the file is refused in one line, and the
// folder stays with all it holds.
TEST_F(PatchwellRefusalsSlowTest, AFolderThatCannotBeReadWholeIsNeverSetAsideForAFile)
{
    InstallRelease1();
    WriteFile(install / "data/x.dat", "data/x.dat@1");
    WriteFile(install / "data/locked/y.dat", "data/locked/y.dat@1");
    WriteFile(install / "local_list.txt", ListText(ListOf(1)) + "./data/locked/y.dat,1\n./data/x.dat,1\n");
    ServeRelease(1);
    Serve("list.txt", ListText(ListOf(1)) + "./data,2\n");
    Serve("data", "data@2");
    if (!HandToAUser())
        GTEST_SKIP() << "running as root, and no setpriv to run the updater as a user whose rights bind it";
    ASSERT_EQ(0, ::chmod((install / "data/locked").c_str(), 0));
    const ProgramRun run = RunPatchwell({}, AsTheUser);
    ASSERT_EQ(0, ::chmod((install / "data/locked").c_str(), 0755));
    EXPECT_TRUE(Says(run, "refused " + install / "data" + ": a folder stands at one of its names")) << run.output;
    EXPECT_EQ("data/locked/y.dat@1", ReadFile(install / "data/locked/y.dat"));
    EXPECT_EQ("data/x.dat@1", ReadFile(install / "data/x.dat"));
    EXPECT_EQ(Files{}, Leftovers());
}
}
