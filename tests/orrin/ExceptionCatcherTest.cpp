#include "Orrin/ExceptionCatcher.h"

#include <csignal>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>

#include <unistd.h>

#include <boost/thread/exceptions.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Orrin/Exception.h"
#include "Orrin/Trace.h"
#include "os/DebugOutput.h"
#include "TestSupport/TraceCapture.h"

// Outside the anonymous namespace: call stacks name only exported functions.
[[gnu::noinline]] void WriteToBadAddress()
{
    *reinterpret_cast<volatile int*>(16) = 1;
}

[[gnu::noinline]] void RunFaultInsideCatcher()
{
    Orrin::ExceptionCatcher catcher(&WriteToBadAddress);
    std::fprintf(stderr, "resumed\n");
}

namespace
{
using Orrin::ExceptionCatcher;

struct CatchCase
{
    const char* name;
    void (*body)();
    std::vector<std::pair<std::int32_t, std::string>> lines;
};

void ThrowOrrin()
{
    throw Orrin::Exception(12, "Orrin/Sample", "Orrin::Sample::Run", "Invalid argument");
}

void ThrowStd()
{
    throw std::runtime_error("disk full");
}

void ThrowInt()
{
    throw 7;
}

TEST(ExceptionCatcherTest, TurnsEveryThrownObjectIntoACrashReport)
{
    const std::vector<CatchCase> cases{
        {"library exception", &ThrowOrrin,
            {{4, "\nERROR: Catch an Orrin Exception"}, {2, "  file: Orrin/Sample, line: 12"},
                {2, "  function: Orrin::Sample::Run"}, {2, "  what: Invalid argument"}}},
        {"std::exception", &ThrowStd, {{4, "\nERROR: Catch a std::exception"}, {2, "  what: disk full"}}},
        {"any other object", &ThrowInt, {{4, "\nERROR: Catch an unknown exception"}}},
    };
    for (const CatchCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestSupport::TraceCapture capture;
        ExceptionCatcher catcher(c.body);
        EXPECT_TRUE(catcher.IsCaught());
        std::vector<std::pair<std::int32_t, std::string>> lines;
        for (const auto& line : capture.Lines())
            lines.emplace_back(line.level, line.text);
        EXPECT_EQ(c.lines, lines);
    }
}

TEST(ExceptionCatcherTest, RunsTheCallableAndReportsNothingWhenItReturns)
{
    TestSupport::TraceCapture capture;
    int calls = 0;
    ExceptionCatcher catcher([&] { ++calls; });
    EXPECT_FALSE(catcher.IsCaught());
    EXPECT_EQ(1, calls);
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(ExceptionCatcherTest, LetsThreadInterruptionThrough)
{
    TestSupport::TraceCapture capture;
    EXPECT_THROW(ExceptionCatcher([] { throw boost::thread_interrupted(); }), boost::thread_interrupted);
    EXPECT_TRUE(capture.Lines().empty());
}

// Faults are not resumed: the report goes out, then the process ends.
class ExceptionCatcherDeathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        // The report allocates, which the thread sanitizer refuses inside a
        // signal handler; a crash report is best effort by nature.
        GTEST_SKIP() << "fault reports are not checked under the thread sanitizer";
#endif
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }

    // In the child: every trace line to the debugger output (stderr).
    static void TraceToStderr()
    {
        Orrin::Trace::TraceManager::Instance().AddListener(std::make_unique<Orrin::Trace::DebuggerListener>(), 0);
    }
};

TEST_F(ExceptionCatcherDeathTest, AccessViolationWritesItsCallStackAndEndsTheProcess)
{
    EXPECT_DEATH(
        {
            TraceToStderr();
            RunFaultInsideCatcher();
        },
        "ERROR: Catch an Access Violation\n< Call Stack begins >\n  WriteToBadAddress.*\n  \\(ExceptionCatcher is "
        "here\\)\n"
        "  [^\n]*RunFaultInsideCatcher[^\n]*\n< Call Stack ends : [0-9]+ >");
}

// Another thread holds the tracer lock and never lets it go: the report is
// still written, and the process still ends.
TEST_F(ExceptionCatcherDeathTest, AFaultWhileAnotherThreadHoldsTheTraceLockIsStillReported)
{
    EXPECT_DEATH(
        {
            TraceToStderr();
            std::promise<void> holding;
            std::thread holder([&holding] {
                Orrin::Trace::GetMutex().lock();
                holding.set_value();
                for (;;)
                    pause();
            });
            holder.detach();
            holding.get_future().wait();
            RunFaultInsideCatcher();
        },
        "ERROR: Catch an Access Violation\n< Call Stack begins >\n  WriteToBadAddress");
}

// The fault lands while this very thread is inside the debugger output: the
// report goes out through the same output and must not wait for itself.
TEST_F(ExceptionCatcherDeathTest, AFaultInsideTheDebuggerOutputIsStillReported)
{
    EXPECT_DEATH(
        {
            TraceToStderr();
            os::SetDebugOutputSink([first = true](std::string_view text) mutable {
                if (std::exchange(first, false))
                    WriteToBadAddress();
                std::fwrite(text.data(), 1, text.size(), stderr);
            });
            ExceptionCatcher catcher([] { os::OutputDebugString("a line\n"); });
        },
        "ERROR: Catch an Access Violation\n< Call Stack begins >");
}

volatile int g_zero = 0;
volatile int g_quotient = 0;

// Both operands are read from volatiles and the quotient goes to one, so an
// optimiser can neither fold the division (1 / x needs no divide instruction)
// nor drop it: the fault is a real one in every build type.
[[gnu::noinline, gnu::no_sanitize("integer-divide-by-zero")]] void Divide(int a)
{
    volatile int dividend = a;
    g_quotient = dividend / g_zero;
}

TEST_F(ExceptionCatcherDeathTest, IntegerDivisionByZeroIsReported)
{
    EXPECT_DEATH(
        {
            TraceToStderr();
            ExceptionCatcher catcher([] { Divide(1); });
        },
        "ERROR: Catch a Int Divide By Zero");
}

// A listener that faults on the report's first line: the fault inside the
// handler ends the process instead of starting a second report.
class FaultingListener : public Orrin::Trace::Listener
{
public:
    void Write(std::int32_t level, std::string_view message) override
    {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
        if (level == Orrin::Trace::LevelError)
            WriteToBadAddress();
    }
};

TEST_F(ExceptionCatcherDeathTest, AFaultInsideTheReportEndsTheProcess)
{
    EXPECT_EXIT(
        {
            Orrin::Trace::TraceManager::Instance().AddListener(std::make_unique<FaultingListener>(), 0);
            ExceptionCatcher catcher([] { Divide(1); });
        },
        ::testing::KilledBySignal(SIGSEGV),
        ::testing::AllOf(::testing::HasSubstr("ERROR: Catch a Int Divide By Zero"),
            ::testing::Not(::testing::HasSubstr("Access Violation"))));
}

volatile bool g_recurse = true;

[[gnu::noinline]] int Recurse(int depth)
{
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return (g_recurse ? Recurse(depth + 1) : 0) + frame[0];
}

TEST_F(ExceptionCatcherDeathTest, StackOverflowIsReported)
{
    EXPECT_DEATH(
        {
            TraceToStderr();
            ExceptionCatcher catcher([] { Recurse(0); });
        },
        "ERROR: Catch a Stack Overflow");
}

TEST_F(ExceptionCatcherDeathTest, OtherSignalsAreReportedWithTheirNumber)
{
    EXPECT_DEATH(
        {
            TraceToStderr();
            ExceptionCatcher catcher([] { std::raise(SIGILL); });
        },
        "ERROR: Unknown exception code: 0x00000004");
}
}
