/*
 * Tests WorkerThread, whose Post adds a named function that the thread runs in posting order.
 * RequestStop, DiscardPending and destruction decide what happens to functions still waiting.
 * Recorder collects run names under a lock, so the test thread can poll them while the worker adds
 * more. Most tests start with an interval of 1 so cycles follow quickly, and a long interval is
 * used only where a Post or a stop must end the wait.
 */
#include "Orrin/WorkerThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/TraceCapture.h"
#include "ThreadTestSupport.h"

namespace
{
using namespace std::chrono_literals;

class Recorder
{
public:
    void Add(const std::string& name)
    {
        std::lock_guard lock(m_lock);
        m_names.push_back(name);
    }
    std::vector<std::string> Names() const
    {
        std::lock_guard lock(m_lock);
        return m_names;
    }
    // Polls every millisecond for up to 10 s; returns true once at least count names are there.
    bool WaitForCount(std::size_t count) const
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (Names().size() >= count)
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_names;
};

void StopWorker(Orrin::WorkerThread& worker)
{
    // Stops first, then joins; the join asserts, so a hung worker fails the test.
    worker.GetThread().RequestStop();
    ASSERT_TRUE(worker.GetThread().TimedJoin(10000));
}

TEST(WorkerThreadTest, ThrowingWorkLeavesTheRestOfTheQueueRunning)
{
    TestSupport::TraceCapture capture;
    Recorder done;
    Orrin::WorkerThread worker;
    worker.Start("Worker", 1);
    worker.Post([&] { done.Add("one"); }, "one");
    worker.Post([] { throw std::runtime_error("second fails"); }, "two");
    worker.Post([&] { done.Add("three"); }, "three");
    ASSERT_TRUE(done.WaitForCount(2));
    EXPECT_EQ((std::vector<std::string>{"one", "three"}), done.Names());
    StopWorker(worker);
    // The worker logs the failed work's names, then the exception reaches ThreadImpl::Run, which
    // reports and ignores it, after which three still runs.
    const std::vector<std::string> expected{"WARNING: Orrin::WorkerThread::Execute - Work function thrown",
        "  threadName: Worker, workName: two", "\nERROR: Catch a std::exception", "  what: second fails",
        "WARNING: Orrin::ThreadImpl::Run - Thread throws an exception and is ignored", "  thread name: Worker"};
    EXPECT_EQ(expected, capture.Texts());
}

TEST(WorkerThreadTest, PostEndsTheIntervalWaitAtOnce)
{
    Recorder done;
    Orrin::WorkerThread worker;
    worker.Start("Idle", 600000);
    std::this_thread::sleep_for(20ms); // let the first empty cycle begin its long wait
    // The post must end that wait; with the long interval, only a wake lets the work run in time.
    worker.Post([&] { done.Add("late"); }, "late");
    EXPECT_TRUE(done.WaitForCount(1));
    StopWorker(worker);
}

TEST(WorkerThreadTest, WorksRunInPostingOrderAndMayPostMore)
{
    Recorder done;
    Orrin::WorkerThread worker;
    worker.Start("Ordered", 1);
    for (int i = 0; i < 20; ++i)
        worker.Post(
            [&, i] {
                done.Add(std::to_string(i));
                // The nested post goes behind everything already queued, so it is the 21st name.
                if (19 == i)
                    worker.Post([&] { done.Add("posted by a work"); }, "nested");
            },
            "work");
    ASSERT_TRUE(done.WaitForCount(21));
    const auto names = done.Names();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(std::to_string(i), names[i]);
    EXPECT_EQ("posted by a work", names[20]);
    StopWorker(worker);
}

TEST(WorkerThreadTest, StopLeavesTheRemainingWorksUnrun)
{
    Recorder done;
    std::atomic<bool> inFirst{false};
    std::atomic<bool> release{false};
    Orrin::WorkerThread worker;
    worker.Start("Stopping", 1);
    worker.Post(
        [&] {
            inFirst = true;
            // Spins on atomics, so the stop is requested while the first work is surely running.
            while (!release)
                std::this_thread::yield();
            done.Add("first");
        },
        "first");
    worker.Post([&] { done.Add("second"); }, "second");
    while (!inFirst)
        std::this_thread::yield();
    worker.GetThread().RequestStop();
    release = true;
    ASSERT_TRUE(worker.GetThread().TimedJoin(10000));
    // The stop is seen before second is taken, so only first ran.
    EXPECT_EQ((std::vector<std::string>{"first"}), done.Names());
}

// A work that holds its worker's owner would keep the owner alive for ever
// once the thread stopped; discarding the pending works lets it go.
TEST(WorkerThreadTest, DiscardPendingReleasesWhatUnrunWorksHold)
{
    Orrin::WorkerThread worker;
    worker.Start("Discarding", 1);
    // Stopped before the post, so the work stays queued and never runs.
    StopWorker(worker);
    auto held = std::make_shared<int>(1);
    const std::weak_ptr<int> watched = held;
    bool ran = false;
    // The lambda now holds the only reference, so watched stays unexpired while the work is
    // queued.
    worker.Post([held = std::move(held), &ran] { ran = true; }, "unrun");
    EXPECT_FALSE(watched.expired());
    // Destroying the queued function releases its captures, so the int is freed without the work
    // running.
    worker.DiscardPending();
    EXPECT_TRUE(watched.expired());
    EXPECT_FALSE(ran);
}

TEST(WorkerThreadTest, DestroyingARunningWorkerStopsItFirst)
{
    TestSupport::TraceCapture capture;
    std::atomic<int> runs{0};
    {
        Orrin::WorkerThread worker;
        worker.Start("Forgotten", 600000);
        worker.Post([&] { ++runs; }, "one");
        // Waits for one run, so the thread is surely running when the worker goes out of scope.
        while (0 == runs)
            std::this_thread::yield();
    }
    EXPECT_TRUE(capture.HasLine("WARNING: Orrin::ThreadImpl::~ThreadImpl - Destroy a thread before it exited"));
    // Destruction stopped the thread, and the thread left the manager's list before this check.
    EXPECT_EQ(0u, CountStatuses("Forgotten"));
}

TEST(WorkerThreadSlowTest, DestroyingAWorkerWhoseWorkIsStuckLeavesItSafelyDetached)
{
    TestSupport::TraceCapture capture;
    Gate entered;
    Gate release;
    std::atomic<bool> laterRan{false};
    auto worker = std::make_unique<Orrin::WorkerThread>();
    worker->Start("Stuck worker", 1);
    worker->Post(
        [&] {
            entered.Open();
            release.Wait();
        },
        "stuck");
    // Queued behind the stuck work, so it must not run after the worker is gone.
    worker->Post([&] { laterRan = true; }, "later");
    entered.Wait();
    worker.reset(); // gives up after its join, interrupt and sleep
    EXPECT_TRUE(capture.HasLine("WARNING: Orrin::ThreadImpl::~ThreadImpl - Destroy a thread before it exited"));

    // The stuck work returns after its worker is gone: the thread finds the
    // queue it shares still whole, runs nothing more and ends.
    release.Open();
    // Polls until the detached thread has ended and left the manager's list.
    EXPECT_TRUE(WaitUntil([] { return 0 == CountStatuses("Stuck worker"); }));
    EXPECT_FALSE(laterRan);
}
}
