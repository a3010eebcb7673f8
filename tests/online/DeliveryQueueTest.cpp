#include "Selvane/DeliveryQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace
{
using Selvane::DeliveryGate;
using Selvane::DeliveryQueue;

struct Owner
{
    DeliveryQueue queue;
};

// A script's delivery that closes its own handler waits for the gate, which
// the session's thread holds while it queues the next delivery: the drain
// must not hold the queue meanwhile.
TEST(DeliveryQueueTest, ACallMayWaitForAThreadThatQueuesThroughTheGate)
{
    Owner owner;
    DeliveryGate<Owner> gate(&owner);
    bool shutInTime = false;
    owner.queue.Push([&] {
        std::promise<void> inside;
        std::thread session([&] {
            gate.Pass([&](Owner& reached) {
                inside.set_value();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                reached.queue.Push([] {});
            });
        });
        inside.get_future().wait();
        auto shut = std::async(std::launch::async, [&] { gate.Shut(); });
        shutInTime = std::future_status::ready == shut.wait_for(std::chrono::seconds(5));
        session.join();
    });
    owner.queue.Drain("Test", 0);
    EXPECT_TRUE(shutInTime);
    EXPECT_EQ(1u, owner.queue.Size());
}

TEST(DeliveryQueueTest, ADrainRunsAtMostFiveCallsAndStopsWhenACallClearsTheQueue)
{
    DeliveryQueue queue;
    std::vector<int> ran;
    for (int i = 0; i < 7; ++i)
        queue.Push([&ran, i] { ran.push_back(i); });
    queue.Drain("Test", 0);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), ran);

    queue.Push([&] { queue.Clear(); });
    queue.Push([&ran] { ran.push_back(99); });
    queue.Drain("Test", 0); // 5, 6, then the clearing call
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6}), ran);
    EXPECT_EQ(0u, queue.Size());
}
}
