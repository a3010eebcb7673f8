#pragma once

#include "cocos2d/Ref.h"
#include "luabridge/LuaRef.h"

#include <list>
#include <map>
#include <memory>
#include <mutex>

struct lua_State;

namespace Selvane
{
class IProcess;

// The frame driver: each tick runs the native processes in ascending id, then
// the "Process" function of every Lua processor module in ascending id.
// Additions and removals are recorded as pending and take effect at the start
// of the next tick, so processes may add and remove processes while it runs.
// A pending entry stays until the opposite request for its id, which is why a
// removed process stays referenced until its id is added again.
class Processor : public cocos2d::Ref
{
public:
    void AddProcess(int id, std::shared_ptr<IProcess> process);
    void RemoveProcess(int id, std::shared_ptr<IProcess> process);
    void AddProcessorModule(int id, luabridge::LuaRef module);
    void RemoveProcessorModule(int id);

    // One frame. A process or module that fails is reported to the error sink
    // and the tick goes on with the next one, so one bad script cannot stop
    // every later frame.
    void Tick(float delta);

    // Schedules Tick on the engine scheduler for every frame, once.
    void Schedule();
    // Takes Tick off the engine scheduler.
    void Unschedule();

    // Registers the Lua class "Processor" in the namespace Selvane.
    static void RegisterLua(lua_State* L);

private:
    void ApplyPending();

    std::map<int, std::shared_ptr<IProcess>> m_processes;
    std::map<int, std::shared_ptr<IProcess>> m_pendingAdditions;
    std::map<int, std::shared_ptr<IProcess>> m_pendingRemovals;
    std::map<int, luabridge::LuaRef> m_modules;
    std::map<int, luabridge::LuaRef> m_pendingModuleAdditions;
    std::list<int> m_pendingModuleRemovals;
    // The pending tables changed since they were last applied; applying them
    // again unchanged would change nothing.
    bool m_pendingChanged = false;
    bool m_scheduled = false;
    std::recursive_mutex m_mutex;
};
}
