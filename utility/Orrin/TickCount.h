#pragma once

#include "Orrin/Singleton.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace Orrin
{
// The process-wide millisecond clock: milliseconds since its first use, on the
// steady clock, so that a wall clock set back cannot expire every deadline.
class TickCountManager : public Singleton<TickCountManager, 0x80000005>
{
public:
    std::uint64_t GetTickCount() const;
    // The same count from the system's coarse clock: up to a few milliseconds
    // behind, for a fraction of the cost. For timing what happens very often,
    // such as every work of a pooled thread.
    std::uint64_t GetCoarseTickCount() const;

    // Moves the clock forward for everyone; tests use it to cross deadlines
    // without waiting in real time.
    void Advance(std::uint64_t milliseconds);

private:
    friend class Singleton<TickCountManager, 0x80000005>;
    TickCountManager();

    const std::chrono::steady_clock::time_point m_start;
    std::atomic<std::uint64_t> m_advanced{0};
};

// A deadline on the tick count. Not locked: one owner at a time.
class Timeout
{
public:
    // Never reset: GetElapsed answers 0 until the first Reset.
    static constexpr std::uint32_t Infinite = 0xFFFFFFFF;

    void Reset(std::uint32_t duration);
    bool IsExpired() const;
    // Milliseconds since the last Reset; 0 while the duration is Infinite.
    std::uint64_t GetElapsed() const;

private:
    std::uint32_t m_duration = Infinite;
    std::uint64_t m_deadline = 0;
};
}
