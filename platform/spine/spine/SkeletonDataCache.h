#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace spine
{
class Atlas;
class SkeletonData;

// Skeleton data and atlases shared by every renderer of the same skeleton
// file, counted by renderer. Keyed by the file path exactly as the caller
// gives it, and the scale: a load of the same file at another scale is data
// of its own. Dropping an entry also removes from the engine's texture cache
// the textures that nothing else holds. Main thread only.
class SkeletonDataCache
{
public:
    struct CacheEntry
    {
        std::unique_ptr<SkeletonData> data;
        std::int32_t refCount = 0;
        Atlas* atlas = nullptr;
        bool ownsAtlas = false;
    };

    // The one cache of the process; it is never cleared as a whole.
    static SkeletonDataCache& getInstance();

    SkeletonDataCache() = default;
    ~SkeletonDataCache();
    SkeletonDataCache(const SkeletonDataCache&) = delete;
    SkeletonDataCache& operator=(const SkeletonDataCache&) = delete;

    // The entry with one more reference, or none.
    CacheEntry* acquire(const std::string& path, float scale);
    // A new entry with one reference, owning the data and the atlas.
    CacheEntry& add(
        const std::string& path, float scale, std::unique_ptr<SkeletonData> data, std::unique_ptr<Atlas> atlas);
    // One reference less; the last one drops the entry. Nothing for a path
    // without entry or an entry at 0.
    void release(const std::string& path, float scale);

    // The entry's count; 0 when there is no entry.
    std::int32_t getRefCount(const std::string& path, float scale) const;
    std::size_t size() const { return m_entries.size(); }

private:
    // The scale by its bits: any value a script passes, even NaN, orders the map soundly.
    using Key = std::pair<std::string, std::uint32_t>;
    static Key key(const std::string& path, float scale);
    static void drop(CacheEntry& entry);

    std::map<Key, CacheEntry> m_entries;
};
}
