// SPDX-License-Identifier: GPL-3.0-or-later
#include "dates.h"

#include <cctype>
#include <ctime>

namespace shelfwise::demo_opac {

namespace {

// Howard Hinnant's days-from-civil algorithm (proleptic Gregorian calendar).
long days_from_civil(int y, int m, int d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at the very end. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe
    // 135080; 4 * 146097 + 135080 - 719468 gives day 0.
    y -= m <= 2 ? 1 : 0;
    // Integer division truncates towards zero, so a negative year is shifted by 399 first to round
    // down to its era.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153L * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool valid_ymd(int y, int m, int d) {
    if (y < 1900 || y > 2999 || m < 1 || m > 12 || d < 1 || d > 31) {
        return false;
    }
    // The range check lets 2023-02-30 through, but converting it to a day count and back yields
    // 2023-03-02, and the mismatch rejects it.
    const Ymd back = ymd_from_date(Date{days_from_civil(y, m, d)});
    return back.year == y && back.month == m && back.day == d;
}

// An empty string passes, so callers check for emptiness themselves where it can occur.
bool all_digits(const std::string& s) {
    for (const char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

std::string two(int v, bool padded) {
    std::string s = std::to_string(v);
    return padded && s.size() < 2 ? "0" + s : s;
}

} // namespace

Date date_from_ymd(const Ymd& ymd) {
    return Date{days_from_civil(ymd.year, ymd.month, ymd.day)};
}

// The inverse of days_from_civil: it finds the 400-year era, the year within it and the day of a
// year that starts in March. Month index mp runs from 0 for March to 11 for February, so 10 and 11
// belong to the next calendar year.
Ymd ymd_from_date(Date date) {
    const long z = date.days + 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    // The divisions take out leap days before dividing by 365. On the last day of an era, doe
    // 146096, this gives 145999 / 365 = 399 and not 400.
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
    return Ymd{y, m, d};
}

Date local_today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return date_from_ymd(Ymd{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday});
}

std::optional<Date> parse_fixture_date(const std::string& input, Date today) {
    const auto first = input.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::nullopt;
    }
    const std::string text = input.substr(first, input.find_last_not_of(" \t") - first + 1);
    if (text == "today") {
        return today;
    }
    // "+3d", "-14d", "0d"
    if (text.size() >= 2 && text.back() == 'd') {
        std::size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
        // The sign is optional and is left out of the number: "-14d" gives "14" and "5d" means the
        // same as "+5d".
        const std::string number = text.substr(i, text.size() - 1 - i);
        // Five digits at most keep std::stol within range; a bare "+d" ends here as an empty
        // number.
        if (number.empty() || number.size() > 5 || !all_digits(number)) {
            return std::nullopt;
        }
        const long n = std::stol(number);
        return Date{today.days + (text[0] == '-' ? -n : n)};
    }
    // "2026/12/20", "2026-12-20", "2026/1/5"
    const char sep = text.size() > 4 ? text[4] : '\0';
    if (sep != '/' && sep != '-') {
        return std::nullopt;
    }
    // The second separator must equal the first, so "2026/1-5" is refused.
    const auto second = text.find(sep, 5);
    if (second == std::string::npos) {
        return std::nullopt;
    }
    const std::string y = text.substr(0, 4);
    const std::string m = text.substr(5, second - 5);
    const std::string d = text.substr(second + 1);
    // A third separator would land in d and fail the digit test, as in "2026/1/5/3".
    if (!all_digits(y) || !all_digits(m) || !all_digits(d) || m.empty() || m.size() > 2 || d.empty() || d.size() > 2) {
        return std::nullopt;
    }
    const int yy = std::stoi(y);
    const int mm = std::stoi(m);
    const int dd = std::stoi(d);
    if (!valid_ymd(yy, mm, dd)) {
        return std::nullopt;
    }
    return date_from_ymd(Ymd{yy, mm, dd});
}

std::string format_ymd(Date date, bool padded) {
    const Ymd ymd = ymd_from_date(date);
    return std::to_string(ymd.year) + "/" + two(ymd.month, padded) + "/" + two(ymd.day, padded);
}

std::string format_md(Date date, bool padded) {
    const Ymd ymd = ymd_from_date(date);
    return two(ymd.month, padded) + "/" + two(ymd.day, padded);
}

} // namespace shelfwise::demo_opac
