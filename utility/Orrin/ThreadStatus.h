#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Orrin/SpinMutex.h"

namespace Orrin
{
// What one library thread is doing: its open activity and the longest one so
// far. Written by its own thread, readable by any.
class ThreadStatusImpl
{
public:
    struct Snapshot
    {
        std::uint32_t threadId = 0;
        std::string name;
        std::string currentActivity;
        std::int32_t activityDepth = 0;
        std::int32_t activityCount = 0;
        std::uint64_t activityStart = 0; // coarse tick count, 0 when none is open
        std::string longestActivityName;
        std::uint32_t longestActivityDuration = 0;
        std::chrono::system_clock::time_point activityStartTime; // calendar time of an open activity's start
    };

    ThreadStatusImpl(std::uint32_t threadId, std::string name);
    ThreadStatusImpl(const ThreadStatusImpl&) = delete;
    ThreadStatusImpl& operator=(const ThreadStatusImpl&) = delete;

    void BeginActivity(const std::string& name);
    void EndActivity(const std::string& name);
    Snapshot GetSnapshot() const;

private:
    mutable SpinMutex m_lock; // a pooled thread takes it twice for every work
    Snapshot m_data;
};

// The statuses of every running library thread, in registration order.
class ThreadManager
{
public:
    static ThreadManager& Instance();

    void Register(const std::shared_ptr<ThreadStatusImpl>& status);
    bool Unregister(const std::shared_ptr<ThreadStatusImpl>& status);
    std::vector<std::shared_ptr<ThreadStatusImpl>> GetStatuses() const;

private:
    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<ThreadStatusImpl>> m_statuses;
};
}
