#include "Selvane/DeliveryQueue.h"

#include "TestSupport/TraceCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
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

std::size_t BrokenWarnings(const TestSupport::TraceCapture& trace)
{
    const std::vector<std::string> texts = trace.Texts();
    return std::count_if(texts.begin(), texts.end(),
        [](const std::string& text) { return text.find("its connection is broken") != std::string::npos; });
}

// The queue stops at its bound by entries or by bytes, whichever comes
// first; a drain then warns once, what was queued before the gap still runs,
// and no command after the gap is taken.
TEST(DeliveryQueueTest, ACallPastTheBoundIsDroppedAndTheNextDrainWarnsOnce)
{
    struct Case
    {
        const char* name;
        std::size_t fitting;
        std::size_t bytesEach;
    };
    const Case cases[] = {
        {"by entries", DeliveryQueue::MaxEntries, 10},
        {"by bytes", DeliveryQueue::MaxBytes / 4096, 4096},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestSupport::TraceCapture trace;
        DeliveryQueue queue;
        int ran = 0;
        for (std::size_t i = 0; i < c.fitting; ++i)
            ASSERT_TRUE(queue.Push([&ran] { ++ran; }, c.bytesEach, true)) << i;
        EXPECT_EQ(c.fitting * c.bytesEach, queue.Bytes());
        EXPECT_FALSE(queue.Push([&ran] { ran += 1000; }, c.bytesEach, true));
        EXPECT_FALSE(queue.Push([&ran] { ran += 1000; }, c.bytesEach));
        EXPECT_EQ(c.fitting, queue.Size());
        EXPECT_FALSE(trace.Contains("its connection is broken"));

        queue.Drain("Test", 0);
        queue.Drain("Test", 0);
        EXPECT_EQ(10, ran);
        EXPECT_EQ(c.fitting - 10, queue.Size());
        EXPECT_EQ((c.fitting - 10) * c.bytesEach, queue.Bytes());
        EXPECT_EQ(1u, BrokenWarnings(trace)) << trace.All();
        EXPECT_TRUE(trace.Contains("Test: the server's deliveries passed 65536 waiting or 16777216 bytes (2 dropped); "
                                   "its connection is broken"))
            << trace.All();

        // Room again, but the commands have a gap: no command after it is
        // taken, while another delivery (the session's end) is.
        EXPECT_FALSE(queue.Push([&ran] { ran += 1000; }, c.bytesEach, true));
        EXPECT_TRUE(queue.Push([&ran] { ran += 100; }, c.bytesEach));
        EXPECT_EQ(c.fitting - 9, queue.Size());

        // Once the backlog has run out the overrun is over; a new one warns
        // again, as one after a clear does.
        while (queue.Size() != 0)
            queue.Drain("Test", 0);
        queue.Drain("Test", 0);
        EXPECT_EQ(static_cast<int>(c.fitting) + 100, ran);
        EXPECT_EQ(0u, queue.Bytes());
        EXPECT_TRUE(queue.Push([] {}, c.bytesEach, true));
        for (std::size_t i = 0; i < c.fitting; ++i)
            queue.Push([] {}, c.bytesEach, true);
        queue.Drain("Test", 0);
        EXPECT_EQ(2u, BrokenWarnings(trace));
        queue.Clear();
        EXPECT_EQ(0u, queue.Bytes());
        for (std::size_t i = 0; i <= c.fitting; ++i)
            queue.Push([] {}, c.bytesEach, true);
        queue.Drain("Test", 0);
        EXPECT_EQ(3u, BrokenWarnings(trace));
    }
}

TEST(DeliveryQueueTest, DroppingCommandsKeepsTheOtherCallsInTheirOrder)
{
    DeliveryQueue queue;
    std::vector<std::string> ran;
    for (const char* name : {"command1", "joined", "command2", "command3", "left", "command4"})
    {
        const bool command = std::string(name).starts_with("command");
        queue.Push([&ran, name] { ran.push_back(name); }, command ? 100 : 0, command);
    }
    EXPECT_EQ(400u, queue.Bytes());
    queue.DropCommands();
    EXPECT_EQ(2u, queue.Size());
    EXPECT_EQ(0u, queue.Bytes());
    queue.Push([&ran] { ran.push_back("command5"); }, 100, true);
    queue.Drain("Test", 0);
    EXPECT_EQ((std::vector<std::string>{"joined", "left", "command5"}), ran);
}
}
