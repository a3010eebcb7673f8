// Whole runs of the Patchwell program over 1,000, 2,000 and 4,000 files on
// the loopback test server, to show how their cost grows with the files:
// - a run that only tells refusals: each file of the list was refused by an
//   earlier run's swap (a folder holding a user's file stands where it goes)
//   and is remembered at its value, so nothing is fetched and the run says
//   "the installation is up to date, N refused", with N recorded files beside;
// - a release that turns each recorded folder "dK/x" into a file "dK" (no
//   user's files): every folder set aside, every file placed;
// - a release that renames N recorded files in their spelling alone
//   ("files/fK.bin" to "files/FK.bin"): nothing fetched, each renamed;
// - beside them, an update of N changed files of the same sizes;
// - the start after that update was killed (SIGKILL) in the middle of its
//   swap, served the same release: it finishes the swap and records it.
// And a release of 100 files of 8 MiB whose bytes change: their lengths
// changed, or kept with the bytes changed in the first page only or in the
// last page only. Their old files are read from the disk, not the page cache
// (each is evicted after the copy), as on a machine where the game has not
// read them lately. Kept lengths cost no more than changed ones when their
// "ms" are within a few percent.
// A cost that grows with the files keeps "us_per_file" flat across the counts;
// one that grows with refusals times records, or files times files, doubles
// it with each doubling of the count.
//
// Each timed run starts from the same installation: release 1, made once by
// a real run (the refusals' with the user's folders in place, so that its
// swap refused and remembered them) and copied before each run, then synced
// so that the run's flushes write nothing of the copy's. The closing line of
// every run is checked. There is no game to start: a run ends with the
// restart error, after the swap, the check that the installation is whole and
// the closing line.
//
// Medians of five, the scenarios' runs interleaved (from the top of the tree,
// after scripts/build-release.sh):
//   build/release/bench-bin/bench_patchwell --benchmark_filter='files:'
//     --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//     --benchmark_display_aggregates_only=true
// (one command line); the large files' with --benchmark_filter='LargeFiles'.
// "cpu_ms" is the updater's own processor time, which waits for the disk do
// not blur.
// With PATCHWELL_UNDER_TEST=<path> in the environment, every run (here and in
// DownloadBench.cpp) is of that Patchwell instead of this build's, so that one
// benchmark binary measures an updater before and after a change, e.g.
//   PATCHWELL_UNDER_TEST=/elsewhere/build/release/updater/Patchwell
//     build/release/bench-bin/bench_patchwell --benchmark_filter=...
#include "RunSupport.h"
#include "SmokeRun.h"
#include "TestSupport/ProgramRun.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using namespace PatchwellBench;

std::vector<std::int64_t> FileCounts()
{
    if (BenchSmokeRun())
        return {10};
    return {1000, 2000, 4000};
}

// Sizes of 1 to 16 KiB, the same in both releases.
std::size_t SizeOf(std::size_t file)
{
    return 1024 + (file * 2654435761u >> 7) % (15 * 1024 + 1);
}

std::string BytesOf(std::size_t file, int release)
{
    std::minstd_rand random(static_cast<unsigned>(file * 2 + static_cast<std::size_t>(release)));
    std::string bytes(SizeOf(file), '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(random() >> 7);
    return bytes;
}

// "<prefix><number><suffix>", appended in place: g++ 12 warns wrongly of a
// literal put before a temporary string in a Release build.
std::string Numbered(std::string_view prefix, std::size_t number, std::string_view suffix = {})
{
    std::string name(prefix);
    name += std::to_string(number);
    name += suffix;
    return name;
}

// The two releases, served from "release1/" and "release2/" with a list of
// each scenario for each count (e.g. "update1000.txt", the first 1,000 files):
// - update: "files/fK.bin" at values 1 and 2, other bytes of the same size;
// - folders: "dK/x" at value 1, "dK" at value 2;
// - refusals (release 1 only): "rK" and the update's files at value 1;
// - renames: the update's files at value 1, spelt "files/FK.bin" in release 2.
struct Releases
{
    Releases()
    {
        const std::size_t most = static_cast<std::size_t>(FileCounts().back());
        for (const int release : {1, 2})
        {
            const fs::path root = folder / "www" / Numbered("release", release);
            fs::create_directories(root / "files");
            for (std::size_t file = 0; file < most; ++file)
            {
                const std::string bytes = BytesOf(file, release);
                std::ofstream(root / "files" / Numbered("f", file, ".bin"), std::ios::binary) << bytes;
                if (release == 1)
                {
                    fs::create_directories(root / Numbered("d", file));
                    std::ofstream(root / Numbered("d", file) / "x", std::ios::binary) << bytes;
                    std::ofstream(root / Numbered("r", file), std::ios::binary) << bytes;
                }
                else
                    std::ofstream(root / Numbered("d", file), std::ios::binary) << bytes;
            }
            for (const std::int64_t count : FileCounts())
            {
                const std::string value = Numbered(",", release, "\n");
                std::ofstream update(root / Numbered("update", count, ".txt"));
                std::ofstream folders(root / Numbered("folders", count, ".txt"));
                std::ofstream renames(root / Numbered("renames", count, ".txt"));
                for (std::size_t file = 0; file < static_cast<std::size_t>(count); ++file)
                {
                    update << "./files/f" << file << ".bin" << value;
                    folders << "./d" << file << (release == 1 ? "/x" : "") << value;
                    renames << (release == 1 ? "./files/f" : "./files/F") << file << ".bin,1\n";
                }
                if (release != 1)
                    continue;
                std::ofstream refusals(root / Numbered("refusals", count, ".txt"));
                for (std::size_t file = 0; file < static_cast<std::size_t>(count); ++file)
                    refusals << "./files/f" << file << ".bin" << value << "./r" << file << value;
            }
        }
        server.emplace(folder / "www");
    }

    static Releases& Get()
    {
        static Releases releases;
        return releases;
    }

    std::string Url(int release) const { return server->Url(Numbered("release", release)); }

    // The release of large files, written once where a benchmark asks for
    // it: release 1 in "large1/", and each way its bytes change in a folder
    // of its own ("changed/", "first/", "last/"), all with "large.txt".
    void WriteLarge()
    {
        if (m_largeWritten)
            return;
        m_largeWritten = true;
        std::string bytes(LargeFileBytes(), '\0');
        for (std::size_t file = 0; file < LargeFileCount(); ++file)
        {
            std::minstd_rand random(static_cast<unsigned>(file + 1));
            for (std::size_t at = 0; at < bytes.size(); at += sizeof(std::uint32_t))
            {
                const auto word = static_cast<std::uint32_t>(random());
                std::memcpy(bytes.data() + at, &word, sizeof word);
            }
            const std::string name = Numbered("files/b", file, ".bin");
            WriteServed("large1", name, bytes);
            std::string changed = bytes;
            Flip(changed, 0);
            WriteServed("first", name, changed);
            changed.append(kPage, 'x');
            WriteServed("changed", name, changed);
            changed = bytes;
            Flip(changed, bytes.size() - kPage);
            WriteServed("last", name, changed);
        }
        for (const char* release : {"large1", "changed", "first", "last"})
        {
            std::ofstream list(folder / "www" / release / "large.txt");
            for (std::size_t file = 0; file < LargeFileCount(); ++file)
                list << "./files/b" << file << ".bin" << (std::string_view(release) == "large1" ? ",1\n" : ",2\n");
        }
    }

    static std::size_t LargeFileCount() { return BenchSmokeRun() ? 4 : 100; }
    static std::size_t LargeFileBytes() { return BenchSmokeRun() ? 64 * 1024 : 8u << 20; }
    static constexpr std::size_t kPage = 4096;

    // Declared in the order they are made: the server ends before its folder goes.
    TemporaryFolder temporary{"patchwell-scaling"};
    fs::path folder = temporary.Path();
    std::optional<ServerProcess> server;

private:
    void WriteServed(const char* release, const std::string& name, const std::string& bytes) const
    {
        const fs::path path = folder / "www" / release / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // Changes the page at `at`: every byte of it.
    static void Flip(std::string& bytes, std::size_t at)
    {
        for (std::size_t i = at; i < at + kPage; ++i)
            bytes[i] = static_cast<char>(~bytes[i]);
    }

    bool m_largeWritten = false;
};

// Evicts the files below `folder` from the page cache (written and synced:
// their pages are clean), so that a run reads them from the disk.
void EvictFilesBelow(const fs::path& folder)
{
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            if (const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC); fd >= 0)
            {
                ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                ::close(fd);
            }
}

// A scenario at one count: its list, the release its timed runs install,
// the closing lines of release 1's run and of a timed one, and what of the
// user's stands before release 1 is installed.
struct Scenario
{
    std::size_t files = 0;
    std::string list;
    int release = 2;
    std::string installedLine;
    std::string timedLine;
    void (*users)(const fs::path& install, std::size_t files) = nullptr;
    // The server's folders of release 1 and of the timed release, where they
    // are not "release1" and "release<release>".
    std::string before{};
    std::string after{};
    // The installation's files are read from the disk by the timed run.
    bool cold = false;
    // A run before each timed one, in its copy of the installation and served
    // the timed release; not timed.
    void (*untimed)(const fs::path& install, std::size_t files) = nullptr;

    std::string BeforeUrl(const Releases& releases) const
    {
        return before.empty() ? releases.Url(1) : releases.server->Url(before);
    }
    std::string AfterUrl(const Releases& releases) const
    {
        return after.empty() ? releases.Url(release) : releases.server->Url(after);
    }
};

// A folder holding a user's file where each refused file goes.
void UsersFolders(const fs::path& install, std::size_t files)
{
    for (std::size_t file = 0; file < files; ++file)
    {
        fs::create_directories(install / Numbered("r", file));
        std::ofstream(install / Numbered("r", file) / "notes.txt") << "the user's notes\n";
    }
}

// Runs the updater in `install`: its wall time (and with `cpuSeconds` its
// processor time), or an error naming the run when its closing line is not `closing`.
double RunUpdater(const fs::path& install, const std::string& closing, const char* which, double* cpuSeconds = nullptr)
{
    const fs::path output = install.parent_path() / (install.filename().string() + ".out");
    const double seconds = RunProgram({(install / "Patchwell").string()}, install, nullptr, output, cpuSeconds);
    if (const std::string last = ClosingLineOf(output); last != closing)
        throw std::runtime_error(
            std::string(which) + " said \"" + last + "\", not \"" + closing + "\" (" + output.string() + ")");
    return seconds;
}

// The installation of release 1 for `scenario`, made once.
const fs::path& Installed(const Scenario& scenario)
{
    static std::map<std::string, fs::path> installed;
    const std::string key = scenario.before + scenario.list;
    if (const auto found = installed.find(key); found != installed.end())
        return found->second;
    auto& releases = Releases::Get();
    const fs::path install = releases.folder / "installed" / (scenario.before + scenario.list);
    MakeInstallation(install, scenario.BeforeUrl(releases), scenario.list);
    if (scenario.users)
        scenario.users(install, scenario.files);
    RunUpdater(install, scenario.installedLine, "the run installing release 1");
    return installed.emplace(key, install).first->second;
}

// Times runs of `scenario`, each from a copy of release 1's installation.
void TimeRuns(benchmark::State& state, const Scenario& scenario)
try
{
    const std::size_t files = scenario.files;
    const fs::path& start = Installed(scenario);
    auto& releases = Releases::Get();
    const fs::path install = releases.folder / "timed" / (scenario.after + scenario.list);
    double total = 0;
    double cpu = 0;
    for (auto _ : state)
    {
        std::error_code ignored;
        fs::remove_all(install, ignored);
        fs::create_directories(install.parent_path());
        fs::copy(start, install, fs::copy_options::recursive);
        Configure(install, scenario.AfterUrl(releases), scenario.list);
        if (scenario.untimed)
            scenario.untimed(install, files);
        // Each run starts from a clean disk: its flushes would otherwise
        // write what the copy left unwritten.
        ::sync();
        if (scenario.cold)
            EvictFilesBelow(install);
        double cpuSeconds = 0;
        const double seconds = RunUpdater(install, scenario.timedLine, "the timed run", &cpuSeconds);
        state.SetIterationTime(seconds);
        total += seconds;
        cpu += cpuSeconds;
    }
    std::error_code ignored;
    fs::remove_all(install, ignored);
    state.counters["files"] = static_cast<double>(files);
    const auto runs = static_cast<double>(state.iterations());
    state.counters["us_per_file"] = total * 1e6 / (runs * static_cast<double>(files));
    state.counters["cpu_ms"] = cpu * 1e3 / runs;
    state.counters["cpu_us_per_file"] = cpu * 1e6 / (runs * static_cast<double>(files));
}
catch (const std::exception& error)
{
    state.SkipWithError(error.what());
}

void Counts(benchmark::internal::Benchmark* bench)
{
    bench->ArgName("files");
    for (const std::int64_t count : FileCounts())
        bench->Arg(count);
}

// An update of range(0) changed files of the same sizes ("files/fK.bin", 1 to
// 16 KiB): each fetched, swapped and recorded. The baseline of the two below.
void BM_UpdateOfChangedFiles(benchmark::State& state)
{
    const auto files = static_cast<std::size_t>(state.range(0));
    const std::string updated = std::to_string(files) + " files updated";
    TimeRuns(state, {files, Numbered("update", files, ".txt"), 2, updated, updated});
}
BENCHMARK(BM_UpdateOfChangedFiles)->Apply(Counts)->UseManualTime()->Unit(benchmark::kMillisecond);

// A run that only tells range(0) refusals remembered at their values, each
// folder that refused its file still holding the user's: nothing is fetched.
// Beside them as many recorded files, which the list names at their values.
void BM_RunTellingRefusals(benchmark::State& state)
{
    const auto files = static_cast<std::size_t>(state.range(0));
    const std::string count = std::to_string(files);
    TimeRuns(state, {files, Numbered("refusals", files, ".txt"), 1, count + " files updated, " + count + " refused",
                        "the installation is up to date, " + count + " refused", UsersFolders});
}
BENCHMARK(BM_RunTellingRefusals)->Apply(Counts)->UseManualTime()->Unit(benchmark::kMillisecond);

// A release that turns range(0) recorded folders "dK/x" into files "dK": each
// folder is set aside and removed, each file fetched and placed.
void BM_RestructureOfFoldersIntoFiles(benchmark::State& state)
{
    const auto files = static_cast<std::size_t>(state.range(0));
    const std::string updated = std::to_string(files) + " files updated";
    TimeRuns(state, {files, Numbered("folders", files, ".txt"), 2, updated, updated});
}
BENCHMARK(BM_RestructureOfFoldersIntoFiles)->Apply(Counts)->UseManualTime()->Unit(benchmark::kMillisecond);

// Runs the updater in `install` for the update of `files` changed files and
// kills it (SIGKILL, as a kill or a power cut lands) in the middle of its
// swap: the files before the middle one hold their new bytes, the middle one
// and those after it are set aside, their new files beside them; the middle
// one's about to take its name.
void KillInTheSwap(const fs::path& install, std::size_t files)
{
    const fs::path middle = install / "files" / Numbered("f", files / 2, ".bin");
    const fs::path middleNew = install / "files" / Numbered("new_f", files / 2, ".bin");
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    TestSupport::ProgramCommand command;
    command.program = (install / "Patchwell").string();
    command.folder = install.string();
    command.environment = {{"LD_PRELOAD", FILE_OPERATION_FAULTS}, {"FILE_FAULTS_AT_PATH", middleNew.string()},
        {"FILE_FAULTS_SIGNAL", std::to_string(SIGKILL)},
        // The smoke run's updater is sanitized: the preload comes before its runtime.
        {"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0"}};
    const TestSupport::ProgramRun run = TestSupport::RunProgram(command);
    if (run.endingSignal != SIGKILL || fs::exists(middle) || !fs::exists(middleNew))
    {
        const std::string said = run.output.substr(0, run.output.find_last_not_of('\n') + 1);
        throw std::runtime_error("the run to kill was not killed in its swap; it said \"" +
                                 said.substr(said.find_last_of('\n') + 1) + "\"");
    }
}

// The start after an update of range(0) changed files was killed in the
// middle of its swap (as KillInTheSwap leaves it), served the same release:
// it finishes the swap and records it. Only that start is timed.
void BM_StartAfterAKilledSwap(benchmark::State& state)
{
    const auto files = static_cast<std::size_t>(state.range(0));
    const std::string updated = std::to_string(files) + " files updated";
    Scenario scenario{files, Numbered("update", files, ".txt"), 2, updated, updated};
    scenario.untimed = KillInTheSwap;
    TimeRuns(state, scenario);
}
BENCHMARK(BM_StartAfterAKilledSwap)->Apply(Counts)->UseManualTime()->Unit(benchmark::kMillisecond);

// A release that renames range(0) recorded files in their spelling alone
// ("files/fK.bin" to "files/FK.bin", at the same value): nothing is fetched;
// the swap writes every rename down at once, renames each, and records it.
void BM_RenameOfFilesInTheirSpelling(benchmark::State& state)
{
    const auto files = static_cast<std::size_t>(state.range(0));
    const std::string updated = std::to_string(files) + " files updated";
    TimeRuns(state, {files, Numbered("renames", files, ".txt"), 2, updated, updated});
}
BENCHMARK(BM_RenameOfFilesInTheirSpelling)->Apply(Counts)->UseManualTime()->Unit(benchmark::kMillisecond);

// An update of 100 files of 8 MiB whose bytes change (range(0)): 0 with their
// lengths changed (4 KiB more, the first page changed), 1 with their lengths
// kept and the first page changed, 2 with their lengths kept and the last
// page changed. Each fetched, swapped and recorded, the old files read from
// the disk where the run reads them.
void BM_UpdateOfLargeFiles(benchmark::State& state)
{
    static const char* const kChanges[] = {"changed", "first", "last"};
    auto& releases = Releases::Get();
    releases.WriteLarge();
    const auto files = Releases::LargeFileCount();
    const std::string updated = std::to_string(files) + " files updated";
    Scenario scenario{files, "large.txt", 2, updated, updated};
    scenario.before = "large1";
    scenario.after = kChanges[state.range(0)];
    scenario.cold = true;
    state.SetLabel(std::string(state.range(0) == 0 ? "lengths changed" : "lengths kept") + ", " +
                   (state.range(0) == 2 ? "last page changed" : "first page changed"));
    TimeRuns(state, scenario);
}
BENCHMARK(BM_UpdateOfLargeFiles)->ArgName("change")->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);
}
