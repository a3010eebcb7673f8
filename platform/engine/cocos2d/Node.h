#pragma once

#include "cocos2d/Ref.h"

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

protected:
    Node() = default;

private:
    Node* m_parent = nullptr;
    std::vector<Node*> m_children;
    std::string m_name;
    bool m_running = false;
};
}
