/*
 * Keeps the components by id and moves each one through adding, initialising, starting and
 * releasing. AddComp and RemoveComp only fill the pending sets m_toInit and m_toRelease. Process,
 * called each frame, works through one phase of those sets under the recursive lock.
 * Initialisation waits on each component's CanInit, and any readiness tests made through
 * IsCompReady during that call are recorded in m_waitsOn, so WaitEnd can name the component the
 * whole wait comes down to for the awaited listener. Starts run only after SetStartEnabled(true),
 * and the Broadcast methods reach only started components.
 */
#include "Selvane/CompMgr.h"

#include "Selvane/Baal.h"
#include "Selvane/CompFactory.h"
#include "Selvane/CompIds.h"
#include "Selvane/Processor.h"

#include "luabridge/Namespace.h"

#include <vector>

namespace Selvane
{
namespace
{
// Returns null (nil in Lua) until the framework root exists.
std::shared_ptr<CompMgr> GetFrameworkCompMgr()
{
    Baal* root = Baal::GetInstance();
    return root ? root->GetCompMgr() : nullptr;
}
}

void CompMgr::SetFactory(std::shared_ptr<CompFactory> factory)
{
    std::lock_guard lock(m_mutex);
    m_factory = std::move(factory);
}

void CompMgr::SetProcessor(std::weak_ptr<Processor> processor)
{
    std::lock_guard lock(m_mutex);
    m_processor = std::move(processor);
}

void CompMgr::SetAwaitedListener(std::function<void(int id)> listener)
{
    std::lock_guard lock(m_mutex);
    m_awaitedListener = std::move(listener);
}

void CompMgr::SetAskedListener(std::function<void(int id)> listener)
{
    std::lock_guard lock(m_mutex);
    m_askedListener = std::move(listener);
}

// Only changes are reported: a frame that waits on the same component as the last one tells the
// listener nothing, and 0 is reported once when the wait ends.
void CompMgr::Awaiting(int id)
{
    if (id == m_awaited)
        return;
    m_awaited = id;
    if (m_awaitedListener)
        m_awaitedListener(id);
}

void CompMgr::AddComp(int id)
{
    // The factory is copied under the lock and called outside it, so other threads can look
    // components up while a component is being made.
    std::shared_ptr<CompFactory> factory;
    {
        std::lock_guard lock(m_mutex);
        if (m_comps.contains(id))
        {
            KeepPresentComp(id);
            return;
        }
        factory = m_factory;
    }
    // Without a factory, or when the factory makes nothing for the id (created.comp null), the
    // manager is left as it was.
    if (!factory)
        return;
    CreatedComp created = factory->CreateComp(id);
    if (!created.comp)
        return;

    std::lock_guard lock(m_mutex);
    // The lock was let go while the component was made, so the id is checked again: if another
    // AddComp stored one meanwhile, that one is kept and the new one is not stored.
    if (!m_comps.try_emplace(id, std::move(created.comp)).second)
    {
        KeepPresentComp(id);
        return;
    }
    m_toInit.insert(id);
    // The group comes from the factory. The map gains an entry for any group number not seen
    // before, but only group 1 (resident) is ever consulted, by RemoveComp and KeepPresentComp.
    m_groups[created.group].insert(id);
}

// A scene may list a component that is already here (the start-up set is
// outside every scene): the live one stays and a release still pending for it
// is called off. A resident one is initialised and started again, as on its
// first addition; its Lua class is not registered again.
void CompMgr::KeepPresentComp(int id)
{
    m_toRelease.erase(id);
    // Only a resident id goes back into m_toInit; a non-resident one stays in whatever phase it
    // has reached.
    if (m_groups[GROUP_RESIDENT].contains(id))
        m_toInit.insert(id);
}

void CompMgr::RemoveComp(int id)
{
    std::lock_guard lock(m_mutex);
    // Resident components are never released this way, so leaving a scene that lists a resident id
    // does not drop it.
    if (m_groups[GROUP_RESIDENT].contains(id) || !m_comps.contains(id))
        return;
    // The release itself happens in Process once the component's CanRelease agrees; asking twice
    // for one id leaves a single entry.
    m_toRelease.insert(id);
}

std::shared_ptr<IComp> CompMgr::GetComp(int id)
{
    std::lock_guard lock(m_mutex);
    auto found = m_comps.find(id);
    return found == m_comps.end() ? nullptr : found->second;
}

bool CompMgr::IsContain(int id)
{
    std::lock_guard lock(m_mutex);
    return m_comps.contains(id);
}

bool CompMgr::IsCompReady(int id)
{
    std::lock_guard lock(m_mutex);
    const bool ready = m_inited.contains(id) || m_started.contains(id);
    // A readiness test that finds another component not ready waits on the
    // first such one.
    if (!ready && m_asking != 0 && m_asking != id)
        m_waitsOn.try_emplace(m_asking, id);
    return ready;
}

bool CompMgr::IsAllInited()
{
    std::lock_guard lock(m_mutex);
    return m_toInit.empty();
}

bool CompMgr::IsAllReleased()
{
    std::lock_guard lock(m_mutex);
    return m_toRelease.empty();
}

bool CompMgr::IsAllStarted()
{
    std::lock_guard lock(m_mutex);
    // An empty m_inited only means that no initialised component is still waiting for its start;
    // components not yet initialised are not counted.
    return m_inited.empty();
}

void CompMgr::SetStartEnabled(bool enabled)
{
    std::lock_guard lock(m_mutex);
    m_startEnabled = enabled;
}

void CompMgr::Process(float /*delta*/)
{
    // Only one phase runs per call: while any release is pending no initialisation or start
    // happens, and starts wait until nothing is left to initialise.
    std::lock_guard lock(m_mutex);
    // The sets are walked as they were when the phase began: the components'
    // operations may call back into the manager.
    if (!m_toRelease.empty())
    {
        for (int id : std::vector<int>(m_toRelease.begin(), m_toRelease.end()))
        {
            auto found = m_comps.find(id);
            if (found == m_comps.end())
            {
                // An id whose component is already gone has nothing left to release and is just
                // dropped from the pending set.
                m_toRelease.erase(id);
                continue;
            }
            std::shared_ptr<IComp> comp = found->second;
            // A component that refuses stays pending and is asked again next frame; until then
            // every initialisation and start is held back too.
            if (!comp->CanRelease())
                continue;
            ReleaseComp(id, comp);
            m_toRelease.erase(id);
        }
    }
    else if (!m_toInit.empty())
    {
        for (int id : std::vector<int>(m_toInit.begin(), m_toInit.end()))
        {
            auto found = m_comps.find(id);
            if (found == m_comps.end())
            {
                m_toInit.erase(id);
                continue;
            }
            std::shared_ptr<IComp> comp = found->second;
            // A call of its that blocks (a stalled disk) is told as its.
            if (m_askedListener)
                m_askedListener(id);
            // A false answer leaves the id in m_toInit for the next frame. Init is called only
            // after a true answer, and still inside the asked-listener bracket.
            const bool ready = CanInit(id, *comp);
            if (ready)
                InitComp(id, comp);
            if (m_askedListener)
                m_askedListener(0);
            if (!ready)
                continue;
            m_inited.insert(id);
            m_toInit.erase(id);
        }
        // The wait is reported for the smallest pending id. For example, with 5 and 9 pending and
        // 5 found waiting on 9 (m_waitsOn {5: 9}), WaitEnd(5) gives 9 and Awaiting(9) tells the
        // listener.
        Awaiting(m_toInit.empty() ? 0 : WaitEnd(*m_toInit.begin()));
    }
    else if (!m_inited.empty() && m_startEnabled)
    {
        // Each initialised component is started once, in ascending id; an id whose component was
        // released in the meantime is only removed from the set.
        for (int id : std::vector<int>(m_inited.begin(), m_inited.end()))
        {
            auto found = m_comps.find(id);
            if (found != m_comps.end())
            {
                std::shared_ptr<IComp> comp = found->second;
                comp->Start();
                m_started.insert(id);
            }
            m_inited.erase(id);
        }
    }
}

bool CompMgr::CanInit(int id, IComp& comp)
{
    // The previous test's wait is forgotten first, so m_waitsOn holds only what the newest test of
    // this id found.
    m_waitsOn.erase(id);
    m_asking = id;
    // The guard resets m_asking to 0 even when CanInit throws, so IsCompReady calls made outside
    // any test record no wait.
    struct Asked
    {
        int& asking;
        ~Asked() { asking = 0; }
    } asked{m_asking};
    return comp.CanInit();
}

int CompMgr::WaitEnd(int id) const
{
    // One that waits on another still to be initialised waits on what that
    // one waits on; a circle of waits ends where it closes.
    std::set<int> followed;
    // followed stops the walk at the first id seen twice. With waits {5: 7, 7: 5} and both
    // pending, a walk from 5 goes to 7, back to 5, and returns 5. A wait on an id no longer in
    // m_toInit ends the walk at the one that waits.
    for (auto next = m_waitsOn.find(id);
         next != m_waitsOn.end() && m_toInit.contains(next->second) && followed.insert(id).second;
         next = m_waitsOn.find(id))
        id = next->second;
    return id;
}

void CompMgr::InitComp(int id, const std::shared_ptr<IComp>& comp)
{
    // Init runs before any registration, so the component is ticked, told of a connection and
    // bound to Lua only once it is initialised.
    comp->Init();
    if (auto process = std::dynamic_pointer_cast<IProcess>(comp))
    {
        // With no processor set, or one already destroyed, the component is initialised but never
        // ticked.
        if (auto processor = m_processor.lock())
            processor->AddProcess(id, std::move(process));
    }
    if (auto observer = std::dynamic_pointer_cast<INetObserver>(comp))
    {
        // It must not miss a base connection made before it existed.
        auto net = std::dynamic_pointer_cast<ILoginState>(GetComp(COMP_NET));
        if (net && net->GetLoginState() == ILoginState::BaseConnected)
            observer->OnBaseConnected();
    }
    if (auto bridge = std::dynamic_pointer_cast<ILuaBridge>(comp))
    {
        // A component made again under the same id finds its Lua class in place.
        bool& registered = m_luaRegistered[id];
        if (!registered)
        {
            registered = true;
            bridge->Register();
        }
    }
}

void CompMgr::ReleaseComp(int id, const std::shared_ptr<IComp>& comp)
{
    // Release runs while the component is still listed and ticked. After that it leaves the
    // processor and every phase set, and the manager drops its reference.
    comp->Release();
    if (auto process = std::dynamic_pointer_cast<IProcess>(comp))
    {
        if (auto processor = m_processor.lock())
            processor->RemoveProcess(id, std::move(process));
    }
    m_comps.erase(id);
    m_started.erase(id);
    // released before it was started: no phase may wait for it any more
    m_inited.erase(id);
    m_toInit.erase(id);
}

template <class Interface, class Call>
void CompMgr::Broadcast(Call call)
{
    std::lock_guard lock(m_mutex);
    // Started ids are copied first, so a handler that adds or releases components cannot disturb
    // the walk. Ids gone since then are skipped, and a component without Interface is passed over.
    for (int id : std::vector<int>(m_started.begin(), m_started.end()))
    {
        auto found = m_comps.find(id);
        if (found == m_comps.end())
            continue;
        if (auto* target = dynamic_cast<Interface*>(found->second.get()))
            call(*target);
    }
}

void CompMgr::BroadcastBaseConnected()
{
    Broadcast<INetObserver>([](INetObserver& target) { target.OnBaseConnected(); });
}

void CompMgr::BroadcastBaseDisConnected(int reason)
{
    Broadcast<INetObserver>([reason](INetObserver& target) { target.OnBaseDisConnected(reason); });
}

void CompMgr::BroadcastBackClick()
{
    Broadcast<IPlatFormNotify>([](IPlatFormNotify& target) { target.OnBackClick(); });
}

void CompMgr::BroadcastEnterBackground()
{
    Broadcast<IPlatFormNotify>([](IPlatFormNotify& target) { target.OnEnterBackground(); });
}

void CompMgr::BroadcastEnterForeground()
{
    Broadcast<IPlatFormNotify>([](IPlatFormNotify& target) { target.OnEnterForeground(); });
}

void CompMgr::BroadcastChangeSceneStart(int currentSceneId, int targetSceneId)
{
    Broadcast<IComp>([=](IComp& target) { target.OnChangeSceneStart(currentSceneId, targetSceneId); });
}

void CompMgr::BroadcastChangeSceneComplete(int currentSceneId)
{
    Broadcast<IComp>([=](IComp& target) { target.OnChangeSceneComplete(currentSceneId); });
}

void CompMgr::NotifyChangeSceneStart(int id, int currentSceneId, int targetSceneId)
{
    std::lock_guard lock(m_mutex);
    // GetComp takes the same lock again, which the recursive_mutex allows.
    if (auto comp = GetComp(id))
        comp->OnChangeSceneStart(currentSceneId, targetSceneId);
}

void CompMgr::NotifyChangeSceneComplete(int id, int currentSceneId)
{
    std::lock_guard lock(m_mutex);
    if (auto comp = GetComp(id))
        comp->OnChangeSceneComplete(currentSceneId);
}

void CompMgr::RegisterLua(lua_State* L)
{
    // Lua reaches the shared manager through GetCompMgr. A CompMgr built by the Lua constructor
    // has no factory, so AddComp on it adds nothing; IsContain is the only method exposed.
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .addFunction("GetCompMgr", &GetFrameworkCompMgr)
        .beginClass<CompMgr>("CompMgr")
        .addConstructor<void (*)()>()
        .addFunction("IsContain", &CompMgr::IsContain)
        .endClass()
        .endNamespace();
}
}
