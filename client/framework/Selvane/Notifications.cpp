/*
 * Sends each framework event to the Lua modules and then to the components, through the framework
 * root's two managers.
 */
#include "Selvane/Notifications.h"

#include "Selvane/Baal.h"
#include "Selvane/CompMgr.h"
#include "Selvane/ModuleMgr.h"

namespace Selvane
{
namespace
{
template <class ToModules, class ToComps>
void Notify(ToModules toModules, ToComps toComps)
{
    Baal* root = Baal::GetInstance();
    // Nothing is told before the root exists; an absent manager is skipped on its own, so
    // components still hear an event when there is no module manager.
    if (!root)
        return;
    if (auto modules = root->GetModuleMgr())
        toModules(*modules);
    if (auto comps = root->GetCompMgr())
        toComps(*comps);
}
}

void NotifyOnBaseConnected()
{
    Notify([](ModuleMgr& modules) { modules.NotifyOnBaseConnected(); },
        [](CompMgr& comps) { comps.BroadcastBaseConnected(); });
}

void NotifyOnBaseDisConnected(int reason)
{
    // The reason is captured by value in both lambdas and handed unchanged to each side.
    Notify([reason](ModuleMgr& modules) { modules.NotifyOnBaseDisConnected(reason); },
        [reason](CompMgr& comps) { comps.BroadcastBaseDisConnected(reason); });
}

void NotifyOnBackClick()
{
    Notify([](ModuleMgr& modules) { modules.NotifyOnBackClick(); }, [](CompMgr& comps) { comps.BroadcastBackClick(); });
}

void NotifyOnAppEnterBackground()
{
    Notify([](ModuleMgr& modules) { modules.NotifyOnAppEnterBackground(); },
        [](CompMgr& comps) { comps.BroadcastEnterBackground(); });
}

void NotifyOnAppEnterForeground()
{
    Notify([](ModuleMgr& modules) { modules.NotifyOnAppEnterForeground(); },
        [](CompMgr& comps) { comps.BroadcastEnterForeground(); });
}
}
