#pragma once

#include <chrono>

namespace TestSupport
{
// How long a test waits for what it asserts on (a result, a state, a
// program's end) before it takes the wait for a hang. A wait ends as soon as
// what it waits for comes, so the bound costs a passing test nothing: it only
// has to stay far above what the slowest build (ThreadSanitizer) needs on two
// cores that other work loads, where what takes a second on free cores may
// take half a minute.
inline constexpr std::chrono::minutes kHangBound{5};
}
