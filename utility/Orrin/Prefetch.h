#pragma once

namespace Orrin
{
// Asks for a cache line that this thread will write soon: it comes owned
// rather than shared, so the store that follows waits for no other core. Any
// address will do; a prefetch never faults.
inline void PrefetchToWrite(const void* line)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(line)));
#else
    __builtin_prefetch(line, 1);
#endif
}
}
