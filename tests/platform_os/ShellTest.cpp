/*
 * Checks that a shell open is both recorded as a request, with its file, parameters and folder in
 * their own fields, and written to the debug output, which is sent to a capturing sink for the one
 * call and then restored.
 */
#include "os/Shell.h"

#include "os/DebugOutput.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace
{
TEST(ShellTest, OpenIsRecordedAndReported)
{
    std::string output;
    auto previous = os::SetDebugOutputSink([&](std::string_view text) { output += text; });
    // The list may already hold requests, so the test checks that it grew by exactly one and reads
    // the newest entry from the back.
    auto before = os::GetShellOpenRequests().size();
    EXPECT_TRUE(os::ShellOpen("Patchwell", "Quorvel.exe", "/install"));
    os::SetDebugOutputSink(std::move(previous));

    auto requests = os::GetShellOpenRequests();
    ASSERT_EQ(before + 1, requests.size());
    EXPECT_EQ("Patchwell", requests.back().file);
    EXPECT_EQ("Quorvel.exe", requests.back().parameters);
    EXPECT_EQ("/install", requests.back().folder);
    EXPECT_NE(std::string::npos, output.find("Patchwell"));
}
}
