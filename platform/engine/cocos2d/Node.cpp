/*
 * Keeps the scene-graph tree: each node retains its children and points back to its parent, and
 * the running state spreads down the tree through onEnter and onExit. Placement composes per-node
 * transforms into world transforms. visit walks visible nodes, parent first, for drawing, and
 * per-frame updates go through the director's scheduler, keyed by the node.
 */
#include "cocos2d/Node.h"

#include "cocos2d/Director.h"
#include "cocos2d/EventDispatcher.h"
#include "cocos2d/Scheduler.h"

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
        // The parent link is cleared before release, so a child that outlives this node takes no
        // dangling parent with it.
        child->m_parent = nullptr;
        child->release();
    }
    Director::getInstance()->getEventDispatcher()->removeEventListenersForTarget(this);
    // The scheduler holds a lambda that captures this, so it must be dropped before the node goes
    // away.
    unscheduleUpdate();
}

void Node::onEnter()
{
    m_running = true;
    // A copy, since a child's onEnter may add or remove children while the loop runs.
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
    // A node that already has a parent is ignored, not moved. It must be removed from its parent
    // first.
    if (!child || child->m_parent)
        return;
    child->retain();
    child->m_parent = this;
    m_children.push_back(child);
    // A child added to a running node enters at once, so it matches the rest of the tree.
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
    // Last, because release may delete the child.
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

namespace cocos2d
{
Mat4 Node::getNodeToParentTransform() const
{
    // Read from the right: scale, then the rotations about X, Y and Z, then translation. The X
    // scale multiplies by m_scaleX, the Y scale by m_scaleY and the Z scale by m_scale.
    return Mat4::translation(m_position) * Mat4::rotationZ(m_rotation.z) * Mat4::rotationY(m_rotation.y) *
           Mat4::rotationX(m_rotation.x) * Mat4::scale(m_scaleX, m_scaleY, m_scale);
}

Mat4 Node::getNodeToWorldTransform() const
{
    Mat4 transform = getNodeToParentTransform();
    for (const Node* ancestor = m_parent; ancestor; ancestor = ancestor->m_parent)
        transform = ancestor->getNodeToParentTransform() * transform;
    return transform;
}

void Node::scheduleUpdateWithPriority(int priority)
{
    Director::getInstance()->getScheduler()->scheduleUpdate([this](float dt) { update(dt); }, this, priority, false);
}

void Node::unscheduleUpdate()
{
    Director::getInstance()->getScheduler()->unscheduleUpdate(this);
}

void Node::visit(Renderer* renderer, const Mat4& parentTransform, std::uint32_t parentFlags)
{
    if (!m_visible)
        return;
    // Computed before draw, and children get this node's full transform as their parent transform.
    const Mat4 transform = parentTransform * getNodeToParentTransform();
    draw(renderer, transform, parentFlags);
    auto children = m_children;
    for (Node* child : children)
        child->visit(renderer, transform, parentFlags);
}
}
