/*
 * Keeps one Texture2D per resolved full path in an ordered map that owns one reference to each
 * entry. addImage, getTextureForKey and reloadTexture resolve names through FileUtils first, so
 * two spellings of the same file share one texture. The remove methods give back the cache's
 * reference and erase the entry, and the destructor does so for every entry still left.
 */
#include "cocos2d/TextureCache.h"

#include "cocos2d/FileUtils.h"
#include "cocos2d/Texture2D.h"

namespace cocos2d
{
TextureCache::~TextureCache()
{
    removeAllTextures();
}

Texture2D* TextureCache::addImage(const std::string& path)
{
    // An empty full path means the file was not found, so nothing is created or cached.
    auto fullPath = FileUtils::getInstance()->fullPathForFilename(path);
    if (fullPath.empty())
        return nullptr;
    auto found = m_textures.find(fullPath);
    if (found != m_textures.end())
        return found->second;
    // The new texture holds no pixels; its one reference is the cache's own.
    auto* texture = new Texture2D();
    m_textures.emplace(fullPath, texture);
    return texture;
}

Texture2D* TextureCache::getTextureForKey(const std::string& key) const
{
    // The resolved path is tried first, then the key as given, so a key that already is a cached
    // full path is still found.
    auto found = m_textures.find(FileUtils::getInstance()->fullPathForFilename(key));
    if (found == m_textures.end())
        found = m_textures.find(key);
    return found == m_textures.end() ? nullptr : found->second;
}

bool TextureCache::reloadTexture(const std::string& fileName)
{
    auto fullPath = FileUtils::getInstance()->fullPathForFilename(fileName);
    if (fullPath.empty())
        return false;
    // Without pixels, loading again only makes sure the texture is cached.
    addImage(fullPath);
    return true;
}

void TextureCache::removeUnusedTextures()
{
    for (auto it = m_textures.begin(); it != m_textures.end();)
    {
        // A count of 1 is the cache's own reference, so no one else uses this texture and it can
        // go.
        if (it->second->getReferenceCount() == 1)
        {
            it->second->release();
            it = m_textures.erase(it);
        }
        else
            ++it;
    }
}

void TextureCache::removeTexture(Texture2D* texture)
{
    for (auto it = m_textures.begin(); it != m_textures.end(); ++it)
        if (it->second == texture)
        {
            m_textures.erase(it);
            texture->release();
            return;
        }
}

void TextureCache::removeAllTextures()
{
    for (auto& [path, texture] : m_textures)
        texture->release();
    m_textures.clear();
}

std::string TextureCache::getCachedTextureInfo() const
{
    std::string info;
    for (const auto& [path, texture] : m_textures)
        info += "\"" + path + "\" rc=" + std::to_string(texture->getReferenceCount()) +
                " id=" + std::to_string(texture->getName()) + "\n";
    info += "TextureCache: " + std::to_string(m_textures.size()) + " textures\n";
    return info;
}
}
