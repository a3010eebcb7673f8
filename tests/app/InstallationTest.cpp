// What `game` does with its folder before the run writes anything: a folder
// that is no installation is left as it is, with a line that says why the run
// ends; in an installation, what stopped runs left goes (told by each run's
// whole identity, not by its process id, which another process may hold
// now), with a word before, while and after, and no file system mounted
// below is entered.
#include "Quorvel/Installation.h"

#include "os/DebugOutput.h"
#include "os/LaunchToken.h"
#include "os/ReplacingFile.h"

#include "TestSupport/CaseName.h"
#include "TestSupport/EndedProcess.h"
#include "TestSupport/ProgramRun.h"
#include "TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The hidden names below a folder, as paths relative to it.
std::vector<std::string> HiddenBelow(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with('.'))
            names.push_back(fs::relative(it->path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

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

struct Pace
{
    const char* what;
    // How far the clock moves each time the clean-up reads it.
    std::chrono::seconds step;
    // The lines after "game: ", "%s" standing for the folder.
    std::vector<std::string> lines;
};

void PrintTo(const Pace& pace, std::ostream* os)
{
    *os << pace.what;
}

class ClearingLinesTest : public testing::TestWithParam<Pace>
{};

// A clean-up says first how many pieces it clears, and at the end how long
// it took; one that runs long says every few seconds how far it is, as it
// looks for them and as it clears them. A leftover folder counts as one.
TEST_P(ClearingLinesTest, ACleanUpSaysWhatItClearsAndHowFarItIs)
{
    TestSupport::TempFolder installation;
    const os::ProcessIdentity ended = TestSupport::EndedRun();
    installation.Write(os::TemporaryName(ended, "c.txt", ".old"), "old c");
    installation.Write("sub/" + os::TemporaryName(ended, "b.txt", ".new"), "new b");
    installation.Write("sub/" + os::TemporaryName(ended, "unzip", ".staging") + "/a.txt", "staged a");
    const std::string running = os::TemporaryName("d.txt", ".tmp");
    installation.Write(running, "a running write's");

    auto now = std::chrono::steady_clock::time_point();
    const Pace& pace = GetParam();
    OutputLines output;
    Quorvel::ClearStoppedRuns(installation.Path(), [&] { return now += pace.step; });

    std::vector<std::string> expected;
    for (std::string line : pace.lines)
    {
        if (const auto at = line.find("%s"); at != std::string::npos)
            line.replace(at, 2, installation.Path());
        expected.push_back("game: " + line + "\n");
    }
    EXPECT_EQ(expected, output.lines);
    EXPECT_EQ(
        (std::vector<std::string>{running + "=a running write's", "c.txt=old c", "sub/"}), installation.Snapshot());
}

INSTANTIATE_TEST_SUITE_P(Paces, ClearingLinesTest,
    testing::Values(Pace{"quick", 0s, {"clearing 3 pieces that stopped runs left in %s", "cleared 3 pieces in 0.0 s"}},
        Pace{"a report due at each piece", Quorvel::kClearingReportInterval,
            {"looking for what stopped runs left in %s: 1 piece so far",
                "looking for what stopped runs left in %s: 2 pieces so far",
                "looking for what stopped runs left in %s: 3 pieces so far",
                "clearing 3 pieces that stopped runs left in %s", "cleared 1 of 3 pieces", "cleared 2 of 3 pieces",
                "cleared 3 of 3 pieces", "cleared 3 pieces in 40.0 s"}},
        // Read at 2, 4 (the last report), 6, 8, 10 (due), 12, 14, 16 (due), 18 s.
        Pace{"a report due every third piece", 2s,
            {"looking for what stopped runs left in %s: 3 pieces so far",
                "clearing 3 pieces that stopped runs left in %s", "cleared 3 of 3 pieces",
                "cleared 3 pieces in 16.0 s"}}),
    [](const testing::TestParamInfo<Pace>& info) { return TestSupport::CaseName(info.param.what); });

TEST(ClearStoppedRunsTest, NothingToClearSaysNothing)
{
    TestSupport::TempFolder installation;
    installation.Write("a.txt", "a");
    installation.Write(os::TemporaryName("a.txt", ".tmp"), "a running write's");
    OutputLines output;
    Quorvel::ClearStoppedRuns(installation.Path());
    EXPECT_EQ(std::vector<std::string>{}, output.lines);
}

constexpr const char* kUnshare = "/usr/bin/unshare";
const std::vector<std::string> kSandbox{"--pid", "--fork", "--mount-proc", "--kill-child"};

// The real game started in `folder` as the updater starts it, its scripts
// ending the engine at once, with no content server to reach.
TestSupport::ProgramCommand GameIn(const std::string& folder, bool sandboxed = false)
{
    TestSupport::ProgramCommand command;
    command.program = GAME_EXECUTABLE;
    command.arguments = {std::string(os::kDefaultLaunchToken)};
    if (sandboxed)
    {
        command.arguments.insert(command.arguments.begin(), command.program);
        command.arguments.insert(command.arguments.begin(), kSandbox.begin(), kSandbox.end());
        command.program = kUnshare;
    }
    command.folder = folder;
    command.environment = {{"VELMORA_LAUNCH_TOKEN", std::nullopt}, {"VELMORA_ENGINE_UNPACED", "1"},
        {"VELMORA_TRACE_LEVEL", "3"}, {"VELMORA_TEST_CONTENT_HOST", "http://127.0.0.1:1"},
        {"VELMORA_CONTENT_HOST", "http://127.0.0.1:1"}};
    command.limit = 60s;
    return command;
}

constexpr const char* kEndAtOnce = "cc.Director:getInstance():endToLua()\n";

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

// The clean-up stays on the installation's file system: a stopped run's
// piece on a file system mounted below it stays, one beside it goes.
TEST(GameStartTest, AFileSystemMountedInsideTheInstallationIsNotEntered)
{
    if (const auto why = TestSupport::NoPidNamespaces())
        GTEST_SKIP() << *why;
    TestSupport::TempFolder installation;
    installation.Write("SelvaneLua/main.lua", kEndAtOnce);
    fs::create_directories(installation / "mounted");
    LeaveAs(TestSupport::EndedRun(), installation);

    // In a mount namespace of its own, which takes the mount with it.
    TestSupport::ProgramCommand command = GameIn(installation.Path());
    command.arguments = {"--mount", "sh", "-c",
        "mount -t tmpfs tmpfs mounted && \"$0\" mounted/a.txt .tmp && \"$1\" \"$2\"; echo \"in the mount: $(ls -A "
        "mounted)\"",
        PIECE_WRITER, command.program, command.arguments.front()};
    command.program = kUnshare;
    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    SCOPED_TRACE(run.output);
    EXPECT_NE(std::string::npos, run.output.find("game: clearing 3 pieces that stopped runs left in "));
    EXPECT_NE(std::string::npos, run.output.find("in the mount: .a.txt.")) << "its piece stays";
    EXPECT_EQ(std::vector<std::string>{}, HiddenBelow(installation.Path()));
}
}
