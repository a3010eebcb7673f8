/*
 * Tests ModuleMgr, which drives Lua modules through start, enter and stop, one Process call at a
 * time, through a registered callback table. The fixture starts the framework so the error sink
 * exists. It then defines cb, whose functions append their name and arguments to calls, and
 * answers, which lets a test choose per id what IsReadyToStop returns. Register must run before
 * anything else takes effect. Calls reads and clears the record, so each check sees only the calls
 * made since the last one.
 */
#include "FrameworkFixture.h"

#include "Selvane/ModuleMgr.h"

#include <gtest/gtest.h>

using Selvane::ModuleMgr;

namespace
{
// A module manager of its own, driven frame by frame, with a callback table
// that records every call in the Lua list calls.
class ModuleMgrTest : public FrameworkTest
{
protected:
    ModuleMgrTest()
    {
        Start();
        Frames(1);
        CatchErrors();
        // NotifyOnChangeSceneComplete raises on purpose, to show that errors in notifications are
        // dropped rather than reported.
        EXPECT_EQ("", Run(R"(
            calls = {}
            answers = {}
            local function rec(...) calls[#calls + 1] = table.concat({...}, ' ') end
            cb = {
              StartModule = function(self, id, p) rec('start', id, tostring(p)) end,
              EnterModule = function(self, id, p) rec('enter', id, tostring(p)) end,
              IsReadyToStop = function(self, id) rec('ready?', id) return answers[id] or {true} end,
              StopModule = function(self, id) rec('stop', id) end,
              NotifyOnBaseConnected = function(self) rec('connected') end,
              NotifyOnBaseDisConnected = function(self, reason) rec('disconnected', reason) end,
              NotifyOnBackClick = function(self) rec('back') end,
              NotifyOnAppEnterBackground = function(self) rec('background') end,
              NotifyOnAppEnterForeground = function(self) rec('foreground') end,
              NotifyOnChangeSceneStart = function(self, id, from, to) rec('scene start', id, from, to) end,
              NotifyOnChangeSceneComplete = function(self, id, now) error('listener broke') end,
            })"));
    }

    void Register()
    {
        mgr.RegisterCallback(luabridge::getGlobal(L, "cb"));
        // One Process after registering moves the manager from MS_MADE to MS_READY.
        mgr.Process(0);
        ASSERT_EQ(ModuleMgr::MS_READY, mgr.GetStateHolder().GetState());
    }

    // The calls recorded since the last look.
    std::string Calls()
    {
        std::string calls = Eval("table.concat(calls, ', ')");
        Run("calls = {}");
        return calls;
    }

    ModuleMgr mgr;
};
}

TEST_F(ModuleMgrTest, NothingHappensBeforeTheCallbacksAreRegistered)
{
    mgr.RequestStart(5);
    mgr.NotifyOnBaseConnected();
    mgr.Process(0);
    mgr.Process(0);
    EXPECT_EQ("", Calls());
    EXPECT_EQ(ModuleMgr::MS_MADE, mgr.GetStateHolder().GetState());

    Register();
    mgr.Process(0);
    EXPECT_EQ("", Calls()) << "the early request was not kept";
}

TEST_F(ModuleMgrTest, StartsOnePerFrameAndEntersOnlyOnceEnabledAndAllStarted)
{
    Register();
    ASSERT_EQ("", Run("param = 'p'"));
    mgr.SetSceneParam(luabridge::getGlobal(L, "param"));
    // The ids are requested as 9, 2, 5 but started in ascending order, one per frame, and each
    // start and each enter gets the scene param. Entering waits until all three have started and
    // entering is enabled.
    mgr.RequestStart(9);
    mgr.RequestStart(2);
    mgr.RequestStart(5);
    mgr.SetEnterEnabled(true);
    for (int i = 0; i < 6; ++i)
        mgr.Process(0);
    EXPECT_EQ("start 2 p, start 5 p, start 9 p, enter 2 p, enter 5 p, enter 9 p", Calls());

    mgr.SetEnterEnabled(false);
    mgr.RequestStart(3);
    mgr.RequestStart(5);
    mgr.Process(0);
    mgr.Process(0);
    EXPECT_EQ("start 3 p", Calls()) << "5 is running already; 3 waits for entering";
}

TEST_F(ModuleMgrTest, StopsWhatIsReadyAndWaitsAsTheModulesSay)
{
    Register();
    mgr.SetEnterEnabled(true);
    for (int id : {4, 7})
        mgr.RequestStart(id);
    for (int i = 0; i < 4; ++i)
        mgr.Process(0);
    Calls();

    // A first element of false makes 4 not ready, so it is asked again every frame; 7 gets the
    // default {true} and stops at once.
    ASSERT_EQ("", Run("answers[4] = {false, true}"));
    mgr.RequestStop(4);
    mgr.RequestStop(7);
    mgr.Process(0);
    EXPECT_EQ("ready? 4, ready? 7, stop 7", Calls());
    EXPECT_FALSE(mgr.IsAllStopped());

    // This start is held until every stop has finished. It then runs with a nil param, because no
    // scene param was set in this test.
    mgr.RequestStart(7);
    ASSERT_EQ("", Run("answers[4] = {false, false}"));
    mgr.Process(0);
    EXPECT_EQ("ready? 4", Calls()) << "nothing starts while modules stop";

    ASSERT_EQ("", Run("answers[4] = nil"));
    mgr.Process(0);
    EXPECT_EQ("ready? 4, stop 4", Calls());
    EXPECT_TRUE(mgr.IsAllStopped());
    mgr.Process(0);
    EXPECT_EQ("start 7 nil", Calls());
}

TEST_F(ModuleMgrTest, AStopRequestTakesModulesThatHaveNotEnteredYet)
{
    Register();
    for (int id : {1, 2, 3})
        mgr.RequestStart(id);
    mgr.Process(0);
    mgr.Process(0);
    EXPECT_EQ("start 1 nil, start 2 nil", Calls());

    mgr.RequestStop(1); // started, not entered
    mgr.RequestStop(3); // still waiting to start
    mgr.Process(0);
    EXPECT_EQ("ready? 1, stop 1", Calls());
    // Stopping 3 took it out of the start queue, so enabling entry now enters only 2.
    mgr.SetEnterEnabled(true);
    for (int i = 0; i < 3; ++i)
        mgr.Process(0);
    EXPECT_EQ("enter 2 nil", Calls()) << "3 never starts, 1 never enters";
}

TEST_F(ModuleMgrTest, ScriptFailuresAreReportedWithTheirStep)
{
    Register();
    // While StartModule is missing, each frame reports the failure again and the module keeps
    // waiting; this gives errors[0] and errors[1].
    ASSERT_EQ("", Run("cb.StartModule = nil"));
    mgr.RequestStart(1);
    mgr.Process(0);
    mgr.Process(0);
    ASSERT_EQ("", Run("cb.StartModule = function() end\n"
                      "cb.EnterModule = function() error('no entry') end"));
    mgr.Process(0);
    mgr.SetEnterEnabled(true);
    mgr.Process(0);
    ASSERT_EQ("", Run("cb.EnterModule = function() end\n"
                      "cb.IsReadyToStop = function() return 42 end"));
    mgr.Process(0);
    mgr.RequestStop(1);
    mgr.Process(0);
    EXPECT_TRUE(mgr.IsAllStopped()) << "a failed stop counts as stopped";

    auto errors = Errors();
    // Four reports: two failed starts, the failed entry and the failed stop. Each text ends in '|'
    // and the kind, which is 2 here.
    ASSERT_EQ(4u, errors.size());
    EXPECT_EQ(0u, errors[0].find("StartModule Fail: "));
    EXPECT_EQ(errors[0], errors[1]) << "reported again every frame while the module waits";
    EXPECT_EQ(0u, errors[2].find("EnterModule Fail: "));
    EXPECT_NE(std::string::npos, errors[2].find("no entry|2"));
    EXPECT_EQ(0u, errors[3].find("StopModule Fail: "));
}

TEST_F(ModuleMgrTest, NotificationsCallTheirFunctionsAndDropErrors)
{
    Register();
    mgr.NotifyOnBaseConnected();
    mgr.NotifyOnBaseDisConnected(7);
    mgr.NotifyOnBackClick();
    mgr.NotifyOnAppEnterBackground();
    mgr.NotifyOnAppEnterForeground();
    mgr.NotifyOnChangeSceneStart(4, 1, 2);
    // The listener for this notice raises, yet Calls does not show it and no error reaches the
    // sink.
    mgr.NotifyOnChangeSceneComplete(4, 2);
    EXPECT_EQ("connected, disconnected 7, back, background, foreground, scene start 4 1 2", Calls());
    EXPECT_TRUE(Errors().empty());
}
