#pragma once

#include <string>

struct lua_State;

// Running Lua text in tests, with Lua's error text as the result of a failure.
namespace TestSupport
{
// Runs a chunk; the empty text on success, else Lua's error text.
std::string RunLua(lua_State* L, const std::string& code);

// tostring() of an expression, or "error: " and Lua's error text.
std::string EvalLua(lua_State* L, const std::string& expression);

// A Lua string literal of the bytes, every one written as a decimal escape,
// so that zero bytes and control bytes reach the script as they are.
std::string LuaLiteral(const std::string& bytes);

// An entry script's scene whose one module fails to enter, raising the Lua
// expression `error` at each try; the module manager tries it again every
// frame. The tries are counted in the global "entered".
std::string FailingModuleScene(const std::string& error);
}
