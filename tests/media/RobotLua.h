#pragma once

#include <Drovik/RobotState.h>

#include <lua.hpp>

#include <array>
#include <string>
#include <vector>

// Running small scripts against the robot's Lua class, and looking at the robot's whole state.
namespace Drovik::Test
{
// Runs a chunk; the empty text on success, else Lua's error text.
inline std::string Run(lua_State* L, const std::string& code)
{
    if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0)
    {
        std::string error = lua_tostring(L, -1);
        lua_pop(L, 1);
        return error;
    }
    return {};
}

// tostring() of an expression, or "error: " and Lua's error text.
inline std::string Eval(lua_State* L, const std::string& expression)
{
    const std::string code = "return tostring(" + expression + ")";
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

// A Lua list constructor: "{1,2,255}".
template <std::size_t N>
std::string LuaList(const std::array<std::uint8_t, N>& tiles)
{
    std::string text = "{";
    for (std::size_t i = 0; i < N; ++i)
        text += (i ? "," : "") + std::to_string(tiles[i]);
    return text + "}";
}

// A Lua list of n copies of the value.
inline std::string LuaList(std::size_t n, int value)
{
    std::string text = "{";
    for (std::size_t i = 0; i < n; ++i)
        text += (i ? "," : "") + std::to_string(value);
    return text + "}";
}

// Every field of the state in one row, to see that a refused call changed nothing.
inline std::vector<int> Snapshot(const RobotState& s)
{
    std::vector<int> row{s.m_bWhoOnMySelf, s.m_bComputerDesertPlayerCanDo, s.m_bPlayDup};
    auto add = [&row](const auto& values) { row.insert(row.end(), values.begin(), values.end()); };
    for (const PlayerRecord& p : s.m_players)
    {
        add(p.m_aucHandCard);
        add(p.m_aucCheaCard);
        add(p.m_aucOpenCard);
        add(p.m_aucSeaCard);
        add(p.m_aucListenCard);
        row.insert(row.end(), {p.m_ucOpenCardPoint, p.m_ucSeaCardPoint, p.m_ucListenCardPoint, p.m_bListenFlag});
    }
    add(s.m_aucDolaCard);
    add(s.m_aucCanSoCard);
    add(s.m_aucLastChanceOverCard);
    row.insert(
        row.end(), {s.m_ucDolaCardPoint, s.m_bPlayerCanChi, s.m_bPlayerCanPon, s.m_bPlayerCanGun, s.m_bPlayerCanListen,
                       s.m_bPlayerCanWho, s.m_iTakeSide, s.m_ucLastChanceOverPoint, s.m_ucChiMode, s.m_bWindHand});
    return row;
}
}
