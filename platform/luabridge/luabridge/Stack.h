#pragma once

#include "luabridge/LuaException.h"

#include <lua.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

// Conversions between native values and Lua values.
//
// Stack<T>::push   puts a native value on the Lua stack.
// Stack<T>::check  reads an argument of a bound function; a wrong type raises
//                  Lua's argument error ("bad argument #n to 'f' (... expected, got ...)").
// Stack<T>::get    reads a value leniently for LuaRef::cast: a wrong type gives
//                  the type's empty value and raises nothing.
//
// Argument rules: integers and floating-point numbers need Lua numbers (an
// integer is the number truncated toward zero); texts accept strings and
// numbers; booleans follow Lua truth (only nil and false are false); objects of
// bound classes are raw pointers (nil for null, not owned by Lua) or shared
// pointers (the Lua value holds one reference).
namespace luabridge
{
class LuaRef;

template <class T, class Enable = void>
struct Stack;

namespace detail
{
// What a Lua value that stands for a native object holds.
struct Userdata
{
    void* object;
    std::shared_ptr<void> owner; // empty when Lua does not keep the object alive
};

// The registry key of a bound class's object metatable: one address per class.
template <class T>
const void* classKey() noexcept
{
    static const char key = 0;
    return &key;
}

// Pushes a new Lua value for the object of the class registered under key.
// Throws std::logic_error when no class is registered under it.
void pushObject(lua_State* L, const void* key, void* object, std::shared_ptr<void> owner);

// The object at index when it belongs to the class registered under key, else nullptr.
Userdata* toObject(lua_State* L, int index, const void* key);

// Raise Lua's argument error for the value at index.
[[noreturn]] void objectTypeError(lua_State* L, int index, const void* key);
[[noreturn]] void typeError(lua_State* L, int index, const char* expected);

inline bool fitsInteger(lua_Number n) noexcept
{
    return n >= -9223372036854775808.0 && n < 9223372036854775808.0; // false for NaN
}

template <class T>
T toInteger(lua_Number n) noexcept
{
    auto wide = static_cast<std::int64_t>(n);
    if constexpr (std::is_enum_v<T>)
        return static_cast<T>(static_cast<std::underlying_type_t<T>>(wide));
    else
        return static_cast<T>(wide);
}

template <class T>
struct IsSharedPtr : std::false_type
{};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type
{};

// A parameter that refers to an object of a bound class stays a reference;
// every other parameter is read as a value of its decayed type.
template <class T, class Bare = std::remove_cvref_t<T>>
inline constexpr bool isObjectReference =
    std::is_lvalue_reference_v<T>&& std::is_class_v<Bare> && !std::is_same_v<Bare, std::string> &&
    !std::is_same_v<Bare, LuaRef> && !IsSharedPtr<Bare>::value;

template <class T>
using StackType = std::conditional_t<isObjectReference<T>, T, std::decay_t<T>>;

template <class T>
void push(lua_State* L, const T& value)
{
    Stack<StackType<const T&>>::push(L, value);
}
}

template <>
struct Stack<bool>
{
    static void push(lua_State* L, bool value) { lua_pushboolean(L, value); }
    static bool get(lua_State* L, int index) { return lua_toboolean(L, index) != 0; }
    static bool check(lua_State* L, int index) { return get(L, index); }
};

template <class T>
struct Stack<T, std::enable_if_t<(std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>>>
{
    static void push(lua_State* L, T value)
    {
        if constexpr (std::is_enum_v<T>)
            lua_pushnumber(L, static_cast<lua_Number>(static_cast<std::underlying_type_t<T>>(value)));
        else
            lua_pushnumber(L, static_cast<lua_Number>(value));
    }

    static T get(lua_State* L, int index)
    {
        lua_Number n = lua_tonumber(L, index);
        return detail::fitsInteger(n) ? detail::toInteger<T>(n) : T{};
    }

    static T check(lua_State* L, int index)
    {
        if (lua_type(L, index) != LUA_TNUMBER)
            detail::typeError(L, index, "number");
        lua_Number n = lua_tonumber(L, index);
        if (!detail::fitsInteger(n))
            luaL_argerror(L, index, "number has no integer representation");
        return detail::toInteger<T>(n);
    }
};

template <class T>
struct Stack<T, std::enable_if_t<std::is_floating_point_v<T>>>
{
    static void push(lua_State* L, T value) { lua_pushnumber(L, static_cast<lua_Number>(value)); }
    static T get(lua_State* L, int index) { return static_cast<T>(lua_tonumber(L, index)); }

    static T check(lua_State* L, int index)
    {
        if (lua_type(L, index) != LUA_TNUMBER)
            detail::typeError(L, index, "number");
        return get(L, index);
    }
};

template <>
struct Stack<std::string>
{
    static void push(lua_State* L, const std::string& value) { lua_pushlstring(L, value.data(), value.size()); }

    static std::string get(lua_State* L, int index)
    {
        size_t size = 0;
        const char* text = lua_isstring(L, index) ? lua_tolstring(L, index, &size) : nullptr;
        return text ? std::string(text, size) : std::string();
    }

    static std::string check(lua_State* L, int index)
    {
        if (!lua_isstring(L, index))
            detail::typeError(L, index, "string");
        return get(L, index);
    }
};

// Valid while the Lua value stays on the stack (the duration of a bound call).
template <>
struct Stack<const char*>
{
    static void push(lua_State* L, const char* value)
    {
        if (value)
            lua_pushstring(L, value);
        else
            lua_pushnil(L);
    }

    static const char* get(lua_State* L, int index)
    {
        return lua_isstring(L, index) ? lua_tostring(L, index) : nullptr;
    }

    static const char* check(lua_State* L, int index)
    {
        if (!lua_isstring(L, index))
            detail::typeError(L, index, "string");
        return lua_tostring(L, index);
    }
};

template <class T>
struct Stack<T*, std::enable_if_t<std::is_class_v<T>>>
{
    using Class = std::remove_cv_t<T>;

    static void push(lua_State* L, T* object)
    {
        if (object)
            detail::pushObject(L, detail::classKey<Class>(), const_cast<Class*>(object), nullptr);
        else
            lua_pushnil(L);
    }

    static T* get(lua_State* L, int index)
    {
        detail::Userdata* data = detail::toObject(L, index, detail::classKey<Class>());
        return data ? static_cast<T*>(data->object) : nullptr;
    }

    static T* check(lua_State* L, int index)
    {
        if (lua_isnoneornil(L, index))
            return nullptr;
        detail::Userdata* data = detail::toObject(L, index, detail::classKey<Class>());
        if (!data)
            detail::objectTypeError(L, index, detail::classKey<Class>());
        return static_cast<T*>(data->object);
    }
};

template <class T>
struct Stack<T&, std::enable_if_t<std::is_class_v<T>>>
{
    using Class = std::remove_cv_t<T>;

    static void push(lua_State* L, T& object) { Stack<T*>::push(L, &object); }

    static T& get(lua_State* L, int index)
    {
        if (T* object = Stack<T*>::get(L, index))
            return *object;
        throw LuaException("not an object of the expected class");
    }

    static T& check(lua_State* L, int index)
    {
        detail::Userdata* data = detail::toObject(L, index, detail::classKey<Class>());
        if (!data)
            detail::objectTypeError(L, index, detail::classKey<Class>());
        return *static_cast<T*>(data->object);
    }
};

template <class T>
struct Stack<std::shared_ptr<T>>
{
    using Class = std::remove_cv_t<T>;

    static void push(lua_State* L, const std::shared_ptr<T>& object)
    {
        if (object)
            detail::pushObject(
                L, detail::classKey<Class>(), const_cast<Class*>(object.get()), std::const_pointer_cast<Class>(object));
        else
            lua_pushnil(L);
    }

    static std::shared_ptr<T> get(lua_State* L, int index)
    {
        detail::Userdata* data = detail::toObject(L, index, detail::classKey<Class>());
        if (!data || !data->owner)
            return nullptr;
        return std::shared_ptr<T>(data->owner, static_cast<T*>(data->object));
    }

    static std::shared_ptr<T> check(lua_State* L, int index)
    {
        if (lua_isnoneornil(L, index))
            return nullptr;
        detail::Userdata* data = detail::toObject(L, index, detail::classKey<Class>());
        if (!data)
            detail::objectTypeError(L, index, detail::classKey<Class>());
        if (!data->owner)
            luaL_argerror(L, index, "object is not shared");
        return std::shared_ptr<T>(data->owner, static_cast<T*>(data->object));
    }
};
}
