#pragma once

#include "luabridge/LuaException.h"
#include "luabridge/Stack.h"

#include <memory>
#include <string>

namespace luabridge
{
namespace detail
{
// Shared by every reference into one Lua state; cleared when the state closes,
// so that a reference outliving its state never touches it.
struct StateLife
{
    lua_State* main = nullptr;
    bool open = true;
};
}

// A Lua value kept alive in the registry. Every copy holds its own registry
// reference; destroying it releases that reference (unless the state is gone).
// Use it on the thread that runs Lua only.
class LuaRef
{
public:
    // nil, bound to no state.
    LuaRef() = default;
    // nil in the given state.
    explicit LuaRef(lua_State* L);

    template <class T>
    LuaRef(lua_State* L, const T& value)
    {
        detail::push(L, value);
        adoptTop(L);
    }

    LuaRef(const LuaRef& other);
    LuaRef(LuaRef&& other) noexcept;
    LuaRef& operator=(const LuaRef& other);
    LuaRef& operator=(LuaRef&& other) noexcept;
    ~LuaRef();

    // The value at index (any value; none counts as nil).
    static LuaRef fromStack(lua_State* L, int index);
    // The value on top of the stack, which is popped.
    static LuaRef popFromStack(lua_State* L);
    static LuaRef newTable(lua_State* L);
    static LuaRef getGlobal(lua_State* L, const char* name);

    // The state's main thread; nullptr when unbound or when the state is closed.
    lua_State* state() const noexcept;

    // Pushes the value (nil when the state is closed) onto L, a thread of the same state.
    void push(lua_State* L) const;

    // Lua's type (LUA_TNIL ...); nil for an unbound reference or a closed state.
    int type() const;
    bool isNil() const { return type() == LUA_TNIL; }
    bool isBool() const { return type() == LUA_TBOOLEAN; }
    bool isNumber() const { return type() == LUA_TNUMBER; }
    bool isString() const { return type() == LUA_TSTRING; }
    bool isTable() const { return type() == LUA_TTABLE; }
    bool isFunction() const { return type() == LUA_TFUNCTION; }
    bool isUserdata() const { return type() == LUA_TUSERDATA || type() == LUA_TLIGHTUSERDATA; }

    // The value converted leniently (see Stack.h); raises nothing.
    template <class T>
    T cast() const
    {
        static_assert(!std::is_same_v<T, const char*>, "cast to std::string: the text would not outlive the call");
        lua_State* L = state();
        if (!L)
            return castNil<T>();
        push(L);
        T value = Stack<T>::get(L, -1);
        lua_pop(L, 1);
        return value;
    }

    // The raw length (# of a table or a string, 0 for other values).
    int length() const;

    // self[key], honouring metamethods, in protected mode. Throws LuaException
    // when the indexing fails (for example on nil).
    template <class K>
    LuaRef operator[](const K& key) const
    {
        lua_State* L = boundState();
        push(L);
        detail::push(L, key);
        return index(L);
    }

    // self[key] = value, honouring metamethods, in protected mode.
    template <class K, class V>
    void set(const K& key, const V& value) const
    {
        lua_State* L = boundState();
        push(L);
        detail::push(L, key);
        detail::push(L, value);
        assign(L);
    }

    // Calls the value in protected mode with the arguments and one result.
    // Throws LuaException with Lua's error text when the call fails.
    template <class... Args>
    LuaRef operator()(const Args&... args) const
    {
        lua_State* L = boundState();
        int base = lua_gettop(L);
        if (!lua_checkstack(L, static_cast<int>(sizeof...(Args)) + 1))
            throw LuaException("stack overflow");
        try
        {
            push(L);
            (detail::push(L, args), ...);
        }
        catch (...)
        {
            lua_settop(L, base);
            throw;
        }
        return call(L, static_cast<int>(sizeof...(Args)));
    }

private:
    template <class T>
    static T castNil()
    {
        if constexpr (std::is_lvalue_reference_v<T>)
            throw LuaException("not an object of the expected class");
        else
            return T{};
    }

    void adoptTop(lua_State* L);
    lua_State* boundState() const;
    LuaRef index(lua_State* L) const;
    void assign(lua_State* L) const;
    LuaRef call(lua_State* L, int argumentCount) const;

    std::shared_ptr<detail::StateLife> m_life;
    int m_ref = LUA_REFNIL;
};

template <>
struct Stack<LuaRef>
{
    static void push(lua_State* L, const LuaRef& value) { value.push(L); }
    static LuaRef get(lua_State* L, int index) { return LuaRef::fromStack(L, index); }
    static LuaRef check(lua_State* L, int index) { return LuaRef::fromStack(L, index); }
};

inline LuaRef newTable(lua_State* L)
{
    return LuaRef::newTable(L);
}

inline LuaRef getGlobal(lua_State* L, const char* name)
{
    return LuaRef::getGlobal(L, name);
}

// _G[name] = value, honouring metamethods, in protected mode.
template <class T>
void setGlobal(lua_State* L, const T& value, const char* name)
{
    LuaRef::fromStack(L, LUA_GLOBALSINDEX).set(name, value);
}
}
