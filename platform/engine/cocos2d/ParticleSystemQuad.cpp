/*
 * Keeps a particle system's per-frame animation pictures: a map from frame number to a texture it
 * retains and a rectangle. UpdateAnimFrameUV copies that rectangle into a quad.
 */
#include "cocos2d/ParticleSystemQuad.h"

#include "cocos2d/Texture2D.h"

namespace cocos2d
{
ParticleSystemQuad* ParticleSystemQuad::create(int totalParticles)
{
    auto* system = new ParticleSystemQuad(totalParticles);
    system->autorelease();
    return system;
}

ParticleSystemQuad::~ParticleSystemQuad()
{
    for (auto& [frame, image] : m_frames)
        if (image.texture)
            image.texture->release();
}

void ParticleSystemQuad::SetAnimImage(int frame, Texture2D* texture, const Rect& rect)
{
    // The retain comes before any release below, so setting a frame again to the texture it
    // already holds never lets that texture's count reach zero.
    if (texture)
        texture->retain();
    auto [entry, added] = m_frames.try_emplace(frame, Frame{texture, rect});
    if (!added)
    {
        if (entry->second.texture)
            entry->second.texture->release();
        entry->second = {texture, rect};
    }
}

void ParticleSystemQuad::UpdateAnimFrameUV(Quad* quad, int frame)
{
    auto found = m_frames.find(frame);
    // An unknown frame or a null quad leaves the quad untouched.
    if (!quad || found == m_frames.end())
        return;
    quad->frame = frame;
    quad->textureRect = found->second.rect;
}

Texture2D* ParticleSystemQuad::GetAnimTexture(int frame) const
{
    auto found = m_frames.find(frame);
    // The texture is returned without a retain, so it lives only as long as this frame entry keeps
    // it.
    return found == m_frames.end() ? nullptr : found->second.texture;
}
}
