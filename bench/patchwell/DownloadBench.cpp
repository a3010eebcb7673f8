// Downloading a 64 MiB and a 512 MiB file from the loopback test server: the
// updater's transfer (written beside as it arrives, renamed into place at the
// end) against "curl -o" of the same address, and the updater's peak memory
// for the whole run against the file's size and curl's peak. Also the peak of
// a run whose file list is answered with 1 GiB, and a whole update of 2,000
// small files against curl fetching them one after another.
// The Patchwell program run is this build's, or the one PATCHWELL_UNDER_TEST
// names (ScalingBench.cpp tells how).
#include "Patchwell/FileOperations.h"
#include "Patchwell/HttpFetch.h"
#include "os/ReplacingFile.h"

#include "RunSupport.h"
#include "SmokeRun.h"
#include "TestSupport/HttpTestServer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using PatchwellBench::MakeInstallation;
using PatchwellBench::RunProgram;
using PatchwellBench::TemporaryFolder;

constexpr std::size_t kMiB = 1u << 20;

std::string FileName(std::size_t size)
{
    return "big" + std::to_string(size / kMiB) + ".bin";
}

// One syncfs of the file system that holds `folder`: its wall time.
double SyncFileSystemOf(const fs::path& folder)
{
    const auto start = Clock::now();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + folder.string());
    const int result = ::syncfs(fd);
    ::close(fd);
    if (result != 0)
        throw std::runtime_error("syncfs of " + folder.string() + " failed");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// File sizes in MiB: a patch's usual files and a large one.
std::vector<std::int64_t> FileSizesMiB()
{
    if (BenchSmokeRun())
        return {4};
    return {64, 512};
}

// The test HTTP server as a process of its own, serving a folder that holds
// the files to fetch, each with a file list naming it alone.
struct Loopback
{
    Loopback()
    {
        fs::create_directories(folder / "www/patch");
        for (const std::int64_t sizeMiB : FileSizesMiB())
        {
            const std::size_t size = static_cast<std::size_t>(sizeMiB) * kMiB;
            std::ofstream out(folder / "www/patch" / FileName(size), std::ios::binary);
            std::string block(kMiB, '\0');
            for (std::size_t offset = 0; offset < size; offset += block.size())
            {
                for (std::size_t i = 0; i < block.size(); ++i)
                    block[i] = static_cast<char>((offset + i) * 2654435761u >> 13);
                out << block;
            }
            std::ofstream(folder / "www/patch" / ("list" + std::to_string(size / kMiB) + ".txt"))
                << "./" << FileName(size) << ",1\n";
        }
        WriteManyFiles();
        server.emplace(folder / "www");
        base = server->Url("patch");
    }
    std::string Url(std::size_t size) const { return base + "/" + FileName(size); }

    // The release of many small files: "www/many/", sizes of 1 to 64 KiB in a
    // fixed order, with its file list.
    void WriteManyFiles()
    {
        const fs::path many = folder / "www/many";
        fs::create_directories(many / "files");
        std::ofstream list(many / "list.txt");
        std::minstd_rand random(2026);
        std::string bytes;
        for (std::size_t i = 0; i < ManyFileCount(); ++i)
        {
            const std::size_t size = 1024 + random() % (63 * 1024 + 1);
            bytes.resize(size);
            for (auto& byte : bytes)
                byte = static_cast<char>(random());
            const std::string name = "files/f" + std::to_string(i) + ".bin";
            manyNames.push_back(name);
            manyBytes += size;
            std::ofstream(many / name, std::ios::binary) << bytes;
            list << "./" << name << ",1\n";
        }
    }

    static std::size_t ManyFileCount() { return BenchSmokeRun() ? 20 : 2000; }

    static Loopback& Get()
    {
        static Loopback loopback;
        return loopback;
    }

    // Declared in the order they are made: the server ends before its folder goes.
    PatchwellBench::TemporaryFolder temporary{"patchwell-bench"};
    fs::path folder = temporary.Path();
    std::optional<PatchwellBench::ServerProcess> server;
    std::string base;
    std::vector<std::string> manyNames;
    std::size_t manyBytes = 0;
};

double PatchwellDownload(const Loopback& loopback, std::size_t size)
{
    const fs::path target = loopback.folder / "fetched.bin";
    const auto start = Clock::now();
    {
        os::ReplacingFile writer(target, Patchwell::kPieceSuffix);
        Patchwell::HttpRequest request;
        request.url = loopback.Url(size);
        request.sink = [&](std::string_view piece) { return writer.Append(piece); };
        if (!Patchwell::HttpFetch(request) || !writer.Commit(false))
            throw std::runtime_error("transfer failed");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    fs::remove(target);
    return seconds;
}

double CurlDownload(const Loopback& loopback, std::size_t size)
{
    const fs::path target = loopback.folder / "curl.bin";
    const double seconds = RunProgram({"curl", "-s", "-o", target.string(), loopback.Url(size)}, loopback.folder);
    if (fs::file_size(target) != size)
        throw std::runtime_error("curl transfer failed");
    fs::remove(target);
    return seconds;
}

void FileSizes(benchmark::internal::Benchmark* bench)
{
    for (const std::int64_t sizeMiB : FileSizesMiB())
        bench->Arg(sizeMiB);
}

// Wall time of the updater's transfer of a file of range(0) MiB; "ratio" is
// that time over curl's ("throughput_ratio" its inverse).
void BM_DownloadBesideCurl(benchmark::State& state)
try
{
    auto& loopback = Loopback::Get();
    const auto size = static_cast<std::size_t>(state.range(0)) * kMiB;
    double patchwell = 0;
    double curl = 0;
    for (auto _ : state)
    {
        const double seconds = PatchwellDownload(loopback, size);
        state.SetIterationTime(seconds);
        patchwell += seconds;
        curl += CurlDownload(loopback, size);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["curl_ms"] = benchmark::Counter(curl * 1000 / static_cast<double>(state.iterations()));
    state.counters["ratio"] = patchwell / curl;
    state.counters["throughput_ratio"] = curl / patchwell;
}
catch (const std::exception& error)
{
    state.SkipWithError(error.what());
}
BENCHMARK(BM_DownloadBesideCurl)->Apply(FileSizes)->UseManualTime()->Unit(benchmark::kMillisecond);

// A whole run of the Patchwell program fetching the file of range(0) MiB: wall
// time and peak resident memory, also relative to the file size and to curl's peak.
void BM_PatchwellRunPeakMemory(benchmark::State& state)
try
{
    auto& loopback = Loopback::Get();
    const auto size = static_cast<std::size_t>(state.range(0)) * kMiB;
    const std::string name = FileName(size);
    const fs::path install = loopback.folder / "install";
    MakeInstallation(install, loopback.base, "list" + std::to_string(size / kMiB) + ".txt");
    long peak = 0;
    for (auto _ : state)
    {
        fs::remove(install / name);
        fs::remove(install / ("local_list" + std::to_string(size / kMiB) + ".txt"));
        state.SetIterationTime(RunProgram({(install / "Patchwell").string()}, install, &peak));
        if (fs::file_size(install / name) != size)
            throw std::runtime_error("Patchwell did not install the file");
    }
    long curlPeak = 0;
    RunProgram(
        {"curl", "-s", "-o", (loopback.folder / "curl.bin").string(), loopback.Url(size)}, loopback.folder, &curlPeak);
    fs::remove(loopback.folder / "curl.bin");
    fs::remove(install / name);
    state.counters["peak_MiB"] = static_cast<double>(peak) / kMiB;
    state.counters["peak_per_file_size"] = static_cast<double>(peak) / static_cast<double>(size);
    state.counters["curl_peak_MiB"] = static_cast<double>(curlPeak) / kMiB;
    state.counters["peak_per_curl_peak"] = static_cast<double>(peak) / static_cast<double>(curlPeak);
}
catch (const std::exception& error)
{
    state.SkipWithError(error.what());
}
BENCHMARK(BM_PatchwellRunPeakMemory)->Apply(FileSizes)->UseManualTime()->Unit(benchmark::kMillisecond);

// A whole run of the Patchwell program whose file list is answered with 1 GiB,
// announced (range(0) 1) or without a length (0): wall time, peak resident
// memory and the bytes the server got to send.
void BM_PatchwellRunOversizedList(benchmark::State& state)
try
{
    const TemporaryFolder temporary("patchwell-huge-list");
    const fs::path& install = temporary.Path();
    TestSupport::HttpTestServer server;
    TestSupport::HttpReply list;
    list.stream = TestSupport::HttpStream{1024 * kMiB};
    list.closeDelimited = state.range(0) == 0;
    server.Route("GET", "/patch/huge.txt", list);
    MakeInstallation(install, server.Url("/patch"), "huge.txt");
    long peak = 0;
    for (auto _ : state)
        state.SetIterationTime(RunProgram({(install / "Patchwell").string()}, install, &peak));
    state.counters["peak_MiB"] = static_cast<double>(peak) / kMiB;
    state.counters["streamed_MiB"] = static_cast<double>(server.StreamedBytes()) / kMiB;
}
catch (const std::exception& error)
{
    state.SkipWithError(error.what());
}
BENCHMARK(BM_PatchwellRunOversizedList)->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A whole update of 2,000 files of 1 to 64 KiB (about 60 MiB) by the Patchwell
// program: the list, each file fetched into the download folder, every file
// swapped into the installation and recorded, with the flushes that keep the
// record true across a power cut. Beside it curl fetches the same files one
// after another in one process ("curl -K" with an address and an output a
// file). "throughput_ratio" is curl's time over the updater's. The updater
// flushes what it fetched before it swaps and records, where curl leaves its
// files in the page cache: "durable_ratio" adds to curl's time one syncfs of
// the file system of its output folder, started as curl ends, and is that
// over the updater's time.
void BM_ManyFilesBesideCurl(benchmark::State& state)
try
{
    auto& loopback = Loopback::Get();
    const fs::path install = loopback.folder / "many-install";
    const fs::path curlOutput = loopback.folder / "many-curl";
    const std::string manyBase = loopback.server->Url("many");
    MakeInstallation(install, manyBase, "list.txt");
    const fs::path config = loopback.folder / "many-curl.conf";
    {
        std::ofstream out(config);
        for (const auto& name : loopback.manyNames)
            out << "url = \"" << manyBase << "/" << name << "\"\noutput = \"" << (curlOutput / name).string() << "\"\n";
    }
    double patchwell = 0;
    double curl = 0;
    double curlSync = 0;
    for (auto _ : state)
    {
        std::error_code ignored;
        fs::remove_all(install / "files", ignored);
        fs::remove(install / "local_list.txt", ignored);
        fs::remove(install / "list.txt", ignored);
        fs::remove_all(curlOutput, ignored);
        fs::create_directories(curlOutput / "files");
        // Each starts from a clean disk: the updater's flush would otherwise
        // write what the run before it left unwritten.
        ::sync();
        const double seconds = RunProgram({(install / "Patchwell").string()}, install);
        state.SetIterationTime(seconds);
        patchwell += seconds;
        if (fs::file_size(install / loopback.manyNames.back()) == 0)
            throw std::runtime_error("Patchwell did not install the files");
        ::sync();
        curl += RunProgram({"curl", "-s", "-K", config.string()}, loopback.folder);
        curlSync += SyncFileSystemOf(curlOutput);
        if (!fs::exists(curlOutput / loopback.manyNames.back()))
            throw std::runtime_error("curl did not fetch the files");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * loopback.manyBytes));
    state.counters["files"] = static_cast<double>(loopback.manyNames.size());
    state.counters["curl_ms"] = benchmark::Counter(curl * 1000 / static_cast<double>(state.iterations()));
    state.counters["curl_sync_ms"] = benchmark::Counter(curlSync * 1000 / static_cast<double>(state.iterations()));
    state.counters["throughput_ratio"] = curl / patchwell;
    state.counters["durable_ratio"] = (curl + curlSync) / patchwell;
}
catch (const std::exception& error)
{
    state.SkipWithError(error.what());
}
BENCHMARK(BM_ManyFilesBesideCurl)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_MAIN();
