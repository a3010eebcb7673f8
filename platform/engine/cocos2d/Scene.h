#pragma once

#include "cocos2d/Node.h"

namespace cocos2d
{
// The root of a scene graph, run by the director.
class Scene : public Node
{
public:
    static Scene* create();

    // A scene is as large as the view's design size (none before a view is set).
    bool init() override;

    // Nothing is simulated here, so a scene with a physics world is a plain scene.
    virtual bool initWithPhysics() { return init(); }

protected:
    Scene() = default;
};
}
