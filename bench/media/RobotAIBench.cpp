// The robot's whole answer after a draw: the move (waits and, when the hand does not wait yet,
// the discard choice) and, per hand position, whether discarding it keeps the hand ready (the
// readiness search with the scoring patterns of every completing tile). Reported per hand, and as
// the median and worst mean time over the set, with the number of allocations made on the way.

#include "HandNotation.h"

#include <Drovik/RobotAI.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <vector>

namespace
{
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}

// Replaced out of line, so that the compiler does not pair an inlined malloc with a delete.
[[gnu::noinline]] void* operator new(std::size_t size)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* p) noexcept
{
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{
using namespace Drovik;
using Drovik::Test::Hand;
using Drovik::Test::Meld;
using Drovik::Test::Tile;
using Drovik::Test::Tiles;

struct TableHand
{
    const char* name;
    const char* hand;
    const char* drawn;
    const char* meld;
};

const TableHand kHands[] = {
    {"early", "149m 258p 369s 1234z", "5z", ""},
    {"partials", "2346m 57p 34588s 11z", "6p", ""},
    {"ready", "123m 456p 789s 1112z", "9m", ""},
    {"nine_gates", "1112345678999m", "5m", ""},
    {"near_pairs", "1133m 5577p 1122z 7z", "3s", ""},
    {"orphans", "119m 19p 19s 123456z", "7z", ""},
    {"winds", "111z 222z 33z 44z 56m 9p", "7z", ""},
    {"pon", "234m 67p 555s 9s 7z", "8p", "pon 1z"},
    {"one_suit", "2233445566778m", "8m", ""},
    {"concealed_quad", "123m 456p 1112z", "3z", "ankan 5z"},
    {"odd_numbers", "13579m 2468p 1359s", "7s", ""},
    {"many_waits", "2345678m 234p 55s 6s", "1z", ""},
};

void SetUp(RobotAI& ai, const TableHand& h)
{
    ai.InitVariable();
    ai.SetUserHandCard(0, Hand(h.hand, h.drawn));
    if (*h.meld)
    {
        ai.State().User().m_aucOpenCard[0] = Meld(h.meld);
        ai.State().User().m_ucOpenCardPoint = 1;
    }
    for (std::uint8_t t : Tiles("19m 1z 9p"))
        ai.CountComputerDesertMJ(t);
    auto& user = ai.State().User();
    for (std::uint8_t t : Tiles("2z 8s"))
        user.m_aucSeaCard[user.m_ucSeaCardPoint++] = t;
    ai.SetDolaCard(Tile("5p"));
    ai.SetPlayerCanDoWithTakeAndChangeStep(0, {user.m_aucHandCard[13], 0, 0, 1, 0});
}

void Decide(RobotAI& ai)
{
    const DrawAnswer answer = ai.CountPlayerDesert1MJ();
    const auto keepsReady = ai.GetPlayerTinMJ({ai.State().User().m_aucHandCard[13], 0, 0, 1, 0});
    benchmark::DoNotOptimize(answer);
    benchmark::DoNotOptimize(keepsReady);
}

void BM_DecisionAfterDraw(benchmark::State& state)
{
    RobotAI ai([](std::uint32_t low, std::uint32_t) { return low; });
    const TableHand& h = kHands[state.range(0)];
    SetUp(ai, h);
    state.SetLabel(h.name);
    g_allocations = 0;
    for (auto _ : state)
    {
        g_counting = true;
        Decide(ai);
        g_counting = false;
    }
    state.counters["allocations"] = static_cast<double>(g_allocations.load());
}
BENCHMARK(BM_DecisionAfterDraw)->DenseRange(0, std::size(kHands) - 1)->Unit(benchmark::kMicrosecond);

// Median and worst of the per-hand mean decision times.
void BM_DecisionAfterDrawSummary(benchmark::State& state)
{
    constexpr std::size_t n = std::size(kHands);
    std::vector<RobotAI> ais;
    ais.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        ais.emplace_back([](std::uint32_t low, std::uint32_t) { return low; });
        SetUp(ais.back(), kHands[i]);
    }
    std::vector<double> total(n, 0.0);
    g_allocations = 0;
    for (auto _ : state)
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto start = std::chrono::steady_clock::now();
            g_counting = true;
            Decide(ais[i]);
            g_counting = false;
            total[i] += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        }
    }
    for (double& t : total)
        t /= static_cast<double>(state.iterations());
    std::sort(total.begin(), total.end());
    state.counters["median_us"] = (total[n / 2 - 1] + total[n / 2]) / 2;
    state.counters["worst_us"] = total.back();
    state.counters["allocations"] = static_cast<double>(g_allocations.load());
}
BENCHMARK(BM_DecisionAfterDrawSummary)->Unit(benchmark::kMicrosecond);

void BM_ChooseDiscard(benchmark::State& state)
{
    RobotAI ai;
    SetUp(ai, kHands[state.range(0)]);
    state.SetLabel(kHands[state.range(0)].name);
    for (auto _ : state)
        benchmark::DoNotOptimize(ai.ChooseDiscard());
}
BENCHMARK(BM_ChooseDiscard)->DenseRange(0, std::size(kHands) - 1)->Unit(benchmark::kMicrosecond);
}

BENCHMARK_MAIN();
