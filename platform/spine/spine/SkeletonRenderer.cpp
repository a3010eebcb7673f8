/*
 * Creates skeleton nodes whose skeleton data and atlas come from the shared SkeletonDataCache,
 * reading files only when the cache has no entry. Each init first tears down any earlier skeleton,
 * cache reference and owned objects. It then either acquires an existing cache entry or reads
 * atlas and data, adds them to the cache, and builds the node's own Skeleton over that data. The
 * m_owns flags decide what teardown deletes: the skeleton is owned, while data and atlas reached
 * through the cache are only cleared, and their reference is released under m_cacheKey and
 * m_cacheScale.
 */
#include "spine/SkeletonRenderer.h"

#include "spine/Atlas.h"
#include "spine/AttachmentLoader.h"
#include "spine/Skeleton.h"
#include "spine/SkeletonBinary.h"
#include "spine/SkeletonData.h"
#include "spine/SkeletonDataCache.h"
#include "spine/SkeletonJson.h"
#include "spine/TextureLoader.h"

#include "cocos2d/Director.h"
#include "cocos2d/EventDispatcher.h"

namespace spine
{
SkeletonRenderer::SkeletonRenderer() = default;

// Case-sensitive suffix test: "hero.json" is Json, while "hero.JSON", "json" (shorter than the
// suffix) and "hero.skel" are all Binary.
SkeletonRenderer::Format SkeletonRenderer::formatOf(const std::string& skeletonFile)
{
    static const std::string json = ".json";
    bool isJson = skeletonFile.size() >= json.size() &&
                  skeletonFile.compare(skeletonFile.size() - json.size(), json.size(), json) == 0;
    return isJson ? Format::Json : Format::Binary;
}

// Plain construction: no skeleton, data or cache reference exists until an init call.
SkeletonRenderer* SkeletonRenderer::create()
{
    auto* renderer = new SkeletonRenderer();
    renderer->autorelease();
    return renderer;
}

SkeletonRenderer* SkeletonRenderer::createWithFile(
    const std::string& skeletonFile, const std::string& atlasFile, float scale)
{
    return load(new SkeletonRenderer(), formatOf(skeletonFile), skeletonFile, atlasFile, scale);
}

SkeletonRenderer* SkeletonRenderer::createWithJsonFile(
    const std::string& skeletonFile, const std::string& atlasFile, float scale)
{
    return load(new SkeletonRenderer(), Format::Json, skeletonFile, atlasFile, scale);
}

SkeletonRenderer* SkeletonRenderer::createWithBinaryFile(
    const std::string& skeletonFile, const std::string& atlasFile, float scale)
{
    return load(new SkeletonRenderer(), Format::Binary, skeletonFile, atlasFile, scale);
}

SkeletonRenderer::~SkeletonRenderer()
{
    // The skeleton goes before the data it shows.
    if (m_ownsSkeleton)
        delete m_skeleton;
    m_skeleton = nullptr;
    // The cache reference is given up only after the skeleton is gone, because the data may go
    // with it; objects the renderer owns outright are deleted last.
    releaseCacheReference();
    deleteOwned();
}

bool SkeletonRenderer::initWithJsonFile(const std::string& skeletonFile, const std::string& atlasFile, float scale)
{
    return initWithFile(Format::Json, skeletonFile, atlasFile, scale);
}

bool SkeletonRenderer::initWithBinaryFile(const std::string& skeletonFile, const std::string& atlasFile, float scale)
{
    return initWithFile(Format::Binary, skeletonFile, atlasFile, scale);
}

bool SkeletonRenderer::initWithFile(
    Format format, const std::string& skeletonFile, const std::string& atlasFile, float scale)
{
    // A renderer holds one skeleton and at most one cache reference.
    disposeSkeleton();
    releaseCacheReference();
    deleteOwned();

    SkeletonDataCache& cache = SkeletonDataCache::getInstance();
    // The cache is keyed by file and scale, so one file used at scale 1 and at 0.5 is read twice;
    // a null entry means a miss.
    SkeletonDataCache::CacheEntry* entry = cache.acquire(skeletonFile, scale);
    if (!entry)
    {
        std::string error;
        std::unique_ptr<SkeletonData> data;
        // If the atlas cannot be read, data stays empty and the atlas's own error text goes into
        // the report below.
        std::unique_ptr<Atlas> atlas = Atlas::createFromFile(atlasFile, Cocos2dTextureLoader::getInstance(), error);
        if (atlas)
        {
            // The loader is kept in the member so that it outlasts this call; on a cache hit none
            // is made, and the member stays empty after deleteOwned.
            m_attachmentLoader = std::make_unique<Cocos2dAtlasAttachmentLoader>(*atlas);
            if (format == Format::Binary)
            {
                SkeletonBinary reader(*m_attachmentLoader);
                reader.setScale(scale);
                data = reader.readSkeletonDataFile(skeletonFile);
                error = reader.getError();
            }
            else
            {
                SkeletonJson reader(*m_attachmentLoader);
                reader.setScale(scale);
                data = reader.readSkeletonDataFile(skeletonFile);
                error = reader.getError();
            }
        }
        // Covers both failures: no atlas, and data the reader could not produce.
        if (!data)
        {
            // Nothing of the attempt is kept; the scripts hear why.
            m_attachmentLoader.reset();
            // For example, "InitWithBinary hero.skel Spine Create Failed!!! error: Error reading
            // skeleton data." when the reader left no error text.
            std::string text = (format == Format::Binary ? "InitWithBinary " : "InitWithJson ") + skeletonFile +
                               " Spine Create Failed!!! error: " +
                               (error.empty() ? std::string("Error reading skeleton data.") : error);
            cocos2d::Director::getInstance()->getEventDispatcher()->dispatchCustomEvent(
                ErrorEventName, new std::string(std::move(text)));
            // An atlas that was read is freed as this function returns, since it never moved into
            // the cache.
            return false;
        }
        // Data and atlas move into the cache here, so from now on the renderer only points into
        // the entry.
        entry = &cache.add(skeletonFile, scale, std::move(data), std::move(atlas));
    }

    // The renderer owns the skeleton it is about to make, but not the data or the atlas, which
    // belong to the cache entry; teardown therefore only clears those pointers. Key and scale
    // record what must be given back to the cache later.
    m_ownsSkeleton = true;
    m_ownsSkeletonData = false;
    m_ownsAtlas = false;
    m_skeletonData = entry->data.get();
    m_atlas = entry->atlas;
    m_cacheKey = skeletonFile;
    m_cacheScale = scale;
    // initialize is virtual and runs after the data pointer is set, so an override builds its
    // objects over valid data.
    initialize();
    return true;
}

void SkeletonRenderer::initialize()
{
    m_skeleton = new Skeleton(m_skeletonData);
}

// Deletes the skeleton only when it is owned; the pointer is cleared either way so that later
// calls such as setSkin see none.
void SkeletonRenderer::disposeSkeleton()
{
    if (m_ownsSkeleton)
        delete m_skeleton;
    m_skeleton = nullptr;
}

void SkeletonRenderer::releaseSkeletonData(const std::string& skeletonFile)
{
    // An empty path never matches, so a renderer with no cache reference (empty m_cacheKey) is
    // left untouched; owned data and atlas are not deleted here.
    if (skeletonFile.empty() || skeletonFile != m_cacheKey)
        return;
    disposeSkeleton();
    releaseCacheReference();
}

void SkeletonRenderer::releaseCacheReference()
{
    if (m_cacheKey.empty())
        return;
    // The key is moved out and then explicitly cleared, since a moved-from string is not
    // guaranteed empty; this way a second call returns at once.
    std::string key = std::move(m_cacheKey);
    m_cacheKey.clear();
    // Borrowed pointers are cleared before the release, because the cache may free what they point
    // to.
    if (!m_ownsSkeletonData)
        m_skeletonData = nullptr;
    if (!m_ownsAtlas)
        m_atlas = nullptr;
    SkeletonDataCache::getInstance().release(key, m_cacheScale);
}

// Deletes only what the m_owns flags mark; on the cache path both flags are false, so this just
// clears the pointers and frees the loader.
void SkeletonRenderer::deleteOwned()
{
    if (m_ownsSkeletonData)
        delete m_skeletonData;
    m_skeletonData = nullptr;
    if (m_ownsAtlas)
        delete m_atlas;
    m_atlas = nullptr;
    m_attachmentLoader.reset();
}

std::vector<std::string> SkeletonRenderer::getSkinsName() const
{
    std::vector<std::string> names;
    // Names come from the data, not the skeleton, so they remain available for as long as the data
    // is held.
    if (m_skeletonData)
        for (const auto& skin : m_skeletonData->skins)
            names.push_back(skin->getName());
    return names;
}

void SkeletonRenderer::mixSkin(const std::string& skinName)
{
    if (m_skeleton)
        m_skeleton->mixSkin(skinName);
}

void SkeletonRenderer::clearMixSkin()
{
    if (m_skeleton)
        m_skeleton->clearMixSkin();
}

bool SkeletonRenderer::setSkin(const std::string& skinName)
{
    // False both when there is no skeleton and when the skeleton rejects the name.
    return m_skeleton && m_skeleton->setSkin(skinName);
}

void SkeletonRenderer::setAttachment(const std::string& slotName, const std::string& attachmentName)
{
    if (m_skeleton)
        m_skeleton->setAttachment(slotName, attachmentName);
}
}
