/*
 * Non-textured types get a bare Attachment with no atlas lookup. Region and mesh attachments look
 * up the first atlas region named by path, failing with a message when there is none. Region
 * attachments take the region's pixel size; meshes get only the texture, with vertexCount 0.
 */
#include "spine/AttachmentLoader.h"

#include "spine/Atlas.h"

namespace spine
{
std::shared_ptr<Attachment> Cocos2dAtlasAttachmentLoader::newAttachment(
    AttachmentType type, const std::string& name, const std::string& path, std::string& error)
{
    if (type != AttachmentType::Region && type != AttachmentType::Mesh)
        return std::make_shared<Attachment>(type, name);
    const AtlasRegion* region = m_atlas.findRegion(path);
    if (!region)
    {
        error = "Region not found in atlas: " + path + " (attachment: " + name + ")";
        return nullptr;
    }
    if (type == AttachmentType::Region)
    {
        auto attachment = std::make_shared<RegionAttachment>(name, path, m_atlas.getTexture(*region));
        attachment->width = static_cast<float>(region->width);
        attachment->height = static_cast<float>(region->height);
        return attachment;
    }
    return std::make_shared<MeshAttachment>(name, path, m_atlas.getTexture(*region));
}
}
