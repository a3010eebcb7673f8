#include "cocos2d/Scene.h"

namespace cocos2d
{
Scene* Scene::create()
{
    auto* scene = new Scene();
    scene->init();
    scene->autorelease();
    return scene;
}
}
