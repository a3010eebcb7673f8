/*
 * Runs the framework's engine scene: create builds a physics-enabled, autoreleased scene, onEnter
 * announces entry through a custom event and attaches a keyboard listener, and onExit removes it,
 * so each entry gets a fresh listener.
 */
#include "Selvane/BaseScene.h"

#include "Selvane/Notifications.h"

#include "cocos2d/Director.h"
#include "cocos2d/EventDispatcher.h"
#include "cocos2d/EventListener.h"

namespace Selvane
{
BaseScene* BaseScene::create()
{
    auto* scene = new BaseScene();
    if (!scene->initWithPhysics())
    {
        // Deleted directly on failure, since it was never autoreleased.
        delete scene;
        return nullptr;
    }
    scene->autorelease();
    return scene;
}

void BaseScene::onEnter()
{
    cocos2d::Scene::onEnter();
    auto* dispatcher = cocos2d::Director::getInstance()->getEventDispatcher();
    // Sent after the base onEnter, so listeners see a scene that has already entered.
    dispatcher->dispatchCustomEvent(EnterEventName);
    m_keyboardListener = cocos2d::EventListenerKeyboard::create();
    m_keyboardListener->onKeyReleased = [this](cocos2d::EventKeyboard::KeyCode keyCode, cocos2d::Event* event) {
        OnKeyReleased(keyCode, event);
    };
    dispatcher->addEventListenerWithSceneGraphPriority(m_keyboardListener, this);
}

void BaseScene::onExit()
{
    cocos2d::Scene::onExit();
    if (m_keyboardListener)
    {
        cocos2d::Director::getInstance()->getEventDispatcher()->removeEventListener(m_keyboardListener);
        m_keyboardListener = nullptr;
    }
}

void BaseScene::OnKeyReleased(cocos2d::EventKeyboard::KeyCode keyCode, cocos2d::Event* /*event*/)
{
    if (keyCode == cocos2d::EventKeyboard::KeyCode::KEY_BACK)
        NotifyOnBackClick();
}
}
