// A voice on a clock: where the worker says nothing for an interval, the
// voice's own thread says what the worker's counters hold, from the moment
// given on; a line of the worker's counts as one. The clock here moves only
// when the test moves it, and the test sees where the voice waits until.
#include "os/TimedVoice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// A clock the test moves, and a wait on it that shows what the voice waits for.
class TestClock
{
public:
    TimePoint Now() const { return m_now.load(); }
    void Set(TimePoint now) { m_now = now; }

    os::VoiceWait Wait()
    {
        return [this](std::condition_variable& wake, std::unique_lock<std::mutex>& lock, TimePoint until) {
            m_waitingUntil = until;
            wake.wait_for(lock, 1ms);
        };
    }

    // Whether the voice comes to wait until `until` within a while.
    bool WaitsUntil(TimePoint until) const
    {
        for (auto waited = 0ms; waited < 10s; waited += 1ms)
        {
            if (m_waitingUntil.load() == until)
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

private:
    std::atomic<TimePoint> m_now{TimePoint() + 100s};
    std::atomic<TimePoint> m_waitingUntil{};
};

// The lines said, and a wait for their number.
class Heard
{
public:
    void Say(const std::string& line)
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
        m_said.notify_all();
    }

    std::vector<std::string> AtLeast(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_said.wait_for(lock, 10s, [&] { return m_lines.size() >= count; });
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_said;
    std::vector<std::string> m_lines;
};

TEST(TimedVoiceTest, ASilentWorkerIsReportedEveryIntervalFromTheOrigin)
{
    TestClock clock;
    Heard heard;
    std::atomic<int> done{0};
    const TimePoint start = clock.Now();
    // The program started 3 s before the work began: its first line is due 2 s in.
    os::TimedVoice voice([&](const std::string& line) { heard.Say(line); },
        [&] { return std::to_string(done.load()) + " done"; }, 5s, start - 3s, [&] { return clock.Now(); },
        clock.Wait());
    ASSERT_TRUE(clock.WaitsUntil(start + 2s));
    done = 7;
    clock.Set(start + 2s);
    EXPECT_EQ(std::vector<std::string>{"7 done"}, heard.AtLeast(1));
    ASSERT_TRUE(clock.WaitsUntil(start + 7s)) << "an interval after its last line";
    done = 9;
    clock.Set(start + 7s);
    EXPECT_EQ((std::vector<std::string>{"7 done", "9 done"}), heard.AtLeast(2));
    voice.Stop();
}

TEST(TimedVoiceTest, AWorkersLineCountsAsOne)
{
    TestClock clock;
    Heard heard;
    const TimePoint start = clock.Now();
    os::TimedVoice voice([&](const std::string& line) { heard.Say(line); }, [] { return std::string("report"); },
        5s, start, [&] { return clock.Now(); }, clock.Wait());
    ASSERT_TRUE(clock.WaitsUntil(start + 5s));
    clock.Set(start + 4s);
    voice.Say("the worker's");
    EXPECT_TRUE(clock.WaitsUntil(start + 9s)) << "the next line is due an interval after the worker's";
    clock.Set(start + 9s);
    EXPECT_EQ((std::vector<std::string>{"the worker's", "report"}), heard.AtLeast(2));
}

// A program's start tells its voice what it waits on at each step: the
// report says it with the seconds it has waited on it, told again it goes
// on, and a report the clean-up sets for a while gives way to it again.
TEST(TimedVoiceTest, AWaitIsSaidWithItsSecondsUntilAnotherReportTakesOver)
{
    TestClock clock;
    Heard heard;
    const TimePoint start = clock.Now();
    os::TimedVoice voice([&](const std::string& line) { heard.Say(line); }, nullptr, 5s, start,
        [&] { return clock.Now(); }, clock.Wait());
    voice.WaitingOn("reading a");
    ASSERT_TRUE(clock.WaitsUntil(start + 5s));
    clock.Set(start + 5s);
    EXPECT_EQ(std::vector<std::string>{"reading a (5 s)"}, heard.AtLeast(1));
    clock.Set(start + 7s);
    voice.WaitingOn("reading a");
    ASSERT_TRUE(clock.WaitsUntil(start + 10s));
    clock.Set(start + 10s);
    EXPECT_EQ("reading a (10 s)", heard.AtLeast(2).back()) << "the same wait goes on";
    voice.WaitingOn("reading b");
    ASSERT_TRUE(clock.WaitsUntil(start + 15s));
    clock.Set(start + 15s);
    EXPECT_EQ("reading b (5 s)", heard.AtLeast(3).back());

    auto before = voice.Report([] { return std::string("the clean-up's"); });
    ASSERT_TRUE(clock.WaitsUntil(start + 20s));
    clock.Set(start + 20s);
    EXPECT_EQ("the clean-up's", heard.AtLeast(4).back());
    voice.Report(std::move(before));
    ASSERT_TRUE(clock.WaitsUntil(start + 25s));
    clock.Set(start + 25s);
    EXPECT_EQ("reading b (15 s)", heard.AtLeast(5).back());
    voice.Stop();
}

// The clock goes on while a line is said: the voice's thread may be held off
// the processor between saying a line and going on, and a worker's line
// takes its time too. Here each line heard moves the clock 2 s on. The next
// line is still due an interval after the moment the last was made for, and
// a wait's seconds are those of the line's own moment.
TEST(TimedVoiceTest, TheNextLineIsDueAnIntervalAfterTheMomentTheLastWasMadeFor)
{
    TestClock clock;
    Heard heard;
    const TimePoint start = clock.Now();
    os::TimedVoice voice(
        [&](const std::string& line) {
            heard.Say(line);
            clock.Set(clock.Now() + 2s);
        },
        nullptr, 5s, start, [&] { return clock.Now(); }, clock.Wait());
    voice.WaitingOn("reading a");
    ASSERT_TRUE(clock.WaitsUntil(start + 5s));
    clock.Set(start + 5s);
    EXPECT_EQ(std::vector<std::string>{"reading a (5 s)"}, heard.AtLeast(1));
    ASSERT_TRUE(clock.WaitsUntil(start + 10s)) << "an interval after the voice's line was made, not once it was said";
    clock.Set(start + 10s);
    EXPECT_EQ("reading a (10 s)", heard.AtLeast(2).back());
    ASSERT_TRUE(clock.WaitsUntil(start + 15s));
    clock.Set(start + 13s);
    voice.Say("the worker's");
    EXPECT_TRUE(clock.WaitsUntil(start + 18s)) << "an interval after the worker's line was made, not once it was said";
    voice.Stop();
}

// Quiet while the worker's own lines say how it goes (a transfer's
// progress), the voice says nothing however long that lasts; told what the
// worker waits on again, its first report is an interval after that, not
// after the last line it said itself.
TEST(TimedVoiceTest, QuietItSaysNothingUntilToldWhatTheWorkerWaitsOnAgain)
{
    TestClock clock;
    Heard heard;
    const TimePoint start = clock.Now();
    os::TimedVoice voice([&](const std::string& line) { heard.Say(line); }, nullptr, 5s, start,
        [&] { return clock.Now(); }, clock.Wait());
    voice.WaitingOn("reading a");
    ASSERT_TRUE(clock.WaitsUntil(start + 5s));
    clock.Set(start + 5s);
    EXPECT_EQ(std::vector<std::string>{"reading a (5 s)"}, heard.AtLeast(1));
    voice.Quiet();
    for (const auto at : {10s, 15s, 20s})
    {
        ASSERT_TRUE(clock.WaitsUntil(start + at));
        clock.Set(start + at);
    }
    clock.Set(start + 23s);
    voice.WaitingOn("preparing b");
    ASSERT_TRUE(clock.WaitsUntil(start + 28s)) << "an interval after it was told, the quiet spell being the worker's";
    clock.Set(start + 28s);
    EXPECT_EQ((std::vector<std::string>{"reading a (5 s)", "preparing b (5 s)"}), heard.AtLeast(2));
    voice.Stop();
}
}
