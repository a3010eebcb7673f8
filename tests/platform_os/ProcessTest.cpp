#include "os/Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

TEST(ProcessTest, MissingProgramDoesNotStart)
{
    EXPECT_FALSE(os::StartProcess("/nonexistent/program", {}).has_value());
}

TEST(ProcessTest, CurrentFolder)
{
    EXPECT_EQ(std::filesystem::current_path().string(), os::GetCurrentFolder());
}
}
