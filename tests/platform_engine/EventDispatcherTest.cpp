/*
 * Tests the EventDispatcher's delivery rules on a running scene. Custom events reach only
 * listeners of their name. The order is negative fixed priorities, then scene-graph listeners with
 * the topmost node first, then positive priorities. Listeners removed or added mid-dispatch are
 * handled as shown below, and stopPropagation ends delivery. The fixture's SetUp starts a scene
 * with two children and runs one frame, so scene-graph listeners see running nodes.
 */
#include "EngineFrames.h"

#include "cocos2d/EventDispatcher.h"
#include "cocos2d/Scene.h"

namespace
{
using namespace cocos2d;

class EventDispatcherTest : public DirectorTest
{
protected:
    // A running scene with two children; the later child is drawn on top.
    void SetUp() override
    {
        // The base SetUp resets the director before the new scene is run.
        DirectorTest::SetUp();
        scene = Scene::create();
        below = Node::create();
        above = Node::create();
        scene->addChild(below);
        scene->addChild(above);
        director->runWithScene(scene);
        // One frame starts the scene, so its children count as running.
        director->mainLoop();
    }

    EventDispatcher* dispatcher = director->getEventDispatcher();
    Scene* scene = nullptr;
    Node* below = nullptr;
    Node* above = nullptr;
};

TEST_F(EventDispatcherTest, CustomEventCarriesUserData)
{
    std::string received;
    // The user data is the address of a std::string, so the listener casts it back before copying
    // it.
    dispatcher->addCustomEventListener("DebugCompError", [&](EventCustom* event) {
        EXPECT_EQ("DebugCompError", event->getEventName());
        received = *static_cast<std::string*>(event->getUserData());
    });
    std::string text = "failure text";
    dispatcher->dispatchCustomEvent("DebugCompError", &text);
    // An event of another name does not reach this listener.
    dispatcher->dispatchCustomEvent("OtherEvent", nullptr);
    EXPECT_EQ("failure text", received);
}

TEST_F(EventDispatcherTest, NegativeThenSceneGraphThenPositivePriorities)
{
    std::vector<std::string> order;
    auto listen = [&](const std::string& name) {
        return EventListenerCustom::create("e", [&order, name](EventCustom*) { order.push_back(name); });
    };
    // Fixed priorities are added out of order on purpose. Equal priorities keep the order they
    // were added, so "+1 later" follows "+1". "above" comes before "below" because it was added
    // later and is drawn on top. Priority 0 is not accepted for a fixed listener.
    dispatcher->addEventListenerWithFixedPriority(listen("+2"), 2);
    dispatcher->addEventListenerWithFixedPriority(listen("+1"), 1);
    dispatcher->addEventListenerWithSceneGraphPriority(listen("below"), below);
    dispatcher->addEventListenerWithFixedPriority(listen("-1"), -1);
    dispatcher->addEventListenerWithSceneGraphPriority(listen("above"), above);
    dispatcher->addEventListenerWithFixedPriority(listen("+1 later"), 1);
    dispatcher->addEventListenerWithFixedPriority(listen("zero is refused"), 0);
    dispatcher->dispatchCustomEvent("e");
    EXPECT_EQ((std::vector<std::string>{"-1", "above", "below", "+1", "+1 later", "+2"}), order);
}

TEST_F(EventDispatcherTest, ListenerRemovesItselfWhileHandling)
{
    std::vector<std::string> order;
    EventListenerCustom* self = nullptr;
    self = EventListenerCustom::create("enter", [&](EventCustom*) {
        order.push_back("self");
        // The listener removes itself mid-call and still finishes its body. The second dispatch
        // reaches only "next".
        dispatcher->removeEventListener(self); // the dispatcher's reference goes here
        order.push_back("still running");
    });
    dispatcher->addEventListenerWithFixedPriority(self, 1);
    dispatcher->addCustomEventListener("enter", [&](EventCustom*) { order.push_back("next"); });
    dispatcher->dispatchCustomEvent("enter");
    dispatcher->dispatchCustomEvent("enter");
    EXPECT_EQ((std::vector<std::string>{"self", "still running", "next", "next"}), order);
}

TEST_F(EventDispatcherTest, ListenersChangedDuringDispatchWaitForTheNextEvent)
{
    std::vector<std::string> order;
    EventListenerCustom* later = EventListenerCustom::create("e", [&](EventCustom*) { order.push_back("removed"); });
    dispatcher->addCustomEventListener("e", [&](EventCustom*) {
        order.push_back("first");
        // "later" sits at priority 5, after the current listener. Removing it here keeps it from
        // being called in this dispatch, and the listener added here is not heard until a later
        // event.
        dispatcher->removeEventListener(later);
        dispatcher->addCustomEventListener("e", [&](EventCustom*) { order.push_back("added"); });
    });
    dispatcher->addEventListenerWithFixedPriority(later, 5);
    dispatcher->dispatchCustomEvent("e");
    EXPECT_EQ((std::vector<std::string>{"first"}), order);
}

TEST_F(EventDispatcherTest, SceneGraphListenersHearOnlyWhileTheirNodeRuns)
{
    int heard = 0;
    auto* offstage = Node::create();
    // The node is in no running scene yet, so its listener stays silent.
    dispatcher->addEventListenerWithSceneGraphPriority(
        EventListenerCustom::create("e", [&](EventCustom*) { ++heard; }), offstage);
    dispatcher->dispatchCustomEvent("e");
    EXPECT_EQ(0, heard);
    scene->addChild(offstage);
    dispatcher->dispatchCustomEvent("e");
    EXPECT_EQ(1, heard);
    // With its node gone, the listener goes as well, so the count stays at 1.
    offstage->removeFromParent(); // its last reference: the node and its listener go
    dispatcher->dispatchCustomEvent("e");
    EXPECT_EQ(1, heard);
}

TEST_F(EventDispatcherTest, KeyReleaseReportsTheEscapeKeyAsSix)
{
    std::vector<int> released;
    auto* keyboard = EventListenerKeyboard::create();
    keyboard->onKeyReleased = [&](EventKeyboard::KeyCode code, Event*) { released.push_back(static_cast<int>(code)); };
    dispatcher->addEventListenerWithSceneGraphPriority(keyboard, scene);
    EventKeyboard press(EventKeyboard::KeyCode::KEY_ESCAPE, true);
    EventKeyboard release(EventKeyboard::KeyCode::KEY_ESCAPE, false);
    // The press does not reach onKeyReleased; only the release is recorded, with KEY_ESCAPE read
    // as 6.
    dispatcher->dispatchEvent(&press);
    dispatcher->dispatchEvent(&release);
    EXPECT_EQ((std::vector<int>{6}), released);
}

TEST_F(EventDispatcherTest, StoppedEventReachesNoLaterListener)
{
    int later = 0;
    dispatcher->addEventListenerWithFixedPriority(
        EventListenerCustom::create("e", [](EventCustom* event) { event->stopPropagation(); }), -1);
    dispatcher->addCustomEventListener("e", [&](EventCustom*) { ++later; });
    dispatcher->dispatchCustomEvent("e");
    EXPECT_EQ(0, later);
}

TEST_F(EventDispatcherTest, NodesTrackTheirChildren)
{
    auto* child = Node::create();
    child->setName("child");
    above->addChild(child);
    EXPECT_TRUE(child->isRunning());
    EXPECT_EQ(child, above->getChildByName("child"));
    EXPECT_EQ(above, child->getParent());
    EXPECT_EQ(nullptr, above->getChildByName("other"));
    // Retained so the child outlives removeAllChildren, for the checks after it; the release
    // afterwards balances it.
    child->retain();
    above->removeAllChildren();
    EXPECT_FALSE(child->isRunning());
    EXPECT_EQ(nullptr, child->getParent());
    child->release();
}
}
