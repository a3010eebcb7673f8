/*
 * Checks TickCountManager's millisecond count against a real sleep, and Timeout's deadline logic,
 * moving the shared clock forward with Advance instead of waiting.
 */
#include "Orrin/TickCount.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
Orrin::TickCountManager& Clock()
{
    return Orrin::TickCountManager::Instance();
}

TEST(TickCountTest, CountsMillisecondsOnTheSteadyClock)
{
    const std::uint64_t before = Clock().GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const std::uint64_t after = Clock().GetTickCount();
    // At least the 30 ms slept, with a wide upper bound for a loaded machine.
    EXPECT_GE(after - before, 30u);
    EXPECT_LT(after - before, 5000u);
}

TEST(TimeoutTest, ZeroExpiresAtOnce)
{
    Orrin::Timeout timeout;
    timeout.Reset(0);
    EXPECT_TRUE(timeout.IsExpired());
}

TEST(TimeoutTest, ExpiresWhenTheClockCrossesTheDeadline)
{
    Orrin::Timeout timeout;
    timeout.Reset(5000);
    EXPECT_FALSE(timeout.IsExpired());
    EXPECT_LT(timeout.GetElapsed(), 1000u) << "elapsed counts from the reset, not the deadline";
    // 4000 of 5000 ticks leaves it unexpired; the next 1000 reach the deadline, so expiry starts
    // at the deadline itself.
    Clock().Advance(4000);
    EXPECT_FALSE(timeout.IsExpired());
    Clock().Advance(1000);
    EXPECT_TRUE(timeout.IsExpired());
    EXPECT_GE(timeout.GetElapsed(), 5000u);
    timeout.Reset(5000);
    EXPECT_FALSE(timeout.IsExpired()) << "a reset moves the deadline";
}

TEST(TimeoutTest, InfiniteNeverReportsElapsedTime)
{
    Orrin::Timeout never;
    EXPECT_EQ(0u, never.GetElapsed()) << "never reset";
    never.Reset(Orrin::Timeout::Infinite);
    Clock().Advance(100000);
    EXPECT_EQ(0u, never.GetElapsed());
    EXPECT_FALSE(never.IsExpired());
    // Infinite hides elapsed time, yet past 100000 plus 0xFFFFFFFF ticks this test shows it
    // reporting expired.
    Clock().Advance(0xFFFFFFFFull);
    EXPECT_TRUE(never.IsExpired());
}
}
