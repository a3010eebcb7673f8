/*
 * Keeps three registry entries in each Lua state, keyed by the addresses of three file-local
 * chars: a table of functions by id, the last id handed out, and a weak-valued table from object
 * address to the object's Lua userdata. toluafixOpen has to run first, because every other
 * function here reads these entries. Each kept function gets the next id, and ids are not reused.
 * toluafixPushObject records every object it pushes, so that toluafixRemoveObject can later null
 * the userdata's pointer and drop it from tolua's per-address cache.
 */
#include "cocos2d/lua/ToluaFix.h"

#include "cocos2d/Ref.h"

#include <lua.hpp>
#include <tolua++.h>

#include <typeinfo>

namespace cocos2d
{
namespace
{
// Only the addresses matter: each one is a distinct light userdata key, and the char values are
// never read.
const char functionsKey = 0; // id → function
const char nextIdKey = 0;    // the last id given
const char objectsKey = 0;   // object address → its Lua value (weak)

void pushRegistry(lua_State* L, const char& key)
{
    lua_pushlightuserdata(L, const_cast<char*>(&key));
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// Stores the value on top of the stack under the key and pops it.
void setRegistry(lua_State* L, const char& key)
{
    lua_pushlightuserdata(L, const_cast<char*>(&key));
    lua_insert(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}
}

void toluafixOpen(lua_State* L)
{
    lua_newtable(L);
    setRegistry(L, functionsKey);
    lua_pushinteger(L, 0);
    setRegistry(L, nextIdKey);
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "v");
    // With weak values this table does not keep userdata alive, and an entry vanishes once Lua
    // collects its value.
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    setRegistry(L, objectsKey);
}

int toluafixRefFunction(lua_State* L, int index)
{
    if (!lua_isfunction(L, index))
        return 0;
    // A relative index is made absolute because the pushes below would shift it; pseudo-indices
    // are left as they are. For example, index -1 with 3 values on the stack becomes 3.
    if (index < 0 && index > LUA_REGISTRYINDEX)
        index = lua_gettop(L) + index + 1;
    pushRegistry(L, nextIdKey);
    // Ids start at 1, so 0 stays free to mean "no function".
    auto id = static_cast<int>(lua_tointeger(L, -1)) + 1;
    lua_pop(L, 1);
    lua_pushinteger(L, id);
    setRegistry(L, nextIdKey);

    pushRegistry(L, functionsKey);
    lua_pushvalue(L, index);
    lua_rawseti(L, -2, id);
    lua_pop(L, 1);
    return id;
}

void toluafixGetFunction(lua_State* L, int id)
{
    pushRegistry(L, functionsKey);
    // An id that is not kept yields nil.
    lua_rawgeti(L, -1, id);
    lua_remove(L, -2);
}

void toluafixRemoveFunction(lua_State* L, int id)
{
    pushRegistry(L, functionsKey);
    lua_pushnil(L);
    lua_rawseti(L, -2, id);
    lua_pop(L, 1);
}

void toluafixPushObject(lua_State* L, Ref* object, const char* typeName)
{
    if (!object)
    {
        lua_pushnil(L);
        return;
    }
    std::string name;
    if (!typeName)
    {
        auto found = luaTypeNames().find(typeid(*object));
        // Dynamic types that are not in the table are pushed as "cc.Ref".
        name = found != luaTypeNames().end() ? found->second : "cc.Ref";
        typeName = name.c_str();
    }
    tolua_pushusertype(L, object, typeName);
    // Nothing is recorded when tolua pushed something other than userdata.
    if (!lua_isuserdata(L, -1))
        return;
    object->m_luaID = 1;
    pushRegistry(L, objectsKey);
    lua_pushlightuserdata(L, object);
    // After the objects table and the key are pushed, the new userdata sits at -3.
    lua_pushvalue(L, -3);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

void toluafixRemoveObject(lua_State* L, Ref* object)
{
    pushRegistry(L, objectsKey);
    lua_pushlightuserdata(L, object);
    lua_rawget(L, -2);
    if (lua_isuserdata(L, -1))
    {
        *static_cast<void**>(lua_touserdata(L, -1)) = nullptr;
        // tolua keeps one value per address; a later object at the same
        // address must get a value of its own.
        if (lua_getmetatable(L, -1))
        {
            // The ubox table is looked up in the metatable first, then in the registry.
            lua_pushliteral(L, "tolua_ubox");
            lua_rawget(L, -2);
            if (!lua_istable(L, -1))
            {
                lua_pop(L, 1);
                lua_pushliteral(L, "tolua_ubox");
                lua_rawget(L, LUA_REGISTRYINDEX);
            }
            if (lua_istable(L, -1))
            {
                lua_pushlightuserdata(L, object);
                lua_pushnil(L);
                lua_rawset(L, -3);
            }
            // Pops the ubox value (table or not) and the metatable.
            lua_pop(L, 2);
        }
    }
    // Pops the looked-up value, then removes the object's entry so a later object at the same
    // address is recorded afresh.
    lua_pop(L, 1);
    lua_pushlightuserdata(L, object);
    lua_pushnil(L);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

std::unordered_map<std::type_index, std::string>& luaTypeNames()
{
    // One table, built on first use and shared by all states.
    static std::unordered_map<std::type_index, std::string> names;
    return names;
}
}
