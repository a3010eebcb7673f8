/*
 * Tests the text helpers, each under its own suite. These are IpAddress parsing and printing, the
 * Trim family, and TryParseUnsigned's result and what it leaves in its target. CainString must
 * compare and order without regard to letter case, and so serve as a std::map key. StringBuffer
 * copies into a fixed char array, cutting overlong input with a traced warning; AssignSecret keeps
 * the input out of the trace.
 */
#include "Orrin/CainString.h"
#include "Orrin/Exception.h"
#include "Orrin/IpAddress.h"
#include "Orrin/StringBuffer.h"
#include "Orrin/TextFunctions.h"

#include "TestSupport/TraceCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{
using Orrin::IpAddress;

TEST(IpAddressTest, AcceptedTextsGiveTheNormalForm)
{
    struct Case
    {
        const char* text;
        std::uint32_t value;
        const char* normal;
    };
    const Case cases[] = {
        {" 10.0.0.1\t", 0x0A000001, "10.0.0.1"},
        {"10..0.0.1", 0x0A000001, "10.0.0.1"},
        {".10.0.0.1.", 0x0A000001, "10.0.0.1"},
        {"LocalHost", 0x7F000001, "127.0.0.1"},
        {"ANY", 0, "0.0.0.0"},
        {"255.255.255.255", 0xFFFFFFFF, "255.255.255.255"},
        {"+7.010.0.1", 0x070A0001, "7.10.0.1"},
        {"192.168.000.001", 0xC0A80001, "192.168.0.1"},
    };
    for (const Case& c : cases)
    {
        IpAddress address(c.text);
        EXPECT_EQ(c.value, address.GetValue()) << c.text;
        EXPECT_EQ(c.normal, address.ToString()) << c.text;
    }
    EXPECT_EQ("0.0.0.0", IpAddress().ToString());
    EXPECT_EQ(0u, IpAddress().GetValue());
}

TEST(IpAddressTest, RefusedTextsTraceAndKeepTheOldAddress)
{
    const char* const refused[] = {
        "10.0.0", "10.0.0.256", "10.0.0.1.5", "a.b.c.d", "10.0.0.-1", "10.0.0.1a", "", "local host", "1 0.0.0.1"};
    for (const char* text : refused)
    {
        IpAddress address("1.2.3.4");
        TestSupport::TraceCapture capture;
        try
        {
            address.InitFromString(text);
            ADD_FAILURE() << "accepted: " << text;
        }
        catch (const Orrin::Exception& e)
        {
            EXPECT_EQ("Invalid operation", e.GetMessage());
            EXPECT_EQ("Orrin::IpAddress::InitFromString", e.GetFunction());
        }
        // A level-3 FAIL line, then a level-2 detail line carrying the refused text.
        EXPECT_EQ((std::vector<std::string>{"3 FAIL: Orrin::IpAddress::InitFromString - Not a valid IP address",
                      "2   address: " + std::string(text)}),
            capture.LevelLines());
        EXPECT_EQ("1.2.3.4", address.ToString());
        EXPECT_EQ(0x01020304u, address.GetValue());
    }
}

TEST(IpAddressTest, EndpointText)
{
    const Orrin::IpEndpoint endpoint(IpAddress("192.168.0.1"), 8080);
    EXPECT_EQ("192.168.0.1:8080", endpoint.ToString());
    EXPECT_EQ("192.168.0.1", endpoint.GetAddress().ToString());
    EXPECT_EQ("0.0.0.0:0", Orrin::IpEndpoint().ToString());
}

TEST(TextFunctionsTest, Trim)
{
    struct Case
    {
        std::string text, left, right, both;
    };
    // Only ASCII whitespace is trimmed; byte 0xA0 counts as text. So "x \xA0" stays whole, because
    // its last byte is not trimmed and the space is not at an edge. "\r\vx\f" shows that \r, \v
    // and \f are trimmed.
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
    // A failed parse still writes the target in most cases. "1G" stores the 1 read before the bad
    // character, and "12 " stores 12 but fails on the trailing space. Overflow and "-1" store
    // 0xFFFFFFFF, and "abc" stores 0. Base 0 accepts the "0x" prefix, so "0x10" gives 16.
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
        // 77 matches no expected stored value, so a case that skips the write shows up.
        std::uint32_t target = 77;
        EXPECT_EQ(c.ok, Orrin::TryParseUnsigned(c.text, c.base, target)) << c.text;
        EXPECT_EQ(c.stored, target) << c.text;
    }
    std::uint32_t untouched = 77;
    // Empty text is the one failure that leaves the target untouched.
    EXPECT_FALSE(Orrin::TryParseUnsigned("", 10, untouched));
    EXPECT_EQ(77u, untouched);
}

TEST(CainStringTest, ComparesWithoutLetterCase)
{
    // Equality ignores case in both operand orders and with both const char* and std::string,
    // while ToString returns the bytes as given.
    const Orrin::CainString key("ConnectTimeout");
    EXPECT_TRUE(key == "CONNECTTIMEOUT");
    EXPECT_TRUE(key == std::string("connecttimeout"));
    EXPECT_TRUE(std::string("connectTIMEOUT") == key);
    EXPECT_FALSE(key == "ConnectTimeou");
    EXPECT_FALSE(key == "ConnectTimeouts");
    EXPECT_EQ("ConnectTimeout", key.ToString()) << "keeps its own bytes";

    // ordered by the upper-cased characters, a shorter text before a longer one
    EXPECT_LT(Orrin::CainString("abc"), Orrin::CainString("ABD"));
    EXPECT_LT(Orrin::CainString("ab"), Orrin::CainString("ABC"));
    EXPECT_LT(Orrin::CainString("Z"), Orrin::CainString("_")) << "'Z' 0x5A before '_' 0x5F, as upper case";

    // The map looks up "numsocketbuffers" and "NUMSOCKETBUFFERS" to the same entry, because the
    // ordering ignores case.
    std::map<Orrin::CainString, int> section{{"NumSocketBuffers", 30}};
    EXPECT_EQ(1u, section.count("numsocketbuffers"));
    EXPECT_EQ(30, section.at(Orrin::CainString(std::string("NUMSOCKETBUFFERS"))));
}

TEST(StringBufferTest, FitsOrIsCutWithAWarning)
{
    // 17 bytes hold 16 characters plus the terminator; the buffer is told 16 is the maximum
    // length.
    char field[17];
    Orrin::StringBuffer buffer(field, 16);
    {
        TestSupport::TraceCapture capture;
        // Exactly 16 characters fit with no trace at all.
        buffer.Assign("exactly16chars!!");
        EXPECT_EQ(16u, buffer.GetLength());
        EXPECT_STREQ("exactly16chars!!", field);
        EXPECT_TRUE(capture.LevelLines().empty());
    }
    {
        TestSupport::TraceCapture capture;
        // Twenty characters are cut to the first 16. A level-3 warning follows, with two level-2
        // lines: the input and the two lengths.
        buffer.Assign("twenty characters!!!");
        EXPECT_EQ(16u, buffer.GetLength());
        EXPECT_STREQ("twenty character", field);
        EXPECT_EQ(
            (std::vector<std::string>{"3 WARNING: Orrin::StringBuffer::Assign - String length overrun the buffer size",
                "2   inputString: twenty characters!!!", "2   length: 20, maxLength: 16"}),
            capture.LevelLines());
    }
    // Assigning empty text gives length 0 and an empty terminated string.
    buffer.Assign("");
    EXPECT_EQ(0u, buffer.GetLength());
    EXPECT_STREQ("", field);
}

TEST(StringBufferTest, SecretsNeverReachTheTrace)
{
    // 15 bytes hold the 14 allowed characters plus the terminator.
    char password[15];
    Orrin::StringBuffer buffer(password, 14);
    TestSupport::TraceCapture capture;
    buffer.AssignSecret("correct horse battery staple");
    EXPECT_EQ(14u, buffer.GetLength());
    EXPECT_STREQ("correct horse ", password);
    const std::vector<std::string> lines = capture.LevelLines();
    // Only the warning and the length line appear; the input line that Assign traces is left out,
    // and the loop below checks that no line holds a word of the input.
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("2   length: 28, maxLength: 14", lines[1]);
    for (const std::string& line : lines)
        EXPECT_EQ(std::string::npos, line.find("horse")) << line;
}
}
