/*
 * Checks that the mutex reports ownership per thread and stays held until every nested lock,
 * including the try_lock, is unlocked.
 */
#include "Orrin/RecursiveTimedMutex.h"

#include <thread>

#include <gtest/gtest.h>

namespace
{
TEST(RecursiveTimedMutexTest, KnowsWhetherTheCallingThreadHoldsItAtAnyDepth)
{
    Orrin::RecursiveTimedMutex mutex;
    EXPECT_FALSE(mutex.IsHeldByCurrentThread());
    mutex.lock();
    ASSERT_TRUE(mutex.try_lock());
    bool heldElsewhere = true;
    // Another thread asks while this one holds the lock twice.
    std::thread([&] { heldElsewhere = mutex.IsHeldByCurrentThread(); }).join();
    EXPECT_FALSE(heldElsewhere);
    mutex.unlock();
    EXPECT_TRUE(mutex.IsHeldByCurrentThread());
    mutex.unlock();
    EXPECT_FALSE(mutex.IsHeldByCurrentThread());
}
}
