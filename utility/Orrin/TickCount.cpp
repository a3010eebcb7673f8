/*
 * Counts milliseconds from the manager's construction, plus an offset that Advance adds to, and
 * builds Timeout deadlines on that count. Both getters add the same offset, so an advance moves
 * the precise and the coarse readings alike. Timeout stores only a duration and an absolute
 * deadline, and recovers its elapsed time from them.
 */
#include "Orrin/TickCount.h"

#include <algorithm>
#include <ctime>

namespace Orrin
{
TickCountManager::TickCountManager() : m_start(std::chrono::steady_clock::now())
{}

std::uint64_t TickCountManager::GetTickCount() const
{
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start);
    // The offset is a lone counter, so a relaxed load is enough here.
    return static_cast<std::uint64_t>(elapsed.count()) + m_advanced.load(std::memory_order_relaxed);
}

std::uint64_t TickCountManager::GetCoarseTickCount() const
{
    // The steady clock is the monotonic clock, which the coarse one follows.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const auto coarse = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(coarse - m_start.time_since_epoch()).count();
    // Shortly after construction the coarse clock can still read before m_start; a difference of
    // -4 ms is clamped to 0 instead of wrapping the unsigned count.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0)) + m_advanced.load(std::memory_order_relaxed);
}

void TickCountManager::Advance(std::uint64_t milliseconds)
{
    m_advanced.fetch_add(milliseconds, std::memory_order_relaxed);
}

void Timeout::Reset(std::uint32_t duration)
{
    m_duration = duration;
    // The deadline is an absolute tick; Infinite just adds its large duration like any other.
    m_deadline = TickCountManager::Instance().GetTickCount() + duration;
}

bool Timeout::IsExpired() const
{
    return TickCountManager::Instance().GetTickCount() >= m_deadline;
}

std::uint64_t Timeout::GetElapsed() const
{
    if (m_duration == Infinite)
        return 0;
    // Deadline minus duration gives the reset tick: reset at 5000 with 300 gives deadline 5300,
    // and at tick 5120 this answers 120.
    return TickCountManager::Instance().GetTickCount() - (m_deadline - m_duration);
}
}
