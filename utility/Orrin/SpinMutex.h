#pragma once

#include <atomic>
#include <thread>

namespace Orrin
{
// A lock for short sections that one thread takes nearly always, such as a
// connection's record, taken for every frame: taking it is one exchange and
// giving it back a plain store, where a mutex's release is a second locked
// instruction that waits for every store before it to land. Never hold it
// across a wait. A second comer spins a little, then yields until it is free.
class SpinMutex
{
public:
    SpinMutex() = default;
    SpinMutex(const SpinMutex&) = delete;
    SpinMutex& operator=(const SpinMutex&) = delete;

    void lock()
    {
        while (m_locked.exchange(true, std::memory_order_acquire))
        {
            for (int spins = 0; m_locked.load(std::memory_order_relaxed); ++spins)
            {
                if (spins < 64)
                    Pause();
                else
                    std::this_thread::yield();
            }
        }
    }

    bool try_lock()
    {
        return !m_locked.load(std::memory_order_relaxed) && !m_locked.exchange(true, std::memory_order_acquire);
    }

    void unlock() { m_locked.store(false, std::memory_order_release); }

private:
    static void Pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    std::atomic<bool> m_locked{false};
};
}
