#pragma once

#include "cocos2d/Math.h"
#include "cocos2d/Ref.h"
#include "cocos2d/Types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cocos2d
{
class Renderer;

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

    // Placement in the parent: scaled, rotated about X, then Y, then Z
    // (degrees) around the node's origin, then translated by the position.
    // The content size and anchor point are kept for whoever lays the node out.
    void setContentSize(const Size& size) { m_contentSize = size; }
    const Size& getContentSize() const { return m_contentSize; }
    void setAnchorPoint(const Vec2& point) { m_anchorPoint = point; }
    const Vec2& getAnchorPoint() const { return m_anchorPoint; }
    void setPosition(float x, float y) { m_position = {x, y, m_position.z}; }
    Vec2 getPosition() const { return {m_position.x, m_position.y}; }
    void setPosition3D(const Vec3& position) { m_position = position; }
    const Vec3& getPosition3D() const { return m_position; }
    void setRotation3D(const Vec3& rotation) { m_rotation = rotation; }
    const Vec3& getRotation3D() const { return m_rotation; }
    void setScale(float scale) { m_scale = m_scaleX = m_scaleY = scale; }
    float getScale() const { return m_scale; }
    // Scales along one axis only, on top of nothing else.
    void setScaleX(float scale) { m_scaleX = scale; }
    void setScaleY(float scale) { m_scaleY = scale; }
    float getScaleX() const { return m_scaleX; }
    float getScaleY() const { return m_scaleY; }
    Mat4 getNodeToParentTransform() const;
    // The product of the transforms of the node and all its ancestors.
    Mat4 getNodeToWorldTransform() const;

    // A hidden node and its children are not drawn.
    void setVisible(bool visible) { m_visible = visible; }
    bool isVisible() const { return m_visible; }

    void setGlobalZOrder(float order) { m_globalZOrder = order; }
    float getGlobalZOrder() const { return m_globalZOrder; }

    // Called every frame once scheduled; lower priorities first, before the
    // scheduler's other functions. A node's update ends with the node.
    virtual void update(float /*dt*/) {}
    void scheduleUpdate() { scheduleUpdateWithPriority(0); }
    void scheduleUpdateWithPriority(int priority);
    void unscheduleUpdate();

    // Queues the node's render commands; the director calls it through visit
    // for every node of the running scene, parents before children.
    virtual void draw(Renderer* /*renderer*/, const Mat4& /*transform*/, std::uint32_t /*flags*/) {}
    void visit(Renderer* renderer, const Mat4& parentTransform, std::uint32_t parentFlags);

protected:
    Node() = default;

private:
    Node* m_parent = nullptr;
    std::vector<Node*> m_children;
    std::string m_name;
    Size m_contentSize;
    Vec2 m_anchorPoint;
    Vec3 m_position;
    Vec3 m_rotation;
    float m_scale = 1;
    float m_scaleX = 1;
    float m_scaleY = 1;
    float m_globalZOrder = 0;
    bool m_running = false;
    bool m_visible = true;
};
}
