#include "cocos2d/EventListener.h"

namespace cocos2d
{
const std::string EventListenerKeyboard::LISTENER_ID = "__keyboard";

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
}
