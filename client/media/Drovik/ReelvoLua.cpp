// The scripts' side of the plug-in game host: the function "GetReelvo" and the
// class "Reelvo" in the namespace Selvane.

#include "Drovik/Reelvo.h"

#include "cocos2d/Node.h"
#include "cocos2d/lua/LuaBindingSupport.h"
#include "luabridge/Namespace.h"

#include <lua.hpp>

namespace Drovik
{
namespace
{
// Text or nil: nil passes as a null text; anything else but a string or a
// number raises Lua's argument error.
const char* OptionalText(lua_State* L, int index)
{
    if (lua_isnoneornil(L, index))
        return nullptr;
    // lua_isnoneornil is also true for an argument that was not passed, so SendMessage called with
    // a single text gives null as the second.
    return luaL_checkstring(L, index);
}

Reelvo& Self(lua_State* L)
{
    // Argument 1 is the object a method was called on with colon syntax; check raises a Lua error
    // when it is not a Reelvo.
    return luabridge::Stack<Reelvo&>::check(L, 1);
}

int LuaAddSprite(lua_State* L)
{
    // Anything that is not an engine node is ignored.
    Self(L).AddSprite(cocos2d::toNative<cocos2d::Node>(L, 2, "cc.Node"));
    // No results are returned to Lua.
    return 0;
}

int LuaSendMessage(lua_State* L)
{
    Reelvo& self = Self(L);
    const char* first = OptionalText(L, 2);
    const char* second = OptionalText(L, 3);
    // Both texts are read before the call, so an argument error is raised before the title is
    // reached. The title's answer is then pushed as the single integer result.
    lua_pushinteger(L, self.SendMessage(first, second));
    return 1;
}

int LuaUseItem(lua_State* L)
{
    Reelvo& self = Self(L);
    // Same pattern as SendMessage: a nil or missing item is passed as a null text.
    lua_pushinteger(L, self.UseItem(OptionalText(L, 2)));
    return 1;
}
}

void Reelvo::RegisterLuaBindings(lua_State* L)
{
    // AddSprite, SendMessage and UseItem go through the C functions above, which deal with
    // non-node and nil arguments themselves. Every other method is bound directly by its C++
    // signature. The constructor lets scripts make hosts of their own besides the shared one from
    // GetReelvo, and m_testInt is bound as a read-write property.
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .addFunction("GetReelvo", &Reelvo::GetReelvo)
        .beginClass<Reelvo>("Reelvo")
        .addConstructor<void (*)()>()
        .addProperty("m_testInt", &Reelvo::m_testInt)
        .addCFunction("AddSprite", &LuaAddSprite)
        .addFunction("SetMouseEvent", &Reelvo::SetMouseEvent)
        .addFunction("SetMouseEventf", &Reelvo::SetMouseEventf)
        .addFunction("SetSourcePath", &Reelvo::SetSourcePath)
        .addFunction("InitPlugin", &Reelvo::InitPlugin)
        .addFunction("OnLeaveGame", &Reelvo::OnLeaveGame)
        .addFunction("OnRecvUserInfo", &Reelvo::OnRecvUserInfo)
        .addFunction("SetMusicMute", &Reelvo::SetMusicMute)
        .addFunction("SetGameInfoOpen", &Reelvo::SetGameInfoOpen)
        .addFunction("SetInputActive", &Reelvo::SetInputActive)
        .addFunction("Abort", &Reelvo::Abort)
        .addFunction("RegisterCreditEventCB", &Reelvo::RegisterCreditEventCB)
        .addFunction("RegisterErrorStatusCB", &Reelvo::RegisterErrorStatusCB)
        .addFunction("ResetErrorStatus", &Reelvo::ResetErrorStatus)
        .addFunction("GetIsAutoPlay", &Reelvo::GetIsAutoPlay)
        .addFunction("GetGameStatus", &Reelvo::GetGameStatus)
        .addFunction("GetPlayState", &Reelvo::GetPlayState)
        .addFunction("IsEnteringSetting", &Reelvo::IsEnteringSetting)
        .addCFunction("SendMessage", &LuaSendMessage)
        .addFunction("IsPostMessage", &Reelvo::IsPostMessage)
        .addFunction("GetPostMessageString", &Reelvo::GetPostMessageString)
        .addFunction("RegisterGameReelvo", &Reelvo::RegisterGameReelvo)
        .addFunction("UnregisterGameReelvo", &Reelvo::UnregisterGameReelvo)
        .addFunction("IsUsedItem", &Reelvo::IsUsedItem)
        .addCFunction("UseItem", &LuaUseItem)
        .addFunction("OnApplicationPause", &Reelvo::OnApplicationPause)
        .addFunction("GetCredit", &Reelvo::GetCredit)
        .addFunction("StartTimer", &Reelvo::StartTimer)
        .addFunction("SetDelayTime", &Reelvo::SetDelayTime)
        .addFunction("IsClientVersion", &Reelvo::IsClientVersion)
        .addFunction("IsClientFramerate", &Reelvo::IsClientFramerate)
        .addFunction("SpinLightEvent", &Reelvo::SpinLightEvent)
        .addFunction("BallFallEvent", &Reelvo::BallFallEvent)
        .addFunction("CheckEvent", &Reelvo::CheckEvent)
        .addFunction("Launch", &Reelvo::Launch)
        .endClass()
        .endNamespace();
}
}
