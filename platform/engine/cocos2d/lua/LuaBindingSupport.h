#pragma once

#include "cocos2d/Ref.h"

#include <lua.hpp>
#include <tolua++.h>
#include <typeinfo>

// Helpers of the engine's Lua bindings.
namespace cocos2d
{
class LuaStack;

// The engine object at index when it is a live object of the Lua class typeName
// (or a class derived from it) and of the native class T; else null.
template <class T>
T* toNative(lua_State* L, int index, const char* typeName)
{
    tolua_Error error{};
    if (!tolua_isusertype(L, index, typeName, 0, &error))
        return nullptr;
    return dynamic_cast<T*>(static_cast<Ref*>(tolua_tousertype(L, index, nullptr)));
}

// True only for the boolean true: other values count as false.
inline bool toStrictBoolean(lua_State* L, int index)
{
    return lua_isboolean(L, index) && lua_toboolean(L, index);
}

// A Lua number without a fractional part.
inline bool isWholeNumber(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TNUMBER)
        return false;
    lua_Number number = lua_tonumber(L, index);
    return number > -2147483649.0 && number < 2147483648.0 &&
           number == static_cast<lua_Number>(static_cast<int>(number));
}

// Registers a tolua class in the module on top of the stack and records its
// native type under the Lua name. The collector, when given, ends objects
// that Lua owns (see pushLuaOwned).
void registerLuaClass(lua_State* L, const char* name, const char* luaName, const char* baseName,
    const std::type_info& type, lua_CFunction collector = nullptr);

// Pushes a value of the Lua class typeName that owns one reference to the
// object: the class's collector releases it when Lua collects the value.
void pushLuaOwned(lua_State* L, Ref* object, const char* typeName);
// A collector that releases the object of a Lua-owned value.
int releaseLuaOwned(lua_State* L);

// Adds the functions to the table module.table, or to the module itself when
// table is null (for example "ccui", "Text").
void addLuaFunctions(lua_State* L, const char* module, const char* table, const luaL_Reg* functions);

// The engine's Lua stack, or null once the engine is gone.
LuaStack* engineStack();

// Keeps a Lua function (by handler id) for every copy of one engine callback,
// which share the holder: the last copy to go removes it from the engine. A
// holder that outlives the engine leaves the closed state alone.
class ScriptHandler
{
public:
    explicit ScriptHandler(int handler) : m_handler(handler) {}
    ScriptHandler(const ScriptHandler&) = delete;
    ScriptHandler& operator=(const ScriptHandler&) = delete;
    ~ScriptHandler();

    int handler() const { return m_handler; }

private:
    int m_handler;
};
}
