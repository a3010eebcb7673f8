/*
 * Tests the Director frame loop on the fixture from EngineFrames.h. Scene changes take effect at
 * the next mainLoop, the autorelease pool drains at the end of each frame, and end tears
 * everything down in the following frame. One frame runs node updates by priority, then scheduled
 * functions, draws parents before children, renders commands by global Z order and finally sends
 * the after-draw event. CountingScene counts enters and exits through pointers and can flag its
 * destruction; LoggingNode appends its updates, draws and renders to a shared log.
 */
#include "EngineFrames.h"

#include "cocos2d/EventDispatcher.h"
#include "cocos2d/GLView.h"
#include "cocos2d/Renderer.h"
#include "cocos2d/Scene.h"
#include "cocos2d/Scheduler.h"

#include <string>
#include <vector>

namespace
{
using namespace cocos2d;

class CountingScene : public Scene
{
public:
    // The scene is autoreleased, so it dies at the end of the frame unless the director or the
    // test retains it; the counters must outlive it.
    static CountingScene* create(int* enters, int* exits, bool* destroyed = nullptr)
    {
        auto* scene = new CountingScene(enters, exits, destroyed);
        scene->initWithPhysics();
        scene->autorelease();
        return scene;
    }
    ~CountingScene() override
    {
        if (m_destroyed)
            *m_destroyed = true;
    }
    void onEnter() override
    {
        // The base runs first, so isRunning is already true when the count rises.
        Scene::onEnter();
        ++*m_enters;
    }
    void onExit() override
    {
        Scene::onExit();
        ++*m_exits;
    }

private:
    CountingScene(int* enters, int* exits, bool* destroyed) : m_enters(enters), m_exits(exits), m_destroyed(destroyed)
    {}
    int* m_enters;
    int* m_exits;
    bool* m_destroyed;
};

// The running scene exits in TearDown, after a test's own locals are gone:
// its counters live in the fixture.
class RunningSceneTest : public DirectorTest
{
protected:
    // The second pair counts the scene that replaces the first.
    int enters = 0, exits = 0, enters2 = 0, exits2 = 0;
    bool destroyed = false;
};

TEST_F(DirectorTest, FrameRateIsZeroBeforeTheFirstFrame)
{
    EXPECT_EQ(0.0f, director->getFrameRate());
    director->mainLoop();
    // The 5 ms sleep between the two frames keeps the measured rate below 1000.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    director->mainLoop();
    EXPECT_GT(director->getFrameRate(), 0.0f);
    EXPECT_LT(director->getFrameRate(), 1000.0f);
    EXPECT_EQ(2u, director->getTotalFrames());
}

TEST_F(RunningSceneTest, SceneEntersInTheFrameAfterRunWithScene)
{
    auto* scene = CountingScene::create(&enters, &exits);
    // The running scene is set at once, but onEnter waits for the next mainLoop.
    director->runWithScene(scene);
    EXPECT_EQ(scene, director->getRunningScene());
    EXPECT_EQ(0, enters);
    EXPECT_FALSE(scene->isRunning());
    director->mainLoop();
    EXPECT_EQ(1, enters);
    EXPECT_TRUE(scene->isRunning());
    director->mainLoop();
    EXPECT_EQ(1, enters);
    EXPECT_EQ(0, exits);
}

TEST_F(RunningSceneTest, SceneRunFromAFrameFunctionEntersInTheNextFrame)
{
    int entersSeenInsideTheCall = -1;
    int frame = 0;
    director->getScheduler()->schedule(
        [&](float) {
            // A scene run inside a scheduled function enters neither within the call nor in that
            // frame, only in the next.
            if (++frame == 1)
            {
                director->runWithScene(CountingScene::create(&enters, &exits));
                entersSeenInsideTheCall = enters;
            }
        },
        this, 0, false, "run");
    director->mainLoop();
    EXPECT_EQ(0, entersSeenInsideTheCall);
    EXPECT_EQ(0, enters);
    director->mainLoop();
    EXPECT_EQ(1, enters);
}

TEST_F(RunningSceneTest, ReplacedSceneExitsAndIsReleased)
{
    director->runWithScene(CountingScene::create(&enters, &exits, &destroyed));
    director->mainLoop();
    // The old scene exits only in the next frame; the director then releases it, and as nothing
    // else holds it, it is destroyed.
    director->runWithScene(CountingScene::create(&enters2, &exits2));
    EXPECT_EQ(0, exits);
    director->mainLoop();
    EXPECT_EQ(1, exits);
    EXPECT_EQ(1, enters2);
    EXPECT_TRUE(destroyed);
}

TEST_F(DirectorTest, AutoreleasedObjectsLiveUntilTheFrameEnds)
{
    bool destroyed = false, keptDestroyed = false;
    int enters = 0, exits = 0;
    // Not retained: the pool frees it at the end of the first frame, while kept lives until its
    // release.
    CountingScene::create(&enters, &exits, &destroyed);
    auto* kept = CountingScene::create(&enters, &exits, &keptDestroyed);
    kept->retain();
    EXPECT_FALSE(destroyed);
    director->mainLoop();
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(keptDestroyed);
    kept->release();
    EXPECT_TRUE(keptDestroyed);
}

TEST_F(DirectorTest, EndClearsEverythingInTheNextFrame)
{
    int enters = 0, exits = 0;
    auto* view = GLViewImpl::create("Drovik");
    // Retained so the view can still be checked after the director drops it.
    view->retain();
    director->setOpenGLView(view);
    director->runWithScene(CountingScene::create(&enters, &exits));
    int calls = 0;
    director->getScheduler()->schedule([&](float) { ++calls; }, this, 0, false, "count");
    int heard = 0;
    director->getEventDispatcher()->addCustomEventListener("ping", [&](EventCustom*) { ++heard; });
    director->mainLoop();
    EXPECT_EQ(1, calls);

    // Nothing changes at the call; the next frame runs no scheduled function, exits the scene,
    // drops the view and marks its window to close, resets the frame rate and removes listeners.
    director->end();
    EXPECT_FALSE(view->windowShouldClose());
    director->mainLoop();
    EXPECT_EQ(1, calls);
    EXPECT_EQ(1, exits);
    EXPECT_EQ(nullptr, director->getRunningScene());
    EXPECT_EQ(nullptr, director->getOpenGLView());
    EXPECT_TRUE(view->windowShouldClose());
    EXPECT_EQ(0.0f, director->getFrameRate());
    director->getEventDispatcher()->dispatchCustomEvent("ping");
    EXPECT_EQ(0, heard);
    view->release();
}

TEST_F(DirectorTest, ViewKeepsWhatTheApplicationSets)
{
    auto* view = GLViewImpl::create("Drovik");
    director->setOpenGLView(view);
    view->setFrameSize(1400, 640);
    view->setDesignResolutionSize(1400, 640, ResolutionPolicy::SHOW_ALL);
    GLContextAttrs attrs{8, 8, 8, 8, 24, 8, 0};
    GLView::setGLContextAttrs(attrs);
    EXPECT_EQ("Drovik", director->getOpenGLView()->getViewName());
    EXPECT_EQ((Size{1400, 640}), view->getFrameSize());
    EXPECT_EQ((Size{1400, 640}), view->getDesignResolutionSize());
    // SHOW_ALL reads as 2.
    EXPECT_EQ(2, static_cast<int>(view->getResolutionPolicy()));
    // The fifth field of GLContextAttrs is depthBits.
    EXPECT_EQ(24, GLView::getGLContextAttrs().depthBits);
}

// A node that logs its updates and draws, and queues one command a draw.
class LoggingNode : public Node
{
public:
    static LoggingNode* create(std::vector<std::string>* log, std::string name, float globalZ = 0)
    {
        auto* node = new LoggingNode(log, std::move(name));
        node->setGlobalZOrder(globalZ);
        node->autorelease();
        return node;
    }

    void update(float) override { m_log->push_back("update " + m_tag); }

    void draw(Renderer* renderer, const Mat4&, std::uint32_t) override
    {
        m_log->push_back("draw " + m_tag);
        // One command per node, reset on each draw with the node's global Z; it captures this, so
        // the node must outlive the frame that renders it.
        m_command.init(getGlobalZOrder());
        m_command.func = [this] { m_log->push_back("render " + m_tag); };
        renderer->addCommand(&m_command);
    }

private:
    LoggingNode(std::vector<std::string>* log, std::string tag) : m_log(log), m_tag(std::move(tag)) {}
    std::vector<std::string>* m_log;
    std::string m_tag;
    CustomCommand m_command;
};

TEST_F(DirectorTest, FrameUpdatesByPriorityThenDrawsParentsFirstAndRendersByGlobalOrderBeforeTheAfterDrawEvent)
{
    std::vector<std::string> log;
    auto* scene = Scene::create();
    auto* back = LoggingNode::create(&log, "back", -1);
    auto* front = LoggingNode::create(&log, "front", 1);
    auto* child = LoggingNode::create(&log, "child", 0);
    scene->addChild(front);
    scene->addChild(back);
    front->addChild(child);
    director->runWithScene(scene);
    front->scheduleUpdateWithPriority(5);
    child->scheduleUpdate();
    back->scheduleUpdateWithPriority(-3);
    director->getScheduler()->schedule([&](float) { log.push_back("function"); }, &log, 0, false, "f");
    auto* listener = director->getEventDispatcher()->addCustomEventListener(
        Director::EVENT_AFTER_DRAW, [&](EventCustom*) { log.push_back("after draw"); });

    director->mainLoop();

    // Updates run by priority, lowest first: back (-3), child (0), front (5), then the scheduled
    // function; draws follow the tree, front then its child then back; renders sort by global Z:
    // back (-1), child (0), front (1).
    EXPECT_EQ((std::vector<std::string>{"update back", "update child", "update front", "function", "draw front",
                  "draw child", "draw back", "render back", "render child", "render front", "after draw"}),
        log);
    // Removed so the listener does not outlive the log it writes to.
    director->getEventDispatcher()->removeEventListener(listener);
}

TEST_F(DirectorTest, NodeUpdateEndsWithTheNodeAndIsScheduledOnce)
{
    std::vector<std::string> log;
    auto* node = LoggingNode::create(&log, "n");
    node->retain();
    node->scheduleUpdate();
    // Scheduling again does not add a second update, so the frame logs one line.
    node->scheduleUpdateWithPriority(-10);
    director->mainLoop();
    EXPECT_EQ(std::vector<std::string>{"update n"}, log);
    node->release();
    // Releasing the node's last reference also removes its update.
    EXPECT_FALSE(director->getScheduler()->isScheduledUpdate(node));
    director->mainLoop(); // nothing calls into the gone node
    EXPECT_EQ(1u, log.size());
}

TEST_F(DirectorTest, AHiddenNodeAndItsChildrenAreNotDrawn)
{
    std::vector<std::string> log;
    auto* scene = Scene::create();
    auto* parent = LoggingNode::create(&log, "parent");
    auto* child = LoggingNode::create(&log, "child");
    auto* sibling = LoggingNode::create(&log, "sibling");
    scene->addChild(parent);
    scene->addChild(sibling);
    parent->addChild(child);
    director->runWithScene(scene);

    // A hidden parent skips its own draw and its children's, so neither queues a command.
    parent->setVisible(false);
    director->mainLoop();
    EXPECT_EQ((std::vector<std::string>{"draw sibling", "render sibling"}), log);

    log.clear();
    parent->setVisible(true);
    director->mainLoop();
    EXPECT_EQ((std::vector<std::string>{
                  "draw parent", "draw child", "draw sibling", "render parent", "render child", "render sibling"}),
        log);
}
}
