/*
 * Checks Orrin::Format's printf-style placeholders with fixed-width integers, bool, char,
 * std::string, a literal and a null pointer. It also checks that a mismatch between format and
 * arguments throws std::runtime_error whose text ends in " format=<format>" and a newline.
 */
#include "Orrin/Format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

namespace
{
TEST(FormatTest, FillsPlaceholdersInOrder)
{
    // uint8_t values print as numbers under %u, not as characters.
    const std::uint8_t b127 = 127, b0 = 0, b1 = 1;
    EXPECT_EQ("127.0.0.1", Orrin::Format("%u.%u.%u.%u", b127, b0, b0, b1));
    EXPECT_EQ("192.168.0.1:8080", Orrin::Format("%s:%u", std::string("192.168.0.1"), std::uint16_t{8080}));
    EXPECT_EQ("0A", Orrin::Format("%02X", std::uint8_t{10}));
    EXPECT_EQ("0000BEEF", Orrin::Format("%08X", std::uint32_t{0xBEEF}));
    EXPECT_EQ("-5 -1", Orrin::Format("%d %d", std::int16_t{-5}, std::int8_t{-1}));
    // The full 64-bit maximum prints without truncation.
    EXPECT_EQ("18446744073709551615", Orrin::Format("%u", std::uint64_t{0xFFFFFFFFFFFFFFFF}));
    EXPECT_EQ("x=y", Orrin::Format("%c=%s", 'x', "y"));
    EXPECT_EQ("1", Orrin::Format("%d", true));
    EXPECT_EQ("100%", Orrin::Format("100%%"));
    const char* nothing = nullptr;
    // A null const char* under %s prints "(null)".
    EXPECT_EQ("(null)", Orrin::Format("%s", nothing));
}

TEST(FormatTest, FailuresNameTheFormat)
{
    struct Case
    {
        const char* format;
        int arguments;
    };
    const Case cases[] = {
        {"%s:%u", 1},  // too few
        {"%s", 2},     // too many
        {"%", 1},      // bad placeholder
        {"%s %1%", 2}, // mixed positional and ordered
    };
    for (const Case& c : cases)
    {
        try
        {
            // One-argument cases pass only "a", the others "a" and 2; so "%s:%u" lacks a value and
            // "%s" gets one too many.
            if (c.arguments == 1)
                Orrin::Format(c.format, "a");
            else
                Orrin::Format(c.format, "a", 2);
            ADD_FAILURE() << "no throw for " << c.format;
        }
        catch (const std::runtime_error& e)
        {
            const std::string tail = std::string(" format=") + c.format + "\n";
            const std::string text = e.what();
            // Guards the substr below, which would throw if the text were shorter than the tail;
            // ASSERT here ends the whole test, not just this case.
            ASSERT_GT(text.size(), tail.size());
            EXPECT_EQ(tail, text.substr(text.size() - tail.size())) << text;
        }
    }
}
}
