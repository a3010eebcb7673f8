#pragma once

#include "cocos2d/EventListener.h"
#include "cocos2d/Ref.h"

#include <functional>
#include <string>
#include <vector>

namespace cocos2d
{
class Node;

// Delivers events on the main thread. Order: fixed priorities below 0
// (ascending), then the listeners of running nodes (the node drawn last
// first), then fixed priorities above 0 (ascending); equal priorities in the
// order they were added. A listener may add or remove listeners, itself
// included, while it handles an event: removed ones get nothing more, added
// ones start with the next event.
class EventDispatcher : public Ref
{
public:
    EventDispatcher() = default;
    ~EventDispatcher() override;

    // Priority 0 belongs to the scene graph and is refused. A listener is added once.
    void addEventListenerWithFixedPriority(EventListener* listener, int fixedPriority);
    // The listener hears events while the node is running.
    void addEventListenerWithSceneGraphPriority(EventListener* listener, Node* node);
    // A custom-event listener with fixed priority 1.
    EventListenerCustom* addCustomEventListener(
        const std::string& eventName, const std::function<void(EventCustom*)>& callback);

    void removeEventListener(EventListener* listener);
    void removeEventListenersForTarget(Node* node);
    void removeAllEventListeners();

    // A disabled dispatcher delivers nothing (while a modal dialog is open).
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }

    void dispatchEvent(Event* event);
    void dispatchCustomEvent(const std::string& eventName, void* userData = nullptr);

private:
    bool add(EventListener* listener);
    std::vector<EventListener*> listenersInOrder(const std::string& listenerID) const;

    std::vector<EventListener*> m_listeners;
    bool m_enabled = true;
};
}
