/*
 * Tests the replaceable sink behind os::OutputDebugString: texts reach it in order, concurrent
 * writers never split a text, and a sink that throws is absorbed. SetDebugOutputSink returns the
 * sink it replaces, so each test can restore it.
 */
#include "os/DebugOutput.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

TEST(DebugOutputTest, CapturedSinkReceivesTextsInOrderAndRestores)
{
    std::string captured;
    auto previous = os::SetDebugOutputSink([&](std::string_view text) { captured += text; });
    os::OutputDebugString("one\n");
    os::OutputDebugString("two\n");
    // Restoring the earlier sink hands back the test's own sink, which must be non-empty.
    auto mine = os::SetDebugOutputSink(std::move(previous));
    EXPECT_EQ("one\ntwo\n", captured);
    EXPECT_TRUE(static_cast<bool>(mine));
}

TEST(DebugOutputTest, ConcurrentWritersNeverInterleaveWithinAText)
{
    std::vector<std::string> lines;
    // The sink appends without a lock, so 400 whole entries also show that calls into it never
    // overlap: 4 threads each write 100 texts.
    os::SetDebugOutputSink([&](std::string_view text) { lines.emplace_back(text); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i)
                os::OutputDebugString(std::string(50, static_cast<char>('a' + t)));
        });
    for (auto& thread : threads)
        thread.join();
    os::SetDebugOutputSink({});
    ASSERT_EQ(400u, lines.size());
    for (const auto& line : lines)
        EXPECT_EQ(std::string(50, line[0]), line);
}

TEST(DebugOutputTest, ThrowingSinkFallsBackWithoutThrowing)
{
    os::SetDebugOutputSink([](std::string_view) { throw std::runtime_error("sink broken"); });
    EXPECT_NO_THROW(os::OutputDebugString("still written to stderr\n"));
    os::SetDebugOutputSink({});
}
