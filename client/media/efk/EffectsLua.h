#pragma once

struct lua_State;

namespace efk
{
// Registers the Lua namespace "efk" with the classes EffectManager and
// EffectEmitter (both engine nodes). The engine's classes must be registered first.
void RegisterLuaBindings(lua_State* L);
}
