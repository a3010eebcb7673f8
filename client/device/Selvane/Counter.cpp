/*
 * Implements Counter and its Lua binding. SendCounter records each counter name once, in the order
 * of first report, and only while the environment component reports production. SendEvent takes
 * its arguments and keeps nothing.
 */
#include "Selvane/Counter.h"

#include "Selvane/CompIds.h"
#include "Selvane/Environment.h"
#include "Selvane/FindComp.h"
#include "Selvane/LuaScripts.h"

#include "luabridge/Namespace.h"

namespace Selvane
{
namespace
{
bool IsProductionEnvironment()
{
    // False when the environment component cannot be found, so reports made before it exists are
    // dropped.
    auto environment = FindComp<Environment>(COMP_ENVIRONMENT);
    return environment && environment->IsProduction();
}
}

void Counter::Register()
{
    RegisterLua(GetEngineLuaState());
}

void Counter::SendCounter(const std::string& name)
{
    if (!IsProductionEnvironment())
        return;
    // try_emplace fails for a name already in the map, which keeps m_sentCounters free of
    // duplicates.
    if (!m_sentCounterSet.try_emplace(name, true).second)
        return;
    m_sentCounters.push_back(name);
}

void Counter::SendEvent(
    const std::string& /*category*/, const std::string& /*action*/, const std::string& /*label*/, int /*value*/)
{
    IsProductionEnvironment();
}

void Counter::RegisterLua(lua_State* L)
{
    luabridge::getGlobalNamespace(L)
        .beginNamespace("Selvane")
        .beginClass<Counter>("Counter")
        .addConstructor<void (*)()>()
        .addFunction("SendCounter", &Counter::SendCounter)
        .addFunction("SendEvent", &Counter::SendEvent)
        .endClass()
        .endNamespace();
}
}
