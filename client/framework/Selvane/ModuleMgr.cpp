/*
 * Keeps four id sets for a scene's Lua modules (waiting to start, started, running, stopping) and
 * moves one module a step per frame through the scripts' callback table. Each frame, stopping
 * comes before starting and starting before entering, so old modules leave before new ones start.
 * Notifications call the table's function of the same name, with the table as first argument.
 */
#include "Selvane/ModuleMgr.h"

#include "Selvane/Baal.h"
#include "Selvane/DebugComp.h"

#include "Orrin/Format.h"
#include "luabridge/Namespace.h"

#include <vector>

namespace Selvane
{
namespace
{
std::shared_ptr<ModuleMgr> GetFrameworkModuleMgr()
{
    Baal* root = Baal::GetInstance();
    return root ? root->GetModuleMgr() : nullptr;
}
}

void ModuleMgr::RegisterCallback(luabridge::LuaRef callbacks)
{
    m_callbacks = std::move(callbacks);
    m_state.SetNextState(MS_READY);
}

void ModuleMgr::RequestStart(int id)
{
    // Ignored until the callback table is registered; a module that is already started or running
    // is not queued again.
    if (m_state.GetState() != MS_READY || m_started.contains(id) || m_running.contains(id))
        return;
    m_toStart.insert(id);
}

void ModuleMgr::RequestStop(int id)
{
    if (m_state.GetState() != MS_READY)
        return;
    // A module still waiting to start is only taken off the queue, so StartModule never runs for
    // it.
    if (m_toStart.erase(id) != 0)
        return;
    if (m_started.contains(id) || m_running.contains(id))
        m_stopping.insert(id);
}

void ModuleMgr::Process(float /*delta*/)
{
    if (m_state.Update() != MS_READY)
        return;

    if (!m_stopping.empty())
    {
        StopModules();
        return;
    }

    if (!m_toStart.empty())
    {
        // The smallest waiting id goes first; if StartModule throws, the id stays queued and is
        // tried again next frame, ahead of larger ids.
        int id = *m_toStart.begin();
        try
        {
            m_callbacks["StartModule"](m_callbacks, id, m_sceneParam);
            m_toStart.erase(id);
            m_started.insert(id);
        }
        catch (const luabridge::LuaException& error)
        {
            DebugComp::SendError(Orrin::Format("StartModule Fail: %s", error.what()));
        }
        return;
    }

    // Entering waits for SetEnterEnabled(true); a failing EnterModule leaves the id in the started
    // set for the next frame.
    if (!m_started.empty() && m_enterEnabled)
    {
        int id = *m_started.begin();
        try
        {
            m_callbacks["EnterModule"](m_callbacks, id, m_sceneParam);
            m_started.erase(id);
            m_running.insert(id);
        }
        catch (const luabridge::LuaException& error)
        {
            DebugComp::SendError(Orrin::Format("EnterModule Fail: %s", error.what()));
        }
    }
}

void ModuleMgr::StopModules()
{
    // The scripts may ask for more while they are asked.
    for (int id : std::vector<int>(m_stopping.begin(), m_stopping.end()))
    {
        try
        {
            // Anything but a table answer fails to index, and counts as a failed stop.
            luabridge::LuaRef answer = m_callbacks["IsReadyToStop"](m_callbacks, id);
            // The answer is {ready, goOn}: {false, true} skips this module and keeps it stopping,
            // while {false, false} ends the round so later ids wait too. With stopping {3, 5}, if
            // 3 answers {false, true} and 5 answers {true, ...}, only 5 is stopped.
            bool ready = answer[1].cast<bool>();
            bool goOn = answer[2].cast<bool>();
            if (!ready)
            {
                if (goOn)
                    continue;
                return;
            }
            m_callbacks["StopModule"](m_callbacks, id);
        }
        catch (const luabridge::LuaException& error)
        {
            DebugComp::SendError(Orrin::Format("StopModule Fail: %s", error.what()));
        }
        // Reached after StopModule or after any Lua error, so a module whose stop fails is still
        // dropped from every set.
        m_stopping.erase(id);
        m_started.erase(id);
        m_running.erase(id);
    }
}

template <class... Args>
void ModuleMgr::Notify(const char* name, const Args&... args)
{
    if (m_state.GetState() != MS_READY)
        return;
    try
    {
        // Lua errors here are swallowed without the report that start and stop errors get.
        m_callbacks[name](m_callbacks, args...);
    }
    catch (const luabridge::LuaException&)
    {}
}

void ModuleMgr::NotifyOnBaseConnected()
{
    Notify("NotifyOnBaseConnected");
}

void ModuleMgr::NotifyOnBaseDisConnected(int reason)
{
    Notify("NotifyOnBaseDisConnected", reason);
}

void ModuleMgr::NotifyOnBackClick()
{
    Notify("NotifyOnBackClick");
}

void ModuleMgr::NotifyOnAppEnterBackground()
{
    Notify("NotifyOnAppEnterBackground");
}

void ModuleMgr::NotifyOnAppEnterForeground()
{
    Notify("NotifyOnAppEnterForeground");
}

void ModuleMgr::NotifyOnChangeSceneStart(int id, int currentSceneId, int targetSceneId)
{
    Notify("NotifyOnChangeSceneStart", id, currentSceneId, targetSceneId);
}

void ModuleMgr::NotifyOnChangeSceneComplete(int id, int currentSceneId)
{
    Notify("NotifyOnChangeSceneComplete", id, currentSceneId);
}

void ModuleMgr::RegisterLua(lua_State* L)
{
    // Scripts reach the framework's instance through GetModuleMgr; RegisterCallback is the only
    // method they see.
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .addFunction("GetModuleMgr", &GetFrameworkModuleMgr)
        .beginClass<ModuleMgr>("ModuleMgr")
        .addConstructor<void (*)()>()
        .addFunction("RegisterCallback", &ModuleMgr::RegisterCallback)
        .endClass()
        .endNamespace();
}
}
