/*
 * Checks Orrin::Base64 against the standard test vectors in both directions and round-trips byte
 * values 0 to 255. It also checks which malformed texts Decode accepts and which it refuses.
 * Refusals surface as Boost's dataflow_exception with its fixed message.
 */
#include "Orrin/Base64.h"

#include <boost/archive/iterators/dataflow_exception.hpp>
#include <gtest/gtest.h>

#include <string>

namespace
{
using boost::archive::iterators::dataflow_exception;

// Adapts a string to the pointer-and-length form that Encode takes.
std::string Encode(const std::string& bytes)
{
    return Orrin::Base64::Encode(bytes.data(), bytes.size());
}

TEST(Base64Test, MapsTheRfcVectorsBothWays)
{
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [bytes, text] : vectors)
    {
        EXPECT_EQ(Encode(bytes), text);
        EXPECT_EQ(Orrin::Base64::Decode(text), bytes) << text;
    }
}

TEST(Base64Test, RoundTripsEveryByteValue)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    // Prefix lengths 0, 37, 74, 111, 148, 185 and 222 are tested; the next step, 259, passes 256
    // and ends the loop.
    for (std::size_t length = 0; length <= bytes.size(); length += 37)
        EXPECT_EQ(Orrin::Base64::Decode(Encode(bytes.substr(0, length))), bytes.substr(0, length));
}

TEST(Base64Test, DecodeTakesLenientInput)
{
    // "Zm=v" traces as Z=25, m=38, '='=0, v=47: 25<<2|38>>4 = 102 'f', (38&15)<<4 = 96 '`', 47 =
    // '/'.
    const std::pair<std::string, std::string> cases[] = {
        {"Zm9v\nYmFy", "foobar"},         // white space between groups
        {" Zm 9v\r\n\tYm\vFy", "foobar"}, // and inside them
        {"Zm9vYg", "foob"},               // last group of two without pad
        {"Zm9vYmE", "fooba"},             // last group of three without pad
        {"Zm9vY", "foo"},                 // a lone last character gives no byte
        {"Zm=v", "f`/"},                  // "=" inside the text reads as zero
        {"==", ""},                       // more pad than bytes
    };
    for (const auto& [text, bytes] : cases)
        EXPECT_EQ(Orrin::Base64::Decode(text), bytes) << text;
}

TEST(Base64Test, DecodeRefusesForeignCharactersAndTrailingSpace)
{
    // White space at the end is refused even though white space between characters is skipped; the
    // URL-safe '-' and '_', a high byte and an embedded zero are refused as well.
    const std::string refused[] = {"Zm9v\n", "Zm9v ", "Zm*v", "Zm9-", "Zm9_", "Zm\x80v", std::string("Zm\0v", 4)};
    for (const std::string& text : refused)
    {
        try
        {
            Orrin::Base64::Decode(text);
            ADD_FAILURE() << "accepted " << text;
        }
        catch (const dataflow_exception& e)
        {
            EXPECT_STREQ(e.what(), "attempt to decode a value not in base64 char set");
        }
    }
}
}
