// Stops that reach the game as a shell starts it: Ctrl-C and SIGTERM once
// its start-up clean-up is over, the same where the shell started it with
// them ignored (a job in the background), and a stop that comes before the
// game started without the token hands over to the updater.
#include "GameRun.h"

#include "TestSupport/CaseName.h"
#include "TestSupport/ProgramRun.h"
#include "TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace GameTest;

// An entry script that says it runs and then runs on, until the file `go`
// appears in the installation.
constexpr const char* kRunUntilGo = R"(release_print('the scripts run')
local scheduler = cc.Director:getInstance():getScheduler()
scheduler:scheduleScriptFunc(function()
  local go = io.open('go')
  if go then
    go:close()
    cc.Director:getInstance():endToLua()
  end
end, 0, false)
)";

// A stop that comes once the scripts run.
struct LateStop
{
    const char* what;
    // Ignored in the game from its start, as its starter left them.
    std::vector<int> ignored;
    int signal;
    // It ends the game at once; else the game runs on, to its end.
    bool ends;
};

void PrintTo(const LateStop& c, std::ostream* os)
{
    *os << c.what;
}

class LateStopTest : public testing::TestWithParam<LateStop>
{
protected:
    LateStopTest()
    {
        InstallPrograms(installation.Path());
        installation.Write("SelvaneLua/main.lua", kRunUntilGo);
    }

    TestSupport::TempFolder installation;
};

// After the clean-up a stop ends the game at once, as the system ends a
// program that does not catch it (its run would end by itself the moment
// after, with 0, as `go` is made right after the signal); one the game was
// started with ignored stays ignored, and the game runs on to its end.
TEST_P(LateStopTest, AStopAfterTheCleanUpEndsTheGameAtOnceUnlessItsStarterIgnoredIt)
{
    const LateStop& c = GetParam();
    TestSupport::ProgramCommand command = Started(installation.Path(), Start::Game);
    command.ignoredSignals = c.ignored;
    std::atomic<bool> running{false};
    command.onLine = [&](const std::string& line, pid_t) {
        if (line.find("the scripts run") != std::string::npos)
            running = true;
    };
    command.signal = c.signal;
    command.signalWhen = [&] { return running.load(); };
    command.signalled = [&] { std::ofstream(installation / "go") << "go"; };
    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    SCOPED_TRACE(run.output);
    ASSERT_TRUE(run.signalledAt) << "the scripts did not run";
    EXPECT_FALSE(run.timedOut);
    if (c.ends)
    {
        EXPECT_EQ(c.signal, run.endingSignal) << strsignal(run.endingSignal);
    }
    else
    {
        EXPECT_EQ(0, run.endingSignal) << strsignal(run.endingSignal);
        EXPECT_EQ(0, run.exitCode);
    }
}

const LateStop kLateStops[] = {
    {"Ctrl-C", {}, SIGINT, true},
    {"SIGTERM", {}, SIGTERM, true},
    {"Ctrl-C in a background job", {SIGINT, SIGQUIT}, SIGINT, false},
    {"SIGTERM started ignored", {SIGTERM}, SIGTERM, false},
    {"Ctrl-C with SIGTERM started ignored", {SIGTERM}, SIGINT, true},
};

INSTANTIATE_TEST_SUITE_P(Stops, LateStopTest, testing::ValuesIn(kLateStops),
    [](const testing::TestParamInfo<LateStop>& info) { return TestSupport::CaseName(info.param.what); });

class EarlyStopTest : public testing::Test
{
protected:
    EarlyStopTest()
    {
        InstallPrograms(installation.Path());
        installation.Write("SelvaneLua/main.lua", kEndAtOnce);
    }

    TestSupport::TempFolder installation;
    TestSupport::TempFolder logs;
};

// Ctrl-C at the very start of the game without the token, held before its
// hand-over (its first read, of its own start, waits until the signal has
// gone): the updater would run in a session of its own, where the stop no
// longer reaches it, so the game ends there with one line and 1, and
// nothing is handed over: no updater runs, and no game after it.
TEST_F(EarlyStopTest, AStopBeforeTheHandOverEndsTheGameWithoutIt)
{
    const std::string reads = logs / "reads.log";
    const std::string release = logs / "release";
    const std::string own = "/proc/self/stat";
    TestSupport::ProgramCommand command = Started(installation.Path(), Start::Usual);
    for (const auto& setting : Faulted({{"FILE_FAULTS_BLOCK", own + ":" + release}, {"FILE_FAULTS_READS_LOG", reads}}))
        command.environment.push_back(setting);
    command.signal = SIGINT;
    command.signalWhen = [&] {
        std::ifstream log(reads);
        for (std::string line; std::getline(log, line);)
            if (line.find(own) != std::string::npos)
                return true;
        return false;
    };
    command.signalled = [&] { std::ofstream(release) << "signalled"; };
    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    ASSERT_TRUE(run.signalledAt) << run.output;
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ("game: stopped: the updater is not started\n", run.output) << "nothing but the game spoke";
}

// `nohup ./game`: the game without the token hands over to the updater,
// which starts the game; both are started with the hang-up ignored, as the
// game was, and nothing else ignored. A script in the game's place shows
// what the game so started ignores.
TEST_F(EarlyStopTest, TheHangUpStartedIgnoredStaysIgnoredAlongTheHandOver)
{
    const std::string shown = installation / "ignored";
    installation.Write("probe", "#!/bin/sh\ngrep SigIgn /proc/self/status > ignored.tmp && mv ignored.tmp ignored\n");
    fs::permissions(installation / "probe", fs::perms(0755));
    std::ofstream(installation / "Patchwell.ccfg") << "exe=probe\ntempdir=download\n";
    TestSupport::ProgramCommand command = Started(installation.Path(), Start::Usual);
    command.ignoredSignals = {SIGHUP};
    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    SCOPED_TRACE(run.output);
    EXPECT_EQ(0, run.exitCode);
    for (auto waited = 0ms; waited < 20s && !fs::exists(shown); waited += 10ms)
        std::this_thread::sleep_for(10ms);
    std::ifstream in(shown);
    std::string label, mask;
    in >> label >> mask;
    ASSERT_EQ("SigIgn:", label) << "the game was not started";
    const unsigned long long ignored = std::stoull(mask, nullptr, 16);
    EXPECT_NE(0u, ignored & (1ull << (SIGHUP - 1))) << mask;
    for (const int signal : {SIGINT, SIGTERM})
        EXPECT_EQ(0u, ignored & (1ull << (signal - 1))) << strsignal(signal) << " " << mask;
}
}
