// Downloading a 64 MiB file from the loopback test server: the updater's
// transfer (into memory, then written beside and renamed into place) against
// "curl -o" of the same address, and the updater's peak memory for the whole
// run against the file's size.
#include "Patchwell/FileOperations.h"
#include "Patchwell/HttpFetch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileSize = 64u << 20;

// Runs a program with stdout and stderr discarded and returns its wall time.
// Its peak resident memory is the high-water mark of its own address space,
// sampled until it ends (the spawning process's memory does not count).
double RunProgram(const std::vector<std::string>& arguments, const fs::path& folder, long* peakBytes = nullptr)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    const auto start = Clock::now();
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error)
        throw std::runtime_error("cannot start " + arguments[0]);
    int status = 0;
    if (!peakBytes)
    {
        ::waitpid(pid, &status, 0);
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
    *peakBytes = 0;
    const std::string statusFile = "/proc/" + std::to_string(pid) + "/status";
    while (::waitpid(pid, &status, WNOHANG) == 0)
    {
        std::ifstream in(statusFile);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("VmHWM:"))
                *peakBytes = std::max(*peakBytes, std::atol(line.c_str() + 6) * 1024);
        ::usleep(500);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The test HTTP server as a process of its own, serving a folder that holds
// the file list and the 64 MiB file.
struct Loopback
{
    Loopback()
    {
        std::string pattern = (fs::temp_directory_path() / "patchwell-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        folder = pattern;
        fs::create_directories(folder / "www/patch");
        {
            std::string body(kFileSize, '\0');
            for (std::size_t i = 0; i < body.size(); ++i)
                body[i] = static_cast<char>(i * 2654435761u >> 13);
            std::ofstream(folder / "www/patch/big.bin", std::ios::binary) << body;
            std::ofstream(folder / "www/patch/list.txt") << "./big.bin,1\n";
        }
        const std::string portFile = (folder / "port").string();
        const std::string root = (folder / "www").string();
        std::vector<char*> argv {const_cast<char*>(HTTP_TEST_SERVER), const_cast<char*>("--root"),
                                 const_cast<char*>(root.c_str()), const_cast<char*>("--port-file"),
                                 const_cast<char*>(portFile.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&server, HTTP_TEST_SERVER, &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start the test server");
        posix_spawn_file_actions_destroy(&actions);
        std::string port;
        for (int tries = 0; tries < 1000 && port.empty(); ++tries)
        {
            ::usleep(10000);
            std::ifstream(portFile) >> port;
        }
        if (port.empty())
            throw std::runtime_error("the test server did not start");
        base = "http://127.0.0.1:" + port + "/patch";
        url = base + "/big.bin";
    }
    ~Loopback()
    {
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    static Loopback& Get()
    {
        static Loopback loopback;
        return loopback;
    }

    pid_t server = 0;
    fs::path folder;
    std::string base;
    std::string url;
};

double PatchwellDownload(const Loopback& loopback)
{
    const fs::path target = loopback.folder / "fetched.bin";
    Patchwell::HttpRequest request;
    request.url = loopback.url;
    request.completion = [&](const std::string& body) {
        if (!Patchwell::WriteFileReplacing(target, body))
            throw std::runtime_error("cannot write");
    };
    const auto start = Clock::now();
    if (!Patchwell::HttpFetch(request))
        throw std::runtime_error("transfer failed");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    fs::remove(target);
    return seconds;
}

double CurlDownload(const Loopback& loopback)
{
    const fs::path target = loopback.folder / "curl.bin";
    const double seconds = RunProgram({"curl", "-s", "-o", target.string(), loopback.url}, loopback.folder);
    if (fs::file_size(target) != kFileSize)
        throw std::runtime_error("curl transfer failed");
    fs::remove(target);
    return seconds;
}

// Wall time of the updater's transfer; "ratio" is that time over curl's.
void BM_Download64MiBBesideCurl(benchmark::State& state)
try
{
    auto& loopback = Loopback::Get();
    double patchwell = 0;
    double curl = 0;
    for (auto _ : state)
    {
        const double seconds = PatchwellDownload(loopback);
        state.SetIterationTime(seconds);
        patchwell += seconds;
        curl += CurlDownload(loopback);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
    state.counters["curl_ms"] = benchmark::Counter(curl * 1000 / static_cast<double>(state.iterations()));
    state.counters["ratio"] = patchwell / curl;
}
catch (const std::exception& error)
{
    state.SkipWithError(error.what());
}
BENCHMARK(BM_Download64MiBBesideCurl)->UseManualTime()->Unit(benchmark::kMillisecond);

// A whole run of the Patchwell program fetching the 64 MiB file: wall time and
// peak resident memory, also relative to the file size and to curl's peak.
void BM_PatchwellRunPeakMemory(benchmark::State& state)
try
{
    auto& loopback = Loopback::Get();
    const fs::path install = loopback.folder / "install";
    fs::create_directories(install);
    fs::copy_file(PATCHWELL_EXECUTABLE, install / "Patchwell", fs::copy_options::overwrite_existing);
    // No game executable: the run ends with the restart error, after the swap.
    std::ofstream(install / "Patchwell.ccfg")
        << "exe=game\ntempdir=download\npath=" << loopback.base << "\nversion_check=list.txt\n";
    long peak = 0;
    for (auto _ : state)
    {
        fs::remove(install / "big.bin");
        fs::remove(install / "local_list.txt");
        state.SetIterationTime(RunProgram({(install / "Patchwell").string()}, install, &peak));
        if (fs::file_size(install / "big.bin") != kFileSize)
            throw std::runtime_error("Patchwell did not install the file");
    }
    long curlPeak = 0;
    RunProgram({"curl", "-s", "-o", (loopback.folder / "curl.bin").string(), loopback.url}, loopback.folder,
               &curlPeak);
    fs::remove(loopback.folder / "curl.bin");
    constexpr double kMiB = 1 << 20;
    state.counters["peak_MiB"] = static_cast<double>(peak) / kMiB;
    state.counters["peak_per_file_size"] = static_cast<double>(peak) / kFileSize;
    state.counters["curl_peak_MiB"] = static_cast<double>(curlPeak) / kMiB;
}
catch (const std::exception& error)
{
    state.SkipWithError(error.what());
}
BENCHMARK(BM_PatchwellRunPeakMemory)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_MAIN();
