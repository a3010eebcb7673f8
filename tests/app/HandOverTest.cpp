// The hand-over as a user meets it where the game leads its terminal (a
// terminal window that runs `./game` alone, `ssh -t host ./game`): the game
// started without the token starts the updater and ends, and the terminal
// goes with it. The updater runs on by itself and starts the game; an updater
// a person started in a terminal still stops when that terminal goes, and the
// game an updater that leads its terminal starts outlives that terminal.
#include "GameRun.h"

#include "TestSupport/CaseName.h"
#include "TestSupport/HangBound.h"
#include "TestSupport/ProgramRun.h"
#include "TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>

namespace
{
using namespace GameTest;
namespace fs = std::filesystem;

// The installation's programs, with a stand-in in place of the game the
// updater starts (it records its starts in "launches.txt").
class HandOverTest : public testing::Test
{
protected:
    HandOverTest()
    {
        InstallPrograms(installation.Path());
        fs::copy_file(STANDIN_GAME_EXECUTABLE, installation / "standin");
        std::ofstream(installation / "Patchwell.ccfg") << "exe=standin\ntempdir=download\n";
    }

    // The updater's calls at the start-up clean-up block until `release` is
    // made: it runs while the terminal goes.
    std::vector<std::pair<std::string, std::optional<std::string>>> HeldAtTheCleanUp(
        const std::string& release, const std::string& reads) const
    {
        return Faulted({{"FILE_FAULTS_IN", "Patchwell"},
            {"FILE_FAULTS_BLOCK", installation / std::string(os::kRunRecordName) + ":" + release},
            {"FILE_FAULTS_READS_LOG", reads}});
    }

    // The stand-in's starts, once there is one or `within` has passed.
    std::string LaunchesWithin(std::chrono::milliseconds within) const
    {
        for (auto waited = 0ms; waited < within && !fs::exists(installation / "launches.txt"); waited += 10ms)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(100ms);
        std::ifstream launches(installation / "launches.txt");
        return std::string(std::istreambuf_iterator<char>(launches), {});
    }

    // Whether the updater has come to the clean-up, by its reads.
    static bool AtTheCleanUp(const std::string& reads, const std::string& record)
    {
        std::ifstream log(reads);
        for (std::string line; std::getline(log, line);)
            if (line.find(record) != std::string::npos)
                return true;
        return false;
    }

    TestSupport::TempFolder installation;
    TestSupport::TempFolder logs;
};

// A hand-over of the game to the updater.
struct HandOver
{
    const char* what;
    // How the game starts: without the token it hands over at once.
    Start start;
    // Its entry script.
    const char* script;
};

void PrintTo(const HandOver& c, std::ostream* os)
{
    *os << c.what;
}

class HandOverRoadTest : public HandOverTest, public testing::WithParamInterface<HandOver>
{};

// The updater the game hands over to hears no hang-up when the game's
// terminal goes: held at its clean-up until the terminal is gone, it goes on,
// its lines dropped, and starts the game with the token.
TEST_P(HandOverRoadTest, TheUpdaterOutlivesTheTerminalThatGoesWithTheGame)
{
    const HandOver& c = GetParam();
    installation.Write("SelvaneLua/main.lua", c.script);
    const std::string release = logs / "release";
    TestSupport::ProgramCommand command = Started(installation.Path(), c.start);
    command.leadsATerminal = true;
    for (const auto& setting : HeldAtTheCleanUp(release, logs / "reads.log"))
        command.environment.push_back(setting);
    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    SCOPED_TRACE(run.output);
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("", LaunchesWithin(0ms)) << "the updater is held";
    std::ofstream(release) << "the terminal is gone";

    EXPECT_EQ(installation.Path() + "\t" + std::string(os::kDefaultLaunchToken) + "\n", LaunchesWithin(TestSupport::kHangBound));
}

const HandOver kHandOvers[] = {
    {"the game started without the token", Start::Usual, kEndAtOnce},
    {"a script's hand-over", Start::Game, "Selvane.GetPatchMgr():DoSwapApp()\n"},
};

INSTANTIATE_TEST_SUITE_P(Roads, HandOverRoadTest, testing::ValuesIn(kHandOvers),
    [](const testing::TestParamInfo<HandOver>& info) { return TestSupport::CaseName(info.param.what); });

// An updater a person started in a terminal, which goes while it clears,
// stops there: the game is not started.
TEST_F(HandOverTest, AnUpdaterStartedInATerminalStopsWhenTheTerminalGoes)
{
    const std::string release = logs / "release";
    const std::string reads = logs / "reads.log";
    TestSupport::ProgramCommand command = Started(installation.Path(), Start::Patchwell);
    command.leadsATerminal = true;
    for (const auto& setting : HeldAtTheCleanUp(release, reads))
        command.environment.push_back(setting);
    const std::string record = installation / std::string(os::kRunRecordName);
    command.hangUpWhen = [&] { return AtTheCleanUp(reads, record); };
    command.hungUp = [&] { std::ofstream(release) << "the terminal is gone"; };
    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    EXPECT_EQ(1, run.exitCode) << run.output;
    EXPECT_EQ("", LaunchesWithin(500ms));
}

// For the time of a test, this process adopts what the programs it runs
// leave when they end (it is their subreaper), so that it sees how each ended.
class Adopting
{
public:
    Adopting() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Adopting() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    Adopting(const Adopting&) = delete;
    Adopting& operator=(const Adopting&) = delete;

    // How the first adopted process to end ended ("exit 0", "signal 1"), once
    // one has; "none" when none had within the bound.
    static std::string FirstEnd(std::chrono::milliseconds within)
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        do
        {
            siginfo_t info{};
            if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) == 0 && info.si_pid != 0)
                return (info.si_code == CLD_EXITED ? "exit " : "signal ") + std::to_string(info.si_status);
            std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return "none";
    }
};

// The updater run alone in a terminal (`xterm -e ./Patchwell`, `ssh -t host
// ./Patchwell`) leads it, and the terminal goes when the updater ends: the
// game it started hears no hang-up. Held at its start until the updater has
// ended and the terminal is gone, it runs on, records its start and ends.
TEST_F(HandOverTest, TheGameAnUpdaterLeadingItsTerminalStartsOutlivesTheTerminal)
{
    const std::string release = logs / "release";
    // Whatever the test's end, a held game is let go.
    const std::shared_ptr<void> letGo(nullptr, [&](void*) { std::ofstream(release) << "the test ends"; });
    const Adopting adopting;
    TestSupport::ProgramCommand command = Started(installation.Path(), Start::Patchwell);
    command.leadsATerminal = true;
    command.environment.emplace_back("STANDIN_GAME_HOLD", release);
    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    SCOPED_TRACE(run.output);
    ASSERT_EQ(0, run.exitCode);
    EXPECT_EQ("", LaunchesWithin(0ms)) << "the game is held";
    std::ofstream(release) << "the terminal is gone";

    EXPECT_EQ("exit 0", Adopting::FirstEnd(TestSupport::kHangBound)) << "the game's end";
    EXPECT_EQ(installation.Path() + "\t" + std::string(os::kDefaultLaunchToken) + "\n", LaunchesWithin(0ms));
}
}
