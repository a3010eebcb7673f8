/*
 * Builds the Lua tables behind the registration API. Each bound class has an object metatable
 * stored in the registry under its class key. That metatable links the class table and the
 * methods, getters and setters tables, and its __index and __newindex closures hold those tables
 * as upvalues and read them raw. openClass reuses an existing metatable, so reopening a class adds
 * members to the same tables. Namespace keeps a chain of tables from _G, creating missing ones on
 * the way.
 */
#include "luabridge/Namespace.h"

namespace luabridge
{
namespace detail
{
namespace
{
// __index of objects: a method, else a property getter, else nil.
int indexObject(lua_State* L)
{
    // Methods come first, so a name found in both methods and getters resolves to the method.
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));
    if (!lua_isnil(L, -1))
        return 1;
    lua_pop(L, 1);
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(2));
    // Neither table has the key, so the nil already on the stack is returned.
    if (lua_isnil(L, -1))
        return 1;
    // The getter is called with the object as its only argument.
    lua_pushvalue(L, 1);
    lua_call(L, 1, 1);
    return 1;
}

// __newindex of objects: only properties with a setter take values.
int newIndexObject(lua_State* L)
{
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));
    // Names without a setter, methods and read-only properties among them, raise an error.
    if (lua_isnil(L, -1))
        return luaL_error(L, "no writable member '%s'", lua_isstring(L, 2) ? lua_tostring(L, 2) : luaL_typename(L, 2));
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 3);
    lua_call(L, 2, 0);
    return 0;
}

int collectObject(lua_State* L)
{
    // Running the destructor releases the owner shared_ptr; Lua frees the block itself.
    static_cast<Userdata*>(lua_touserdata(L, 1))->~Userdata();
    return 0;
}

LuaRef newTable(lua_State* L)
{
    lua_newtable(L);
    return LuaRef::popFromStack(L);
}

LuaRef rawGet(lua_State* L, const LuaRef& table, const char* name)
{
    table.push(L);
    lua_pushstring(L, name);
    lua_rawget(L, -2);
    LuaRef value = LuaRef::popFromStack(L);
    lua_pop(L, 1);
    return value;
}

void rawSetRef(lua_State* L, const LuaRef& table, const char* name, const LuaRef& value)
{
    value.push(L);
    rawSet(L, table, name);
}

ClassTables createClass(lua_State* L, const void* key, const std::string& fullName)
{
    // The five tables appear in ClassTables field order: class table, object metatable, methods,
    // getters, setters.
    ClassTables tables{newTable(L), newTable(L), newTable(L), newTable(L), newTable(L)};
    const LuaRef& meta = tables.metatable;

    tables.classTable.push(L);
    lua_newtable(L); // the class table's own metatable; __call once a constructor is added
    lua_setmetatable(L, -2);
    lua_pop(L, 1);

    rawSetRef(L, meta, "__class", tables.classTable);
    rawSetRef(L, meta, "__methods", tables.methods);
    rawSetRef(L, meta, "__getters", tables.getters);
    rawSetRef(L, meta, "__setters", tables.setters);
    lua_pushlstring(L, fullName.data(), fullName.size());
    rawSet(L, meta, "__name");
    lua_pushboolean(L, false); // scripts must not reach (and call) __gc
    rawSet(L, meta, "__metatable");
    lua_pushcfunction(L, collectObject);
    rawSet(L, meta, "__gc");
    tables.methods.push(L);
    tables.getters.push(L);
    // indexObject sees methods as upvalue 1 and getters as upvalue 2.
    lua_pushcclosure(L, indexObject, 2);
    rawSet(L, meta, "__index");
    tables.setters.push(L);
    lua_pushcclosure(L, newIndexObject, 1);
    rawSet(L, meta, "__newindex");

    // This registry slot is the one openClass checks on later calls for the same key.
    lua_pushlightuserdata(L, const_cast<void*>(key));
    meta.push(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return tables;
}
}

void rawSet(lua_State* L, const LuaRef& table, const char* name)
{
    // The value comes in on top. After the inserts the stack is table, name, value, so lua_rawset
    // stores table[name] = value and the final pop drops the table.
    table.push(L);
    lua_insert(L, -2);
    lua_pushstring(L, name);
    lua_insert(L, -2);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

ClassTables openClass(lua_State* L, const void* key, const LuaRef& scope, const char* name, const std::string& fullName)
{
    lua_pushlightuserdata(L, const_cast<void*>(key));
    lua_rawget(L, LUA_REGISTRYINDEX);
    LuaRef meta = LuaRef::popFromStack(L);
    // A table under the key means the class was opened before, so its subtables are read back from
    // the metatable fields.
    ClassTables tables = meta.isTable() ? ClassTables{rawGet(L, meta, "__class"), meta, rawGet(L, meta, "__methods"),
                                              rawGet(L, meta, "__getters"), rawGet(L, meta, "__setters")}
                                        : createClass(L, key, fullName);
    // The class table is stored into the scope on every call, including a reopening under another
    // scope or name.
    rawSetRef(L, scope, name, tables.classTable);
    return tables;
}

void setConstructor(lua_State* L, const LuaRef& classTable)
{
    // The constructor is already on top. The stack becomes constructor, class table, metatable, so
    // -3 copies the constructor, and all three are popped.
    classTable.push(L);
    lua_getmetatable(L, -1);
    lua_pushvalue(L, -3);
    lua_setfield(L, -2, "__call");
    lua_pop(L, 3);
}

void pushCallableMetatable(lua_State* L, const void* key, lua_CFunction destroy)
{
    lua_pushlightuserdata(L, const_cast<void*>(key));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1))
        return;
    lua_pop(L, 1);
    lua_createtable(L, 0, 2);
    lua_pushcfunction(L, destroy);
    lua_setfield(L, -2, "__gc");
    lua_pushboolean(L, false);
    lua_setfield(L, -2, "__metatable");
    lua_pushlightuserdata(L, const_cast<void*>(key));
    // The rawset consumes this copy, which leaves the new metatable on top for the caller.
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}
}

Namespace::Namespace(lua_State* L) : m_L(L)
{
    m_tables.push_back(LuaRef::fromStack(L, LUA_GLOBALSINDEX));
}

Namespace getGlobalNamespace(lua_State* L)
{
    return Namespace(L);
}

Namespace Namespace::beginNamespace(const char* name) const
{
    Namespace child(*this);
    m_tables.back().push(m_L);
    lua_pushstring(m_L, name);
    lua_rawget(m_L, -2);
    // A non-table value under the name is replaced by a new table, set without metamethods.
    if (!lua_istable(m_L, -1))
    {
        lua_pop(m_L, 1);
        lua_newtable(m_L);
        lua_pushstring(m_L, name);
        lua_pushvalue(m_L, -2);
        lua_rawset(m_L, -4);
    }
    child.m_tables.push_back(LuaRef::popFromStack(m_L));
    lua_pop(m_L, 1);
    child.m_names.emplace_back(name);
    return child;
}

Namespace Namespace::endNamespace() const
{
    Namespace parent(*this);
    // Ending at _G keeps the global table, so m_tables.back() stays valid.
    if (parent.m_tables.size() > 1)
    {
        parent.m_tables.pop_back();
        parent.m_names.pop_back();
    }
    return parent;
}

Namespace& Namespace::addCFunction(const char* name, lua_CFunction function)
{
    lua_pushcfunction(m_L, function);
    detail::rawSet(m_L, m_tables.back(), name);
    return *this;
}

std::string Namespace::qualify(const char* name) const
{
    std::string full;
    // Enclosing names are joined with dots: names {"A", "B"} and "C" give "A.B.C".
    for (const auto& part : m_names)
        full += part + ".";
    return full + name;
}
}
