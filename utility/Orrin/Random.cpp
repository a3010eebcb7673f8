/*
 * Mersenne Twister generators behind a lock-guarded RandomImpl. A Random handle holds its
 * RandomImpl through a shared pointer, so copies draw from one sequence. A default-made handle
 * gets its seed from MakeSeed, which draws from the process-wide RandomManager and mixes in ids
 * and times. GenRandomUint draws straight from RandomManager.
 */
#include "Orrin/Random.h"

#include "Orrin/Singleton.h"
#include "Orrin/TickCount.h"

#include <ctime>
#include <mutex>
#include <random>
#include <unistd.h>

namespace Orrin
{
class RandomImpl
{
public:
    explicit RandomImpl(std::uint32_t seed) : m_engine(seed) {}

    std::uint32_t Next()
    {
        std::lock_guard lock(m_mutex);
        return static_cast<std::uint32_t>(m_engine());
    }

    std::uint32_t NextUint(std::uint32_t min, std::uint32_t max)
    {
        // Range 0xFFFFFFFF covers every value, and range + 1 would wrap to 0, so it is drawn
        // directly.
        if (min == max)
            return min;
        const std::uint32_t range = max - min;
        // The lock is recursive, so Next can take it again inside; holding it keeps one caller's
        // rejected and accepted draws together.
        std::lock_guard lock(m_mutex);
        if (range == 0xFFFFFFFF)
            return min + Next();
        // Whole buckets only, so that every value is equally likely.
        std::uint32_t bucket = 0xFFFFFFFF / (range + 1);
        // Example: range 9 gives bucket 429496729, and the top draws divide to 10 and are drawn
        // again. Range 255 meets this test, since 256 divides 2^32, so its bucket is 16777216 and
        // no draw is ever refused.
        if (0xFFFFFFFF % (range + 1) == range)
            ++bucket;
        std::uint32_t r;
        do
            r = Next() / bucket;
        while (r > range);
        return min + r;
    }

    float NextFloat()
    {
        std::lock_guard lock(m_mutex);
        float f;
        do // outputs close to 2^32 round up to 1 and are drawn again
            f = static_cast<float>(static_cast<double>(Next())) * 0x1p-32f;
        while (f >= 1.0f);
        return f;
    }

private:
    std::recursive_mutex m_mutex;
    std::mt19937 m_engine;
};

namespace
{
// The process-wide generator that seeds new handles.
class RandomManager : public Singleton<RandomManager, 0x80000000>, public RandomImpl
{
    friend class Singleton<RandomManager, 0x80000000>;
    // The shared generator is seeded once, from the calendar time when it is first used.
    RandomManager() : RandomImpl(static_cast<std::uint32_t>(std::time(nullptr))) {}
};

void Combine(std::uint32_t& seed, std::uint32_t value)
{
    seed ^= value + 0x9E3779B9 + (seed << 6) + (seed >> 2);
}

std::uint32_t MakeSeed()
{
    // With min 0 and max 0xFFFFFFFF this returns one raw draw.
    std::uint32_t seed = RandomManager::Instance().NextUint(0, 0xFFFFFFFF);
    Combine(seed, static_cast<std::uint32_t>(::getpid()));
    Combine(seed, static_cast<std::uint32_t>(::gettid()));
    Combine(seed, static_cast<std::uint32_t>(std::time(nullptr)));
    const std::uint64_t tick = TickCountManager::Instance().GetTickCount();
    const auto hi = static_cast<std::uint32_t>(tick >> 32);
    const auto lo = static_cast<std::uint32_t>(tick);
    // The 64-bit tick count is folded to 32 bits, high word mixed into the low, before it is
    // combined.
    Combine(seed, hi ^ (lo + (hi << 6) + (hi >> 2)));
    return seed;
}
}

Random::Random() : Random(MakeSeed())
{}

Random::Random(std::uint32_t seed) : m_impl(std::make_shared<RandomImpl>(seed))
{}

std::uint32_t Random::Next()
{
    return m_impl->Next();
}

std::uint32_t Random::NextUint(std::uint32_t min, std::uint32_t max)
{
    return m_impl->NextUint(min, max);
}

float Random::NextFloat()
{
    return m_impl->NextFloat();
}

std::uint32_t GenRandomUint(std::uint32_t min, std::uint32_t max)
{
    return RandomManager::Instance().NextUint(min, max);
}
}
