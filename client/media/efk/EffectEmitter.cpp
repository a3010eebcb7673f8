/*
 * Plays one effect as an engine node through its manager's runtime, addressed by a single handle.
 * create builds, initialises and autoreleases the node, and the constructor keeps the manager and
 * the effect retained until destruction. play replaces any running instance and hands the new one
 * the stored transform, target, colour, speed and dynamic inputs. update, scheduled in onEnter,
 * keeps the world transform current and either replays a looping effect or removes a finished one.
 * draw queues a render command that draws only this handle with the manager's renderer and then
 * resets the engine's GL cache.
 */
#include "efk/EffectEmitter.h"

#include "efk/EffectManager.h"

#include "cocos2d/GLStateCache.h"
#include "effekseer/Kit.h"

namespace efk
{
namespace
{
// Every instance of this client's effects is on layer 1.
constexpr std::int32_t DrawnLayers = 1;

// The engine's array is read column by column, element m[4 * column + row], and the fourth element
// of each column is dropped. Example: the translation m[12], m[13] and m[14] lands in Value[3][0],
// Value[3][1] and Value[3][2].
Effekseer::Matrix43 ToMatrix43(const cocos2d::Mat4& transform)
{
    // For each of the four columns, its first three elements.
    Effekseer::Matrix43 matrix;
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 3; ++row)
            matrix.Value[column][row] = transform.m[4 * column + row];
    return matrix;
}
}

EffectEmitter* EffectEmitter::create(EffectManager* manager, Effect* effect)
{
    auto* emitter = new EffectEmitter(manager, effect);
    emitter->init();
    emitter->autorelease();
    return emitter;
}

// Both are retained here and released in reverse order by the destructor, so neither is freed
// while the emitter can still reach it.
EffectEmitter::EffectEmitter(EffectManager* manager, Effect* effect) : m_manager(manager), m_effect(effect)
{
    if (m_manager)
        m_manager->retain();
    if (m_effect)
        m_effect->retain();
}

EffectEmitter::~EffectEmitter()
{
    if (m_effect)
        m_effect->release();
    if (m_manager)
        m_manager->release();
}

Effekseer::Manager* EffectEmitter::runtime() const
{
    return m_manager ? m_manager->getInternalManager() : nullptr;
}

bool EffectEmitter::instanceExists() const
{
    Effekseer::Manager* manager = runtime();
    return manager && manager->Exists(m_handle);
}

void EffectEmitter::applyWorldTransform()
{
    if (Effekseer::Manager* manager = runtime())
        manager->SetMatrix(m_handle, ToMatrix43(getNodeToWorldTransform()));
}

// The old instance is stopped and the handle cleared first, so one emitter drives at most one
// instance. When the manager is disabled and showing is not forced, the setters below get -1
// instead of a stale handle.
void EffectEmitter::play(int startFrame)
{
    Effekseer::Manager* manager = runtime();
    if (!m_effect || !manager)
        return;
    manager->StopEffect(m_handle);
    m_handle = -1;
    if (m_manager->isEnabled() || m_forceShow)
        m_handle = manager->Play(m_effect->getInternalPtr(), 0, 0, 0, startFrame);
    applyWorldTransform();
    // This is set even when no instance was started.
    m_played = true;
    manager->SetTargetLocation(m_handle, m_targetPosition.X, m_targetPosition.Y, m_targetPosition.Z);
    manager->SetAllColor(m_handle, m_color);
    manager->SetSpeed(m_handle, m_speed);
    for (int i = 0; i < 4; ++i)
        manager->SetDynamicInput(m_handle, i, m_dynamicInputs[static_cast<std::size_t>(i)]);
}

void EffectEmitter::stop()
{
    if (Effekseer::Manager* manager = runtime())
        manager->StopEffect(m_handle);
}

void EffectEmitter::stopRoot()
{
    if (Effekseer::Manager* manager = runtime())
        manager->StopRoot(m_handle);
}

void EffectEmitter::setSpeed(float speed)
{
    m_speed = speed;
    if (Effekseer::Manager* manager = runtime())
        manager->SetSpeed(m_handle, speed);
}

void EffectEmitter::onEnter()
{
    Node::onEnter();
    if (m_playOnEnter)
        play(0);
    scheduleUpdate();
}

void EffectEmitter::onExit()
{
    if (instanceExists())
        runtime()->StopEffect(m_handle);
    Node::onExit();
}

// Only a played emitter is removed, so one still waiting for its play on enter, or for a later
// play, stays in place. Example: with the defaults (not looping, remove on stop) a played emitter
// leaves its parent on the first update after its instance has ended.
void EffectEmitter::update(float dt)
{
    if (!instanceExists())
    {
        if (m_looping)
        {
            play(0);
        }
        else if (m_removeOnStop && m_played)
        {
            applyWorldTransform();
            Node::update(dt);
            // Last: removing may end this emitter.
            removeFromParent();
            return;
        }
    }
    applyWorldTransform();
    Node::update(dt);
}

void EffectEmitter::draw(cocos2d::Renderer* renderer, const cocos2d::Mat4& transform, std::uint32_t flags)
{
    if (!instanceExists())
        return;
    EffekseerRendererGL::Renderer* effects = m_manager->getInternalRenderer();
    // The camera and projection are copied now and restored when the command runs, so each queued
    // command draws with the matrices that were current when it was queued. The global Z order
    // places the command among the engine's other commands.
    m_command.init(getGlobalZOrder());
    const Effekseer::Matrix44 camera = effects->GetCameraMatrix();
    const Effekseer::Matrix44 projection = effects->GetProjectionMatrix();
    m_command.func = [effects, camera, projection, this, renderer] {
        effects->SetCameraMatrix(camera);
        effects->SetProjectionMatrix(projection);
        m_manager->captureDistortionOnce();

        effects->SetRestorationOfStatesFlag(true);
        effects->BeginRendering();
        Effekseer::DrawParameter parameter;
        parameter.layerMask = DrawnLayers;
        if (Effekseer::Manager* manager = runtime())
            manager->DrawHandle(m_handle, parameter);
        effects->EndRendering();

        // The effects renderer changed OpenGL behind the engine's cache.
        cocos2d::GL::useProgram(0);
        cocos2d::GL::enableVertexAttribs(0);
        cocos2d::GL::bindVAO(0);
        cocos2d::GL::bindTexture2D(0);

        // The counts are reset after being reported, so the next command adds only its own draw
        // calls.
        renderer->addDrawnBatches(static_cast<std::size_t>(effects->GetDrawCallCount()));
        renderer->addDrawnVertices(static_cast<std::size_t>(effects->GetDrawVertexCount()));
        effects->ResetDrawCallCount();
        effects->ResetDrawVertexCount();
    };
    renderer->addCommand(&m_command);
    Node::draw(renderer, transform, flags);
}
}
