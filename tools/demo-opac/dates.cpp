#include "dates.h"

#include <cctype>
#include <ctime>
#include <regex>

namespace shelfwise::demo_opac {

namespace {

// Howard Hinnant's days-from-civil algorithm (proleptic Gregorian calendar).
long days_from_civil(int y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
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
    const Ymd back = ymd_from_date(Date{days_from_civil(y, m, d)});
    return back.year == y && back.month == m && back.day == d;
}

std::string two(int v, bool padded) {
    std::string s = std::to_string(v);
    return padded && s.size() < 2 ? "0" + s : s;
}

} // namespace

Date date_from_ymd(const Ymd& ymd) {
    return Date{days_from_civil(ymd.year, ymd.month, ymd.day)};
}

Ymd ymd_from_date(Date date) {
    const long z = date.days + 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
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

std::optional<Date> parse_fixture_date(const std::string& text, Date today) {
    static const std::regex relative(R"(^\s*([+-]?)(\d{1,5})d\s*$)");
    static const std::regex absolute(R"(^\s*(\d{4})[/-](\d{1,2})[/-](\d{1,2})\s*$)");
    std::smatch m;
    if (text == "today") {
        return today;
    }
    if (std::regex_match(text, m, relative)) {
        const long n = std::stol(m[2].str());
        return Date{today.days + (m[1].str() == "-" ? -n : n)};
    }
    if (std::regex_match(text, m, absolute)) {
        const int y = std::stoi(m[1].str());
        const int mo = std::stoi(m[2].str());
        const int d = std::stoi(m[3].str());
        if (valid_ymd(y, mo, d)) {
            return date_from_ymd(Ymd{y, mo, d});
        }
    }
    return std::nullopt;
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
