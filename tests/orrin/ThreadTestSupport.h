#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "Orrin/ThreadStatus.h"

// A gate that a test opens; waiting on it is not an interruption point, so a
// thread stuck here stands for one stuck in a system call.
class Gate
{
public:
    void Open()
    {
        {
            std::lock_guard lock(m_lock);
            m_open = true;
        }
        m_condition.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(m_lock);
        m_condition.wait(lock, [this] { return m_open; });
    }
    bool WaitFor(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_lock);
        return m_condition.wait_for(lock, limit, [this] { return m_open; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_condition;
    bool m_open = false;
};

// Polls every millisecond for at most 10 s.
inline bool WaitUntil(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// How many running library threads carry the name.
inline std::size_t CountStatuses(const std::string& name)
{
    std::size_t count = 0;
    for (const auto& status : Orrin::ThreadManager::Instance().GetStatuses())
        count += name == status->GetSnapshot().name ? 1 : 0;
    return count;
}
