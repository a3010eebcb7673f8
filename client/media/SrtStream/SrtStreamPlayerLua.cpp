/*
 * Exposes SrtStreamPlayer to Lua through luabridge under the Selvane namespace. The Lua create
 * returns a shared_ptr holding one engine reference on top of the player's self-reference. The
 * object therefore stays valid until the Lua value is collected, even after Destroy. AttachToNode
 * is bound as a raw C function so it can accept either nil or a node from the cocos2d Lua
 * bindings; every other method is bound directly.
 */
#include "SrtStream/SrtStreamPlayer.h"

#include "cocos2d/Node.h"
#include "cocos2d/lua/LuaBindingSupport.h"

#include "luabridge/Namespace.h"

#include <memory>

namespace Selvane
{
namespace
{
// The Lua value keeps the player alive (one engine reference) for as long as
// scripts can reach it, so a call after Destroy still finds a valid object.
std::shared_ptr<SrtStreamPlayer> CreateForLua()
{
    SrtStreamPlayer* player = SrtStreamPlayer::create();
    // create leaves the self-reference that Destroy drops; this extra retain is the one the
    // deleter drops, so the object is freed only after both.
    player->retain();
    // The deleter calls release instead of delete, leaving deletion to the engine reference count.
    return std::shared_ptr<SrtStreamPlayer>(player, [](SrtStreamPlayer* held) { held->release(); });
}

// AttachToNode(node): nil detaches; a value that holds no engine node changes nothing.
int LuaAttachToNode(lua_State* L)
{
    // check raises a Lua error when argument 1 is not a player.
    SrtStreamPlayer& player = luabridge::Stack<SrtStreamPlayer&>::check(L, 1);
    if (lua_isnoneornil(L, 2))
    {
        player.AttachToNode(nullptr);
        return 0;
    }
    // toNative yields null for anything that is not a cc.Node, so such a call is ignored rather
    // than treated as a detach.
    if (auto* node = cocos2d::toNative<cocos2d::Node>(L, 2, "cc.Node"))
        player.AttachToNode(node);
    return 0;
}
}

void SrtStreamPlayer::RegisterLuaBindings(lua_State* L)
{
    // Static functions sit on the class table; create hands back the shared_ptr holder described
    // above.
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .beginClass<SrtStreamPlayer>("SrtStreamPlayer")
        .addStaticFunction("create", &CreateForLua)
        .addCFunction("AttachToNode", &LuaAttachToNode)
        .addFunction("Open", &SrtStreamPlayer::Open)
        .addFunction("Close", &SrtStreamPlayer::Close)
        .addFunction("Destroy", &SrtStreamPlayer::Destroy)
        .addFunction("Pause", &SrtStreamPlayer::Pause)
        .addFunction("Resume", &SrtStreamPlayer::Resume)
        .addFunction("SetAutoReconnect", &SrtStreamPlayer::SetAutoReconnect)
        .addFunction("SetConnectTimeoutMs", &SrtStreamPlayer::SetConnectTimeoutMs)
        .addFunction("SetSrtLatencyMs", &SrtStreamPlayer::SetSrtLatencyMs)
        .addFunction("SetStartupMode", &SrtStreamPlayer::SetStartupMode)
        .addFunction("SetAudioBufferCount", &SrtStreamPlayer::SetAudioBufferCount)
        .addFunction("SetAudioBufferDurationMs", &SrtStreamPlayer::SetAudioBufferDurationMs)
        .addFunction("SetAudioMaxQueueSeconds", &SrtStreamPlayer::SetAudioMaxQueueSeconds)
        .addFunction("GetConnectTimeoutMs", &SrtStreamPlayer::GetConnectTimeoutMs)
        .addFunction("GetSrtLatencyMs", &SrtStreamPlayer::GetSrtLatencyMs)
        .addFunction("GetStartupMode", &SrtStreamPlayer::GetStartupMode)
        .addFunction("GetAudioBufferCount", &SrtStreamPlayer::GetAudioBufferCount)
        .addFunction("GetAudioBufferDurationMs", &SrtStreamPlayer::GetAudioBufferDurationMs)
        .addFunction("GetAudioMaxQueueSeconds", &SrtStreamPlayer::GetAudioMaxQueueSeconds)
        .addFunction("IsPlaying", &SrtStreamPlayer::IsPlaying)
        .addFunction("IsPaused", &SrtStreamPlayer::IsPaused)
        .addFunction("GetReconnectAttempts", &SrtStreamPlayer::GetReconnectAttempts)
        .addFunction("GetLastError", &SrtStreamPlayer::GetLastError)
        .addFunction("GetDebugInfo", &SrtStreamPlayer::GetDebugInfo)
        .addFunction("GetNativeCrashRecoveries", &SrtStreamPlayer::GetNativeCrashRecoveries)
        .addFunction("IsNativeCrashFatal", &SrtStreamPlayer::IsNativeCrashFatal)
        .addFunction("GetLastNativeCrashSignal", &SrtStreamPlayer::GetLastNativeCrashSignal)
        .addStaticFunction("IsNativeResourceRiskHigh", &SrtStreamPlayer::IsNativeResourceRiskHigh)
        .addStaticFunction("GetLifetimeNativeCrashRecoveries", &SrtStreamPlayer::GetLifetimeNativeCrashRecoveries)
        .addStaticFunction(
            "SetLifetimeNativeCrashWarningThreshold", &SrtStreamPlayer::SetLifetimeNativeCrashWarningThreshold)
        .addStaticFunction(
            "GetLifetimeNativeCrashWarningThreshold", &SrtStreamPlayer::GetLifetimeNativeCrashWarningThreshold)
        .addStaticFunction("SetMaxNativeCrashRecoveries", &SrtStreamPlayer::SetMaxNativeCrashRecoveries)
        .addStaticFunction("GetMaxNativeCrashRecoveries", &SrtStreamPlayer::GetMaxNativeCrashRecoveries)
        .endClass()
        .endNamespace();
}
}
