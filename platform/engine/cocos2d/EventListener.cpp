/*
 * Builds the autoreleased listener kinds and turns events into handler calls: custom events go
 * straight to their callback, key events pick the pressed or released handler, and touches run a
 * claim cycle where only a touch claimed by onTouchBegan reaches the later handlers.
 */
#include "cocos2d/EventListener.h"

namespace cocos2d
{
const std::string EventListenerKeyboard::LISTENER_ID = "__keyboard";
const std::string EventListenerTouchOneByOne::LISTENER_ID = "__touch_one_by_one";

EventListenerCustom* EventListenerCustom::create(
    const std::string& eventName, const std::function<void(EventCustom*)>& callback)
{
    auto* listener = new EventListenerCustom(eventName, callback);
    listener->autorelease();
    return listener;
}

void EventListenerCustom::onEvent(Event* event)
{
    if (m_callback)
        m_callback(static_cast<EventCustom*>(event));
}

EventListenerKeyboard* EventListenerKeyboard::create()
{
    auto* listener = new EventListenerKeyboard();
    listener->autorelease();
    return listener;
}

void EventListenerKeyboard::onEvent(Event* event)
{
    auto* key = static_cast<EventKeyboard*>(event);
    auto& handler = key->isPressed() ? onKeyPressed : onKeyReleased;
    if (handler)
        handler(key->getKeyCode(), event);
}

EventListenerTouchOneByOne* EventListenerTouchOneByOne::create()
{
    auto* listener = new EventListenerTouchOneByOne();
    listener->autorelease();
    return listener;
}

void EventListenerTouchOneByOne::onEvent(Event* event)
{
    auto* touch = static_cast<EventTouch*>(event);
    // claimed holds the state from before this event, so ENDED and CANCELLED still see the claim
    // after m_claimed is reset.
    bool claimed = m_claimed;
    switch (touch->getEventCode())
    {
    case EventTouch::EventCode::BEGAN:
        // Without onTouchBegan a touch is never claimed.
        claimed = m_claimed = onTouchBegan && onTouchBegan(touch->getTouch(), event);
        break;
    case EventTouch::EventCode::MOVED:
        if (claimed && onTouchMoved)
            onTouchMoved(touch->getTouch(), event);
        break;
    case EventTouch::EventCode::ENDED:
    case EventTouch::EventCode::CANCELLED:
    {
        // The touch is over: the next one must be claimed anew.
        m_claimed = false;
        auto& handler = touch->getEventCode() == EventTouch::EventCode::ENDED ? onTouchEnded : onTouchCancelled;
        if (claimed && handler)
            handler(touch->getTouch(), event);
        break;
    }
    }
    // A swallowing listener stops later listeners only for touches it claimed, including the BEGAN
    // that claimed them.
    if (claimed && m_swallow)
        event->stopPropagation();
}
}
