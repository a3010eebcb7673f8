#pragma once

#include <memory>
#include <string>

namespace cocos2d
{
class Texture2D;
}

namespace spine
{
enum class AttachmentType
{
    Region,
    BoundingBox,
    Mesh,
    Path,
    Point,
    Clipping
};

// What a slot can show. Skins share attachments, so they are held by shared
// pointers; an attachment never owns its texture (the atlas page does).
class Attachment : public std::enable_shared_from_this<Attachment>
{
public:
    Attachment(AttachmentType type, std::string name) : m_type(type), m_name(std::move(name)) {}
    virtual ~Attachment() = default;

    AttachmentType getType() const { return m_type; }
    const std::string& getName() const { return m_name; }

    // A copy of this attachment, sharing its texture.
    virtual std::shared_ptr<Attachment> copy() const { return std::make_shared<Attachment>(*this); }

private:
    AttachmentType m_type;
    std::string m_name;
};

// An attachment drawn from a region of an atlas page.
class TexturedAttachment : public Attachment
{
public:
    TexturedAttachment(AttachmentType type, std::string name, std::string path, cocos2d::Texture2D* texture)
        : Attachment(type, std::move(name)), m_path(std::move(path)), m_texture(texture)
    {}

    const std::string& getPath() const { return m_path; }
    cocos2d::Texture2D* getTexture() const { return m_texture; }

private:
    std::string m_path;
    cocos2d::Texture2D* m_texture;
};

class RegionAttachment : public TexturedAttachment
{
public:
    RegionAttachment(std::string name, std::string path, cocos2d::Texture2D* texture)
        : TexturedAttachment(AttachmentType::Region, std::move(name), std::move(path), texture)
    {}

    std::shared_ptr<Attachment> copy() const override { return std::make_shared<RegionAttachment>(*this); }

    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, width = 0, height = 0;
};

// A mesh; a linked mesh takes its vertices from its parent mesh.
class MeshAttachment : public TexturedAttachment
{
public:
    MeshAttachment(std::string name, std::string path, cocos2d::Texture2D* texture)
        : TexturedAttachment(AttachmentType::Mesh, std::move(name), std::move(path), texture)
    {}

    std::shared_ptr<Attachment> copy() const override;
    // A new mesh of the same name and texture whose vertices are this mesh's
    // (or, for a linked mesh, its parent's).
    std::shared_ptr<MeshAttachment> newLinkedMesh() const;

    const std::shared_ptr<MeshAttachment>& getParentMesh() const { return m_parentMesh; }
    void setParentMesh(std::shared_ptr<MeshAttachment> parent);

    int vertexCount = 0;
    float width = 0, height = 0;

private:
    std::shared_ptr<MeshAttachment> m_parentMesh;
};
}
