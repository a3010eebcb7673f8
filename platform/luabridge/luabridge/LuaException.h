#pragma once

#include <exception>
#include <string>

struct lua_State;

namespace luabridge
{
// A failed protected call into Lua, carrying Lua's error text.
class LuaException : public std::exception
{
public:
    explicit LuaException(std::string message) : m_message(std::move(message)) {}

    // Takes the error object from the top of the stack (popping it). Texts and
    // numbers give their text; anything else gives "missing error".
    static LuaException fromStack(lua_State* L);

    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};
}
