/*
 * Wraps one effects runtime and its GL renderer in an engine node that advances all of the
 * runtime's effects every frame. make builds it under a parent in a fixed order: allocation, init,
 * autorelease, update scheduling and addChild, after which the parent keeps it alive. init gives
 * the runtime the renderer's sprite, ribbon, ring, model and track renderers, sets a default
 * orthographic camera over the design resolution and registers the runtime with the registry, and
 * the destructor undoes that registration. Emitters read the runtime and the renderer from it and
 * ask it to capture distortion once.
 */
#include "efk/EffectManager.h"

#include "efk/EffectEmitter.h"

#include "cocos2d/Camera.h"
#include "cocos2d/Director.h"
#include "cocos2d/GLView.h"

#include <new>

namespace efk
{
namespace
{
// Near and far planes of the default orthographic view, and the eye's height.
constexpr float Near = 1.0f;
constexpr float Far = 400.0f;
constexpr float EyeHeight = 200.0f;

// Example: the engine's translation m[12], m[13] and m[14] lands in Values[3][0], Values[3][1] and
// Values[3][2].
Effekseer::Matrix44 ToEffectMatrix(const cocos2d::Mat4& matrix)
{
    // The engine's columns are the runtime's rows.
    Effekseer::Matrix44 result;
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            result.Values[column][row] = matrix.m[4 * column + row];
    return result;
}

// The size is zero when there is no GL view yet.
cocos2d::Size DesignSize()
{
    cocos2d::GLView* view = cocos2d::Director::getInstance()->getOpenGLView();
    return view ? view->getDesignResolutionSize() : cocos2d::Size{};
}
}

EffectManager* EffectManager::create(cocos2d::Node* parent, int instances)
{
    return make(parent, instances, nullptr);
}

EffectManager* EffectManager::createWithPriority(cocos2d::Node* parent, int priority, int instances)
{
    return make(parent, instances, &priority);
}

// A pointer for the priority tells "no priority" apart from any value, 0 included. A failed init
// deletes the object directly, because it is not yet in the autorelease pool.
EffectManager* EffectManager::make(cocos2d::Node* parent, int instances, const int* priority)
{
    if (!parent)
        return nullptr;
    auto* manager = new (std::nothrow) EffectManager();
    if (!manager)
        return nullptr;
    if (!manager->init(instances, DesignSize()))
    {
        delete manager;
        return nullptr;
    }
    manager->autorelease();
    if (priority)
        manager->scheduleUpdateWithPriority(*priority);
    else
        manager->scheduleUpdate();
    parent->addChild(manager);
    return manager;
}

EffectManager* EffectManager::createEmpty()
{
    auto* manager = new EffectManager();
    manager->autorelease();
    return manager;
}

// The two parts are stored only when both were made, so a failure leaves the manager empty. A
// second init returns false and keeps the first runtime.
bool EffectManager::init(int instances, const cocos2d::Size& size)
{
    if (m_manager)
        return false;
    if (instances <= 0)
        instances = DefaultInstances;
    auto renderer = EffekseerRendererGL::Renderer::Create(instances);
    auto manager = Effekseer::Manager::Create(instances);
    if (!renderer || !manager)
        return false;
    m_renderer = std::move(renderer);
    m_manager = std::move(manager);

    const float w = size.width;
    const float h = size.height;
    m_renderer->SetProjectionMatrix(Effekseer::Matrix44().OrthographicRH(w, h, Near, Far));
    // Example: a 960 by 640 design size puts the eye at (480, 320, 200) looking down -z. With an
    // orthographic view of that size, one unit is one design pixel, x runs from 0 to 960, and
    // depths from 199 down to -200 are visible.
    m_renderer->SetCameraMatrix(
        Effekseer::Matrix44().LookAtRH({w * 0.5f, h * 0.5f, EyeHeight}, {w * 0.5f, h * 0.5f, -EyeHeight}, {0, 1, 0}));

    m_distortion = std::make_unique<DistortionCallback>(m_renderer, static_cast<int>(w), static_cast<int>(h));

    m_manager->SetSpriteRenderer(m_renderer->CreateSpriteRenderer());
    m_manager->SetRibbonRenderer(m_renderer->CreateRibbonRenderer());
    m_manager->SetRingRenderer(m_renderer->CreateRingRenderer());
    m_manager->SetModelRenderer(m_renderer->CreateModelRenderer());
    m_manager->SetTrackRenderer(m_renderer->CreateTrackRenderer());

    m_registry = EffectRegistry::getInstance();
    m_registry->registerManager(m_manager.get());
    return true;
}

EffectManager::~EffectManager()
{
    m_distortion.reset();
    if (m_manager)
    {
        m_registry->unregisterManager(m_manager.get());
        m_manager.reset();
    }
    m_renderer.reset();
    // The registry is released only once here, after its manager has been unregistered.
    if (m_registry)
        m_registry->release();
}

// The runtime counts frames, not seconds: at the default 60 target FPS a 1/30 s step advances it
// by 2 frames. m_time stays in seconds for the renderer.
void EffectManager::update(float dt)
{
    if (!m_manager)
        return;
    m_manager->Update(m_targetFPS * dt);
    m_time += dt;
    m_renderer->SetTime(m_time);
}

// When the path does not load, the emitter has no effect and its play starts nothing.
EffectEmitter* EffectManager::createEffekseer(const std::string& path)
{
    auto* emitter = EffectEmitter::create(this, Effect::create(path, 1.0f));
    emitter->setPlayOnEnter(true);
    return emitter;
}

// This replaces the default orthographic camera. A null camera, or a manager without a renderer,
// leaves the matrices unchanged.
void EffectManager::setCamera(const cocos2d::Camera* camera)
{
    if (!camera || !m_renderer)
        return;
    m_renderer->SetCameraMatrix(ToEffectMatrix(camera->getViewMatrix()));
    m_renderer->SetProjectionMatrix(ToEffectMatrix(camera->getProjectionMatrix()));
}

void EffectManager::stopAllEffects()
{
    if (m_manager)
        m_manager->StopAllEffects();
}

void EffectManager::setEnable(bool enabled)
{
    m_enabled = enabled;
    if (!enabled)
        stopAllEffects();
}

int EffectManager::getRestInstancesCount() const
{
    return m_manager ? m_manager->GetRestInstancesCount() : 0;
}

// Nothing in this class clears the flag, so only the first emitter draw in the manager's life
// makes the capture.
void EffectManager::captureDistortionOnce()
{
    if (m_distortionCaptured || !m_renderer || !m_distortion)
        return;
    m_renderer->SetRestorationOfStatesFlag(true);
    m_renderer->BeginRendering();
    m_distortion->OnDistorting();
    m_renderer->EndRendering();
    m_distortionCaptured = true;
}
}
