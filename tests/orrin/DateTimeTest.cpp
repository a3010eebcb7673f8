/*
 * Checks Orrin::DateTime. Its range runs from 1400-01-01 to the last microsecond of 9999, and it
 * prints a fraction only when one is set. FromParts rolls the time of day over and refuses bad
 * dates with the calendar library's own messages. Differences come out in microseconds. TryParse
 * logs two trace lines and leaves its target unchanged when it refuses a text.
 */
#include "Orrin/DateTime.h"

#include "TestSupport/TraceCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using Orrin::DateTime;

TEST(DateTimeTest, LimitsAndDefaultPrint)
{
    EXPECT_EQ("9999-12-31 23:59:59.999999", DateTime::MaxValue.ToString());
    // The minimum prints without a fraction, and a default-constructed value equals it.
    EXPECT_EQ("1400-01-01 00:00:00", DateTime::MinValue.ToString());
    EXPECT_EQ(DateTime::MinValue, DateTime());
    EXPECT_EQ("1400-01-01", DateTime().ToDateString());
}

TEST(DateTimeTest, FromPartsRollsTheTimeOfDayOver)
{
    EXPECT_EQ("2020-02-29 12:00:00", DateTime::FromParts(2020, 2, 29, 12).ToString());
    // Hour 25 on 2020-02-29 rolls over to 01:02:03 on March 1.
    EXPECT_EQ("2020-03-01 01:02:03", DateTime::FromParts(2020, 2, 29, 25, 2, 3).ToString());
    // The seventh argument is microseconds, so 500 prints as ".000500".
    EXPECT_EQ("2019-03-07 08:09:10.000500", DateTime::FromParts(2019, 3, 7, 8, 9, 10, 500).ToString());
}

TEST(DateTimeTest, FromPartsRefusesDatesInTheCalendarLibrarysWords)
{
    struct Case
    {
        int year, month, day;
        const char* error;
    };
    // The expected texts are compared against what() exactly; the third case shows that with both
    // fields out of range, the day is reported.
    const Case cases[] = {
        {2019, 2, 29, "Day of month is not valid for year"},
        {2019, 2, 0, "Day of month value is out of range 1..31"},
        {2019, 13, 32, "Day of month value is out of range 1..31"}, // day is checked first
        {2019, 13, 1, "Month number is out of range 1..12"},
        {1399, 1, 1, "Year is out of valid range: 1400..9999"},
    };
    for (const Case& c : cases)
    {
        try
        {
            DateTime::FromParts(c.year, c.month, c.day);
            ADD_FAILURE() << "no throw for " << c.year << "-" << c.month << "-" << c.day;
        }
        catch (const std::out_of_range& e)
        {
            EXPECT_STREQ(c.error, e.what());
        }
    }
}

TEST(DateTimeTest, ArithmeticAndOrder)
{
    const DateTime a = DateTime::FromParts(2019, 12, 31, 23, 59, 59);
    const DateTime b = a + std::chrono::seconds(2);
    EXPECT_EQ("2020-01-01 00:00:01", b.ToString());
    // The difference of two values is a microseconds duration: two seconds gives 2000000.
    EXPECT_EQ(std::chrono::microseconds(2000000), b - a);
    EXPECT_LT(a, b);
    EXPECT_EQ(a, b - std::chrono::seconds(2));
    const DateTime now = DateTime::Now();
    // Now is checked only loosely, between 2020 and 2200.
    EXPECT_LT(DateTime::FromParts(2020, 1, 1), now);
    EXPECT_LT(now, DateTime::FromParts(2200, 1, 1));
}

TEST(DateTimeTest, TryParse)
{
    struct Case
    {
        const char* text;
        const char* parsed; // nullptr: refused
    };
    const Case cases[] = {
        {"2019-03-07 12:30:00", "2019-03-07 12:30:00"},
        {"2019-03-07 12:30:00.250", "2019-03-07 12:30:00.250000"},
        {"2020-02-29 00:00:00", "2020-02-29 00:00:00"},
        {"", nullptr},
        {"yesterday noon", nullptr},
        {"2019-02-30 00:00:00", nullptr},
        {"2019-13-01 00:00:00", nullptr},
        {"12:30:00", nullptr},
        // refused before the conversion, which overflows on such texts
        {"\xd6"
         "10510",
            nullptr},
        {"2019-03-07T12:30:00", nullptr},
        {"2019-03-07 12:30:00.1234567890", nullptr},
    };
    for (const Case& c : cases)
    {
        TestSupport::TraceCapture capture;
        // The target is preset, so a refusal can be checked for leaving it untouched.
        DateTime target = DateTime::FromParts(2001, 1, 1);
        const bool ok = DateTime::TryParse(c.text, target);
        const std::vector<std::string> lines = capture.LevelLines();
        if (c.parsed != nullptr)
        {
            EXPECT_TRUE(ok) << c.text;
            EXPECT_EQ(c.parsed, target.ToString());
            EXPECT_TRUE(lines.empty());
        }
        else
        {
            EXPECT_FALSE(ok) << c.text;
            EXPECT_EQ("2001-01-01 00:00:00", target.ToString()) << "target unchanged";
            // Each refusal writes a level-3 failure line, then a level-2 line echoing the input
            // text.
            EXPECT_EQ((std::vector<std::string>{"3 FAIL: Orrin::DateTime::TryParse - time_from_string() throws",
                          "2   input: " + std::string(c.text)}),
                lines);
        }
    }
}
}
