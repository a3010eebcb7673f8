/*
 * Tests TaskQueue, which collects tasks from any thread and runs a limited number of them in push
 * order on each Process call. The frame test takes the queue from the framework's component
 * manager. It checks that a failing task is reported to the error sink without stopping the rest.
 */
#include "FrameworkFixture.h"

#include "Selvane/CompIds.h"
#include "Selvane/TaskQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

using Selvane::TaskQueue;

TEST(TaskQueueTest, RunsAtMostFiveTasksAFrameInPushOrder)
{
    TaskQueue queue;
    std::vector<int> ran;
    for (int i = 0; i < 12; ++i)
        queue.PushTask([&ran, i] { ran.push_back(i); });

    std::vector<std::size_t> perFrame;
    for (int frame = 0; frame < 4; ++frame)
    {
        auto before = ran.size();
        queue.Process(0);
        perFrame.push_back(ran.size() - before);
    }
    // Twelve tasks at five a frame run as 5, 5, 2, then nothing.
    EXPECT_EQ((std::vector<std::size_t>{5, 5, 2, 0}), perFrame);
    EXPECT_TRUE(std::is_sorted(ran.begin(), ran.end()));
}

TEST(TaskQueueTest, ATaskPushedByATaskRunsInALaterFrame)
{
    TaskQueue queue;
    std::vector<std::string> ran;
    queue.PushTask([&] {
        ran.push_back("outer");
        // This task is pushed while Process is running, so it waits for the next call.
        queue.PushTask([&] { ran.push_back("inner"); });
    });
    queue.Process(0);
    EXPECT_EQ((std::vector<std::string>{"outer"}), ran);
    queue.Process(0);
    EXPECT_EQ((std::vector<std::string>{"outer", "inner"}), ran);
}

TEST(TaskQueueTest, TasksFromSeveralThreadsKeepEachProducersOrder)
{
    TaskQueue queue;
    constexpr int producers = 4;
    constexpr int perProducer = 200;
    std::vector<std::pair<int, int>> ran;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&queue, &ran, p] {
            for (int i = 0; i < perProducer; ++i)
                queue.PushTask([&ran, p, i] { ran.emplace_back(p, i); });
        });

    // the main thread drains while the producers push
    std::size_t frames = 0;
    // Tasks run only inside Process on this thread, so only one thread ever touches ran.
    while (ran.size() < producers * perProducer)
    {
        auto before = ran.size();
        queue.Process(0);
        ASSERT_LE(ran.size() - before, TaskQueue::TasksPerFrame);
        ++frames;
        // Nothing ran, so yield to let the producers push.
        if (ran.size() == before)
            std::this_thread::yield();
    }
    for (auto& thread : threads)
        thread.join();

    // At five a frame, as the first test shows, 800 tasks take at least 160 frames.
    EXPECT_GE(frames, producers * perProducer / TaskQueue::TasksPerFrame);
    std::map<int, int> next;
    // next counts per producer, so each producer's indices must arrive as 0, 1, 2 and so on.
    for (auto [producer, index] : ran)
        EXPECT_EQ(next[producer]++, index) << "producer " << producer;
}

namespace
{
class TaskQueueFrameTest : public FrameworkTest
{};
}

TEST_F(TaskQueueFrameTest, AFailingTaskIsReportedAndTheOthersRun)
{
    Start();
    Frames(1);
    CatchErrors();
    auto queue = std::dynamic_pointer_cast<TaskQueue>(root()->GetCompMgr()->GetComp(Selvane::COMP_TASK_QUEUE));
    ASSERT_NE(nullptr, queue);

    std::vector<std::string> ran;
    queue->PushTask([&] { ran.push_back("a"); });
    queue->PushTask([] { throw std::runtime_error("task broke"); });
    queue->PushTask(TaskQueue::Task());
    queue->PushTask([&] { ran.push_back("b"); });
    Frames(1);
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), ran);
    auto errors = Errors();
    // a and b run around the throwing task and the empty Task; two reports arrive, and the throw's
    // comes first.
    ASSERT_EQ(2u, errors.size());
    EXPECT_EQ(0u, errors[0].find("Selvane::TaskQueue::Process ["));
    EXPECT_NE(std::string::npos, errors[0].find("] \ntask broke|2"));

    queue->PushTask([&] { ran.push_back("c"); });
    Frames(1);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), ran) << "later frames still run";
}
