#pragma once

#include "TestSupport/LuaChunks.h"

#include <lua.hpp>

#include <string>

// One fresh Lua state with the standard libraries, closed at the end of a test.
class LuaTestState
{
public:
    LuaTestState() : L(luaL_newstate()) { luaL_openlibs(L); }
    ~LuaTestState()
    {
        if (L)
            lua_close(L);
    }
    LuaTestState(const LuaTestState&) = delete;
    LuaTestState& operator=(const LuaTestState&) = delete;

    void Close()
    {
        lua_close(L);
        L = nullptr;
    }

    // Runs a chunk; the empty text on success, else Lua's error text.
    std::string Run(const std::string& code) { return TestSupport::RunLua(L, code); }

    // tostring() of an expression, or "error: " and Lua's error text.
    std::string Eval(const std::string& expression) { return TestSupport::EvalLua(L, expression); }

    lua_State* L;
};
