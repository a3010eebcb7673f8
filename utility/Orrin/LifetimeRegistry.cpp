#include "Orrin/LifetimeRegistry.h"

#include <algorithm>
#include <cstdlib>

namespace Orrin
{
LifetimeRegistry& LifetimeRegistry::Instance()
{
    // A function-local object: its destruction is registered with the exit-time
    // handlers when it is built, before any teardown step, so it runs after them.
    static LifetimeRegistry registry;
    return registry;
}

LifetimeRegistry::~LifetimeRegistry()
{
    // Empty after the teardown steps; anything left (a registration whose exit
    // handler could not be installed) is still destroyed in order.
    while (!m_trackers.empty())
    {
        delete m_trackers.back();
        m_trackers.pop_back();
    }
}

void LifetimeRegistry::Add(Detail::LifetimeTracker* tracker)
{
    {
        std::lock_guard lock(m_mutex);
        auto position = std::upper_bound(m_trackers.begin(), m_trackers.end(), tracker,
            [](const Detail::LifetimeTracker* added, const Detail::LifetimeTracker* listed) {
                return listed->GetLongevity() < added->GetLongevity();
            });
        m_trackers.insert(position, tracker);
    }
    std::atexit(&LifetimeRegistry::TeardownStep);
}

void LifetimeRegistry::TeardownStep()
{
    LifetimeRegistry& registry = Instance();
    Detail::LifetimeTracker* tracker = nullptr;
    {
        std::lock_guard lock(registry.m_mutex);
        if (registry.m_trackers.empty())
            return;
        tracker = registry.m_trackers.back();
        registry.m_trackers.pop_back();
    }
    // outside the lock: a destruction may create or use other singletons
    delete tracker;
}
}
