/*
 * Pushes C++ objects to Lua as full userdata tagged with a class metatable, which is found in the
 * registry under a light-userdata key. toObject accepts a value only when its metatable is that
 * very table, compared raw, so userdata of another class is refused even with the same layout. The
 * error helpers raise Lua argument errors, which do not return.
 */
#include "luabridge/Stack.h"

#include <new>
#include <stdexcept>

namespace luabridge::detail
{
namespace
{
void pushMetatable(lua_State* L, const void* key)
{
    lua_pushlightuserdata(L, const_cast<void*>(key));
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// The bound class name of a value, or nullptr when it is no bound object.
const char* className(lua_State* L, int index)
{
    // lua_getmetatable pushes nothing when it fails, so returning early leaves the stack as it
    // was.
    if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index))
        return nullptr;
    lua_getfield(L, -1, "__name");
    const char* name = lua_tostring(L, -1); // the metatable keeps the string alive
    lua_pop(L, 2);
    return name;
}
}

void pushObject(lua_State* L, const void* key, void* object, std::shared_ptr<void> owner)
{
    pushMetatable(L, key);
    if (!lua_istable(L, -1))
    {
        // The non-table result is popped first, so the stack is balanced when the exception
        // leaves.
        lua_pop(L, 1);
        throw std::logic_error("the object's class is not registered with Lua");
    }
    new (lua_newuserdata(L, sizeof(Userdata))) Userdata{object, std::move(owner)};
    // The userdata is moved below the metatable, so lua_setmetatable pops the metatable and sets
    // it on the userdata, leaving only the userdata pushed.
    lua_insert(L, -2);
    lua_setmetatable(L, -2);
}

Userdata* toObject(lua_State* L, int index, const void* key)
{
    if (lua_type(L, index) != LUA_TUSERDATA)
        return nullptr;
    auto* data = static_cast<Userdata*>(lua_touserdata(L, index));
    if (!lua_getmetatable(L, index))
        return nullptr;
    pushMetatable(L, key);
    bool same = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return same ? data : nullptr;
}

void objectTypeError(lua_State* L, int index, const void* key)
{
    // A relative index is made absolute first, because the pushes below move the stack top: for
    // example, -1 with 5 values becomes 5.
    if (index < 0 && index > LUA_REGISTRYINDEX)
        index = lua_gettop(L) + index + 1;
    const char* got = className(L, index);
    if (!got)
        got = luaL_typename(L, index);
    pushMetatable(L, key);
    lua_getfield(L, -1, "__name");
    const char* expected = lua_tostring(L, -1);
    luaL_argerror(L, index, lua_pushfstring(L, "%s expected, got %s", expected ? expected : "object", got));
    __builtin_unreachable();
}

void typeError(lua_State* L, int index, const char* expected)
{
    luaL_typerror(L, index, expected);
    __builtin_unreachable();
}
}
