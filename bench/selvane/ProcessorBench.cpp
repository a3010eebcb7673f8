/*
 * Times one Processor tick over native idle processes and empty Lua modules, paired one each per
 * id from 1 to the benchmark's argument; the processor lives in an inner scope so it is gone
 * before the Lua engine is destroyed.
 */
#include "Selvane/IComp.h"
#include "Selvane/Processor.h"

#include "cocos2d/ScriptSupport.h"
#include "cocos2d/lua/LuaEngine.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <memory>

namespace
{
class IdleProcess : public Selvane::IProcess
{
public:
    void Process(float delta) override { benchmark::DoNotOptimize(delta); }
};

// One frame's tick with 20 native processes and 20 Lua processor modules that
// do nothing: the framework's own cost per frame.
void BM_ProcessorTick(benchmark::State& state)
{
    auto count = static_cast<int>(state.range(0));
    lua_State* L = cocos2d::LuaEngine::getInstance()->getLuaStack()->getLuaState();
    {
        Selvane::Processor processor;
        for (int id = 1; id <= count; ++id)
        {
            processor.AddProcess(id, std::make_shared<IdleProcess>());
            // The chunk leaves the returned table on the Lua stack, and popFromStack takes it off
            // as the module.
            luaL_dostring(L, "return { Process = function(self, delta) end }");
            processor.AddProcessorModule(id, luabridge::LuaRef::popFromStack(L));
        }
        // The untimed first tick keeps whatever a first tick costs out of the measured loop.
        processor.Tick(0);
        for (auto _ : state)
            processor.Tick(1.0f / 60);
    }
    // Runs after the processor's scope closes, so the module references it holds never outlive the
    // Lua state.
    cocos2d::LuaEngine::destroyInstance();
}
BENCHMARK(BM_ProcessorTick)->Arg(20)->Unit(benchmark::kMicrosecond);
}

BENCHMARK_MAIN();
