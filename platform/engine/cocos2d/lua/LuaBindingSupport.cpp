/*
 * Glue between engine objects and tolua: class registration that also records the native type's
 * Lua name, pushing objects whose reference Lua owns, bulk addition of C functions to existing
 * module tables, and lookup of the live engine's stack. ScriptHandler's destructor and engineStack
 * both check that the engine still exists, so they can run after the state has closed.
 */
#include "cocos2d/lua/LuaBindingSupport.h"

#include "cocos2d/lua/LuaEngine.h"
#include "cocos2d/lua/ToluaFix.h"

namespace cocos2d
{
void registerLuaClass(lua_State* L, const char* name, const char* luaName, const char* baseName,
    const std::type_info& type, lua_CFunction collector)
{
    tolua_usertype(L, luaName);
    tolua_cclass(L, name, luaName, baseName, collector);
    // The state's set-up clears this map before the core classes are registered, so it holds only
    // this state's classes.
    luaTypeNames()[type] = luaName;
}

void pushLuaOwned(lua_State* L, Ref* object, const char* typeName)
{
    toluafixPushObject(L, object, typeName);
    // Only a userdata gets the collector, so a push that leaves anything else is not tied to a
    // release.
    if (lua_isuserdata(L, -1))
        tolua_register_gc(L, lua_gettop(L));
}

int releaseLuaOwned(lua_State* L)
{
    if (auto* object = static_cast<Ref*>(tolua_tousertype(L, 1, nullptr)))
        object->release();
    return 0;
}

void addLuaFunctions(lua_State* L, const char* module, const char* table, const luaL_Reg* functions)
{
    // Raw access throughout: tolua class tables route ordinary writes through their events.
    lua_pushstring(L, module);
    // The module must already exist as a global table.
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (table)
    {
        lua_pushstring(L, table);
        lua_rawget(L, -2);
        if (!lua_istable(L, -1))
        {
            lua_pop(L, 1);
            lua_newtable(L);
            lua_pushstring(L, table);
            lua_pushvalue(L, -2);
            // The stack is module, new table, key, new table: index -4 is the module, so the new
            // table is stored under its name and stays on top.
            lua_rawset(L, -4);
        }
    }
    for (; functions->name; ++functions)
    {
        lua_pushstring(L, functions->name);
        lua_pushcfunction(L, functions->func);
        // With a table the stack is module, table, name, function, so -3 is the table; without one
        // it is the module itself.
        lua_rawset(L, -3);
    }
    lua_pop(L, table ? 2 : 1);
}

LuaStack* engineStack()
{
    return LuaEngine::isCreated() ? LuaEngine::getInstance()->getLuaStack() : nullptr;
}

ScriptHandler::~ScriptHandler()
{
    if (LuaEngine::isCreated())
        LuaEngine::getInstance()->removeScriptHandler(m_handler);
}
}
