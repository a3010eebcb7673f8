#pragma once

struct lua_State;

// What the client adds to the engine's Lua state before any script runs.
namespace Selvane
{
// The engine modules the scripts use, registered in this order once the script
// key and sign are set: the network module (socket preloads), Cocos Studio,
// the user-interface widgets, Spine; then the "cjson" preload.
void registerScriptModules(lua_State* L);

// Makes require("cjson") open lua-cjson.
void preloadCjson(lua_State* L);
}
