/*
 * Tests the library thread from the outside. Each test builds ThreadParams with a work function,
 * an interval and optional handlers, starts a ThreadImpl, then drives it with RequestStop, Wake,
 * Interrupt or a Gate. It then joins with TimedJoin and checks the final state, the call count and
 * the trace lines captured meanwhile. From these cases, a work that returns 1 ends the thread as
 * finished, while 0 asks for another cycle after the interval. The last tests reach the same
 * machinery through Orrin::Thread with an Executable, the ThreadManager registry and per-thread
 * activity timing.
 */
#include "Orrin/Thread.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <boost/thread/exceptions.hpp>
#include <gtest/gtest.h>

#include "Orrin/ThreadImpl.h"
#include "Orrin/ThreadStatus.h"
#include "Orrin/TickCount.h"
#include "TestSupport/TraceCapture.h"
#include "ThreadTestSupport.h"

namespace
{
using namespace std::chrono_literals;
using Orrin::ThreadImpl;
using Orrin::ThreadParams;

// Builds a shared ThreadImpl and starts it under the name; the returned pointer keeps the object
// alive for the test's join and state checks.
std::shared_ptr<ThreadImpl> StartThread(const std::string& name, ThreadParams params)
{
    auto thread = std::make_shared<ThreadImpl>();
    thread->Start(name, std::move(params));
    return thread;
}

TEST(ThreadTest, FinishedWorkEndsTheThreadAndCallsTheStopHandler)
{
    std::atomic<int> calls{0};
    std::atomic<int> handlerCalls{0};
    ThreadParams params;
    params.work = [&] {
        ++calls;
        return 1;
    };
    params.interval = 5;
    // The handler runs after the last cycle, and the state it reads is already TS_FINISHED.
    params.stopHandler = [&](const std::shared_ptr<ThreadImpl>& thread) {
        EXPECT_EQ(Orrin::TS_FINISHED, thread->GetState());
        ++handlerCalls;
    };
    auto thread = StartThread("Finisher", std::move(params));
    ASSERT_TRUE(thread->TimedJoin(10000));
    EXPECT_EQ(Orrin::TS_FINISHED, thread->GetState());
    EXPECT_EQ(1, calls);
    EXPECT_EQ(1, handlerCalls);
    // Running gave the thread a nonzero id, which it still reports after the join.
    EXPECT_NE(0u, thread->GetId());
}

TEST(ThreadTest, StopRequestEndsALongIntervalAtOnce)
{
    std::atomic<int> calls{0};
    ThreadParams params;
    params.work = [&] {
        ++calls;
        return 0;
    };
    params.interval = 600000;
    auto thread = StartThread("Sleeper", std::move(params));
    // Waiting for the first call makes sure the stop lands in the long interval wait, not before
    // the first cycle.
    while (0 == calls)
        std::this_thread::yield();
    const auto begin = std::chrono::steady_clock::now();
    thread->RequestStop();
    ASSERT_TRUE(thread->TimedJoin(10000));
    // The limit is far below the interval, so only the stop request can have ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    EXPECT_EQ(Orrin::TS_STOPPED, thread->GetState());
    EXPECT_EQ(1, calls);
}

TEST(ThreadTest, StopRequestDuringACycleSkipsTheWaitAfterIt)
{
    Gate inCycle;
    Gate release;
    ThreadParams params;
    params.work = [&] {
        inCycle.Open();
        release.Wait();
        return 0;
    };
    params.interval = 600000;
    auto thread = StartThread("Busy", std::move(params));
    // The stop arrives while the work is blocked in a Gate, which is no interruption point; after
    // the release the thread must end without starting the long wait.
    inCycle.Wait();
    thread->RequestStop();
    release.Open();
    ASSERT_TRUE(thread->TimedJoin(10000));
    EXPECT_EQ(Orrin::TS_STOPPED, thread->GetState());
}

TEST(ThreadTest, WakeEventsCoalesce)
{
    // Wakes that arrive during a cycle end the next wait once, not twice.
    Gate release;
    std::atomic<int> calls{0};
    std::atomic<bool> inFirstCycle{false};
    ThreadParams params;
    params.work = [&] {
        if (1 == ++calls)
        {
            inFirstCycle = true;
            release.Wait();
        }
        return 0;
    };
    params.interval = 600000;
    auto thread = StartThread("Woken", std::move(params));
    while (!inFirstCycle)
        std::this_thread::yield();
    // Three wakes arrive during the first cycle; after it exactly one more cycle runs, and the
    // short sleep below checks that no third cycle follows.
    thread->Wake();
    thread->Wake();
    thread->Wake();
    release.Open();
    while (calls < 2)
        std::this_thread::yield();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(2, calls);
    thread->RequestStop();
    ASSERT_TRUE(thread->TimedJoin(10000));
}

TEST(ThreadTest, ThrowingWorkIsReportedAndTheThreadGoesOn)
{
    TestSupport::TraceCapture capture;
    std::atomic<int> calls{0};
    ThreadParams params;
    // The first call throws and is ignored; the interval of 1 lets the second call come soon, and
    // its 1 ends the thread, so calls ends at 2.
    params.work = [&]() -> std::int32_t {
        if (1 == ++calls)
            throw std::runtime_error("bad cycle");
        return 1;
    };
    params.interval = 1;
    auto thread = StartThread("Thrower", std::move(params));
    ASSERT_TRUE(thread->TimedJoin(10000));
    EXPECT_EQ(Orrin::TS_FINISHED, thread->GetState());
    EXPECT_EQ(2, calls);
    // The std::exception report comes first, then the warning that names the thread.
    const std::vector<std::string> expected{"\nERROR: Catch a std::exception", "  what: bad cycle",
        "WARNING: Orrin::ThreadImpl::Run - Thread throws an exception and is ignored", "  thread name: Thrower"};
    EXPECT_EQ(expected, capture.Texts());
}

TEST(ThreadTest, ThrowingWorkEndsAThreadThatExitsOnException)
{
    TestSupport::TraceCapture capture;
    ThreadParams params;
    // With exitOnException set, the first throw ends the thread in TS_EXCEPTION instead of leading
    // to another cycle.
    params.work = []() -> std::int32_t { throw 1; };
    params.exitOnException = true;
    auto thread = StartThread("Quitter", std::move(params));
    ASSERT_TRUE(thread->TimedJoin(10000));
    EXPECT_EQ(Orrin::TS_EXCEPTION, thread->GetState());
    EXPECT_TRUE(capture.HasLine("WARNING: Orrin::ThreadImpl::Run - Thread exits because an exception is thrown"));
}

TEST(ThreadTest, InterruptDuringTheIntervalEndsTheThread)
{
    TestSupport::TraceCapture capture;
    std::atomic<int> calls{0};
    ThreadParams params;
    params.work = [&] {
        ++calls;
        return 0;
    };
    params.interval = 600000;
    auto thread = StartThread("Interrupted", std::move(params));
    while (0 == calls)
        std::this_thread::yield();
    // Interrupt breaks the interval wait and ends the thread as TS_INTERRUPTED, reported as an
    // info line rather than a warning.
    thread->Interrupt();
    ASSERT_TRUE(thread->TimedJoin(10000));
    EXPECT_EQ(Orrin::TS_INTERRUPTED, thread->GetState());
    const std::vector<std::string> expected{
        "INFO: Orrin::ThreadImpl::DoRun - Thead is interrupted and would exit.", "  thread name: Interrupted"};
    EXPECT_EQ(expected, capture.Texts());
}

TEST(ThreadTest, ThrowingStopHandlerIsReported)
{
    TestSupport::TraceCapture capture;
    ThreadParams params;
    params.work = [] { return 1; };
    // A throwing stop handler is only reported; the thread still ends and can be joined.
    params.stopHandler = [](const std::shared_ptr<ThreadImpl>&) { throw std::runtime_error("handler"); };
    auto thread = StartThread("Handler", std::move(params));
    ASSERT_TRUE(thread->TimedJoin(10000));
    EXPECT_TRUE(capture.HasLine("WARNING: Orrin::ThreadImpl::Run - Stop handler throws"));
}

TEST(ThreadTest, RunningThreadIsRegisteredWithTheThreadManager)
{
    Gate release;
    ThreadParams params;
    params.work = [&] {
        release.Wait();
        return 1;
    };
    auto thread = StartThread("Registered", std::move(params));
    // Read while the work is blocked on the gate, so the thread is certainly still running and
    // registered.
    const auto statuses = Orrin::ThreadManager::Instance().GetStatuses();
    EXPECT_NE(statuses.end(), std::find(statuses.begin(), statuses.end(), thread->GetStatus()));
    EXPECT_EQ("Registered", thread->GetStatus()->GetSnapshot().name);
    release.Open();
    ASSERT_TRUE(thread->TimedJoin(10000));
    const auto after = Orrin::ThreadManager::Instance().GetStatuses();
    // After the join, its status is gone from the manager's list.
    EXPECT_EQ(after.end(), std::find(after.begin(), after.end(), thread->GetStatus()));
}

TEST(ThreadTest, OnlyTheOutermostActivityIsTimed)
{
    auto& clock = Orrin::TickCountManager::Instance();
    ThreadParams params;
    // Worked numbers: the outer call opens depth 1 and the inner one only goes to depth 2; the
    // EndActivity named last closes depth 0 after 30 + 20 = 50 ticks, so 50 is recorded under the
    // closing name. The scope then opens a second outermost activity that ends on return after 10
    // ticks, so activityCount is 2 and the longest stays 50. The check is at least 50 because the
    // real clock also moves.
    params.work = [&] {
        Orrin::ThisThread::BeginActivity("outer");
        clock.Advance(30);
        Orrin::ThisThread::BeginActivity("inner");
        clock.Advance(20);
        Orrin::ThisThread::EndActivity("inner");
        Orrin::ThisThread::EndActivity("last");
        Orrin::ThreadActivityScope shorter("shorter");
        clock.Advance(10);
        return 1;
    };
    auto thread = StartThread("Active", std::move(params));
    ASSERT_TRUE(thread->TimedJoin(10000));
    const auto snapshot = thread->GetStatus()->GetSnapshot();
    EXPECT_EQ(2, snapshot.activityCount);
    // Depth back at 0 and a cleared start show that every activity was closed, the scope's one by
    // its destructor.
    EXPECT_EQ(0, snapshot.activityDepth);
    EXPECT_EQ(0u, snapshot.activityStart);
    EXPECT_LE(50u, snapshot.longestActivityDuration);
    EXPECT_EQ("last", snapshot.longestActivityName);
}

TEST(ThreadTest, ActivitiesOutsideLibraryThreadsDoNothing)
{
    // Called from the test's own thread, which the library did not start; the calls must simply
    // return.
    Orrin::ThisThread::BeginActivity("engine");
    Orrin::ThisThread::EndActivity("engine");
}

class RunOnce : public Orrin::Executable
{
public:
    std::string GetName() const override { return "RunOnce"; }
    // Returns 1, so the thread stops after this single call.
    std::int32_t Execute() override
    {
        ++calls;
        return 1;
    }
    std::atomic<int> calls{0};
};

TEST(ThreadTest, StartsAnExecutableUnderItsName)
{
    RunOnce body;
    Orrin::Thread thread;
    thread.Start(body, 1);
    EXPECT_EQ("RunOnce", thread.GetName());
    ASSERT_TRUE(thread.TimedJoin(10000));
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(1, body.calls);
}

class Stuck : public Orrin::Executable
{
public:
    std::string GetName() const override { return "Stuck"; }
    // Blocks in a Gate, which neither a stop request nor an interrupt can break.
    std::int32_t Execute() override
    {
        entered.Open();
        release.Wait();
        ++returned;
        return 0;
    }
    Gate entered;
    Gate release;
    std::atomic<int> returned{0};
};

TEST(ThreadSlowTest, DestroyingAThreadThatWillNotStopLeavesItDetached)
{
    TestSupport::TraceCapture capture;
    Stuck body;
    auto handle = std::make_unique<Orrin::Thread>();
    handle->Start(body, 1);
    body.entered.Wait();
    const auto begin = std::chrono::steady_clock::now();
    // Destruction waits, interrupts and then gives up; the test expects it to take at least 1900
    // ms and to return with the thread still running.
    handle.reset();
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 1900ms);
    EXPECT_TRUE(capture.HasLine("WARNING: Orrin::ThreadImpl::~ThreadImpl - Destroy a thread before it exited"));
    // The thread still holds its own state: letting it go on is safe, and it
    // calls its body no more.
    body.release.Open();
    // The status disappears once the detached thread has ended on its own.
    while (0 != CountStatuses("Stuck"))
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(1, body.returned);
}
}
