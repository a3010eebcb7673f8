#pragma once

#include "luabridge/LuaRef.h"
#include "luabridge/Stack.h"

#include <exception>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// Registration of native functions and classes in Lua tables:
//
//   luabridge::getGlobalNamespace(L)
//       .beginNamespace("Selvane")
//           .addFunction("GetCompMgr", &GetCompMgr)
//           .beginClass<CompMgr>("CompMgr")
//               .addConstructor<void (*)()>()
//               .addFunction("IsContain", &CompMgr::IsContain)
//           .endClass()
//       .endNamespace();
//
// Namespaces and classes may be reopened to add members. A class is a table
// holding its static functions; calling it runs the constructor, whose object
// belongs to Lua and is freed by the collector. Methods and properties are
// reached through the objects; a method called on an object of another class
// raises a Lua argument error. A C++ exception leaving a bound function
// becomes a Lua error with the exception's text.
namespace luabridge
{
template <class T>
class Class;

namespace detail
{
template <class F>
struct FunctionTraits : FunctionTraits<decltype(&F::operator())>
{};

template <class R, class... A>
struct FunctionTraits<R (*)(A...)>
{
    using Result = R;
    using Arguments = std::tuple<A...>;
};
template <class R, class... A>
struct FunctionTraits<R (*)(A...) noexcept> : FunctionTraits<R (*)(A...)>
{};
template <class R, class C, class... A>
struct FunctionTraits<R (C::*)(A...)> : FunctionTraits<R (*)(A...)>
{};
template <class R, class C, class... A>
struct FunctionTraits<R (C::*)(A...) const> : FunctionTraits<R (*)(A...)>
{};
template <class R, class C, class... A>
struct FunctionTraits<R (C::*)(A...) noexcept> : FunctionTraits<R (*)(A...)>
{};
template <class R, class C, class... A>
struct FunctionTraits<R (C::*)(A...) const noexcept> : FunctionTraits<R (*)(A...)>
{};

// Reads the arguments from index first on, left to right.
template <class... A, std::size_t... I>
std::tuple<StackType<A>...> readArguments(
    [[maybe_unused]] lua_State* L, [[maybe_unused]] int first, std::tuple<A...>*, std::index_sequence<I...>)
{
    return std::tuple<StackType<A>...>{Stack<StackType<A>>::check(L, first + static_cast<int>(I))...};
}

// Reads the arguments of a function with the given traits, calls it and pushes its result.
template <class Traits, class Call>
int invoke(lua_State* L, int first, Call&& call)
{
    using Arguments = typename Traits::Arguments;
    using Result = typename Traits::Result;
    auto arguments = readArguments(
        L, first, static_cast<Arguments*>(nullptr), std::make_index_sequence<std::tuple_size_v<Arguments>>());
    if constexpr (std::is_void_v<Result>)
    {
        std::apply(call, std::move(arguments));
        return 0;
    }
    else
    {
        Stack<StackType<Result>>::push(L, std::apply(call, std::move(arguments)));
        return 1;
    }
}

// Runs a bound function's body; a C++ exception becomes a Lua error. Lua's own
// errors pass through untouched.
template <class Body>
int guarded(lua_State* L, Body&& body)
{
    {
        std::string message;
        try
        {
            return body();
        }
        catch (const std::exception& error)
        {
            message = error.what();
        }
        lua_pushlstring(L, message.data(), message.size());
    }
    return lua_error(L);
}

template <class F>
const void* callableKey() noexcept
{
    static const char key = 0;
    return &key;
}

template <class F>
int destroyCallable(lua_State* L)
{
    static_cast<F*>(lua_touserdata(L, 1))->~F();
    return 0;
}

void pushCallableMetatable(lua_State* L, const void* key, lua_CFunction destroy);

// Pushes a C closure whose one upvalue holds a copy of the callable.
template <class F>
void pushClosure(lua_State* L, lua_CFunction trampoline, F callable)
{
    union MaxAlign
    {
        double d;
        void* p;
        long l;
    };
    static_assert(alignof(F) <= alignof(MaxAlign), "Lua cannot align this callable");
    new (lua_newuserdata(L, sizeof(F))) F(std::move(callable));
    if constexpr (!std::is_trivially_destructible_v<F>)
    {
        pushCallableMetatable(L, callableKey<F>(), &destroyCallable<F>);
        lua_setmetatable(L, -2);
    }
    lua_pushcclosure(L, trampoline, 1);
}

template <class F>
F& upvalue(lua_State* L)
{
    return *static_cast<F*>(lua_touserdata(L, lua_upvalueindex(1)));
}

template <class F>
int callFunction(lua_State* L)
{
    return guarded(L, [L] { return invoke<FunctionTraits<F>>(L, 1, upvalue<F>(L)); });
}

template <class T, class M>
int callMethod(lua_State* L)
{
    return guarded(L, [L] {
        T& self = Stack<T&>::check(L, 1);
        M method = upvalue<M>(L);
        return invoke<FunctionTraits<M>>(L, 2, [&](auto&&... arguments) -> decltype(auto) {
            return (self.*method)(std::forward<decltype(arguments)>(arguments)...);
        });
    });
}

template <class T>
int callCMethod(lua_State* L)
{
    Stack<T&>::check(L, 1);
    return lua_tocfunction(L, lua_upvalueindex(1))(L);
}

template <class T, class... A>
int construct(lua_State* L)
{
    // Argument 1 is the class table itself.
    return guarded(L, [L] {
        auto arguments = readArguments(L, 2, static_cast<std::tuple<A...>*>(nullptr), std::index_sequence_for<A...>());
        auto object = std::apply(
            [](auto&&... a) { return std::make_shared<T>(std::forward<decltype(a)>(a)...); }, std::move(arguments));
        Stack<std::shared_ptr<T>>::push(L, object);
        return 1;
    });
}

template <class T, class U>
int getMember(lua_State* L)
{
    return guarded(L, [L] {
        T& self = Stack<T&>::check(L, 1);
        push(L, self.*upvalue<U T::*>(L));
        return 1;
    });
}

template <class T, class U>
int setMember(lua_State* L)
{
    return guarded(L, [L] {
        T& self = Stack<T&>::check(L, 1);
        self.*upvalue<U T::*>(L) = Stack<StackType<U>>::check(L, 2);
        return 0;
    });
}

// The tables behind a bound class (see Namespace.cpp).
struct ClassTables
{
    LuaRef classTable;
    LuaRef metatable;
    LuaRef methods;
    LuaRef getters;
    LuaRef setters;
};

ClassTables openClass(
    lua_State* L, const void* key, const LuaRef& scope, const char* name, const std::string& fullName);
void setConstructor(lua_State* L, const LuaRef& classTable);
void rawSet(lua_State* L, const LuaRef& table, const char* name); // pops the value
}

class Namespace
{
public:
    // The namespace table name inside this one, created unless it exists.
    Namespace beginNamespace(const char* name) const;
    Namespace endNamespace() const;

    template <class T>
    Class<T> beginClass(const char* name) const;

    template <class F>
    Namespace& addFunction(const char* name, F function)
    {
        detail::pushClosure(m_L, &detail::callFunction<F>, std::move(function));
        detail::rawSet(m_L, m_tables.back(), name);
        return *this;
    }

    Namespace& addCFunction(const char* name, lua_CFunction function);

private:
    friend Namespace getGlobalNamespace(lua_State* L);

    explicit Namespace(lua_State* L);
    std::string qualify(const char* name) const;

    lua_State* m_L;
    std::vector<LuaRef> m_tables; // from _G to the current namespace
    std::vector<std::string> m_names;
};

Namespace getGlobalNamespace(lua_State* L);

template <class T>
class Class
{
public:
    Class(lua_State* L, Namespace parent, detail::ClassTables tables)
        : m_L(L), m_parent(std::move(parent)), m_tables(std::move(tables))
    {}

    Namespace endClass() const { return m_parent; }

    // Signature: void (*)(Arguments...).
    template <class Signature>
    Class& addConstructor()
    {
        addConstructorOf(static_cast<Signature>(nullptr));
        return *this;
    }

    // A method: a pointer to a member function (const or not).
    template <class M>
    Class& addFunction(const char* name, M method)
    {
        static_assert(std::is_member_function_pointer_v<M>, "addFunction takes a member function");
        detail::pushClosure(m_L, &detail::callMethod<T, M>, method);
        detail::rawSet(m_L, m_tables.methods, name);
        return *this;
    }

    // A method written against the Lua API; the object is argument 1.
    Class& addCFunction(const char* name, lua_CFunction function)
    {
        lua_pushcfunction(m_L, function);
        lua_pushcclosure(m_L, &detail::callCMethod<T>, 1);
        detail::rawSet(m_L, m_tables.methods, name);
        return *this;
    }

    // A function of the class table (a function pointer or a callable object).
    template <class F>
    Class& addStaticFunction(const char* name, F function)
    {
        detail::pushClosure(m_L, &detail::callFunction<F>, std::move(function));
        detail::rawSet(m_L, m_tables.classTable, name);
        return *this;
    }

    // A data member; writable unless told otherwise.
    template <class U>
    requires(!std::is_function_v<U>) Class& addProperty(const char* name, U T::*member, bool writable = true)
    {
        detail::pushClosure(m_L, &detail::getMember<T, U>, member);
        detail::rawSet(m_L, m_tables.getters, name);
        if (writable)
        {
            detail::pushClosure(m_L, &detail::setMember<T, U>, member);
            detail::rawSet(m_L, m_tables.setters, name);
        }
        return *this;
    }

    // A read-only property through a member function.
    template <class G>
    requires std::is_member_function_pointer_v<G> Class& addProperty(const char* name, G getter)
    {
        detail::pushClosure(m_L, &detail::callMethod<T, G>, getter);
        detail::rawSet(m_L, m_tables.getters, name);
        return *this;
    }

    // A read/write property through a getter and a setter.
    template <class G, class S>
    requires(std::is_member_function_pointer_v<G>&& std::is_member_function_pointer_v<S>) Class& addProperty(
        const char* name, G getter, S setter)
    {
        addProperty(name, getter);
        detail::pushClosure(m_L, &detail::callMethod<T, S>, setter);
        detail::rawSet(m_L, m_tables.setters, name);
        return *this;
    }

private:
    template <class... A>
    void addConstructorOf(void (*)(A...))
    {
        lua_pushcfunction(m_L, (&detail::construct<T, A...>));
        detail::setConstructor(m_L, m_tables.classTable);
    }

    lua_State* m_L;
    Namespace m_parent;
    detail::ClassTables m_tables;
};

template <class T>
Class<T> Namespace::beginClass(const char* name) const
{
    return Class<T>(m_L, *this, detail::openClass(m_L, detail::classKey<T>(), m_tables.back(), name, qualify(name)));
}
}
