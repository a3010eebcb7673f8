/*
 * Checks that an eight-character hex prize code parses into a kind and two numbers and prints back
 * as the text it came from, and that malformed text is refused without changing the code already
 * held.
 */
#include "Vl2/PrizeCode.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
using namespace Vl2;

TEST(PrizeCodeTest, ClassifiesByGroupAndItem)
{
    struct Case
    {
        const char* text;
        PrizeKind kind;
        std::uint32_t first;
        std::uint32_t second;
    };
    // Each row gives a code's text with the kind, first number and second number it must produce.
    // Upper- and lower-case hex read the same, while ToString returns the text exactly as given,
    // case included. A group with no known item, such as the last row, reads as kind 0.
    const Case cases[] = {
        {"00020001", 2, 0, 0},
        {"00020002", 6, 0, 0},
        {"00020003", 7, 0, 0},
        {"00020004", 8, 0, 0},
        {"00020006", 11, 0, 0},
        {"00020005", 0, 0, 0},
        {"0101000A", 1, 10, 0},
        {"0101000a", 1, 10, 0},
        {"00031234", 3, 0, 0},
        {"0004000F", 4, 0, 15},
        {"00040001", 10, 0, 0},
        {"00050000", 5, 0, 0},
        {"0006FFFF", 9, 0, 0},
        {"ABCD0001", 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        PrizeCode code;
        ASSERT_TRUE(code.TryParse(c.text)) << c.text;
        EXPECT_EQ(code.GetKind(), c.kind) << c.text;
        EXPECT_EQ(code.GetFirstNumber(), c.first) << c.text;
        EXPECT_EQ(code.GetSecondNumber(), c.second) << c.text;
        EXPECT_EQ(code.ToString(), c.text);
    }
}

TEST(PrizeCodeTest, RefusesMalformedTextAndKeepsItsValue)
{
    for (const char* text : {"0002000G", "0002001", "000200011", "", "0002 001", "+0020001"})
    {
        // The two-argument constructor sets the two four-character halves, giving "01010002", and
        // a refused parse must leave that value as it was.
        PrizeCode code("0101", "0002");
        EXPECT_FALSE(code.TryParse(text)) << text;
        EXPECT_EQ(code.ToString(), "01010002");
    }
    // A default code prints as eight zeros.
    EXPECT_EQ(PrizeCode().ToString(), "00000000");
}
}
