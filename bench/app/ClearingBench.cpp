// The start's clean-up of what stopped runs left in an installation: the time
// it takes for a number of pieces (an unpack's new copies, spread over
// folders of a thousand files), and the start's peak memory above a start
// with nothing to clear, which stays flat whatever the number of pieces: the
// walks that count and clear them keep no list. Measured in Release: on the
// test build, AddressSanitizer's quarantine of freed memory shows as growth
// unless it is switched off (ASAN_OPTIONS=quarantine_size_mb=0).
#include "Quorvel/Installation.h"

#include "SmokeRun.h"
#include "TestSupport/EndedProcess.h"
#include "TestSupport/TempFolder.h"

#include "os/DebugOutput.h"
#include "os/ReplacingFile.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

constexpr int kPiecesAFolder = 1000;

// The new copies a stopped unpack left of `count` files.
void LeavePieces(const std::string& installation, int count)
{
    const os::ProcessIdentity ended = TestSupport::EndedRun();
    for (int i = 0; i < count; ++i)
    {
        const fs::path folder = fs::path(installation) / ("d" + std::to_string(i / kPiecesAFolder));
        if (i % kPiecesAFolder == 0)
            fs::create_directories(folder);
        std::ofstream(folder / os::TemporaryName(ended, "f" + std::to_string(i) + ".txt", ".new")) << "new";
    }
}

// Peak resident memory (KiB) of a child that clears the installation.
long ClearingPeakKiB(const std::string& installation)
{
    const pid_t child = fork();
    if (child == 0)
    {
        Quorvel::ClearStoppedRuns(installation);
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    return usage.ru_maxrss;
}

void BM_ClearStoppedRuns(benchmark::State& state)
{
    const int pieces = BenchSmokeRun() ? 100 : static_cast<int>(state.range(0));
    const auto quiet = os::SetDebugOutputSink([](std::string_view) {});
    TestSupport::TempFolder installation;
    for (auto _ : state)
    {
        state.PauseTiming();
        LeavePieces(installation.Path(), pieces);
        state.ResumeTiming();
        Quorvel::ClearStoppedRuns(installation.Path());
    }
    const long idle = ClearingPeakKiB(installation.Path());
    LeavePieces(installation.Path(), pieces);
    state.counters["pieces"] = pieces;
    state.counters["peak_above_nothing_to_clear_KiB"] =
        static_cast<double>(ClearingPeakKiB(installation.Path()) - idle);
    state.counters["time_per_piece"] =
        benchmark::Counter(static_cast<double>(pieces) * static_cast<double>(state.iterations()),
            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    os::SetDebugOutputSink(quiet);
}
BENCHMARK(BM_ClearStoppedRuns)->Arg(1000)->Arg(20000)->Arg(140663)->Iterations(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK_MAIN();
