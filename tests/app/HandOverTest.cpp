// The hand-over as a user meets it where the game leads its terminal (a
// terminal window that runs `./game` alone, `ssh -t host ./game`): the game
// started without the token starts the updater and ends, and the terminal
// goes with it. The updater runs on by itself and starts the game; an updater
// a person started in a terminal still stops when that terminal goes.
#include "GameRun.h"

#include "TestSupport/CaseName.h"
#include "TestSupport/ProgramRun.h"
#include "TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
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

    EXPECT_EQ(installation.Path() + "\t" + std::string(os::kDefaultLaunchToken) + "\n", LaunchesWithin(20s));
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
}
