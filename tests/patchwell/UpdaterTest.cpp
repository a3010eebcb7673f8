#include "Patchwell/Updater.h"

#include "PatchwellFixtures.h"
#include "TestSupport/HttpTestServer.h"
#include "os/LaunchToken.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sys/wait.h>

using PatchwellTest::CopyStandInGame;
using PatchwellTest::ReadFile;
using PatchwellTest::RecordingUi;
using PatchwellTest::TempFolder;
using PatchwellTest::WaitForLaunches;
using PatchwellTest::WriteFile;

namespace
{
namespace fs = std::filesystem;

// An installation folder with the stand-in game; the updater runs in this
// process as if its executable were "Patchwell" in that folder.
class UpdaterTest : public testing::Test
{
protected:
    void SetUp() override { CopyStandInGame(Game()); }

    std::string Game() const { return install / "game"; }

    void StartGame() { m_game.emplace(Game()); }

    // The exit status of the game started by StartGame once it has ended.
    int WaitForGameToEnd() { return m_game->Wait(); }

    bool GameStillRunning() const { return m_game && m_game->StillRunning(); }

    int RunUpdater()
    {
        Patchwell::FileOperations operations(install.Path());
        Patchwell::Updater updater(ui, operations, install.Path(), install / "Patchwell");
        return updater.Run();
    }

    std::string TokenLaunch() const { return fs::current_path().string() + "\t" + os::LaunchToken(); }

    TempFolder install;
    RecordingUi ui;

private:
    std::optional<PatchwellTest::RunningGame> m_game;
};

TEST_F(UpdaterTest, MissingConfigurationEndsInTheRestartError)
{
    EXPECT_EQ(1, RunUpdater());
    ASSERT_EQ(1u, ui.errors.size());
    EXPECT_EQ("Patchwell:遊戲重啟發生錯誤: cannot read " + (install / "Patchwell.ccfg") +
                  ": No such file or directory: no \"exe\" names the game to start",
        ui.errors[0]);
    EXPECT_EQ((std::vector<std::string>{"game=" + ReadFile(Game())}), PatchwellTest::Snapshot(install.Path()));
}

struct UnusableConfiguration
{
    const char* name;
    const char* text;
    const char* error; // after the restart error's caption
};

void PrintTo(const UnusableConfiguration& c, std::ostream* os)
{
    *os << c.name;
}

class UnusableConfigurationTest : public UpdaterTest, public testing::WithParamInterface<UnusableConfiguration>
{};

// The restart error names the key the configuration lacks, and nothing is started.
TEST_P(UnusableConfigurationTest, NamesTheKeyItLacksAndStartsNothing)
{
    WriteFile(install / "Patchwell.ccfg", GetParam().text);
    EXPECT_EQ(1, RunUpdater());
    EXPECT_EQ((std::vector<std::string>{std::string("Patchwell:遊戲重啟發生錯誤: ") + GetParam().error}), ui.errors);
    EXPECT_EQ("<missing>", ReadFile(install / "launches.txt"));
}

INSTANTIATE_TEST_SUITE_P(Configurations, UnusableConfigurationTest,
    testing::Values(UnusableConfiguration{"garbage", "\x89PNG\r\n\x1a\nIHDR", "\"exe\" is missing in Patchwell.ccfg: no game to start"},
        UnusableConfiguration{"blanks_around_equals", "exe = game\ntempdir=tmp\n",
            "\"exe\" is missing in Patchwell.ccfg (its line \"exe = game\" has blanks around \"=\"): no game to start"},
        UnusableConfiguration{"empty_exe", "exe=\ntempdir=tmp\n", "\"exe\" is empty in Patchwell.ccfg: no game to start"},
        UnusableConfiguration{"absolute_exe", "exe=/bin/sh\ntempdir=tmp\n",
            "\"exe=/bin/sh\" in Patchwell.ccfg is refused (it leads out of the installation): no game to start"},
        UnusableConfiguration{"exe_in_a_folder_around", "exe=../game\ntempdir=tmp\n",
            "\"exe=../game\" in Patchwell.ccfg is refused (it leads out of the installation): no game to start"},
        UnusableConfiguration{"exe_in_a_folder_below", "exe=bin\\game\ntempdir=tmp\n",
            "\"exe=bin\\game\" in Patchwell.ccfg is refused (it is not beside the updater): no game to start"},
        UnusableConfiguration{"exe_naming_the_record", "exe=local_list.txt\ntempdir=tmp\nversion_check=list.txt\n",
            "\"exe=local_list.txt\" in Patchwell.ccfg is refused (it is the updater's record of installed files): no "
            "game to start"},
        UnusableConfiguration{"exe_in_the_download_folder", "exe=TMP/game\ntempdir=tmp\n",
            "\"exe=TMP/game\" in Patchwell.ccfg is refused (it lies in the updater's download folder): no game to start"}),
    [](const testing::TestParamInfo<UnusableConfiguration>& info) { return std::string(info.param.name); });

TEST_F(UpdaterTest, WithoutPathTheGameIsStartedAtOnceWithTheToken)
{
    WriteFile(install / "Patchwell.ccfg", "exe=game\r\ntempdir=tmp\r\n");
    StartGame();
    EXPECT_EQ(0, RunUpdater());
    const auto launches = WaitForLaunches(Game(), 2);
    ASSERT_EQ(2u, launches.size());
    EXPECT_EQ(TokenLaunch(), launches[1]);
    EXPECT_TRUE(GameStillRunning()) << "with nothing to swap the game is not ended";
    EXPECT_TRUE(fs::is_directory(install / "tmp"));
    EXPECT_FALSE(fs::exists(install / "local_"));
    EXPECT_EQ((std::vector<std::string>{"\"path\" is missing in Patchwell.ccfg: no update is fetched"}),
        ui.statuses)
        << "nothing to swap";
}

// A file in the download folder is put in place only with the value it was
// fetched for, and only when a list asks for that value: without a list a
// recorded download waits. One that no record tells of is no download of the
// updater's: it is neither deleted nor put in place.
TEST_F(UpdaterTest, WithoutAListNoDownloadIsSwappedIn)
{
    WriteFile(install / "Patchwell.ccfg", "exe=game\ntempdir=tmp\n");
    WriteFile(install / "data.txt", "old");
    WriteFile(install / "tmp/data.txt", "new, of a value nobody knows");
    WriteFile(install / "local_", "./data.txt,1\n./waiting.txt,1\n");
    WriteFile(install / "waiting.txt", "old");
    WriteFile(install / "tmp/waiting.txt", "new");
    // Its record is written an entry at a time; a last line without its end was cut short.
    WriteFile(install / "tmp/cut.txt", "new, recorded by a write cut short");
    WriteFile(install / "tmp/.downloads", "./waiting.txt,2\nflushed\n./cut.txt,2");
    StartGame();
    EXPECT_EQ(0, RunUpdater());
    EXPECT_TRUE(GameStillRunning()) << "with nothing to swap the game is not ended";
    EXPECT_EQ((std::vector<std::string>{".downloads=./waiting.txt,2\nflushed\n", "cut.txt=new, recorded by a write cut short",
                  "data.txt=new, of a value nobody knows", "waiting.txt=new"}),
        PatchwellTest::Snapshot(install / "tmp"));
    EXPECT_EQ("old", ReadFile(install / "data.txt"));
    EXPECT_EQ("old", ReadFile(install / "waiting.txt"));
    EXPECT_EQ("./data.txt,1\n./waiting.txt,1\n", ReadFile(install / "local_"));
    EXPECT_EQ(2u, WaitForLaunches(Game(), 2).size());
}

TEST_F(UpdaterTest, MissingTempdirStopsTheUpdateBeforeAnyFileIsTouched)
{
    // Nothing listens on port 1: a transfer would show as a failure.
    WriteFile(install / "Patchwell.ccfg", "exe=game\npath=http://127.0.0.1:1\ntempdir=\n");
    WriteFile(install / "_old", "kept");
    EXPECT_EQ(1, RunUpdater());
    ASSERT_EQ(1u, ui.errors.size());
    EXPECT_NE(std::string::npos, ui.errors[0].find("\"tempdir\" is missing or empty")) << ui.errors[0];
    EXPECT_TRUE(ui.statuses.empty());
    EXPECT_TRUE(ui.transfers.empty());
    EXPECT_EQ("kept", ReadFile(install / "_old"));
    EXPECT_EQ(1u, WaitForLaunches(Game(), 1).size()) << "the game is still started";
}

// The installation lies one level down, so that ".." stays inside the test's
// own folder; the updater and the game lie beside it.
TEST(UpdaterDownloadFolderTest, AFolderNotInsideTheInstallationStopsTheUpdateAndLosesNoFile)
{
    TempFolder outer;
    const std::string install = outer / "install";
    const std::string game = outer / "bin/game";
    CopyStandInGame(game);
    WriteFile(install + "/data.txt", "installed");
    fs::create_directory_symlink(install, install + "/link");
    fs::create_directory(outer / "elsewhere");
    fs::create_directory_symlink(outer / "elsewhere", install + "/outward");
    const std::string outside = "names no folder inside the installation (it leads out of the installation)";
    const std::string link = "names a link, not a folder of the updater's own";
    for (const auto& [tempdir, refusal] : std::vector<std::pair<std::string, std::string>>{{".", outside},
             {"./", outside}, {"sub/..", outside}, {"..", outside}, {"link", link}, {"../download", outside},
             {outer / "download", outside}, {"outward", link}, {"outward/download", link}, {"C:download", outside},
             {"download.", "names no folder inside the installation (a part of it ends in a dot or a blank, which "
                           "the platform's file systems drop)"},
             {"nul", "names no folder inside the installation (a part of it is a name the platform keeps for a "
                     "device)"}})
    {
        for (const bool updateAsked : {false, true})
        {
            WriteFile(install + "/Patchwell.ccfg",
                "exe=game\ntempdir=" + tempdir + "\n" + (updateAsked ? "path=http://127.0.0.1:1\n" : ""));
            const auto before = PatchwellTest::Snapshot(install);
            RecordingUi ui;
            Patchwell::FileOperations operations(install);
            Patchwell::Updater updater(ui, operations, install, outer / "bin/Patchwell");
            EXPECT_EQ(updateAsked ? 1 : 0, updater.Run()) << tempdir;
            EXPECT_EQ(updateAsked ? std::vector<std::string>{}
                                  : std::vector<std::string>{"\"path\" is missing in Patchwell.ccfg: no update is fetched"},
                ui.statuses)
                << tempdir;
            if (updateAsked)
            {
                ASSERT_EQ(1u, ui.errors.size()) << tempdir;
                EXPECT_EQ("Patchwell: \"tempdir=" + tempdir + "\" in Patchwell.ccfg " + refusal + ": nothing is updated",
                    ui.errors[0]);
            }
            else
            {
                EXPECT_TRUE(ui.errors.empty()) << tempdir;
            }
            EXPECT_EQ(1u, WaitForLaunches(game, 1).size()) << "the game is still started";
            fs::remove(outer / "bin/launches.txt");
            EXPECT_EQ(before, PatchwellTest::Snapshot(install)) << tempdir;
            EXPECT_FALSE(fs::exists(outer / "download")) << tempdir;
            EXPECT_TRUE(fs::is_empty(outer / "elsewhere")) << tempdir;
        }
    }
}

// However it is written, a name that stays inside the installation names the
// folder the downloads go to; "." stands for the folder it is in.
TEST(UpdaterDownloadFolderTest, AFolderBelowTheInstallationIsMadeWithItsParents)
{
    struct Case
    {
        const char* tempdir;
        const char* folder;
    };
    for (const Case c : {Case{"cache\\download/", "cache/download"}, Case{"./download", "download"},
             Case{"download/./x", "download/x"}, Case{".\\cache\\.\\download", "cache/download"}})
    {
        TempFolder install;
        CopyStandInGame(install / "game");
        WriteFile(install / "Patchwell.ccfg", std::string("exe=game\ntempdir=") + c.tempdir + "\n");
        // A file of a release, recorded and waiting there: the folder is the one the swap takes it from.
        WriteFile(install / (std::string(c.folder) + "/data.txt"), "new");
        WriteFile(install / (std::string(c.folder) + "/.downloads"), "./data.txt,2\nflushed\n");
        RecordingUi ui;
        Patchwell::FileOperations operations(install.Path());
        Patchwell::Updater updater(ui, operations, install.Path(), install / "Patchwell");
        EXPECT_EQ(0, updater.Run()) << c.tempdir;
        EXPECT_TRUE(ui.errors.empty()) << c.tempdir << ": " << ui.errors.front();
        EXPECT_TRUE(fs::is_directory(install / c.folder)) << c.tempdir;
        EXPECT_EQ("new", ReadFile(install / (std::string(c.folder) + "/data.txt"))) << c.tempdir << ": it waits there";
    }
}

// A swap cut short with an old file set aside, then a folder of its files
// the system will not let the run look into (its owner is another user):
// the run cannot tell whether the installation is whole, so it says so in
// one line and does not start the game; once the folder can be looked into
// again, the next run finishes the swap and starts it.
TEST_F(UpdaterTest, AFolderThatCannotBeLookedIntoKeepsTheGameFromStarting)
{
    WriteFile(install / "Patchwell.ccfg", "exe=game\ntempdir=tmp\n");
    WriteFile(install / "data/b", "old b");
    WriteFile(install / "tmp/data/b", "new b");
    WriteFile(install / "tmp/.downloads", "./data/b,2\nflushed\n");
    {
        // The swap of an earlier run, cut short once it set data/b aside.
        Patchwell::FileOperations operations(install.Path());
        Patchwell::DiskState disk(
            operations, install.Path(), install / "tmp", Patchwell::NameRule({"tmp", "list.txt", "Patchwell", "game"}));
        std::string problem;
        ASSERT_TRUE(disk.Read(problem)) << problem;
        RecordingUi earlier;
        Patchwell::SwapMachine swap(
            operations, earlier, disk, install.Path(), "tmp", Patchwell::Programs(Patchwell::InstallName("game"), Patchwell::InstallName("Patchwell")),
            PatchwellTest::FileListOf({{"./data/b", "2"}}));
        for (int step = 0; step < 100 && !fs::exists(install / "data/_b"); ++step)
            swap.Step();
        ASSERT_TRUE(fs::exists(install / "data/_b"));
    }
    PatchwellTest::FaultyFileOperations unsearchable(
        install.Path(), [&](const std::string&, const std::string& path, const std::string&) {
            return path.starts_with(install / "data/") ? EACCES : 0;
        });
    Patchwell::Updater updater(ui, unsearchable, install.Path(), install / "Patchwell");
    EXPECT_EQ(1, updater.Run());
    ASSERT_EQ(1u, ui.errors.size()) << ui.errors.back();
    EXPECT_TRUE(ui.errors[0].ends_with(": Permission denied: its files wait for the next run, and the game is not "
                                       "started while a folder keeps the swap from telling whether its files are "
                                       "whole (" + install / "data/b" + ": Permission denied)"))
        << ui.errors[0];
    EXPECT_EQ("<missing>", ReadFile(install / "launches.txt"));
    EXPECT_EQ("old b", ReadFile(install / "data/_b"));

    RecordingUi next;
    Patchwell::FileOperations operations(install.Path());
    Patchwell::Updater again(next, operations, install.Path(), install / "Patchwell");
    EXPECT_EQ(0, again.Run()) << (next.errors.empty() ? "" : next.errors.front());
    EXPECT_EQ("new b", ReadFile(install / "data/b"));
    EXPECT_FALSE(fs::exists(install / "data/_b"));
    EXPECT_EQ(1u, WaitForLaunches(Game(), 1).size());
}

TEST_F(UpdaterTest, ClosedWindowStopsAfterTheFirstStepWithoutRestart)
{
    WriteFile(install / "Patchwell.ccfg", "exe=game\ntempdir=tmp\n");
    WriteFile(install / "tmp/data.txt", "new");
    ui.quit = true;
    EXPECT_EQ(1, RunUpdater());
    EXPECT_EQ(std::vector<std::string>{"stopped: the game is not started"}, ui.statuses)
        << "the start ended at its first step: the swap never began";
    EXPECT_EQ("<missing>", ReadFile(install / "launches.txt"));
}

// A server that keeps trickling never trips the low-speed abort; each kind of
// transfer has a deadline, crossed here on the updater's clock once the
// trickle has begun.
TEST(UpdaterDeadlineSlowTest, TricklingListOrFileEndsAtItsDeadline)
{
    struct Case
    {
        const char* name;
        const char* list; // nullptr: the list itself trickles
        const char* status;
    };
    const Case cases[] = {
        {"the list", nullptr, "cannot fetch the file list {base}/list.txt: no complete answer within 300 s"},
        {"a file", "./a.bin,1\n", "cannot fetch {base}/a.bin?ver=1: no complete answer within 14400 s"},
    };
    for (const auto& c : cases)
    {
        TempFolder install;
        CopyStandInGame(install / "game");
        TestSupport::HttpTestServer server;
        std::atomic<int> hoursAhead{0};
        TestSupport::HttpReply trickle;
        trickle.stream = TestSupport::HttpStream{std::nullopt, 1, std::chrono::milliseconds(50)};
        const auto trickleOnce = [&](const TestSupport::HttpRequestRecord&) {
            hoursAhead = 5;
            return trickle;
        };
        if (c.list)
        {
            TestSupport::HttpReply list;
            list.body = c.list;
            server.Route("GET", "/patch/list.txt", list);
            server.Route("GET", "/patch/a.bin", trickleOnce);
        }
        else
            server.Route("GET", "/patch/list.txt", trickleOnce);
        const std::string base = server.Url("/patch");
        WriteFile(install / "Patchwell.ccfg", "exe=game\ntempdir=tmp\npath=" + base + "\nversion_check=list.txt\n");

        RecordingUi ui;
        Patchwell::FileOperations operations(install.Path());
        Patchwell::Updater updater(ui, operations, install.Path(), install / "Patchwell",
            [&] { return std::chrono::steady_clock::now() + std::chrono::hours(hoursAhead.load()); });
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(0, updater.Run()) << c.name;
        std::string status = c.status;
        status.replace(status.find("{base}"), 6, base);
        EXPECT_TRUE(ui.HasStatus(status)) << c.name << ": " << (ui.statuses.empty() ? "" : ui.statuses.front());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.name;
        EXPECT_FALSE(fs::exists(install / "a.bin")) << c.name;
    }
}
}
