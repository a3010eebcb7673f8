#include "cocos2d/Sprite.h"

#include "cocos2d/Texture2D.h"

namespace cocos2d
{
Sprite* Sprite::createWithTexture(Texture2D* texture)
{
    if (!texture)
        return nullptr;
    auto* sprite = new Sprite();
    texture->retain();
    sprite->m_texture = texture;
    sprite->setContentSize(texture->getContentSize());
    sprite->init();
    sprite->autorelease();
    return sprite;
}

Sprite::~Sprite()
{
    if (m_texture)
        m_texture->release();
}
}
