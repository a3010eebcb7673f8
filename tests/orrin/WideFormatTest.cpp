/*
 * Tests formatting with UTF-16 arguments. FormatWide and Windows::FormatW build wide results, and
 * Format converts wide arguments into narrow text. Argument mismatches throw std::runtime_error
 * naming the format.
 */
#include "Orrin/WideFormat.h"

#include "TestSupport/TraceCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace
{
TEST(WideFormatTest, FillsWideTexts)
{
    EXPECT_EQ(u"\u9EBB\u5C07 Club", Orrin::FormatWide(u"%s %s", u"\u9EBB\u5C07", std::u16string(u"Club")));
    // A character outside the basic plane, stored as a surrogate pair, is copied whole.
    EXPECT_EQ(u"[\U0001F600]", Orrin::Windows::FormatW(u"[%s]", u"\U0001F600"));
    // Six integer arguments, the last one padded by %02d.
    EXPECT_EQ(u"1-2-3-4-5-06", Orrin::Windows::FormatW(u"%d-%d-%d-%d-%d-%02d", 1, 2, 3, 4, 5, 6));
}

TEST(WideFormatTest, FailureNamesTheFormatInTheSystemCodePage)
{
    try
    {
        // Three %s with only two arguments throws.
        Orrin::FormatWide(u"%s %s \u00E9%s", u"a", u"b");
        FAIL() << "no throw";
    }
    catch (const std::runtime_error& e)
    {
        const std::string text = e.what();
        // The message ends with the format converted to narrow text and a newline.
        const std::string tail = " format=%s %s \xC3\xA9%s\n";
        ASSERT_GT(text.size(), tail.size());
        EXPECT_EQ(tail, text.substr(text.size() - tail.size()));
    }
}

TEST(WideFormatTest, NarrowFormatTakesWideTextInTheSystemCodePage)
{
    EXPECT_EQ("name: \xE9\xBA\xBB", Orrin::Format("name: %s", u"\u9EBB"));
    // the system code page (UTF-8) replaces what it cannot hold: a lone surrogate
    EXPECT_EQ("a\xEF\xBF\xBD"
              "b",
        Orrin::Format("%s", u"a\xD800"
                            "b"));
    EXPECT_THROW(Orrin::Format("%s %s", u"one"), std::runtime_error);
}

TEST(WideFormatTest, TraceBuilderTakesWideText)
{
    TestSupport::TraceCapture capture;
    Orrin::Trace::WriteInfo("  userName: %s, room: %u", std::u16string(u"\u738B"), 7u);
    // Each captured line starts with its level, 2 for info.
    EXPECT_EQ((std::vector<std::string>{"2   userName: \xE7\x8E\x8B, room: 7"}), capture.LevelLines());
}
}
