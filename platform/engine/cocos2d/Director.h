#pragma once

#include "cocos2d/Types.h"

#include <chrono>

namespace cocos2d
{
class EventDispatcher;
class GLView;
class Renderer;
class Scene;
class Scheduler;
class TextureCache;

// Runs the frames: each frame switches to a newly run scene, runs the
// scheduler, draws the running scene (visit, then the renderer runs the
// queued commands), raises EVENT_AFTER_DRAW and drains the autorelease pool. Main thread only, except
// getInstance and getScheduler()->performFunctionInCocosThread.
class Director
{
public:
    static Director* getInstance();

    // The custom event raised once every frame after the scene is drawn.
    static constexpr const char* EVENT_AFTER_DRAW = "director_after_draw";
    // The custom event raised once every frame after the scheduler ran.
    static constexpr const char* EVENT_AFTER_UPDATE = "director_after_update";

    Scheduler* getScheduler() const { return m_scheduler; }
    EventDispatcher* getEventDispatcher() const { return m_eventDispatcher; }
    TextureCache* getTextureCache() const { return m_textureCache; }
    Renderer* getRenderer() const { return m_renderer; }

    // The view is retained until another one replaces it or the director ends.
    void setOpenGLView(GLView* view);
    GLView* getOpenGLView() const { return m_view; }
    // The design resolution of the view; zero without a view.
    Size getWinSize() const;

    void setAnimationInterval(float interval) { m_animationInterval = interval; }
    float getAnimationInterval() const { return m_animationInterval; }
    // Frames per second over the last frame; 0 before the first frame.
    float getFrameRate() const { return m_frameRate; }
    unsigned getTotalFrames() const { return m_totalFrames; }

    // The scene becomes the running scene at once; it enters (onEnter) at the
    // start of the next frame, never inside this call. A scene that was
    // running before exits then.
    void runWithScene(Scene* scene);
    Scene* getRunningScene() const { return m_runningScene; }

    // Ends the director in the next frame: the running scene exits, every
    // listener, scheduled function and cached texture goes, and the view closes.
    void end() { m_endRequested = true; }
    bool isEndRequested() const { return m_endRequested; }

    // One frame.
    void mainLoop();

private:
    Director();
    void purge();

    Scheduler* m_scheduler;
    EventDispatcher* m_eventDispatcher;
    TextureCache* m_textureCache;
    Renderer* m_renderer;
    GLView* m_view = nullptr;
    Scene* m_runningScene = nullptr;
    Scene* m_enteredScene = nullptr;
    float m_animationInterval = 1.0f / 60;
    float m_frameRate = 0;
    float m_deltaTime = 0;
    unsigned m_totalFrames = 0;
    bool m_endRequested = false;
    std::chrono::steady_clock::time_point m_lastFrame;
};
}
