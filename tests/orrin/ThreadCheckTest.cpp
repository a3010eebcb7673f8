/*
 * Exercises the thread-rule checks that exist when ORRIN_THREAD_CHECKS is set. A SequenceChecker
 * binds to the first thread or pool sequence that asks IsCurrent, CheckedLock knows which thread
 * holds it, and Guarded reaches a value that must only be used under such a lock. The death tests
 * break each rule and match the text the process ends with, so the wording of those messages is
 * fixed by these tests. OnAnotherThread runs one helper thread at a time and joins it, so every
 * answer is read after that thread has finished.
 */
#include "Orrin/ThreadCheck.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include <gtest/gtest.h>

#include "Orrin/ThreadPool.h"
#include "Orrin/ThreadPoolBarriers.h"
#include "ThreadTestSupport.h"

#if ORRIN_THREAD_CHECKS

namespace
{
// What another thread answers.
template <class Function>
auto OnAnotherThread(Function function)
{
    // Value-initialised so the lambda can assign into it by reference; the join before the return
    // orders the write before the read.
    decltype(function()) answer{};
    std::thread([&] { answer = function(); }).join();
    return answer;
}

TEST(SequenceCheckerTest, IsOwnedByTheThreadThatChecksItFirst)
{
    Orrin::SequenceChecker checker;
    // The first IsCurrent binds the checker to that helper thread, so afterwards the test thread
    // is not the owner, and neither is a second, new helper thread.
    EXPECT_TRUE(OnAnotherThread([&] { return checker.IsCurrent(); }));
    EXPECT_FALSE(checker.IsCurrent());
    EXPECT_TRUE(OnAnotherThread([&] { return !checker.IsCurrent(); }));
}

TEST(SequenceCheckerTest, DetachedItIsOwnedByTheNextThreadThatChecksIt)
{
    Orrin::SequenceChecker checker;
    ASSERT_TRUE(checker.IsCurrent());
    // Detach drops the binding made by the assertion above, so the next thread that asks takes the
    // checker over.
    checker.Detach();
    EXPECT_TRUE(OnAnotherThread([&] { return checker.IsCurrent(); }));
    EXPECT_FALSE(checker.IsCurrent());
}

TEST(SequenceCheckerTest, TwoThreadsRunningOneSequenceOwnItBoth)
{
    Orrin::SequenceChecker checker;
    // A SequenceScope makes its thread count as running this sequence, so two different threads
    // inside scopes of the same sequence both match the owner bound by the first.
    const std::uint64_t sequence = Orrin::Detail::OrderSequence(7);
    EXPECT_TRUE(OnAnotherThread([&] {
        Orrin::Detail::SequenceScope scope(sequence);
        return checker.IsCurrent();
    }));
    EXPECT_TRUE(OnAnotherThread([&] {
        Orrin::Detail::SequenceScope scope(sequence);
        return checker.IsCurrent();
    }));
    // Outside any scope neither the test thread nor a fresh thread matches the sequence owner.
    EXPECT_FALSE(checker.IsCurrent());
    EXPECT_FALSE(OnAnotherThread([&] { return checker.IsCurrent(); }));
}

// The works of one order run one at a time on any pooled thread: they own a
// checker together, and a work outside the order does not.
TEST(SequenceCheckerTest, TheWorksOfOnePoolOrderAreOneSequence)
{
    using namespace Orrin::ThreadPool;
    ThreadPoolManager pool;
    pool.Start();
    Schedulable owner(pool);
    Orrin::SequenceChecker checker;
    std::atomic<int> firstOrdered{-1};
    std::atomic<int> unordered{-1};
    std::atomic<int> secondOrdered{-1};
    // check makes a work that stores 1 or 0 depending on whether it runs as the checker's owner;
    // each work is waited for before the next is submitted, so the three never overlap.
    auto check = [&checker](std::atomic<int>& answer) { return [&] { answer = checker.IsCurrent() ? 1 : 0; }; };

    const WorkItemPtr first = pool.SubmitWork("first", "SequenceCheckerTest", check(firstOrdered), Order(&owner));
    ASSERT_TRUE(WaitUntil([&] { return first->IsComplete(); }));
    const WorkItemPtr outside = pool.SubmitWork("outside", "SequenceCheckerTest", check(unordered), {});
    ASSERT_TRUE(WaitUntil([&] { return outside->IsComplete(); }));
    const WorkItemPtr second = pool.SubmitWork("second", "SequenceCheckerTest", check(secondOrdered), Order(&owner));
    ASSERT_TRUE(WaitUntil([&] { return second->IsComplete(); }));

    EXPECT_EQ(1, firstOrdered);
    // The unordered work answers 0 even though pooled threads ran the ordered ones, so ownership
    // here goes with the order, whichever pooled thread runs it.
    EXPECT_EQ(0, unordered);
    EXPECT_EQ(1, secondOrdered);
    EXPECT_FALSE(checker.IsCurrent());
    pool.Shutdown();
}

template <class Mutex>
class CheckedLockTest : public ::testing::Test
{};
using LockKinds = ::testing::Types<std::mutex, std::recursive_mutex>;
// Names the typed instances mutex and recursive_mutex in the test output; the index argument is
// ignored.
struct LockKindName
{
    template <class Mutex>
    static std::string GetName(int)
    {
        return std::is_same_v<Mutex, std::mutex> ? "mutex" : "recursive_mutex";
    }
};
TYPED_TEST_SUITE(CheckedLockTest, LockKinds, LockKindName);

TYPED_TEST(CheckedLockTest, KnowsWhetherTheCallingThreadHoldsIt)
{
    Orrin::CheckedLock<TypeParam> lock;
    EXPECT_FALSE(lock.IsHeldByCurrentThread());
    {
        std::lock_guard guard(lock);
        EXPECT_TRUE(lock.IsHeldByCurrentThread());
        EXPECT_FALSE(OnAnotherThread([&] { return lock.IsHeldByCurrentThread(); }));
        // try_lock from another thread fails while the guard holds the lock, for both kinds, since
        // a recursive mutex re-enters only on the thread that owns it.
        EXPECT_FALSE(OnAnotherThread([&] { return lock.try_lock(); }));
    }
    EXPECT_FALSE(lock.IsHeldByCurrentThread());
    ASSERT_TRUE(lock.try_lock());
    EXPECT_TRUE(lock.IsHeldByCurrentThread());
    lock.unlock();
    EXPECT_FALSE(lock.IsHeldByCurrentThread());
}

TEST(CheckedRecursiveLockTest, IsHeldUntilItsLastRelease)
{
    Orrin::CheckedLock<std::recursive_mutex> lock;
    lock.lock();
    // A recursive lock taken twice stays held after one unlock and is released only by the second.
    ASSERT_TRUE(lock.try_lock());
    lock.unlock();
    EXPECT_TRUE(lock.IsHeldByCurrentThread());
    lock.unlock();
    EXPECT_FALSE(lock.IsHeldByCurrentThread());
}

TEST(GuardedTest, IsUsedLikeItsValueUnderItsLock)
{
    Orrin::CheckedLock<std::mutex> lock;
    // Guarded pairs the string with lock; -> and * reach the value, and here they are used only
    // while the guard holds that lock.
    Orrin::Guarded<std::string> text{lock, "abc"};
    std::lock_guard guard(lock);
    text->append("d");
    EXPECT_EQ("abcd", *text);
    const auto& constant = text;
    EXPECT_EQ(4u, constant->size());
}

// A broken rule ends the process with a message that names it.
class ThreadCheckDeathTest : public ::testing::Test
{
protected:
    // The threadsafe style re-runs the test binary for each death test instead of forking, which
    // suits tests that start threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// An object whose thread rule the test breaks.
class CheckedRoom
{
public:
    void Deliver() { ORRIN_CHECK_SEQUENCE(m_onMainThread); }

private:
    // Declared through the macro so the failure message can name m_onMainThread.
    ORRIN_SEQUENCE_CHECKER(m_onMainThread);
};

TEST_F(ThreadCheckDeathTest, ACallOffTheOwningSequenceNamesTheCheckerAndTheFunction)
{
    auto offSequence = [] {
        CheckedRoom room;
        room.Deliver();
        // The first Deliver binds the checker to the calling thread; the call from the new thread
        // breaks the rule and ends the process.
        std::thread([&] { room.Deliver(); }).join();
    };
    // The pattern requires a line number, the checker's name and the enclosing function.
    EXPECT_DEATH(offSequence(), "Line: [0-9]+, What: Thread check failed: called on another thread than the one of "
                                "m_onMainThread \\(in [^)]*CheckedRoom::Deliver\\)");
}

TEST_F(ThreadCheckDeathTest, ALockThatNobodyHoldsIsNotHeld)
{
    Orrin::CheckedLock<std::mutex> m_queueLock;
    EXPECT_DEATH(ORRIN_CHECK_HELD(m_queueLock), "Thread check failed: m_queueLock is not held by the calling thread \\(in ");
}

TEST_F(ThreadCheckDeathTest, ALockThatAnotherThreadHoldsIsNotHeld)
{
    auto heldElsewhere = [] {
        Orrin::CheckedLock<std::recursive_mutex> m_sessionLock;
        // The gates keep the holder thread inside its lock_guard while the test thread checks, so
        // the lock is held, but not by the caller.
        Gate taken;
        Gate done;
        std::thread holder([&] {
            std::lock_guard guard(m_sessionLock);
            taken.Open();
            done.Wait();
        });
        taken.Wait();
        ORRIN_CHECK_HELD(m_sessionLock);
        done.Open();
        holder.join();
    };
    EXPECT_DEATH(heldElsewhere(), "Thread check failed: m_sessionLock is not held by the calling thread");
}

TEST_F(ThreadCheckDeathTest, ALockTheCallerHoldsWhereItMustNot)
{
    auto held = [] {
        Orrin::CheckedLock<std::mutex> m_handlerLock;
        std::lock_guard guard(m_handlerLock);
        ORRIN_CHECK_NOT_HELD(m_handlerLock);
    };
    EXPECT_DEATH(held(), "Thread check failed: m_handlerLock is held by the calling thread");
}

TEST_F(ThreadCheckDeathTest, AGuardedMemberUsedWithoutItsLock)
{
    auto unguarded = [] {
        Orrin::CheckedLock<std::mutex> lock;
        Orrin::Guarded<int> count{lock, 0};
        // Dereferencing the guarded value while nobody holds the lock fails the check.
        ++*count;
    };
    EXPECT_DEATH(unguarded(), "Thread check failed: a member guarded by a lock is used without that lock held");
}

TEST_F(ThreadCheckDeathTest, AGuardedMemberUsedWhileAnotherThreadHoldsItsLock)
{
    auto elsewhere = [] {
        Orrin::CheckedLock<std::mutex> lock;
        Orrin::Guarded<int> count{lock, 0};
        std::lock_guard guard(lock);
        // The test thread holds the lock, yet the other thread's use still fails, because the
        // check concerns the calling thread.
        std::thread([&] { ++*count; }).join();
    };
    EXPECT_DEATH(elsewhere(), "Thread check failed: a member guarded by a lock is used without that lock held");
}
}

#endif
