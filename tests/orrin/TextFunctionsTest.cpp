/*
 * Checks the Orrin text helpers against tables of inputs: the trim functions strip tab, newline,
 * carriage return, vertical tab, form feed and space from one or both ends, and TryParseUnsigned
 * reports success and what it leaves in its target.
 */
#include "Orrin/TextFunctions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace
{
TEST(TextFunctionsTest, Trim)
{
    struct Case
    {
        std::string text, left, right, both;
    };
    // Each row gives the input, then the expected left, right and both-side trims; the \xA0 rows
    // show that byte is kept at either end, even when a space lies inside it.
    const Case cases[] = {
        {"  \t\n ", "", "", ""},
        {"", "", "", ""},
        {" a b ", "a b ", " a b", "a b"},
        {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},
        {"x \xA0", "x \xA0", "x \xA0", "x \xA0"},
        {"\r\vx\f", "x\f", "\r\vx", "x"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.left, Orrin::TrimLeft(c.text));
        EXPECT_EQ(c.right, Orrin::TrimRight(c.text));
        EXPECT_EQ(c.both, Orrin::Trim(c.text));
    }
}

TEST(TextFunctionsTest, TryParseUnsigned)
{
    struct Case
    {
        const char* text;
        int base;
        bool ok;
        std::uint32_t stored;
    };
    // The stored column is the target after the call, and failures can still write it: "1G" leaves
    // 1, overflow and "-1" leave 0xFFFFFFFF, "12 " leaves 12 and "abc" leaves 0; base 0 reads the
    // 0x prefix as hexadecimal.
    const Case cases[] = {
        {"1F", 16, true, 31},
        {"1G", 16, false, 1},
        {"4294967295", 10, true, 0xFFFFFFFF},
        {"4294967296", 10, false, 0xFFFFFFFF},
        {"99999999999999999999999", 10, false, 0xFFFFFFFF},
        {"-1", 10, false, 0xFFFFFFFF},
        {"0x10", 0, true, 16},
        {"12 ", 10, false, 12},
        {"abc", 10, false, 0},
    };
    for (const Case& c : cases)
    {
        std::uint32_t target = 77;
        EXPECT_EQ(c.ok, Orrin::TryParseUnsigned(c.text, c.base, target)) << c.text;
        EXPECT_EQ(c.stored, target) << c.text;
    }
    // An empty text fails and, unlike every row above, leaves the target at its starting 77.
    std::uint32_t untouched = 77;
    EXPECT_FALSE(Orrin::TryParseUnsigned("", 10, untouched));
    EXPECT_EQ(77u, untouched);
}
}
