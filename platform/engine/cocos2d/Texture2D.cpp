#include "cocos2d/Texture2D.h"

#include <atomic>

namespace cocos2d
{
Texture2D::Texture2D()
{
    static std::atomic<unsigned> lastName{0};
    m_name = ++lastName;
}
}
