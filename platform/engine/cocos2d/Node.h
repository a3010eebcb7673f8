#pragma once

#include "cocos2d/Ref.h"
#include "cocos2d/Types.h"

#include <string>
#include <vector>

namespace cocos2d
{
// A node of the scene graph. A node is running while it belongs to the running
// scene: onEnter when it joins, onExit when it leaves. Children are retained.
class Node : public Ref
{
public:
    static Node* create();
    ~Node() override;

    virtual bool init() { return true; }
    virtual void onEnter();
    virtual void onExit();
    bool isRunning() const { return m_running; }

    void addChild(Node* child);
    void removeChild(Node* child);
    void removeFromParent();
    void removeAllChildren();
    Node* getParent() const { return m_parent; }
    const std::vector<Node*>& getChildren() const { return m_children; }

    void setName(const std::string& name) { m_name = name; }
    const std::string& getName() const { return m_name; }
    // The first direct child of that name, or none.
    Node* getChildByName(const std::string& name) const;

    // Placement in the parent; nothing is drawn, they are only kept.
    void setContentSize(const Size& size) { m_contentSize = size; }
    const Size& getContentSize() const { return m_contentSize; }
    void setAnchorPoint(const Vec2& point) { m_anchorPoint = point; }
    const Vec2& getAnchorPoint() const { return m_anchorPoint; }
    void setPosition(float x, float y) { m_position = {x, y}; }
    const Vec2& getPosition() const { return m_position; }
    void setScale(float scale) { m_scale = scale; }
    float getScale() const { return m_scale; }

protected:
    Node() = default;

private:
    Node* m_parent = nullptr;
    std::vector<Node*> m_children;
    std::string m_name;
    bool m_running = false;
    Size m_contentSize;
    Vec2 m_anchorPoint;
    Vec2 m_position;
    float m_scale = 1;
};
}
