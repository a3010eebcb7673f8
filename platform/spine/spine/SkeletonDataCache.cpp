/*
 * Keeps loaded skeleton data and atlases in a map keyed by path and scale bits, with a count of
 * users. acquire and add hand out entries and count them, and release lowers the count, freeing
 * the entry at zero. Freeing collects the textures of the entry's attachments and atlas pages and
 * holds them while the data and atlas are deleted. It then removes from the engine's texture cache
 * each texture left with only the cache's reference and its own.
 */
#include "spine/SkeletonDataCache.h"

#include "spine/Atlas.h"
#include "spine/SkeletonData.h"
#include "spine/TextureLoader.h"

#include "cocos2d/Director.h"
#include "cocos2d/Texture2D.h"
#include "cocos2d/TextureCache.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace spine
{
SkeletonDataCache& SkeletonDataCache::getInstance()
{
    // made first, so that it outlives the cache's atlases at exit
    Cocos2dTextureLoader::getInstance();
    static SkeletonDataCache cache;
    return cache;
}

SkeletonDataCache::~SkeletonDataCache()
{
    // At exit: the atlases still hold their page textures, which keeps them alive.
    for (auto& [key, entry] : m_entries)
        if (entry.ownsAtlas)
            delete entry.atlas;
}

SkeletonDataCache::Key SkeletonDataCache::key(const std::string& path, float scale)
{
    // Scales compare by their bits, so 0.0f and -0.0f give two entries, and a NaN matches itself.
    return Key(path, std::bit_cast<std::uint32_t>(scale));
}

SkeletonDataCache::CacheEntry* SkeletonDataCache::acquire(const std::string& path, float scale)
{
    auto found = m_entries.find(key(path, scale));
    if (found == m_entries.end())
        return nullptr;
    ++found->second.refCount;
    return &found->second;
}

SkeletonDataCache::CacheEntry& SkeletonDataCache::add(
    const std::string& path, float scale, std::unique_ptr<SkeletonData> data, std::unique_ptr<Atlas> atlas)
{
    CacheEntry& entry = m_entries[key(path, scale)];
    entry.data = std::move(data);
    entry.refCount = 1;
    // The atlas leaves its unique_ptr here; ownsAtlas is what tells drop and the destructor to
    // delete it.
    entry.atlas = atlas.release();
    entry.ownsAtlas = true;
    return entry;
}

void SkeletonDataCache::release(const std::string& path, float scale)
{
    auto found = m_entries.find(key(path, scale));
    // A count already at 0 is left alone rather than going negative.
    if (found == m_entries.end() || found->second.refCount <= 0)
        return;
    if (--found->second.refCount > 0)
        return;
    // The entry leaves the map before anything in it is freed, so the map never holds a half-freed
    // entry.
    CacheEntry entry = std::move(found->second);
    m_entries.erase(found);
    drop(entry);
}

std::int32_t SkeletonDataCache::getRefCount(const std::string& path, float scale) const
{
    auto found = m_entries.find(key(path, scale));
    return found == m_entries.end() ? 0 : found->second.refCount;
}

void SkeletonDataCache::drop(CacheEntry& entry)
{
    // Every texture once, held here while the data and the atlas go.
    std::vector<cocos2d::Texture2D*> textures;
    // Each texture is retained once, even when several attachments or pages share it, so it
    // survives the deletion of the data and atlas below.
    auto collect = [&textures](cocos2d::Texture2D* texture) {
        if (texture && std::find(textures.begin(), textures.end(), texture) == textures.end())
        {
            texture->retain();
            textures.push_back(texture);
        }
    };
    // Only attachments that carry a texture count; the data must be present here.
    for (const auto& skin : entry.data->skins)
        for (const auto& item : skin->getAttachments())
            if (auto* textured = dynamic_cast<const TexturedAttachment*>(item.attachment.get()))
                collect(textured->getTexture());
    if (entry.ownsAtlas && entry.atlas)
        for (const AtlasPage& page : entry.atlas->getPages())
            collect(page.texture);

    entry.data.reset();
    if (entry.ownsAtlas)
        delete entry.atlas;
    entry.atlas = nullptr;

    cocos2d::TextureCache* textureCache = cocos2d::Director::getInstance()->getTextureCache();
    for (cocos2d::Texture2D* texture : textures)
    {
        // the texture cache's reference and ours: nothing else uses it
        if (texture->getReferenceCount() == 2)
            textureCache->removeTexture(texture);
        // This drops the reference taken in collect, after the cache decision, so the count
        // checked above still included it.
        texture->release();
    }
}
}
