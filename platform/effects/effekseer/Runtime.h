#pragma once

#include "effekseer/Math.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Effekseer
{
using Handle = std::int32_t;

// A loaded effect. On this platform an effect file is a text of lines
// "<key> <number>":
//   "frames n"     how long one play lasts (1 to 1000000 frames), required;
//   "instances n"  how many instances of the pool one play takes (1 to 10000, default 1);
//   "tail n"       frames the play goes on after its root was stopped (default 0).
// The first line is "velmora-effect 1"; blank lines are skipped.
class Effect
{
public:
    // Nothing for text that is not such a file.
    static std::shared_ptr<const Effect> Load(const void* data, std::size_t size, float magnification);

    int GetFrameCount() const { return m_frames; }
    int GetInstanceCount() const { return m_instances; }
    int GetTailFrames() const { return m_tail; }
    float GetMagnification() const { return m_magnification; }

private:
    int m_frames = 0;
    int m_instances = 1;
    int m_tail = 0;
    float m_magnification = 1;
};
using EffectRef = std::shared_ptr<const Effect>;

// What a play of an effect looks like now.
struct InstanceState
{
    EffectRef effect;
    float frame = 0;
    // The frame at which the play ends.
    float endFrame = 0;
    bool rootStopped = false;
    Matrix43 matrix;
    Vector3D location;
    Vector3D targetLocation;
    Color allColor;
    float speed = 1;
    std::array<float, 4> dynamicInputs{};
    std::int32_t layer = 1;
};

// Which instances to draw and how.
struct DrawParameter
{
    float viewerPosition[3] = {0, 0, 0};
    float viewerDirection[3] = {0, 0, 0};
    // Only instances whose layer shares a bit with the mask are drawn.
    std::int32_t layerMask = 0;
};

// Draws the instances of one kind of node; made by a renderer.
class NodeRenderer
{
public:
    virtual ~NodeRenderer() = default;
    virtual void Draw(const InstanceState& instance) = 0;
};
using NodeRendererRef = std::shared_ptr<NodeRenderer>;

// Plays effects out of a fixed pool of instances, advancing them by frames.
// Handles are never reused; operations on a handle that is not playing do
// nothing. Main thread only.
class Manager
{
public:
    // The most instances a manager can be made for: a larger pool does not fit
    // in the memory this platform gives the runtime.
    static constexpr int MaxInstancesLimit = 1 << 20;

    // Nothing when the pool does not fit (count above the limit or below 1).
    static std::shared_ptr<Manager> Create(int instanceMax);

    void SetSpriteRenderer(NodeRendererRef renderer) { m_sprite = std::move(renderer); }
    void SetRibbonRenderer(NodeRendererRef renderer) { m_ribbon = std::move(renderer); }
    void SetRingRenderer(NodeRendererRef renderer) { m_ring = std::move(renderer); }
    void SetModelRenderer(NodeRendererRef renderer) { m_model = std::move(renderer); }
    void SetTrackRenderer(NodeRendererRef renderer) { m_track = std::move(renderer); }

    // A new play from startFrame at the location; -1 without an effect or when
    // the pool has too few instances left.
    Handle Play(const EffectRef& effect, float x, float y, float z, int startFrame);
    void StopEffect(Handle handle);
    // Ends the root's emission: the play ends after the effect's tail frames.
    void StopRoot(Handle handle);
    void StopAllEffects();
    bool Exists(Handle handle) const;

    void SetMatrix(Handle handle, const Matrix43& matrix);
    void SetTargetLocation(Handle handle, float x, float y, float z);
    void SetAllColor(Handle handle, const Color& color);
    void SetSpeed(Handle handle, float speed);
    // index 0 to 3; others are ignored.
    void SetDynamicInput(Handle handle, int index, float value);

    // Advances every play by frames × its speed; plays that reach their end
    // frame end and give their instances back.
    void Update(float frames);
    // Draws one play through the node renderers.
    void DrawHandle(Handle handle, const DrawParameter& parameter);

    int GetInstanceMax() const { return m_instanceMax; }
    int GetRestInstancesCount() const { return m_instanceMax - m_used; }
    // The play of the handle; null when it is not playing.
    const InstanceState* GetInstance(Handle handle) const;

private:
    explicit Manager(int instanceMax) : m_instanceMax(instanceMax) {}
    InstanceState* Find(Handle handle);

    int m_instanceMax;
    int m_used = 0;
    Handle m_nextHandle = 0;
    std::map<Handle, InstanceState> m_instances;
    NodeRendererRef m_sprite, m_ribbon, m_ring, m_model, m_track;
};
using ManagerRef = std::shared_ptr<Manager>;
}
