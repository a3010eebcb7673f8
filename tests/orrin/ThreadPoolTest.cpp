/*
 * Tests the Orrin thread pool: works given to SubmitWork run on the three pooled threads that
 * Start creates, unordered works may run together, and works that carry the Order barrier of a
 * Schedulable run one at a time in submission order. A work may wait on several orders and can be
 * canceled while queued or blocked; a work that throws is traced and still hands its order on.
 * Each test owns a ThreadPoolManager whose destructor shuts it down, and the tests check the
 * states a WorkItem reports, unregistering a Schedulable with pending works, Shutdown canceling
 * what still waits, and many concurrent submitters.
 */
#include "Orrin/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Orrin/Exception.h"
#include "Orrin/Thread.h"
#include "Orrin/ThreadPoolBarriers.h"
#include "Orrin/ThreadStatus.h"
#include "TestSupport/TraceCapture.h"
#include "ThreadTestSupport.h"

namespace
{
using namespace std::chrono_literals;
using namespace Orrin::ThreadPool;

// Collects values under a mutex so works on pooled threads can record the order they ran in while
// the test reads a copy at any time.
class Journal
{
public:
    void Add(int value)
    {
        std::lock_guard lock(m_lock);
        m_values.push_back(value);
    }
    std::vector<int> Values() const
    {
        std::lock_guard lock(m_lock);
        return m_values;
    }
    // Size copies the vector under the lock and counts the copy.
    std::size_t Size() const { return Values().size(); }

private:
    mutable std::mutex m_lock;
    std::vector<int> m_values;
};

// A pool of its own per test; its destructor shuts it down.
class ThreadPoolTest : public ::testing::Test
{
protected:
    // Every work is submitted with the caller name ThreadPoolTest, which appears in the traced
    // lines the tests compare.
    WorkItemPtr Submit(const std::string& name, std::function<void()> function, BarrierList barriers = {})
    {
        return m_pool.SubmitWork(name, "ThreadPoolTest", std::move(function), std::move(barriers));
    }

    ThreadPoolManager m_pool;
};

TEST_F(ThreadPoolTest, WorkSubmittedBeforeStartWaitsAndRunsOnceStarted)
{
    std::atomic<int> runs{0};
    const WorkItemPtr work = Submit("early", [&] { ++runs; });
    std::this_thread::sleep_for(20ms);
    // Before Start the work stays queued; it then runs once on a pooled thread, not the test
    // thread, and records a nonzero thread id.
    EXPECT_TRUE(work->IsQueued());
    m_pool.Start();
    ASSERT_TRUE(WaitUntil([&] { return work->IsComplete(); }));
    EXPECT_EQ(1, runs);
    EXPECT_NE(0u, work->GetThreadId());
    EXPECT_NE(Orrin::ThisThread::GetCurrentThreadId(), work->GetThreadId());
}

TEST_F(ThreadPoolTest, StartsThreePooledThreadsOnce)
{
    m_pool.Start();
    // A second Start adds no threads: each Pooled name appears exactly once among all thread
    // statuses.
    m_pool.Start();
    std::multiset<std::string> names;
    for (const auto& status : Orrin::ThreadManager::Instance().GetStatuses())
        names.insert(status->GetSnapshot().name);
    EXPECT_EQ(1u, names.count("Pooled 0"));
    EXPECT_EQ(1u, names.count("Pooled 1"));
    EXPECT_EQ(1u, names.count("Pooled 2"));
}

TEST_F(ThreadPoolTest, UnorderedWorksRunAtTheSameTime)
{
    m_pool.Start();
    std::atomic<int> inside{0};
    Gate allInside;
    std::vector<WorkItemPtr> works;
    for (int i = 0; i < 3; ++i)
        works.push_back(Submit("parallel", [&] {
            // The third work to arrive opens the gate; each waits for it for up to 10 s, so the
            // gate opens in time only if all three were running at once.
            if (3 == ++inside)
                allInside.Open();
            allInside.WaitFor(10s);
        }));
    EXPECT_TRUE(allInside.WaitFor(10s));
    EXPECT_TRUE(
        WaitUntil([&] { return std::all_of(works.begin(), works.end(), [](auto& w) { return w->IsComplete(); }); }));
}

TEST_F(ThreadPoolTest, OrderedWorksNeverOverlapAndKeepSubmissionOrder)
{
    m_pool.Start();
    Schedulable owner(m_pool);
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    Journal journal;
    for (int i = 0; i < 60; ++i)
        Submit(
            "ordered",
            [&, i] {
                // inside counts works in the body, so finding it nonzero on entry means two
                // ordered works overlapped.
                if (0 != inside++)
                    ++overlaps;
                journal.Add(i);
                std::this_thread::yield();
                --inside;
            },
            Order(&owner));
    // The 60 ordered works are done when the schedulable counts none incomplete, and the journal
    // must then read 0 through 59.
    ASSERT_TRUE(WaitUntil([&] { return 0 == owner.GetIncompleteWorkCount(); }));
    EXPECT_EQ(0, overlaps);
    std::vector<int> expected(60);
    for (int i = 0; i < 60; ++i)
        expected[i] = i;
    EXPECT_EQ(expected, journal.Values());
}

TEST_F(ThreadPoolTest, TwoOrdersRunInParallel)
{
    m_pool.Start();
    Schedulable first(m_pool);
    Schedulable second(m_pool);
    Gate firstRunning;
    Gate secondRunning;
    std::atomic<bool> sawOther{false};
    Submit(
        "first",
        [&] {
            firstRunning.Open();
            // Each work waits for the other's gate, so sawOther is true only if the two orders ran
            // at the same time.
            sawOther = secondRunning.WaitFor(10s);
        },
        Order(&first));
    Submit(
        "second",
        [&] {
            secondRunning.Open();
            firstRunning.WaitFor(10s);
        },
        Order(&second));
    ASSERT_TRUE(WaitUntil([&] { return 0 == first.GetIncompleteWorkCount() + second.GetIncompleteWorkCount(); }));
    EXPECT_TRUE(sawOther);
}

TEST_F(ThreadPoolTest, AWorkInTwoOrdersWaitsForBothAndThenLetsBothGoOn)
{
    m_pool.Start();
    Schedulable first(m_pool);
    Schedulable second(m_pool);
    Gate releaseFirst;
    Gate releaseSecond;
    Journal journal;
    Submit(
        "first", [&] { releaseFirst.Wait(); }, Order(&first));
    Submit(
        "second", [&] { releaseSecond.Wait(); }, Order(&second));
    // A work with both order barriers stays blocked until the earlier work of each order has
    // ended, and the later works of both orders wait behind it.
    const BarrierList both{first.GetOrderBarrier(), second.GetOrderBarrier()};
    const WorkItemPtr joint = Submit(
        "joint", [&] { journal.Add(0); }, both);
    Submit(
        "after first", [&] { journal.Add(1); }, Order(&first));
    Submit(
        "after second", [&] { journal.Add(2); }, Order(&second));

    releaseFirst.Open();
    std::this_thread::sleep_for(20ms);
    // After only the first order's work has ended, the joint work is still blocked and nothing has
    // been journaled.
    EXPECT_TRUE(joint->IsBlocked());
    EXPECT_TRUE(journal.Values().empty());
    releaseSecond.Open();
    ASSERT_TRUE(WaitUntil([&] { return 3 == journal.Size(); }));
    // The joint work writes 0 first; the two later works follow in either order.
    EXPECT_EQ(0, journal.Values().front());
    EXPECT_TRUE(WaitUntil([&] { return 0 == first.GetIncompleteWorkCount() + second.GetIncompleteWorkCount(); }));
}

// A work of an order goes behind what was queued while its predecessor ran,
// so a long order never keeps other works waiting on the thread it holds.
TEST_F(ThreadPoolTest, AnOrderTakesItsTurnsBehindWorksQueuedMeanwhile)
{
    m_pool.Start();
    Gate releaseOthers;
    std::atomic<int> held{0};
    for (int i = 0; i < 2; ++i)
        Submit("holder", [&] {
            ++held;
            releaseOthers.Wait();
            --held;
        });
    // Two of the three pooled threads are now held, leaving one thread for the rest of the test.
    ASSERT_TRUE(WaitUntil([&] { return 2 == held; }));

    Schedulable owner(m_pool);
    Gate firstRunning;
    Gate releaseFirst;
    Journal journal;
    Submit(
        "ordered 1",
        [&] {
            firstRunning.Open();
            releaseFirst.Wait();
            journal.Add(1);
        },
        Order(&owner));
    Submit(
        "ordered 2", [&] { journal.Add(2); }, Order(&owner));
    firstRunning.Wait();
    // The free work queues while ordered 1 holds the last free thread, and ordered 2 enters the
    // queue only when ordered 1 ends, behind the free work, so the journal reads 1, 0, 2.
    Submit("free", [&] { journal.Add(0); });
    releaseFirst.Open();
    ASSERT_TRUE(WaitUntil([&] { return 3 == journal.Size(); }));
    EXPECT_EQ((std::vector<int>{1, 0, 2}), journal.Values());
    releaseOthers.Open();
    EXPECT_TRUE(WaitUntil([&] { return 0 == held; }));
}

TEST_F(ThreadPoolTest, ThrowingWorkIsReportedAndStillAdvancesItsOrder)
{
    m_pool.Start();
    Schedulable owner(m_pool);
    TestSupport::TraceCapture capture;
    std::atomic<bool> secondRan{false};
    const WorkItemPtr thrower = Submit(
        "thrower", [] { throw std::runtime_error("broken"); }, Order(&owner));
    Submit(
        "next", [&] { secondRan = true; }, Order(&owner));
    ASSERT_TRUE(WaitUntil([&] { return 0 == owner.GetIncompleteWorkCount(); }));
    EXPECT_TRUE(secondRan);
    EXPECT_TRUE(thrower->IsComplete());
    // The exception is traced with its text, the failing function, the work name and the caller,
    // and the order still moves on to the next work.
    const std::vector<std::string> expected{"\nERROR: Catch a std::exception", "  what: broken",
        "FAIL: Orrin::ThreadPool::WorkItem::Invoke", "  work:   thrower", "  caller: ThreadPoolTest"};
    EXPECT_EQ(expected, capture.Texts());
}

TEST_F(ThreadPoolTest, CancelingTheCurrentWorkHandsTheTurnToTheNext)
{
    Schedulable owner(m_pool);
    std::atomic<bool> firstRan{false};
    std::atomic<bool> secondRan{false};
    const WorkItemPtr first = Submit(
        "first", [&] { firstRan = true; }, Order(&owner));
    const WorkItemPtr second = Submit(
        "second", [&] { secondRan = true; }, Order(&owner));
    // Before Start the first ordered work is queued and the second is blocked behind it; canceling
    // the first moves the second to queued.
    EXPECT_TRUE(first->IsQueued());
    EXPECT_TRUE(second->IsBlocked());
    first->Cancel();
    EXPECT_TRUE(first->IsCanceled());
    EXPECT_TRUE(second->IsQueued());

    TestSupport::TraceCapture capture;
    m_pool.Start();
    ASSERT_TRUE(WaitUntil([&] { return second->IsComplete(); }));
    EXPECT_FALSE(firstRan);
    EXPECT_TRUE(secondRan);
    EXPECT_TRUE(capture.Lines().empty()); // the canceled work is dropped silently
}

TEST_F(ThreadPoolTest, ACanceledWaitingWorkIsCountedUntilItsTurnAndNeverRuns)
{
    m_pool.Start();
    Schedulable owner(m_pool);
    Gate release;
    Journal journal;
    Submit(
        "blocker",
        [&] {
            release.Wait();
            journal.Add(0);
        },
        Order(&owner));
    const WorkItemPtr waiting = Submit(
        "waiting", [&] { journal.Add(1); }, Order(&owner));
    Submit(
        "last", [&] { journal.Add(2); }, Order(&owner));
    waiting->Cancel();
    // A canceled waiting work still counts as incomplete until its turn comes; it is then skipped,
    // so only 0 and 2 are journaled.
    EXPECT_EQ(3u, owner.GetIncompleteWorkCount());
    release.Open();
    ASSERT_TRUE(WaitUntil([&] { return 0 == owner.GetIncompleteWorkCount(); }));
    EXPECT_EQ((std::vector<int>{0, 2}), journal.Values());
}

TEST_F(ThreadPoolTest, CancelingARunningWorkHasNoEffect)
{
    m_pool.Start();
    Gate running;
    Gate release;
    const WorkItemPtr work = Submit("running", [&] {
        running.Open();
        release.Wait();
    });
    running.Wait();
    work->Cancel();
    // Cancel on a running work changes nothing: it stays running and completes normally.
    EXPECT_TRUE(work->IsRunning());
    release.Open();
    work->WaitForComplete(10000);
    EXPECT_TRUE(work->IsComplete());
}

TEST_F(ThreadPoolTest, CancelingAWorkNeverSubmittedIsAnInvalidState)
{
    TestSupport::TraceCapture capture;
    // A work that was never submitted stays in its created state; Cancel only traces an
    // invalid-state warning.
    WorkItem work(m_pool, "loose", "ThreadPoolTest", [] {}, {});
    work.Cancel();
    EXPECT_TRUE(work.IsCreated());
    const std::vector<std::string> expected{
        "WARNING: Orrin::ThreadPool::WorkItem::Cancel - Invalid state", "  state: 1"};
    EXPECT_EQ(expected, capture.Texts());
}

TEST_F(ThreadPoolTest, BarrierTextNamesTheCurrentWork)
{
    Schedulable owner(m_pool);
    const BarrierList barriers = Order(&owner);
    const auto first = std::make_shared<WorkItem>(
        m_pool, "first", "ThreadPoolTest", [] {}, barriers);
    const auto second = std::make_shared<WorkItem>(
        m_pool, "second", "ThreadPoolTest", [] {}, barriers);
    // The barrier text names the work that holds the turn: empty before any submit, "me" when
    // asked for that work itself, and otherwise the current work's name.
    EXPECT_EQ("Order()", barriers[0]->ToString(*first));
    first->Submit();
    second->Submit();
    EXPECT_EQ("Order(me)", barriers[0]->ToString(*first));
    EXPECT_EQ("Order(first)", barriers[0]->ToString(*second));
    EXPECT_TRUE(second->BelongsTo(*owner.GetScheduleData()));
    // Both works are canceled so nothing stays pending on the unstarted pool.
    first->Cancel();
    second->Cancel();
}

TEST_F(ThreadPoolTest, OrderForNoSchedulableIsRefused)
{
    try
    {
        // Order on nullptr fails an assertion on its argument and throws Orrin::Exception.
        Order order(nullptr);
        FAIL() << "no exception";
    }
    catch (const Orrin::Exception& e)
    {
        EXPECT_EQ("Assertion failed \"s\"", e.GetMessage());
    }
}

TEST_F(ThreadPoolTest, DestroyingASchedulableWithPendingWorksLetsThemRunInOrder)
{
    Journal journal;
    TestSupport::TraceCapture capture;
    {
        // Destroying a Schedulable with two pending works traces a failed unregistering with
        // numWorks 2, yet both works still run in order once the pool starts.
        Schedulable owner(m_pool);
        Submit(
            "one", [&] { journal.Add(1); }, Order(&owner));
        Submit(
            "two", [&] { journal.Add(2); }, Order(&owner));
    }
    const std::vector<std::string> expected{"FAIL: Orrin::ThreadPool::ThreadPoolManager::UnregisterScheduling - More "
                                            "then 1 works are not complete, unregister failed",
        "WARNING: Orrin::ThreadPool::Schedulable::~Schedulable - ThreadPool::UnregisterScheduling() failed",
        "  numWorks: 2"};
    EXPECT_EQ(expected, capture.Texts());
    m_pool.Start();
    ASSERT_TRUE(WaitUntil([&] { return 2 == journal.Size(); }));
    EXPECT_EQ((std::vector<int>{1, 2}), journal.Values());
}

TEST_F(ThreadPoolTest, UnregisteringWithTheLastWorkRunElsewhereFails)
{
    TestSupport::TraceCapture capture;
    {
        Schedulable owner(m_pool);
        // A single pending work also makes unregistering fail, and the trace names that work as
        // the next one.
        Submit(
            "pending", [] {}, Order(&owner));
    }
    const std::vector<std::string> expected{"FAIL: Orrin::ThreadPool::ThreadPoolManager::UnregisterScheduling -  The "
                                            "last work is not complete, unregister failed",
        "  nextWork: pending",
        "WARNING: Orrin::ThreadPool::Schedulable::~Schedulable - ThreadPool::UnregisterScheduling() failed",
        "  numWorks: 1"};
    EXPECT_EQ(expected, capture.Texts());
}

TEST_F(ThreadPoolTest, ASchedulableMayBeDestroyedFromItsOwnLastWork)
{
    m_pool.Start();
    TestSupport::TraceCapture capture;
    auto owner = std::make_unique<Schedulable>(m_pool);
    std::atomic<bool> after{false};
    const WorkItemPtr work = Submit(
        "last",
        [&] {
            // The order's last work destroys its own Schedulable mid-run and goes on afterwards,
            // with nothing traced.
            owner.reset();
            after = true;
        },
        Order(owner.get()));
    ASSERT_TRUE(WaitUntil([&] { return work->IsComplete(); }));
    EXPECT_TRUE(after);
    EXPECT_TRUE(capture.Lines().empty());
}

// Pooled threads give the references of finished works back in batches: the
// order of a schedulable that is gone must not outlive its works for long, even
// when fewer works ran than a batch holds.
TEST_F(ThreadPoolTest, AnOrderEndsOnceItsSchedulableAndItsWorksAreGone)
{
    m_pool.Start();
    // From a single work to many, the barrier and schedule data must expire after the Schedulable
    // is reset; the weak pointers watch them without keeping them alive.
    for (const int works : {1, 64, 200})
    {
        SCOPED_TRACE(works);
        auto owner = std::make_unique<Schedulable>(m_pool);
        const std::weak_ptr<OrderBarrier> barrier = owner->GetOrderBarrier();
        const std::weak_ptr<ScheduleData> schedule = owner->GetScheduleData();
        std::atomic<int> done{0};
        for (int i = 0; i < works; ++i)
            Submit("tiny", [&done] { ++done; }, Order(owner.get()));
        ASSERT_TRUE(WaitUntil([&] { return works == done && 0 == owner->GetIncompleteWorkCount(); }));
        owner.reset();
        EXPECT_TRUE(WaitUntil([&] { return barrier.expired() && schedule.expired(); }));
    }
}

TEST_F(ThreadPoolTest, ShutdownCancelsWaitingWorksSoNoOrderStaysBlocked)
{
    m_pool.Start();
    Schedulable owner(m_pool);
    Gate running;
    Gate release;
    std::atomic<bool> blockedRan{false};
    Submit(
        "long",
        [&] {
            running.Open();
            release.Wait();
        },
        Order(&owner));
    const WorkItemPtr blocked = Submit(
        "behind", [&] { blockedRan = true; }, Order(&owner));
    running.Wait();

    TestSupport::TraceCapture capture;
    // The long work is released 50 ms into Shutdown; the work behind it is canceled and traced as
    // blocked, never runs, and the order counts nothing incomplete.
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        release.Open();
    });
    m_pool.Shutdown();
    releaser.join();
    EXPECT_FALSE(blockedRan);
    EXPECT_TRUE(blocked->IsCanceled());
    EXPECT_EQ(0u, owner.GetIncompleteWorkCount());
    const std::vector<std::string> expected{
        "There are still 1 blocked works in Thread Pool", "  name  : behind", "  caller: ThreadPoolTest"};
    EXPECT_EQ(expected, capture.Texts());
}

TEST_F(ThreadPoolTest, ShutdownNamesAWorkWaitingInTwoOrdersOnce)
{
    Schedulable first(m_pool);
    Schedulable second(m_pool);
    Submit(
        "first", [] {}, Order(&first));
    Submit(
        "second", [] {}, Order(&second));
    // The joint work waits in two orders yet is listed just once among the blocked works.
    const BarrierList both{first.GetOrderBarrier(), second.GetOrderBarrier()};
    const WorkItemPtr joint = Submit(
        "joint", [] {}, both);
    TestSupport::TraceCapture capture;
    m_pool.Shutdown();
    EXPECT_TRUE(joint->IsCanceled());
    const std::vector<std::string> expected{
        "There are still 1 blocked works in Thread Pool", "  name  : joint", "  caller: ThreadPoolTest"};
    EXPECT_EQ(expected, capture.Texts());
    EXPECT_EQ(0u, first.GetIncompleteWorkCount() + second.GetIncompleteWorkCount());
}

TEST_F(ThreadPoolTest, ShutdownOfAPoolNeverStartedCancelsItsQueue)
{
    Schedulable owner(m_pool);
    const WorkItemPtr queued = Submit(
        "queued", [] {}, Order(&owner));
    const WorkItemPtr loose = Submit("loose", [] {});
    // Shutdown of a pool that never started cancels queued works, ordered or not, and clears the
    // order's count.
    m_pool.Shutdown();
    EXPECT_TRUE(queued->IsCanceled());
    EXPECT_TRUE(loose->IsCanceled());
    EXPECT_EQ(0u, owner.GetIncompleteWorkCount());
}

TEST_F(ThreadPoolTest, SubmissionAfterShutdownIsRefused)
{
    m_pool.Start();
    m_pool.Shutdown();
    // After Shutdown, Start does nothing and SubmitWork throws, tracing the work name and caller.
    m_pool.Start(); // changes nothing
    TestSupport::TraceCapture capture;
    EXPECT_THROW(Submit("too late", [] {}), Orrin::Exception);
    EXPECT_TRUE(capture.HasLine("FAIL: Orrin::ThreadPool::SubmitWork"));
    EXPECT_TRUE(capture.HasLine("  name: too late, callerName: ThreadPoolTest"));
}

TEST_F(ThreadPoolTest, WaitForCompleteReturnsWhenTheWorkHasRun)
{
    m_pool.Start();
    const WorkItemPtr work = Submit("quick", [] {});
    work->WaitForComplete(10000);
    EXPECT_TRUE(work->IsComplete());
    // The pooled thread counts it after the work has run.
    EXPECT_TRUE(WaitUntil([&] { return 1u == m_pool.GetCompletedWorkCount(); }));
}

TEST_F(ThreadPoolTest, WaitingOnACanceledWorkEndsAtOnce)
{
    const WorkItemPtr work = Submit("never", [] {});
    work->Cancel();
    TestSupport::TraceCapture capture;
    const auto begin = std::chrono::steady_clock::now();
    // A canceled work ends a 600 s wait at once, traces nothing and is not complete.
    work->WaitForComplete(600000);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    EXPECT_FALSE(work->IsComplete());
    EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(ThreadPoolTest, WaitingTooLongIsTraced)
{
    const WorkItemPtr work = Submit("queued", [] {}); // the pool is not started
    TestSupport::TraceCapture capture;
    // With the pool never started, the 5 ms wait times out and traces a warning.
    work->WaitForComplete(5);
    EXPECT_FALSE(work->IsComplete());
    EXPECT_TRUE(capture.HasLine("WARNING: Orrin::ThreadPool::WorkItem::WaitForComplete - Timeout"));
}

TEST_F(ThreadPoolTest, ManySubmittersAndOrdersLoseNothing)
{
    m_pool.Start();
    constexpr int kSubmitters = 4;
    constexpr int kWorks = 300;
    std::vector<std::unique_ptr<Schedulable>> owners;
    std::vector<Journal> journals(kSubmitters);
    for (int i = 0; i < kSubmitters; ++i)
        owners.push_back(std::make_unique<Schedulable>(m_pool));
    std::atomic<int> unordered{0};
    std::vector<std::thread> submitters;
    // Four threads each submit 300 ordered and 300 free works; every free work must run, and each
    // order's journal must hold 300 values in ascending order.
    for (int s = 0; s < kSubmitters; ++s)
        submitters.emplace_back([&, s] {
            for (int i = 0; i < kWorks; ++i)
            {
                Submit(
                    "ordered", [&, s, i] { journals[s].Add(i); }, Order(owners[s].get()));
                Submit("free", [&] { ++unordered; });
            }
        });
    for (auto& t : submitters)
        t.join();
    ASSERT_TRUE(WaitUntil([&] { return kSubmitters * kWorks == unordered; }));
    for (int s = 0; s < kSubmitters; ++s)
    {
        ASSERT_TRUE(WaitUntil([&] { return 0 == owners[s]->GetIncompleteWorkCount(); }));
        const auto values = journals[s].Values();
        ASSERT_EQ(static_cast<std::size_t>(kWorks), values.size());
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    }
}
}
