/*
 * Keeps timeline callbacks in three maps keyed by animation name or frame index, one entry per
 * key, with a later set replacing the earlier one. The event methods look up their key and run its
 * callback through run(); onLastFrame has a single callback of its own.
 */
#include "cocostudio/ActionTimeline.h"

namespace cocostudio::timeline
{
namespace
{
// Runs the callback kept under the key. The callback is copied first: it may
// replace or remove itself while it runs.
template <class Map, class Key, class... Arguments>
void run(Map& callbacks, const Key& key, Arguments&&... arguments)
{
    auto found = callbacks.find(key);
    if (found == callbacks.end())
        return;
    auto callback = found->second.callback;
    // Erasing before the call means a Once callback that sets a new one for its own key keeps the
    // new one.
    if (found->second.mode == CallbackMode::Once)
        callbacks.erase(found);
    // An entry set with an empty function is still found, and a Once one is still removed.
    if (callback)
        callback(std::forward<Arguments>(arguments)...);
}
}

ActionTimeline* ActionTimeline::create()
{
    auto* timeline = new ActionTimeline();
    timeline->autorelease();
    return timeline;
}

void ActionTimeline::setAnimationStartCallback(
    const std::string& animationName, AnimationCallback callback, CallbackMode mode)
{
    m_startCallbacks[animationName] = {std::move(callback), mode};
}

void ActionTimeline::setAnimationEndCallback(
    const std::string& animationName, AnimationCallback callback, CallbackMode mode)
{
    m_endCallbacks[animationName] = {std::move(callback), mode};
}

void ActionTimeline::removeAnimationStartCallback(const std::string& animationName)
{
    m_startCallbacks.erase(animationName);
}

void ActionTimeline::removeAnimationEndCallback(const std::string& animationName)
{
    m_endCallbacks.erase(animationName);
}

void ActionTimeline::setFramePassedCallback(int frameIndex, FrameCallback callback, CallbackMode mode)
{
    m_frameCallbacks[frameIndex] = {std::move(callback), mode};
}

void ActionTimeline::removeFramePassedCallback(int frameIndex)
{
    m_frameCallbacks.erase(frameIndex);
}

void ActionTimeline::setLastFrameCallFunc(std::function<void()> callback)
{
    m_lastFrameCallback = std::move(callback);
}

void ActionTimeline::onAnimationStarted(const std::string& animationName, int frameIndex)
{
    // The name is both the lookup key and the first argument.
    run(m_startCallbacks, animationName, animationName, frameIndex);
}

void ActionTimeline::onAnimationEnded(const std::string& animationName, int frameIndex)
{
    run(m_endCallbacks, animationName, animationName, frameIndex);
}

void ActionTimeline::onFramePassed(int frameIndex)
{
    run(m_frameCallbacks, frameIndex, frameIndex);
}

void ActionTimeline::onLastFrame()
{
    // Runs a copy, so the callback may replace itself while running.
    if (auto callback = m_lastFrameCallback)
        callback();
}
}
