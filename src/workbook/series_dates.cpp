// SPDX-License-Identifier: GPL-3.0-or-later
// Date readers shared by the workbook sheets: cells hold dates as spreadsheet dates, as date-times or
// as text in the forms the library site and older versions of the workbook wrote.

#include "foundation/text.h"
#include "workbook/series_analysis.h"
#include "workbook/series_analysis_detail.h"

#include <cstdio>

namespace shelfwise {

using series_detail::normalize;
using series_detail::parse_number;
using text::Regex;

namespace {

// Year, separator, month, separator, day, then optionally white space and a time of hours and
// minutes with optional seconds.
constexpr const char* DATE_BODY =
    "(\\d{4})([-/])(\\d{1,2})([-/])(\\d{1,2})(?:\\s+(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2}))?)?";

const Regex& date_pattern() {
    static const Regex re(DATE_BODY);
    return re;
}

struct DateParts {
    int year = 0, month = 0, day = 0;
    bool same_separators = false;
    bool has_time = false;
    bool has_seconds = false;
    int hour = 0, minute = 0, second = 0;
};

std::optional<DateParts> parts_of(const text::Match& m) {
    DateParts p;
    const auto y = parse_number(m.group(1));
    const auto mo = parse_number(m.group(3));
    const auto d = parse_number(m.group(5));
    if (!y || !mo || !d)
        return std::nullopt;
    p.year = *y;
    p.month = *mo;
    p.day = *d;
    p.same_separators = m.group(2) == m.group(4);
    p.has_time = m.has(6);
    p.has_seconds = m.has(8);
    if (p.has_time) {
        p.hour = parse_number(m.group(6)).value_or(99);
        p.minute = parse_number(m.group(7)).value_or(99);
        p.second = p.has_seconds ? parse_number(m.group(8)).value_or(99) : 0;
    }
    return p;
}

std::optional<CalendarDate> valid_date(const DateParts& p) {
    if (p.year < 1 || p.year > 9999)
        return std::nullopt;
    const CalendarDate d{std::chrono::year{p.year},
                         std::chrono::month{static_cast<unsigned>(p.month)},
                         std::chrono::day{static_cast<unsigned>(p.day)}};
    if (!d.ok())
        return std::nullopt;
    return d;
}

bool valid_time(const DateParts& p) {
    return p.hour >= 0 && p.hour <= 23 && p.minute >= 0 && p.minute <= 59 && p.second >= 0 && p.second <= 59;
}

LocalDateTime at_time(CalendarDate d, int hour, int minute, int second) {
    return std::chrono::local_days{d} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
           std::chrono::seconds{second};
}

std::string format_date(CalendarDate d) {
    char buf[16];
    std::snprintf(buf,
                  sizeof buf,
                  "%04d-%02u-%02u",
                  static_cast<int>(d.year()),
                  static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return buf;
}

} // namespace

std::optional<CalendarDate> SeriesAnalysis::_parse_date(std::string_view value) {
    const std::string t = normalize(value);
    if (t.empty())
        return std::nullopt;
    // The fixed forms ("%Y/%m/%d %H:%M:%S" ... "%Y-%m-%d") are all instances of the loose form read
    // as a whole, whose time is not needed for a date; a month or day out of range is no date.
    const auto m = date_pattern().fullmatch(t);
    if (!m)
        return std::nullopt;
    const auto parts = parts_of(*m);
    if (!parts)
        return std::nullopt;
    return valid_date(*parts);
}

std::optional<CalendarDate> SeriesAnalysis::_parse_date(CalendarDate value) {
    if (!value.ok())
        return std::nullopt;
    return value;
}

std::optional<CalendarDate> SeriesAnalysis::_parse_date(LocalDateTime value) {
    return CalendarDate{std::chrono::floor<std::chrono::days>(value)};
}

std::optional<LocalDateTime> SeriesAnalysis::_parse_datetime(std::string_view value) {
    const std::string t = normalize(value);
    if (t.empty())
        return std::nullopt;
    // The first date found anywhere (a summary line ends in a parenthesised date and time), then
    // read in one of the fixed forms: one kind of separator, a real date and a real time.
    const auto m = date_pattern().search(t);
    if (!m)
        return std::nullopt;
    const auto parts = parts_of(*m);
    if (!parts || !parts->same_separators)
        return std::nullopt;
    const auto date = valid_date(*parts);
    if (!date)
        return std::nullopt;
    if (parts->has_time && !valid_time(*parts))
        return std::nullopt;
    return at_time(*date, parts->hour, parts->minute, parts->second);
}

std::optional<LocalDateTime> SeriesAnalysis::_parse_datetime(CalendarDate value) {
    if (!value.ok())
        return std::nullopt;
    return std::chrono::local_days{value};
}

std::optional<LocalDateTime> SeriesAnalysis::_parse_datetime(LocalDateTime value) {
    return value;
}

std::string SeriesAnalysis::_format_history_date_value(std::string_view value) {
    if (const auto d = _parse_date(value))
        return format_date(*d);
    return normalize(value);
}

std::string SeriesAnalysis::_format_history_date_value(CalendarDate value) {
    if (!value.ok())
        return {};
    return format_date(value);
}

std::string SeriesAnalysis::_format_history_date_value(LocalDateTime value) {
    return format_date(CalendarDate{std::chrono::floor<std::chrono::days>(value)});
}

} // namespace shelfwise
