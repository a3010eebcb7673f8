#pragma once

#include "spine/Attachment.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace spine
{
struct BoneData;
struct ConstraintData;
class Skeleton;

// Attachments by slot index and name, with the bones and constraints that
// only this skin uses. Attachments are shared with the skins they came from.
class Skin
{
public:
    struct Entry
    {
        int slotIndex;
        std::string name;
        std::shared_ptr<Attachment> attachment;
    };

    explicit Skin(std::string name) : m_name(std::move(name)) {}
    Skin(const Skin&) = delete;
    Skin& operator=(const Skin&) = delete;

    const std::string& getName() const { return m_name; }

    // Replaces an attachment of the same slot and name.
    void setAttachment(int slotIndex, const std::string& name, std::shared_ptr<Attachment> attachment);
    std::shared_ptr<Attachment> getAttachment(int slotIndex, const std::string& name) const;
    // In the order they were first set.
    const std::vector<Entry>& getAttachments() const { return m_entries; }

    const std::vector<const BoneData*>& getBones() const { return m_bones; }
    const std::vector<const ConstraintData*>& getConstraints() const { return m_constraints; }
    void addBone(const BoneData* bone);
    void addConstraint(const ConstraintData* constraint);

    // Adds the other skin's bones, constraints and attachments (shared).
    void addSkin(const Skin& other);
    // Adds the other skin's bones and constraints and copies of its
    // attachments; meshes are copied as meshes linked to the original.
    void copySkin(const Skin& other);

    // For a skin change from oldSkin: every slot that shows an attachment of
    // oldSkin shows this skin's attachment of the same name, when there is one.
    void attachAll(Skeleton& skeleton, const Skin& oldSkin) const;

private:
    void addBonesAndConstraints(const Skin& other);

    std::string m_name;
    std::vector<Entry> m_entries;
    std::map<std::pair<int, std::string>, std::size_t> m_index;
    std::vector<const BoneData*> m_bones;
    std::vector<const ConstraintData*> m_constraints;
};
}
