/*
 * Supplies atlas pages with textures from the engine's texture cache. Each load adds a retain that
 * unload releases, so a page keeps its texture for as long as it needs it.
 */
#include "spine/TextureLoader.h"

#include "cocos2d/Director.h"
#include "cocos2d/Texture2D.h"
#include "cocos2d/TextureCache.h"

namespace spine
{
Cocos2dTextureLoader& Cocos2dTextureLoader::getInstance()
{
    static Cocos2dTextureLoader loader;
    return loader;
}

cocos2d::Texture2D* Cocos2dTextureLoader::load(const std::string& path)
{
    cocos2d::Texture2D* texture = cocos2d::Director::getInstance()->getTextureCache()->addImage(path);
    if (texture)
        texture->retain();
    return texture;
}

void Cocos2dTextureLoader::unload(cocos2d::Texture2D* texture)
{
    if (texture)
        texture->release();
}
}
