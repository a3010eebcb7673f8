#pragma once

#include "Selvane/IComp.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

struct lua_State;

namespace Selvane
{
class CompFactory;
class Processor;

// Owns every component by id. Added components are initialised, started and
// released by Process, one phase per frame: releases first, then
// initialisations (each once CanInit answers true), then, when starting is
// enabled, starts. Every operation takes the recursive lock, so components may
// call back in from their operations and other threads may look components up.
class CompMgr : public IProcess
{
public:
    void SetFactory(std::shared_ptr<CompFactory> factory);
    // Where initialised components that tick are registered.
    void SetProcessor(std::weak_ptr<Processor> processor);

    // Makes the component through the factory; an id the factory does not know
    // changes nothing. An id that already has a component keeps it: no second
    // one is made, and a release still pending for it is called off; a
    // resident one is initialised and started again.
    void AddComp(int id);
    // Asks for the release of a non-resident component in a later frame; an id
    // without a component is ignored.
    void RemoveComp(int id);

    std::shared_ptr<IComp> GetComp(int id);
    bool IsContain(int id);
    // Initialised (started or not).
    bool IsCompReady(int id);
    bool IsAllInited();
    bool IsAllReleased();
    bool IsAllStarted();
    void SetStartEnabled(bool enabled);
    // Told of the component the initialisation waits on whenever another is
    // (see StartSettings::onComponentAwaited).
    void SetAwaitedListener(std::function<void(int id)> listener);
    // Told of the component whose readiness test or initialisation is called
    // (0 once it returned; see StartSettings::onComponentAsked).
    void SetAskedListener(std::function<void(int id)> listener);

    void Process(float delta) override;

    // Over the started components, ascending id, those with the interface.
    void BroadcastBaseConnected();
    void BroadcastBaseDisConnected(int reason);
    void BroadcastBackClick();
    void BroadcastEnterBackground();
    void BroadcastEnterForeground();
    void BroadcastChangeSceneStart(int currentSceneId, int targetSceneId);
    void BroadcastChangeSceneComplete(int currentSceneId);
    // The same calls for one component, whatever its phase.
    void NotifyChangeSceneStart(int id, int currentSceneId, int targetSceneId);
    void NotifyChangeSceneComplete(int id, int currentSceneId);

    // Registers the Lua class "CompMgr" and the function "GetCompMgr" in the namespace Selvane.
    static void RegisterLua(lua_State* L);

private:
    template <class Interface, class Call>
    void Broadcast(Call call);

    void KeepPresentComp(int id);
    // The initialisation waits on `id` now.
    void Awaiting(int id);
    // Asks `comp`'s readiness test, noting the first component it finds not
    // ready (its wait on that one).
    bool CanInit(int id, IComp& comp);
    // The component that the wait of `id` comes down to: following each wait
    // on another component still to be initialised, the one that waits on no
    // such component (a server, a disk).
    int WaitEnd(int id) const;
    void InitComp(int id, const std::shared_ptr<IComp>& comp);
    void ReleaseComp(int id, const std::shared_ptr<IComp>& comp);

    std::set<int> m_toInit;
    std::set<int> m_inited;
    std::set<int> m_started;
    std::set<int> m_toRelease;
    std::map<int, bool> m_luaRegistered;
    std::map<int, std::shared_ptr<IComp>> m_comps;
    std::map<int, std::set<int>> m_groups{{1, {}}, {3, {}}};
    bool m_startEnabled = false;
    std::shared_ptr<CompFactory> m_factory;
    std::function<void(int id)> m_awaitedListener;
    std::function<void(int id)> m_askedListener;
    int m_awaited = 0;
    // The component whose readiness test runs now (0: none), and the first
    // component each one's last test found not ready.
    int m_asking = 0;
    std::map<int, int> m_waitsOn;
    std::weak_ptr<Processor> m_processor;
    std::recursive_mutex m_mutex;
};
}
