/*
 * Checks conversions between UTF-8, UTF-16 and the Big5 code page, both through the free functions
 * and through TextEncoder and TextDecoder objects. Characters the target cannot hold become a
 * replacement, text stops at the first zero, and the ANSI functions behave as UTF-8. An unknown
 * code page is checked through the Orrin::Exception fields and the trace lines written before the
 * throw. The encoder fails when it is built, the decoder only on its first non-empty conversion.
 */
#include "Orrin/TextEncoding.h"
#include "Orrin/Exception.h"

#include "TestSupport/TraceCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::string_literals;

TEST(TextEncodingTest, Big5RoundTrips)
{
    struct Case
    {
        std::string utf8;
        std::string big5;
    };
    const Case cases[] = {
        {"", ""}, {"plain ASCII 123", "plain ASCII 123"}, {"\xE4\xB8\xAD\xE6\x96\x87", "\xA4\xA4\xA4\xE5"}, // 中文
        {"\xE9\xBA\xBB\xE5\xB0\x87 OK", "\xB3\xC2\xB1\x4E OK"}, // 麻將: second byte of 將 is ASCII 'N'
        {"\xE2\x82\xAC", "\xA3\xE1"},                           // euro sign
    };
    for (const Case& c : cases)
    {
        // Each case is checked in both directions, so the mapping must round-trip exactly.
        EXPECT_EQ(c.big5, Orrin::Utf8ToBig5(c.utf8)) << c.utf8;
        EXPECT_EQ(c.utf8, Orrin::Big5ToUtf8(c.big5)) << c.utf8;
    }
}

TEST(TextEncodingTest, UnmappableAndBrokenInputBecomeReplacementCharacters)
{
    // a character outside Big5 becomes its default character
    EXPECT_EQ("a?b", Orrin::Utf8ToBig5("a\xF0\x9F\x98\x80"
                                       "b"));
    // The encoder object gives the same default character as the free function.
    EXPECT_EQ("?", Orrin::TextEncoder(Orrin::CodePageBig5).Encode(u"\U0001F600"));
    // a lead byte without its trail byte
    EXPECT_EQ(u"x?", Orrin::TextDecoder(Orrin::CodePageBig5).Decode("x\xA4"));
    // UTF-8: a lone surrogate and a broken sequence become U+FFFD
    EXPECT_EQ("a\xEF\xBF\xBD"
              "b",
        Orrin::WideToUtf8(u"a\xD800"
                          "b"));
    EXPECT_EQ(u"a\uFFFDb", Orrin::Utf8ToWide("a\xFF"
                                             "b"));
}

TEST(TextEncodingTest, WideAndUtf8AgreeAndTheSystemCodePageIsUtf8)
{
    const std::u16string wide = u"\u9EBB\u5C07 \U0001F600 \u00E9";
    const std::string utf8 = "\xE9\xBA\xBB\xE5\xB0\x87 \xF0\x9F\x98\x80 \xC3\xA9";
    EXPECT_EQ(utf8, Orrin::WideToUtf8(wide));
    EXPECT_EQ(wide, Orrin::Utf8ToWide(utf8));
    // The ANSI functions must give the same results as the UTF-8 ones, which is the test's claim
    // that the system code page is UTF-8.
    EXPECT_EQ(utf8, Orrin::WideToAnsi(wide));
    EXPECT_EQ(wide, Orrin::AnsiToWide(utf8));
    std::string target = "old";
    // ConvertToNarrow overwrites target and returns its C string, so the old contents must go.
    EXPECT_STREQ(utf8.c_str(), Orrin::ConvertToNarrow(wide, target));
    EXPECT_EQ(utf8, target);
    // long enough to need more than one pass of the converter
    const std::u16string longText(5000, u'\u4E2D');
    // 5000 characters of three UTF-8 bytes each make 15000 bytes.
    EXPECT_EQ(longText, Orrin::Utf8ToWide(Orrin::WideToUtf8(longText)));
}

TEST(TextEncodingTest, TextEndsAtTheFirstZero)
{
    // The zero ends the input even inside a std::string that holds it, so the converters treat
    // text as C strings.
    EXPECT_EQ("ab", Orrin::WideToUtf8(u"ab\0cd"s));
    EXPECT_EQ(u"ab", Orrin::Utf8ToWide("ab\0cd"s));
    EXPECT_EQ("\xA4\xA4", Orrin::Utf8ToBig5("\xE4\xB8\xAD\0\xE6\x96\x87"s));
    EXPECT_EQ("", Orrin::WideToUtf8(u"\0abc"s));
    EXPECT_EQ(u"", Orrin::Utf8ToWide(""));
}

TEST(TextEncodingTest, UnknownCodePageFailsWithTraceLines)
{
    {
        TestSupport::TraceCapture capture;
        try
        {
            // The encoder looks up its default character when it is built, so a bad code page
            // fails in the constructor.
            Orrin::TextEncoder encoder(12345);
            ADD_FAILURE() << "encoder built";
        }
        catch (const Orrin::Exception& e)
        {
            EXPECT_EQ("Function failed", e.GetMessage());
            EXPECT_EQ("Orrin::TextEncoderImpl::InitDefaultChar", e.GetFunction());
        }
        EXPECT_EQ((std::vector<std::string>{"3 FAIL: Orrin::TextEncoderImpl::InitDefaultChar - GetCPInfo() failed",
                      "2   type (code page): 12345"}),
            capture.LevelLines());
    }
    {
        // Nothing is checked when the decoder is built; the code page is first used by a
        // conversion.
        const Orrin::TextDecoder decoder(12345); // never fails here
        EXPECT_EQ(u"", decoder.Decode("")) << "empty text asks no converter";
        TestSupport::TraceCapture capture;
        EXPECT_THROW(decoder.Decode("x"), Orrin::Exception);
        const std::vector<std::string> lines = capture.LevelLines();
        ASSERT_EQ(3u, lines.size());
        EXPECT_EQ("3 FAIL: Orrin::TextDecoderImpl::Convert - MultiByteToWideChar() failed (compute size)", lines[0]);
        EXPECT_EQ("2   type (code page): 12345", lines[1]);
        EXPECT_EQ("2   winError: Invalid argument", lines[2]);
    }
}

TEST(TextEncodingTest, SharedConvertersWorkFromSeveralThreads)
{
    const Orrin::TextEncoder encoder(Orrin::CodePageBig5);
    const Orrin::TextEncoder copy = encoder;
    const Orrin::TextDecoder decoder(Orrin::CodePageBig5);
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
            {
                // Half the threads use the copy, so a copy and its source are in use at the same
                // time.
                const Orrin::TextEncoder& use = t % 2 == 0 ? encoder : copy;
                if (decoder.Decode(use.Encode(u"\u4E2D\u6587")) != u"\u4E2D\u6587")
                    ++failures[t];
            }
        });
    for (auto& thread : threads)
        thread.join();
    // Failures are counted per thread, so no thread writes another thread's slot.
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), failures);
}
}
