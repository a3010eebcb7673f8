#pragma once

// The caches that a scene change purges. Nothing is drawn on this platform, so
// no fonts, sprite frames or animations are ever cached and the purges have
// nothing to drop.
namespace cocos2d
{
class FontFNT
{
public:
    static void purgeCachedData() {}
};

class FontAtlasCache
{
public:
    static void purgeCachedData() {}
};

class CSLoader
{
public:
    static void destroyInstance() {}
};

class SpriteFrameCache
{
public:
    static SpriteFrameCache* getInstance();
    void removeUnusedSpriteFrames() {}
};

class Animation3DCache
{
public:
    static Animation3DCache* getInstance();
    void removeUnusedAnimation() {}
};
}

namespace cocostudio
{
class ArmatureDataManager
{
public:
    static void destroyInstance() {}
};
}
