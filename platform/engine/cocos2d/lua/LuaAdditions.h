#pragma once

struct lua_State;

// The application's additions to the engine's bindings: bold text, the
// platform font name, clipboard copy, frame-animated particles, rich text that
// reports link clicks and the timeline's animation callbacks.
namespace cocos2d
{
void registerCoreAdditions(lua_State* L);
void registerUiAdditions(lua_State* L);
void registerStudioAdditions(lua_State* L);
// The director (running scene, end) and the screen capture.
void registerDirectorAdditions(lua_State* L);
}
