#pragma once

struct lua_State;

// The engine's Lua modules (tolua tables). Each extends the tables that the
// earlier ones made, so the order of registration matters.
namespace cocos2d
{
// Part of the state's set-up, in this order: the core classes ("cc"), the
// OpenGL table ("gl"), the core manual additions, the experimental table ("ccexp").
void registerCoreBindings(lua_State* L);

// Registered by the application once the script key is set.
// The network module: preloads "socket.core", "mime.core" and the socket library's Lua modules.
void registerNetworkModule(lua_State* L);
// Cocos Studio ("ccs"): the action timeline and its callback additions.
void registerCocoStudioModule(lua_State* L);
// The user-interface widgets ("ccui") and their additions.
void registerUiModule(lua_State* L);
}
