/*
 * Tests Orrin::ThreadGroup: CreateThread runs its function once on a named thread that leaves the
 * group when the function returns or throws. Join waits without stopping anything and leaves the
 * group open for more threads, while Shutdown, which the destructor also runs, joins with a
 * timeout and then interrupts threads that have not ended. TraceCapture records what the group
 * traces, so each test requires a given warning or no output at all.
 */
#include "Orrin/ThreadGroup.h"

#include "TestSupport/TraceCapture.h"
#include "ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

TEST(ThreadGroupTest, AThreadRunsItsFunctionOnceAndLeavesTheGroup)
{
    std::atomic<int> calls{0};
    Orrin::ThreadGroup group("Group");
    group.CreateThread("Once", [&] { ++calls; });
    // The thread count only drops once the thread has returned, so it is polled rather than read
    // right away.
    EXPECT_TRUE(WaitUntil([&] { return 0 == group.GetThreadCount(); }));
    EXPECT_EQ(1, calls);
    group.Shutdown(10000);
}

TEST(ThreadGroupTest, AThrowingThreadIsReportedAndLeavesTheGroup)
{
    TestSupport::TraceCapture capture;
    Orrin::ThreadGroup group("Group");
    group.CreateThread("Thrower", [] { throw std::runtime_error("gone"); });
    EXPECT_TRUE(WaitUntil([&] { return 0 == group.GetThreadCount(); }));
    // The thrown exception does not escape; it is traced as a warning and the thread still leaves
    // the group.
    EXPECT_TRUE(capture.HasLine("WARNING: Orrin::ThreadImpl::Run - Thread exits because an exception is thrown"));
    group.Shutdown(10000);
}

TEST(ThreadGroupTest, ShutdownOfAGroupThatNeverStartedReturnsAtOnce)
{
    TestSupport::TraceCapture capture;
    Orrin::ThreadGroup group("Empty");
    group.Shutdown(10000);
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(ThreadGroupTest, ShutdownJoinsThreadsThatEndInTime)
{
    std::atomic<bool> running{false};
    std::atomic<bool> finished{false};
    Orrin::ThreadGroup group("Group");
    group.CreateThread("Short", [&] {
        running = true;
        std::this_thread::sleep_for(50ms);
        finished = true;
    });
    // Waits until the thread is running, so Shutdown meets a thread in progress rather than one
    // that has not started yet.
    while (!running)
        std::this_thread::yield();
    TestSupport::TraceCapture capture;
    group.Shutdown(10000);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(capture.Lines().empty());
}

// Join waits for the threads that run, stops none, and leaves the group open.
TEST(ThreadGroupTest, JoinWaitsForRunningThreadsAndKeepsTheGroupOpen)
{
    std::mutex lock;
    std::condition_variable condition;
    bool release = false;
    std::atomic<bool> finished{false};
    Orrin::ThreadGroup group("Group");
    group.CreateThread("Waiting", [&] {
        std::unique_lock guard(lock);
        condition.wait(guard, [&] { return release; });
        finished = true;
    });
    // The thread is parked on the condition, so a 50 ms Join times out and returns false.
    EXPECT_FALSE(group.Join(50)) << "a thread that waits is not stopped";
    EXPECT_FALSE(finished);
    {
        std::lock_guard guard(lock);
        release = true;
    }
    condition.notify_all();
    EXPECT_TRUE(group.Join(10000));
    EXPECT_TRUE(finished);

    std::atomic<int> calls{0};
    // After a successful Join the same group still accepts and runs new threads.
    group.CreateThread("Later", [&] { ++calls; });
    EXPECT_TRUE(group.Join(10000));
    EXPECT_EQ(1, calls);
    TestSupport::TraceCapture capture;
    group.Shutdown(10000);
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(ThreadGroupTest, DestroyingAStartedGroupShutsItDown)
{
    TestSupport::TraceCapture capture;
    {
        Orrin::ThreadGroup group("Owner");
        group.CreateThread("Short", [] {});
    }
    // A group whose thread was created is shut down by its destructor, which warns and names the
    // owner.
    EXPECT_TRUE(capture.HasLine("WARNING: Orrin::ThreadGroup::~ThreadGroup - Shutdown by destructor"));
    EXPECT_TRUE(capture.HasLine("Orrin::ThreadGroup::~ThreadGroup, owner=Owner"));
}

TEST(ThreadGroupSlowTest, ShutdownWithAStuckThreadReturnsAfterItsTimeout)
{
    std::mutex lock;
    std::condition_variable condition;
    bool release = false;
    std::atomic<bool> running{false};
    auto group = std::make_unique<Orrin::ThreadGroup>("Stuck");
    group->CreateThread("Stuck thread", [&] {
        running = true;
        std::unique_lock guard(lock); // not an interruption point
        condition.wait(guard, [&] { return release; });
    });
    while (!running)
        std::this_thread::yield();

    TestSupport::TraceCapture capture;
    const auto begin = std::chrono::steady_clock::now();
    // With a 100 ms timeout the stuck thread outlasts the join and is interrupted; the trace holds
    // only the timeout line and the interrupt line naming that thread.
    group->Shutdown(100);
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(took, 1900ms); // one join pass, then one more join after the interrupt
    EXPECT_LT(took, 8s);
    const std::vector<std::string> expected{"ThreadGroup::Shutdown() timeout", "  interrupt thread: Stuck thread"};
    EXPECT_EQ(expected, capture.Texts());

    // The group may go while the thread still runs; the thread keeps what it needs.
    group.reset();
    {
        std::lock_guard guard(lock);
        release = true;
    }
    condition.notify_all();
    // Once released, the thread finishes after its group is gone, and the status under its name
    // then disappears.
    EXPECT_TRUE(WaitUntil([] { return 0 == CountStatuses("Stuck thread"); }));
}
}
