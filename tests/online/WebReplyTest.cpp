/*
 * Checks two reply helpers with table-driven cases. CookieHeader gathers the name=value pairs of
 * the Set-Cookie lines in a header block into a single "Cookie:" line. ReplyXml parses a body and
 * gives the text of a direct child of the root. SCOPED_TRACE names the case that fails.
 */
#include "Selvane/WebReply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Selvane::CookieHeader;

// The second argument decides whether the header name may match in any letter case: "set-cookie:
// b=2" counts only when it is true. Kept pairs are joined with "; ", anything after a pair's first
// ";" is dropped, and no kept pair gives an empty string rather than a bare "Cookie:".
TEST(CookieHeaderTest, OnlyTheNameValuePairsOfSetCookieLinesGoIntoOneHeaderLine)
{
    struct Case
    {
        const char* name;
        std::string block;
        bool anyCase;
        std::string header;
    };
    // The second line differs from the first only in the case of its header name, so the first two
    // cases isolate the effect of anyCase.
    const std::string twoLines = "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\n\r\n";
    const std::vector<Case> cases = {
        {"any case", twoLines, true, "Cookie: a=1; b=2"},
        {"exact case", twoLines, false, "Cookie: a=1"},
        {"attributes left out", "Set-Cookie: sid=x%3D; Path=/; HttpOnly\r\nSet-Cookie:t=2;Secure\r\n", false,
            "Cookie: sid=x%3D; t=2"},
        {"last line without line feed", "Set-Cookie: a=1", false, "Cookie: a=1"},
        {"no cookies", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", true, ""},
        {"a value is no header name", "X-Note: Set-Cookie: a=1\r\n", true, ""},
        {"pairs without a name are dropped", "Set-Cookie: =1\r\nSet-Cookie: flag\r\nSet-Cookie: b=\r\n", false,
            "Cookie: b="},
        {"no control character inside the line", "Set-Cookie: a=1\x01x\r\nSet-Cookie: b=2\r\n", false, "Cookie: b=2"},
        {"empty block", "", true, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.header, CookieHeader(c.block, c.anyCase));
    }
}

TEST(ReplyXmlTest, OnlyTheRootsChildrenAreReadUpToTheFirstZeroByte)
{
    // Builds the given number of opening tags and then as many closing tags, e.g. nested(2) gives
    // "<A><A></A></A>".
    const auto nested = [](std::size_t levels) {
        std::string text;
        for (std::size_t i = 0; i < levels; ++i)
            text += "<A>";
        for (std::size_t i = 0; i < levels; ++i)
            text += "</A>";
        return text;
    };
    struct Case
    {
        const char* name;
        std::string body;
        bool valid;
        // Expected text of the first LC child of the root; nullopt when there is none, when it is
        // only a grandchild, or when it is empty.
        std::optional<std::string> lc;
    };
    // In "ends at zero", length 25 keeps the zero byte and "garbage" in the string: the 17
    // document characters, then the zero, then 7 more. Only the part before the zero is parsed.
    const std::vector<Case> cases = {
        {"child", "<R><LC>X</LC></R>", true, "X"},
        {"first of two", "<R><LC>X</LC><LC>Y</LC></R>", true, "X"},
        {"grandchild", "<R><A><LC>X</LC></A></R>", true, std::nullopt},
        {"no text", "<R><LC/></R>", true, std::nullopt},
        {"entities and blanks kept", "<R><LC> a&amp;b </LC></R>", true, " a&b "},
        {"ends at zero", std::string("<R><LC>X</LC></R>\0garbage", 25), true, "X"},
        {"plain text", "-99", false, std::nullopt},
        {"broken", "<R><LC>X</R>", false, std::nullopt},
        {"empty", "", false, std::nullopt},
        // The reader refuses elements nested 99 deep rather than recursing on.
        {"nested 18000 levels", nested(18000), false, std::nullopt},
        {"nested 98 levels", nested(98), true, std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Selvane::ReplyXml xml(c.body);
        EXPECT_EQ(c.valid, xml.IsValid());
        EXPECT_EQ(c.lc, xml.RootChildText("LC"));
    }
}
}
