/*
 * Tests that TextureCache shares one texture per path and drops textures nothing else holds, using
 * small files written to a test folder. Reference counts show who holds a texture: the cache keeps
 * one count for each entry, and a retain by the test keeps a texture from being dropped as unused.
 */
#include "EngineTestFolder.h"

#include "cocos2d/FileUtils.h"
#include "cocos2d/Texture2D.h"
#include "cocos2d/TextureCache.h"

namespace
{
using namespace cocos2d;

TEST(TextureCacheTest, EntriesAreSharedAndUnusedOnesAreDropped)
{
    EngineTestFolder folder;
    folder.write("a.png", "png");
    folder.write("b.png", "png");
    TextureCache cache;
    auto* a = cache.addImage(folder.str() + "a.png");
    auto* b = cache.addImage(folder.str() + "b.png");
    ASSERT_NE(nullptr, a);
    // Adding the same path again returns the cached object, not a new load.
    EXPECT_EQ(a, cache.addImage(folder.str() + "a.png"));
    EXPECT_NE(a->getName(), b->getName());
    EXPECT_EQ(nullptr, cache.addImage(folder.str() + "missing.png"));
    // rc=1 in the report is the cache's own reference.
    EXPECT_NE(std::string::npos, cache.getCachedTextureInfo().find("a.png\" rc=1"));

    a->retain(); // in use elsewhere
    // b is held only by the cache and is dropped; a survives through the test's retain.
    cache.removeUnusedTextures();
    EXPECT_EQ(a, cache.getTextureForKey(folder.str() + "a.png"));
    EXPECT_EQ(nullptr, cache.getTextureForKey(folder.str() + "b.png"));
    EXPECT_TRUE(cache.reloadTexture(folder.str() + "b.png"));
    EXPECT_NE(nullptr, cache.getTextureForKey(folder.str() + "b.png"));
    EXPECT_FALSE(cache.reloadTexture(folder.str() + "missing.png"));
    cache.removeAllTextures();
    // After removeAllTextures, a keeps only the test's retain, so its count is 1.
    EXPECT_EQ(1u, a->getReferenceCount());
    a->release();
}

TEST(TextureCacheTest, RemovingATextureDropsOnlyTheCachesReference)
{
    EngineTestFolder folder;
    folder.write("a.png", "png");
    TextureCache cache;
    auto* a = cache.addImage(folder.str() + "a.png");
    a->retain(); // in use elsewhere
    cache.removeTexture(a);
    EXPECT_EQ(nullptr, cache.getTextureForKey(folder.str() + "a.png"));
    EXPECT_EQ(1u, a->getReferenceCount());
    // a is no longer cached, so a second removal must not release it again.
    cache.removeTexture(a); // no longer cached: nothing happens
    EXPECT_EQ(1u, a->getReferenceCount());
    // The path was removed from the cache, so loading it again makes a new texture.
    EXPECT_NE(a, cache.addImage(folder.str() + "a.png"));
    a->release();
}
}
