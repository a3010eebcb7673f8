#pragma once

#include "cocos2d/Ref.h"

#include <functional>
#include <map>
#include <string>

namespace cocostudio::timeline
{
// How long a timeline callback stays set.
enum class CallbackMode
{
    Always = 0, // runs every time its event comes
    Once = 1,   // removed after its first run
};

// A Cocos Studio animation timeline. Headless: it keeps its callbacks, and the
// frame loop (or a test) reports the events that run them.
class ActionTimeline : public cocos2d::Ref
{
public:
    using AnimationCallback = std::function<void(const std::string& animationName, int frameIndex)>;
    using FrameCallback = std::function<void(int frameIndex)>;

    static ActionTimeline* create();

    void setAnimationStartCallback(const std::string& animationName, AnimationCallback callback, CallbackMode mode);
    void setAnimationEndCallback(const std::string& animationName, AnimationCallback callback, CallbackMode mode);
    void removeAnimationStartCallback(const std::string& animationName);
    void removeAnimationEndCallback(const std::string& animationName);
    void setFramePassedCallback(int frameIndex, FrameCallback callback, CallbackMode mode);
    void removeFramePassedCallback(int frameIndex);
    void setLastFrameCallFunc(std::function<void()> callback);

    // Events of the frame loop.
    void onAnimationStarted(const std::string& animationName, int frameIndex);
    void onAnimationEnded(const std::string& animationName, int frameIndex);
    void onFramePassed(int frameIndex);
    void onLastFrame();

protected:
    ActionTimeline() = default;

private:
    template <class Callback>
    struct Entry
    {
        Callback callback;
        CallbackMode mode;
    };

    std::map<std::string, Entry<AnimationCallback>> m_startCallbacks;
    std::map<std::string, Entry<AnimationCallback>> m_endCallbacks;
    std::map<int, Entry<FrameCallback>> m_frameCallbacks;
    std::function<void()> m_lastFrameCallback;
};
}
