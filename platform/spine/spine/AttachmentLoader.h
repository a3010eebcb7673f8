#pragma once

#include "spine/Attachment.h"

#include <memory>
#include <string>

namespace spine
{
class Atlas;

// Makes the attachments a skeleton reader finds.
class AttachmentLoader
{
public:
    virtual ~AttachmentLoader() = default;
    // A new attachment of that type; none, with the reason in error, when it
    // cannot be made. Region and mesh attachments are read from path.
    virtual std::shared_ptr<Attachment> newAttachment(
        AttachmentType type, const std::string& name, const std::string& path, std::string& error) = 0;
};

// Textured attachments from the regions of an atlas, which must outlive the loader's use.
class Cocos2dAtlasAttachmentLoader : public AttachmentLoader
{
public:
    explicit Cocos2dAtlasAttachmentLoader(const Atlas& atlas) : m_atlas(atlas) {}

    std::shared_ptr<Attachment> newAttachment(
        AttachmentType type, const std::string& name, const std::string& path, std::string& error) override;

private:
    const Atlas& m_atlas;
};
}
