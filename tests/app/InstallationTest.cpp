// What `game` does with its folder before the run writes anything: a folder
// that is no installation is left as it is, with a line that says why the run
// ends; in an installation, what stopped runs left goes (told by each run's
// whole identity, not by its process id, which another process may hold
// now), with a word before, while and after, and no file system mounted
// below is entered.
#include "Quorvel/Installation.h"

#include "GameRun.h"

#include "os/DebugOutput.h"
#include "os/LaunchToken.h"
#include "os/ReplacingFile.h"
#include "os/StoppedRuns.h"

#include "TestSupport/CaseName.h"
#include "TestSupport/EndedProcess.h"
#include "TestSupport/ExfatMount.h"
#include "TestSupport/ProgramRun.h"
#include "TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace GameTest;

// The lines the process's debugger output gets while it lives.
class OutputLines
{
public:
    OutputLines()
    {
        m_previous = os::SetDebugOutputSink([this](std::string_view text) { lines.emplace_back(text); });
    }
    ~OutputLines() { os::SetDebugOutputSink(m_previous); }

    std::vector<std::string> lines;

private:
    os::DebugOutputSink m_previous;
};

// The record of runs as a snapshot shows it, with this process's entry.
std::vector<std::string> OwnRecord()
{
    return {".runs/", ".runs/" + os::IdentityText(os::ThisProcessIdentity().value()) + "="};
}

// A clean-up says first how many pieces it clears, and at the end how long
// it took (its clock here does not move: no line of its voice is due). A
// leftover folder counts as one; a running write's piece stays.
TEST(ClearStoppedRunsTest, ACleanUpSaysWhatItClearsAndHowLongItTook)
{
    TestSupport::TempFolder installation;
    const os::ProcessIdentity ended = TestSupport::EndedRun();
    installation.Write(os::TemporaryName(ended, "c.txt", ".old"), "old c");
    installation.Write("sub/" + os::TemporaryName(ended, "b.txt", ".new"), "new b");
    installation.Write("sub/" + os::TemporaryName(ended, "unzip", ".staging") + "/a.txt", "staged a");
    const std::string running = os::TemporaryName("d.txt", ".tmp");
    installation.Write(running, "a running write's");

    const auto now = std::chrono::steady_clock::now();
    OutputLines output;
    Quorvel::ClearStoppedRuns(installation.Path(), [now] { return now; });

    EXPECT_EQ((std::vector<std::string>{"game: clearing 3 pieces that stopped runs left in " + installation.Path() + "\n",
                  "game: cleared 3 pieces in 0.0 s\n"}),
        output.lines);
    std::vector<std::string> expected{running + "=a running write's", "c.txt=old c", "sub/"};
    for (const std::string& entry : OwnRecord())
        expected.push_back(entry);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, installation.Snapshot());
}

TEST(ClearStoppedRunsTest, NothingToClearSaysNothing)
{
    TestSupport::TempFolder installation;
    installation.Write("a.txt", "a");
    installation.Write(os::TemporaryName("a.txt", ".tmp"), "a running write's");
    OutputLines output;
    Quorvel::ClearStoppedRuns(installation.Path());
    EXPECT_EQ(std::vector<std::string>{}, output.lines);
}

// Where the stopped run that left the pieces ran, and where the next start runs.
enum class Where
{
    Here,
    InASandbox,
};

struct StoppedRun
{
    const char* what;
    // Leaves the pieces beside these files of the installation, as a run
    // stopped while writing them does: the old copy of Big/f.txt set aside,
    // Big/g.txt on its way, a download of dl/x.bin. Each piece holds its
    // file's name.
    std::function<void(const TestSupport::TempFolder&)> leave;
    Where nextStart = Where::Here;
    bool needsNamespaces = false;
};

void PrintTo(const StoppedRun& run, std::ostream* os)
{
    *os << run.what;
}

void LeaveAs(const os::ProcessIdentity& writer, const TestSupport::TempFolder& installation)
{
    installation.Write("Big/" + os::TemporaryName(writer, "f.txt", ".old"), "f.txt");
    installation.Write("Big/" + os::TemporaryName(writer, "g.txt", ".new"), "g.txt");
    installation.Write("dl/" + os::TemporaryName(writer, "x.bin", ".tmp"), "x.bin");
}

// A real run of piece_writer, here or in a pid namespace of its own.
void LeaveByAStoppedRun(const TestSupport::TempFolder& installation, Where where)
{
    fs::create_directories(installation / "Big");
    fs::create_directories(installation / "dl");
    TestSupport::ProgramCommand command;
    command.program = PIECE_WRITER;
    command.arguments = {
        installation / "Big/f.txt", ".old", installation / "Big/g.txt", ".new", installation / "dl/x.bin", ".tmp"};
    if (where == Where::InASandbox)
    {
        command.arguments.insert(command.arguments.begin(), command.program);
        command.arguments.insert(command.arguments.begin(), kSandbox.begin(), kSandbox.end());
        command.program = kUnshare;
    }
    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    ASSERT_EQ(0, run.exitCode) << run.output;
}

// Another run that had the id `pid` before, in this pid namespace and boot.
os::ProcessIdentity EarlierRunWithTheId(pid_t pid)
{
    os::ProcessIdentity writer = os::ThisProcessIdentity().value();
    return {pid, writer.start - 1, writer.pidNamespace, writer.boot};
}

class GameStartClearingTest : public testing::TestWithParam<StoppedRun>
{
protected:
    void SetUp() override
    {
        if (const auto why = TestSupport::NoPidNamespaces(); why && GetParam().needsNamespaces)
            GTEST_SKIP() << *why;
        installation.Write("SelvaneLua/main.lua", kEndAtOnce);
    }

    TestSupport::TempFolder installation;
};

// The next start clears a stopped run's pieces, whatever process holds the
// stopped run's id by then: after a reboot, or in a pid namespace (a sandbox,
// a container), where each run gets the same small id, and where a start
// outside sees that id held by another process. It says so before and after;
// a running write's piece stays.
TEST_P(GameStartClearingTest, TheNextStartClearsAStoppedRunsPiecesWithAWord)
{
    const StoppedRun& stopped = GetParam();
    stopped.leave(installation);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(3u, HiddenBelow(installation.Path()).size());
    // A start in a sandbox cannot look at the runs outside it, this test's
    // among them (the README says so under "What it does not do").
    std::vector<std::string> running;
    if (stopped.nextStart == Where::Here)
    {
        running.push_back(os::TemporaryName("h.txt", ".tmp"));
        installation.Write(running.back(), "a running write's");
    }

    const TestSupport::ProgramRun run =
        TestSupport::RunProgram(GameIn(installation.Path(), stopped.nextStart == Where::InASandbox));
    SCOPED_TRACE(run.output);
    EXPECT_EQ(0, run.exitCode) << "ending signal " << run.endingSignal;
    EXPECT_EQ(running, HiddenBelow(installation.Path()));
    EXPECT_EQ("f.txt", installation.Read("Big/f.txt")) << "the old copy back in its place";
    EXPECT_FALSE(fs::exists(installation / "Big/g.txt"));
    const auto said =
        run.output.find("game: clearing 3 pieces that stopped runs left in " + installation.Path() + "\n");
    ASSERT_NE(std::string::npos, said);
    EXPECT_NE(std::string::npos, run.output.find("game: cleared 3 pieces in ", said));
}

INSTANTIATE_TEST_SUITE_P(StoppedRuns, GameStartClearingTest,
    testing::Values(
        StoppedRun{"a run that ended", [](const TestSupport::TempFolder& at) { LeaveByAStoppedRun(at, Where::Here); }},
        StoppedRun{"a run whose id the system's first process holds",
            [](const TestSupport::TempFolder& at) { LeaveAs(EarlierRunWithTheId(1), at); }},
        StoppedRun{"a run whose id this test holds",
            [](const TestSupport::TempFolder& at) { LeaveAs(EarlierRunWithTheId(::getpid()), at); }},
        StoppedRun{"a run of an earlier boot",
            [](const TestSupport::TempFolder& at) {
                os::ProcessIdentity writer = os::ThisProcessIdentity().value();
                writer.boot ^= 1;
                LeaveAs(writer, at);
            }},
        StoppedRun{"a sandboxed run, the next start sandboxed",
            [](const TestSupport::TempFolder& at) { LeaveByAStoppedRun(at, Where::InASandbox); }, Where::InASandbox,
            true},
        StoppedRun{"a sandboxed run, the next start outside",
            [](const TestSupport::TempFolder& at) { LeaveByAStoppedRun(at, Where::InASandbox); }, Where::Here, true}),
    [](const testing::TestParamInfo<StoppedRun>& info) { return TestSupport::CaseName(info.param.what); });

TEST(GameStartTest, AStartWithNothingToClearSaysNothingOfIt)
{
    TestSupport::TempFolder installation;
    installation.Write("SelvaneLua/main.lua", kEndAtOnce);
    const TestSupport::ProgramRun run = TestSupport::RunProgram(GameIn(installation.Path()));
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("clear")) << run.output;
}

// Started in a folder that holds no scripts of the game (a home folder), the
// game ends at once with a line that says why, and changes nothing there:
// not even what looks like a stopped run's piece.
TEST(GameStartTest, AFolderWithoutTheGamesScriptsIsLeftUntouched)
{
    TestSupport::TempFolder home;
    home.Write("docs/.notes.txt.99999-1.tmp", "the user's own");
    home.Write("docs/notes.txt", "notes");
    LeaveAs(TestSupport::EndedRun(), home);
    home.Write("SelvaneLua/main.lua.txt", "not the script");
    const auto before = home.Snapshot();

    const TestSupport::ProgramRun run = TestSupport::RunProgram(GameIn(home.Path()));
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ("game: the entry script SelvaneLua/main.lua is missing in " + home.Path() +
                  ": it is no installation of the game, so nothing is run and nothing there is changed\n",
        run.output);
    EXPECT_EQ(before, home.Snapshot());
}

// A mount inside the installation, made in the game's own mount namespace
// by a shell ("$3" is a folder outside).
struct Inside
{
    const char* what;
    const char* mount;
};

void PrintTo(const Inside& inside, std::ostream* os)
{
    *os << inside.what;
}

class GameStartMountTest : public testing::TestWithParam<Inside>
{};

// The clean-up stays on the installation's own mount: a stopped run's piece
// on a mount below it stays, whether another file system or a folder of the
// same one bound there (which shares its device number); one beside it goes.
TEST_P(GameStartMountTest, AMountInsideTheInstallationIsNotEntered)
{
    if (const auto why = TestSupport::NoPidNamespaces())
        GTEST_SKIP() << *why;
    TestSupport::TempFolder installation;
    TestSupport::TempFolder outside;
    installation.Write("SelvaneLua/main.lua", kEndAtOnce);
    fs::create_directories(installation / "inside");
    LeaveAs(TestSupport::EndedRun(), installation);

    // In a mount namespace of its own, which takes the mount with it.
    TestSupport::ProgramCommand command = GameIn(installation.Path());
    command.arguments = {"--mount", "sh", "-c",
        std::string(GetParam().mount) +
            " && \"$0\" inside/a.txt .tmp && \"$1\" \"$2\"; echo \"in the mount: $(ls -A inside)\"",
        PIECE_WRITER, command.program, command.arguments.front(), outside.Path()};
    command.program = kUnshare;
    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    SCOPED_TRACE(run.output);
    EXPECT_NE(std::string::npos, run.output.find("game: clearing 3 pieces that stopped runs left in "));
    EXPECT_NE(std::string::npos, run.output.find("in the mount: .a.txt.")) << "its piece stays";
    EXPECT_EQ(std::vector<std::string>{}, HiddenBelow(installation.Path()));
}

INSTANTIATE_TEST_SUITE_P(Mounts, GameStartMountTest,
    testing::Values(Inside{"another file system", "mount -t tmpfs tmpfs inside"},
        Inside{"a folder of the same file system bound", "mount --bind \"$3\" inside"}),
    [](const testing::TestParamInfo<Inside>& info) { return TestSupport::CaseName(info.param.what); });

// A run enters itself in the record and leaves at its end: the next start
// after runs that ended cleanly walks nothing (a dead writer's piece planted
// without its run's entry stays, and nothing is said). A stopped run's entry
// is what makes a start look, and it leaves the record once seen to.
TEST(GameStartRecordTest, AStartAfterRunsThatEndedCleanlyWalksNothing)
{
    TestSupport::TempFolder installation;
    installation.Write("SelvaneLua/main.lua", kEndAtOnce);
    const TestSupport::ProgramRun first = TestSupport::RunProgram(GameIn(installation.Path()));
    ASSERT_EQ(0, first.exitCode) << first.output;
    EXPECT_EQ(std::vector<std::string>{}, RecordOf(installation)) << "the run left at its end";

    const os::ProcessIdentity ended = TestSupport::EndedRun();
    const std::string piece = "sub/" + os::TemporaryName(ended, "a.txt", ".tmp");
    installation.Write(piece, "no stopped run's, by the record");
    const TestSupport::ProgramRun second = TestSupport::RunProgram(GameIn(installation.Path()));
    EXPECT_EQ(0, second.exitCode) << second.output;
    EXPECT_EQ(std::string::npos, second.output.find("clear")) << second.output;
    EXPECT_TRUE(fs::exists(installation / piece)) << "nothing was walked";

    ASSERT_EQ(0, os::EnterRun(installation.Path(), ended));
    const TestSupport::ProgramRun third = TestSupport::RunProgram(GameIn(installation.Path()));
    EXPECT_EQ(0, third.exitCode) << third.output;
    EXPECT_NE(std::string::npos, third.output.find("game: clearing 1 piece that stopped runs left in ")) << third.output;
    EXPECT_FALSE(fs::exists(installation / piece));
    EXPECT_EQ(std::vector<std::string>{}, RecordOf(installation));
}

// A run killed leaves its entry: the next start looks, and clears its pieces.
TEST(GameStartRecordTest, ARunKilledLeavesItsEntryAndTheNextStartClearsItsPieces)
{
    TestSupport::TempFolder installation;
    installation.Write("SelvaneLua/main.lua", "release_print('running')\n");
    TestSupport::ProgramCommand command = GameIn(installation.Path());
    std::optional<os::ProcessIdentity> killed;
    command.onLine = [&](const std::string& line, pid_t pid) {
        if (line.find("running") != std::string::npos && !killed)
            killed = os::ProcessIdentityOf(pid);
    };
    command.signalWhen = [&] { return killed.has_value(); };
    command.signal = SIGKILL;
    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    ASSERT_TRUE(killed) << run.output;
    ASSERT_EQ(SIGKILL, run.endingSignal) << run.output;
    EXPECT_EQ(std::vector<std::string>{os::IdentityText(*killed) + "="}, RecordOf(installation));

    const std::string piece = os::TemporaryName(*killed, "a.txt", ".tmp");
    installation.Write(piece, "the killed run's");
    installation.Write("SelvaneLua/main.lua", kEndAtOnce);
    const TestSupport::ProgramRun next = TestSupport::RunProgram(GameIn(installation.Path()));
    EXPECT_EQ(0, next.exitCode) << next.output;
    EXPECT_NE(std::string::npos, next.output.find("game: clearing 1 piece that stopped runs left in ")) << next.output;
    EXPECT_FALSE(fs::exists(installation / piece));
    EXPECT_EQ(std::vector<std::string>{}, RecordOf(installation));
}

// Run by a user who may not change one folder, a start clears what it may,
// counts only what went, and names each piece that stays once with the
// system's reason; a later start claims none of them again.
TEST(GameStartTest, WhatStaysIsNamedOnceAndNotClaimed)
{
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root and setpriv to run the game as a user whose rights bind it";
    TestSupport::TempFolder installation;
    installation.Write("SelvaneLua/main.lua", kEndAtOnce);
    const os::ProcessIdentity ended = TestSupport::EndedRun();
    for (const char* folder : {"free/", "locked/"})
        for (const char* file : {"a.txt", "b.txt", "c.txt"})
            installation.Write(folder + os::TemporaryName(ended, file, ".tmp"), "a stopped run's");
    ASSERT_EQ(0, os::EnterRun(installation.Path(), ended));
    for (const auto& entry : fs::recursive_directory_iterator(installation.Path()))
        ASSERT_EQ(0, ::lchown(entry.path().c_str(), kNobody, kNobody));
    ASSERT_EQ(0, ::chown(installation.Path().c_str(), kNobody, kNobody));
    ASSERT_EQ(0, ::chown((installation / "locked").c_str(), 0, 0));
    ASSERT_EQ(0, ::chmod((installation / "locked").c_str(), 0755));

    const TestSupport::ProgramRun first = TestSupport::RunProgram(AsNobody(GameIn(installation.Path())));
    SCOPED_TRACE(first.output);
    EXPECT_EQ(0, first.exitCode);
    EXPECT_NE(std::string::npos, first.output.find("game: clearing 3 pieces that stopped runs left in "));
    std::size_t named = 0;
    for (const std::string& piece : HiddenBelow(installation.Path()))
    {
        EXPECT_TRUE(piece.starts_with("locked/")) << piece;
        named += first.output.find("game: cannot clear " + installation.Path() + "/" + piece +
                                   ": Permission denied; it stays\n") != std::string::npos;
    }
    EXPECT_EQ(3u, named);
    EXPECT_NE(std::string::npos, first.output.find(" s; 3 stay (named above)\n"));

    const TestSupport::ProgramRun later = TestSupport::RunProgram(AsNobody(GameIn(installation.Path())));
    EXPECT_EQ(0, later.exitCode) << later.output;
    EXPECT_EQ(std::string::npos, later.output.find("clear")) << later.output;
    EXPECT_EQ(3u, HiddenBelow(installation.Path()).size());
}

// The entry script that a stopped unpack set aside, its place empty, is
// counted by the check: the start gives it its name back and runs it.
TEST(GameStartTest, AnEntryScriptAStoppedRunSetAsideIsGivenItsNameBackAndRun)
{
    TestSupport::TempFolder installation;
    installation.Write("SelvaneLua/main.lua", "release_print('the entry script ran')\n" + std::string(kEndAtOnce));
    installation.Write("SelvaneLua/Other.lua", "-- another script");
    TestSupport::ProgramCommand aside;
    aside.program = PIECE_WRITER;
    aside.arguments = {"--aside", installation / "SelvaneLua/main.lua", ".old"};
    const TestSupport::ProgramRun stopped = TestSupport::RunProgram(aside);
    ASSERT_EQ(0, stopped.exitCode) << stopped.output;
    ASSERT_FALSE(fs::exists(installation / "SelvaneLua/main.lua"));

    const TestSupport::ProgramRun run = TestSupport::RunProgram(GameIn(installation.Path()));
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("the entry script ran")) << run.output;
    EXPECT_TRUE(fs::exists(installation / "SelvaneLua/main.lua"));
    EXPECT_EQ(std::vector<std::string>{}, HiddenBelow(installation.Path()));
}

// A run in a time namespace (`unshare -T`) sees its boot clock shifted, and
// the start times of others with it; its live pieces are still told from a
// stopped run's, by a start outside it and the other way round.
struct TimeShift
{
    const char* what;
    // Run before the writer and before the game: "" or the shift.
    const char* writer;
    const char* game;
};

void PrintTo(const TimeShift& shift, std::ostream* os)
{
    *os << shift.what;
}

class GameStartTimeNamespaceTest : public testing::TestWithParam<TimeShift>
{};

TEST_P(GameStartTimeNamespaceTest, ALiveRunsPieceStays)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "time namespaces need root";
    TestSupport::TempFolder installation;
    installation.Write("SelvaneLua/main.lua", kEndAtOnce);
    fs::create_directories(installation / "sub");
    const TestSupport::ProgramCommand game = GameIn(installation.Path());
    TestSupport::ProgramCommand command;
    command.program = "/bin/sh";
    command.folder = installation.Path();
    command.environment = game.environment;
    command.arguments = {"-c",
        std::string(GetParam().writer) + " \"$0\" --stay sub/a.txt .tmp > ready & writer=$!; "
        "while ! grep -q ready ready 2>/dev/null; do sleep 0.01; done; " +
            GetParam().game + " \"$1\" \"$2\"; echo \"game ended with $?\"; kill -KILL $writer",
        PIECE_WRITER, game.program, game.arguments.front()};
    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    SCOPED_TRACE(run.output);
    EXPECT_NE(std::string::npos, run.output.find("game ended with 0"));
    EXPECT_EQ(std::string::npos, run.output.find("clear"));
    EXPECT_EQ(1u, HiddenBelow(installation.Path()).size()) << "the live writer's piece";
}

INSTANTIATE_TEST_SUITE_P(Shifts, GameStartTimeNamespaceTest,
    testing::Values(TimeShift{"the writer shifted", "unshare -T --boottime 100000 --fork --kill-child", ""},
        TimeShift{"the start shifted", "", "unshare -T --boottime 100000 --fork"}),
    [](const testing::TestParamInfo<TimeShift>& info) { return TestSupport::CaseName(info.param.what); });

// A file whose name is long, set aside by a stopped unpack.
struct LongName
{
    const char* what;
    std::string name;
    // A new file took its place before the run stopped.
    bool stands;
};

void PrintTo(const LongName& name, std::ostream* os)
{
    *os << name.what;
}

const std::vector<LongName> kLongNames{{"228 bytes, its place empty", std::string(224, 'n') + ".txt", false},
    {"228 bytes, the file standing", std::string(224, 'n') + ".txt", true},
    {"255 bytes, its place empty", std::string(251, 'm') + ".txt", false},
    {"84 CJK characters, its place empty", [] {
         std::string name;
         for (int i = 0; i < 84; ++i)
             name += "漢";
         return name;
     }(),
        false}};

std::string Contents(const fs::path& file)
{
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every piece ties back to its file whatever the length of its name: a
// stopped run's set-aside copy gets its name back when its place is empty,
// and goes when the file stands.
void ExpectTiedBack(const std::string& installation, const LongName& file)
{
    fs::create_directories(fs::path(installation) / "SelvaneLua");
    fs::create_directories(fs::path(installation) / "dir");
    std::ofstream(fs::path(installation) / "SelvaneLua/main.lua") << kEndAtOnce;
    const fs::path path = fs::path(installation) / "dir" / file.name;
    std::ofstream(path) << "old";
    TestSupport::ProgramCommand aside;
    aside.program = PIECE_WRITER;
    aside.arguments = {"--aside", path, ".old"};
    const TestSupport::ProgramRun stopped = TestSupport::RunProgram(aside);
    ASSERT_EQ(0, stopped.exitCode) << stopped.output;
    ASSERT_FALSE(fs::exists(path));
    if (file.stands)
        std::ofstream(path) << "new";

    const TestSupport::ProgramRun run = TestSupport::RunProgram(GameIn(installation));
    SCOPED_TRACE(run.output);
    EXPECT_EQ(0, run.exitCode);
    EXPECT_NE(std::string::npos, run.output.find("game: clearing 1 piece that stopped runs left in "));
    EXPECT_NE(std::string::npos, run.output.find("game: cleared 1 piece in "));
    EXPECT_EQ(file.stands ? "new" : "old", Contents(path));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(installation) / "dir"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{file.name}, names);
}

class GameStartLongNameTest : public testing::TestWithParam<LongName>
{};

TEST_P(GameStartLongNameTest, ASetAsideCopyTiesBackToItsFile)
{
    TestSupport::TempFolder installation;
    ExpectTiedBack(installation.Path(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Names, GameStartLongNameTest, testing::ValuesIn(kLongNames),
    [](const testing::TestParamInfo<LongName>& info) { return TestSupport::CaseName(info.param.what); });

// The same on a real exFAT, which keeps no second names: the copy set aside
// is the only one.
class GameStartLongNameExfatSlowTest : public testing::TestWithParam<LongName>
{};

TEST_P(GameStartLongNameExfatSlowTest, ASetAsideCopyTiesBackToItsFile)
{
    TestSupport::ExfatMount exfat;
    if (exfat.Folder().empty())
        GTEST_SKIP() << exfat.Missing() << exfat.Failure();
    ExpectTiedBack(exfat.Folder() + "/installation", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Names, GameStartLongNameExfatSlowTest, testing::ValuesIn(kLongNames),
    [](const testing::TestParamInfo<LongName>& info) { return TestSupport::CaseName(info.param.what); });

// A set-aside copy that an earlier release named with its file's name cut
// cannot be tied back: it stays, named once with why, and is not counted.
TEST(GameStartTest, AnEarlierReleasesCutSetAsideCopyStaysNamed)
{
    TestSupport::TempFolder installation;
    installation.Write("SelvaneLua/main.lua", kEndAtOnce);
    const std::string cut = os::TemporaryName(TestSupport::EndedRun(), std::string(228, 'c'), ".old");
    ASSERT_NE(std::string::npos, cut.rfind('+')) << "a name cut to fit says so";
    installation.Write("dir/" + cut, "the only copy");
    const TestSupport::ProgramRun run = TestSupport::RunProgram(GameIn(installation.Path()));
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_NE(std::string::npos,
        run.output.find("game: cannot clear " + installation.Path() + "/dir/" + cut +
                        ": its name was cut by an earlier release, so which file it is cannot be told; it stays\n"
                        "game: 1 piece that stopped runs left in " +
                        installation.Path() + " stays (named above)\n"))
        << run.output;
    EXPECT_EQ("the only copy", installation.Read("dir/" + cut));
}
}
