#pragma once

#include <cstdlib>

// scripts/test.sh smoke-runs every benchmark on the sanitized test build with
// VELMORA_BENCH_SMOKE set. A benchmark that moves hundreds of MiB then takes
// its small size only: the run shows that it works, it measures nothing, and
// the big sizes take minutes through a sanitized server.
inline bool BenchSmokeRun()
{
    return std::getenv("VELMORA_BENCH_SMOKE") != nullptr;
}
