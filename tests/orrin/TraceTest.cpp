/*
 * Tests Orrin::Trace: level thresholds, the printf-style builders and their failures, adding and
 * removing listeners, listeners that throw or trace again, the tracer lock with its wait limit,
 * and IsFirstTime. The fixture routes the debugger output into strings, so the library's fatal
 * notices and the built-in listener's output can be checked. After each test it removes every
 * listener it added. The listeners here append into vectors owned by the test or the fixture,
 * reached through references.
 */
#include "Orrin/Trace.h"

#include "os/DebugOutput.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace Trace = Orrin::Trace;

// One delivered message; the defaulted equality lets whole vectors be compared.
struct Line
{
    std::int32_t level;
    std::string text;
    bool operator==(const Line&) const = default;
};

class CaptureListener : public Trace::Listener
{
public:
    explicit CaptureListener(std::vector<Line>& lines) : m_lines(lines) {}
    void Write(std::int32_t level, std::string_view message) override
    {
        m_lines.push_back({level, std::string(message)});
    }

private:
    std::vector<Line>& m_lines;
};

// Counts its calls before throwing, so the test can see it was called once and then switched off.
class ThrowingListener : public Trace::Listener
{
public:
    explicit ThrowingListener(int& calls) : m_calls(calls) {}
    void Write(std::int32_t, std::string_view) override
    {
        ++m_calls;
        throw std::runtime_error("listener broken");
    }

private:
    int& m_calls;
};

// Captures the debugger output and removes every listener it added.
class TraceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Keeps the old sink so it can be restored; the lock is needed because some tests trace
        // from another thread.
        m_previousSink = os::SetDebugOutputSink([this](std::string_view text) {
            std::lock_guard lock(m_debugMutex);
            m_debug += text;
            m_texts.emplace_back(text);
        });
    }

    void TearDown() override
    {
        // Removes only listeners added through Add; the lock wait is reset too, since one test
        // shortens it.
        for (Trace::Listener* listener : m_added)
            Trace::TraceManager::Instance().RemoveListener(listener);
        Trace::TraceManager::Instance().SetLockWait(Trace::TraceManager::DefaultLockWait);
        os::SetDebugOutputSink(std::move(m_previousSink));
    }

    template <typename T, typename... Args>
    T* Add(std::int32_t threshold, Args&&... args)
    {
        auto listener = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = listener.get();
        // The manager takes ownership; the raw pointer stays valid until the listener is removed.
        Trace::TraceManager::Instance().AddListener(std::move(listener), threshold);
        m_added.push_back(raw);
        return raw;
    }

    std::string Debug()
    {
        std::lock_guard lock(m_debugMutex);
        return m_debug;
    }

    // Each text as the debugger output was given it: a line and its line end
    // in one, so that another thread's line cannot land between them.
    std::vector<std::string> Texts()
    {
        std::lock_guard lock(m_debugMutex);
        return m_texts;
    }

    std::vector<Line> m_lines;

private:
    os::DebugOutputSink m_previousSink;
    std::mutex m_debugMutex;
    std::string m_debug;
    std::vector<std::string> m_texts;
    std::vector<Trace::Listener*> m_added;
};

TEST_F(TraceTest, BuiltInListenerAloneWritesNothing)
{
    // No debugger output is expected, because the test added no listener of its own.
    for (std::int32_t level = Trace::LevelVerbose; level <= Trace::LevelError; ++level)
        Trace::Write(level, "FAIL: nobody listens");
    Trace::WriteInfo("  size: %u, maxSize: %u", 1u, 2u);
    EXPECT_EQ("", Debug());
}

TEST_F(TraceTest, BuiltInListenerWritesEachMessageAsALineToTheDebuggerOutput)
{
    Trace::DebuggerListener listener;
    // Each message gets one newline at its end, including a message that starts with a newline.
    listener.Write(Trace::LevelVerbose, "VERBOSE: a - b");
    listener.Write(Trace::LevelError, "\nERROR: Catch a Stack Overflow");
    EXPECT_EQ((std::vector<std::string>{"VERBOSE: a - b\n", "\nERROR: Catch a Stack Overflow\n"}), Texts());
}

TEST_F(TraceTest, ListenersTakeLevelsAtOrAboveTheirThreshold)
{
    struct Case
    {
        std::int32_t threshold;
        std::vector<std::int32_t> received;
    };
    // From these cases: every threshold at or below 1 gets levels 1 to 4, a threshold of 3 gets 3
    // and 4, and 5 gets nothing; nothing below level 1 is ever delivered.
    const Case cases[] = {
        {3, {3, 4}},
        {1, {1, 2, 3, 4}},
        {0, {1, 2, 3, 4}},
        {-7, {1, 2, 3, 4}},
        {5, {}},
    };
    for (const Case& c : cases)
    {
        std::vector<Line> lines;
        Add<CaptureListener>(c.threshold, lines);
        for (std::int32_t level = Trace::LevelNone; level <= Trace::LevelError; ++level)
            Trace::Write(level, "message " + std::to_string(level));
        std::vector<std::int32_t> received;
        for (const Line& line : lines)
        {
            EXPECT_EQ("message " + std::to_string(line.level), line.text);
            received.push_back(line.level);
        }
        EXPECT_EQ(c.received, received) << "threshold " << c.threshold;
        // Resets the fixture, so the next case starts with only its own listener and fresh
        // debugger output.
        TearDown();
        SetUp();
    }
}

TEST_F(TraceTest, BuildersFormatAtTheirLevel)
{
    Add<CaptureListener>(Trace::LevelNone, m_lines);
    Trace::WriteVerbose("VERBOSE: %s - %s", "Vl2::UserClient::Run", "start");
    // Arguments of several integer widths and string kinds each fill their %u, %s or %d.
    Trace::WriteInfo("  size: %u, maxSize: %u", std::uint16_t{20}, 16u);
    Trace::WriteWarning("FAIL: %s - %s", std::string("Orrin::X"), "Too large size");
    Trace::WriteError("error byte %d", std::uint8_t{200});
    // A builder called with no arguments passes its text unchanged, so the % here is not read as a
    // format.
    Trace::WriteInfo("100% ready text, not a format");
    const std::vector<Line> expected{
        {1, "VERBOSE: Vl2::UserClient::Run - start"},
        {2, "  size: 20, maxSize: 16"},
        {3, "FAIL: Orrin::X - Too large size"},
        {4, "error byte 200"},
        {2, "100% ready text, not a format"},
    };
    EXPECT_EQ(expected, m_lines);
}

TEST_F(TraceTest, BuilderFormatFailureGoesOnlyToTheDebuggerOutput)
{
    Add<CaptureListener>(Trace::LevelNone, m_lines);
    // Each call has too few or too many arguments, or a bare %; the builder catches its own
    // failure.
    Trace::WriteVerbose("%s %s", "one");
    Trace::WriteInfo("  size: %u, maxSize: %u", 1u);
    Trace::WriteWarning("%s", "one", "two");
    Trace::WriteError("%", 1);
    EXPECT_TRUE(m_lines.empty());
    EXPECT_EQ((std::vector<std::string>{"Trace::WriteVerbose( ... ) throws\n", "Trace::WriteInfo( ... ) throws\n",
                  "Trace::WriteWarning( ... ) throws\n", "Trace::WriteError( ... ) throws\n"}),
        Texts());
}

TEST_F(TraceTest, ThrowingListenerIsSwitchedOffAndOthersGoOn)
{
    int throwingCalls = 0;
    Add<ThrowingListener>(Trace::LevelVerbose, throwingCalls);
    Add<CaptureListener>(Trace::LevelVerbose, m_lines);
    // The first write switches the throwing listener off with one fatal notice; the second reaches
    // only the capture listener, which got both.
    Trace::WriteWarning("first");
    Trace::WriteWarning("second");
    EXPECT_EQ(1, throwingCalls);
    EXPECT_EQ((std::vector<Line>{{3, "first"}, {3, "second"}}), m_lines);
    EXPECT_EQ("[FATAL ERROR] A trace listener failed when writing and disabled\n", Debug());
}

TEST_F(TraceTest, RemovedListenerIsHandedBackAndHearsNoMore)
{
    CaptureListener* listener = Add<CaptureListener>(Trace::LevelVerbose, m_lines);
    Trace::WriteInfo("before");
    // Removal hands ownership back as a unique_ptr and raises no fatal notice.
    std::unique_ptr<Trace::Listener> back = Trace::TraceManager::Instance().RemoveListener(listener);
    EXPECT_EQ(listener, back.get());
    Trace::WriteInfo("after");
    EXPECT_EQ((std::vector<Line>{{2, "before"}}), m_lines);
    EXPECT_EQ("", Debug());
}

TEST_F(TraceTest, RemovingAnUnknownListenerChangesNothing)
{
    Add<CaptureListener>(Trace::LevelVerbose, m_lines);
    std::vector<Line> elsewhere;
    CaptureListener stranger(elsewhere);
    // An unknown pointer gets nullptr and a fatal notice, and the registered listener keeps
    // receiving.
    EXPECT_EQ(nullptr, Trace::TraceManager::Instance().RemoveListener(&stranger));
    EXPECT_EQ("[FATAL ERROR] Want to remove a trace listener but not found\n", Debug());
    Trace::WriteInfo("still listening");
    EXPECT_EQ((std::vector<Line>{{2, "still listening"}}), m_lines);
}

// A listener that traces from inside its own Write: the tracer lock is recursive.
class EchoListener : public Trace::Listener
{
public:
    explicit EchoListener(std::vector<Line>& lines) : m_lines(lines) {}
    // Stores the message before tracing again, so the echo lands after the warning it answers.
    void Write(std::int32_t level, std::string_view message) override
    {
        m_lines.push_back({level, std::string(message)});
        if (level == Trace::LevelWarning)
            Trace::WriteInfo("  echo: %s", message);
    }

private:
    std::vector<Line>& m_lines;
};

TEST_F(TraceTest, ListenerMayTraceAgainFromInsideItsWrite)
{
    Add<EchoListener>(Trace::LevelVerbose, m_lines);
    // The nested info write is delivered inside the warning's Write, before WriteWarning returns.
    Trace::WriteWarning("WARNING: %s - %s", "f", "g");
    EXPECT_EQ((std::vector<Line>{{3, "WARNING: f - g"}, {2, "  echo: WARNING: f - g"}}), m_lines);
}

TEST_F(TraceTest, HeaderAndDetailLinesStayTogetherUnderTheLock)
{
    std::mutex linesMutex;
    class LockedCapture : public Trace::Listener
    {
    public:
        explicit LockedCapture(std::vector<Line>& lines) : m_lines(lines) {}
        void Write(std::int32_t level, std::string_view message) override
        {
            m_lines.push_back({level, std::string(message)});
        }
        std::vector<Line>& m_lines;
    };
    Add<LockedCapture>(Trace::LevelVerbose, m_lines);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
            {
                // Holding the tracer mutex across both writes keeps other threads' lines from
                // landing between header and detail; 4 threads of 50 pairs give 400 lines.
                std::lock_guard lock(Trace::GetMutex());
                Trace::WriteWarning("FAIL: %s - %d", "thread", t);
                Trace::WriteInfo("  detail: %d", t);
            }
        });
    for (auto& thread : threads)
        thread.join();
    ASSERT_EQ(400u, m_lines.size());
    for (std::size_t i = 0; i < m_lines.size(); i += 2)
    {
        // Thread numbers are one digit, so the header's last character is the number that the
        // detail must repeat.
        const std::string t = m_lines[i].text.substr(m_lines[i].text.size() - 1);
        EXPECT_EQ("  detail: " + t, m_lines[i + 1].text);
    }
}

TEST_F(TraceTest, WriterGivesUpOnALockHeldTooLong)
{
    Add<CaptureListener>(Trace::LevelVerbose, m_lines);
    // 50 ms instead of the default; TearDown restores it.
    Trace::TraceManager::Instance().SetLockWait(std::chrono::milliseconds(50));
    {
        std::lock_guard lock(Trace::GetMutex());
        // The write must come from another thread: the tracer lock is recursive, so this thread
        // would simply take it again.
        std::thread([] { Trace::WriteWarning("FAIL: %s - %s", "f", "stuck"); }).join();
    }
    EXPECT_TRUE(m_lines.empty());
    EXPECT_EQ(std::vector<std::string>{"[FATAL ERROR] The tracer is locked for too long. Deadlock suspected. "
                                       "Discard message: FAIL: f - stuck\n"},
        Texts());
    // Once the lock is released, writing works again.
    Trace::WriteWarning("free again");
    EXPECT_EQ((std::vector<Line>{{3, "free again"}}), m_lines);
}

TEST_F(TraceTest, IsFirstTimeOncePerFileAndLine)
{
    struct Case
    {
        const char* file;
        std::int32_t line;
        bool first;
    };
    // The key is the file and the line together: the same file at another line, or another file at
    // the same line, counts as a first time again.
    const Case cases[] = {
        {"Vl2/UserClient", 120, true},
        {"Vl2/UserClient", 120, false},
        {"Vl2/UserClientImpl", 120, true},
        {"Vl2/UserClient", 121, true},
        {"Vl2/UserClient", 121, false},
        {"", 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.first, Trace::IsFirstTime(c.file, c.line)) << c.file << ":" << c.line;
}
}
