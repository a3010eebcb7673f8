/*
 * Keeps registered listeners in one vector, each retained while registered, and builds a fresh
 * ordered list for every dispatch. A dispatch selects listeners by the ID its event type maps to,
 * drops those whose node is not running, orders the rest, and calls them from a retained snapshot.
 * The m_registered flag blocks double adds and lets a dispatch skip listeners removed
 * mid-delivery.
 */
#include "cocos2d/EventDispatcher.h"

#include "cocos2d/Director.h"
#include "cocos2d/Log.h"
#include "cocos2d/Node.h"
#include "cocos2d/Scene.h"

#include <algorithm>
#include <unordered_map>

namespace cocos2d
{
namespace
{
// Numbers nodes in a pre-order walk: a parent before its children, each child's subtree after its
// earlier siblings' subtrees.
void NumberInDrawOrder(const Node* node, std::unordered_map<const Node*, int>& order)
{
    order[node] = static_cast<int>(order.size());
    for (const Node* child : node->getChildren())
        NumberInDrawOrder(child, order);
}
}

EventDispatcher::~EventDispatcher()
{
    removeAllEventListeners();
}

bool EventDispatcher::add(EventListener* listener)
{
    // Refusing a listener already held keeps one retain matched to one release.
    if (!listener || listener->m_registered)
        return false;
    listener->retain();
    listener->m_registered = true;
    m_listeners.push_back(listener);
    return true;
}

void EventDispatcher::addEventListenerWithFixedPriority(EventListener* listener, int fixedPriority)
{
    // Zero is what scene-graph listeners carry in the sort, so a fixed zero would blend in with
    // them.
    if (fixedPriority == 0)
    {
        log("EventDispatcher: fixed priority 0 is kept for the scene graph; listener not added");
        return;
    }
    if (listener && !listener->m_registered)
    {
        listener->m_fixedPriority = fixedPriority;
        listener->m_node = nullptr;
        add(listener);
    }
}

void EventDispatcher::addEventListenerWithSceneGraphPriority(EventListener* listener, Node* node)
{
    if (listener && node && !listener->m_registered)
    {
        listener->m_fixedPriority = 0;
        listener->m_node = node;
        add(listener);
    }
}

EventListenerCustom* EventDispatcher::addCustomEventListener(
    const std::string& eventName, const std::function<void(EventCustom*)>& callback)
{
    auto* listener = EventListenerCustom::create(eventName, callback);
    addEventListenerWithFixedPriority(listener, 1);
    return listener;
}

void EventDispatcher::removeEventListener(EventListener* listener)
{
    auto found = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (found == m_listeners.end())
        return;
    // Unregistered before the release, which may free it; a dispatch in progress then skips it by
    // the flag.
    m_listeners.erase(found);
    listener->m_registered = false;
    listener->m_node = nullptr;
    listener->release();
}

void EventDispatcher::removeEventListenersForTarget(Node* node)
{
    // Matches are copied first, because removing erases from m_listeners and would break the scan.
    std::vector<EventListener*> listeners;
    std::copy_if(m_listeners.begin(), m_listeners.end(), std::back_inserter(listeners),
        [node](EventListener* listener) { return listener->m_node == node; });
    for (EventListener* listener : listeners)
        removeEventListener(listener);
}

void EventDispatcher::removeAllEventListeners()
{
    while (!m_listeners.empty())
        removeEventListener(m_listeners.back());
}

std::vector<EventListener*> EventDispatcher::listenersInOrder(const std::string& listenerID) const
{
    std::vector<EventListener*> listeners;
    std::copy_if(m_listeners.begin(), m_listeners.end(), std::back_inserter(listeners), [&](EventListener* listener) {
        return listener->m_listenerID == listenerID && (!listener->m_node || listener->m_node->isRunning());
    });
    std::unordered_map<const Node*, int> drawOrder;
    if (std::any_of(listeners.begin(), listeners.end(), [](EventListener* listener) { return listener->m_node; }))
        if (const Scene* scene = Director::getInstance()->getRunningScene())
            NumberInDrawOrder(scene, drawOrder);
    // Scene-graph listeners sit between the negative and positive priorities.
    std::stable_sort(listeners.begin(), listeners.end(), [&](EventListener* a, EventListener* b) {
        // Two node listeners: the higher walk number goes first. Otherwise priorities compare with
        // node listeners counting 0, so -1, node, 1, 2 sort in that order; stable_sort keeps added
        // order among equals.
        if (a->m_node && b->m_node)
            return drawOrder[a->m_node] > drawOrder[b->m_node];
        return a->m_fixedPriority < b->m_fixedPriority;
    });
    return listeners;
}

void EventDispatcher::dispatchEvent(Event* event)
{
    if (!event || !m_enabled)
        return;
    // Custom events are keyed by "custom:" plus their name, so an event named "pause" selects ID
    // "custom:pause".
    std::string listenerID = event->getType() == Event::Type::KEYBOARD ? EventListenerKeyboard::LISTENER_ID
                             : event->getType() == Event::Type::TOUCH
                                 ? EventListenerTouchOneByOne::LISTENER_ID
                                 : "custom:" + static_cast<EventCustom*>(event)->getEventName();
    auto listeners = listenersInOrder(listenerID);
    // Retaining the snapshot keeps a listener removed by an earlier one alive until the loop ends;
    // listeners added meanwhile are not in it.
    for (EventListener* listener : listeners)
        listener->retain();
    for (EventListener* listener : listeners)
    {
        if (event->isStopped())
            break;
        if (listener->m_registered)
            listener->onEvent(event);
    }
    for (EventListener* listener : listeners)
        listener->release();
}

void EventDispatcher::dispatchCustomEvent(const std::string& eventName, void* userData)
{
    // The event lives on the stack, so no listener may keep its pointer past its call.
    EventCustom event(eventName);
    event.setUserData(userData);
    dispatchEvent(&event);
}
}
