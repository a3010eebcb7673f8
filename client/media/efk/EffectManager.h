#pragma once

#include "cocos2d/Node.h"
#include "cocos2d/Types.h"
#include "effekseer/Kit.h"

#include <memory>
#include <string>

namespace cocos2d
{
class Camera;
}

namespace efk
{
class EffectEmitter;

// An engine node that owns one effects runtime manager and one renderer, and
// advances every effect of the manager each frame at the target frame rate.
// A manager made without init (as Lua's constructor makes it) has neither and
// does nothing.
class EffectManager : public cocos2d::Node
{
public:
    static constexpr int DefaultInstances = 4000;
    static constexpr float DefaultTargetFPS = 60.0f;

    // A manager of that many instances (0 or less: the default) sized to the
    // window's design resolution, updated every frame and added to the
    // parent; none without a parent or when the runtime cannot be made.
    static EffectManager* create(cocos2d::Node* parent, int instances);
    static EffectManager* createWithPriority(cocos2d::Node* parent, int priority, int instances);
    // A manager without runtime, autoreleased like create's.
    static EffectManager* createEmpty();
    ~EffectManager() override;

    bool init(int instances, const cocos2d::Size& size);
    void update(float dt) override;

    // A new emitter of this manager with the effect at the path (none when it
    // does not load), autoreleased, without parent, playing once it enters.
    EffectEmitter* createEffekseer(const std::string& path);
    void setCamera(const cocos2d::Camera* camera);
    void stopAllEffects();
    // Disabling stops every effect; emitters then play only when forced to show.
    void setEnable(bool enabled);
    bool isEnabled() const { return m_enabled; }
    void setTargetFPS(float fps) { m_targetFPS = fps; }
    float getTargetFPS() const { return m_targetFPS; }
    int getRestInstancesCount() const;
    float getTime() const { return m_time; }
    bool isDistortionCaptured() const { return m_distortionCaptured; }

    Effekseer::Manager* getInternalManager() const { return m_manager.get(); }
    EffekseerRendererGL::Renderer* getInternalRenderer() const { return m_renderer.get(); }
    // Copies the back buffer for distortion the first time it is asked, never again.
    void captureDistortionOnce();

protected:
    EffectManager() = default;

private:
    static EffectManager* make(cocos2d::Node* parent, int instances, const int* priority);

    Effekseer::ManagerRef m_manager;
    EffekseerRendererGL::RendererRef m_renderer;
    std::unique_ptr<DistortionCallback> m_distortion;
    bool m_distortionCaptured = false;
    bool m_enabled = true;
    float m_time = 0;
    float m_targetFPS = DefaultTargetFPS;
    EffectRegistry* m_registry = nullptr;
};
}
