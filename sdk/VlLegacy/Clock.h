#pragma once

#include <cstdint>
#include <functional>

namespace VlLegacy
{
// Milliseconds on a monotonic clock. Every timer of a connection (keep-alive,
// deadlines, error tolerance, connect and close limits) reads one, so that
// tests can move time instead of waiting.
using Clock = std::function<std::uint64_t()>;

// The process tick count.
Clock DefaultClock();
}
