#pragma once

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
    std::string Run(const std::string& code)
    {
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0)
        {
            std::string error = lua_tostring(L, -1);
            lua_pop(L, 1);
            return error;
        }
        return {};
    }

    // Runs a chunk that returns one value and gives tostring() of it, or
    // "error: " and Lua's error text.
    std::string Eval(const std::string& expression)
    {
        std::string code = "return tostring(" + expression + ")";
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0)
        {
            std::string error = "error: " + std::string(lua_tostring(L, -1));
            lua_pop(L, 1);
            return error;
        }
        std::string result = lua_tostring(L, -1);
        lua_pop(L, 1);
        return result;
    }

    lua_State* L;
};
