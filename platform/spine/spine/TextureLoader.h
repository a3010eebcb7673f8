#pragma once

#include <string>

namespace cocos2d
{
class Texture2D;
}

namespace spine
{
// Gives atlas pages their textures.
class TextureLoader
{
public:
    virtual ~TextureLoader() = default;
    // The texture of the image file, held until unload; none when it cannot be loaded.
    virtual cocos2d::Texture2D* load(const std::string& path) = 0;
    virtual void unload(cocos2d::Texture2D* texture) = 0;
};

// Page textures from the engine's texture cache: each page holds one reference.
class Cocos2dTextureLoader : public TextureLoader
{
public:
    // The one loader every atlas of the process uses.
    static Cocos2dTextureLoader& getInstance();

    cocos2d::Texture2D* load(const std::string& path) override;
    void unload(cocos2d::Texture2D* texture) override;
};
}
