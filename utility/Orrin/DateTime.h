#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace Orrin
{
// A local calendar date and time of day to the microsecond, between MinValue
// (1400-01-01 00:00:00) and MaxValue (9999-12-31 23:59:59.999999).
class DateTime
{
public:
    using TimePoint = std::chrono::local_time<std::chrono::microseconds>;

    static const DateTime MinValue;
    static const DateTime MaxValue;

    // MinValue, the default of every date field of the records.
    constexpr DateTime() : m_time(std::chrono::local_days(std::chrono::year(1400) / 1 / 1)) {}
    constexpr explicit DateTime(TimePoint time) : m_time(time) {}

    // A calendar date at midnight plus the given time of day. The date's parts
    // are checked in the order day, month, year, then the day against its
    // month, each failure thrown as the calendar library's out-of-range error
    // with its text ("Day of month is not valid for year" ...). Hours, minutes
    // and seconds are not range-checked: hour 25 lands on the next day.
    static DateTime FromParts(std::int32_t year, std::int32_t month, std::int32_t day, std::int64_t hours = 0,
        std::int64_t minutes = 0, std::int64_t seconds = 0, std::int64_t microseconds = 0);

    // The local time now, from the C runtime's local calendar time.
    static DateTime Now();

    // A date and a time of day separated by one blank ("2019-03-07 12:30:00",
    // optionally with a fraction). False, with the target unchanged and two
    // trace lines written, when the text is no date-time.
    static bool TryParse(std::string_view text, DateTime& target);

    TimePoint GetTime() const { return m_time; }

    // "%4u-%02u-%02u"
    std::string ToDateString() const;
    // the date, a blank, "HH:MM:SS" and ".ffffff" only when the fraction is not zero
    std::string ToString() const;

    DateTime operator+(std::chrono::microseconds span) const { return DateTime(m_time + span); }
    DateTime operator-(std::chrono::microseconds span) const { return DateTime(m_time - span); }
    std::chrono::microseconds operator-(const DateTime& other) const { return m_time - other.m_time; }
    auto operator<=>(const DateTime&) const = default;

private:
    TimePoint m_time;
};
}
