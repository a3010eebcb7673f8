/*
 * Binds the avatar loader to Lua under the namespace Selvane. "GetAvatarLoader" looks the
 * component up by its id. The three script loads turn the script's function into a Callback and
 * pass it to the C++ loads; the other methods are bound directly.
 */
#include "Selvane/AvatarLoader.h"

#include "Selvane/CompIds.h"
#include "Selvane/FindComp.h"
#include "Selvane/LuaScripts.h"

#include "luabridge/Namespace.h"

#include <stdexcept>

namespace Selvane
{
namespace
{
std::shared_ptr<AvatarLoader> GetFrameworkAvatarLoader()
{
    return FindComp<AvatarLoader>(COMP_AVATAR_LOADER);
}

// Calling the wrapper calls the script function in protected mode; its error
// leaves as luabridge's exception.
AvatarLoader::Callback FromScript(const luabridge::LuaRef& function)
{
    // A value that is no function is refused with an exception before the load starts, so no
    // request id is taken and no callback runs.
    if (!function.isFunction())
        throw std::invalid_argument("the avatar callback must be a function");
    // The LuaRef is captured by value and keeps the script function referenced for as long as the
    // callback lives.
    return [function](bool success, int kind, const std::string& path) { function(success, kind, path); };
}
}

void AvatarLoader::Register()
{
    RegisterLua(GetEngineLuaState());
}

int AvatarLoader::LuaLoadAvatar(int accountId, const luabridge::LuaRef& callback, int tries)
{
    return LoadAvatar(accountId, FromScript(callback), tries);
}

int AvatarLoader::LuaLoadFBAvatar(const luabridge::LuaRef& callback)
{
    return LoadFBAvatar(FromScript(callback));
}

int AvatarLoader::LuaLoadCostomerAvatar(const luabridge::LuaRef& callback)
{
    return LoadCostomerAvatar(FromScript(callback));
}

void AvatarLoader::RegisterLua(lua_State* L)
{
    // No constructor is registered, so scripts reach the loader only through "GetAvatarLoader".
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .addFunction("GetAvatarLoader", &GetFrameworkAvatarLoader)
        .beginClass<AvatarLoader>("AvatarLoader")
        .addFunction("LoadAvatar", &AvatarLoader::LuaLoadAvatar)
        .addFunction("LoadFBAvatar", &AvatarLoader::LuaLoadFBAvatar)
        .addFunction("LoadCostomerAvatar", &AvatarLoader::LuaLoadCostomerAvatar)
        .addFunction("CancelLoadAvatar", &AvatarLoader::CancelLoadAvatar)
        .addFunction("UploadAvatarImg", &AvatarLoader::UploadAvatarImg)
        .addFunction("SaveAvatarImageFromLocalPath", &AvatarLoader::SaveAvatarImageFromLocalPath)
        .addFunction("InvalidateAvatar", &AvatarLoader::InvalidateAvatar)
        .endClass()
        .endNamespace();
}
}
