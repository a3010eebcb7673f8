// The end of a run while a session is open: the scripts end the engine, or
// hand the client over to the updater, at a moment of an account login on the
// fake platform, and the program must still end as a run without a login
// does, with 0 and no crash report, its session logged out where it had got
// that far.
#include "TestSupport/FakePlatform.h"
#include "TestSupport/ProgramRun.h"
#include "TestSupport/TempFolder.h"
#include "os/LaunchToken.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TestSupport::FakePlatform;

// Where a client of version 0.0.0 in the testing environment fetches its settings.
const char SettingsPath[] = "/Game/Kesh_mobile_test/data/0.0.0/Selvane/SelvaneLua/Setting.xml";

// Logs in with the platform's account once the first scene is entered (its
// components include the game room), and ends the engine, or hands over to
// the updater, when the case's script says so. "end-now" in the current
// folder ends it too: the test writes it at a moment only the servers see.
const char MainScript[] = R"(
local function finish(moment)
  release_print('ending the engine: ' .. moment)
  cc.Director:getInstance():endToLua()
end
local function handOver(moment)
  release_print('handing over to the updater: ' .. moment)
  local underWay = Selvane.GetPatchMgr():DoSwapApp()
  release_print('the hand-over is under way: ' .. tostring(underWay))
end
local ending = {}
local scheduler = cc.Director:getInstance():getScheduler()
scheduler:scheduleScriptFunc(function()
  local marker = io.open('end-now')
  if marker then
    marker:close()
    os.remove('end-now')
    finish('asked by the test')
  end
end, 0, false)

local function logIn()
  local net = Selvane.GetNetComp()
  local function failed(self, ...) release_print('login failed', ...) end
  net:RegisterCallback({
    OnConnected = function(self)
      release_print('logged in')
      ending.connected()
    end,
    OnConnectFailed = failed, OnAccessDenied = failed, OnFacebookLoginError = failed, OnLineLoginError = failed,
    OnYahooLoginStart = failed, OnWeChatLoginError = failed, OnAppleLoginError = failed,
  })
  net:StartLoginByAccount('tester', 'secret1', '0')
end

Selvane.GetModuleMgr():RegisterCallback({
  StartModule = function(self, id, param) end,
  EnterModule = function(self, id, param) logIn() end,
  IsReadyToStop = function(self, id) return {true} end,
  StopModule = function(self, id) end,
})
local core = Selvane.GetCore()
core:AddSceneModules(2, {13}, {10})
core:ChangeScene(2, 'start')
)";

// The room the platform offers, joined from the scripts; the moment of the
// join's answer.
const char JoinRoom[] = R"(
  local game = Selvane.GetGameComp()
  game:RegisterCallback({
    OnJoined = function(self, result) release_print('in the room') ending.joined() end,
    OnJoinFailed = function(self, result) release_print('join failed', result) end,
    OnLeft = function(self, reason) end,
    OnCurrencyExchange = function(self, reply) end,
    OnCommand = function(self, type, text) end,
  })
  game:Join('Drovik', { m_number = 1, m_phase = 1, m_contry = 1 })
)";

struct Moment
{
    const char* name;
    // The line with which the scripts say that they end the run.
    const char* ending;
    // Lua: what the scripts do once logged in and once in the room.
    std::string connected;
    std::string joined;
    // Sets the platform up before the run.
    std::function<void(FakePlatform&)> prepare;
    // Whether the moment has come at which the test ends the run (none: the
    // scripts end it); asked every 10 ms beside the run.
    std::function<bool(FakePlatform&)> endWhen;
    // What the platform must have seen of the client's end.
    std::function<void(FakePlatform&)> then;
    // Whether the scripts hand over to the updater rather than end the engine.
    bool handsOver = false;
};

void PrintTo(const Moment& moment, std::ostream* os)
{
    *os << moment.name;
}

void LoggedOut(FakePlatform& platform)
{
    EXPECT_TRUE(platform.Session().Base().WaitForFrame(21, 10s)) << "the session logs out";
}

void LoggedOutInTheRoom(FakePlatform& platform)
{
    EXPECT_TRUE(platform.Session().Base().WaitForFrame(18, 0s)) << "the join went out";
    LoggedOut(platform);
}

std::vector<Moment> Moments()
{
    return {
        {"connecting_to_the_base", "ending the engine: asked by the test", "", "",
            [](FakePlatform& platform) {
                // the base takes the connection and never answers it
                TestSupport::PlatformScript silent;
                silent.handshake.kind = TestSupport::PlatformHandshake::Kind::Silence;
                platform.Session().SetBaseRole(FakePlatform::RoomRole(), silent);
            },
            [](FakePlatform& platform) { return platform.Session().Base().WaitForFrame(1, 0ms).has_value(); },
            [](FakePlatform& platform) {
                EXPECT_TRUE(platform.Session().Base().WaitForClientEnd(1, 10s)) << "the connection is closed";
            }},
        {"logged_in", "ending the engine: logged in", "finish('logged in')", "", {}, {}, LoggedOut},
        {"in_a_room", "ending the engine: in the room", JoinRoom, "finish('in the room')", {}, {}, LoggedOutInTheRoom},
        {"hand_over_logged_in", "handing over to the updater: logged in", "handOver('logged in')", "", {}, {},
            LoggedOut, true},
        {"hand_over_in_a_room", "handing over to the updater: in the room", JoinRoom, "handOver('in the room')", {}, {},
            LoggedOutInTheRoom, true},
    };
}

class SessionEndSlowTest : public testing::TestWithParam<Moment>
{
protected:
    SessionEndSlowTest() : platform({}, FakePlatform::RoomRole()) {}

    void Write(const std::string& relative, const std::string& text)
    {
        const fs::path path = fs::path(folder.Path()) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // A stand-in updater in the installation: it records how it was started,
    // whole, once started.
    void InstallUpdater()
    {
        Write("Patchwell",
            "#!/bin/sh\necho \"$# [$*]\" > updater-started.part && mv updater-started.part updater-started\n");
        fs::permissions(fs::path(folder.Path()) / "Patchwell", fs::perms::owner_all);
    }

    // The stand-in's record; empty when it has not started within the bound.
    std::string UpdaterStart()
    {
        const fs::path record = fs::path(folder.Path()) / "updater-started";
        for (int i = 0; i < 1000 && !fs::exists(record); ++i)
            std::this_thread::sleep_for(10ms);
        std::ifstream file(record);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    TestSupport::TempFolder folder;
    FakePlatform platform;
};

TEST_P(SessionEndSlowTest, TheScriptsEndTheRunAndTheGameEndsWithZero)
{
    const Moment& moment = GetParam();
    InstallUpdater();
    const std::string settings = "<Settings><testing>" + platform.SettingsSection() + "</testing></Settings>";
    TestSupport::HttpReply served;
    served.body = settings;
    platform.Http().Route("GET", SettingsPath, served);
    Write("SelvaneLua/Setting.xml", settings);
    Write("SelvaneLua/WebEnvironment.xml", "<Environment><name>testing</name></Environment>");
    Write("SelvaneLua/main.lua", std::string(MainScript) + "function ending.connected()\n" + moment.connected +
                                     "\nend\nfunction ending.joined()\n" + moment.joined + "\nend\n");
    if (moment.prepare)
        moment.prepare(platform);

    std::atomic<bool> ended{false};
    std::thread asker;
    if (moment.endWhen)
        asker = std::thread([&] {
            while (!ended && !moment.endWhen(platform))
                std::this_thread::sleep_for(10ms);
            if (!ended)
                Write("end-now", "");
        });
    TestSupport::ProgramCommand command;
    command.program = DEMO_BUILD_DIR "/client/app/game";
    command.arguments = {std::string(os::kDefaultLaunchToken)};
    command.folder = folder.Path();
    command.environment = {{"VELMORA_LAUNCH_TOKEN", std::nullopt}, {"VELMORA_TRACE_LEVEL", "3"},
        {"VELMORA_TEST_CONTENT_HOST", platform.Http().Url("")}, {"VELMORA_CONTENT_HOST", platform.Http().Url("")}};
    command.limit = 90s;
    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    ended = true;
    if (asker.joinable())
        asker.join();

    SCOPED_TRACE(run.output);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(0, run.exitCode) << "ending signal " << run.endingSignal;
    EXPECT_NE(std::string::npos, run.output.find(moment.ending));
    EXPECT_EQ(std::string::npos, run.output.find("ERROR: ")) << "no crash report";
    for (const char* fault : {"Sanitizer", "runtime error:"})
        EXPECT_EQ(std::string::npos, run.output.find(fault)) << fault;
    moment.then(platform);
    if (moment.handsOver)
    {
        // The scripts go on after the call; the run ends after that frame.
        EXPECT_NE(std::string::npos, run.output.find("the hand-over is under way: true"));
        EXPECT_EQ("1 [game]\n", UpdaterStart()) << "the updater is started with the client's name";
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, SessionEndSlowTest, testing::ValuesIn(Moments()),
    [](const testing::TestParamInfo<Moment>& info) { return std::string(info.param.name); });
}
