/*
 * Runs the scene life cycle one state per Process call. Once the start-up components are
 * initialised, it runs the entry scripts. Each scene change then computes, from the two scenes'
 * registered lists, which modules to stop and start and which components to release and add. The
 * states stop modules, release components, switch or relabel the engine scene, purge caches, add
 * components, start modules, enable component starts and finally module entry, each waiting on the
 * managers before SetState moves on. Requests made mid-change are held in m_pendingSceneId and
 * taken up in the idle state.
 */
#include "Selvane/CoreStrategy.h"

#include "Selvane/Baal.h"
#include "Selvane/BaseScene.h"
#include "Selvane/CompIds.h"
#include "Selvane/CompMgr.h"
#include "Selvane/LuaScripts.h"
#include "Selvane/ModuleMgr.h"

#include "Orrin/Trace.h"
#include "cocos2d/Caches.h"
#include "cocos2d/Director.h"
#include "cocos2d/EventDispatcher.h"
#include "cocos2d/FileUtils.h"
#include "cocos2d/TextureCache.h"
#include "luabridge/Namespace.h"

#include <algorithm>

namespace Selvane
{
namespace
{
// Returns null (nil in Lua) until the framework root exists.
std::shared_ptr<CoreStrategy> GetFrameworkCore()
{
    Baal* root = Baal::GetInstance();
    return root ? root->GetCore() : nullptr;
}

bool Contains(const std::vector<int>& list, int id)
{
    return std::find(list.begin(), list.end(), id) != list.end();
}

// The items of from that are not in other, in the order of from.
std::vector<int> Without(const std::vector<int>& from, const std::vector<int>& other)
{
    std::vector<int> result;
    for (int id : from)
    {
        if (!Contains(other, id))
            result.push_back(id);
    }
    return result;
}

// Reads indices 1 to the table's length; anything that is not a table yields an empty list. Only
// an id equal to the one just before it is dropped: {8, 8, 3, 8} gives {8, 3, 8}.
std::vector<int> ReadIds(const luabridge::LuaRef& table)
{
    std::vector<int> ids;
    if (!table.isTable())
        return ids;
    int length = table.length();
    for (int i = 1; i <= length; ++i)
    {
        int id = table[i].cast<int>();
        if (ids.empty() || ids.back() != id)
            ids.push_back(id);
    }
    return ids;
}

BaseScene* RunningBaseScene()
{
    // Returns null when nothing runs yet or the running scene is not a BaseScene.
    return dynamic_cast<BaseScene*>(cocos2d::Director::getInstance()->getRunningScene());
}

void PurgeEngineCaches()
{
    // Frees the engine's shared caches and drops unused frames, animations and textures; it runs
    // on the first frame of state 7, after the scene switch.
    cocostudio::ArmatureDataManager::destroyInstance();
    cocos2d::FontFNT::purgeCachedData();
    cocos2d::FontAtlasCache::purgeCachedData();
    cocos2d::CSLoader::destroyInstance();
    cocos2d::SpriteFrameCache::getInstance()->removeUnusedSpriteFrames();
    cocos2d::Animation3DCache::getInstance()->removeUnusedAnimation();
    cocos2d::Director::getInstance()->getTextureCache()->removeUnusedTextures();
    cocos2d::FileUtils::getInstance()->purgeCachedEntries();
}
}

// Both managers default to null, in which case Process returns at once.
CoreStrategy::CoreStrategy(std::shared_ptr<CompMgr> compMgr, std::shared_ptr<ModuleMgr> moduleMgr)
    : m_sceneFactory(std::make_shared<SceneFactory>()), m_compMgr(std::move(compMgr)), m_moduleMgr(std::move(moduleMgr))
{}

CoreStrategy::~CoreStrategy()
{
    // The enter listener's callback captures this, so it is taken off the dispatcher before the
    // object goes.
    ForgetEnterListener();
}

void CoreStrategy::ChangeScene(int sceneId, luabridge::LuaRef param)
{
    // A request made during start-up (state 0) or mid-change is stored; a later one replaces it,
    // param included.
    if (m_state.GetState() == CS_IDLE)
    {
        DoChangeScene(sceneId, std::move(param));
        return;
    }
    m_pendingSceneId = sceneId;
    m_pendingSceneParam = std::move(param);
}

void CoreStrategy::AddSceneModules(int sceneId, luabridge::LuaRef comps, luabridge::LuaRef modules)
{
    // Registering a scene again replaces its lists; a change already under way keeps the lists it
    // computed.
    m_scenes[sceneId] = SceneModules{ReadIds(comps), ReadIds(modules)};
}

void CoreStrategy::ListenChangeSceneState(luabridge::LuaRef listener)
{
    m_listener = std::move(listener);
}

void CoreStrategy::SetState(int state)
{
    m_state.SetNextState(state);
    if (m_listener.isNil())
        return;
    try
    {
        // Only a function stored under OnChangeSceneStateUpdated is called, with the target scene
        // id (0 once the switch has happened) and the new state.
        luabridge::LuaRef handler = m_listener["OnChangeSceneStateUpdated"];
        if (handler.isFunction())
            handler(m_targetSceneId, state);
    }
    catch (const luabridge::LuaException&)
    {
        // the listener only watches; the state change stands
    }
}

const SceneModules& CoreStrategy::SceneOf(int sceneId) const
{
    static const SceneModules none;
    auto found = m_scenes.find(sceneId);
    // Scene 0 and unregistered scenes read as empty lists, so a first change from no scene
    // releases nothing and adds every component of the target.
    return sceneId == 0 || found == m_scenes.end() ? none : found->second;
}

void CoreStrategy::DoChangeScene(int sceneId, luabridge::LuaRef param)
{
    // Without a running BaseScene, the previous current id is kept.
    if (BaseScene* running = RunningBaseScene())
        m_currentSceneId = running->GetSceneId();
    m_targetSceneId = sceneId;
    m_targetSceneParam = std::move(param);

    const SceneModules& from = SceneOf(m_currentSceneId);
    const SceneModules& to = SceneOf(m_targetSceneId);
    // Each list keeps the order of its source: going from comps {3, 6, 8} to {6, 9} releases 3 and
    // 8, adds 9 and leaves 6 alone.
    m_compsToRelease = Without(from.comps, to.comps);
    m_modulesToStop = Without(from.modules, to.modules);
    m_compsToAdd = Without(to.comps, from.comps);
    m_modulesToStart = Without(to.modules, from.modules);
    SetState(CS_STOP_MODULES);
}

void CoreStrategy::Process(float /*delta*/)
{
    // A strategy without managers, such as one made from Lua, never moves.
    if (!m_compMgr || !m_moduleMgr)
        return;
    int state = m_state.Update();
    // entered is true on a state's first frame only; each case does its one-time work then and
    // waits on the managers in later frames.
    bool entered = m_state.IsEntered();

    switch (state)
    {
    case CS_WAIT_FIRST_COMPS:
        // Start-up leaves this state once nothing is left to initialise; the module manager is
        // then set loading and the entry scripts run once.
        if (m_compMgr->IsAllInited())
        {
            SetState(CS_IDLE);
            m_state.Update();
            m_moduleMgr->GetStateHolder().SetNextState(ModuleMgr::MS_LOADING);
            // a change the scripts ask for starts at once
            if (m_onEntryScriptsStart)
                m_onEntryScriptsStart();
            LoadLuaScript(PreLoadScript);
            const ScriptOutcome entry = LoadLuaScript(MainScript);
            // Only the outcome of the main script is passed to the failure callback.
            if (entry != ScriptOutcome::Ran && m_onEntryScriptFailed)
                m_onEntryScriptFailed(entry);
        }
        break;

    case CS_IDLE:
        if (m_pendingSceneId != 0)
        {
            // The pending request is cleared before ChangeScene runs; since the state is idle, the
            // change starts at once.
            int sceneId = m_pendingSceneId;
            luabridge::LuaRef param = std::move(m_pendingSceneParam);
            m_pendingSceneId = 0;
            m_pendingSceneParam = luabridge::LuaRef();
            ChangeScene(sceneId, std::move(param));
        }
        break;

    case CS_STOP_MODULES:
        if (entered)
        {
            // Component starts and module entries are switched off for the whole change and
            // switched back on in states 10 and 11.
            m_compMgr->SetStartEnabled(false);
            m_moduleMgr->SetEnterEnabled(false);
            for (int id : m_modulesToStop)
                m_moduleMgr->RequestStop(id);
        }
        // This frame and each later one wait for every module to stop before any component goes.
        if (m_moduleMgr->IsAllStopped())
            SetState(CS_RELEASE_COMPS);
        break;

    case CS_RELEASE_COMPS:
        if (entered)
        {
            // CompMgr ignores resident ids and ids without a component, so those stay.
            for (int id : m_compsToRelease)
                m_compMgr->RemoveComp(id);
        }
        if (m_compMgr->IsAllReleased())
        {
            // The change-start notices go out only after all releases, so released components no
            // longer hear them.
            NotifyChangeSceneStart();
            SetState(CS_SWITCH_SCENE);
        }
        break;

    case CS_SWITCH_SCENE:
        // SwitchScene sets the next state itself when a scene already runs; otherwise state 6
        // lasts until the engine reports the scene entered.
        if (entered)
            SwitchScene();
        break;

    case CS_SCENE_ENTERED:
        // Cache purging happens on the first frame and the move to adding components on the next.
        if (entered)
            PurgeEngineCaches();
        else
            SetState(CS_ADD_COMPS);
        break;

    case CS_ADD_COMPS:
        if (entered)
        {
            // The file manager's search paths are applied before any of the scene's components is
            // added.
            if (auto files = std::dynamic_pointer_cast<ISearchPaths>(m_compMgr->GetComp(COMP_FILE_MANAGER)))
                files->ApplySearchPaths();
            for (int id : m_compsToAdd)
                m_compMgr->AddComp(id);
        }
        else if (m_compMgr->IsAllInited())
        {
            SetState(CS_START_MODULES);
        }
        break;

    case CS_START_MODULES:
        if (entered)
        {
            // By now SwitchScene has moved the target's parameter into m_currentSceneParam.
            m_moduleMgr->SetSceneParam(m_currentSceneParam);
            for (int id : m_modulesToStart)
                m_moduleMgr->RequestStart(id);
        }
        else
        {
            // The next state follows one frame after the start requests, without waiting for the
            // modules.
            SetState(CS_COMPLETE);
        }
        break;

    case CS_COMPLETE:
        if (entered)
        {
            if (m_changedFromScene)
                NotifyChangeSceneComplete();
            m_compMgr->SetStartEnabled(true);
        }
        else if (m_compMgr->IsAllStarted())
        {
            SetState(CS_ENTER);
        }
        break;

    case CS_ENTER:
        // Module entry is enabled, and the next frame returns to idle, where a pending request is
        // taken up.
        if (entered)
            m_moduleMgr->SetEnterEnabled(true);
        else
            SetState(CS_IDLE);
        break;

    default:
        break;
    }
}

void CoreStrategy::NotifyChangeSceneStart()
{
    // From scene 0 (start-up) nothing is notified, and m_changedFromScene tells state 10 to skip
    // its notices as well.
    if (m_currentSceneId == 0)
    {
        m_changedFromScene = false;
        return;
    }
    m_changedFromScene = true;
    const SceneModules& current = SceneOf(m_currentSceneId);
    // The broadcast reaches started components. The direct calls then go by id to the current
    // scene's components and modules, and a component released in state 5 is no longer found.
    m_compMgr->BroadcastChangeSceneStart(m_currentSceneId, m_targetSceneId);
    for (int id : current.comps)
    {
        if (!Contains(m_compsToAdd, id))
            m_compMgr->NotifyChangeSceneStart(id, m_currentSceneId, m_targetSceneId);
    }
    for (int id : current.modules)
    {
        if (!Contains(m_modulesToStart, id))
            m_moduleMgr->NotifyOnChangeSceneStart(id, m_currentSceneId, m_targetSceneId);
    }
}

void CoreStrategy::SwitchScene()
{
    BaseScene* scene = RunningBaseScene();
    if (scene)
    {
        // the engine scene is made once; later changes only relabel it
        SetState(CS_SCENE_ENTERED);
    }
    else
    {
        // The first switch builds the engine scene from the factory, falling back to a plain
        // BaseScene when the id is unknown, and then waits for its enter event.
        scene = m_sceneFactory->CreateScene(m_targetSceneId);
        if (!scene)
        {
            Orrin::Trace::WriteInfo("Can't find id:%d , so create default scene.", m_targetSceneId);
            scene = BaseScene::create();
        }
        auto* director = cocos2d::Director::getInstance();
        director->runWithScene(scene);
        ForgetEnterListener();
        m_enterListener = cocos2d::EventListenerCustom::create(
            BaseScene::EnterEventName, [this](cocos2d::EventCustom*) { OnBaseSceneEnter(); });
        // retain matches the release in ForgetEnterListener and keeps the listener alive while
        // this object holds it.
        m_enterListener->retain();
        director->getEventDispatcher()->addEventListenerWithFixedPriority(m_enterListener, 1);
    }
    // The target becomes current here, so from state 7 on the listener hears target id 0.
    scene->SetSceneId(m_targetSceneId);
    m_currentSceneId = m_targetSceneId;
    m_currentSceneParam = m_targetSceneParam;
    m_targetSceneId = 0;
    m_targetSceneParam = luabridge::LuaRef();
}

void CoreStrategy::OnBaseSceneEnter()
{
    // The listener serves one enter only; the engine scene is never made again, so it is not
    // needed later.
    ForgetEnterListener();
    SetState(CS_SCENE_ENTERED);
}

void CoreStrategy::ForgetEnterListener()
{
    // Nothing happens when no listener is held, so repeated calls and the destructor's call do
    // nothing extra.
    if (!m_enterListener)
        return;
    cocos2d::Director::getInstance()->getEventDispatcher()->removeEventListener(m_enterListener);
    m_enterListener->release();
    m_enterListener = nullptr;
}

void CoreStrategy::NotifyChangeSceneComplete()
{
    const SceneModules& current = SceneOf(m_currentSceneId);
    m_compMgr->BroadcastChangeSceneComplete(m_currentSceneId);
    for (int id : current.comps)
    {
        if (!Contains(m_compsToAdd, id))
            m_compMgr->NotifyChangeSceneComplete(id, m_currentSceneId);
    }
    for (int id : current.modules)
    {
        if (!Contains(m_modulesToStart, id))
            m_moduleMgr->NotifyOnChangeSceneComplete(id, m_currentSceneId);
    }
}

void CoreStrategy::RegisterLua(lua_State* L)
{
    // A CoreStrategy made from Lua has no managers and only records requests; the framework's own
    // strategy is reached through GetCore.
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .addFunction("GetCore", &GetFrameworkCore)
        .beginClass<CoreStrategy>("CoreStrategy")
        .addConstructor<void (*)()>()
        .addFunction("ChangeScene", &CoreStrategy::ChangeScene)
        .addFunction("AddSceneModules", &CoreStrategy::AddSceneModules)
        .addFunction("GetCurrentSceneId", &CoreStrategy::GetCurrentSceneId)
        .addFunction("ListenChangeSceneState", &CoreStrategy::ListenChangeSceneState)
        .endClass()
        .endNamespace();
}
}
