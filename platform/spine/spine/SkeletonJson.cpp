/*
 * Reads a skeleton JSON document into skeleton data. readSkeletonData parses the text with strict
 * settings, then a fresh Reader walks the root in dependency order: bones, slots, constraints,
 * skins, linked meshes, animations. Each part can therefore look up names read before it. Any
 * problem is thrown as a ReadError whose text becomes the reader's error, and the partly built
 * data is dropped. Attachments come from the attachment loader; linked meshes are recorded while
 * skins are read and joined to their parents only after every skin exists.
 */
#include "spine/SkeletonJson.h"

#include "spine/AttachmentLoader.h"
#include "spine/SkeletonData.h"

#include "cocos2d/FileUtils.h"

#include <json/json.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace spine
{
namespace
{
// A reason to stop reading; becomes the reader's error text.
class ReadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The members of an object in the order the document has them (the parser
// keeps members sorted by name, but remembers where each value began).
std::vector<std::string> membersInOrder(const Json::Value& object)
{
    // getMemberNames returns the names sorted, and the sort below reorders them by where each
    // value starts in the text.
    std::vector<std::string> names = object.getMemberNames();
    std::stable_sort(names.begin(), names.end(), [&object](const std::string& a, const std::string& b) {
        // Example: a member whose value begins at offset 40 comes before one at offset 120,
        // whatever their names.
        return object[a].getOffsetStart() < object[b].getOffsetStart();
    });
    return names;
}

const Json::Value& member(const Json::Value& object, const char* key, Json::ValueType type, const std::string& where)
{
    // A missing key and an explicit null both read as null, which the helpers below treat as "use
    // the fallback". A missing list is null and loops over no items.
    const Json::Value& value = object[key];
    if (value.isNull())
        return value;
    // realValue stands for any number, so an integer such as 5 fits a float field. Other types
    // must match exactly, so "x": "5" throws.
    bool fits = type == Json::realValue ? value.isNumeric() : value.type() == type;
    if (!fits)
        throw ReadError(where + ": \"" + key + "\" has the wrong type");
    return value;
}

const Json::Value& objectOf(const Json::Value& parent, const char* key, const std::string& where)
{
    return member(parent, key, Json::objectValue, where);
}

const Json::Value& arrayOf(const Json::Value& parent, const char* key, const std::string& where)
{
    return member(parent, key, Json::arrayValue, where);
}

std::string text(const Json::Value& object, const char* key, const std::string& fallback, const std::string& where)
{
    const Json::Value& value = member(object, key, Json::stringValue, where);
    // Only a missing value falls back; an empty string is returned as it is.
    return value.isNull() ? fallback : value.asString();
}

float number(const Json::Value& object, const char* key, float fallback, const std::string& where)
{
    const Json::Value& value = member(object, key, Json::realValue, where);
    return value.isNull() ? fallback : value.asFloat();
}

void requireObject(const Json::Value& value, const std::string& where)
{
    if (!value.isObject())
        throw ReadError(where + " is not an object");
}

std::string requiredName(const Json::Value& object, const std::string& where)
{
    requireObject(object, where);
    // An empty name counts the same as a missing one.
    std::string name = text(object, "name", "", where);
    if (name.empty())
        throw ReadError(where + " has no name");
    return name;
}

// The time of the last key anywhere below the value.
float lastKeyTime(const Json::Value& value)
{
    // Every "time" at any depth counts, so keys at 0.5 and 1.25 in different timelines give 1.25,
    // and an animation with no keys lasts 0. The recursion is as deep as the document's nesting,
    // which the parser bounds.
    float last = 0;
    if (value.isObject())
    {
        const Json::Value& time = value["time"];
        if (time.isNumeric())
            last = time.asFloat();
        for (const auto& name : value.getMemberNames())
            last = std::max(last, lastKeyTime(value[name]));
    }
    else if (value.isArray())
        for (const auto& item : value)
            last = std::max(last, lastKeyTime(item));
    return last;
}

AttachmentType attachmentType(const std::string& name, const std::string& where)
{
    // "linkedmesh" makes the same kind of attachment as "mesh"; readAttachment tells them apart by
    // the type name.
    static const std::pair<const char*, AttachmentType> types[] = {{"region", AttachmentType::Region},
        {"boundingbox", AttachmentType::BoundingBox}, {"mesh", AttachmentType::Mesh},
        {"linkedmesh", AttachmentType::Mesh}, {"path", AttachmentType::Path}, {"point", AttachmentType::Point},
        {"clipping", AttachmentType::Clipping}};
    for (const auto& [typeName, type] : types)
        if (name == typeName)
            return type;
    throw ReadError(where + ": unknown attachment type \"" + name + "\"");
}

struct LinkedMesh
{
    // The child mesh, the skin holding its parent (empty for the default skin), its slot, and the
    // parent attachment's name.
    std::shared_ptr<MeshAttachment> mesh;
    std::string skin;
    int slotIndex;
    std::string parent;
};

class Reader
{
public:
    Reader(AttachmentLoader& loader, float scale) : m_loader(loader), m_scale(scale) {}

    std::unique_ptr<SkeletonData> read(const Json::Value& root)
    {
        // The root must be an object; every other key is optional, and missing lists read as
        // empty.
        requireObject(root, "The skeleton");
        auto data = std::make_unique<SkeletonData>();
        // Hash and version stay empty when the "skeleton" object or its keys are absent.
        const Json::Value& skeleton = objectOf(root, "skeleton", "The skeleton");
        if (!skeleton.isNull())
        {
            data->hash = text(skeleton, "hash", "", "skeleton");
            data->version = text(skeleton, "spine", "", "skeleton");
        }
        readBones(root, *data);
        readSlots(root, *data);
        readConstraints(root, *data);
        readSkins(root, *data);
        linkMeshes(*data);
        readAnimations(root, *data);
        return data;
    }

private:
    void readBones(const Json::Value& root, SkeletonData& data)
    {
        for (const auto& map : arrayOf(root, "bones", "The skeleton"))
        {
            auto bone = std::make_unique<BoneData>();
            bone->name = requiredName(map, "A bone");
            std::string where = "Bone " + bone->name;
            std::string parent = text(map, "parent", "", where);
            // findBone sees only bones already read, so a parent must come earlier in the list;
            // otherwise reading fails.
            if (!parent.empty() && !(bone->parent = data.findBone(parent)))
                throw ReadError("Parent bone not found: " + parent);
            // Positions and length are multiplied by the load scale; rotation is in degrees and is
            // not.
            bone->x = number(map, "x", 0, where) * m_scale;
            bone->y = number(map, "y", 0, where) * m_scale;
            bone->rotation = number(map, "rotation", 0, where);
            bone->length = number(map, "length", 0, where) * m_scale;
            data.bones.push_back(std::move(bone));
        }
    }

    void readSlots(const Json::Value& root, SkeletonData& data)
    {
        for (const auto& map : arrayOf(root, "slots", "The skeleton"))
        {
            auto slot = std::make_unique<SlotData>();
            slot->name = requiredName(map, "A slot");
            std::string where = "Slot " + slot->name;
            std::string bone = text(map, "bone", "", where);
            // A missing bone name looks up "", which no bone has because bone names must be
            // non-empty, so the slot is refused.
            if (!(slot->bone = data.findBone(bone)))
                throw ReadError("Slot bone not found: " + bone);
            slot->attachmentName = text(map, "attachment", "", where);
            data.slots.push_back(std::move(slot));
        }
    }

    void readConstraints(const Json::Value& root, SkeletonData& data)
    {
        // All kinds share one list: all IK constraints first, then transform, then path, each
        // group in file order.
        static const std::pair<const char*, ConstraintData::Kind> kinds[] = {{"ik", ConstraintData::Kind::Ik},
            {"transform", ConstraintData::Kind::Transform}, {"path", ConstraintData::Kind::Path}};
        for (const auto& [key, kind] : kinds)
            for (const auto& map : arrayOf(root, key, "The skeleton"))
            {
                auto constraint = std::make_unique<ConstraintData>();
                constraint->kind = kind;
                constraint->name = requiredName(map, "A constraint");
                data.constraints.push_back(std::move(constraint));
            }
    }

    void readSkins(const Json::Value& root, SkeletonData& data)
    {
        for (const auto& map : arrayOf(root, "skins", "The skeleton"))
        {
            std::string name = requiredName(map, "A skin");
            // A second skin of the same name could never be found, so it is refused.
            if (data.findSkin(name))
                throw ReadError("Skin named twice: " + name);
            std::string where = "Skin " + name;
            data.skins.push_back(std::make_unique<Skin>(name));
            Skin& skin = *data.skins.back();
            // The default skin is the one named "default", wherever it stands in the list.
            if (name == "default")
                data.defaultSkin = &skin;
            for (const auto& bone : arrayOf(map, "bones", where))
            {
                // Non-string entries are refused too; toStyledString prints the offending value
                // into the message.
                const BoneData* found = bone.isString() ? data.findBone(bone.asString()) : nullptr;
                if (!found)
                    throw ReadError(where + ": bone not found: " + bone.toStyledString());
                skin.addBone(found);
            }
            for (const char* key : {"ik", "transform", "path"})
                for (const auto& constraint : arrayOf(map, key, where))
                {
                    const ConstraintData* found =
                        constraint.isString() ? data.findConstraint(constraint.asString()) : nullptr;
                    if (!found)
                        throw ReadError(where + ": constraint not found: " + constraint.toStyledString());
                    skin.addConstraint(found);
                }
            // Maps slot names to objects that map attachment keys to attachment descriptions, read
            // in document order.
            const Json::Value& slots = objectOf(map, "attachments", where);
            for (const auto& slotName : membersInOrder(slots))
            {
                int slotIndex = data.findSlotIndex(slotName);
                if (slotIndex < 0)
                    throw ReadError(where + ": slot not found: " + slotName);
                const Json::Value& attachments = slots[slotName];
                requireObject(attachments, where + " slot " + slotName);
                for (const auto& attachmentName : membersInOrder(attachments))
                    skin.setAttachment(slotIndex, attachmentName,
                        readAttachment(attachments[attachmentName], slotIndex, attachmentName));
            }
        }
    }

    std::shared_ptr<Attachment> readAttachment(const Json::Value& map, int slotIndex, const std::string& key)
    {
        std::string where = "Attachment " + key;
        requireObject(map, where);
        // The name defaults to the key and the path to the name: a key "head" with neither gives
        // name and path "head".
        std::string name = text(map, "name", key, where);
        std::string path = text(map, "path", name, where);
        // An attachment without a type is a region.
        std::string typeName = text(map, "type", "region", where);
        AttachmentType type = attachmentType(typeName, where);
        std::string error;
        // The loader explains a failure in error; without that text a generic message is used.
        std::shared_ptr<Attachment> attachment = m_loader.newAttachment(type, name, path, error);
        if (!attachment)
            throw ReadError(error.empty() ? where + " cannot be made" : error);
        if (auto* region = dynamic_cast<RegionAttachment*>(attachment.get()))
        {
            region->x = number(map, "x", 0, where) * m_scale;
            region->y = number(map, "y", 0, where) * m_scale;
            region->rotation = number(map, "rotation", 0, where);
            region->scaleX = number(map, "scaleX", 1, where);
            region->scaleY = number(map, "scaleY", 1, where);
            // Width and height keep the loader's values when absent, and are scaled either way.
            region->width = number(map, "width", region->width, where) * m_scale;
            region->height = number(map, "height", region->height, where) * m_scale;
        }
        else if (auto mesh = std::dynamic_pointer_cast<MeshAttachment>(attachment))
        {
            mesh->width = number(map, "width", 0, where) * m_scale;
            mesh->height = number(map, "height", 0, where) * m_scale;
            // A linked mesh takes its parent's geometry, so no vertex count is read for it here;
            // its parent is joined in linkMeshes once all skins exist.
            if (typeName == "linkedmesh")
            {
                std::string parent = text(map, "parent", "", where);
                if (parent.empty())
                    throw ReadError(where + ": a linked mesh without parent");
                m_linkedMeshes.push_back(LinkedMesh{mesh, text(map, "skin", "", where), slotIndex, parent});
            }
            else
                mesh->vertexCount = static_cast<int>(arrayOf(map, "uvs", where).size() / 2);
        }
        return attachment;
    }

    void linkMeshes(SkeletonData& data)
    {
        for (const LinkedMesh& linked : m_linkedMeshes)
        {
            // With no skin named, the default skin is used; a file without one then fails with
            // "Skin not found: default".
            Skin* skin = linked.skin.empty() ? data.defaultSkin : data.findSkin(linked.skin);
            if (!skin)
                throw ReadError("Skin not found: " + (linked.skin.empty() ? std::string("default") : linked.skin));
            auto parent =
                std::dynamic_pointer_cast<MeshAttachment>(skin->getAttachment(linked.slotIndex, linked.parent));
            if (!parent)
                throw ReadError("Parent mesh not found: " + linked.parent);
            // When the parent is itself linked, the child links to the parent's own parent, one
            // level up.
            auto target = parent->getParentMesh() ? parent->getParentMesh() : parent;
            // Meshes linked so far form no loop, so following the parents from
            // the target ends; reaching this mesh on the way would close one
            // (and keep every mesh of it alive for good).
            for (auto above = target; above; above = above->getParentMesh())
                if (above == linked.mesh)
                    throw ReadError("A linked mesh leads back to itself: " + linked.mesh->getName());
            // Only now is the link made, after the loop check has passed.
            linked.mesh->setParentMesh(std::move(target));
        }
    }

    void readAnimations(const Json::Value& root, SkeletonData& data)
    {
        // Each member is an animation named by its key, in document order.
        const Json::Value& animations = objectOf(root, "animations", "The skeleton");
        for (const auto& name : membersInOrder(animations))
        {
            requireObject(animations[name], "Animation " + name);
            auto animation = std::make_unique<Animation>();
            animation->name = name;
            // Only the duration is kept; the animation's timelines are not read into the data.
            animation->duration = lastKeyTime(animations[name]);
            data.animations.push_back(std::move(animation));
        }
    }

    AttachmentLoader& m_loader;
    float m_scale;
    std::vector<LinkedMesh> m_linkedMeshes;
};
}

std::unique_ptr<SkeletonData> SkeletonJson::readSkeletonDataFile(const std::string& path)
{
    // A missing file and an empty file both read as empty and give the same error.
    std::string json = cocos2d::FileUtils::getInstance()->getStringFromFile(path);
    if (json.empty())
    {
        m_error = "Unable to read skeleton file: " + path;
        return nullptr;
    }
    return readSkeletonData(json);
}

std::unique_ptr<SkeletonData> SkeletonJson::readSkeletonData(const std::string& json)
{
    // The error is cleared on each call, so it always describes the latest read.
    m_error.clear();
    Json::CharReaderBuilder builder;
    // failIfExtra makes any text after the root value an error, and collectComments false means
    // comments are not kept on the values.
    builder["failIfExtra"] = true;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> parser(builder.newCharReader());
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try
    {
        parsed = parser->parse(json.data(), json.data() + json.size(), &root, &errors);
    }
    catch (const Json::Exception& error)
    {
        // Nesting past the parser's depth limit (1000 levels; a skeleton
        // file nests about ten) is thrown rather than reported.
        errors = error.what();
    }
    // Both a reported failure and a thrown one leave parsed false and end here with the parser's
    // text.
    if (!parsed)
    {
        m_error = "Invalid JSON: " + errors;
        return nullptr;
    }
    try
    {
        // A new Reader per call starts with no recorded linked meshes. On a throw, the data it
        // built is freed with its unique_ptr.
        return Reader(m_loader, m_scale).read(root);
    }
    catch (const ReadError& error)
    {
        m_error = error.what();
    }
    catch (const Json::Exception& error)
    {
        // Any other library error raised while walking the tree is reported here rather than
        // escaping.
        m_error = std::string("Invalid skeleton JSON: ") + error.what();
    }
    // Reached only after a caught error, with m_error already set.
    return nullptr;
}
}
