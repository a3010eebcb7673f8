/*
 * Table tests for the two encoders. PercentEncode keeps letters, digits and "-._~", and keeps "/"
 * only when keepSlash is set. Every other byte, NUL and bytes above 0x7F included, becomes
 * upper-case %XX. FormEncode keeps the same set, writes a blank as "+" and uses lower-case hex.
 */
#include "transfer/PercentEncode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
TEST(PercentEncodeTest, KeepsOnlyUnreservedBytesAndTheSlashWhenAsked)
{
    struct Case
    {
        std::string text;
        bool keepSlash;
        std::string encoded;
    };
    const std::vector<Case> cases = {
        {"", false, ""},
        {"Az09-._~", false, "Az09-._~"},
        {"a b&c=d+e/f?g#h%", false, "a%20b%26c%3Dd%2Be%2Ff%3Fg%23h%25"},
        {std::string("x\0y", 3), false, "x%00y"},
        {"\xE6\x9D\xB1", false, "%E6%9D%B1"},
        {"sub/a-b_c.~txt", true, "sub/a-b_c.~txt"},
        {"sub/a b", true, "sub/a%20b"},
        {"1,2 \"x\"&\xE9", false, "1%2C2%20%22x%22%26%E9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.encoded, transfer::PercentEncode(c.text, c.keepSlash)) << c.text;
}

TEST(PercentEncodeTest, TheFormEncodingTurnsBlanksToPlusAndWritesLowerCaseHex)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"Az09-._~", "Az09-._~"},
        {"a b", "a+b"},
        {"&=?/:#%+", "%26%3d%3f%2f%3a%23%25%2b"},
        {std::string("\0\x7F", 2), "%00%7f"},
        {"\xE5\x95\x86", "%e5%95%86"},
    };
    for (const auto& [text, encoded] : cases)
        EXPECT_EQ(encoded, transfer::FormEncode(text)) << text;
}
}
