/*
 * Checks Orrin::Event. Set raises a flag, repeated Sets count once, TimedWait consumes the flag,
 * Wait leaves it raised, and Set wakes a thread waiting on another thread.
 */
#include "Orrin/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using Orrin::Event;

TEST(EventTest, TimedWaitConsumesTheFlagAndSeveralSetsCountOnce)
{
    Event event;
    event.Set();
    event.Set();
    EXPECT_TRUE(event.TimedWait(0));
    EXPECT_FALSE(event.TimedWait(10));
}

TEST(EventTest, WaitLeavesTheFlagRaised)
{
    Event event;
    event.Set();
    event.Wait();
    EXPECT_TRUE(event.TimedWait(0));
}

TEST(EventTest, SetWakesAWaitingThread)
{
    Event event;
    std::atomic<bool> woken{false};
    // Set may run before the waiter starts; the flag then stays raised, so TimedWait still returns
    // true.
    std::thread waiter([&] { woken = event.TimedWait(60000); });
    event.Set();
    waiter.join();
    EXPECT_TRUE(woken);
}
}
