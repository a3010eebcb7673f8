/*
 * Sprites hold one retained texture. createWithTexture retains the given texture and sizes the
 * sprite to it. create decodes a file through Image into a new RGBA texture of the image's pixel
 * size. The destructor releases the texture.
 */
#include "cocos2d/Sprite.h"

#include "cocos2d/Data.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/Image.h"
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

Sprite* Sprite::create(const std::string& filename)
{
    Data data = FileUtils::getInstance()->getDataFromFile(filename);
    Image image;
    // A missing file or data that does not decode gives null before any texture is made.
    if (data.isNull() || !image.initWithImageData(data.getBytes(), data.getSize()))
        return nullptr;
    auto* texture = new Texture2D();
    Sprite* sprite = nullptr;
    if (texture->initWithData(image.getData(), image.getDataLen(), Texture2D::PixelFormat::RGBA8888,
            image.getWidth(), image.getHeight(),
            Size{static_cast<float>(image.getWidth()), static_cast<float>(image.getHeight())}))
        sprite = createWithTexture(texture);
    // Drops the creation reference: on success the sprite's retain keeps the texture alive; on
    // failure this deletes it.
    texture->release();
    return sprite;
}

Sprite::~Sprite()
{
    if (m_texture)
        m_texture->release();
}
}
