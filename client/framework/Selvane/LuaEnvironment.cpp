/*
 * Adds the engine modules and a cjson preload to the engine's Lua state before any script runs.
 */
#include "Selvane/LuaEnvironment.h"

#include "cocos2d/lua/LuaModules.h"
#include "spine/LuaSpine.h"

#include <lua.hpp>

extern "C" int luaopen_cjson(lua_State* L);

namespace Selvane
{
void registerScriptModules(lua_State* L)
{
    cocos2d::registerNetworkModule(L);
    cocos2d::registerCocoStudioModule(L);
    cocos2d::registerUiModule(L);
    spine::registerSpineModule(L);
    preloadCjson(L);
}

void preloadCjson(lua_State* L)
{
    // The package table and package.preload both stay on the stack, because the setfield pops only
    // the function; the pop of two leaves the stack as it was.
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "preload");
    lua_pushcfunction(L, luaopen_cjson);
    lua_setfield(L, -2, "cjson");
    lua_pop(L, 2);
}
}
