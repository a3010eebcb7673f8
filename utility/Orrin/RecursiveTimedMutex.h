#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Orrin
{
// A recursive mutex whose lock can give up after a time. Built on a condition
// variable rather than the timed pthread lock, which the thread sanitizer of
// this toolchain does not follow.
class RecursiveTimedMutex
{
public:
    void lock()
    {
        std::unique_lock guard(m_mutex);
        m_released.wait(guard, [this] { return IsFreeForMe(); });
        Take();
    }

    bool try_lock()
    {
        std::lock_guard guard(m_mutex);
        if (!IsFreeForMe())
            return false;
        Take();
        return true;
    }

    // Never waits, not even for the short internal lock: a signal handler may
    // run on a thread that was stopped while it held that internal lock.
    bool try_lock_without_waiting()
    {
        std::unique_lock guard(m_mutex, std::try_to_lock);
        if (!guard.owns_lock() || !IsFreeForMe())
            return false;
        Take();
        return true;
    }

    template <typename Rep, typename Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& wait)
    {
        std::unique_lock guard(m_mutex);
        if (!m_released.wait_for(guard, wait, [this] { return IsFreeForMe(); }))
            return false;
        Take();
        return true;
    }

    // For the thread checks (ThreadCheck.h).
    bool IsHeldByCurrentThread() const
    {
        std::lock_guard guard(m_mutex);
        return m_count != 0 && m_owner == std::this_thread::get_id();
    }

    void unlock()
    {
        std::lock_guard guard(m_mutex);
        if (--m_count == 0)
        {
            m_owner = std::thread::id();
            m_released.notify_one();
        }
    }

private:
    bool IsFreeForMe() const { return m_count == 0 || m_owner == std::this_thread::get_id(); }
    void Take()
    {
        m_owner = std::this_thread::get_id();
        ++m_count;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    std::thread::id m_owner;
    unsigned m_count = 0;
};
}
