/*
 * Drives the frame loop: a frame first honours a pending end, then enters a newly run scene,
 * updates the scheduler, draws through the renderer, raises the after-update and after-draw events
 * and drains the autorelease pool. The running scene and the entered scene each hold their own
 * reference, so replacing the running scene never frees the one still entered before it has
 * exited.
 */
#include "cocos2d/Director.h"

#include "cocos2d/EventDispatcher.h"
#include "cocos2d/GLView.h"
#include "cocos2d/Renderer.h"
#include "cocos2d/Scene.h"
#include "cocos2d/Scheduler.h"
#include "cocos2d/TextureCache.h"

namespace cocos2d
{
Director* Director::getInstance()
{
    // Never destroyed: nodes, listeners and worker threads may still reach it
    // while the process exits.
    static Director* instance = new Director();
    return instance;
}

Director::Director()
    : m_scheduler(new Scheduler()), m_eventDispatcher(new EventDispatcher()), m_textureCache(new TextureCache()),
      m_renderer(new Renderer())
{}

void Director::setOpenGLView(GLView* view)
{
    if (view == m_view)
        return;
    if (view)
        view->retain();
    if (m_view)
        m_view->release();
    m_view = view;
}

void Director::runWithScene(Scene* scene)
{
    if (!scene || scene == m_runningScene)
        return;
    scene->retain();
    if (m_runningScene)
        m_runningScene->release();
    m_runningScene = scene;
}

Size Director::getWinSize() const
{
    return m_view ? m_view->getDesignResolutionSize() : Size{};
}

void Director::mainLoop()
{
    if (m_endRequested)
    {
        purge();
        return;
    }

    auto now = std::chrono::steady_clock::now();
    // The first frame, and the first after a purge, gets zero; otherwise seconds since the last
    // frame, e.g. 0.0167 at 60 frames per second, giving a frame rate near 60.
    m_deltaTime = m_totalFrames == 0 ? 0 : std::chrono::duration<float>(now - m_lastFrame).count();
    m_lastFrame = now;

    // The old scene exits and is released before the new one is retained and entered.
    if (m_runningScene != m_enteredScene)
    {
        if (m_enteredScene)
        {
            m_enteredScene->onExit();
            m_enteredScene->release();
        }
        m_enteredScene = m_runningScene;
        if (m_enteredScene)
        {
            m_enteredScene->retain();
            m_enteredScene->onEnter();
        }
    }

    m_scheduler->update(m_deltaTime);
    m_eventDispatcher->dispatchCustomEvent(EVENT_AFTER_UPDATE);

    m_renderer->clear();
    if (m_enteredScene)
    {
        m_enteredScene->visit(m_renderer, Mat4(), 0);
        m_renderer->render();
    }
    m_eventDispatcher->dispatchCustomEvent(EVENT_AFTER_DRAW);

    ++m_totalFrames;
    if (m_deltaTime > 0)
        m_frameRate = 1 / m_deltaTime;
    // Drained last so objects autoreleased during update and draw survive the whole frame.
    AutoreleasePool::getInstance()->clear();
}

void Director::purge()
{
    // Cleared first so the director can run again; the scene then exits while scheduler and
    // dispatcher are intact, so its onExit can still unschedule and remove listeners.
    m_endRequested = false;
    if (m_enteredScene)
    {
        m_enteredScene->onExit();
        m_enteredScene->release();
        m_enteredScene = nullptr;
    }
    if (m_runningScene)
    {
        m_runningScene->release();
        m_runningScene = nullptr;
    }
    m_scheduler->unscheduleAll();
    m_renderer->clear();
    m_eventDispatcher->removeAllEventListeners();
    m_textureCache->removeAllTextures();
    if (m_view)
        m_view->end();
    setOpenGLView(nullptr);
    AutoreleasePool::getInstance()->clear();
    m_frameRate = 0;
    m_deltaTime = 0;
    m_totalFrames = 0;
}
}
