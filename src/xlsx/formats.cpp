// SPDX-License-Identifier: GPL-3.0-or-later
#include "xlsx/formats.h"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include <foundation/errors.h>

namespace shelfwise::xlsx::detail {

namespace {

constexpr std::array<std::pair<int, std::string_view>, 60> BUILTIN_FORMATS{{
    {0, "General"},
    {1, "0"},
    {2, "0.00"},
    {3, "#,##0"},
    {4, "#,##0.00"},
    {5, "\"$\"#,##0_);(\"$\"#,##0)"},
    {6, "\"$\"#,##0_);[Red](\"$\"#,##0)"},
    {7, "\"$\"#,##0.00_);(\"$\"#,##0.00)"},
    {8, "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)"},
    {9, "0%"},
    {10, "0.00%"},
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13, "# ?\?/?\?"},
    {14, "mm-dd-yy"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {22, "m/d/yy h:mm"},
    {27, "[$-411]ge.m.d"},
    {28, "[$-411]ggge\"年\"m\"月\"d\"日\""},
    {29, "[$-411]ggge\"年\"m\"月\"d\"日\""},
    {30, "m/d/yy"},
    {31, "yyyy\"年\"m\"月\"d\"日\""},
    {32, "h\"時\"mm\"分\""},
    {33, "h\"時\"mm\"分\"ss\"秒\""},
    {34, "yyyy\"年\"m\"月\""},
    {35, "m\"月\"d\"日\""},
    {36, "[$-411]ge.m.d"},
    {37, "#,##0_);(#,##0)"},
    {38, "#,##0_);[Red](#,##0)"},
    {39, "#,##0.00_);(#,##0.00)"},
    {40, "#,##0.00_);[Red](#,##0.00)"},
    {41, "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)"},
    {42, "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)"},
    {43, "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"?\?_);_(@_)"},
    {44, "_(\"$\"* #,##0.00_)_(\"$\"* \\(#,##0.00\\)_(\"$\"* \"-\"?\?_)_(@_)"},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mmss.0"},
    {48, "##0.0E+0"},
    {49, "@"},
    {50, "[$-411]ge.m.d"},
    {51, "[$-411]ggge\"年\"m\"月\"d\"日\""},
    {52, "yyyy\"年\"m\"月\""},
    {53, "m\"月\"d\"日\""},
    {54, "[$-411]ggge\"年\"m\"月\"d\"日\""},
    {55, "yyyy\"年\"m\"月\""},
    {56, "m\"月\"d\"日\""},
    {57, "[$-411]ge.m.d"},
    {58, "[$-411]ggge\"年\"m\"月\"d\"日\""},
    // Padding entries keep the table size fixed; id -1 never matches.
    {-1, ""},
    {-1, ""},
    {-1, ""},
    {-1, ""},
    {-1, ""},
}};

// The position is the colour index, so order matters and the repeats must stay: 8 to 15 hold the
// same colours as 0 to 7.
constexpr std::array<std::string_view, 64> PALETTE{
    "000000", "FFFFFF", "FF0000", "00FF00", "0000FF", "FFFF00", "FF00FF", "00FFFF", "000000", "FFFFFF", "FF0000",
    "00FF00", "0000FF", "FFFF00", "FF00FF", "00FFFF", "800000", "008000", "000080", "808000", "800080", "008080",
    "C0C0C0", "808080", "9999FF", "993366", "FFFFCC", "CCFFFF", "660066", "FF8080", "0066CC", "CCCCFF", "000080",
    "FF00FF", "FFFF00", "00FFFF", "800080", "800000", "008080", "0000FF", "00CCFF", "CCFFFF", "CCFFCC", "FFFF99",
    "99CCFF", "FF99CC", "CC99FF", "FFCC99", "3366FF", "33CCCC", "99CC00", "FFCC00", "FF9900", "FF6600", "666699",
    "969696", "003366", "339966", "003300", "333300", "993300", "993366", "333399", "333333",
};

// Days from 1970-01-01 to a civil date (proleptic Gregorian), and back.
long long days_from_civil(long long y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the very end; January and February
    // therefore belong to the year before.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 0 for
    // March, 31 for April, 61 for May.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 1899-12-30: era 4, yoe 299, doy 304, doe 109511, so 584388 + 109511 - 719468 = -25569.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civil_from_days(long long z, int& y, int& m, int& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Taking out the leap days passed so far lets a plain division by 365 give the year. The last
    // term matters on the era's final day only: doe 146096 gives 399 and not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // Month 0 is March, so 0 to 9 become March to December, and 10 and 11 become January and
    // February, whose year is then raised by one below.
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

// Counting from 30 December 1899 makes serial 61 fall on 1 March 1900. Serials 1 to 59 need one
// day more, because the spreadsheet calendar counts a 29 February 1900.
const long long EPOCH_1900 = days_from_civil(1899, 12, 30);
const long long EPOCH_1904 = days_from_civil(1904, 1, 1);
const long long MARCH_1900 = days_from_civil(1900, 3, 1);

// The month must be 1 to 12, as it indexes the table. The century rule makes February 1900 28 days
// long and February 2000 29.
int days_in_month(int y, int m) {
    static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) {
        return 29;
    }
    return DAYS[m - 1];
}

} // namespace

// An id without an entry, such as 23, gives an empty view. The views point at string literals, so
// they stay valid for the whole run.
std::string_view builtin_format_code(int id) {
    for (const auto& [i, code] : BUILTIN_FORMATS) {
        if (i == id) {
            return code;
        }
    }
    return {};
}

std::optional<int> builtin_format_id(std::string_view code) {
    for (const auto& [i, c] : BUILTIN_FORMATS) {
        // Ids 27 to 36 and those from 50 up are left out because their meaning depends on the
        // program's language. "m/d/yy" thus gives nullopt although id 30 has that code.
        if (i >= 0 && i <= 49 && !(i >= 27 && i <= 36) && c == code) {
            return i;
        }
    }
    return std::nullopt;
}

bool is_builtin_date_format(int id) {
    // Pure times and durations count as dates here too, such as 20 (h:mm) and 46 ([h]:mm:ss).
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

std::optional<DateTime> serial_to_date_time(double serial, bool date1904) {
    if (!std::isfinite(serial) || serial < 0 || serial >= 2958466) { // 9999-12-31 is serial 2958465
        return std::nullopt;
    }
    double whole = std::floor(serial);
    // Spreadsheet programs keep times to the millisecond; a finer remainder is rounding noise of
    // the serial (45413.39583333334 is 09:30:00.000, not 09:30:00.000001).
    long long micros = std::llround((serial - whole) * 86400e3) * 1000;
    long long days = static_cast<long long>(whole);
    // Rounding can reach a full day: a fraction of 0.999999999 becomes 86400000 ms. Without the
    // carry the hour would come out as 24.
    if (micros >= 86400000000LL) {
        micros -= 86400000000LL;
        ++days;
    }
    long long day_number;
    if (date1904) {
        day_number = EPOCH_1904 + days;
    } else {
        // Serial 60 is the 29 February 1900 that never was; below it, dates are one day later.
        day_number = EPOCH_1900 + days + (days < 61 && days > 0 ? 1 : 0);
        // The line above would put serial 60 on 1 March, the same day as 61. It is set back by
        // one, so 59 and 60 both read as 28 February. Serial 0 gets no extra day and stays
        // 1899-12-30.
        if (days == 60) {
            day_number = MARCH_1900 - 1; // shown as 1900-02-28
        }
    }
    DateTime dt;
    civil_from_days(day_number, dt.year, dt.month, dt.day);
    dt.hour = static_cast<int>(micros / 3600000000LL);
    micros %= 3600000000LL;
    dt.minute = static_cast<int>(micros / 60000000LL);
    micros %= 60000000LL;
    dt.second = static_cast<int>(micros / 1000000LL);
    dt.microsecond = static_cast<int>(micros % 1000000LL);
    return dt;
}

void validate_date_time(const DateTime& v) {
    // The order of the tests matters: the month is known to be 1 to 12 before days_in_month uses
    // it as an index.
    bool ok = v.year >= 1900 && v.year <= 9999 && v.month >= 1 && v.month <= 12 && v.day >= 1 &&
              v.day <= days_in_month(v.year, v.month) && v.hour >= 0 && v.hour <= 23 && v.minute >= 0 &&
              v.minute <= 59 && v.second >= 0 && v.second <= 59 && v.microsecond >= 0 && v.microsecond <= 999999;
    if (!ok) {
        throw ValueError("date-time " + v.to_string() + " cannot be stored in a spreadsheet");
    }
}

// Writes the 1900 system only, and expects a value that validate_date_time would accept.
double date_time_to_serial(const DateTime& v) {
    long long day_number = days_from_civil(v.year, static_cast<unsigned>(v.month), static_cast<unsigned>(v.day));
    double days = static_cast<double>(day_number - EPOCH_1900);
    // Undoes the extra day of the reading side: 1900-01-01 lies 2 days after the epoch and becomes
    // 1, 1900-02-28 becomes 59, and 1900-03-01 stays 61. No date gives 60.
    if (day_number < MARCH_1900) {
        days -= 1;
    }
    double micros = ((v.hour * 60.0 + v.minute) * 60.0 + v.second) * 1e6 + v.microsecond;
    return days + micros / 86400e6;
}

std::string format_double(double value) {
    char buf[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // with a point as decimal sign whatever the locale: 0.1 gives "0.1".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc()) {
        return "0";
    }
    return std::string(buf, end);
}

std::size_t utf8_length(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) {
        // Continuation bytes have the form 10xxxxxx; counting the others counts code points, so
        // "書名" is 2 in 6 bytes. The text is taken to be valid UTF-8.
        if ((c & 0xC0) != 0x80) {
            ++n;
        }
    }
    return n;
}

std::size_t utf16_length(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) {
            // A four-byte sequence lies beyond the basic plane: a surrogate pair in UTF-16.
            n += c >= 0xF0 ? 2 : 1;
        }
    }
    return n;
}

std::optional<double> parse_double(std::string_view text) {
    while (!text.empty() &&
           (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    // from_chars takes neither leading white space nor a plus sign, so both are removed
    // beforehand.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    double v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be the number: "12a" is refused although 12 was read, and so is "1e999",
    // which is out of range.
    if (ec != std::errc() || ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return v;
}

std::string normalize_rgb(std::string_view argb) {
    // Eight digits carry the alpha first, which is dropped unread: "FF00cc88" gives "00CC88". Any
    // other length than 6 or 8, or a digit that is not hexadecimal, gives an empty string.
    if (argb.size() == 8) {
        argb.remove_prefix(2);
    }
    if (argb.size() != 6) {
        return {};
    }
    std::string out;
    for (char c : argb) {
        if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return {};
        }
        out += c;
    }
    return out;
}

std::string indexed_color(int index) {
    // Indexes from 64 up have no palette entry and give an empty string, as does a negative one.
    if (index >= 0 && index < static_cast<int>(PALETTE.size())) {
        return std::string(PALETTE[static_cast<std::size_t>(index)]);
    }
    return {};
}

std::optional<FillPattern> fill_pattern_named(std::string_view name) {
    static const std::pair<std::string_view, FillPattern> NAMES[] = {
        {"none", FillPattern::None},
        {"solid", FillPattern::Solid},
        {"mediumGray", FillPattern::MediumGray},
        {"darkGray", FillPattern::DarkGray},
        {"lightGray", FillPattern::LightGray},
        {"darkHorizontal", FillPattern::DarkHorizontal},
        {"darkVertical", FillPattern::DarkVertical},
        {"darkDown", FillPattern::DarkDown},
        {"darkUp", FillPattern::DarkUp},
        {"darkGrid", FillPattern::DarkGrid},
        {"darkTrellis", FillPattern::DarkTrellis},
        {"lightHorizontal", FillPattern::LightHorizontal},
        {"lightVertical", FillPattern::LightVertical},
        {"lightDown", FillPattern::LightDown},
        {"lightUp", FillPattern::LightUp},
        {"lightGrid", FillPattern::LightGrid},
        {"lightTrellis", FillPattern::LightTrellis},
        {"gray125", FillPattern::Gray125},
        {"gray0625", FillPattern::Gray0625},
    };
    // The match is exact, including case. An unknown name gives nullopt and not FillPattern::None,
    // so a caller can tell it from a real "none".
    for (const auto& [text, pattern] : NAMES) {
        if (text == name) {
            return pattern;
        }
    }
    return std::nullopt;
}

} // namespace shelfwise::xlsx::detail
