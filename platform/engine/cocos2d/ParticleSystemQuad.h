#pragma once

#include "cocos2d/Node.h"
#include "cocos2d/Types.h"

#include <map>
#include <vector>

namespace cocos2d
{
class Texture2D;

class ParticleSystem : public Node
{
protected:
    ParticleSystem() = default;
};

// Particles drawn as textured quads, optionally animated through frames of
// texture images. Headless: it keeps the settings and what each quad shows.
class ParticleSystemQuad : public ParticleSystem
{
public:
    // What one particle's quad shows: an animation frame's image (-1 for none).
    struct Quad
    {
        int frame = -1;
        Rect textureRect;
    };

    static ParticleSystemQuad* create(int totalParticles);
    ~ParticleSystemQuad() override;

    // The image of an animation frame (the texture is retained).
    void SetAnimImage(int frame, Texture2D* texture, const Rect& rect);
    void SetAnimTimePerFrame(float seconds) { m_timePerFrame = seconds; }
    void SetAnimScale(float scale) { m_scale = scale; }
    void SetAnimTotalFrames(int count) { m_totalFrames = count; }
    // Makes the quad show the frame's image; a frame without image changes nothing.
    void UpdateAnimFrameUV(Quad* quad, int frame);

    float GetAnimTimePerFrame() const { return m_timePerFrame; }
    float GetAnimScale() const { return m_scale; }
    int GetAnimTotalFrames() const { return m_totalFrames; }
    // The texture of a frame's image; null when the frame has none.
    Texture2D* GetAnimTexture(int frame) const;
    std::vector<Quad>& getQuads() { return m_quads; }

protected:
    explicit ParticleSystemQuad(int totalParticles) : m_quads(totalParticles > 0 ? totalParticles : 0) {}

private:
    struct Frame
    {
        Texture2D* texture;
        Rect rect;
    };

    std::map<int, Frame> m_frames;
    std::vector<Quad> m_quads;
    float m_timePerFrame = 0;
    float m_scale = 1;
    int m_totalFrames = 0;
};
}
