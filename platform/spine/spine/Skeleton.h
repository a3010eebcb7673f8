#pragma once

#include "spine/Attachment.h"

#include <memory>
#include <string>
#include <vector>

namespace spine
{
struct BoneData;
struct SlotData;
class SkeletonData;
class Skin;

struct Bone
{
    const BoneData* data;
    float x = 0, y = 0, rotation = 0;
};

struct Slot
{
    const SlotData* data;
    Bone* bone;
    std::shared_ptr<Attachment> attachment;
};

// One pose of skeleton data: bones, slots with what they show, the current
// skin, and the skin merged at run time ("mixSkin"). The data must outlive it.
class Skeleton
{
public:
    // In the setup pose, without a skin.
    explicit Skeleton(SkeletonData* data);
    ~Skeleton();

    Skeleton(const Skeleton&) = delete;
    Skeleton& operator=(const Skeleton&) = delete;

    SkeletonData* getData() const { return m_data; }
    std::vector<Bone>& getBones() { return m_bones; }
    std::vector<Slot>& getSlots() { return m_slots; }
    Slot* findSlot(const std::string& name);

    Skin* getSkin() const { return m_skin; }
    // False when the data has no skin of that name.
    bool setSkin(const std::string& name);
    // Slots that show attachments of the old skin switch to the new skin's
    // attachments of the same name; without an old skin, slots show the new
    // skin's attachments of their setup names. Setting the current skin does nothing.
    void setSkin(Skin* skin);

    // The attachment of the slot by name: current skin, then the data's default skin.
    std::shared_ptr<Attachment> getAttachment(int slotIndex, const std::string& name) const;
    // Shows the named attachment on the first slot of that name; an empty
    // attachment name clears the slot. An unknown slot or attachment changes
    // nothing and is noted on standard output.
    void setAttachment(const std::string& slotName, const std::string& attachmentName);

    void setToSetupPose();
    void setBonesToSetupPose();
    void setSlotsToSetupPose();

    // Merges the data's skin of that name into the skin "mixSkin" and shows it.
    // An empty or unknown name does nothing.
    void mixSkin(const std::string& name);
    // Back to the default skin in the setup pose; the merged skin is gone.
    void clearMixSkin();
    Skin* getMixSkin() const { return m_mixSkin.get(); }

private:
    SkeletonData* m_data;
    std::vector<Bone> m_bones;
    std::vector<Slot> m_slots;
    Skin* m_skin = nullptr;
    std::unique_ptr<Skin> m_mixSkin;
};
}
