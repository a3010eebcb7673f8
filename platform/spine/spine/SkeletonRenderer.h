#pragma once

#include "cocos2d/Node.h"

#include <memory>
#include <string>
#include <vector>

namespace spine
{
class Atlas;
class AttachmentLoader;
class Skeleton;
class SkeletonData;

// The node that shows a skeleton. Skeleton data and atlases come from the
// process-wide skeleton-data cache: every renderer of one skeleton file (and
// scale) shares them, and the renderer holds one reference, given up when it
// is destroyed or when the scripts release it early. A failed load is reported
// through the custom event "DebugCompError" (the user data is a std::string
// made with new, which the listener deletes). Main thread only.
class SkeletonRenderer : public cocos2d::Node
{
public:
    static constexpr const char* ErrorEventName = "DebugCompError";

    // An empty renderer, autoreleased; it shows nothing until initialised.
    static SkeletonRenderer* create();
    // Autoreleased; none when loading fails. createWithFile reads a ".json"
    // file as JSON and anything else as binary.
    static SkeletonRenderer* createWithFile(
        const std::string& skeletonFile, const std::string& atlasFile, float scale = 1);
    static SkeletonRenderer* createWithJsonFile(
        const std::string& skeletonFile, const std::string& atlasFile, float scale = 1);
    static SkeletonRenderer* createWithBinaryFile(
        const std::string& skeletonFile, const std::string& atlasFile, float scale = 1);

    ~SkeletonRenderer() override;

    // Loads through the cache; false, with the reason reported, when the
    // skeleton or its atlas cannot be read. A renderer that was initialised
    // before gives up its earlier skeleton and cache reference first.
    bool initWithJsonFile(const std::string& skeletonFile, const std::string& atlasFile, float scale = 1);
    bool initWithBinaryFile(const std::string& skeletonFile, const std::string& atlasFile, float scale = 1);

    // Gives up this renderer's cache reference when the path is the file it
    // was loaded from; other paths and empty ones change nothing. The renderer
    // then shows nothing: the data may be gone with the reference.
    void releaseSkeletonData(const std::string& skeletonFile);

    // The names of the data's skins, in the data's order; empty without data.
    std::vector<std::string> getSkinsName() const;
    void mixSkin(const std::string& skinName);
    void clearMixSkin();
    bool setSkin(const std::string& skinName);
    void setAttachment(const std::string& slotName, const std::string& attachmentName);

    Skeleton* getSkeleton() const { return m_skeleton; }
    SkeletonData* getSkeletonData() const { return m_skeletonData; }
    Atlas* getAtlas() const { return m_atlas; }
    // The skeleton file under which the renderer holds a cache reference; empty when none.
    const std::string& getCacheKey() const { return m_cacheKey; }
    bool ownsSkeleton() const { return m_ownsSkeleton; }
    bool ownsSkeletonData() const { return m_ownsSkeletonData; }
    bool ownsAtlas() const { return m_ownsAtlas; }

protected:
    enum class Format
    {
        Json,
        Binary
    };
    // ".json" files are JSON, anything else binary.
    static Format formatOf(const std::string& skeletonFile);

    // The new node, loaded and autoreleased; none (and the node freed) when loading fails.
    template <class T>
    static T* load(T* node, Format format, const std::string& skeletonFile, const std::string& atlasFile, float scale)
    {
        if (!static_cast<SkeletonRenderer*>(node)->initWithFile(format, skeletonFile, atlasFile, scale))
        {
            node->release();
            return nullptr;
        }
        node->autorelease();
        return node;
    }

    SkeletonRenderer();
    // Sets up what shows the data: the skeleton, in the setup pose.
    virtual void initialize();
    // Lets go of the skeleton and what depends on it.
    virtual void disposeSkeleton();

private:
    bool initWithFile(Format format, const std::string& skeletonFile, const std::string& atlasFile, float scale);
    void releaseCacheReference();
    void deleteOwned();

    Skeleton* m_skeleton = nullptr;
    SkeletonData* m_skeletonData = nullptr;
    Atlas* m_atlas = nullptr;
    std::unique_ptr<AttachmentLoader> m_attachmentLoader;
    bool m_ownsSkeleton = false;
    bool m_ownsSkeletonData = false;
    bool m_ownsAtlas = false;
    std::string m_cacheKey;
    float m_cacheScale = 1;
};
}
