/*
 * Runs a whole application through cocos2d::Application::run for a bounded number of unpaced
 * frames, then checks what the entry scripts, modules and components did. TestApplication starts
 * the framework from applicationDidFinishLaunching with the fixture's factory and forwards the
 * background and foreground events. FrameBudget sets the environment variables that bound the loop
 * and removes them when it goes out of scope. PreLoad defines Game.Seen, which Main uses to record
 * starts, enters, stops, scene notifications and states. Main is written enciphered as main.lua.
 */
#include "FrameworkFixture.h"

#include "Selvane/CompIds.h"
#include "Selvane/Notifications.h"

#include "cocos2d/Application.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace SelvaneTest;

namespace
{
// The application as the client builds it: the framework starts once the
// engine has launched, and the background events reach it.
class TestApplication : public cocos2d::Application
{
public:
    explicit TestApplication(std::shared_ptr<Selvane::CompFactory> factory) : m_factory(std::move(factory)) {}

    bool applicationDidFinishLaunching() override
    {
        // The framework starts once per launch, with the factory given at construction.
        Selvane::Baal::GetInstance()->Start(m_factory);
        return true;
    }
    void applicationDidEnterBackground() override { Selvane::NotifyOnAppEnterBackground(); }
    void applicationWillEnterForeground() override { Selvane::NotifyOnAppEnterForeground(); }

private:
    std::shared_ptr<Selvane::CompFactory> m_factory;
};

// Runs the engine loop for a fixed number of frames, back to back.
class FrameBudget
{
public:
    explicit FrameBudget(int frames)
    {
        // These must be set before run is called, which is why the budget object is built before
        // the application.
        setenv("VELMORA_ENGINE_FRAMES", std::to_string(frames).c_str(), 1);
        setenv("VELMORA_ENGINE_UNPACED", "1", 1);
    }
    ~FrameBudget()
    {
        unsetenv("VELMORA_ENGINE_FRAMES");
        unsetenv("VELMORA_ENGINE_UNPACED");
    }
};

const char* const PreLoad = R"(
Game = { seen = {}, failures = 0 }
function Game.Seen(...) Game.seen[#Game.seen + 1] = table.concat({...}, ' ') end
)";

// Scene 1 runs modules 10 and 11 with component 9; module 11 asks for scene 2
// as it enters, which runs modules 11 and 12 with component 13.
const char* const Main = R"(
local see = Game.Seen
Selvane.GetDebugComp():SetExceptionRcvFunc(function(text, kind)
  Game.failures = Game.failures + 1
  Game.lastFailure = text
end)
local core = Selvane.GetCore()
core:AddSceneModules(1, {9}, {10, 11})
core:AddSceneModules(2, {13}, {11, 12})
core:ListenChangeSceneState({ OnChangeSceneStateUpdated = function(id, state) see('state', id, state) end })
Selvane.GetModuleMgr():RegisterCallback({
  StartModule = function(self, id, p) see('start', id, p) end,
  EnterModule = function(self, id, p)
    see('enter', id, p)
    if id == 11 and p == 'first' then core:ChangeScene(2, 'second') end
  end,
  IsReadyToStop = function(self, id) return {true} end,
  StopModule = function(self, id) see('stop', id) end,
  NotifyOnChangeSceneStart = function(self, id, from, to) see('leaving', id, from, to) end,
  NotifyOnChangeSceneComplete = function(self, id, now) see('arrived', id, now) end,
})
see('main ran')
core:ChangeScene(1, 'first')
)";

class FailingProcessComp : public FakeProcessComp
{
public:
    // Setting fail on the base makes every processing step of this component report an error.
    FailingProcessComp(int id, std::shared_ptr<Log> log) : FakeProcessComp(id, std::move(log)) { fail = true; }
};

class EndToEndTest : public FrameworkTest
{};
}

TEST_F(EndToEndTest, EntryScriptsDriveScenesAndModulesOnTheEngineLoop)
{
    WriteFile("SelvaneLua/PreLoad.lua", PreLoad);
    WriteFile("SelvaneLua/main.lua", Encipher(Main));
    factory->Make<FakeComp>(Selvane::COMP_COUNTER);
    factory->Make<FakeComp>(Selvane::COMP_GAME);
    // fails on every frame, which must not stop the frames
    factory->Make<FailingProcessComp>(Selvane::COMP_RESOURCE_MANAGER);

    {
        // The inner scope ends the application and removes the frame budget before any check runs.
        FrameBudget budget(60);
        TestApplication application(factory);
        EXPECT_EQ(0, application.run());
    }
    // L is taken from the engine's Lua stack after run, for the evaluations below.
    L = cocos2d::LuaEngine::getInstance()->getLuaStack()->getLuaState();

    // Module 11 asks for scene 2 as it enters, so state 4 of the second change follows right after
    // 'enter 11 first'. Both scenes list 11, so it is neither stopped nor started again and only
    // gets leaving and arrived. Module 10 is stopped and 12 started.
    EXPECT_EQ("main ran, state 1 4, state 1 5, state 1 6, state 0 7, state 0 8, state 0 9, start 10 first, "
              "state 0 10, start 11 first, state 0 11, enter 10 first, state 0 3, enter 11 first, "
              "state 2 4, stop 10, state 2 5, leaving 10 1 2, leaving 11 1 2, state 2 6, state 2 7, state 0 8, "
              "state 0 9, start 12 second, state 0 10, arrived 11 2, state 0 11, enter 12 second, state 0 3",
        Eval("table.concat(Game.seen, ', ')"));
    EXPECT_EQ(2, root()->GetCore()->GetCurrentSceneId());
    // Components 3 and 9 start for scene 1. On leaving, 9 is released and 13 started, while 3 gets
    // both the scene start and complete notifications.
    EXPECT_EQ((Log{"init 3", "init 9", "start 3", "start 9", "release 9", "scene start 1>2 3", "init 13",
                  "scene complete 2 3", "start 13"}),
        [&] {
            Log lifecycle;
            for (const auto& entry : *log)
                if (entry.rfind("process", 0) != 0)
                    lifecycle.push_back(entry);
            return lifecycle;
        }());

    // Component 3 is processed on 59 of the 60 frames, and each failing step reaches the receiver
    // as one failure, so the two counts match.
    auto ticks = std::count(log->begin(), log->end(), "process 3");
    EXPECT_EQ(59, ticks) << "from the frame after its initialisation to the last";
    EXPECT_EQ(std::to_string(ticks), Eval("Game.failures"));
    // The failure text names Processor::Tick with a bracketed number, then carries the component's
    // own message on the next line.
    EXPECT_EQ("Selvane::Processor::Tick [", Eval("Game.lastFailure").substr(0, 26));
    EXPECT_NE(std::string::npos, Eval("Game.lastFailure").find("] \nprocess 3: process broke"));
}
