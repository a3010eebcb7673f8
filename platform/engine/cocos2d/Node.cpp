#include "cocos2d/Node.h"

#include "cocos2d/Director.h"
#include "cocos2d/EventDispatcher.h"

#include <algorithm>

namespace cocos2d
{
Node* Node::create()
{
    auto* node = new Node();
    node->init();
    node->autorelease();
    return node;
}

Node::~Node()
{
    for (Node* child : m_children)
    {
        child->m_parent = nullptr;
        child->release();
    }
    Director::getInstance()->getEventDispatcher()->removeEventListenersForTarget(this);
}

void Node::onEnter()
{
    m_running = true;
    auto children = m_children;
    for (Node* child : children)
        child->onEnter();
}

void Node::onExit()
{
    auto children = m_children;
    for (Node* child : children)
        child->onExit();
    m_running = false;
}

void Node::addChild(Node* child)
{
    if (!child || child->m_parent)
        return;
    child->retain();
    child->m_parent = this;
    m_children.push_back(child);
    if (m_running)
        child->onEnter();
}

void Node::removeChild(Node* child)
{
    auto found = std::find(m_children.begin(), m_children.end(), child);
    if (found == m_children.end())
        return;
    if (child->m_running)
        child->onExit();
    m_children.erase(found);
    child->m_parent = nullptr;
    child->release();
}

void Node::removeFromParent()
{
    if (m_parent)
        m_parent->removeChild(this);
}

void Node::removeAllChildren()
{
    while (!m_children.empty())
        removeChild(m_children.back());
}

Node* Node::getChildByName(const std::string& name) const
{
    auto found = std::find_if(m_children.begin(), m_children.end(), [&](Node* child) { return child->m_name == name; });
    return found == m_children.end() ? nullptr : *found;
}
}
