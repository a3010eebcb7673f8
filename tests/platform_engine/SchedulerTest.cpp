/*
 * Tests a Scheduler driven by hand through update(dt), checking per-frame and interval callbacks,
 * paused entries, rescheduling under an existing key, changes made from inside a callback, and
 * functions handed over from another thread. Each test builds its own Scheduler and targets, so
 * tests share no state.
 */
#include "cocos2d/Scheduler.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using namespace cocos2d;

class Ticker : public Ref
{
public:
    // Counts its calls and keeps the last dt, so a test can check how often it ran and with which
    // frame time.
    void tick(float dt)
    {
        ++ticks;
        last = dt;
    }
    int ticks = 0;
    float last = 0;
};

TEST(SchedulerTest, IntervalZeroRunsEveryFrameWithTheFrameTime)
{
    Scheduler scheduler;
    Ticker ticker;
    // Interval 0 fires on every update, and false means the entry starts unpaused.
    scheduler.schedule(CC_SCHEDULE_SELECTOR(Ticker::tick), &ticker, 0, false);
    EXPECT_TRUE(scheduler.isScheduled(CC_SCHEDULE_SELECTOR(Ticker::tick), &ticker));
    scheduler.update(0.016f);
    scheduler.update(0.02f);
    EXPECT_EQ(2, ticker.ticks);
    EXPECT_FLOAT_EQ(0.02f, ticker.last);
    scheduler.unschedule(CC_SCHEDULE_SELECTOR(Ticker::tick), &ticker);
    scheduler.update(0.02f);
    EXPECT_EQ(2, ticker.ticks);
    EXPECT_FALSE(scheduler.isScheduled(CC_SCHEDULE_SELECTOR(Ticker::tick), &ticker));
}

TEST(SchedulerTest, LongerIntervalsCollectFrameTimes)
{
    Scheduler scheduler;
    std::vector<float> calls;
    int target = 0;
    // The updates add 0.2 each: 0.2, 0.4, then 0.6, which reaches 0.5 and fires with the whole 0.6
    // gathered; counting starts again from zero, so six frames make two calls of 0.6 each.
    scheduler.schedule([&](float dt) { calls.push_back(dt); }, &target, 0.5f, false, "half");
    for (int i = 0; i < 6; ++i)
        scheduler.update(0.2f);
    ASSERT_EQ(2u, calls.size());
    EXPECT_FLOAT_EQ(0.6f, calls[0]);
    EXPECT_FLOAT_EQ(0.6f, calls[1]);
}

TEST(SchedulerTest, PausedEntriesWaitAndSchedulingAgainOnlyChangesTheInterval)
{
    Scheduler scheduler;
    int target = 0, paused = 0, calls = 0;
    // Scheduled already paused, so no update calls it.
    scheduler.schedule([&](float) { ++paused; }, &target, 0, true, "paused");
    scheduler.schedule([&](float) { ++calls; }, &target, 0, false, "key");
    // Same key and target as the line above: only the interval changes and the first function
    // stays, so calls ends at 1, not 101.
    scheduler.schedule([&](float) { calls += 100; }, &target, 0, false, "key");
    scheduler.update(0.1f);
    EXPECT_EQ(0, paused);
    EXPECT_EQ(1, calls);
}

TEST(SchedulerTest, EntriesChangedWhileRunningTakeEffectCleanly)
{
    Scheduler scheduler;
    int a = 0, b = 0;
    std::vector<std::string> order;
    scheduler.schedule(
        [&](float) {
            order.push_back("first");
            scheduler.unschedule("second", &b);
            scheduler.unschedule("first", &a); // itself
            scheduler.schedule([&](float) { order.push_back("added"); }, &b, 0, false, "added");
        },
        &a, 0, false, "first");
    scheduler.schedule([&](float) { order.push_back("second"); }, &b, 0, false, "second");
    scheduler.update(0.1f);
    EXPECT_EQ((std::vector<std::string>{"first"}), order);
    scheduler.update(0.1f);
    EXPECT_EQ((std::vector<std::string>{"first", "added"}), order);
}

TEST(SchedulerTest, FunctionsFromOtherThreadsRunInOrderOnTheFrameThread)
{
    Scheduler scheduler;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    // The worker queues 100 functions and nothing runs until update is called; order and threads
    // are touched only on the thread that calls update.
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            scheduler.performFunctionInCocosThread([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
    });
    worker.join();
    EXPECT_TRUE(order.empty());
    scheduler.update(0);
    ASSERT_EQ(100u, order.size());
    for (int i = 0; i < 100; ++i)
    {
        EXPECT_EQ(i, order[i]);
        EXPECT_EQ(std::this_thread::get_id(), threads[i]);
    }
}

TEST(SchedulerTest, FunctionHandedOverWhileRunningWaitsForTheNextFrame)
{
    Scheduler scheduler;
    int runs = 0;
    // A function queued while the queue is being run waits for the next update.
    scheduler.performFunctionInCocosThread([&] {
        ++runs;
        scheduler.performFunctionInCocosThread([&] { ++runs; });
    });
    scheduler.update(0);
    EXPECT_EQ(1, runs);
    scheduler.update(0);
    EXPECT_EQ(2, runs);
}
}
