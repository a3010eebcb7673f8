#pragma once

#include "Selvane/IComp.h"
#include "Selvane/LuaScripts.h"
#include "Selvane/StateHolder.h"

#include "luabridge/LuaRef.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

struct lua_State;

namespace cocos2d
{
class EventListenerCustom;
}

namespace Selvane
{
class CompMgr;
class ModuleMgr;
class SceneFactory;

// What a scene needs: its component ids and its Lua module ids.
struct SceneModules
{
    std::vector<int> comps;
    std::vector<int> modules;
};

// The scene state machine. Waits for the start-up components, runs the entry
// scripts, then carries out each scene change the scripts ask for as the fixed
// states 4 to 11, one frame or more each, and returns to idle (3). Every state
// it asks for is reported to the scripts' listener. Main thread only.
class CoreStrategy : public IProcess
{
public:
    enum State
    {
        CS_WAIT_FIRST_COMPS = 0,
        CS_IDLE = 3,
        CS_STOP_MODULES = 4,
        CS_RELEASE_COMPS = 5,
        CS_SWITCH_SCENE = 6,
        CS_SCENE_ENTERED = 7,
        CS_ADD_COMPS = 8,
        CS_START_MODULES = 9,
        CS_COMPLETE = 10,
        CS_ENTER = 11,
    };

    static constexpr const char* PreLoadScript = "SelvaneLua/PreLoad.lua";
    static constexpr const char* MainScript = "SelvaneLua/main.lua";

    // A strategy made without the managers (from Lua) only records requests.
    explicit CoreStrategy(std::shared_ptr<CompMgr> compMgr = nullptr, std::shared_ptr<ModuleMgr> moduleMgr = nullptr);
    ~CoreStrategy() override;

    // Starts at once when idle; otherwise waits for the next idle frame, the
    // last request winning. A waiting request for scene 0 counts as none.
    void ChangeScene(int sceneId, luabridge::LuaRef param);
    // Lua: the array parts of the two tables; an id equal to the one before it is dropped.
    void AddSceneModules(int sceneId, luabridge::LuaRef comps, luabridge::LuaRef modules);
    int GetCurrentSceneId() const { return m_currentSceneId; }
    // Lua: the table whose function "OnChangeSceneStateUpdated" (target scene id, state) hears every state change.
    void ListenChangeSceneState(luabridge::LuaRef listener);

    void SetState(int state);
    int GetState() const { return m_state.GetState(); }

    // Told when the entry script is missing or fails (see StartSettings).
    void SetEntryScriptFailure(std::function<void(ScriptOutcome)> onFailure)
    {
        m_onEntryScriptFailed = std::move(onFailure);
    }
    // Told just before the entry scripts run (see StartSettings).
    void SetEntryScriptsStart(std::function<void()> onStart) { m_onEntryScriptsStart = std::move(onStart); }

    void Process(float delta) override;

    // Registers the Lua class "CoreStrategy" and the function "GetCore" in the namespace Selvane.
    static void RegisterLua(lua_State* L);

private:
    void DoChangeScene(int sceneId, luabridge::LuaRef param);
    void NotifyChangeSceneStart();
    void SwitchScene();
    void OnBaseSceneEnter();
    void NotifyChangeSceneComplete();
    void ForgetEnterListener();
    const SceneModules& SceneOf(int sceneId) const;

    StateHolder m_state{CS_WAIT_FIRST_COMPS};
    int m_currentSceneId = 0;
    luabridge::LuaRef m_currentSceneParam;
    int m_targetSceneId = 0;
    luabridge::LuaRef m_targetSceneParam;
    cocos2d::EventListenerCustom* m_enterListener = nullptr;
    std::map<int, SceneModules> m_scenes;
    std::vector<int> m_modulesToStop;
    std::vector<int> m_modulesToStart;
    std::vector<int> m_compsToRelease;
    std::vector<int> m_compsToAdd;
    std::shared_ptr<SceneFactory> m_sceneFactory;
    bool m_changedFromScene = false;
    int m_pendingSceneId = 0;
    luabridge::LuaRef m_pendingSceneParam;
    luabridge::LuaRef m_listener;
    std::shared_ptr<CompMgr> m_compMgr;
    std::shared_ptr<ModuleMgr> m_moduleMgr;
    std::function<void(ScriptOutcome)> m_onEntryScriptFailed;
    std::function<void()> m_onEntryScriptsStart;
};
}
