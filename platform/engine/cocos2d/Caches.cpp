/*
 * Each getInstance keeps one function-local static, built on first call and shared afterwards.
 */
#include "cocos2d/Caches.h"

namespace cocos2d
{
SpriteFrameCache* SpriteFrameCache::getInstance()
{
    static SpriteFrameCache instance;
    return &instance;
}

Animation3DCache* Animation3DCache::getInstance()
{
    static Animation3DCache instance;
    return &instance;
}
}
