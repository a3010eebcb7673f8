#include "Orrin/TickCount.h"

namespace Orrin
{
TickCountManager::TickCountManager() : m_start(std::chrono::steady_clock::now())
{}

std::uint64_t TickCountManager::GetTickCount() const
{
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start);
    return static_cast<std::uint64_t>(elapsed.count()) + m_advanced.load(std::memory_order_relaxed);
}

void TickCountManager::Advance(std::uint64_t milliseconds)
{
    m_advanced.fetch_add(milliseconds, std::memory_order_relaxed);
}

void Timeout::Reset(std::uint32_t duration)
{
    m_duration = duration;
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
    return TickCountManager::Instance().GetTickCount() - (m_deadline - m_duration);
}
}
