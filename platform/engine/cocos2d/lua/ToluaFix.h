#pragma once

#include <string>
#include <typeindex>
#include <unordered_map>

struct lua_State;

// The engine's additions to tolua: Lua functions kept by reference id for
// native callbacks (handlers), and engine objects whose Lua values are
// invalidated when the objects are destroyed.
namespace cocos2d
{
class Ref;

// Creates the reference tables in a new state.
void toluafixOpen(lua_State* L);

// Keeps the function at index and returns its new id; 0 when the value is no function.
int toluafixRefFunction(lua_State* L, int index);
// Pushes the function kept under the id, or nil.
void toluafixGetFunction(lua_State* L, int id);
void toluafixRemoveFunction(lua_State* L, int id);

// Pushes the object as a value of the Lua class typeName, or of the class
// registered for its dynamic type when typeName is null; nil for null.
void toluafixPushObject(lua_State* L, Ref* object, const char* typeName);
// The object's Lua value stops pointing at it (its methods then see no object).
void toluafixRemoveObject(lua_State* L, Ref* object);

// The engine's table of known type names: native class → Lua class name.
std::unordered_map<std::type_index, std::string>& luaTypeNames();
}
