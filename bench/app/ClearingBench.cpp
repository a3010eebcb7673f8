// The start's clean-up of what stopped runs left in an installation.
//
// BM_ClearStoppedRuns: the time it takes for a number of pieces (an unpack's
// new copies, spread over folders of a thousand files, left by a run whose
// entry in the record of runs shows it stopped), and the start's peak memory
// above a start with nothing to clear, which stays flat whatever the number
// of pieces: the walks that count and clear them keep no list.
//
// BM_StartOverAMillionFiles: a start over an installation of 1,000,000 files
// (a thousand folders of a thousand), warm in the page cache: after runs that
// ended cleanly (the record shows none stopped: nothing is walked), the same
// start made to look as every start did before the record (the whole
// installation walked, nothing found), and a start after a stopped run that
// left 10,000 pieces among the files.
//
// BM_StartAfterAKillOnASlowDisk: the real game started over the same
// installation on a slow disk (the fault library makes every read of the
// installation, an entry of a listing among them, take 1/20,000 s, which its
// waits stretch to some 1/13,000 s), from its start to the first line of its
// scripts: after runs that ended cleanly, and after a run killed during a
// content sync, which left its staging folder of 100,000 entries and a
// partial download. Its counters give the start's time and its longest
// silence, from the start to the scripts, which a line every 5 s bounds.
//
// Measured in Release: on the test build, AddressSanitizer's quarantine of
// freed memory shows as growth unless it is switched off
// (ASAN_OPTIONS=quarantine_size_mb=0).
#include "Quorvel/Installation.h"

#include "SmokeRun.h"
#include "TestSupport/EndedProcess.h"
#include "TestSupport/ProgramRun.h"
#include "TestSupport/TempFolder.h"

#include "os/DebugOutput.h"
#include "os/LaunchToken.h"
#include "os/ReplacingFile.h"
#include "os/StoppedRuns.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

constexpr int kPiecesAFolder = 1000;

// The new copies a stopped unpack left of `count` files, and the stopped
// run's entry in the record.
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
    os::EnterRun(installation, ended);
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

// An installation of many files, made once for the benchmarks that share it.
const TestSupport::TempFolder& ManyFiles()
{
    static const std::unique_ptr<TestSupport::TempFolder> installation = [] {
        auto folder = std::make_unique<TestSupport::TempFolder>();
        const int files = BenchSmokeRun() ? 2000 : 1000000;
        for (int i = 0; i < files; ++i)
        {
            const fs::path at = folder->Path() + "/d" + std::to_string(i / kPiecesAFolder);
            if (i % kPiecesAFolder == 0)
                fs::create_directories(at);
            const std::string file = (at / ("f" + std::to_string(i) + ".txt")).string();
            ::close(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        }
        fs::create_directories(folder->Path() + "/SelvaneLua");
        std::ofstream(folder->Path() + "/SelvaneLua/main.lua") << "-- the entry script\n";
        return folder;
    }();
    return *installation;
}

enum Start
{
    AfterCleanRuns,
    LookingAsBefore,
    AfterAStoppedRunWithPieces,
};

void BM_StartOverAMillionFiles(benchmark::State& state)
{
    const auto start = static_cast<Start>(state.range(0));
    const std::string installation = ManyFiles().Path();
    const int pieces = BenchSmokeRun() ? 100 : 10000;
    os::Clearing clearing;
    clearing.installation = installation;
    clearing.look = start == LookingAsBefore;
    // Someone to speak to, as in the programs: its voice's thread runs.
    clearing.say = [](const std::string&) {};
    // Warm: the installation read once, and the record made.
    os::ClearStoppedRuns(clearing);
    os::ClearStoppedRuns(clearing);
    std::size_t cleared = 0;
    for (auto _ : state)
    {
        if (start == AfterAStoppedRunWithPieces)
        {
            state.PauseTiming();
            LeavePieces(installation, pieces);
            state.ResumeTiming();
        }
        const os::Cleared done = os::ClearStoppedRuns(clearing);
        cleared = done.cleared;
        benchmark::DoNotOptimize(done);
    }
    state.counters["pieces_cleared"] = static_cast<double>(cleared);
}
BENCHMARK(BM_StartOverAMillionFiles)
    ->ArgName("start")
    ->Arg(AfterCleanRuns)
    ->Arg(LookingAsBefore)
    ->Arg(AfterAStoppedRunWithPieces)
    ->Unit(benchmark::kMillisecond);

// What a killed content sync left: its staging folder, as the unpack made it
// for itself, of `entries` files, and a partial download; the run's entry.
void LeaveAKilledSync(const std::string& installation, int entries)
{
    const os::ProcessIdentity ended = TestSupport::EndedRun();
    const fs::path content = fs::path(installation) / "Cnt";
    const fs::path staging = content / os::TemporaryName(ended, std::string(os::kStagingName), os::kStagingSuffix);
    fs::create_directories(staging);
    for (int i = 0; i < entries; ++i)
    {
        const std::string file = (staging / std::to_string(i)).string();
        ::close(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    fs::create_directories(content / ".VersionSync");
    std::ofstream(content / ".VersionSync" / os::TemporaryName(ended, "pack.zip", os::kWritePieceSuffix)) << "partial";
    os::EnterRun(installation, ended);
}

enum SlowStart
{
    SlowAfterCleanRuns,
    SlowAfterAKilledSync,
};

void BM_StartAfterAKillOnASlowDisk(benchmark::State& state)
{
    const auto start = static_cast<SlowStart>(state.range(0));
    const std::string installation = ManyFiles().Path();
    const int readsPerSecond = BenchSmokeRun() ? 200000 : 20000;
    const int stagedEntries = BenchSmokeRun() ? 100 : 100000;
    std::ofstream(installation + "/SelvaneLua/main.lua")
        << "release_print('the first script line')\ncc.Director:getInstance():endToLua()\n";
    TestSupport::ProgramCommand command;
    command.program = GAME_EXECUTABLE;
    command.arguments = {std::string(os::kDefaultLaunchToken)};
    command.folder = installation;
    command.environment = {{"VELMORA_LAUNCH_TOKEN", std::nullopt}, {"VELMORA_ENGINE_UNPACED", "1"},
        {"VELMORA_TEST_CONTENT_HOST", "http://127.0.0.1:1"}, {"VELMORA_CONTENT_HOST", "http://127.0.0.1:1"},
        {"LD_PRELOAD", FILE_OPERATION_FAULTS},
        {"FILE_FAULTS_SLOW_READS", installation + ":" + std::to_string(readsPerSecond)},
        {"ASAN_OPTIONS", std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") +
                             ":verify_asan_link_order=0"}};
    command.limit = std::chrono::hours(1);
    double took = 0;
    double longestSilence = 0;
    double lines = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // The record the runs before kept.
        fs::create_directories(installation + "/" + std::string(os::kRunRecordName));
        if (start == SlowAfterAKilledSync)
            LeaveAKilledSync(installation, stagedEntries);
        std::mutex mutex;
        bool scriptSpoke = false;
        std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
        const auto began = last;
        longestSilence = 0;
        lines = 0;
        command.onLine = [&](const std::string& line, pid_t) {
            std::lock_guard lock(mutex);
            if (scriptSpoke)
                return;
            const auto now = std::chrono::steady_clock::now();
            longestSilence = std::max(longestSilence, std::chrono::duration<double>(now - last).count());
            last = now;
            ++lines;
            if (line.find("the first script line") != std::string::npos)
            {
                scriptSpoke = true;
                took = std::chrono::duration<double>(now - began).count();
            }
        };
        state.ResumeTiming();
        const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
        if (!scriptSpoke)
        {
            state.SkipWithError(("the scripts never spoke: " + run.output).c_str());
            break;
        }
    }
    state.counters["files"] = BenchSmokeRun() ? 2000 : 1000000;
    state.counters["reads_per_second_asked"] = readsPerSecond;
    state.counters["to_the_first_script_line_s"] = took;
    state.counters["longest_silence_s"] = longestSilence;
    state.counters["lines_before_the_scripts"] = lines;
}
BENCHMARK(BM_StartAfterAKillOnASlowDisk)
    ->ArgName("start")
    ->Arg(SlowAfterCleanRuns)
    ->Arg(SlowAfterAKilledSync)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
}

BENCHMARK_MAIN();
