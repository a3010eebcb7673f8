/*
 * Drives CoreStrategy scene changes from a Lua entry script and checks the order of states, module
 * callbacks and component lifecycles. The Prelude registers a callback table and a state listener
 * that append to the Lua tables calls and states. StartWith writes the Prelude and the test's own
 * lines as main.lua, then starts the framework. Take joins a table with ', ' and empties it, so
 * each check sees only what was recorded since the last one. Components made by the fixture's
 * factory write their lifecycle to log, and TakeLog swaps that log out.
 */
#include "FrameworkFixture.h"

#include "Selvane/BaseScene.h"
#include "Selvane/CompIds.h"

#include "cocos2d/Event.h"
#include "cocos2d/EventDispatcher.h"

#include <gtest/gtest.h>

using namespace SelvaneTest;

namespace
{
// The entry script registers a callback table that records every module call
// in calls and a listener that records every state as "target:state" in states;
// the test's own lines follow.
const char* const Prelude = R"(
calls = {}
states = {}
local function rec(...) calls[#calls + 1] = table.concat({...}, ' ') end
cb = {
  StartModule = function(self, id, p) rec('start', id, tostring(p)) end,
  EnterModule = function(self, id, p) rec('enter', id, tostring(p)) end,
  IsReadyToStop = function(self, id) return {true} end,
  StopModule = function(self, id) rec('stop', id) end,
  NotifyOnBackClick = function(self) rec('back') end,
  NotifyOnChangeSceneStart = function(self, id, from, to) rec('scene start', id, from .. '>' .. to) end,
  NotifyOnChangeSceneComplete = function(self, id, now) rec('scene complete', id, now) end,
}
Selvane.GetModuleMgr():RegisterCallback(cb)
core = Selvane.GetCore()
core:ListenChangeSceneState({ OnChangeSceneStateUpdated = function(id, state)
  states[#states + 1] = id .. ':' .. state end })
)";

class CoreStrategyTest : public FrameworkTest
{
protected:
    void StartWith(const std::string& entryScript)
    {
        // The entry script has to be on disk before Start. Core and compMgr are read from the root
        // only after it.
        WriteFile("SelvaneLua/main.lua", std::string(Prelude) + entryScript);
        Start();
        core = root()->GetCore();
        compMgr = root()->GetCompMgr();
    }

    // What was recorded since the last look, as one text.
    std::string Take(const std::string& list)
    {
        // Eval returns the joined text and the list is then reset in Lua, so taking the same list
        // again gives an empty string until more is recorded.
        std::string text = Eval("table.concat(" + list + ", ', ')");
        Run(list + " = {}");
        return text;
    }

    std::string States() { return Take("states"); }
    std::string Calls() { return Take("calls"); }

    Log TakeLog()
    {
        // Swapping hands back every entry so far and leaves the shared log empty for the next
        // step.
        Log taken;
        taken.swap(*log);
        return taken;
    }

    // Both stay null until StartWith sets them.
    std::shared_ptr<Selvane::CoreStrategy> core;
    std::shared_ptr<Selvane::CompMgr> compMgr;
};
}

// Scene 2 lists component 13 and module 100. State 4 for target 2 is already recorded when
// ChangeScene returns. States 5 and 6 follow for target 2, then 7 through 11 and finally 3 for
// target 0. After the frames the core is idle and the running engine scene has id 2. Only start
// and enter reach the module.
TEST_F(CoreStrategyTest, TheFirstChangeRunsEveryStateAndMakesTheEngineScene)
{
    factory->Make<FakeComp>(13);
    StartWith("core:AddSceneModules(2, {13}, {100})\n"
              "core:ChangeScene(2, 'p')\n"
              "seenInside = table.concat(states, ' ')");
    Frames(1);
    EXPECT_EQ("2:4", Eval("seenInside")) << "the change starts inside the script's call";
    Frames(15);
    EXPECT_EQ("2:4, 2:5, 2:6, 0:7, 0:8, 0:9, 0:10, 0:11, 0:3", States());
    EXPECT_EQ(Selvane::CoreStrategy::CS_IDLE, core->GetState());
    EXPECT_EQ(2, core->GetCurrentSceneId());
    auto* scene = dynamic_cast<Selvane::BaseScene*>(cocos2d::Director::getInstance()->getRunningScene());
    ASSERT_NE(nullptr, scene);
    EXPECT_EQ(2, scene->GetSceneId());
    EXPECT_EQ("start 100 p, enter 100 p", Calls()) << "no scene notifications on the first change";
    EXPECT_EQ((Log{"init 13", "start 13"}), *log);
}

// Component 14 and module 101 are listed by both scenes, so they survive the change, with 14 still
// the same object, and receive the scene start and complete notifications. Component 14 logs each
// notification twice. Meanwhile 13 is released, 100 stopped, and 15 and 102 started. Unlike the
// first change, state 7 also carries target 2.
TEST_F(CoreStrategyTest, AChangeKeepsWhatBothScenesListAndNotifiesIt)
{
    for (int id : {13, 14, 15})
        factory->Make<FakeComp>(id);
    StartWith("core:AddSceneModules(1, {13, 14}, {100, 101})\n"
              "core:AddSceneModules(2, {14, 15}, {101, 102})\n"
              "core:ChangeScene(1, 'one')");
    Frames(16);
    // Sixteen frames finish the first change, and taking the states, calls and log here discards
    // what it recorded.
    States();
    Calls();
    auto fourteen = compMgr->GetComp(14);
    TakeLog();

    // Run returns an empty text when the chunk raised no error.
    ASSERT_EQ("", Run("core:ChangeScene(2, 'two')"));
    Frames(16);
    EXPECT_EQ("2:4, 2:5, 2:6, 2:7, 0:8, 0:9, 0:10, 0:11, 0:3", States()) << "the engine scene is kept";
    EXPECT_EQ("stop 100, scene start 100 1>2, scene start 101 1>2, start 102 two, "
              "scene complete 101 2, enter 102 two",
        Calls());
    EXPECT_EQ((Log{"release 13", "scene start 1>2 14", "scene start 1>2 14", "init 15", "scene complete 2 14",
                  "scene complete 2 14", "start 15"}),
        TakeLog());
    EXPECT_EQ(fourteen, compMgr->GetComp(14));
    EXPECT_EQ(nullptr, compMgr->GetComp(13));
    EXPECT_EQ(2, core->GetCurrentSceneId());
}

// After 6 frames the first change is still going. Of the two requests made then, only scene 3 is
// carried out once that change ends, and scene 4 never appears in the states. Scene 3 lists no
// components, so leaving scene 2 releases 13.
TEST_F(CoreStrategyTest, ARequestDuringAChangeWaitsAndTheLastOneWins)
{
    factory->Make<FakeComp>(13);
    StartWith("core:AddSceneModules(2, {13}, {})\n"
              "core:AddSceneModules(3, {}, {})\n"
              "core:ChangeScene(2, 'p')");
    Frames(6);
    ASSERT_EQ("", Run("core:ChangeScene(4, 'lost')\n"
                      "core:ChangeScene(3, 'q')"));
    Frames(40);
    EXPECT_EQ("2:4, 2:5, 2:6, 0:7, 0:8, 0:9, 0:10, 0:11, 0:3, 3:4, 3:5, 3:6, 3:7, 0:8, 0:9, 0:10, 0:11, 0:3", States());
    EXPECT_EQ(3, core->GetCurrentSceneId());
    EXPECT_EQ((Log{"init 13", "start 13", "release 13"}), *log);
}

TEST_F(CoreStrategyTest, SceneZeroReleasesTheOldSceneAndLeavesTheEngineSceneUnnamed)
{
    factory->Make<FakeComp>(13);
    StartWith("core:AddSceneModules(2, {13}, {100})\n"
              "core:ChangeScene(2)");
    Frames(16);
    Calls();
    // ChangeScene here is called without a parameter. Module 100 is stopped and told of 2>0, but
    // nothing starts or enters afterwards.
    ASSERT_EQ("", Run("core:ChangeScene(0)"));
    Frames(16);
    EXPECT_EQ("stop 100, scene start 100 2>0", Calls());
    EXPECT_EQ((Log{"init 13", "start 13", "release 13"}), *log);
    EXPECT_EQ(0, core->GetCurrentSceneId());
    auto* scene = dynamic_cast<Selvane::BaseScene*>(cocos2d::Director::getInstance()->getRunningScene());
    ASSERT_NE(nullptr, scene);
    EXPECT_EQ(0, scene->GetSceneId());
}

// Scene 1 lists 5, 9, 10 and 12, yet the log shows 6 initialised, given search paths and started
// as well, and the change still reaches idle.
TEST_F(CoreStrategyTest, StartUpComponentsListedByAScenesStayAlive)
{
    factory->Make<FakeComp>(Selvane::COMP_NET);
    factory->Make<FakeComp>(Selvane::COMP_COUNTER);
    factory->Make<FakeFileManager>(Selvane::COMP_FILE_MANAGER);
    StartWith("core:AddSceneModules(1, {5, 9, 10, 12}, {})\n"
              "core:AddSceneModules(2, {9}, {})\n"
              "core:ChangeScene(1)");
    // The pointer is kept to check that the first change does not replace this component.
    auto net = compMgr->GetComp(Selvane::COMP_NET);
    Frames(16);
    EXPECT_EQ(Selvane::CoreStrategy::CS_IDLE, core->GetState()) << "the change does not hang at adding";
    EXPECT_EQ(net, compMgr->GetComp(Selvane::COMP_NET));
    EXPECT_EQ((Log{"init 5", "init 6", "init 9", "search paths 6", "start 5", "start 6", "start 9"}), TakeLog());

    // Scene 2 lists only 9, so the net component is released while the counter and file manager
    // remain.
    ASSERT_EQ("", Run("core:ChangeScene(2)"));
    Frames(16);
    EXPECT_EQ(2, core->GetCurrentSceneId());
    EXPECT_EQ(nullptr, compMgr->GetComp(Selvane::COMP_NET)) << "scene 2 does not list it";
    EXPECT_NE(nullptr, compMgr->GetComp(Selvane::COMP_COUNTER));
    EXPECT_NE(nullptr, compMgr->GetComp(Selvane::COMP_FILE_MANAGER)) << "resident";
}

TEST_F(CoreStrategyTest, RepeatedIdsOfADeclarationCollapseOnlyWhenAdjacent)
{
    factory->Make<FakeComp>(Selvane::COMP_FILE_MANAGER);
    factory->Make<FakeComp>(Selvane::COMP_LOCALE_MGR);
    // Scene 1 declares 6, 6, 7, 6: the adjacent pair of 6s collapses but the trailing 6 does not.
    StartWith("core:AddSceneModules(1, {6, 6, 7, 6}, {})\n"
              "core:ChangeScene(1)");
    Frames(16);
    TakeLog();
    ASSERT_EQ("", Run("core:ChangeScene(3)"));
    // Four frames are enough for the scene start notifications to be logged.
    Frames(4);
    EXPECT_EQ(
        (Log{"scene start 1>3 6", "scene start 1>3 7", "scene start 1>3 6", "scene start 1>3 7", "scene start 1>3 6"}),
        TakeLog())
        << "every started component, then the resident ones as listed: 6, 7, 6";
}

// A key other than back reaches no one. The back key calls NotifyOnBackClick once, and the
// observer component logs 'back 11'.
TEST_F(CoreStrategyTest, TheBackKeyReachesModulesAndComponents)
{
    factory->Make<FakeObserverComp>(11);
    StartWith("core:AddSceneModules(1, {11}, {})\n"
              "core:ChangeScene(1)");
    Frames(16);
    TakeLog();
    auto* dispatcher = cocos2d::Director::getInstance()->getEventDispatcher();
    cocos2d::EventKeyboard other(cocos2d::EventKeyboard::KeyCode::KEY_NONE, false);
    dispatcher->dispatchEvent(&other);
    cocos2d::EventKeyboard back(cocos2d::EventKeyboard::KeyCode::KEY_BACK, false);
    dispatcher->dispatchEvent(&back);
    EXPECT_EQ("back", Calls());
    EXPECT_EQ((Log{"back 11"}), TakeLog());
}

TEST_F(CoreStrategyTest, AFailingListenerDoesNotStopTheChange)
{
    // This listener raises on every state, and the Prelude's listener is registered alongside it.
    // The change still ends idle on scene 1.
    StartWith("core:ListenChangeSceneState({ OnChangeSceneStateUpdated = function() error('watcher broke') end })\n"
              "core:ChangeScene(1)");
    Frames(16);
    EXPECT_EQ(Selvane::CoreStrategy::CS_IDLE, core->GetState());
    EXPECT_EQ(1, core->GetCurrentSceneId());
}

// A scene left before all its modules entered (the change was asked for as
// the first one started, and modules start one a frame): those only started
// are stopped with the others, those still waiting never start, and none of
// them starts or enters in the next scene.
TEST_F(CoreStrategyTest, ModulesOfASceneLeftBeforeTheyEnteredAreStoppedNotCarriedOver)
{
    // Module 100's start callback is wrapped so that, as it starts, it asks for scene 2.
    StartWith("core:AddSceneModules(1, {}, {100, 101, 102, 103, 104, 105, 106, 107})\n"
              "core:AddSceneModules(2, {}, {200})\n"
              "local start = cb.StartModule\n"
              "cb.StartModule = function(self, id, p)\n"
              "  start(self, id, p)\n"
              "  if id == 100 then core:ChangeScene(2, 'two') end\n"
              "end\n"
              "core:ChangeScene(1, 'one')");
    Frames(40);
    EXPECT_EQ(2, core->GetCurrentSceneId());
    // Module 107 never starts, yet it is still told of 1>2 along with the others, and no scene 1
    // module ever enters.
    EXPECT_EQ("start 100 one, start 101 one, start 102 one, start 103 one, start 104 one, start 105 one, "
              "start 106 one, stop 100, stop 101, stop 102, stop 103, stop 104, stop 105, stop 106, "
              "scene start 100 1>2, scene start 101 1>2, scene start 102 1>2, scene start 103 1>2, "
              "scene start 104 1>2, scene start 105 1>2, scene start 106 1>2, scene start 107 1>2, "
              "start 200 two, enter 200 two",
        Calls());
}
