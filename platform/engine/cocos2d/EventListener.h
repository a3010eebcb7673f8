#pragma once

#include "cocos2d/Event.h"
#include "cocos2d/Ref.h"

#include <functional>
#include <string>

namespace cocos2d
{
class Node;

// Receives the events of one kind (one name, for custom events) from the
// event dispatcher.
class EventListener : public Ref
{
protected:
    explicit EventListener(std::string listenerID) : m_listenerID(std::move(listenerID)) {}
    virtual void onEvent(Event* event) = 0;

private:
    friend class EventDispatcher;

    std::string m_listenerID;
    // Kept by the dispatcher while the listener is added.
    bool m_registered = false;
    int m_fixedPriority = 0;
    Node* m_node = nullptr;
};

class EventListenerCustom : public EventListener
{
public:
    static EventListenerCustom* create(const std::string& eventName, const std::function<void(EventCustom*)>& callback);

protected:
    void onEvent(Event* event) override;

private:
    EventListenerCustom(const std::string& eventName, const std::function<void(EventCustom*)>& callback)
        : EventListener("custom:" + eventName), m_callback(callback)
    {}

    std::function<void(EventCustom*)> m_callback;
};

class EventListenerKeyboard : public EventListener
{
public:
    static const std::string LISTENER_ID;

    static EventListenerKeyboard* create();

    std::function<void(EventKeyboard::KeyCode, Event*)> onKeyPressed;
    std::function<void(EventKeyboard::KeyCode, Event*)> onKeyReleased;

protected:
    void onEvent(Event* event) override;

private:
    EventListenerKeyboard() : EventListener(LISTENER_ID) {}
};

// Touches one at a time: a touch whose began handler returns true is claimed,
// its later events go to this listener; a swallowing listener keeps claimed
// touches from the listeners after it.
class EventListenerTouchOneByOne : public EventListener
{
public:
    static const std::string LISTENER_ID;

    static EventListenerTouchOneByOne* create();

    void setSwallowTouches(bool swallow) { m_swallow = swallow; }
    bool isSwallowTouches() const { return m_swallow; }

    std::function<bool(Touch*, Event*)> onTouchBegan;
    std::function<void(Touch*, Event*)> onTouchMoved;
    std::function<void(Touch*, Event*)> onTouchEnded;
    std::function<void(Touch*, Event*)> onTouchCancelled;

protected:
    void onEvent(Event* event) override;

private:
    EventListenerTouchOneByOne() : EventListener(LISTENER_ID) {}

    bool m_swallow = false;
    bool m_claimed = false;
};
}
