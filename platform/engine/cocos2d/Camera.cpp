/*
 * Builds a camera, initialises it and returns it autoreleased.
 */
#include "cocos2d/Camera.h"

namespace cocos2d
{
Camera* Camera::create()
{
    auto* camera = new Camera();
    camera->init();
    camera->autorelease();
    return camera;
}
}
