/*
 * Exposes NetComp to Lua through luabridge under the Selvane namespace. RegisterLua binds ordinary
 * methods with addFunction, and binds the methods that work on the raw Lua stack through the
 * CMethod adapter, which checks that argument 1 is a NetComp and hands the state on. Those stack
 * methods build their result tables with small helpers, each of which sets one key on the table at
 * the stack top. Theme data is copied into a Lua array while the theme mutex is held.
 * RegisterCallback keeps the script's login callback table only when every required handler is a
 * function.
 */
#include "Selvane/NetComp.h"

#include "Selvane/CompIds.h"
#include "Selvane/DebugComp.h"
#include "Selvane/FindComp.h"
#include "Selvane/LuaScripts.h"

#include "Orrin/Exception.h"
#include "Orrin/Serialization.h"
#include "Orrin/TextEncoding.h"
#include "Orrin/Trace.h"
#include "luabridge/Namespace.h"

#include <lua.hpp>

#include <mutex>

namespace Selvane
{
namespace
{
// Scripts reach the shared NetComp through this global, which finds the existing component by its
// id rather than creating one.
std::shared_ptr<NetComp> GetFrameworkNetComp()
{
    return FindComp<NetComp>(COMP_NET);
}

void SetField(lua_State* L, const char* key, const std::string& value)
{
    // Each setter expects the target table on top of the stack; the value is pushed with its
    // length, so embedded zero bytes survive, and lua_setfield pops it again, leaving the table on
    // top.
    lua_pushlstring(L, value.data(), value.size());
    lua_setfield(L, -2, key);
}

void SetField(lua_State* L, const char* key, lua_Integer value)
{
    lua_pushinteger(L, value);
    lua_setfield(L, -2, key);
}

void SetBool(lua_State* L, const char* key, bool value)
{
    lua_pushboolean(L, value ? 1 : 0);
    lua_setfield(L, -2, key);
}

// The custom status: a 16-bit byte count and the text; "{}" when there is none
// or it cannot be read.
std::string CustomStatus(const Vl2::ThemeInfo& theme)
{
    // Empty bytes give "{}" without any read being attempted.
    if (theme.customStatus.empty())
        return "{}";
    try
    {
        // Any reader exception is reported and replaced by "{}", so one bad theme never breaks the
        // whole table.
        Orrin::MemoryReader reader(theme.customStatus.data(), theme.customStatus.size());
        return reader.ReadString();
    }
    catch (const Orrin::Exception& error)
    {
        DebugComp::ReportException(error, "Selvane::NetComp::GetAllThemeInfoForLua", 2930);
        return "{}";
    }
}

template <int (NetComp::*Method)(lua_State*)>
int CMethod(lua_State* L)
{
    // check raises a Lua error when argument 1 is not a NetComp, so each bound C method must be
    // called as obj:Method(...), with its own arguments starting at index 2.
    return (luabridge::Stack<NetComp&>::check(L, 1).*Method)(L);
}
}

void NetComp::Register()
{
    // Without an engine Lua state nothing is registered, and scripts then have no Selvane.NetComp.
    if (lua_State* L = GetEngineLuaState())
        RegisterLua(L);
}

void NetComp::PushThemeTable(lua_State* L)
{
    // The lock is held for the whole copy so the theme list cannot change underneath it, and the
    // outer array is presized to the list's length.
    std::lock_guard lock(m_themeMutex);
    lua_createtable(L, static_cast<int>(m_themes->size()), 0);
    int index = 0;
    for (const Vl2::ThemeInfo& theme : *m_themes)
    {
        // Nine hash slots are reserved to match the nine fields set below.
        lua_createtable(L, 0, 9);
        SetField(L, "themeName", theme.themeName);
        // Titles and descriptions are held as wide strings and converted to UTF-8 for Lua.
        SetField(L, "themeTitle", Orrin::WideToUtf8(theme.themeTitle));
        SetField(L, "themeDesc", Orrin::WideToUtf8(theme.themeDesc));
        SetField(L, "maxPlayers", static_cast<lua_Integer>(theme.maxPlayers));
        SetField(L, "numPlayers", static_cast<lua_Integer>(theme.numPlayers));
        SetField(L, "maxRooms", static_cast<lua_Integer>(theme.maxRooms));
        SetField(L, "numPlayingRooms", static_cast<lua_Integer>(theme.numPlayingRooms));
        SetField(L, "gameServerType", static_cast<lua_Integer>(theme.gameServerType));
        SetField(L, "customStatus", CustomStatus(theme));
        // rawseti pops the finished theme table into the outer array at 1, 2, 3 and so on; three
        // themes yield indices 1 to 3.
        lua_rawseti(L, -2, ++index);
    }
}

int NetComp::GetAllThemeInfo(lua_State* L)
{
    PushThemeTable(L);
    return 1;
}

int NetComp::GetMoney(lua_State* L)
{
    // Without a user client the script gets 0 rather than nil.
    if (!m_userClient)
    {
        lua_pushinteger(L, 0);
        return 1;
    }
    // Argument 2 is the currency: omitted or nil means 1, and a non-integer raises a Lua error.
    // net:GetMoney() asks for currency 1, net:GetMoney(2) for currency 2.
    const auto currency = lua_isnoneornil(L, 2) ? lua_Integer{1} : luaL_checkinteger(L, 2);
    // The currency is passed on as uint32, and the amount is narrowed to int32 before it is
    // pushed.
    lua_pushinteger(L, static_cast<std::int32_t>(m_userClient->GetMoney(static_cast<std::uint32_t>(currency))));
    return 1;
}

int NetComp::GetLastLoginInfo(lua_State* L)
{
    std::string account = LoadGameData("LOGIN_ACCOUNT");
    std::string password = LoadPassword();
    lua_createtable(L, 0, 2);
    SetField(L, "account", account);
    SetField(L, "password", password);
    // Lua already holds its own copy of the pushed string, so the local password copy is zeroed
    // before it goes out of scope.
    std::fill(password.begin(), password.end(), '\0');
    return 1;
}

int NetComp::GetUserStatus(lua_State* L)
{
    // The table is pushed first, so a missing user client still returns an empty table instead of
    // nothing.
    lua_newtable(L);
    if (!m_userClient)
        return 1;
    const Vl2::UserStatus status = m_userClient->GetUserStatus();
    // The script-facing key for each generic status field is fixed here, and both dates are handed
    // over as text.
    SetBool(L, "verified", status.flagA);
    SetField(L, "bonusPoints", static_cast<lua_Integer>(status.valueA));
    SetField(L, "depositTimes", static_cast<lua_Integer>(status.valueB));
    SetField(L, "depositRepayPoints", static_cast<lua_Integer>(status.valueC));
    SetBool(L, "monthlyFeed", status.flagB);
    SetField(L, "monthlyFeedExpires", status.dateA.ToString());
    SetField(L, "vipLevel", static_cast<lua_Integer>(status.valueD));
    SetBool(L, "isMute", status.flagC);
    SetField(L, "muteDeadline", status.dateB.ToString());
    return 1;
}

void NetComp::RegisterLua(lua_State* L)
{
    // addCFunction entries receive the raw stack through CMethod and push their own results, while
    // addFunction entries have their arguments and results converted by luabridge.
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .addFunction("GetNetComp", &GetFrameworkNetComp)
        .beginClass<NetComp>("NetComp")
        .addFunction("RegisterCallback", &NetComp::RegisterCallback)
        .addFunction("IsDirectLogin", &NetComp::IsDirectLogin)
        .addFunction("StartGuestLogin", &NetComp::StartGuestLogin)
        .addFunction("StartLoginByAccount", &NetComp::StartLoginByAccount)
        .addFunction("StartLoginByFB", &NetComp::StartLoginByFB)
        .addFunction("StartYahooLogin", &NetComp::StartYahooLogin)
        .addFunction("StartAutoLogin", &NetComp::StartAutoLogin)
        .addFunction("SaveAccountAndPassward", &NetComp::SaveAccountAndPassward)
        .addFunction("ClearLastLoginType", &NetComp::ClearLastLoginType)
        .addCFunction("GetMoney", &CMethod<&NetComp::GetMoney>)
        .addFunction("GetNickname", &NetComp::GetNickname)
        .addFunction("GetAccountId", &NetComp::GetAccountId)
        .addFunction("GetNetworkQuality", &NetComp::GetNetworkQuality)
        .addFunction("StartLoginByLc", &NetComp::StartLoginByLc)
        .addCFunction("GetLastLoginInfo", &CMethod<&NetComp::GetLastLoginInfo>)
        .addCFunction("GetAllThemeInfo", &CMethod<&NetComp::GetAllThemeInfo>)
        .addFunction("GetLoginType", &NetComp::GetLoginType)
        .addFunction("GetDisconnectReason", &NetComp::GetDisconnectReason)
        .addFunction("GetCheckKey", &NetComp::GetCheckKey)
        .addFunction("ReqLcCode", &NetComp::ReqLcCode)
        .addFunction("StartFidoRegister", &NetComp::StartFidoRegister)
        .addFunction("StartFidoAssertion", &NetComp::StartFidoAssertion)
        .addFunction("OnYahooLoginFailed", &NetComp::OnYahooLoginFailed)
        .addFunction("FindThemes", &NetComp::FindThemes)
        .addFunction("SetIsForceLogin", &NetComp::SetIsForceLogin)
        .addCFunction("GetUserStatus", &CMethod<&NetComp::GetUserStatus>)
        .addFunction("GetAccount", &NetComp::GetAccount)
        .addFunction("GetVIP", &NetComp::GetVIP)
        .addFunction("IsAlias", &NetComp::IsAlias)
        .addFunction("Win32StartLoginByFB", &NetComp::Win32StartLoginByFB)
        .addFunction("Win32StartLoginByLine", &NetComp::Win32StartLoginByLine)
        .addFunction("StopWin32LineWebLogin", &NetComp::StopWin32LineWebLogin)
        .addFunction("GetFBAppID", &NetComp::GetFBAppID)
        .addFunction("GetFBLoginUrl", &NetComp::GetFBLoginUrl)
        .addCFunction("PostToFBWallWithCb", &CMethod<&NetComp::PostToFBWallWithCb>)
        .addCFunction("SharePicToFBWall", &CMethod<&NetComp::SharePicToFBWall>)
        .addCFunction("ShareToLine", &CMethod<&NetComp::ShareToLine>)
        .addFunction("StartLineLogin", &NetComp::StartLineLogin)
        .addFunction("StartWeChatLogin", &NetComp::StartWeChatLogin)
        .addFunction("IsNetworkConnected", &NetComp::IsNetworkConnected)
        .addFunction("StartBackupLogin", &NetComp::StartBackupLogin)
        .addFunction("StartAppleLogin", &NetComp::StartAppleLogin)
        .addFunction("StartPhoneLoginByLc", &NetComp::StartPhoneLoginByLc)
        .addFunction("StopAppleWebLogin", &NetComp::StopAppleWebLogin)
        .addFunction("RegisterMember", &NetComp::RegisterMember)
        .addFunction("RegisterNickname", &NetComp::RegisterNickname)
        .addFunction("RequestRandomNickname", &NetComp::RequestRandomNickname)
        .endClass()
        .endNamespace();
}

int NetComp::PostToFBWallWithCb(lua_State* L)
{
    // The five texts may be nil; they are not used.
    for (int index = 3; index <= 7; ++index)
        luaL_optstring(L, index, "");
    // Argument 2 must be a table with an OnFBPostWallResult function; otherwise nothing is stored
    // and any earlier receiver stays in place.
    luabridge::LuaRef table = luabridge::LuaRef::fromStack(L, 2);
    if (!table.isTable() || !table["OnFBPostWallResult"].isFunction())
        return 0;
    // The receiver keeps a copy of the table and checks the field again when it runs, because the
    // script may replace it after registration.
    m_fbPostWallReceiver = [table](bool result) {
        luabridge::LuaRef function = table["OnFBPostWallResult"];
        if (function.isFunction())
            function(table, result);
    };
    return 0;
}

int NetComp::SharePicToFBWall(lua_State* L)
{
    // Both arguments are only checked as optional strings; no value is returned.
    luaL_optstring(L, 2, "");
    luaL_optstring(L, 3, "");
    return 0;
}

int NetComp::ShareToLine(lua_State* L)
{
    // Forwards to SharePicToFBWall, so it checks the same two optional strings and returns
    // nothing.
    return SharePicToFBWall(L);
}

void NetComp::RegisterCallback(const luabridge::LuaRef& table)
{
    // Cleared first so a refused table also drops the flag, while m_callbacks still holds whatever
    // table it had before.
    m_callbackRegistered = false;
    if (!table.isTable())
        return;
    for (const char* field : {"OnConnected", "OnConnectFailed", "OnAccessDenied", "OnFacebookLoginError",
             "OnLineLoginError", "OnYahooLoginStart", "OnWeChatLoginError", "OnAppleLoginError"})
        if (!table[field].isFunction())
        {
            // Refused without a word, no login would ever call the script back.
            Orrin::Trace::WriteWarning("WARNING: %s - the login callback table is refused: its \"%s\" is no function",
                ORRIN_FUNCTION, field);
            return;
        }
    // Stored only after all eight fields have passed the check.
    m_callbacks = table;
    m_callbackRegistered = true;
}
}
