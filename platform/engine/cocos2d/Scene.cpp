/*
 * Scenes are created autoreleased, taking the view's design size when a view exists before the
 * base node initialises.
 */
#include "cocos2d/Scene.h"

#include "cocos2d/Director.h"
#include "cocos2d/GLView.h"

namespace cocos2d
{
Scene* Scene::create()
{
    auto* scene = new Scene();
    scene->init();
    scene->autorelease();
    return scene;
}

bool Scene::init()
{
    if (GLView* view = Director::getInstance()->getOpenGLView())
        setContentSize(view->getDesignResolutionSize());
    return Node::init();
}
}
