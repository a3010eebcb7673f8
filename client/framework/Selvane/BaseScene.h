#pragma once

#include "cocos2d/Event.h"
#include "cocos2d/Scene.h"

namespace cocos2d
{
class EventListenerKeyboard;
}

namespace Selvane
{
// The engine scene the scene strategy runs: announces its entry with the
// custom event "BaseSceneOnEnterEvent" and turns the back key into the
// framework's back-click notification.
class BaseScene : public cocos2d::Scene
{
public:
    static constexpr const char* EnterEventName = "BaseSceneOnEnterEvent";

    // Scene id 0; autoreleased; none when it cannot be initialised.
    static BaseScene* create();

    int GetSceneId() const { return m_sceneId; }
    void SetSceneId(int id) { m_sceneId = id; }

    void onEnter() override;
    void onExit() override;

private:
    BaseScene() = default;
    void OnKeyReleased(cocos2d::EventKeyboard::KeyCode keyCode, cocos2d::Event* event);

    int m_sceneId = 0;
    cocos2d::EventListenerKeyboard* m_keyboardListener = nullptr;
};

// Makes the engine scene of a scene id; this system's makes none, so the
// strategy falls back to a plain BaseScene.
class SceneFactory
{
public:
    virtual ~SceneFactory() = default;
    virtual BaseScene* CreateScene(int /*sceneId*/) { return nullptr; }
};
}
