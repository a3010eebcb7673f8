// The end of a run while the scripts' unzips and writes still wait on the
// thread pool, the script still holding the component that queued them (its
// global G): the end says that it waits, carries every one of them out and
// ends with 0; a signal during the wait ends the game at once.
//
// Three of the unzips read pipes, which hold the pool's three threads until
// the test opens the pipes: every other task is still queued when the engine
// ends, and the test lets the pool go only once the end's wait has begun.
#include "TestSupport/ProgramRun.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/ZipBuilder.h"
#include "os/LaunchToken.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kPipes = 3;
constexpr int kWrites = 20;
constexpr int kUnpacks = 5;

const char QueuingScript[] = R"(
G = Selvane.GetGlobalFuncComp()
for i = 1, 3 do G:UnzipAsync('pipe' .. i .. '.zip', 'piped' .. i, nil) end
for i = 1, 20 do G:WriteFileAsync('saved' .. i .. '.txt', 'settings ' .. i, nil) end
for i = 1, 5 do G:UnzipAsync('pack.zip', 'unpacked' .. i, nil) end
release_print('ending the engine')
cc.Director:getInstance():endToLua()
)";

const std::string kWaitingLine = "waiting for 28 queued file tasks, 60 s at most";

struct EndingBy
{
    const char* name;
    // Sent once the end's wait has begun; 0: the test opens the pipes instead.
    int signal;
};

void PrintTo(const EndingBy& ending, std::ostream* os)
{
    *os << ending.name;
}

class GameEndSlowTest : public testing::TestWithParam<EndingBy>
{
protected:
    GameEndSlowTest()
    {
        folder.Write("SelvaneLua/main.lua", QueuingScript);
        TestSupport::WriteZip(folder / "pack.zip", {{"a.txt", "unpacked"}});
        for (int i = 1; i <= kPipes; ++i)
            EXPECT_EQ(0, ::mkfifo(Pipe(i).c_str(), 0600));
    }

    ~GameEndSlowTest() override
    {
        for (int fd : m_opened)
            ::close(fd);
    }

    std::string Pipe(int i) const { return folder / ("pipe" + std::to_string(i) + ".zip"); }

    // Opened for reading and writing, a pipe never blocks its opener, and
    // every unzip that opens it goes on (to find no archive there).
    void OpenPipes()
    {
        std::lock_guard lock(m_mutex);
        if (!m_opened.empty())
            return;
        for (int i = 1; i <= kPipes; ++i)
            m_opened.push_back(::open(Pipe(i).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    }

    TestSupport::ProgramRun Run(int signal)
    {
        TestSupport::ProgramCommand command;
        command.program = DEMO_BUILD_DIR "/client/app/game";
        command.arguments = {std::string(os::kDefaultLaunchToken)};
        command.folder = folder.Path();
        command.environment = {{"VELMORA_LAUNCH_TOKEN", std::nullopt}, {"VELMORA_ENGINE_UNPACED", "1"},
            {"VELMORA_TRACE_LEVEL", "3"}, {"VELMORA_TEST_CONTENT_HOST", "http://127.0.0.1:1"},
            {"VELMORA_CONTENT_HOST", "http://127.0.0.1:1"}};
        command.limit = 90s;
        command.onLine = [this, signal](const std::string& line, pid_t) {
            if (line.find(kWaitingLine) == std::string::npos)
                return;
            m_waiting = true;
            if (signal == 0)
                OpenPipes();
        };
        if (signal != 0)
        {
            command.signal = signal;
            command.signalWhen = [this] { return m_waiting.load(); };
        }
        return TestSupport::RunProgram(command);
    }

    TestSupport::TempFolder folder;

private:
    std::mutex m_mutex;
    std::atomic<bool> m_waiting{false};
    std::vector<int> m_opened;
};

TEST_P(GameEndSlowTest, TheEndWaitsForTheQueuedFileTasksAndASignalEndsTheWait)
{
    const EndingBy& ending = GetParam();
    const TestSupport::ProgramRun run = Run(ending.signal);
    SCOPED_TRACE(run.output);
    ASSERT_FALSE(run.timedOut);
    EXPECT_NE(std::string::npos, run.output.find("ending the engine"));
    EXPECT_NE(std::string::npos, run.output.find(kWaitingLine + "\n"));
    EXPECT_EQ(run.output.find("waiting for"), run.output.rfind("waiting for")) << "one line";
    for (const char* fault : {"FAIL", "not done", "ERROR: ", "Sanitizer", "runtime error:"})
        EXPECT_EQ(std::string::npos, run.output.find(fault)) << fault;
    if (ending.signal != 0)
    {
        EXPECT_EQ(std::nullopt, run.exitCode);
        EXPECT_EQ(ending.signal, run.endingSignal);
        ASSERT_TRUE(run.signalledAt);
        EXPECT_LT(run.took - *run.signalledAt, 3s) << "the wait ends at once";
        return;
    }
    EXPECT_EQ(0, run.exitCode) << "ending signal " << run.endingSignal;
    for (int i = 1; i <= kWrites; ++i)
        EXPECT_EQ("settings " + std::to_string(i), folder.Read("saved" + std::to_string(i) + ".txt")) << i;
    for (int i = 1; i <= kUnpacks; ++i)
        EXPECT_EQ("unpacked", folder.Read("unpacked" + std::to_string(i) + "/a.txt")) << i;
}

INSTANTIATE_TEST_SUITE_P(Endings, GameEndSlowTest,
    testing::Values(EndingBy{"every_task_carried_out", 0}, EndingBy{"sigterm_during_the_wait", SIGTERM},
        EndingBy{"sigint_during_the_wait", SIGINT}),
    [](const testing::TestParamInfo<EndingBy>& info) { return std::string(info.param.name); });
}
