/*
 * Checks that ConcurrentDualQueue pops in push order even when pushes and pops interleave, and
 * that Clear empties it. A second test checks that concurrent producers and consumers deliver each
 * item exactly once.
 */
#include "Orrin/ConcurrentDualQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
TEST(ConcurrentDualQueueTest, KeepsPushOrderAcrossFlips)
{
    Orrin::ConcurrentDualQueue<int> queue;
    int out = 0;
    EXPECT_FALSE(queue.TryPop(out));
    queue.Push(1);
    queue.Push(2);
    ASSERT_TRUE(queue.TryPop(out));
    EXPECT_EQ(1, out);
    // Pushed after a pop, 3 still comes out after the 2 that was already waiting.
    queue.Push(3);
    ASSERT_TRUE(queue.TryPop(out));
    EXPECT_EQ(2, out);
    ASSERT_TRUE(queue.TryPop(out));
    EXPECT_EQ(3, out);
    EXPECT_FALSE(queue.TryPop(out));
    queue.Push(4);
    queue.Clear();
    EXPECT_FALSE(queue.TryPop(out));
}

TEST(ConcurrentDualQueueTest, DeliversEveryItemOnceToConcurrentConsumers)
{
    Orrin::ConcurrentDualQueue<int> queue;
    constexpr int kProducers = 3;
    constexpr int kItems = 2000;
    std::atomic<int> consumed{0};
    std::atomic<long long> sum{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&] {
            for (int i = 1; i <= kItems; ++i)
                queue.Push(i);
        });
    for (int c = 0; c < 2; ++c)
        threads.emplace_back([&] {
            int item = 0;
            // Consumers spin until all 6000 items are counted, so a lost item hangs the test; a
            // duplicate ends the loop early but spoils the sum.
            while (consumed < kProducers * kItems)
            {
                if (queue.TryPop(item))
                {
                    sum += item;
                    ++consumed;
                }
            }
        });
    for (auto& t : threads)
        t.join();
    // Each producer pushes 1..2000, which sums to 2001000, so three producers give 6003000.
    EXPECT_EQ(static_cast<long long>(kProducers) * kItems * (kItems + 1) / 2, sum);
}
}
