/*
 * Adds an animation state to the renderer. initialize builds state data over the skeleton data and
 * a state over that, and marks the state data as owned. Both are deleted when the skeleton is
 * disposed or the object is destroyed. The create functions hand loading to the renderer's load,
 * with the format either taken through formatOf from the skeleton path or fixed.
 */
#include "spine/SkeletonAnimation.h"

#include "spine/AnimationState.h"
#include "spine/SkeletonData.h"

namespace spine
{
SkeletonAnimation* SkeletonAnimation::create()
{
    // This one loads nothing and so has no skeleton data yet.
    auto* animation = new SkeletonAnimation();
    animation->autorelease();
    return animation;
}

SkeletonAnimation* SkeletonAnimation::createWithFile(
    const std::string& skeletonFile, const std::string& atlasFile, float scale)
{
    return load(new SkeletonAnimation(), formatOf(skeletonFile), skeletonFile, atlasFile, scale);
}

SkeletonAnimation* SkeletonAnimation::createWithJsonFile(
    const std::string& skeletonFile, const std::string& atlasFile, float scale)
{
    return load(new SkeletonAnimation(), Format::Json, skeletonFile, atlasFile, scale);
}

SkeletonAnimation* SkeletonAnimation::createWithBinaryFile(
    const std::string& skeletonFile, const std::string& atlasFile, float scale)
{
    return load(new SkeletonAnimation(), Format::Binary, skeletonFile, atlasFile, scale);
}

SkeletonAnimation::~SkeletonAnimation()
{
    disposeState();
}

std::vector<std::string> SkeletonAnimation::getAnimationsName() const
{
    std::vector<std::string> names;
    if (SkeletonData* data = getSkeletonData())
        for (const auto& animation : data->animations)
            names.push_back(animation->name);
    return names;
}

void SkeletonAnimation::initialize()
{
    SkeletonRenderer::initialize();
    // The base initialize runs first, and the state data is made over whatever skeleton data the
    // renderer holds afterwards.
    m_state = new AnimationState(new AnimationStateData(getSkeletonData()));
    m_ownsAnimationStateData = true;
}

void SkeletonAnimation::disposeSkeleton()
{
    // The state goes before the skeleton because its data refers to the skeleton data.
    disposeState();
    SkeletonRenderer::disposeSkeleton();
}

void SkeletonAnimation::disposeState()
{
    // The state data is read from the state before the state is deleted. m_state is null
    // afterwards, so a second call deletes nothing.
    if (m_state && m_ownsAnimationStateData)
        delete m_state->getData();
    delete m_state;
    m_state = nullptr;
}
}
