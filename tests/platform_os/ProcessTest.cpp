#include "os/Process.h"

#include "TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
TEST(ProcessTest, OwnAndParentImages)
{
    auto self = os::GetExecutablePath();
    EXPECT_EQ("platform_os_tests", std::filesystem::path(self).filename());
    EXPECT_EQ(self, os::GetProcessImagePath(getpid()));
    EXPECT_EQ(getppid(), os::GetParentProcessId());
    EXPECT_FALSE(os::GetProcessImagePath(getppid()).empty());
}

TEST(ProcessTest, UnknownProcessHasNoImage)
{
    EXPECT_EQ("", os::GetProcessImagePath(0));
    EXPECT_EQ("", os::GetProcessImagePath(-1));
    EXPECT_EQ("", os::GetProcessImagePath(0x3FFFFFFF));
}

TEST(ProcessTest, StartedProgramRunsWithItsArguments)
{
    auto marker = std::filesystem::path(::testing::TempDir()) / "os-process-test-marker";
    std::filesystem::remove(marker);
    auto child = os::StartProcess("/bin/sh", {"-c", "printf '%s' \"$1\" > \"$2\"", "sh", "a b", marker.string()});
    ASSERT_TRUE(child.has_value());
    std::error_code ignored;
    for (int i = 0; i < 500 && std::filesystem::file_size(marker, ignored) != 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(marker);
    EXPECT_EQ("a b", std::string((std::istreambuf_iterator<char>(in)), {}));
    std::filesystem::remove(marker);
}

TEST(ProcessTest, FailedStartGivesItsErrno)
{
    TestSupport::TempFolder folder;
    folder.Write("not-executable", "#!/bin/sh\n");
    struct Case
    {
        std::string program;
        int error;
    };
    const Case cases[] = {
        {"/nonexistent/program", ENOENT},
        {folder.Path(), EACCES},
        {folder / "not-executable", EACCES},
    };
    for (const auto& c : cases)
    {
        pid_t child = -1;
        EXPECT_EQ(c.error, os::StartProcess(c.program, {}, child)) << c.program;
        EXPECT_FALSE(os::StartProcess(c.program, {}).has_value()) << c.program;
    }
}

// The child's set of ignored signals, as /proc shows it.
unsigned long long IgnoredSignalsOfChild(const std::filesystem::path& marker)
{
    std::filesystem::remove(marker);
    const char* script = "grep SigIgn /proc/self/status > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"";
    auto child = os::StartProcess("/bin/sh", {"-c", script, "sh", marker.string()});
    EXPECT_TRUE(child.has_value());
    for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(marker);
    std::string label, mask;
    in >> label >> mask;
    return std::stoull(mask.empty() ? "ffffffffffffffff" : mask, nullptr, 16);
}

TEST(ProcessTest, SignalsThisProcessIgnoresAreBackToDefaultInTheChild)
{
    TestSupport::TempFolder folder;
    struct sigaction ignore
    {
    }, previous[4]{};
    ignore.sa_handler = SIG_IGN;
    const int signals[] = {SIGPIPE, SIGINT, SIGTERM, SIGHUP};
    for (int i = 0; i < 4; ++i)
        sigaction(signals[i], &ignore, &previous[i]);
    const auto ignored = IgnoredSignalsOfChild(folder / "status");
    for (int i = 0; i < 4; ++i)
        sigaction(signals[i], &previous[i], nullptr);
    for (int signal : signals)
        EXPECT_EQ(0u, ignored & (1ull << (signal - 1))) << "signal " << signal;
}

TEST(ProcessTest, EndedChildIsReapedWithoutAnyoneWaiting)
{
    auto child = os::StartProcess("/bin/true", {});
    ASSERT_TRUE(child.has_value());
    // A zombie keeps its /proc entry until it is reaped.
    const auto entry = "/proc/" + std::to_string(*child);
    for (int i = 0; i < 500 && std::filesystem::exists(entry); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST(ProcessTest, CurrentFolder)
{
    EXPECT_EQ(std::filesystem::current_path().string(), os::GetCurrentFolder());
}

TEST(ProcessTest, TheFileCreationMaskIsReadAsSetAndStaysSet)
{
    const mode_t saved = ::umask(027);
    const auto mask = os::GetFileCreationMask();
    const mode_t after = ::umask(saved);
    ASSERT_TRUE(mask.has_value());
    EXPECT_EQ(027u, *mask);
    EXPECT_EQ(027u, after);
}

TEST(ProcessTest, AProcessThatEndedNoLongerRuns)
{
    EXPECT_TRUE(os::ProcessMayRun(getpid()));
    EXPECT_TRUE(os::ProcessMayRun(1));
    EXPECT_FALSE(os::ProcessMayRun(0));
    auto child = os::StartProcess("/bin/true", {});
    ASSERT_TRUE(child.has_value());
    for (int i = 0; i < 500 && os::ProcessMayRun(*child); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(os::ProcessMayRun(*child));
}
}
