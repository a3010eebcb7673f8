/*
 * Tests how skeleton renderers share loaded data through SkeletonDataCache. An entry is keyed by
 * the file path as given together with the scale, counted once per renderer that holds it, and
 * gone from the cache when no renderer holds it. A page texture then leaves the texture cache
 * unless something else still retains it. Take gives each test control over when a renderer is
 * destroyed, and RefCount reads an entry's count. Failed loads must post exactly one
 * DebugCompError message into errors, cache nothing, and make the create functions return null.
 */
#include "SpineFixture.h"

#include "spine/Atlas.h"
#include "spine/Skeleton.h"
#include "spine/SkeletonAnimation.h"
#include "spine/SkeletonData.h"

#include <limits>
#include <map>

namespace
{
using namespace spine;

using SkeletonRendererTest = SpineTest;

TEST_F(SkeletonRendererTest, RenderersOfOneFileShareTheDataUntilTheLastGoes)
{
    // A plain renderer and an animation loaded from the same file and atlas share one cache entry,
    // with a count of 2.
    auto first = Take(SkeletonRenderer::createWithJsonFile("hero.json", "hero.atlas"));
    auto second = Take(SkeletonAnimation::createWithJsonFile("hero.json", "hero.atlas"));
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(2, RefCount("hero.json"));
    EXPECT_EQ(first->getSkeletonData(), second->getSkeletonData());
    EXPECT_EQ(first->getAtlas(), second->getAtlas());
    EXPECT_NE(first->getSkeleton(), second->getSkeleton());
    EXPECT_EQ("hero.json", second->getCacheKey());
    // Each renderer owns its own Skeleton, but not the shared data or atlas, which belong to the
    // cache entry.
    for (SkeletonRenderer* renderer : {first.get(), static_cast<SkeletonRenderer*>(second.get())})
    {
        EXPECT_TRUE(renderer->ownsSkeleton());
        EXPECT_FALSE(renderer->ownsSkeletonData());
        EXPECT_FALSE(renderer->ownsAtlas());
    }

    // a sprite still shows the second page
    cocos2d::Texture2D* page1 = textures()->getTextureForKey(Path("hero.png"));
    cocos2d::Texture2D* page2 = textures()->getTextureForKey(Path("hero2.png"));
    ASSERT_NE(nullptr, page1);
    // This extra reference keeps hero2.png in the texture cache after the data goes; it is
    // released at the end of the test.
    page2->retain();

    // With one renderer left, the entry and its first page texture remain, and the data is still
    // readable.
    first.reset();
    EXPECT_EQ(1, RefCount("hero.json"));
    EXPECT_EQ((std::vector<std::string>{"walk", "idle", "attack"}), second->getAnimationsName());
    EXPECT_EQ(page1, textures()->getTextureForKey(Path("hero.png")));

    second.reset();
    // The last reference removes the entry, so hero.png leaves the texture cache. hero2.png stays
    // because of the retain above, with a count of 2: the cache's reference and the test's.
    EXPECT_EQ(0u, SkeletonDataCache::getInstance().size());
    EXPECT_EQ(nullptr, textures()->getTextureForKey(Path("hero.png")));
    EXPECT_EQ(page2, textures()->getTextureForKey(Path("hero2.png")));
    EXPECT_EQ(2u, page2->getReferenceCount());
    page2->release();
}

// Scale is part of the key: torso length is 50 at scale 1 and 100 at scale 2, in two separate
// entries.
TEST_F(SkeletonRendererTest, AnotherScaleIsDataOfItsOwn)
{
    auto normal = Take(SkeletonRenderer::createWithJsonFile("hero.json", "hero.atlas"));
    auto twice = Take(SkeletonRenderer::createWithJsonFile("hero.json", "hero.atlas", 2));
    ASSERT_NE(nullptr, twice);
    EXPECT_NE(normal->getSkeletonData(), twice->getSkeletonData());
    EXPECT_EQ(1, RefCount("hero.json", 1));
    EXPECT_EQ(1, RefCount("hero.json", 2));
    EXPECT_FLOAT_EQ(50, normal->getSkeletonData()->findBone("torso")->length);
    EXPECT_FLOAT_EQ(100, twice->getSkeletonData()->findBone("torso")->length);

    // the key is the path as given: another spelling of the file is another entry
    WriteFile("sub/hero.json", HeroJson);
    auto other = Take(SkeletonRenderer::createWithJsonFile("sub/../hero.json", "hero.atlas"));
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(1, RefCount("hero.json"));
    EXPECT_EQ(1, RefCount("sub/../hero.json"));

    // whatever number a script passes keeps its own entry, even one that equals nothing
    float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN compares unequal to itself, yet both loads get one entry with a count of 2, so the
    // cache's key matching does not depend on == for the scale alone.
    auto odd = Take(SkeletonRenderer::createWithJsonFile("hero.json", "hero.atlas", nan));
    auto odd2 = Take(SkeletonRenderer::createWithJsonFile("hero.json", "hero.atlas", nan));
    EXPECT_EQ(odd->getSkeletonData(), odd2->getSkeletonData());
    EXPECT_EQ(2, RefCount("hero.json", nan));
    EXPECT_EQ(1, RefCount("hero.json", 2));
}

// Each step is done by the renderer named, or destroys it ("destroy").
TEST_F(SkeletonRendererTest, EachRendererGivesBackItsOwnReferenceOnce)
{
    WriteFile("other.json", HeroJson);
    // steps pairs a renderer letter with either a path for releaseSkeletonData or "destroy". A
    // release only gives back the reference when the path is that renderer's own file, and only
    // once. For example, releasing hero.json twice from a lowers the count from 2 to 1, not to 0.
    const struct
    {
        const char* name;
        std::vector<std::pair<char, std::string>> steps;
        int heroAfter;  // references to hero.json after the steps
        int otherAfter; // references to other.json
    } cases[] = {
        {"early release, then destruction", {{'a', "hero.json"}, {'a', "destroy"}}, 1, 1},
        {"early release twice", {{'a', "hero.json"}, {'a', "hero.json"}}, 1, 1},
        {"release of another renderer's file", {{'c', "hero.json"}}, 2, 1},
        {"release of a file never loaded", {{'a', "nothing.json"}, {'a', ""}}, 2, 1},
        {"everybody releases early", {{'a', "hero.json"}, {'b', "hero.json"}, {'c', "other.json"}}, 0, 0},
        {"destruction only", {{'a', "destroy"}, {'c', "destroy"}}, 1, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Fresh renderers for each row; the Held objects destroy them at the end of the iteration,
        // so every row starts with counts of 2 and 1.
        auto a = Take(SkeletonRenderer::createWithJsonFile("hero.json", "hero.atlas"));
        auto b = Take(SkeletonRenderer::createWithJsonFile("hero.json", "hero.atlas"));
        auto other = Take(SkeletonRenderer::createWithJsonFile("other.json", "hero.atlas"));
        ASSERT_EQ(2, RefCount("hero.json"));
        // The map holds pointers to the Held objects themselves, so reset destroys the real
        // renderer and not a copy.
        std::map<char, Held<SkeletonRenderer>*> renderers{{'a', &a}, {'b', &b}, {'c', &other}};
        for (const auto& [who, what] : c.steps)
            if (what == "destroy")
                renderers[who]->reset();
            else
                (*renderers[who])->releaseSkeletonData(what);
        EXPECT_EQ(c.heroAfter, RefCount("hero.json"));
        EXPECT_EQ(c.otherAfter, RefCount("other.json"));
        // a renderer that gave its reference up shows nothing and keeps no key
        for (auto& [who, renderer] : renderers)
            if (*renderer && (*renderer)->getCacheKey().empty())
            {
                // After a release, the renderer has no skeleton and no skins, and mixSkin below is
                // still called on it in that state.
                EXPECT_EQ(nullptr, (*renderer)->getSkeleton());
                EXPECT_TRUE((*renderer)->getSkinsName().empty());
                (*renderer)->mixSkin("red");
            }
    }
}

// A renderer made without a file has no skeleton and no animation names until initWithJsonFile
// succeeds.
TEST_F(SkeletonRendererTest, InitialisingAgainGivesTheEarlierReferenceBack)
{
    WriteFile("other.json", HeroJson);
    auto renderer = Take(SkeletonAnimation::create());
    EXPECT_EQ(nullptr, renderer->getSkeleton());
    EXPECT_TRUE(renderer->getAnimationsName().empty());
    ASSERT_TRUE(renderer->initWithJsonFile("hero.json", "hero.atlas"));
    ASSERT_TRUE(renderer->initWithJsonFile("other.json", "hero.atlas"));
    // Initialising again with other.json first gives back the hero.json reference, bringing that
    // count to 0.
    EXPECT_EQ(0, RefCount("hero.json"));
    EXPECT_EQ(1, RefCount("other.json"));
    EXPECT_EQ("other.json", renderer->getCacheKey());
    EXPECT_NE(nullptr, renderer->getState());

    // a failed load leaves the renderer empty, holding nothing
    EXPECT_FALSE(renderer->initWithJsonFile("missing.json", "hero.atlas"));
    EXPECT_EQ(0, RefCount("other.json"));
    EXPECT_EQ("", renderer->getCacheKey());
    EXPECT_EQ(nullptr, renderer->getState());
    EXPECT_EQ(1u, errors.size());
}

TEST_F(SkeletonRendererTest, AFailedLoadIsReportedOnceAndCachesNothing)
{
    // The content is split into two literals so that the hex escape ends where it is written,
    // instead of taking in the following digit.
    WriteFile("hero.skel", "\x05hash1\x07"
                           "3.8.99");
    WriteFile("broken.json", R"({"bones": [)");
    WriteFile("holes.json", R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}],
        "skins": [{"name": "default", "attachments": {"s": {"x": {"path": "nowhere"}}}}]})");
    const struct
    {
        bool binary;
        const char* skeleton;
        const char* atlas;
        const char* error;
    } cases[] = {
        {true, "missing.skel", "hero.atlas",
            "InitWithBinary missing.skel Spine Create Failed!!! error: Unable to read skeleton file: missing.skel"},
        {true, "hero.skel", "hero.atlas",
            "InitWithBinary hero.skel Spine Create Failed!!! error: Binary skeleton data is not supported"},
        {true, "hero.skel", "missing.atlas",
            "InitWithBinary hero.skel Spine Create Failed!!! error: Atlas file cannot be read: missing.atlas"},
        {false, "missing.json", "hero.atlas",
            "InitWithJson missing.json Spine Create Failed!!! error: Unable to read skeleton file: missing.json"},
        {false, "broken.json", "hero.atlas", "InitWithJson broken.json Spine Create Failed!!! error: Invalid JSON: "},
        {false, "holes.json", "hero.atlas",
            "InitWithJson holes.json Spine Create Failed!!! error: Region not found in atlas: nowhere"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.skeleton);
        // Errors are cleared for each row, so the check below expects exactly one message per
        // failed load.
        errors.clear();
        auto renderer = Take(SkeletonRenderer::create());
        bool loaded = c.binary ? renderer->initWithBinaryFile(c.skeleton, c.atlas)
                               : renderer->initWithJsonFile(c.skeleton, c.atlas);
        EXPECT_FALSE(loaded);
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ(0u, errors[0].find(c.error)) << errors[0];
        // Nothing is cached on failure; together with the second and third rows, this shows that
        // the atlas is read before binary data is refused.
        EXPECT_EQ(0u, SkeletonDataCache::getInstance().size());
        EXPECT_EQ(nullptr, renderer->getSkeleton());
        EXPECT_EQ(nullptr, renderer->getAtlas());
        // the create functions give nothing
        EXPECT_EQ(nullptr, c.binary ? SkeletonAnimation::createWithBinaryFile(c.skeleton, c.atlas)
                                    : SkeletonAnimation::createWithJsonFile(c.skeleton, c.atlas));
    }
}

// The file name picks the reader: hero.json loads as JSON, while hero.skel goes to the binary
// reader, as the "InitWithBinary" prefix of its single error shows.
TEST_F(SkeletonRendererTest, CreateWithFileChoosesTheReaderByTheName)
{
    auto json = Take(SkeletonRenderer::createWithFile("hero.json", "hero.atlas"));
    EXPECT_NE(nullptr, json);
    EXPECT_EQ(nullptr, SkeletonAnimation::createWithFile("hero.skel", "hero.atlas"));
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(0u, errors[0].find("InitWithBinary hero.skel ")) << errors[0];
}
}
