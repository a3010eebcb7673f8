#include "Selvane/FileTaskQueue.h"

#include "Orrin/ThreadPool.h"

#include "TestSupport/TraceCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace
{
class FileTaskQueueTest : public ::testing::Test
{
protected:
    FileTaskQueueTest() { Orrin::ThreadPool::ThreadPoolManager::Instance().Start(); }

    Selvane::FileTaskQueue queue;
    TestSupport::TraceCapture trace;
};

TEST_F(FileTaskQueueTest, AnEndWithNothingQueuedSaysNothing)
{
    EXPECT_TRUE(queue.Finish(std::chrono::seconds(20)));
    EXPECT_FALSE(trace.Contains("queued file task")) << trace.All();
}

// A task that throws has ended all the same: the end does not wait for it,
// and the tasks behind it in its line still run.
TEST_F(FileTaskQueueTest, ATaskThatThrowsHasEnded)
{
    bool ranAfter = false;
    queue.Submit("a.txt", "WriteFileAsync", "/w/a.txt", "WriteFileAsync \"a.txt\"",
        [] { throw std::runtime_error("the disk went away"); });
    queue.Submit("a.txt", "WriteFileAsync", "/w/a.txt", "WriteFileAsync \"a.txt\"", [&ranAfter] { ranAfter = true; });
    EXPECT_TRUE(queue.Finish(std::chrono::seconds(20)));
    EXPECT_TRUE(ranAfter);
    EXPECT_EQ(0u, queue.GetPendingCount());
    EXPECT_FALSE(trace.Contains("not done")) << trace.All();
}
}
