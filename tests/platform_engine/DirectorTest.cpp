#include "EngineFrames.h"

#include "cocos2d/EventDispatcher.h"
#include "cocos2d/GLView.h"
#include "cocos2d/Scene.h"
#include "cocos2d/Scheduler.h"

namespace
{
using namespace cocos2d;

class CountingScene : public Scene
{
public:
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
    int enters = 0, exits = 0, enters2 = 0, exits2 = 0;
    bool destroyed = false;
};

TEST_F(DirectorTest, FrameRateIsZeroBeforeTheFirstFrame)
{
    EXPECT_EQ(0.0f, director->getFrameRate());
    director->mainLoop();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    director->mainLoop();
    EXPECT_GT(director->getFrameRate(), 0.0f);
    EXPECT_LT(director->getFrameRate(), 1000.0f);
    EXPECT_EQ(2u, director->getTotalFrames());
}

TEST_F(RunningSceneTest, SceneEntersInTheFrameAfterRunWithScene)
{
    auto* scene = CountingScene::create(&enters, &exits);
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
    view->retain();
    director->setOpenGLView(view);
    director->runWithScene(CountingScene::create(&enters, &exits));
    int calls = 0;
    director->getScheduler()->schedule([&](float) { ++calls; }, this, 0, false, "count");
    int heard = 0;
    director->getEventDispatcher()->addCustomEventListener("ping", [&](EventCustom*) { ++heard; });
    director->mainLoop();
    EXPECT_EQ(1, calls);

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
    EXPECT_EQ(2, static_cast<int>(view->getResolutionPolicy()));
    EXPECT_EQ(24, GLView::getGLContextAttrs().depthBits);
}
}
