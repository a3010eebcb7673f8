#pragma once

#include "cocos2d/Ref.h"

namespace cocos2d
{
// A texture. Nothing is drawn on this platform, so a texture holds no pixels;
// it keeps its name, a number unique in the process.
class Texture2D : public Ref
{
public:
    Texture2D();
    ~Texture2D() override;

    unsigned getName() const { return m_name; }

    // The textures alive in the process.
    static unsigned getLiveTextureCount();

private:
    unsigned m_name;
};
}
