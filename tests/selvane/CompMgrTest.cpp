/*
 * Tests CompMgr's lifecycle. AddComp asks the factory for a component. Each Process pass first
 * releases removed components and then initialises pending ones in ascending id once their CanInit
 * allows it. Components start only when starting is enabled and every one is initialised.
 * Initialised process components are registered with the Processor, whose Tick runs them. The
 * fixture wires a fake factory and a real Processor, and the fakes log into one shared Log.
 */
#include "FakeComps.h"

#include "Selvane/CompMgr.h"
#include "Selvane/Processor.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace SelvaneTest;
using Selvane::CompMgr;

namespace
{
class CompMgrTest : public ::testing::Test
{
protected:
    // The factory and processor are set before any test calls AddComp.
    CompMgrTest()
    {
        mgr.SetFactory(factory);
        mgr.SetProcessor(processor);
    }

    // made holds weak pointers, so the lock gives null if the manager did not keep the component.
    template <class Comp>
    std::shared_ptr<Comp> Add(int id)
    {
        factory->Make<Comp>(id);
        mgr.AddComp(id);
        return std::dynamic_pointer_cast<Comp>(factory->made[id].lock());
    }

    // One frame of the manager, then one tick of the processor, so that the
    // components registered in the frame run in the next one.
    void Frame()
    {
        mgr.Process(0);
        processor->Tick(0);
    }

    std::shared_ptr<Log> log = std::make_shared<Log>();
    // Declared after log, because members are built in declaration order and the factory needs
    // log.
    std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>(log);
    std::shared_ptr<Selvane::Processor> processor = std::make_shared<Selvane::Processor>();
    CompMgr mgr;
};
}

TEST_F(CompMgrTest, AnIdTheFactoryDoesNotKnowAddsNothing)
{
    // 21 is unknown to the factory, so nothing is added, and with nothing pending all count as
    // initialised.
    mgr.AddComp(21);
    EXPECT_FALSE(mgr.IsContain(21));
    EXPECT_TRUE(mgr.IsAllInited());
    EXPECT_EQ(nullptr, mgr.GetComp(13));
}

TEST_F(CompMgrTest, InitialisesInAscendingIdAndStartsOnlyWhenEnabled)
{
    Add<FakeComp>(6);
    Add<FakeComp>(3);
    Add<FakeComp>(1);
    EXPECT_FALSE(mgr.IsAllInited());
    EXPECT_FALSE(mgr.IsCompReady(1));

    Frame();
    // They were added as 6, 3, 1 and are initialised in ascending id.
    EXPECT_EQ((Log{"init 1", "init 3", "init 6"}), *log);
    EXPECT_TRUE(mgr.IsAllInited());
    EXPECT_TRUE(mgr.IsCompReady(3));
    EXPECT_FALSE(mgr.IsAllStarted());

    Frame();
    EXPECT_EQ(3u, log->size()) << "starting is not enabled";

    mgr.SetStartEnabled(true);
    Frame();
    // Starting also goes in ascending id, one frame after enabling.
    EXPECT_EQ((Log{"init 1", "init 3", "init 6", "start 1", "start 3", "start 6"}), *log);
    EXPECT_TRUE(mgr.IsAllStarted());
    EXPECT_TRUE(mgr.IsCompReady(6));
}

TEST_F(CompMgrTest, AWaitingComponentHoldsBackEveryStart)
{
    mgr.SetStartEnabled(true);
    Add<FakeComp>(2);
    auto waiting = Add<FakeComp>(4);
    // 4 is not ready to initialise, and that also holds back the start of 2.
    waiting->canInit = false;

    Frame();
    Frame();
    Frame();
    EXPECT_EQ((Log{"init 2"}), *log);
    EXPECT_FALSE(mgr.IsAllInited());

    waiting->canInit = true;
    Frame();
    Frame();
    // 4 initialises in one frame, and both start in the next.
    EXPECT_EQ((Log{"init 2", "init 4", "start 2", "start 4"}), *log);
}

TEST_F(CompMgrTest, AComponentWaitingForALowerIdIsInitialisedInTheSamePass)
{
    class Dependent : public FakeComp
    {
    public:
        using FakeComp::FakeComp;
        // Ready only once the awaited id has been initialised.
        bool CanInit() override { return mgr->IsCompReady(waitFor); }
        CompMgr* mgr = nullptr;
        int waitFor = 0;
    };
    auto low = Add<Dependent>(3);
    low->mgr = &mgr;
    low->waitFor = 7;
    auto high = Add<Dependent>(7);
    high->mgr = &mgr;
    high->waitFor = 2;
    Add<FakeComp>(2);

    Frame();
    // In one pass, 2 initialises. 3 still waits because 7 is not ready yet. 7 waits on 2, which
    // has just been initialised, so 7 initialises in the same pass. 3 follows in the next pass.
    EXPECT_EQ((Log{"init 2", "init 7"}), *log) << "3 waits for 7, which comes after it";
    Frame();
    EXPECT_EQ((Log{"init 2", "init 7", "init 3"}), *log);
}

// The start says which component it waits on: not the first one left when
// that one only waits on another, nor one asked on the way, but the one the
// waits come down to, which waits on no component (its settings server, its
// disk).
TEST_F(CompMgrTest, TheAwaitedComponentIsTheOneTheOthersWaitOn)
{
    class Waiting : public FakeComp
    {
    public:
        using FakeComp::FakeComp;
        // Waits are checked in their listed order, stopping at the first one not ready. Only then
        // does the component's own canInit count.
        bool CanInit() override
        {
            for (const int id : waitFor)
                if (!mgr->IsCompReady(id))
                    return false;
            return canInit;
        }
        CompMgr* mgr = nullptr;
        std::vector<int> waitFor;
    };
    struct Case
    {
        const char* what;
        // Each component's waits, in the order its test asks; every one that
        // waits on nothing here is not ready of its own.
        std::map<int, std::vector<int>> comps;
        int awaited;
    };
    // Trace of "through two waits": 2 asks 4 first and stops there. 4 waits on 9. 9 waits on
    // nothing and is not ready, so 9 is reported. A wait on an absent component, or a circle of
    // waits, is reported as the first waiting component, 2.
    const Case cases[] = {
        {"one waits on a later one", {{2, {4}}, {4, {}}}, 4},
        {"through two waits", {{2, {4, 3}}, {3, {}}, {4, {9}}, {9, {}}}, 9},
        {"on the first of its waits its test finds not ready", {{2, {8, 6}}, {6, {}}, {8, {}}}, 8},
        {"a wait on a component that is not there", {{2, {5}}}, 2},
        {"a circle of waits", {{2, {4}}, {4, {2}}}, 2},
    };
    for (const Case& c : cases)
    {
        // A fresh manager is used per case, so reports from earlier cases cannot mix in.
        CompMgr comps;
        comps.SetFactory(factory);
        std::vector<int> heard;
        comps.SetAwaitedListener([&heard](int id) { heard.push_back(id); });
        for (const auto& [id, waits] : c.comps)
        {
            factory->Make<Waiting>(id);
            comps.AddComp(id);
            auto comp = std::dynamic_pointer_cast<Waiting>(factory->made[id].lock());
            comp->mgr = &comps;
            comp->waitFor = waits;
            comp->canInit = false;
        }
        comps.Process(0);
        // Only that one: the voice may read it at any moment of the pass,
        // and a component asked on the way waits on it too.
        EXPECT_EQ(std::vector<int>{c.awaited}, heard) << c.what;
    }
}

TEST_F(CompMgrTest, ReleasesComeBeforeInitialisationsAndRespectCanRelease)
{
    mgr.SetStartEnabled(true);
    auto game = Add<FakeProcessComp>(13);
    Add<FakeComp>(14);
    Frame();
    Frame();
    // Frame 1 initialises 13 and 14, and the tick runs 13. Frame 2 starts both, then ticks 13
    // again.
    EXPECT_EQ((Log{"init 13", "init 14", "process 13", "start 13", "start 14", "process 13"}), *log);
    log->clear();

    game->canRelease = false;
    mgr.RemoveComp(13);
    mgr.RemoveComp(14);
    Add<FakeComp>(15);
    Frame();
    // 14 is released. 13 refuses to be released and is still ticked. 15 waits, because pending
    // releases hold back initialisation.
    EXPECT_EQ((Log{"release 14", "process 13"}), *log) << "13 is not ready; nothing is initialised meanwhile";
    EXPECT_FALSE(mgr.IsAllReleased());

    game->canRelease = true;
    log->clear();
    Frame();
    // Once released, 13 is no longer ticked, and 15 waits one more frame.
    EXPECT_EQ((Log{"release 13"}), *log) << "released and no longer ticked";
    EXPECT_EQ(nullptr, mgr.GetComp(13));
    EXPECT_FALSE(mgr.IsCompReady(13));
    EXPECT_TRUE(mgr.IsAllReleased());

    Frame();
    EXPECT_EQ((Log{"release 13", "init 15"}), *log);
}

TEST_F(CompMgrTest, ResidentAndMissingComponentsDoNotWaitForRelease)
{
    Add<FakeComp>(6);
    Frame();
    mgr.RemoveComp(6);
    // 13 was never added, and 6 is neither released nor dropped, so nothing is left pending.
    mgr.RemoveComp(13);
    EXPECT_TRUE(mgr.IsAllReleased());
    Frame();
    EXPECT_TRUE(mgr.IsContain(6));
    EXPECT_EQ((Log{"init 6"}), *log);
}

TEST_F(CompMgrTest, AddingAPresentIdKeepsTheLiveComponent)
{
    mgr.SetStartEnabled(true);
    auto net = Add<FakeComp>(5);
    Frame();
    Frame();
    auto asked = factory->asked.size();

    // The factory is not asked again, and nothing is left pending.
    mgr.AddComp(5);
    EXPECT_EQ(asked, factory->asked.size()) << "no second component is made";
    EXPECT_TRUE(mgr.IsAllInited());
    Frame();
    EXPECT_EQ(net, mgr.GetComp(5));
    EXPECT_EQ((Log{"init 5", "start 5"}), *log);

    // a release asked for and not yet carried out is called off
    mgr.RemoveComp(5);
    mgr.AddComp(5);
    EXPECT_TRUE(mgr.IsAllReleased());
    Frame();
    EXPECT_EQ(net, mgr.GetComp(5));
    EXPECT_EQ((Log{"init 5", "start 5"}), *log);
}

TEST_F(CompMgrTest, AddingAPresentResidentIdInitialisesAndStartsItAgain)
{
    mgr.SetStartEnabled(true);
    auto files = Add<FakeBridgeComp>(6);
    Frame();
    Frame();
    auto asked = factory->asked.size();
    log->clear();

    // A resident id is initialised and started again on the same instance, but only one step per
    // frame.
    mgr.AddComp(6);
    EXPECT_EQ(asked, factory->asked.size()) << "no second component is made";
    EXPECT_FALSE(mgr.IsAllInited());
    Frame();
    EXPECT_EQ((Log{"init 6"}), *log) << "its Lua class is registered once";
    EXPECT_FALSE(mgr.IsAllStarted());
    Frame();
    EXPECT_EQ((Log{"init 6", "start 6"}), *log);
    EXPECT_TRUE(mgr.IsAllStarted());
    EXPECT_EQ(files, mgr.GetComp(6));
}

TEST_F(CompMgrTest, AComponentReleasedBeforeItStartedLeavesNothingWaiting)
{
    // 9 is initialised but never started, because starting is not enabled. Releasing it leaves no
    // start outstanding.
    Add<FakeComp>(9);
    Frame();
    mgr.RemoveComp(9);
    Frame();
    EXPECT_TRUE(mgr.IsAllReleased());
    EXPECT_TRUE(mgr.IsAllStarted());
    EXPECT_FALSE(mgr.IsContain(9));
}

TEST_F(CompMgrTest, ProcessesRunUnderTheirIdFromTheFrameAfterInitialisation)
{
    Add<FakeProcessComp>(10);
    Add<FakeProcessComp>(3);
    // Process only initialises. The processor's tick runs the processes, in ascending id.
    mgr.Process(0);
    EXPECT_EQ((Log{"init 3", "init 10"}), *log);
    processor->Tick(0);
    EXPECT_EQ((Log{"init 3", "init 10", "process 3", "process 10"}), *log);
}

TEST_F(CompMgrTest, LuaClassIsRegisteredOncePerId)
{
    Add<FakeBridgeComp>(12);
    Frame();
    mgr.RemoveComp(12);
    Frame();
    mgr.AddComp(12);
    Frame();
    // A component made again for id 12 is initialised without a second Lua class registration.
    EXPECT_EQ((Log{"init 12", "register 12", "release 12", "init 12"}), *log);
    EXPECT_NE(factory->made[12].lock(), nullptr);
}

TEST_F(CompMgrTest, AnObserverHearsOfABaseConnectionMadeBeforeIt)
{
    auto net = Add<FakeNetComp>(5);
    Frame();
    Add<FakeObserverComp>(11);
    Frame();
    EXPECT_EQ((Log{"init 5", "init 11"}), *log) << "login state 0: nothing to tell";

    mgr.RemoveComp(11);
    Frame();
    // The connection is made while no observer exists. The new observer is told right after its
    // init.
    net->loginState = Selvane::ILoginState::BaseConnected;
    Add<FakeObserverComp>(11);
    Frame();
    EXPECT_EQ((Log{"init 5", "init 11", "release 11", "init 11", "connected 11"}), *log);
}

TEST_F(CompMgrTest, BroadcastsReachStartedComponentsWithTheInterface)
{
    mgr.SetStartEnabled(true);
    Add<FakeObserverComp>(11);
    Add<FakeComp>(9);
    Frame();
    Frame();
    Add<FakeObserverComp>(16);
    Frame();
    log->clear();

    mgr.BroadcastBaseConnected();
    mgr.BroadcastBaseDisConnected(3);
    mgr.BroadcastBackClick();
    mgr.BroadcastEnterBackground();
    mgr.BroadcastEnterForeground();
    mgr.BroadcastChangeSceneStart(1, 2);
    mgr.BroadcastChangeSceneComplete(2);
    // Base connection, back, background and foreground reach only the started observer 11. Scene
    // changes also reach the plain fake 9, in ascending id.
    EXPECT_EQ((Log{"connected 11", "disconnected(3) 11", "back 11", "background 11", "foreground 11",
                  "scene start 1>2 9", "scene start 1>2 11", "scene complete 2 9", "scene complete 2 11"}),
        *log)
        << "16 is initialised but not started";

    log->clear();
    // Notify goes to one id even if it has not started. An id that is not present, here 40, is
    // ignored.
    mgr.NotifyChangeSceneStart(16, 1, 2);
    mgr.NotifyChangeSceneComplete(16, 2);
    mgr.NotifyChangeSceneStart(40, 1, 2);
    EXPECT_EQ((Log{"scene start 1>2 16", "scene complete 2 16"}), *log);
}
