/*
 * Keeps a skin's attachments in first-set order in m_entries, with m_index mapping each (slot
 * index, name) pair to its position there for logarithmic lookup and replacement. addSkin and
 * copySkin merge another skin's bones, constraints and attachments through that same
 * setAttachment. attachAll uses the index when the skeleton moves from one skin to another.
 */
#include "spine/Skin.h"

#include "spine/Skeleton.h"

#include <algorithm>

namespace spine
{
void Skin::setAttachment(int slotIndex, const std::string& name, std::shared_ptr<Attachment> attachment)
{
    auto key = std::make_pair(slotIndex, name);
    auto found = m_index.find(key);
    // A repeated pair replaces the attachment in place and keeps its position; setting (2, "head")
    // twice leaves a single entry.
    if (found != m_index.end())
    {
        m_entries[found->second].attachment = std::move(attachment);
        return;
    }
    // The size before push_back is the new entry's position once appended.
    m_index.emplace(key, m_entries.size());
    m_entries.push_back(Entry{slotIndex, name, std::move(attachment)});
}

std::shared_ptr<Attachment> Skin::getAttachment(int slotIndex, const std::string& name) const
{
    auto found = m_index.find(std::make_pair(slotIndex, name));
    return found == m_index.end() ? nullptr : m_entries[found->second].attachment;
}

void Skin::addBone(const BoneData* bone)
{
    // A linear search keeps each bone pointer at most once, in first-added order.
    if (std::find(m_bones.begin(), m_bones.end(), bone) == m_bones.end())
        m_bones.push_back(bone);
}

void Skin::addConstraint(const ConstraintData* constraint)
{
    if (std::find(m_constraints.begin(), m_constraints.end(), constraint) == m_constraints.end())
        m_constraints.push_back(constraint);
}

void Skin::addBonesAndConstraints(const Skin& other)
{
    for (const BoneData* bone : other.m_bones)
        addBone(bone);
    for (const ConstraintData* constraint : other.m_constraints)
        addConstraint(constraint);
}

void Skin::addSkin(const Skin& other)
{
    addBonesAndConstraints(other);
    for (const Entry& entry : other.m_entries)
        setAttachment(entry.slotIndex, entry.name, entry.attachment);
}

void Skin::copySkin(const Skin& other)
{
    addBonesAndConstraints(other);
    for (const Entry& entry : other.m_entries)
    {
        // A mesh becomes a mesh linked to the original rather than an independent copy; every
        // other type is copied through its own copy().
        if (entry.attachment->getType() == AttachmentType::Mesh)
            setAttachment(entry.slotIndex, entry.name,
                std::static_pointer_cast<MeshAttachment>(entry.attachment)->newLinkedMesh());
        else
            setAttachment(entry.slotIndex, entry.name, entry.attachment->copy());
    }
}

void Skin::attachAll(Skeleton& skeleton, const Skin& oldSkin) const
{
    auto& slots = skeleton.getSlots();
    for (const Entry& entry : oldSkin.m_entries)
    {
        // Entries for slot indices the skeleton does not have are skipped.
        if (entry.slotIndex < 0 || static_cast<std::size_t>(entry.slotIndex) >= slots.size())
            continue;
        Slot& slot = slots[entry.slotIndex];
        // A slot is switched only while it still shows the old skin's very attachment (pointer
        // comparison), so one changed since is left alone.
        if (slot.attachment != entry.attachment)
            continue;
        if (auto attachment = getAttachment(entry.slotIndex, entry.name))
            slot.attachment = std::move(attachment);
    }
}
}
