// Syncing a content folder of 2,000 small files and 20 archives from the
// loopback test server (check each digest, move into place, extract the
// archives on the pool, record the local map), against fetching the same
// files with one `curl` run of three parallel transfers.
#include "Selvane/DownloadMgr.h"

#include "TestSupport/ContentFolderBuilder.h"
#include "TestSupport/HttpTestServer.h"

#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "os/Process.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

// Each of the 2,000 files lands in one of 20 folders by i % 20 and holds 200 + i % 300 bytes of
// one letter, so file 305 goes to /files/5/f305.txt with 205 bytes of 't'.
constexpr int kFiles = 2000;
constexpr int kArchives = 20;
// Each of the 20 archives holds 10 Lua entries of 400 bytes, one letter per entry.
constexpr int kEntriesPerArchive = 10;

// The published folder and the server, made once for every benchmark.
struct Published
{
    // The folder is named by the process id so that parallel runs do not share it, and any folder
    // left by an earlier process with the same id is removed first.
    Published() : root(fs::temp_directory_path() / ("content-bench-" + std::to_string(getpid())))
    {
        fs::remove_all(root);
        TestSupport::ContentFolderBuilder folder(root / "server" / "Bench");
        for (int i = 0; i < kFiles; ++i)
            folder.AddFile("/files/" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".txt",
                std::string(200 + i % 300, static_cast<char>('a' + i % 26)));
        for (int a = 0; a < kArchives; ++a)
        {
            std::vector<TestSupport::ZipEntry> entries;
            for (int e = 0; e < kEntriesPerArchive; ++e)
                entries.push_back({"packs/" + std::to_string(a) + "/e" + std::to_string(e) + ".lua",
                    std::string(400, static_cast<char>('A' + e))});
            folder.AddZip("/packs/p" + std::to_string(a) + ".zip", entries);
        }
        // The map is written beside the server's files, and its text is kept so that each sync
        // iteration can seed the local folder with it.
        folder.WriteMap("VersionV2.json");
        map = folder.MapText();
        // These names feed both the file count per iteration and curl's list of URLs.
        names.reserve(folder.Entries().size());
        for (const auto& [name, md5] : folder.Entries())
            names.push_back(name);
        server.ServeFolder("/", root / "server");
        fs::create_directories(root / "writable");
        // The trailing slash matters: the sync's "Bench" folder is placed under this writable
        // path, the same path the iterations clear.
        cocos2d::FileUtils::getInstance()->setWritablePath((root / "writable").string() + "/");
    }
    ~Published() { fs::remove_all(root); }

    fs::path root;
    std::string map;
    std::vector<std::string> names;
    TestSupport::HttpTestServer server;
};

// A function-local static builds the folder and server on first use and removes the folder when
// the program exits.
Published& Content()
{
    static Published published;
    return published;
}

void BM_SyncFolder(benchmark::State& state)
{
    auto& content = Content();
    // One download manager is reused by every iteration.
    auto sync = std::make_shared<Selvane::DownloadMgr>();
    std::int64_t files = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // A folder that holds nothing yet, with the server's map as the check stored it.
        fs::remove_all(content.root / "writable" / "Bench");
        fs::create_directories(content.root / "writable" / "Bench");
        std::ofstream(content.root / "writable" / "Bench" / "VersionV2.json", std::ios::binary) << content.map;
        bool failed = false;
        state.ResumeTiming();

        // Download returns at once; pumping the Director's main loop drives it until IsActive
        // turns false, and any error callback sets failed.
        sync->Download(content.server.Url("/Bench"), "Bench", true,
            [&failed](Selvane::DownloadMgr::ErrorType, const std::string&) { failed = true; });
        while (sync->IsActive())
            cocos2d::Director::getInstance()->mainLoop();
        if (failed)
        {
            state.SkipWithError("the sync failed");
            break;
        }
        // Every completed sync adds the full name count, and kIsRate divides the total by elapsed
        // time, giving files/s; real time is used because the work runs off the benchmark thread.
        files += static_cast<std::int64_t>(content.names.size());
    }
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SyncFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlThreeParallel(benchmark::State& state)
{
    auto& content = Content();
    // A curl -K config with one url and output pair per published name, written once outside the
    // timed loop.
    fs::path config = content.root / "curl.config";
    {
        std::ofstream out(config);
        for (const auto& name : content.names)
            out << "url = \"" << content.server.Url("/Bench" + name) << "\"\noutput = \""
                << (content.root / "curl" / fs::path(name).relative_path()).string() << "\"\n";
    }
    std::int64_t files = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Previous downloads are removed so that every run fetches all files again.
        fs::remove_all(content.root / "curl");
        state.ResumeTiming();
        auto pid = os::StartProcess("/usr/bin/curl", {"-s", "--no-progress-meter", "-f", "--create-dirs", "--parallel",
                                                         "--parallel-max", "3", "-K", config.string()});
        // The child is reaped by the process start itself: it has ended when it is gone.
        while (pid && ::kill(*pid, 0) == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.PauseTiming();
        // Success is judged only by the process having started and the last name's output
        // existing.
        bool complete = pid && fs::exists(content.root / "curl" / fs::path(content.names.back()).relative_path());
        state.ResumeTiming();
        if (!complete)
        {
            state.SkipWithError("curl failed");
            break;
        }
        files += static_cast<std::int64_t>(content.names.size());
    }
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CurlThreeParallel)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_MAIN();
