/*
 * Looks up skeleton parts by name. Each lookup scans its list in file order and returns the first
 * match, or none (-1 for slot indices), so a name used twice always finds its earlier holder.
 */
#include "spine/SkeletonData.h"

namespace spine
{
namespace
{
template <class T>
T* findByName(const std::vector<std::unique_ptr<T>>& items, const std::string& name)
{
    for (const auto& item : items)
        if (item->name == name)
            return item.get();
    return nullptr;
}
}

const BoneData* SkeletonData::findBone(const std::string& name) const
{
    return findByName(bones, name);
}

int SkeletonData::findSlotIndex(const std::string& name) const
{
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (slots[i]->name == name)
            return static_cast<int>(i);
    return -1;
}

const ConstraintData* SkeletonData::findConstraint(const std::string& name) const
{
    return findByName(constraints, name);
}

// Skins expose their name through getName rather than a name field, so the shared helper does not
// fit them.
Skin* SkeletonData::findSkin(const std::string& name) const
{
    for (const auto& skin : skins)
        if (skin->getName() == name)
            return skin.get();
    return nullptr;
}

const Animation* SkeletonData::findAnimation(const std::string& name) const
{
    return findByName(animations, name);
}
}
