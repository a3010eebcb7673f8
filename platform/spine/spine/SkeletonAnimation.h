#pragma once

#include "spine/SkeletonRenderer.h"

#include <string>
#include <vector>

namespace spine
{
class AnimationState;

// A renderer with an animation state over its skeleton data.
class SkeletonAnimation : public SkeletonRenderer
{
public:
    // Autoreleased; none when loading fails. As SkeletonRenderer's.
    static SkeletonAnimation* create();
    static SkeletonAnimation* createWithFile(
        const std::string& skeletonFile, const std::string& atlasFile, float scale = 1);
    static SkeletonAnimation* createWithJsonFile(
        const std::string& skeletonFile, const std::string& atlasFile, float scale = 1);
    static SkeletonAnimation* createWithBinaryFile(
        const std::string& skeletonFile, const std::string& atlasFile, float scale = 1);

    ~SkeletonAnimation() override;

    // The names of the data's animations, in the data's order; empty without data.
    std::vector<std::string> getAnimationsName() const;

    AnimationState* getState() const { return m_state; }
    bool ownsAnimationStateData() const { return m_ownsAnimationStateData; }

protected:
    SkeletonAnimation() = default;
    void initialize() override;
    void disposeSkeleton() override;

private:
    void disposeState();

    AnimationState* m_state = nullptr;
    bool m_ownsAnimationStateData = false;
};
}
