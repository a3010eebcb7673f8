/*
 * Converts between a local-time point with microsecond resolution and calendar parts, the current
 * clock, and text. FromParts checks the day, month and year through Boost's checked types and then
 * adds the time-of-day parts without checking. Now splits the system clock into local parts and
 * passes them through FromParts. TryParse screens the text, parses it with Boost and converts the
 * result with FromBoost; on any failure it traces the input and returns false instead of throwing.
 * ToDateString and ToString format the stored point back into text.
 */
#include "Orrin/DateTime.h"

#include "Orrin/Format.h"
#include "Orrin/Trace.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <ctime>

namespace Orrin
{
namespace
{
using std::chrono::days;
using std::chrono::microseconds;

// Rebuilds Boost's date as a chrono calendar date and adds the time of day in microseconds.
DateTime::TimePoint FromBoost(const boost::posix_time::ptime& time)
{
    const boost::gregorian::date date = time.date();
    const std::chrono::year_month_day ymd{
        std::chrono::year(date.year()), std::chrono::month(date.month()), std::chrono::day(date.day())};
    return std::chrono::local_days(ymd) + microseconds(time.time_of_day().total_microseconds());
}
}

// constant-initialised, so usable from any other static's construction
constinit const DateTime DateTime::MinValue{};
// The last microsecond of 9999-12-31.
constinit const DateTime DateTime::MaxValue{
    std::chrono::local_days(std::chrono::year(9999) / 12 / 31) + days(1) - microseconds(1)};

DateTime DateTime::FromParts(std::int32_t year, std::int32_t month, std::int32_t day, std::int64_t hours,
    std::int64_t minutes, std::int64_t seconds, std::int64_t microseconds)
{
    // boost's checked parts: day, month and year in this order, then the whole date
    const boost::gregorian::greg_day checkedDay(static_cast<unsigned short>(std::clamp(day, 0, 0xFFFF)));
    const boost::gregorian::greg_month checkedMonth(static_cast<unsigned short>(std::clamp(month, 0, 0xFFFF)));
    const boost::gregorian::greg_year checkedYear(static_cast<unsigned short>(std::clamp(year, 0, 0xFFFF)));
    // Clamping only keeps the casts from wrapping, so an out-of-range part still reaches Boost's
    // checks and throws; the date constructor also rejects combinations that each part passes
    // alone, such as February 30.
    const boost::gregorian::date date(checkedYear, checkedMonth, checkedDay);
    const std::chrono::year_month_day ymd{
        std::chrono::year(date.year()), std::chrono::month(date.month()), std::chrono::day(date.day())};
    // These parts are not range-checked: 25 hours simply rolls into the next day.
    return DateTime(std::chrono::local_days(ymd) + std::chrono::hours(hours) + std::chrono::minutes(minutes) +
                    std::chrono::seconds(seconds) + std::chrono::microseconds(microseconds));
}

DateTime DateTime::Now()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    // Splits the time into local broken-down parts; the fraction is what remains below the whole
    // second, in microseconds.
    localtime_r(&seconds, &local);
    const auto fraction =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch() - std::chrono::seconds(seconds));
    return FromParts(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
        fraction.count());
}

namespace
{
// Only digits and separators, no run of digits longer than an int holds:
// Boost's conversion overflows a signed integer on some other texts.
bool LooksLikeDateTime(std::string_view text)
{
    constexpr std::size_t MaxLength = 64;
    // Nine digits stay below the largest 32-bit int, 2147483647.
    constexpr std::size_t MaxDigitRun = 9;
    if (text.size() > MaxLength)
        return false;
    std::size_t run = 0;
    for (const char c : text)
    {
        if (c >= '0' && c <= '9')
        {
            if (++run > MaxDigitRun)
                return false;
            continue;
        }
        run = 0;
        // Any other character, letters included, rejects the text.
        if (std::string_view("-:. /,").find(c) == std::string_view::npos)
            return false;
    }
    return true;
}
}

bool DateTime::TryParse(std::string_view text, DateTime& target)
{
    try
    {
        // Throwing lets every rejection share the catch block's trace and its false result.
        if (!LooksLikeDateTime(text))
            throw std::invalid_argument("not a date-time");
        const boost::posix_time::ptime parsed = boost::posix_time::time_from_string(std::string(text));
        // Boost's special values, such as not-a-date-time, are refused as well.
        if (parsed.is_special())
            throw std::invalid_argument("not a date-time");
        target = DateTime(FromBoost(parsed));
        return true;
    }
    catch (...)
    {
        // Holding the trace lock keeps the warning and its input line together in the trace.
        std::lock_guard lock(Trace::GetMutex());
        Trace::WriteWarning("FAIL: %s - %s", ORRIN_FUNCTION, "time_from_string() throws");
        Trace::WriteInfo("  input: %s", text);
        return false;
    }
}

std::string DateTime::ToDateString() const
{
    const std::chrono::year_month_day ymd{std::chrono::floor<days>(m_time)};
    return Format("%4u-%02u-%02u", static_cast<std::uint32_t>(static_cast<int>(ymd.year())),
        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

std::string DateTime::ToString() const
{
    // Flooring to days gives the start of the day, and the remainder splits into hours, minutes,
    // seconds and microseconds.
    const auto midnight = std::chrono::floor<days>(m_time);
    const std::chrono::hh_mm_ss<microseconds> time(m_time - midnight);
    std::string text = ToDateString() + Format(" %02u:%02u:%02u", static_cast<std::uint32_t>(time.hours().count()),
                                            static_cast<std::uint32_t>(time.minutes().count()),
                                            static_cast<std::uint32_t>(time.seconds().count()));
    // The fraction is written only when it is not zero: 50 microseconds after 07:05:09 gives
    // "07:05:09.000050".
    if (time.subseconds().count() != 0)
        text += Format(".%06u", static_cast<std::uint32_t>(time.subseconds().count()));
    return text;
}
}
