/*
 * Wraps the engine's lifetime for one test. The constructor records the file utilities' search
 * paths and writable path, and Stop undoes what a test may have set up, in a fixed order, then
 * puts those paths back. Frames and FramesUntil drive the director's main loop by hand.
 */
#include "TestEngine/HeadlessEngine.h"

#include "Selvane/Baal.h"
#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/Ref.h"
#include "cocos2d/ScriptSupport.h"

#include <thread>

namespace TestSupport
{
HeadlessEngine::HeadlessEngine()
{
    auto* files = cocos2d::FileUtils::getInstance();
    m_searchPaths = files->getSearchPaths();
    m_writablePath = files->getWritablePath();
}

HeadlessEngine::~HeadlessEngine()
{
    Stop();
}

void HeadlessEngine::Stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    if (auto* root = Selvane::Baal::GetInstance())
    {
        root->Shutdown();
        // a hand-over that the test asked for ends with it
        root->TakeHandOver();
    }
    auto* director = cocos2d::Director::getInstance();
    director->end();
    // end only asks the director to stop; this extra pass of the main loop is where it actually
    // does, before the pool is drained.
    director->mainLoop();
    cocos2d::AutoreleasePool::getInstance()->clear();
    cocos2d::ScriptEngineManager::getInstance()->removeScriptEngine();
    auto* files = cocos2d::FileUtils::getInstance();
    files->setSearchPaths(m_searchPaths);
    files->setWritablePath(m_writablePath);
}

void HeadlessEngine::Frames(int count)
{
    for (int i = 0; i < count; ++i)
        cocos2d::Director::getInstance()->mainLoop();
}

bool HeadlessEngine::FramesUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done())
    {
        // The condition is checked before the deadline, so one that already holds returns true
        // even with a zero timeout.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        Frames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
}
