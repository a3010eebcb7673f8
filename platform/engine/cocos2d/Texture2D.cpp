#include "cocos2d/Texture2D.h"

#include <atomic>

namespace cocos2d
{
namespace
{
std::atomic<unsigned> liveTextures{0};
}

Texture2D::Texture2D()
{
    static std::atomic<unsigned> lastName{0};
    m_name = ++lastName;
    ++liveTextures;
}

Texture2D::~Texture2D()
{
    --liveTextures;
}

unsigned Texture2D::getLiveTextureCount()
{
    return liveTextures;
}
}
