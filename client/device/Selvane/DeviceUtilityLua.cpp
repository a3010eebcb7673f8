/*
 * Exposes the device utility component to Lua scripts under the namespace Selvane. A global lookup
 * returns the registered component, and a class table binds its methods so that scripts call them
 * with colon syntax on that object. Two entries are raw Lua C functions defined here because they
 * handle the stack directly: one builds a list of attribute tables from the platform bridge's
 * key-value data, and the other checks optional text arguments. RegisterLua must run on a Lua
 * state before any script uses these names.
 */
#include "Selvane/DeviceUtility.h"

#include "Selvane/CompIds.h"
#include "Selvane/FindComp.h"
#include "Selvane/PlatformBridges.h"

#include "luabridge/Namespace.h"

#include <lua.hpp>

namespace Selvane
{
namespace
{
// Looks the component up by its id on each call instead of holding it, so scripts get the instance
// registered when they ask.
std::shared_ptr<DeviceUtility> GetFrameworkDeviceUtility()
{
    return FindComp<DeviceUtility>(COMP_DEVICE_UTILITY);
}

// GetAppsFlyerInfo(): {{attr = key, val = value}, ...} in key order.
int GetAppsFlyerInfo(lua_State* L)
{
    // The result list. It stays on the stack under each entry table and is returned as the single
    // result; it is empty when the bridge yields no pairs.
    lua_newtable(L);
    // Lua arrays start at 1, so the counter is pre-incremented before each store: two pairs land
    // at positions 1 and 2.
    int index = 0;
    for (const auto& [key, value] : AppsFlyerCross::GetAppsFlyerData())
    {
        // Each pair gets its own table pushed above the list. While a field value is on top, -2
        // names this entry table.
        lua_newtable(L);
        // The length-counted push keeps any bytes after an embedded NUL in keys and values.
        lua_pushlstring(L, key.data(), key.size());
        lua_setfield(L, -2, "attr");
        lua_pushlstring(L, value.data(), value.size());
        lua_setfield(L, -2, "val");
        // Once the field values have been popped, only the list lies below the entry, so -2 now
        // names the list. rawseti pops the entry into it without running metamethods.
        lua_rawseti(L, -2, ++index);
    }
    // One result: the list built above.
    return 1;
}

// ShareThree(text, text, text, flag): scripts may leave out trailing texts;
// those that are given must be texts.
int ShareThree(lua_State* L)
{
    // Positions 2 to 4 are checked; position 1 holds the object when a script uses colon syntax,
    // and the flag at position 5 is not checked. Nil or an absent argument passes, and so does a
    // number, because lua_isstring accepts numbers. A table in a text slot raises a Lua error
    // naming that position and "string".
    for (int index = 2; index <= 4; ++index)
        if (!lua_isnoneornil(L, index) && !lua_isstring(L, index))
            luaL_typerror(L, index, "string");
    // Nothing is returned to the script.
    return 0;
}
}

// Each beginNamespace reopens the global Selvane table, so this registration and other components'
// registrations add to one shared namespace.
void DeviceUtility::RegisterLua(lua_State* L)
{
    // GetNewDeviceId and GetDeviceId are extra script names for GetWebDeviceId and GetWebDeviceNo,
    // so both spellings reach the same method. The addCFunction entries receive the raw state and
    // manage their own stack, while the bridge converts arguments and results for the addFunction
    // entries.
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .addFunction("GetDeviceUtiliy", &GetFrameworkDeviceUtility)
        .beginClass<DeviceUtility>("DeviceUtility")
        .addFunction("GetVersion", &DeviceUtility::GetVersion)
        .addFunction("GetVersionCode", &DeviceUtility::GetVersionCode)
        .addFunction("IsAndroidOfficial", &DeviceUtility::IsAndroidOfficial)
        .addFunction("IsAndroid", &DeviceUtility::IsAndroid)
        .addFunction("IsiOS", &DeviceUtility::IsiOS)
        .addFunction("GetIOSDeviceType", &DeviceUtility::GetIOSDeviceType)
        .addFunction("GetiOSIDFV", &DeviceUtility::GetiOSIDFV)
        .addFunction("GetiOSADID", &DeviceUtility::GetiOSADID)
        .addFunction("GetPackageName", &DeviceUtility::GetPackageName)
        .addFunction("GetMacAddress", &DeviceUtility::GetMacAddress)
        .addFunction("GetUserClientType", &DeviceUtility::GetUserClientType)
        .addFunction("Share", &DeviceUtility::Share)
        .addCFunction("ShareThree", &ShareThree)
        .addFunction("CheckAppIsInstalled", &DeviceUtility::CheckAppIsInstalled)
        .addFunction("LaunchApp", &DeviceUtility::LaunchApp)
        .addFunction("OpenDialer", &DeviceUtility::OpenDialer)
        .addFunction("EnableSmsOtpAutofill", &DeviceUtility::EnableSmsOtpAutofill)
        .addFunction("GetOSVersion", &DeviceUtility::GetOSVersion)
        .addFunction("GetDeviceModel", &DeviceUtility::GetDeviceModel)
        .addFunction("GetSystemInfoMachine", &DeviceUtility::GetSystemInfoMachine)
        .addFunction("GetVirtualMemoryInfo", &DeviceUtility::GetVirtualMemoryInfo)
        .addFunction("GetDeviceMemory", &DeviceUtility::GetDeviceMemory)
        .addFunction("GetAvailableMemory", &DeviceUtility::GetAvailableMemory)
        .addFunction("GetAppMemoryUsage", &DeviceUtility::GetAppMemoryUsage)
        .addFunction("GetGraphicsMemory", &DeviceUtility::GetGraphicsMemory)
        .addFunction("GetLiveTextureCount", &DeviceUtility::GetLiveTextureCount)
        .addFunction("GetWebDeviceNo", &DeviceUtility::GetWebDeviceNo)
        .addFunction("IsWindows", &DeviceUtility::IsWindows)
        .addFunction("GetWebDeviceId", &DeviceUtility::GetWebDeviceId)
        .addFunction("RequestMail", &DeviceUtility::RequestMail)
        .addCFunction("GetAppsFlyerInfo", &GetAppsFlyerInfo)
        .addFunction("GetIMEIFromDevice", &DeviceUtility::GetIMEIFromDevice)
        .addFunction("GetAdvertisingId", &DeviceUtility::GetAdvertisingId)
        .addFunction("GetAppSetId", &DeviceUtility::GetAppSetId)
        .addFunction("GetAppSetIdScope", &DeviceUtility::GetAppSetIdScope)
        .addFunction("GetAndroidId", &DeviceUtility::GetAndroidId)
        .addFunction("CheckAllIdentifiersForWeb", &DeviceUtility::CheckAllIdentifiersForWeb)
        .addFunction("GetLoginFlagToStorage", &DeviceUtility::GetLoginFlagToStorage)
        .addFunction("SaveLoginFlagToStorage", &DeviceUtility::SaveLoginFlagToStorage)
        .addFunction("GetFCMToken", &DeviceUtility::GetFCMToken)
        .addFunction("SetClipBoardString", &DeviceUtility::SetClipBoardString)
        .addFunction("GetStringFromClipboard", &DeviceUtility::GetStringFromClipboard)
        .addFunction("GetScreenWidth", &DeviceUtility::GetScreenWidth)
        .addFunction("GetScreenHeight", &DeviceUtility::GetScreenHeight)
        .addFunction("SetOrientation", &DeviceUtility::SetOrientation)
        .addFunction("SetHorizontalSide", &DeviceUtility::SetHorizontalSide)
        .addFunction("GetIp", &DeviceUtility::GetIp)
        .addFunction("RegisterFCMTopic", &DeviceUtility::RegisterFCMTopic)
        .addFunction("CheckNotification", &DeviceUtility::CheckNotification)
        .addFunction("GoToNotificationSettings", &DeviceUtility::GoToNotificationSettings)
        .addFunction("SetLargestVersion", &DeviceUtility::SetLargestVersion)
        .addFunction("IsLargestVersion", &DeviceUtility::IsLargestVersion)
        .addFunction("GetCurrentVersionFolder", &DeviceUtility::GetCurrentVersionFolder)
        .addFunction("IsProductionVersion", &DeviceUtility::IsProductionVersion)
        .addFunction("RequestIDFA", &DeviceUtility::RequestIDFA)
        .addFunction("GetATTStatus", &DeviceUtility::GetATTStatus)
        .addFunction("SetIOSHomeIndicatorAutoHide", &DeviceUtility::SetIOSHomeIndicatorAutoHide)
        .addFunction("IsDeviceReady", &DeviceUtility::IsDeviceReady)
        .addFunction("EnterPipMode", &DeviceUtility::EnterPipMode)
        .addFunction("CopyToClipboard", &DeviceUtility::CopyToClipboard)
        .addFunction("SaveStringInDeviceStorage", &DeviceUtility::SaveStringInDeviceStorage)
        .addFunction("GetStringFromDeviceStorage", &DeviceUtility::GetStringFromDeviceStorage)
        .addFunction("GetNewDeviceId", &DeviceUtility::GetWebDeviceId)
        .addFunction("GetDeviceId", &DeviceUtility::GetWebDeviceNo)
        .addFunction("LoadBrinmoorDeviceId", &DeviceUtility::LoadBrinmoorDeviceId)
        .addFunction("UpdateWebDevice", &DeviceUtility::UpdateWebDevice)
        .addFunction("EncodeSHA256", &DeviceUtility::EncodeSHA256)
        .addFunction("GetDeviceUUID", &DeviceUtility::GetDeviceUUID)
        .addFunction("GetAppUUID", &DeviceUtility::GetAppUUID)
        .endClass()
        .endNamespace();
}
}
