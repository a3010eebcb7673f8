#pragma once

#include "cocos2d/Node.h"
#include "cocos2d/Renderer.h"
#include "effekseer/Runtime.h"

#include <array>

namespace efk
{
class Effect;
class EffectManager;

// An engine node that plays one loaded effect of its manager at its own world
// transform and draws it through a render command. By default it removes
// itself from its parent once its play has ended.
class EffectEmitter : public cocos2d::Node
{
public:
    // Autoreleased; the manager and the effect (either may be null) are retained.
    static EffectEmitter* create(EffectManager* manager, Effect* effect = nullptr);
    ~EffectEmitter() override;

    void onEnter() override;
    void onExit() override;
    void update(float dt) override;
    void draw(cocos2d::Renderer* renderer, const cocos2d::Mat4& transform, std::uint32_t flags) override;

    // Stops the current play and starts one from the frame; nothing without
    // an effect or a manager.
    void play(int startFrame);
    void stop();
    void stopRoot();
    void setSpeed(float speed);
    float getSpeed() const { return m_speed; }

    void setPlayOnEnter(bool value) { m_playOnEnter = value; }
    void setIsLooping(bool value) { m_looping = value; }
    void setRemoveOnStop(bool value) { m_removeOnStop = value; }
    void setIsForceShow(bool value) { m_forceShow = value; }
    bool isPlayed() const { return m_played; }
    Effekseer::Handle getHandle() const { return m_handle; }
    EffectManager* getManager() const { return m_manager; }

protected:
    EffectEmitter(EffectManager* manager, Effect* effect);

private:
    Effekseer::Manager* runtime() const;
    bool instanceExists() const;
    void applyWorldTransform();

    bool m_playOnEnter = false;
    bool m_removeOnStop = true;
    bool m_looping = false;
    bool m_forceShow = true;
    bool m_played = false;
    Effekseer::Vector3D m_targetPosition;
    float m_speed = 1.0f;
    Effekseer::Color m_color;
    std::array<float, 4> m_dynamicInputs{};
    EffectManager* m_manager;
    Effect* m_effect;
    Effekseer::Handle m_handle = -1;
    cocos2d::CustomCommand m_command;
};
}
