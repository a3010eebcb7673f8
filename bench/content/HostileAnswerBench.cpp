// Servers that answer with far more than they should, through the client's
// own entry points: a script's web request answered with 1 GiB (announced
// as 2 GiB, or without a length), and a content file that its map gives as
// 6 bytes answered with 1 GiB. Each reports the process's peak memory growth
// over the request, the longest frame while it ran, the bytes the server got
// to send and how long the answer took to fail.
#include "Selvane/DownloadMgr.h"
#include "Selvane/ResourceManager.h"

#include "TestSupport/ContentFolderBuilder.h"
#include "TestSupport/HttpTestServer.h"
#include "TestSupport/LuaChunks.h"

#include "cocos2d/Director.h"
#include "cocos2d/FileUtils.h"
#include "luabridge/Namespace.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = 1u << 20;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// The process's resident high-water mark, reset to what it holds now.
void ResetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

long StatusKiB(const char* field)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field))
            return std::atol(line.c_str() + std::char_traits<char>::length(field));
    return 0;
}

struct Scratch
{
    Scratch() : root(fs::temp_directory_path() / ("hostile-bench-" + std::to_string(getpid())))
    {
        fs::remove_all(root);
        fs::create_directories(root / "writable");
        cocos2d::FileUtils::getInstance()->setWritablePath((root / "writable").string() + "/");
    }
    ~Scratch() { fs::remove_all(root); }

    static Scratch& Get()
    {
        static Scratch scratch;
        return scratch;
    }

    fs::path root;
    TestSupport::HttpTestServer server;
};

// What one hostile answer cost while the frames ran on.
struct Cost
{
    double peakGrowthMiB = 0;
    double longestFrameMs = 0;
    double streamedMiB = 0;
    double seconds = 0;
};

template <class Done>
Cost RunFrames(const Done& done, const std::function<void()>& tick)
{
    auto& scratch = Scratch::Get();
    const auto streamed = scratch.server.StreamedBytes();
    ResetPeakMemory();
    const long before = StatusKiB("VmRSS:");
    const auto start = Clock::now();
    double longest = 0;
    while (!done())
    {
        const auto frame = Clock::now();
        cocos2d::Director::getInstance()->mainLoop();
        if (tick)
            tick();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - frame).count());
    }
    Cost cost;
    cost.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    cost.longestFrameMs = longest;
    cost.peakGrowthMiB = static_cast<double>(StatusKiB("VmHWM:") - before) / 1024;
    cost.streamedMiB = static_cast<double>(scratch.server.StreamedBytes() - streamed) / kMiB;
    return cost;
}

void Report(benchmark::State& state, const Cost& cost)
{
    state.counters["peak_growth_MiB"] = cost.peakGrowthMiB;
    state.counters["longest_frame_ms"] = cost.longestFrameMs;
    state.counters["streamed_MiB"] = cost.streamedMiB;
    state.counters["seconds_to_fail"] = cost.seconds;
}

// range(0): 1 the answer announces 2 GiB, 0 it has no length.
void BM_ScriptRequestAnsweredWithOneGiB(benchmark::State& state)
{
    auto& scratch = Scratch::Get();
    TestSupport::HttpReply reply;
    reply.stream = TestSupport::HttpStream{kGiB};
    if (state.range(0))
        reply.headers = {{"Content-Length", std::to_string(2 * kGiB)}};
    else
        reply.closeDelimited = true;
    scratch.server.Route("GET", "/answer", reply);

    auto queue = std::make_shared<Selvane::ResourceManager>();
    queue->Init();
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    Selvane::ResourceManager::RegisterLua(L);
    luabridge::setGlobal(L, queue, "rsc");
    Cost cost;
    for (auto _ : state)
    {
        const std::string error = TestSupport::RunLua(L,
            "result = nil\n"
            "rsc:LoadHttpRequest({m_type = 0, m_loadAmount = 1, m_priority = 1, m_netBlockTimeout = 5000,\n"
            "  m_url = '" +
                scratch.server.Url("/answer") +
                "', m_postBody = '',\n"
                "  m_callback = function(ok, url, body) result = tostring(ok) .. ' ' .. #body end})");
        if (!error.empty())
        {
            state.SkipWithError(error.c_str());
            break;
        }
        cost = RunFrames([&] { return TestSupport::EvalLua(L, "result") != "nil"; }, [&] { queue->Process(0); });
        state.SetIterationTime(cost.seconds);
    }
    Report(state, cost);
    queue.reset();
    lua_close(L);
}
BENCHMARK(BM_ScriptRequestAnsweredWithOneGiB)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The map gives the file as 6 bytes; the server sends 1 GiB of it.
void BM_ContentFileAnsweredWithOneGiB(benchmark::State& state)
{
    auto& scratch = Scratch::Get();
    TestSupport::ContentFolderBuilder folder(scratch.root / "server" / "Huge");
    folder.AddFile("/big.bin", "6bytes");
    TestSupport::HttpReply reply;
    reply.stream = TestSupport::HttpStream{kGiB};
    scratch.server.Route("GET", "/Huge/big.bin", reply);
    auto sync = std::make_shared<Selvane::DownloadMgr>();
    Cost cost;
    for (auto _ : state)
    {
        fs::remove_all(scratch.root / "writable" / "Huge");
        fs::create_directories(scratch.root / "writable" / "Huge");
        std::ofstream(scratch.root / "writable" / "Huge" / "VersionV2.json", std::ios::binary) << folder.MapText();
        bool failed = false;
        sync->Download(scratch.server.Url("/Huge"), "Huge", true,
            [&failed](Selvane::DownloadMgr::ErrorType, const std::string&) { failed = true; });
        cost = RunFrames([&] { return !sync->IsActive(); }, {});
        if (!failed)
        {
            state.SkipWithError("the sync took the file");
            break;
        }
        state.SetIterationTime(cost.seconds);
    }
    Report(state, cost);
}
BENCHMARK(BM_ContentFileAnsweredWithOneGiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_MAIN();
