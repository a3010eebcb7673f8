/*
 * Runs a TestApp through Application::run on top of the Director fixture from EngineFrames.h.
 * TestApp sets context attributes before launch, creates a view and schedules a per-frame callback
 * on launch, and its onFrame decides when the loop ends. The fixture clears the environment
 * variables for the frame budget, pacing and locale before each test and restores them afterwards,
 * so tests can set them freely.
 */
#include "EngineFrames.h"

#include "cocos2d/Application.h"
#include "cocos2d/GLView.h"
#include "cocos2d/Scheduler.h"

#include <csignal>
#include <cstdlib>

namespace
{
using namespace cocos2d;

class TestApp : public Application
{
public:
    bool applicationDidFinishLaunching() override
    {
        // Only true when initGLContextAttrs ran before launch, since that is where stencil bits
        // become 1.
        launchedWithAttrs = GLView::getGLContextAttrs().stencilBits == 1;
        // A false return makes run give 1 without running a frame.
        if (!launch)
            return false;
        auto* director = Director::getInstance();
        director->setOpenGLView(GLViewImpl::create("test"));
        director->setAnimationInterval(interval);
        // Interval 0 fires the function once every frame, counting frames from 1.
        director->getScheduler()->schedule([this](float) { onFrame(++frames); }, this, 0, false, "frame");
        return true;
    }
    void applicationDidEnterBackground() override { events.push_back("background"); }
    void applicationWillEnterForeground() override { events.push_back("foreground"); }
    void initGLContextAttrs() override
    {
        GLContextAttrs attrs;
        attrs.stencilBits = 1;
        GLView::setGLContextAttrs(attrs);
    }

    bool launch = true;
    bool launchedWithAttrs = false;
    // One millisecond keeps paced runs short.
    float interval = 1.0f / 1000;
    int frames = 0;
    // By default the director ends at frame 3, which RunsFramesUntilTheDirectorEnds expects.
    std::function<void(int)> onFrame = [](int frame) {
        if (frame == 3)
            Director::getInstance()->end();
    };
    std::vector<std::string> events;
};

class ApplicationTest : public DirectorTest
{
protected:
    void SetUp() override
    {
        DirectorTest::SetUp();
        for (const char* name : {"VELMORA_ENGINE_FRAMES", "VELMORA_ENGINE_UNPACED", "LC_ALL"})
        {
            const char* value = std::getenv(name);
            // An unset variable is saved as nullopt, so TearDown unsets it instead of setting it
            // to an empty value.
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    void TearDown() override
    {
        for (const auto& [name, value] : m_saved)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        DirectorTest::TearDown();
    }

    TestApp app;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(ApplicationTest, RunsFramesUntilTheDirectorEnds)
{
    EXPECT_EQ(&app, Application::getInstance());
    EXPECT_EQ(0, app.run());
    EXPECT_TRUE(app.launchedWithAttrs);
    EXPECT_EQ(3, app.frames);
    // When the loop ends the director no longer holds a view.
    EXPECT_EQ(nullptr, director->getOpenGLView());
}

TEST_F(ApplicationTest, ClosingTheViewEndsTheLoop)
{
    // Ending the view itself also stops the loop, here at frame 2.
    app.onFrame = [](int frame) {
        if (frame == 2)
            Director::getInstance()->getOpenGLView()->end();
    };
    EXPECT_EQ(0, app.run());
    EXPECT_EQ(2, app.frames);
    EXPECT_EQ(nullptr, director->getOpenGLView());
}

TEST_F(ApplicationTest, FailedLaunchRunsNoFrame)
{
    app.launch = false;
    EXPECT_EQ(1, app.run());
    EXPECT_EQ(0, app.frames);
}

TEST_F(ApplicationTest, FrameBudgetAndPacingComeFromTheEnvironment)
{
    app.onFrame = [](int) {};
    app.interval = 0.02f;
    setenv("VELMORA_ENGINE_FRAMES", "6", 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, app.run());
    EXPECT_EQ(6, app.frames);
    // Six frames 20 ms apart leave five gaps, 100 ms; 90 ms leaves slack for timer granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90)); // five paced gaps

    app.frames = 0;
    // Paced, six frames at 10 s would take 50 s; the 5 s bound shows unpaced frames do not wait.
    app.interval = 10; // unpaced frames do not wait for it
    setenv("VELMORA_ENGINE_UNPACED", "1", 1);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, app.run());
    EXPECT_EQ(6, app.frames);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(ApplicationTest, BackgroundAndForegroundReachTheDelegateOnTheLoopThread)
{
    auto loopThread = std::this_thread::get_id();
    std::vector<std::thread::id> threads;
    app.onFrame = [&](int frame) {
        threads.push_back(std::this_thread::get_id());
        if (frame == 1)
            std::thread([&] { app.enterBackground(); }).join();
        if (frame == 3)
            std::raise(SIGUSR2);
        if (frame == 6)
            Director::getInstance()->end();
    };
    EXPECT_EQ(0, app.run());
    EXPECT_EQ((std::vector<std::string>{"background", "foreground"}), app.events);
    for (auto id : threads)
        EXPECT_EQ(loopThread, id);
}

TEST_F(ApplicationTest, OpenedAddressesAreRecorded)
{
    // The address is recorded as given, in order of calls.
    EXPECT_TRUE(app.openURL("https://shop.example/buy?item=1"));
    EXPECT_EQ((std::vector<std::string>{"https://shop.example/buy?item=1"}), app.getOpenedURLs());
}

TEST_F(ApplicationTest, LanguageFromTheLocale)
{
    setenv("LC_ALL", "zh_TW.UTF-8", 1);
    EXPECT_EQ(Application::LanguageType::CHINESE, app.getCurrentLanguage());
    // CHINESE reads as 1; an unknown locale falls back to ENGLISH.
    EXPECT_EQ(1, static_cast<int>(app.getCurrentLanguage()));
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    EXPECT_EQ(Application::LanguageType::JAPANESE, app.getCurrentLanguage());
    setenv("LC_ALL", "xx_XX", 1);
    EXPECT_EQ(Application::LanguageType::ENGLISH, app.getCurrentLanguage());
}
}
