/*
 * Checks that registering the media bindings on the engine's own Lua state gives scripts the
 * effect classes, a stream probe with its default settings and the stream player, then destroys
 * the engine instance that owned that state.
 */
#include "Quorvel/MediaBindings.h"

#include "cocos2d/lua/LuaEngine.h"

#include "TestSupport/LuaChunks.h"

#include <gtest/gtest.h>
#include <lua.hpp>

namespace
{
TEST(MediaBindingsTest, TheStartSequenceGivesScriptsTheEffectsTheProbeWithItsSettingsAndThePlayer)
{
    // The effect classes are engine nodes: they need the engine's classes in the state.
    lua_State* L = cocos2d::LuaEngine::getInstance()->getLuaStack()->getLuaState();
    Quorvel::RegisterMediaBindings(L);
    EXPECT_EQ(TestSupport::EvalLua(L, "type(efk.EffectManager.create)"), "function");
    EXPECT_EQ(TestSupport::EvalLua(L, "type(efk.EffectEmitter.setParent)"), "function");
    // EvalLua hands back each result as text, so the number and the boolean are compared as
    // "20000" and "false".
    EXPECT_EQ(TestSupport::EvalLua(L, "Selvane.GetSrtStreamProbe():GetDefaultProbeTimeoutMs()"), "20000");
    EXPECT_EQ(TestSupport::EvalLua(L, "Selvane.GetSrtStreamProbe():GetSkipFfmpegProbe()"), "false");
    EXPECT_EQ(TestSupport::EvalLua(L, "type(Selvane.SrtStreamPlayer.create)"), "function");
    EXPECT_EQ(TestSupport::EvalLua(L, "type(Selvane.SrtStreamPlayer.IsNativeResourceRiskHigh)"), "function");
    cocos2d::LuaEngine::destroyInstance();
}
}
