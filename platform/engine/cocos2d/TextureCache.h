#pragma once

#include "cocos2d/Ref.h"

#include <map>
#include <string>

namespace cocos2d
{
class Texture2D;

// The textures loaded from files, by full path. The cache holds one reference
// to each; a texture nobody else holds is unused.
class TextureCache : public Ref
{
public:
    TextureCache() = default;
    ~TextureCache() override;

    // The cached texture of the file, loading it first; none when the file is missing.
    Texture2D* addImage(const std::string& path);
    Texture2D* getTextureForKey(const std::string& key) const;
    // Loads the file again into a cached texture of that file; false when the file is missing.
    bool reloadTexture(const std::string& fileName);
    void removeUnusedTextures();
    // Drops the cache's reference to the texture; nothing when it is not cached.
    void removeTexture(Texture2D* texture);
    void removeAllTextures();
    // One line per texture with its path and reference count, and a total line.
    std::string getCachedTextureInfo() const;

private:
    std::map<std::string, Texture2D*> m_textures;
};
}
