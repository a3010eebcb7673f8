#pragma once

#include "spine/Skin.h"

#include <memory>
#include <string>
#include <vector>

namespace spine
{
struct BoneData
{
    std::string name;
    const BoneData* parent = nullptr;
    float x = 0, y = 0, rotation = 0, length = 0;
};

struct SlotData
{
    std::string name;
    const BoneData* bone = nullptr;
    // The attachment shown in the setup pose; empty for none.
    std::string attachmentName;
};

// An IK, transform or path constraint; skins may name them.
struct ConstraintData
{
    enum class Kind
    {
        Ik,
        Transform,
        Path
    };
    Kind kind = Kind::Ik;
    std::string name;
};

struct Animation
{
    std::string name;
    // The time of its last key, in seconds.
    float duration = 0;
};

// What a skeleton file describes; every list is in the file's order.
class SkeletonData
{
public:
    SkeletonData() = default;
    SkeletonData(const SkeletonData&) = delete;
    SkeletonData& operator=(const SkeletonData&) = delete;

    std::string version;
    std::string hash;
    std::vector<std::unique_ptr<BoneData>> bones;
    std::vector<std::unique_ptr<SlotData>> slots;
    std::vector<std::unique_ptr<ConstraintData>> constraints;
    std::vector<std::unique_ptr<Skin>> skins;
    // The skin named "default", which is also among the skins; none when the file has none.
    Skin* defaultSkin = nullptr;
    std::vector<std::unique_ptr<Animation>> animations;

    const BoneData* findBone(const std::string& name) const;
    // The index of the first slot of that name, or -1.
    int findSlotIndex(const std::string& name) const;
    const ConstraintData* findConstraint(const std::string& name) const;
    Skin* findSkin(const std::string& name) const;
    const Animation* findAnimation(const std::string& name) const;
};
}
