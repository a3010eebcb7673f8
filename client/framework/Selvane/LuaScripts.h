#pragma once

#include "luabridge/LuaRef.h"

#include <array>
#include <string>

struct lua_State;

// The framework's access to the engine's Lua state, where every script runs.
namespace Selvane
{
// The state of the engine's Lua engine (made on first use).
lua_State* GetEngineLuaState();

// The global of that name in the engine's Lua state; nil when there is none.
luabridge::LuaRef GetLuaGlobal(const std::string& name);

enum class ScriptOutcome
{
    Ran,
    NotFound,
    // Found, but it did not load (compile or decipher) or raised an error
    // while running; the engine log has said which.
    Failed,
};

// Runs a script such as "SelvaneLua/main.lua" through the engine's Lua engine.
// A copy in the writable folder, with any of the extensions ".dat", ".luac" or
// ".lua", wins over the one found through the search paths; a script found
// nowhere is skipped without a word.
ScriptOutcome LoadLuaScript(const std::string& path);

// The files a script such as "SelvaneLua/main.lua" may be: with ".dat",
// ".luac" or ".lua".
std::array<std::string, 3> LuaScriptFiles(const std::string& path);

// Whether `folder` (ending in "/") holds such a script, with any of those
// extensions, where LoadLuaScript finds it in a folder that is both the
// writable folder and the resource root.
bool HasLuaScript(const std::string& folder, const std::string& path);
}
