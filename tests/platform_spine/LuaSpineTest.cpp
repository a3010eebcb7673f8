/*
 * Drives the Lua bindings for skeleton renderers and animations through the fixture. Run gives
 * empty text on success and the Lua error otherwise. Eval gives a value as text, RefCount gives
 * how many holders a file's loaded skeleton data has, and errors collects reports. Scripts retain
 * what they keep across steps and release it at the end, so the counts can be checked after each
 * step.
 */
#include "SpineFixture.h"

#include "spine/Skeleton.h"
#include "spine/SkeletonAnimation.h"

#include "cocos2d/lua/LuaBindingSupport.h"

namespace
{
using namespace spine;

using LuaSpineTest = SpineTest;

TEST_F(LuaSpineTest, NameListsAreArraysInTheDataOrder)
{
    // Retaining keeps the object alive after the autorelease pool is cleared; the matching release
    // ends the test.
    ASSERT_EQ("", Run("hero = sp.SkeletonAnimation:create('hero.json', 'hero.atlas'); hero:retain()"));
    // Lua arrays start at 1, so n[1] is the first name in the data's order, and # gives the count,
    // 3 here.
    EXPECT_EQ("3 default red blue", Eval("(function() local n = hero:getSkinsName() "
                                         "return #n .. ' ' .. n[1] .. ' ' .. n[2] .. ' ' .. n[3] end)()"));
    EXPECT_EQ("3 walk idle attack", Eval("(function() local n = hero:getAnimationsName() "
                                         "return #n .. ' ' .. n[1] .. ' ' .. n[2] .. ' ' .. n[3] end)()"));
    // A renderer with no data gives an empty table rather than nil, since # on nil would raise an
    // error.
    EXPECT_EQ("0", Eval("#sp.SkeletonRenderer:create():getSkinsName()"));
    ASSERT_EQ("", Run("hero:release()"));
}

TEST_F(LuaSpineTest, ScriptsShareReleaseAndMixThroughTheBindings)
{
    ASSERT_EQ("", Run("a = sp.SkeletonRenderer:createWithJsonFile('hero.json', 'hero.atlas'); a:retain()\n"
                      "b = sp.SkeletonRenderer:create(); b:retain()\n"
                      "loaded = b:initWithJsonFile('hero.json', 'hero.atlas', 1)"));
    // Clearing the pool drops the references from creation, leaving the scripts' retains. Both
    // renderers load hero.json and share its data, so the count is 2.
    cocos2d::AutoreleasePool::getInstance()->clear();
    EXPECT_EQ("true", Eval("loaded"));
    EXPECT_EQ(2, RefCount("hero.json"));

    ASSERT_EQ("", Run("a:mixSkin('red'); a:mixSkin('blue')"));
    // Fetches the native object behind the global a, then pops it so the Lua stack stays balanced.
    lua_getglobal(L, "a");
    auto* a = cocos2d::toNative<SkeletonRenderer>(L, -1, "sp.SkeletonRenderer");
    lua_pop(L, 1);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, a->getSkeleton()->getMixSkin());
    ASSERT_EQ("", Run("a:clearMixSkin()"));
    EXPECT_EQ(nullptr, a->getSkeleton()->getMixSkin());
    // An empty attachment name leaves the slot with no attachment.
    ASSERT_EQ("", Run("a:setAttachment('head', '')"));
    EXPECT_EQ(nullptr, a->getSkeleton()->findSlot("head")->attachment);

    // After a releases the file's data and itself, only b's hold remains: 2 drops to 1, and
    // releasing b drops it to 0.
    ASSERT_EQ("", Run("a:releaseSkeletonData('hero.json'); a:release()"));
    EXPECT_EQ(1, RefCount("hero.json"));
    ASSERT_EQ("", Run("b:release()"));
    EXPECT_EQ(0, RefCount("hero.json"));
}

TEST_F(LuaSpineTest, AFailedCreateGivesNilAndOneReport)
{
    EXPECT_EQ("nil", Eval("sp.SkeletonAnimation:createWithBinaryFile('missing.skel', 'hero.atlas')"));
    EXPECT_EQ("false", Eval("sp.SkeletonRenderer:create():initWithBinaryFile('missing.skel', 'hero.atlas', 0.5)"));
    // Each of the two failed loads makes exactly one report, and each report starts with the same
    // text naming the file.
    ASSERT_EQ(2u, errors.size());
    for (const auto& error : errors)
        EXPECT_EQ(0u, error.find("InitWithBinary missing.skel Spine Create Failed!!! error: ")) << error;
}

TEST_F(LuaSpineTest, WrongCallsRaiseTheBindingsErrors)
{
    ASSERT_EQ("", Run("r = sp.SkeletonRenderer:create()"));
    // Each case pairs a call with part of the Lua error it must raise. Calling with nil in place
    // of the object fails the cobj check, and getAnimationsName is bound only on
    // sp.SkeletonAnimation, so on a plain renderer the field is nil.
    const struct
    {
        const char* call;
        const char* error;
    } cases[] = {
        {"r:initWithJsonFile('hero.json')",
            "sp.SkeletonRenderer:initWithJsonFile has wrong number of arguments: 1, was expecting 2 \n"},
        {"r:initWithBinaryFile('a', 'b', 1, 2)",
            "sp.SkeletonRenderer:initWithBinaryFile has wrong number of arguments: 4, was expecting 2 \n"},
        {"r:getSkinsName(1)", "sp.SkeletonRenderer:getSkinsName has wrong number of arguments: 1, was expecting 0 \n"},
        {"r:mixSkin()", "sp.SkeletonRenderer:mixSkin has wrong number of arguments: 0, was expecting 1 \n"},
        {"r:releaseSkeletonData('a', 'b')",
            "sp.SkeletonRenderer:releaseSkeletonData has wrong number of arguments: 2, was expecting 1 \n"},
        {"sp.SkeletonAnimation:create('hero.json')",
            "sp.SkeletonAnimation:create has wrong number of arguments: 1, was expecting 2 \n"},
        {"sp.SkeletonAnimation:create():getAnimationsName(1)",
            "sp.SkeletonAnimation:getAnimationsName has wrong number of arguments: 1, was expecting 0 \n"},
        {"r:mixSkin({})", "invalid arguments in function 'lua_cocos2dx_spine_SkeletonRenderer_mixSkin'"},
        {"r:initWithJsonFile('a', 'b', 'big')",
            "invalid arguments in function 'lua_cocos2dx_spine_SkeletonRenderer_initWithJsonFile'"},
        {"sp.SkeletonRenderer.getSkinsName(nil)",
            "invalid 'cobj' in function 'lua_cocos2dx_spine_SkeletonRenderer_getSkinsName'"},
        {"r.getAnimationsName(r)", "attempt to call field 'getAnimationsName' (a nil value)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.call);
        std::string error = Run(c.call);
        // Only containment is checked, so text before or after the binding's message does not
        // matter.
        EXPECT_NE(std::string::npos, error.find(c.error)) << error;
    }
    // Wrong calls raise Lua errors but make no reports, so errors stays empty.
    EXPECT_TRUE(errors.empty());
}
}
