#pragma once

namespace spine
{
class SkeletonData;

// The animations of skeleton data and their default mix time.
class AnimationStateData
{
public:
    explicit AnimationStateData(SkeletonData* data) : m_data(data) {}
    SkeletonData* getSkeletonData() const { return m_data; }

    float defaultMix = 0;

private:
    SkeletonData* m_data;
};

// The playing state of an animation node. Nothing is animated on this
// platform, so the state only keeps its data.
class AnimationState
{
public:
    explicit AnimationState(AnimationStateData* data) : m_data(data) {}
    AnimationStateData* getData() const { return m_data; }

private:
    AnimationStateData* m_data;
};
}
