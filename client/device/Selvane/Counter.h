#pragma once

#include "Selvane/IComp.h"

#include <map>
#include <string>
#include <vector>

struct lua_State;

namespace Selvane
{
// Component 9 and the scripts' usage counters. Nothing leaves the client on
// this platform: in the production environment a counter's name is
// remembered the first time it is reported, and events are dropped. The
// framework's instance only registers the class; scripts make their own
// counters, each with its own names. Main thread only.
class Counter : public IComp, public ILuaBridge
{
public:
    void Init() override {}
    void Start() override {}
    void Release() override {}
    void Register() override;

    void SendCounter(const std::string& name);
    void SendEvent(const std::string& category, const std::string& action, const std::string& label, int value);

    // The names reported, in the order they were first reported.
    const std::vector<std::string>& GetSentCounters() const { return m_sentCounters; }

    // Registers the class "Counter" in the namespace Selvane.
    static void RegisterLua(lua_State* L);

private:
    std::vector<std::string> m_sentCounters;
    std::map<std::string, bool> m_sentCounterSet;
};
}
