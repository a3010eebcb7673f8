/*
 * Ticks native processes and Lua module tables every frame from the engine scheduler. Additions
 * and removals from any thread are queued under the mutex and applied at the start of the next
 * tick, so the lists never change while they are walked. Native processes run before Lua modules;
 * an error in one is reported and the rest still run.
 */
#include "Selvane/Processor.h"

#include "Selvane/DebugComp.h"
#include "Selvane/IComp.h"

#include "Orrin/Format.h"
#include "cocos2d/Director.h"
#include "cocos2d/Scheduler.h"
#include "luabridge/Namespace.h"

#include <algorithm>
#include <exception>

namespace Selvane
{
namespace
{
// module.Process(module, delta), with the field looked up inside the protected
// call so that a failing __index is caught too.
int CallModuleProcess(lua_State* L)
{
    // Stack slot 1 holds the module and slot 2 the delta; the Process result is dropped because
    // the caller asks for none.
    lua_getfield(L, 1, "Process");
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_call(L, 2, 1);
    return 0;
}
}

void Processor::AddProcess(int id, std::shared_ptr<IProcess> process)
{
    std::lock_guard lock(m_mutex);
    // An add or remove of an id cancels any queued request of the opposite kind, so the last
    // request before a tick wins; try_emplace keeps the first object queued for an id.
    m_pendingAdditions.try_emplace(id, std::move(process));
    m_pendingRemovals.erase(id);
    m_pendingChanged = true;
}

void Processor::RemoveProcess(int id, std::shared_ptr<IProcess> process)
{
    std::lock_guard lock(m_mutex);
    m_pendingRemovals.try_emplace(id, std::move(process));
    m_pendingAdditions.erase(id);
    m_pendingChanged = true;
}

void Processor::AddProcessorModule(int id, luabridge::LuaRef module)
{
    std::lock_guard lock(m_mutex);
    m_pendingModuleAdditions.try_emplace(id, std::move(module));
    if (auto found = std::find(m_pendingModuleRemovals.begin(), m_pendingModuleRemovals.end(), id);
        found != m_pendingModuleRemovals.end())
        m_pendingModuleRemovals.erase(found);
    m_pendingChanged = true;
}

void Processor::RemoveProcessorModule(int id)
{
    std::lock_guard lock(m_mutex);
    // Removals are held in a vector, so removing the same id twice queues it twice and each erase
    // is simply repeated.
    m_pendingModuleRemovals.push_back(id);
    m_pendingModuleAdditions.erase(id);
    m_pendingChanged = true;
}

void Processor::ApplyPending()
{
    for (const auto& [id, process] : m_pendingRemovals)
        m_processes.erase(id);
    for (const auto& [id, process] : m_pendingAdditions)
        m_processes.try_emplace(id, process);
    for (int id : m_pendingModuleRemovals)
        m_modules.erase(id);
    for (const auto& [id, module] : m_pendingModuleAdditions)
        m_modules.try_emplace(id, module);
    m_pendingChanged = false;
}

void Processor::Tick(float delta)
{
    std::lock_guard lock(m_mutex);
    if (m_pendingChanged)
        ApplyPending();

    for (const auto& [id, process] : m_processes)
    {
        // removed by an earlier process of this tick
        if (!m_pendingRemovals.empty() && m_pendingRemovals.contains(id))
            continue;
        try
        {
            process->Process(delta);
        }
        catch (const std::exception& error)
        {
            DebugComp::ReportError(
                "Selvane::Processor::Tick", __LINE__, Orrin::Format("process %d: %s", id, error.what()));
        }
    }

    for (const auto& [id, module] : m_modules)
    {
        lua_State* L = module.state();
        if (!L)
            continue;
        // The field lookup runs inside CallModuleProcess under pcall, so a missing Process field
        // or a throwing __index is reported like any runtime error instead of escaping the tick.
        lua_pushcfunction(L, &CallModuleProcess);
        module.push(L);
        lua_pushnumber(L, delta);
        if (lua_pcall(L, 2, 0, 0) != 0)
        {
            auto error = luabridge::LuaException::fromStack(L);
            DebugComp::ReportError(
                "Selvane::Processor::Tick", __LINE__, Orrin::Format("module %d: %s", id, error.what()));
        }
    }
}

void Processor::Schedule()
{
    std::lock_guard lock(m_mutex);
    // Repeated calls register the tick only once; Unschedule clears the flag, so a later Schedule
    // registers it again.
    if (m_scheduled)
        return;
    m_scheduled = true;
    // Interval 0: every frame, whenever the framework starts.
    cocos2d::Director::getInstance()->getScheduler()->schedule(CC_SCHEDULE_SELECTOR(Processor::Tick), this, 0, false);
}

void Processor::Unschedule()
{
    std::lock_guard lock(m_mutex);
    if (!m_scheduled)
        return;
    m_scheduled = false;
    cocos2d::Director::getInstance()->getScheduler()->unschedule(CC_SCHEDULE_SELECTOR(Processor::Tick), this);
}

void Processor::RegisterLua(lua_State* L)
{
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .beginClass<Processor>("Processor")
        .addConstructor<void (*)()>()
        .addFunction("AddProcessorModule", &Processor::AddProcessorModule)
        .addFunction("RemoveProcessorModule", &Processor::RemoveProcessorModule)
        .endClass()
        .endNamespace();
}
}
