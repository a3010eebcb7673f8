// The scripts' side of game traffic: a typical game command table (the
// command type and a JSON text of 20 fields with a nested list of 14, as the
// scripts encode their moves) turned into a command and delivered back to a
// Lua handler; and one frame's drain of five queued game commands to Lua,
// to be read against a 16.7 ms frame.

#include "Selvane/CommandProcessor.h"
#include "Selvane/DeliveryQueue.h"

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <string>

namespace
{
// The channel keeps the last command built.
struct Channel
{
    static constexpr const char* ProcessorFunction = "Channel::GetCommandFromLuaTable";
    void HandOverCommand(const Vl2::Command& command) { last = command; }
    Vl2::Command last;
};

// A move as the scripts send it: 20 fields, one of them a list of 14 tiles.
const char Script[] = R"(
local fields = {}
for i = 1, 19 do fields[#fields + 1] = string.format('"field%02d":%d', i, i * 37) end
local tiles = {}
for i = 1, 14 do tiles[#tiles + 1] = tostring(i * 3) end
fields[#fields + 1] = '"hand":[' .. table.concat(tiles, ',') .. ']'
move = {m_type = 21, m_content = '{' .. table.concat(fields, ',') .. '}'}
received = 0
room = {OnCommand = function(self, type, text) received = received + #text end}
)";

class LuaFixture
{
public:
    LuaFixture() : L(luaL_newstate())
    {
        luaL_openlibs(L);
        if (luaL_dostring(L, Script) != 0)
            throw std::runtime_error(lua_tostring(L, -1));
        processor.SetCallback(luabridge::getGlobal(L, "room"));
    }
    ~LuaFixture()
    {
        processor.ClearCallbacks();
        lua_close(L);
    }

    lua_State* L;
    Channel channel;
    Selvane::CommandProcessor<Channel> processor{"Bench", &channel};
};

void BM_GameCommandTableToCommandAndBack(benchmark::State& state)
{
    LuaFixture lua;
    const luabridge::LuaRef move = luabridge::getGlobal(lua.L, "move");
    for (auto _ : state)
    {
        lua.processor.SendCommand(move);
        Vl2::Command received = lua.channel.last.Clone();
        lua.processor.DispatchCommand(received);
    }
    state.SetLabel(std::to_string(lua.channel.last.GetContentLength()) + " content bytes");
}
BENCHMARK(BM_GameCommandTableToCommandAndBack);

// One frame: five game commands waiting (each a copy of the received
// command, as the SDK's thread queues them) delivered to the Lua handler.
void BM_TickDeliveringFiveQueuedCommands(benchmark::State& state)
{
    LuaFixture lua;
    lua.processor.SendCommand(luabridge::getGlobal(lua.L, "move"));
    const Vl2::Command received = lua.channel.last;
    Selvane::DeliveryQueue queue;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (std::size_t i = 0; i < Selvane::DeliveryQueue::PerTick; ++i)
            queue.Push([&lua, copy = received.Clone()]() mutable { lua.processor.DispatchCommand(copy); });
        state.ResumeTiming();
        queue.Drain("Bench", 0);
    }
}
BENCHMARK(BM_TickDeliveringFiveQueuedCommands);
}

BENCHMARK_MAIN();
