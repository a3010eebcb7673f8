#pragma once

#include "Selvane/IComp.h"
#include "Selvane/StateHolder.h"

#include "luabridge/LuaRef.h"

#include <set>

struct lua_State;

namespace Selvane
{
// Drives the game's Lua modules through the callback table the scripts
// register: starts the modules of a new scene one per frame, lets them enter
// once entering is enabled, one per frame, and stops the old scene's modules
// once each says it is ready. Main thread only.
class ModuleMgr : public IProcess
{
public:
    // 1 made; 2 entry scripts running; 3 callback table registered.
    enum State
    {
        MS_MADE = 1,
        MS_LOADING = 2,
        MS_READY = 3,
    };

    ModuleMgr() = default;

    // Lua: keeps the table and asks for state 3.
    void RegisterCallback(luabridge::LuaRef callbacks);

    // From state 3 on: a module neither started nor running waits to be started.
    void RequestStart(int id);
    // From state 3 on: a module that is running, started or still waiting to
    // start is stopped, so that none leaks into the next scene. One that never
    // got "StartModule" is simply dropped.
    void RequestStop(int id);
    bool IsAllStopped() const { return m_stopping.empty(); }
    void SetSceneParam(const luabridge::LuaRef& param) { m_sceneParam = param; }
    void SetEnterEnabled(bool enabled) { m_enterEnabled = enabled; }
    StateHolder& GetStateHolder() { return m_state; }

    void Process(float delta) override;

    // Each calls the callback function of the same name in state 3; Lua errors are dropped.
    void NotifyOnBaseConnected();
    void NotifyOnBaseDisConnected(int reason);
    void NotifyOnBackClick();
    void NotifyOnAppEnterBackground();
    void NotifyOnAppEnterForeground();
    void NotifyOnChangeSceneStart(int id, int currentSceneId, int targetSceneId);
    void NotifyOnChangeSceneComplete(int id, int currentSceneId);

    // Registers the Lua class "ModuleMgr" and the function "GetModuleMgr" in the namespace Selvane.
    static void RegisterLua(lua_State* L);

private:
    void StopModules();
    template <class... Args>
    void Notify(const char* name, const Args&... args);

    StateHolder m_state{MS_MADE};
    std::set<int> m_toStart;
    std::set<int> m_started;
    std::set<int> m_stopping;
    std::set<int> m_running;
    luabridge::LuaRef m_callbacks;
    luabridge::LuaRef m_sceneParam;
    bool m_enterEnabled = false;
};
}
