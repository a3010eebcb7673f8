/*
 * Builds a pose over skeleton data and switches what its slots show. The constructor makes one
 * bone per bone datum and one slot per slot datum, links each slot to the bone of its datum, then
 * takes the setup pose. Attachments are found through getAttachment, which tries the current skin
 * and then the data's default skin; setSkin, setAttachment and setSlotsToSetupPose all go through
 * it. mixSkin builds a merged skin owned by the skeleton, and clearMixSkin moves off that skin
 * before freeing it.
 */
#include "spine/Skeleton.h"

#include "spine/SkeletonData.h"
#include "spine/Skin.h"

#include "cocos2d/Log.h"
#include "os/SafePath.h"

namespace spine
{
Skeleton::Skeleton(SkeletonData* data) : m_data(data)
{
    // Slots keep pointers into m_bones, taken only after every bone is in, so the bone vector must
    // not grow afterwards or those pointers dangle.
    m_bones.reserve(data->bones.size());
    for (const auto& bone : data->bones)
        m_bones.push_back(Bone{bone.get()});
    m_slots.reserve(data->slots.size());
    for (const auto& slot : data->slots)
    {
        Bone* bone = nullptr;
        // Bone data are distinct objects, so at most one bone matches; a slot datum whose bone is
        // not in this data gets a null bone.
        for (Bone& candidate : m_bones)
            if (candidate.data == slot->bone)
                bone = &candidate;
        m_slots.push_back(Slot{slot.get(), bone, nullptr});
    }
    // m_skin is still null here, so the slots take their setup attachments from the default skin
    // alone.
    setToSetupPose();
}

Skeleton::~Skeleton() = default;

Slot* Skeleton::findSlot(const std::string& name)
{
    for (Slot& slot : m_slots)
        if (slot.data->name == name)
            return &slot;
    return nullptr;
}

bool Skeleton::setSkin(const std::string& name)
{
    Skin* skin = m_data->findSkin(name);
    if (!skin)
        return false;
    setSkin(skin);
    return true;
}

void Skeleton::setSkin(Skin* skin)
{
    // Besides saving work, this makes showing the merged skin a second time in mixSkin a no-op.
    if (skin == m_skin)
        return;
    // A null skin changes no slot; later lookups just fall back to the default skin.
    if (skin)
    {
        if (m_skin)
            skin->attachAll(*this, *m_skin);
        else
            for (std::size_t i = 0; i < m_slots.size(); ++i)
            {
                // An empty setup name means the slot shows nothing; a name the skin lacks leaves
                // the slot as it is.
                const std::string& name = m_slots[i].data->attachmentName;
                if (name.empty())
                    continue;
                if (auto attachment = skin->getAttachment(static_cast<int>(i), name))
                    m_slots[i].attachment = std::move(attachment);
            }
    }
    m_skin = skin;
}

std::shared_ptr<Attachment> Skeleton::getAttachment(int slotIndex, const std::string& name) const
{
    if (name.empty())
        return nullptr;
    if (m_skin)
        if (auto attachment = m_skin->getAttachment(slotIndex, name))
            return attachment;
    // With neither skin holding the name, or no default skin, the result is none.
    return m_data->defaultSkin ? m_data->defaultSkin->getAttachment(slotIndex, name) : nullptr;
}

void Skeleton::setAttachment(const std::string& slotName, const std::string& attachmentName)
{
    for (std::size_t i = 0; i < m_slots.size(); ++i)
    {
        if (m_slots[i].data->name != slotName)
            continue;
        // Clearing needs no lookup, so it works even when no skin holds anything for the slot.
        if (attachmentName.empty())
        {
            m_slots[i].attachment = nullptr;
            return;
        }
        // The index i is the slot's position, which is also how skins key their attachments.
        if (auto attachment = getAttachment(static_cast<int>(i), attachmentName))
            m_slots[i].attachment = std::move(attachment);
        else
            cocos2d::log("AttachmentName not found: %s", os::PrintableName(attachmentName).c_str());
        return;
    }
    cocos2d::log("Slot not found: %s", os::PrintableName(slotName).c_str());
}

void Skeleton::setToSetupPose()
{
    setBonesToSetupPose();
    setSlotsToSetupPose();
}

void Skeleton::setBonesToSetupPose()
{
    for (Bone& bone : m_bones)
    {
        bone.x = bone.data->x;
        bone.y = bone.data->y;
        bone.rotation = bone.data->rotation;
    }
}

void Skeleton::setSlotsToSetupPose()
{
    // Every slot is reset, including those that showed nothing: an empty setup name gives none,
    // because getAttachment returns none for empty names.
    for (std::size_t i = 0; i < m_slots.size(); ++i)
        m_slots[i].attachment = getAttachment(static_cast<int>(i), m_slots[i].data->attachmentName);
}

void Skeleton::mixSkin(const std::string& name)
{
    if (name.empty())
        return;
    Skin* skin = m_data->findSkin(name);
    if (!skin)
        return;
    // The first merge copies the named skin; later merges add to it, so the merged skin grows with
    // each call.
    if (!m_mixSkin)
    {
        m_mixSkin = std::make_unique<Skin>("mixSkin");
        m_mixSkin->copySkin(*skin);
    }
    else
        m_mixSkin->addSkin(*skin);
    // When the merged skin is shown already this changes nothing: the slots
    // show the added attachments after the next reset to the setup pose.
    setSkin(m_mixSkin.get());
}

void Skeleton::clearMixSkin()
{
    if (!m_mixSkin)
        return;
    // The skeleton must stop pointing at the merged skin before it is freed. With no default skin
    // this sets no skin, and the setup pose then shows nothing on every slot.
    setSkin(m_data->defaultSkin);
    setToSetupPose();
    m_mixSkin.reset();
}
}
