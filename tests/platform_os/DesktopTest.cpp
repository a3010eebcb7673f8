/*
 * Checks desktop services from one test binary: clipboard round trips, the network adapter list,
 * and shell open requests, which are both recorded and reported to debug output.
 */
#include "os/Clipboard.h"
#include "os/DebugOutput.h"
#include "os/NetworkAdapters.h"
#include "os/Shell.h"

#include <gtest/gtest.h>

namespace
{
TEST(ClipboardTest, UnicodeTextReadsBackAsUtf8)
{
    struct Case
    {
        std::u16string put;
        std::string read;
    };
    // Each case pairs the UTF-16 text put on the clipboard with the UTF-8 expected back, including
    // a truncating zero and a lone surrogate.
    for (const Case& c : {Case{u"plain", "plain"}, Case{u"\u6F22\u5B57", "\xE6\xBC\xA2\xE5\xAD\x97"},
             Case{u"\U0001F600", "\xF0\x9F\x98\x80"}, Case{std::u16string(u"a\0b", 3), "a"},
             Case{std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"}, Case{u"", ""}})
    {
        os::SetClipboardText(c.put);
        EXPECT_EQ(c.read, os::GetClipboardText());
    }
}

TEST(NetworkAdaptersTest, ListsNamedAdaptersWithoutLoopback)
{
    for (const auto& adapter : os::GetNetworkAdapters())
    {
        EXPECT_FALSE(adapter.name.empty());
        EXPECT_NE("lo", adapter.name);
        // An adapter's physical address is at most 8 bytes long, and no adapter is the loopback
        // lo.
        EXPECT_LE(adapter.physicalAddress.size(), 8u);
    }
}

TEST(ShellTest, OpenIsRecordedAndReported)
{
    std::string output;
    // Debug output is captured only around the call and restored right after, so the report can be
    // looked for in output.
    auto previous = os::SetDebugOutputSink([&](std::string_view text) { output += text; });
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
