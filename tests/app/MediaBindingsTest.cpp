#include "Quorvel/MediaBindings.h"

#include "TestSupport/LuaChunks.h"

#include <gtest/gtest.h>
#include <lua.hpp>

namespace
{
TEST(MediaBindingsTest, TheStartSequenceGivesScriptsTheProbeWithItsSettingsAndThePlayer)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    Quorvel::RegisterMediaBindings(L);
    EXPECT_EQ(TestSupport::EvalLua(L, "Selvane.GetSrtStreamProbe():GetDefaultProbeTimeoutMs()"), "20000");
    EXPECT_EQ(TestSupport::EvalLua(L, "Selvane.GetSrtStreamProbe():GetSkipFfmpegProbe()"), "false");
    EXPECT_EQ(TestSupport::EvalLua(L, "type(Selvane.SrtStreamPlayer.create)"), "function");
    EXPECT_EQ(TestSupport::EvalLua(L, "type(Selvane.SrtStreamPlayer.IsNativeResourceRiskHigh)"), "function");
    lua_close(L);
}
}
