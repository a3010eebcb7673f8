#pragma once

#include "cocos2d/Ref.h"
#include "cocos2d/Types.h"

#include <string>

namespace cocos2d
{
class Event : public Ref
{
public:
    enum class Type
    {
        KEYBOARD,
        CUSTOM,
        TOUCH
    };

    explicit Event(Type type) : m_type(type) {}
    Type getType() const { return m_type; }

    // Listeners after the current one do not receive the event.
    void stopPropagation() { m_stopped = true; }
    bool isStopped() const { return m_stopped; }

private:
    Type m_type;
    bool m_stopped = false;
};

// An event named by the application, carrying a pointer it chooses.
class EventCustom : public Event
{
public:
    explicit EventCustom(const std::string& eventName) : Event(Type::CUSTOM), m_eventName(eventName) {}

    const std::string& getEventName() const { return m_eventName; }
    void setUserData(void* data) { m_userData = data; }
    void* getUserData() const { return m_userData; }

private:
    std::string m_eventName;
    void* m_userData = nullptr;
};

class EventKeyboard : public Event
{
public:
    // The codes the system looks at; the escape key doubles as the back key.
    enum class KeyCode
    {
        KEY_NONE = 0,
        KEY_ESCAPE = 6,
        KEY_BACK = KEY_ESCAPE,
        KEY_LEFT_ARROW = 26,
        KEY_RIGHT_ARROW = 27,
        KEY_UP_ARROW = 28,
        KEY_DOWN_ARROW = 29,
    };

    EventKeyboard(KeyCode keyCode, bool isPressed) : Event(Type::KEYBOARD), m_keyCode(keyCode), m_isPressed(isPressed)
    {}

    KeyCode getKeyCode() const { return m_keyCode; }
    bool isPressed() const { return m_isPressed; }

private:
    KeyCode m_keyCode;
    bool m_isPressed;
};

// One touch of a pointer, in window points.
class Touch : public Ref
{
public:
    explicit Touch(const Vec2& location) : m_location(location) {}
    const Vec2& getLocation() const { return m_location; }

private:
    Vec2 m_location;
};

class EventTouch : public Event
{
public:
    enum class EventCode
    {
        BEGAN,
        MOVED,
        ENDED,
        CANCELLED
    };

    EventTouch(EventCode code, Touch* touch) : Event(Type::TOUCH), m_code(code), m_touch(touch) {}
    EventCode getEventCode() const { return m_code; }
    Touch* getTouch() const { return m_touch; }

private:
    EventCode m_code;
    Touch* m_touch;
};
}
