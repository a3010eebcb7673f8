// The end of a run while the scripts' unzips and writes still wait on the
// thread pool, the script still holding the component that queued them (its
// global G): the end says that it waits, carries every one of them out and
// ends with 0; a signal during the wait ends the game at once.
//
// Three of the unzips read pipes, which hold the pool's three threads until
// the test opens the pipes: every other task is still queued when the engine
// ends, and the test lets the pool go only once the end's wait has begun.
#include "TestSupport/ContentFolderBuilder.h"
#include "TestSupport/HttpTestServer.h"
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
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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

// The game started by the updater in the installation, unpaced, with no
// content server to fetch the settings from.
TestSupport::ProgramCommand GameIn(const std::string& installation)
{
    TestSupport::ProgramCommand command;
    command.program = DEMO_BUILD_DIR "/client/app/game";
    command.arguments = {std::string(os::kDefaultLaunchToken)};
    command.folder = installation;
    command.environment = {{"VELMORA_LAUNCH_TOKEN", std::nullopt}, {"VELMORA_ENGINE_UNPACED", "1"},
        {"VELMORA_TRACE_LEVEL", "3"}, {"VELMORA_TEST_CONTENT_HOST", "http://127.0.0.1:1"},
        {"VELMORA_CONTENT_HOST", "http://127.0.0.1:1"}};
    command.limit = 90s;
    return command;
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
        TestSupport::ProgramCommand command = GameIn(folder.Path());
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
    // The start's voice may say what it waits for too, on a slow machine.
    EXPECT_EQ(run.output.find("queued file task"), run.output.rfind("queued file task")) << "one line";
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

// The end of a run while the content sync or a script's download is under
// way, the scripts holding the components: an unpack under way is carried
// out by the end's one wait, whether the scripts end the engine or hand over
// to the updater (whose call returns at once), so the folder holds every new
// file; a transfer under way ends with the run and leaves no partial file;
// no hidden piece stays. A run killed meanwhile leaves pieces that the next
// start removes.
namespace
{
constexpr int kEntries = 10000;
const char kStandInUpdater[] =
    "#!/bin/sh\necho started > updater-started.part && mv updater-started.part updater-started\n";

// Ends the engine, or hands over to the updater, when the test writes
// "end-now" ("hand over" in it for the latter).
const char kEndingScript[] = R"(
local pm = Selvane.GetPatchMgr()
local G = Selvane.GetGlobalFuncComp()
cc.Director:getInstance():getScheduler():scheduleScriptFunc(function()
  local marker = io.open('end-now')
  if not marker then return end
  local how = marker:read('*a')
  marker:close()
  os.remove('end-now')
  if how == 'hand over' then
    release_print('handing over to the updater')
    release_print('the hand-over is under way: ' .. tostring(pm:DoSwapApp()))
  else
    release_print('ending the engine')
    cc.Director:getInstance():endToLua()
  end
end, 0, false)
)";

// The content folder "Big" of the lobby, checked and then downloaded.
const char kSync[] = R"(
pm:AddSceneRequireData(1, 'Lobby', 'Big', true)
pm:CheckSceneVersionData2(1, {
  OnProgress = function() end,
  OnGameVersionResoult = function(self, scene, ok, upToDate, reason)
    release_print('content check', ok, upToDate, reason)
    pm:DownloadSceneData(1, {OnProgress = function() end, OnResult = function(self, scene, ok, upToDate, reason)
      release_print('content download', ok, reason, pm:GetFailMessage())
    end})
  end,
}, '/VersionV2.json')
)";

const char kScriptDownload[] = R"(
G:DownloadAsync({url = DOWNLOAD_URL, savePath = 'dl/big.bin', onComplete = function(ok) release_print('downloaded', ok) end})
)";

std::string Entry(int i)
{
    return "f" + std::to_string(100000 + i).substr(1) + ".txt";
}

// Whether a name below the folder is hidden (a piece of a write, an
// extraction's staging or set-aside copy, the sync's staging folder).
bool HiddenBelow(const std::string& folder, const std::function<bool(const std::string&)>& wanted)
{
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (const std::string name = it->path().filename().string(); name.starts_with('.') && wanted(name))
            return true;
    return false;
}

std::vector<std::string> HiddenNamesBelow(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with('.'))
            names.push_back(fs::relative(it->path(), folder).string());
    return names;
}

// What is under way when the run ends: the sync's unpack of its archive, or
// the sync's transfer of a file that never ends coming, or a script's
// download of such a file.
enum class UnderWay
{
    Unpack,
    SyncTransfer,
    ScriptDownload,
};

struct ContentEnding
{
    const char* name;
    UnderWay underWay;
    // "end" or "hand over" (written to end-now), or "kill".
    const char* how;
    // After a kill, the next start is the usual one: the game without the
    // launch token, which starts the updater, which starts the game.
    bool usualStart = false;

    bool Sync() const { return underWay != UnderWay::ScriptDownload; }
    bool Kill() const { return std::string_view(how) == "kill"; }
};

void PrintTo(const ContentEnding& ending, std::ostream* os)
{
    *os << ending.name;
}

// An extraction's staging folder, or the new and old copies beside the files it places.
bool UnpackUnderWay(const TestSupport::TempFolder& folder)
{
    return HiddenBelow(folder / "Big", [](const std::string& name) {
        return name.ends_with(".staging") || name.ends_with(".new") || name.ends_with(".old");
    });
}

bool SetAsideCopies(const TestSupport::TempFolder& folder)
{
    return HiddenBelow(folder / "Big", [](const std::string& name) { return name.ends_with(".old"); });
}

bool PartialScriptDownload(const TestSupport::TempFolder& folder)
{
    return HiddenBelow(folder / "dl", [](const std::string& name) { return name.ends_with(".tmp"); });
}

bool PartialSyncDownload(const TestSupport::TempFolder& folder)
{
    return HiddenBelow(folder / "Big", [](const std::string& name) { return name.ends_with(".tmp"); });
}

// The moment the test ends the run at, as the installation shows it: for a
// kill, once the unpack sets old copies aside.
bool MomentCame(const ContentEnding& ending, const TestSupport::TempFolder& folder)
{
    switch (ending.underWay)
    {
    case UnderWay::Unpack:
        return ending.Kill() ? SetAsideCopies(folder) : UnpackUnderWay(folder);
    case UnderWay::SyncTransfer:
        return PartialSyncDownload(folder);
    case UnderWay::ScriptDownload:
        return PartialScriptDownload(folder);
    }
    return false;
}

class GameEndContentSlowTest : public testing::TestWithParam<ContentEnding>
{
protected:
    GameEndContentSlowTest()
    {
        TestSupport::ContentFolderBuilder published(fs::path(server.Path()) / "0.0.0/Lobby/Big");
        if (GetParam().underWay == UnderWay::SyncTransfer)
        {
            published.List("/big.bin", std::string(32, '0'));
            m_http.Route("GET", "/c/0.0.0/Lobby/Big/big.bin", Endless());
        }
        else
        {
            std::vector<TestSupport::ZipEntry> entries;
            for (int i = 0; i < kEntries; ++i)
                entries.push_back({Entry(i), "new " + std::to_string(i)});
            published.AddZip("/pack.zip", entries);
        }
        published.WriteMap("VersionV2.json");
        m_http.ServeFolder("/c", server.Path());
        m_http.Route("GET", "/big.bin", Endless());

        for (int i = 0; i < kEntries; ++i)
            installation.Write("Big/" + Entry(i), "old " + std::to_string(i));
        installation.Write("SelvaneLua/WebEnvironment.xml", "<Environment><name>testing</name></Environment>");
        installation.Write("SelvaneLua/Setting.xml",
            "<Settings><testing><patchWithCDN2>" + m_http.Url("/c/%s/%s/%s") + "</patchWithCDN2></testing></Settings>");
        installation.Write("Patchwell", kStandInUpdater);
        fs::permissions(installation / "Patchwell", fs::perms::owner_all);
        std::string script = std::string("DOWNLOAD_URL = '") + m_http.Url("/big.bin") + "'\n" + kEndingScript;
        script += GetParam().Sync() ? kSync : kScriptDownload;
        installation.Write("SelvaneLua/main.lua", script);
    }

    static TestSupport::HttpReply Endless()
    {
        TestSupport::HttpReply reply;
        reply.stream = TestSupport::HttpStream{std::uint64_t{1} << 30, 64 * 1024, 20ms};
        return reply;
    }

    // Runs the game; once the moment has come, the run ends as the case says.
    TestSupport::ProgramRun Run(const ContentEnding& ending)
    {
        TestSupport::ProgramCommand command = GameIn(installation.Path());
        std::atomic<bool> ended{false};
        std::thread asker;
        if (ending.Kill())
        {
            command.signal = SIGKILL;
            command.signalWhen = [&] { return MomentCame(ending, installation); };
        }
        else
            asker = std::thread([&] {
                while (!ended && !MomentCame(ending, installation))
                    std::this_thread::sleep_for(10ms);
                // Written beside and renamed in: the game's look each frame
                // never finds the marker empty.
                if (!ended)
                {
                    installation.Write("end-now.part", ending.how);
                    std::filesystem::rename(installation / "end-now.part", installation / "end-now");
                }
            });
        const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
        ended = true;
        if (asker.joinable())
            asker.join();
        return run;
    }

    // How many of the folder's files hold their new and their old content.
    std::pair<int, int> NewAndOld() const
    {
        int fresh = 0;
        int old = 0;
        for (int i = 0; i < kEntries; ++i)
        {
            const std::string content = installation.Read("Big/" + Entry(i));
            fresh += content == "new " + std::to_string(i);
            old += content == "old " + std::to_string(i);
        }
        return {fresh, old};
    }

    TestSupport::TempFolder installation;
    TestSupport::TempFolder server;

private:
    TestSupport::HttpTestServer m_http;
};

TEST_P(GameEndContentSlowTest, TheEndLeavesTheFolderWholeAndNoPartialFile)
{
    const ContentEnding& ending = GetParam();
    const TestSupport::ProgramRun run = Run(ending);
    SCOPED_TRACE(run.output);
    ASSERT_FALSE(run.timedOut);
    for (const char* fault : {"FAIL", "not done", "ERROR: ", "Sanitizer", "runtime error:", "doesn't join"})
        EXPECT_EQ(std::string::npos, run.output.find(fault)) << fault;
    EXPECT_EQ(0, run.exitCode) << "ending signal " << run.endingSignal;

    const std::size_t waiting = run.output.find("waiting for 1 queued file task, 60 s at most\n");
    EXPECT_EQ(run.output.find("waiting for"), run.output.rfind("waiting for")) << "one line";
    if (ending.underWay == UnderWay::Unpack)
    {
        // The unpack under way is carried out by the end's wait.
        ASSERT_NE(std::string::npos, waiting);
        EXPECT_EQ(std::make_pair(kEntries, 0), NewAndOld());
    }
    else
    {
        // A transfer under way just ends.
        EXPECT_EQ(std::string::npos, run.output.find("waiting for"));
        EXPECT_EQ(std::make_pair(0, kEntries), NewAndOld());
    }
    if (std::string_view(ending.how) == "hand over")
    {
        // The call returned at once; the end's wait came after it.
        const std::size_t underWay = run.output.find("the hand-over is under way: true");
        ASSERT_NE(std::string::npos, underWay);
        EXPECT_LT(underWay, waiting);
        for (int i = 0; i < 1000 && !fs::exists(installation / "updater-started"); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ("started\n", installation.Read("updater-started"));
    }
    EXPECT_EQ(std::vector<std::string>{}, HiddenNamesBelow(installation / "Big"));
    EXPECT_FALSE(fs::exists(installation / "Big/big.bin"));
    if (!ending.Sync())
    {
        EXPECT_EQ(std::vector<std::string>{}, installation.Snapshot("dl")) << "no partial file, no file";
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, GameEndContentSlowTest,
    testing::Values(ContentEnding{"unpack_under_way", UnderWay::Unpack, "end"},
        ContentEnding{"hand_over_while_an_unpack_is_under_way", UnderWay::Unpack, "hand over"},
        ContentEnding{"transfer_of_the_sync_under_way", UnderWay::SyncTransfer, "end"},
        ContentEnding{"download_of_a_script_under_way", UnderWay::ScriptDownload, "end"},
        ContentEnding{"hand_over_while_a_download_of_a_script_is_under_way", UnderWay::ScriptDownload, "hand over"}),
    [](const testing::TestParamInfo<ContentEnding>& info) { return std::string(info.param.name); });

// The game and the updater of this build in the installation, the updater
// configured to fetch nothing and start the game.
void InstallTheRealPrograms(const TestSupport::TempFolder& installation)
{
    for (const char* program : {"client/app/game", "updater/Patchwell"})
    {
        const fs::path built = fs::path(DEMO_BUILD_DIR) / program;
        const fs::path installed = installation / built.filename().string();
        fs::remove(installed);
        std::error_code error;
        fs::create_hard_link(built, installed, error);
        if (error)
            fs::copy_file(built, installed);
    }
    installation.Write("Patchwell.ccfg", "exe=game\ntempdir=download\n");
}

// A run killed while an unpack places its files, while the sync's transfer
// comes, or while a script's download comes, leaves its pieces; the next
// start removes them, whether the game started with the launch token or the
// usual way (through the updater, whose clean-up clears the game's pieces
// too), and a file whose old copy was set aside has that copy or the new
// one, never none. The killed run leaves the record once they went.
class GameRestartContentSlowTest : public GameEndContentSlowTest
{};

TEST_P(GameRestartContentSlowTest, TheNextStartRemovesTheKilledRunsPieces)
{
    const ContentEnding& ending = GetParam();
    const TestSupport::ProgramRun killed = Run(ending);
    ASSERT_EQ(SIGKILL, killed.endingSignal) << killed.output;
    ASSERT_TRUE(MomentCame(ending, installation)) << "the pieces are there to be removed";

    installation.Write("SelvaneLua/main.lua", "release_print('the game runs')\ncc.Director:getInstance():endToLua()\n");
    TestSupport::ProgramCommand start = GameIn(installation.Path());
    if (ending.usualStart)
    {
        InstallTheRealPrograms(installation);
        start.program = installation / "game";
        start.arguments.clear();
    }
    const TestSupport::ProgramRun next = TestSupport::RunProgram(start);
    SCOPED_TRACE(next.output);
    EXPECT_EQ(0, next.exitCode) << "ending signal " << next.endingSignal;
    EXPECT_NE(std::string::npos, next.output.find("the game runs"));
    // Whoever starts first clears them, with its word.
    const std::string cleared = ending.usualStart ? "\ncleared " : "\ngame: cleared ";
    EXPECT_NE(std::string::npos, ("\n" + next.output).find(cleared));
    EXPECT_EQ(std::vector<std::string>{}, installation.Snapshot(".runs"));
    const auto [fresh, old] = NewAndOld();
    EXPECT_EQ(kEntries, fresh + old) << fresh << " new, " << old << " old";
    // The sync's own staging folder stays for its next sync to empty.
    std::vector<std::string> pieces;
    for (const std::string& name : HiddenNamesBelow(installation / "Big"))
        if (name.ends_with(".old") || name.ends_with(".new") || name.ends_with(".staging") || name.ends_with(".tmp"))
            pieces.push_back(name);
    EXPECT_EQ(0u, pieces.size()) << "the first: " << (pieces.empty() ? "" : pieces.front());
    EXPECT_FALSE(PartialScriptDownload(installation));
    EXPECT_FALSE(PartialSyncDownload(installation));
}

INSTANTIATE_TEST_SUITE_P(Kills, GameRestartContentSlowTest,
    testing::Values(ContentEnding{"killed_while_an_unpack_places_its_files", UnderWay::Unpack, "kill"},
        ContentEnding{"killed_while_a_download_of_a_script_comes", UnderWay::ScriptDownload, "kill"},
        ContentEnding{"killed_while_the_sync_transfer_comes", UnderWay::SyncTransfer, "kill"},
        ContentEnding{
            "killed_while_an_unpack_places_its_files_then_started_the_usual_way", UnderWay::Unpack, "kill", true},
        ContentEnding{"killed_while_a_download_of_a_script_comes_then_started_the_usual_way", UnderWay::ScriptDownload,
            "kill", true},
        ContentEnding{
            "killed_while_the_sync_transfer_comes_then_started_the_usual_way", UnderWay::SyncTransfer, "kill", true}),
    [](const testing::TestParamInfo<ContentEnding>& info) { return std::string(info.param.name); });
}
