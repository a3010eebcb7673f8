#include "Patchwell/Processes.h"

#include "PatchwellFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>

using PatchwellTest::CopyStandInGame;
using PatchwellTest::RunningGame;
using PatchwellTest::TempFolder;
using PatchwellTest::WaitForLaunches;

namespace
{
namespace fs = std::filesystem;

// Two copies run under the same file name in different folders, so only a match on the whole path
// can tell them apart.
TEST(ProcessesTest, OnlyTheGameAtTheGivenFullPathIsFoundAndEnded)
{
    TempFolder installation;
    TempFolder elsewhere;
    CopyStandInGame(installation / "game");
    CopyStandInGame(elsewhere / "game");
    RunningGame ours(installation / "game");
    RunningGame other(elsewhere / "game");

    EXPECT_TRUE(Patchwell::IsProcessRunning(installation / "game"));
    // The path is matched whole and with its case, so neither GAME nor the shorter gam finds the
    // running game.
    EXPECT_FALSE(Patchwell::IsProcessRunning(installation / "GAME"));
    EXPECT_FALSE(Patchwell::IsProcessRunning(installation / "gam"));
    EXPECT_EQ(0, Patchwell::KillProcessesByName(installation / "GAME"));

    // The result is the count of processes ended: one here, while the copy elsewhere keeps
    // running.
    EXPECT_EQ(1, Patchwell::KillProcessesByName(installation / "game"));
    const int status = ours.Wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    // Signal 9 is SIGKILL, so the game is ended without a chance to handle it.
    EXPECT_EQ(9, WTERMSIG(status));
    EXPECT_FALSE(Patchwell::IsProcessRunning(installation / "game"));
    EXPECT_TRUE(Patchwell::IsProcessRunning(elsewhere / "game"));
}

// A game that is a link leads to a program kept elsewhere: the processes of
// that program are none of the installation's, and are never ended.
TEST(ProcessesTest, AGameThatIsALinkHasNoProcessOfTheInstallation)
{
    TempFolder installation;
    TempFolder elsewhere;
    CopyStandInGame(elsewhere / "program");
    // The link at the installation's name leads to a file that is started by its own path.
    fs::create_symlink(elsewhere / "program", installation / "game");
    RunningGame other(elsewhere / "program");
    ASSERT_TRUE(Patchwell::IsProcessRunning(elsewhere / "program"));

    EXPECT_FALSE(Patchwell::IsProcessRunning(installation / "game"));
    EXPECT_EQ(0, Patchwell::KillProcessesByName(installation / "game"));
    EXPECT_TRUE(other.StillRunning());
}

TEST(ProcessesTest, GameWhoseFileWasReplacedIsStillFound)
{
    TempFolder installation;
    CopyStandInGame(installation / "game");
    RunningGame game(installation / "game");
    // An archive unpacked before the game is ended replaces its file.
    CopyStandInGame(installation / "replacement");
    // The running process keeps the file it was started from, yet it is still found and ended by
    // the path that now holds another file.
    fs::rename(installation / "replacement", installation / "game");

    EXPECT_TRUE(Patchwell::IsProcessRunning(installation / "game"));
    EXPECT_EQ(1, Patchwell::KillProcessesByName(installation / "game"));
    EXPECT_TRUE(WIFSIGNALED(game.Wait()));
}

TEST(ProcessesTest, StartedProgramGetsItsArgumentsAndAMissingOneFails)
{
    TempFolder installation;
    CopyStandInGame(installation / "game");
    ASSERT_EQ(0, Patchwell::StartProgram(installation / "game", {"TOKEN"}));
    const auto launches = WaitForLaunches(installation / "game", 1);
    ASSERT_EQ(1u, launches.size());
    // The launch record holds the working directory, a tab and the argument, so the program starts
    // in the caller's working directory with TOKEN.
    EXPECT_EQ(fs::current_path().string() + "\tTOKEN", launches[0]);

    // A missing program reports the errno value ENOENT itself, not just any failure.
    EXPECT_EQ(ENOENT, Patchwell::StartProgram(installation / "missing", {"TOKEN"}));
    // A folder path ending in a slash cannot be started; any nonzero result passes.
    EXPECT_NE(0, Patchwell::StartProgram(installation.Path() + "/", {"TOKEN"}));
}
}
