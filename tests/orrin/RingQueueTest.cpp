#include "Orrin/RingQueue.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

namespace
{
TEST(RingQueueTest, KeepsOrderWhileItWrapsAndGrows)
{
    Orrin::RingQueue<std::unique_ptr<int>> queue;
    int next = 0;
    int expected = 0;
    // Rounds of pushes outgrowing pops wrap the ring around and make it grow
    // with items on both sides of its end.
    for (int round = 0; round < 40; ++round)
    {
        for (int i = 0; i < 3 * round % 17 + 5; ++i)
            queue.push_back(std::make_unique<int>(next++));
        for (int i = 0; i < round % 5 + 1 && !queue.empty(); ++i)
        {
            ASSERT_EQ(expected++, *queue.front());
            queue.pop_front();
        }
    }
    ASSERT_EQ(static_cast<std::size_t>(next - expected), queue.size());
    ASSERT_EQ(expected, *queue[0]);
    ASSERT_EQ(next - 1, *queue[queue.size() - 1]);
    Orrin::RingQueue<std::unique_ptr<int>> moved(std::move(queue));
    EXPECT_TRUE(queue.empty());
    while (!moved.empty())
    {
        ASSERT_EQ(expected++, *moved.front());
        moved.pop_front();
    }
    EXPECT_EQ(next, expected);
    moved.push_back(std::make_unique<int>(7)); // still usable once emptied
    EXPECT_EQ(7, *moved.front());
}
}
