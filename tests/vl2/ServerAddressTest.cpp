/*
 * Checks that TryParseServerAddress accepts only four dotted decimal fields of 0 to 255. It
 * refuses leading zeros, spaces, signs, hex, names, empty text and text with a zero byte inside.
 * On refusal the target address keeps the value it had.
 */
#include "Vl2/ServerAddress.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace
{
TEST(ServerAddressTest, OnlyPlainDottedDecimalIsTaken)
{
    struct Case
    {
        std::string_view text;
        const char* taken; // nullptr: refused
    };
    const Case cases[] = {
        {"10.1.2.3", "10.1.2.3"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"1.2.3", nullptr},
        {"1.2.3.4.5", nullptr},
        {"256.1.1.1", nullptr},
        {"01.2.3.4", nullptr},
        {" 1.2.3.4", nullptr},
        {"1.2.3.4 ", nullptr},
        {"1..2.3", nullptr},
        {"0x1.2.3.4", nullptr},
        {"localhost", nullptr},
        {"any", nullptr},
        {"", nullptr},
        {"-1.2.3.4", nullptr},
        // a zero byte ends the text for the system parser, not for a field
        {std::string_view("1.2.3.4\0zz", 10), nullptr},
        {std::string_view("1.2.3.4\0", 8), nullptr},
    };
    for (const Case& c : cases)
    {
        Orrin::IpAddress address(std::string_view("9.9.9.9"));
        EXPECT_EQ(Vl2::TryParseServerAddress(c.text, address), c.taken != nullptr) << std::string(c.text);
        EXPECT_EQ(address.ToString(), c.taken ? c.taken : "9.9.9.9") << std::string(c.text);
    }
}
}
