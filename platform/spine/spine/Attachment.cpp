/*
 * Copying a linked mesh makes another link to the same parent; copying a plain mesh copies it
 * whole. A new link takes name, path, texture and size, and its vertex count from the parent.
 * Linking to a plain mesh calls shared_from_this, so that mesh must be held by a shared pointer.
 */
#include "spine/Attachment.h"

namespace spine
{
std::shared_ptr<Attachment> MeshAttachment::copy() const
{
    if (m_parentMesh)
        return newLinkedMesh();
    return std::make_shared<MeshAttachment>(*this);
}

std::shared_ptr<MeshAttachment> MeshAttachment::newLinkedMesh() const
{
    auto linked = std::make_shared<MeshAttachment>(getName(), getPath(), getTexture());
    linked->width = width;
    linked->height = height;
    // a link always leads to the mesh that owns the vertices
    linked->setParentMesh(m_parentMesh ? m_parentMesh
                                       : std::static_pointer_cast<MeshAttachment>(
                                             std::const_pointer_cast<Attachment>(shared_from_this())));
    return linked;
}

void MeshAttachment::setParentMesh(std::shared_ptr<MeshAttachment> parent)
{
    m_parentMesh = std::move(parent);
    if (m_parentMesh)
        vertexCount = m_parentMesh->vertexCount;
}
}
