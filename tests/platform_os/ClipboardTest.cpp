/*
 * Puts UTF-16 text on the clipboard and checks the UTF-8 read back. A surrogate pair becomes four
 * bytes, the text stops at an embedded zero, and a lone surrogate becomes the replacement
 * character.
 */
#include "os/Clipboard.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(ClipboardTest, UnicodeTextReadsBackAsUtf8)
{
    struct Case
    {
        std::u16string put;
        std::string read;
    };
    for (const Case& c : {Case{u"plain", "plain"}, Case{u"\u6F22\u5B57", "\xE6\xBC\xA2\xE5\xAD\x97"},
             Case{u"\U0001F600", "\xF0\x9F\x98\x80"}, Case{std::u16string(u"a\0b", 3), "a"},
             Case{std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"}, Case{u"", ""}})
    {
        os::SetClipboardText(c.put);
        EXPECT_EQ(c.read, os::GetClipboardText());
    }
}
}
