/*
 * Implements LuaRef, which pins a Lua value in the registry under an integer reference and shares
 * one StateLife token with every other reference into the same state. The token is a userdata kept
 * in the registry under the address of lifeKey. Its __gc clears open when the state closes, so
 * state() then returns nullptr and destructors, push and type leave the state alone. Indexing,
 * assignment and calls push their operands and run through lua_pcall, so a Lua error is rethrown
 * as a LuaException.
 */
#include "luabridge/LuaRef.h"

#include <new>

namespace luabridge
{
namespace
{
// Only its address matters: it is the light-userdata registry key of the life token.
const char lifeKey = 0;

using LifeSlot = std::shared_ptr<detail::StateLife>;

// __gc of the life token: runs when the state closes.
int closeLife(lua_State* L)
{
    // The userdata holds a placement-constructed shared_ptr, so its destructor is run by hand.
    // LuaRefs still holding the StateLife then see open as false.
    auto* slot = static_cast<LifeSlot*>(lua_touserdata(L, 1));
    (*slot)->open = false;
    slot->~LifeSlot();
    return 0;
}

// The state's life token, created on first use and kept in the registry.
LifeSlot lifeOf(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&lifeKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* slot = static_cast<LifeSlot*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    // First use in this state: build the token as a userdata with a __gc metatable and store it in
    // the registry.
    if (!slot)
    {
        auto life = std::make_shared<detail::StateLife>();
        life->main = L;
        lua_pushlightuserdata(L, const_cast<char*>(&lifeKey));
        slot = new (lua_newuserdata(L, sizeof(LifeSlot))) LifeSlot(std::move(life));
        lua_createtable(L, 0, 1);
        lua_pushcfunction(L, closeLife);
        lua_setfield(L, -2, "__gc");
        lua_setmetatable(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    // References must outlive the coroutine that made them: keep the main thread.
    if (lua_pushthread(L))
        (*slot)->main = L;
    // lua_pushthread pushes the thread whether or not it is the main one, so it is popped in both
    // cases.
    lua_pop(L, 1);
    return *slot;
}

int getField(lua_State* L)
{
    lua_gettable(L, 1);
    return 1;
}

int setField(lua_State* L)
{
    lua_settable(L, 1);
    return 0;
}
}

LuaException LuaException::fromStack(lua_State* L)
{
    if (lua_gettop(L) == 0)
        return LuaException("missing error");
    size_t size = 0;
    // A non-string error object, such as a table, gives "missing error"; a number counts as a
    // string and is converted.
    const char* text = lua_isstring(L, -1) ? lua_tolstring(L, -1, &size) : nullptr;
    LuaException error(text ? std::string(text, size) : std::string("missing error"));
    lua_pop(L, 1);
    return error;
}

LuaRef::LuaRef(lua_State* L) : m_life(lifeOf(L))
{}

LuaRef::LuaRef(const LuaRef& other) : m_life(other.m_life)
{
    // A copy takes its own registry reference, so each object unrefs only its own. Copying nil or
    // a reference into a closed state leaves m_ref as LUA_REFNIL.
    if (lua_State* L = other.state(); L && other.m_ref != LUA_REFNIL)
    {
        other.push(L);
        m_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
}

LuaRef::LuaRef(LuaRef&& other) noexcept : m_life(std::move(other.m_life)), m_ref(other.m_ref)
{
    other.m_ref = LUA_REFNIL;
}

LuaRef& LuaRef::operator=(const LuaRef& other)
{
    if (this != &other)
        *this = LuaRef(other);
    return *this;
}

LuaRef& LuaRef::operator=(LuaRef&& other) noexcept
{
    if (this != &other)
    {
        // The old value moves into a temporary whose destructor releases its registry reference at
        // the end of the block.
        LuaRef old(std::move(*this));
        m_life = std::move(other.m_life);
        m_ref = other.m_ref;
        other.m_ref = LUA_REFNIL;
    }
    return *this;
}

LuaRef::~LuaRef()
{
    // After the state has closed there is no registry left to release into.
    if (lua_State* L = state(); L && m_ref != LUA_REFNIL)
        luaL_unref(L, LUA_REGISTRYINDEX, m_ref);
}

LuaRef LuaRef::fromStack(lua_State* L, int index)
{
    lua_pushvalue(L, index);
    return popFromStack(L);
}

LuaRef LuaRef::popFromStack(lua_State* L)
{
    LuaRef ref;
    ref.adoptTop(L);
    return ref;
}

LuaRef LuaRef::newTable(lua_State* L)
{
    lua_newtable(L);
    return popFromStack(L);
}

LuaRef LuaRef::getGlobal(lua_State* L, const char* name)
{
    return fromStack(L, LUA_GLOBALSINDEX)[name];
}

void LuaRef::adoptTop(lua_State* L)
{
    m_life = lifeOf(L);
    // luaL_ref pops the top value; a nil top yields LUA_REFNIL and takes no registry slot.
    m_ref = luaL_ref(L, LUA_REGISTRYINDEX);
}

lua_State* LuaRef::state() const noexcept
{
    return m_life && m_life->open ? m_life->main : nullptr;
}

lua_State* LuaRef::boundState() const
{
    lua_State* L = state();
    if (!L)
        throw LuaException(m_life ? "the Lua state is closed" : "attempt to use a nil value without a Lua state");
    // Four slots cover what operator[] and set push: value, key, assigned value and the helper
    // function.
    if (!lua_checkstack(L, 4))
        throw LuaException("stack overflow");
    return L;
}

void LuaRef::push(lua_State* L) const
{
    // L may be any thread of the state, since all of them share one registry.
    if (state() && m_ref != LUA_REFNIL)
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_ref);
    else
        lua_pushnil(L);
}

int LuaRef::type() const
{
    lua_State* L = state();
    if (!L || m_ref == LUA_REFNIL)
        return LUA_TNIL;
    push(L);
    int type = lua_type(L, -1);
    lua_pop(L, 1);
    return type;
}

int LuaRef::length() const
{
    lua_State* L = state();
    if (!L)
        return 0;
    push(L);
    int type = lua_type(L, -1);
    // lua_objlen is raw, so a __len metamethod is ignored.
    auto size = type == LUA_TTABLE || type == LUA_TSTRING ? static_cast<int>(lua_objlen(L, -1)) : 0;
    lua_pop(L, 1);
    return size;
}

LuaRef LuaRef::index(lua_State* L) const
{
    lua_pushcfunction(L, getField);
    // The stack becomes helper, table, key, so the pcall runs lua_gettable with its metamethods
    // protected.
    lua_insert(L, -3);
    if (lua_pcall(L, 2, 1, 0) != 0)
        throw LuaException::fromStack(L);
    return popFromStack(L);
}

void LuaRef::assign(lua_State* L) const
{
    lua_pushcfunction(L, setField);
    lua_insert(L, -4);
    if (lua_pcall(L, 3, 0, 0) != 0)
        throw LuaException::fromStack(L);
}

LuaRef LuaRef::call(lua_State* L, int argumentCount) const
{
    // Results beyond the first are dropped, and a missing one arrives as nil.
    if (lua_pcall(L, argumentCount, 1, 0) != 0)
        throw LuaException::fromStack(L);
    return popFromStack(L);
}
}
