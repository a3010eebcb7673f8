// The shared pool beside boost::asio::thread_pool with the same three threads:
// throughput of many tiny works (unordered, and all in one order against one
// strand), and the delay from submission to start of one work on an idle pool.
#include <atomic>
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "Orrin/ThreadPool.h"
#include "Orrin/ThreadPoolBarriers.h"

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int kWorks = 20000;

// Counts finished works and wakes the benchmark thread after the last one.
// On a cache line of its own: the submitting loop's stack beside it would
// otherwise be pulled to and fro between the submitter and the pooled threads.
class alignas(64) Countdown
{
public:
    explicit Countdown(int count) : m_left(count) {}
    void Done()
    {
        if (1 == m_left.fetch_sub(1))
        {
            m_finished = true;
            m_finished.notify_one();
        }
    }
    void Wait() { m_finished.wait(false); }

private:
    std::atomic<int> m_left;
    std::atomic<bool> m_finished{false};
};

Orrin::ThreadPool::ThreadPoolManager& Pool()
{
    static Orrin::ThreadPool::ThreadPoolManager& pool = []() -> Orrin::ThreadPool::ThreadPoolManager& {
        auto& manager = Orrin::ThreadPool::ThreadPoolManager::Instance();
        manager.Start();
        return manager;
    }();
    return pool;
}

boost::asio::thread_pool& AsioPool()
{
    static boost::asio::thread_pool pool(3);
    return pool;
}

void OrrinPoolUnordered(benchmark::State& state)
{
    Pool();
    for (auto _ : state)
    {
        Countdown countdown(kWorks);
        for (int i = 0; i < kWorks; ++i)
            Orrin::ThreadPool::SubmitWork("tiny", "bench", [&countdown] { countdown.Done(); });
        countdown.Wait();
    }
    state.SetItemsProcessed(state.iterations() * kWorks);
}

void OrrinPoolOneOrder(benchmark::State& state)
{
    Pool();
    Orrin::ThreadPool::Schedulable owner;
    for (auto _ : state)
    {
        Countdown countdown(kWorks);
        for (int i = 0; i < kWorks; ++i)
            Orrin::ThreadPool::SubmitWork(
                "tiny", "bench", [&countdown] { countdown.Done(); }, Orrin::ThreadPool::Order(&owner));
        countdown.Wait();
    }
    state.SetItemsProcessed(state.iterations() * kWorks);
}

void AsioPoolUnordered(benchmark::State& state)
{
    auto& pool = AsioPool();
    for (auto _ : state)
    {
        Countdown countdown(kWorks);
        for (int i = 0; i < kWorks; ++i)
            boost::asio::post(pool, [&countdown] { countdown.Done(); });
        countdown.Wait();
    }
    state.SetItemsProcessed(state.iterations() * kWorks);
}

void AsioPoolOneStrand(benchmark::State& state)
{
    auto strand = boost::asio::make_strand(AsioPool());
    for (auto _ : state)
    {
        Countdown countdown(kWorks);
        for (int i = 0; i < kWorks; ++i)
            boost::asio::post(strand, [&countdown] { countdown.Done(); });
        countdown.Wait();
    }
    state.SetItemsProcessed(state.iterations() * kWorks);
}

// Submission to start of one work, the pool idle for 5 ms before each.
template <class Submit>
void Latency(benchmark::State& state, Submit submit)
{
    for (auto _ : state)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::atomic<Clock::rep> started{0};
        const Clock::time_point submitted = Clock::now();
        submit([&started] {
            started = Clock::now().time_since_epoch().count();
            started.notify_one();
        });
        started.wait(0);
        const Clock::time_point start{Clock::duration(started.load())};
        state.SetIterationTime(std::chrono::duration<double>(start - submitted).count());
    }
}

void OrrinPoolLatency(benchmark::State& state)
{
    Pool();
    Latency(state, [](auto work) { Orrin::ThreadPool::SubmitWork("one", "bench", work); });
}

void AsioPoolLatency(benchmark::State& state)
{
    Latency(state, [](auto work) { boost::asio::post(AsioPool(), work); });
}
}

BENCHMARK(OrrinPoolUnordered)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AsioPoolUnordered)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OrrinPoolOneOrder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AsioPoolOneStrand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OrrinPoolLatency)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(200);
BENCHMARK(AsioPoolLatency)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(200);

BENCHMARK_MAIN();
