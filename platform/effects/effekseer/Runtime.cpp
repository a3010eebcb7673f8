/*
 * Parses effect files and runs the manager that plays them out of a counted pool. Load reads line
 * by line, requires the header first and needs a valid frames line. Play reserves the effect's
 * instance count in m_used, and StopEffect, StopAllEffects and Update give it back whenever a play
 * is erased, so GetRestInstancesCount is the pool size minus the instances of live plays. StopRoot
 * only shortens endFrame, and the play ends in a later Update. DrawHandle hands one play to each
 * node renderer that is set.
 */
#include "effekseer/Runtime.h"

#include <algorithm>
#include <charconv>
#include <new>
#include <string_view>

namespace Effekseer
{
namespace
{
// The whole text must be the number: "12x", " 12" and "" all fail. Both bounds are inclusive.
bool ParseNumber(std::string_view text, int low, int high, int& value)
{
    int parsed = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size() || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}
}

std::shared_ptr<const Effect> Effect::Load(const void* data, std::size_t size, float magnification)
{
    if (!data)
        return nullptr;
    std::string_view text(static_cast<const char*>(data), size);
    auto effect = std::make_shared<Effect>();
    effect->m_magnification = magnification;
    bool first = true;
    bool hasFrames = false;
    while (!text.empty())
    {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is taken whole, and then the loop ends.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Accepts CRLF line endings.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        if (first)
        {
            if (line != "velmora-effect 1")
                return nullptr;
            first = false;
            continue;
        }
        // A line without a space, like any key other than the three below, leaves ok false and
        // rejects the whole file. A repeated key keeps its last value.
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos)
            return nullptr;
        const std::string_view key = line.substr(0, space);
        const std::string_view value = line.substr(space + 1);
        bool ok = false;
        if (key == "frames")
            ok = hasFrames = ParseNumber(value, 1, 1000000, effect->m_frames);
        else if (key == "instances")
            ok = ParseNumber(value, 1, 10000, effect->m_instances);
        else if (key == "tail")
            ok = ParseNumber(value, 0, 1000000, effect->m_tail);
        if (!ok)
            return nullptr;
    }
    // A file with only the header, or without a frames line, gives nothing.
    return hasFrames ? effect : nullptr;
}

std::shared_ptr<Manager> Manager::Create(int instanceMax)
{
    if (instanceMax < 1 || instanceMax > MaxInstancesLimit)
        return nullptr;
    // A failed allocation gives a pointer that tests false rather than throwing.
    return std::shared_ptr<Manager>(new (std::nothrow) Manager(instanceMax));
}

Handle Manager::Play(const EffectRef& effect, float x, float y, float z, int startFrame)
{
    // With a pool of 10, 8 in use and an effect taking 3, the check 3 > 2 refuses the play.
    if (!effect || effect->GetInstanceCount() > GetRestInstancesCount())
        return -1;
    InstanceState state;
    state.effect = effect;
    // A negative start is clamped to 0. A start at or past the frame count ends the play at the
    // next Update.
    state.frame = static_cast<float>(std::max(startFrame, 0));
    state.endFrame = static_cast<float>(effect->GetFrameCount());
    state.location = {x, y, z};
    state.matrix.Value[3][0] = x;
    state.matrix.Value[3][1] = y;
    state.matrix.Value[3][2] = z;
    const Handle handle = m_nextHandle++;
    m_instances.emplace(handle, std::move(state));
    m_used += effect->GetInstanceCount();
    return handle;
}

InstanceState* Manager::Find(Handle handle)
{
    auto found = m_instances.find(handle);
    return found == m_instances.end() ? nullptr : &found->second;
}

const InstanceState* Manager::GetInstance(Handle handle) const
{
    auto found = m_instances.find(handle);
    return found == m_instances.end() ? nullptr : &found->second;
}

void Manager::StopEffect(Handle handle)
{
    auto found = m_instances.find(handle);
    if (found == m_instances.end())
        return;
    // The erased play's instances go back to the pool.
    m_used -= found->second.effect->GetInstanceCount();
    m_instances.erase(found);
}

void Manager::StopRoot(Handle handle)
{
    if (InstanceState* state = Find(handle); state && !state->rootStopped)
    {
        state->rootStopped = true;
        // At frame 30 with a tail of 10 and an endFrame of 60, the end moves to 40. A second call
        // is ignored, so it cannot move the end again.
        state->endFrame = std::min(state->endFrame, state->frame + static_cast<float>(state->effect->GetTailFrames()));
    }
}

void Manager::StopAllEffects()
{
    m_instances.clear();
    m_used = 0;
}

bool Manager::Exists(Handle handle) const
{
    return m_instances.contains(handle);
}

void Manager::SetMatrix(Handle handle, const Matrix43& matrix)
{
    if (InstanceState* state = Find(handle))
        state->matrix = matrix;
}

void Manager::SetTargetLocation(Handle handle, float x, float y, float z)
{
    if (InstanceState* state = Find(handle))
        state->targetLocation = {x, y, z};
}

void Manager::SetAllColor(Handle handle, const Color& color)
{
    if (InstanceState* state = Find(handle))
        state->allColor = color;
}

void Manager::SetSpeed(Handle handle, float speed)
{
    if (InstanceState* state = Find(handle))
        state->speed = speed;
}

void Manager::SetDynamicInput(Handle handle, int index, float value)
{
    if (InstanceState* state = Find(handle); state && index >= 0 && index < 4)
        state->dynamicInputs[static_cast<std::size_t>(index)] = value;
}

void Manager::Update(float frames)
{
    for (auto it = m_instances.begin(); it != m_instances.end();)
    {
        InstanceState& state = it->second;
        // For example, frame 58 advanced by 1 frame at speed 2 reaches 60, meets an endFrame of 60
        // and ends. A speed of 0 keeps the play from ever ending here.
        state.frame += frames * state.speed;
        if (state.frame >= state.endFrame)
        {
            m_used -= state.effect->GetInstanceCount();
            // erase returns the next element, so the loop continues without invalidating the
            // iterator.
            it = m_instances.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

void Manager::DrawHandle(Handle handle, const DrawParameter& parameter)
{
    const InstanceState* state = Find(handle);
    // The default mask of 0 draws nothing. The default layer 1 needs bit 0 in the mask.
    if (!state || !(state->layer & parameter.layerMask))
        return;
    // The same play goes to each set renderer in turn, in the order sprite, ribbon, ring, model,
    // track.
    for (const NodeRendererRef& renderer : {m_sprite, m_ribbon, m_ring, m_model, m_track})
        if (renderer)
            renderer->Draw(*state);
}
}
