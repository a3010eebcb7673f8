#pragma once

#include <cstdint>
#include <memory>

namespace Orrin
{
class RandomImpl;

// A Mersenne Twister (MT19937) generator. Copies of a handle share one
// generator and its lock; any thread may draw. Not for security.
class Random
{
public:
    // Seeded from the process-wide generator, the process and thread ids,
    // the calendar time and the tick count, so that handles made at the same
    // moment still differ.
    Random();
    explicit Random(std::uint32_t seed);

    std::uint32_t Next();
    // Uniform from min to max inclusive; a min above max wraps through 0.
    std::uint32_t NextUint(std::uint32_t min, std::uint32_t max);
    // From 0 inclusive to 1 exclusive.
    float NextFloat();

private:
    std::shared_ptr<RandomImpl> m_impl;
};

// NextUint on the process-wide generator.
std::uint32_t GenRandomUint(std::uint32_t min, std::uint32_t max);
}
