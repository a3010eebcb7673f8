/*
 * Times what each thread is doing and keeps a registry of those thread statuses. ThreadStatusImpl
 * records possibly nested activities under a spin lock and times only the outermost one on the
 * coarse tick count. GetSnapshot copies the data under that lock and turns an open activity's
 * start into calendar time after releasing it. ThreadManager holds shared pointers to the statuses
 * under a mutex and hands out copies of the list, so readers can take snapshots without holding
 * the manager's lock.
 */
#include "Orrin/ThreadStatus.h"

#include <algorithm>

#include "Orrin/Singleton.h"
#include "Orrin/TickCount.h"

namespace Orrin
{
ThreadStatusImpl::ThreadStatusImpl(std::uint32_t threadId, std::string name)
{
    m_data.threadId = threadId;
    m_data.name = std::move(name);
}

void ThreadStatusImpl::BeginActivity(const std::string& name)
{
    std::lock_guard<SpinMutex> lock(m_lock);
    m_data.currentActivity = name;
    // Only the outermost begin stamps the start and counts an activity; a nested begin (depth 1 to
    // 2) only replaces the current name.
    if (0 == m_data.activityDepth++)
    {
        m_data.activityStart = TickCountManager::Instance().GetCoarseTickCount();
        ++m_data.activityCount;
    }
}

void ThreadStatusImpl::EndActivity(const std::string& name)
{
    std::lock_guard<SpinMutex> lock(m_lock);
    m_data.currentActivity.clear();
    // An inner end clears the name and returns; only the end that brings the depth back to 0
    // measures the activity.
    if (0 != --m_data.activityDepth)
        return;
    const std::uint64_t now = TickCountManager::Instance().GetCoarseTickCount();
    // A very short activity can read the same coarse tick as its start; then no duration is
    // recorded.
    if (now > m_data.activityStart)
    {
        // With start 1000 and now 1250, elapsed is 250; a previous longest of 200 becomes 250 with
        // this name, and a tie also takes the newer name.
        const auto elapsed = static_cast<std::uint32_t>(now - m_data.activityStart);
        m_data.longestActivityDuration = std::max(m_data.longestActivityDuration, elapsed);
        if (m_data.longestActivityDuration == elapsed)
            m_data.longestActivityName = name;
    }
    // Zero marks that no activity is open, which GetSnapshot checks.
    m_data.activityStart = 0;
}

ThreadStatusImpl::Snapshot ThreadStatusImpl::GetSnapshot() const
{
    Snapshot snapshot;
    {
        std::lock_guard<SpinMutex> lock(m_lock);
        snapshot = m_data;
    }
    // The calendar time is worked out here, not read at every start: a pooled
    // thread starts an activity for each work.
    if (0 != snapshot.activityStart)
    {
        const std::uint64_t now = TickCountManager::Instance().GetCoarseTickCount();
        // With an activity open for 300 ms, its start time is the system clock's now minus 300 ms;
        // a reading behind the start gives 0.
        const std::uint64_t elapsed = now > snapshot.activityStart ? now - snapshot.activityStart : 0;
        snapshot.activityStartTime = std::chrono::system_clock::now() - std::chrono::milliseconds(elapsed);
    }
    return snapshot;
}

ThreadManager& ThreadManager::Instance()
{
    return Singleton<ThreadManager, 0x80000003>::Instance();
}

void ThreadManager::Register(const std::shared_ptr<ThreadStatusImpl>& status)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_statuses.push_back(status);
}

bool ThreadManager::Unregister(const std::shared_ptr<ThreadStatusImpl>& status)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Matches by pointer identity and removes only the first match; a status that was never
    // registered answers false.
    const auto found = std::find(m_statuses.begin(), m_statuses.end(), status);
    if (found == m_statuses.end())
        return false;
    m_statuses.erase(found);
    return true;
}

std::vector<std::shared_ptr<ThreadStatusImpl>> ThreadManager::GetStatuses() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Returns a copy, so each returned status stays alive after a later Unregister.
    return m_statuses;
}
}
