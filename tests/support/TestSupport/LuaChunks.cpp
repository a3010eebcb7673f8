#include "TestSupport/LuaChunks.h"

#include <lua.hpp>

#include <cstdio>

namespace TestSupport
{
namespace
{
// Pops the value on top of the stack as a text.
std::string PopText(lua_State* L)
{
    const char* text = lua_tostring(L, -1);
    std::string result = text ? text : std::string("(a ") + luaL_typename(L, -1) + " value)";
    lua_pop(L, 1);
    return result;
}

// Runs the chunk with the given number of results; false with the error text on top when it fails.
bool Call(lua_State* L, const std::string& code, int results)
{
    return luaL_loadstring(L, code.c_str()) == 0 && lua_pcall(L, 0, results, 0) == 0;
}
}

std::string RunLua(lua_State* L, const std::string& code)
{
    return Call(L, code, 0) ? std::string() : PopText(L);
}

std::string EvalLua(lua_State* L, const std::string& expression)
{
    if (!Call(L, "return tostring(" + expression + ")", 1))
        return "error: " + PopText(L);
    return PopText(L);
}

std::string LuaLiteral(const std::string& bytes)
{
    std::string literal = "\"";
    for (const char c : bytes)
    {
        // three digits, so that a digit after the escape is not taken into it
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\%03u", static_cast<unsigned>(static_cast<unsigned char>(c)));
        literal += escape;
    }
    return literal + "\"";
}

std::string FailingModuleScene(const std::string& error)
{
    return "entered = 0\n"
           "Selvane.GetModuleMgr():RegisterCallback({\n"
           "  StartModule = function(self, id, p) end,\n"
           "  EnterModule = function(self, id, p)\n"
           "    entered = entered + 1\n"
           "    error(" +
           error +
           ")\n"
           "  end,\n"
           "  IsReadyToStop = function(self, id) return {true} end,\n"
           "  StopModule = function(self, id) end,\n"
           "})\n"
           "local core = Selvane.GetCore()\n"
           "core:AddSceneModules(1, {}, {10})\n"
           "core:ChangeScene(1, 'first')\n";
}
}
