// SPDX-License-Identifier: GPL-3.0-or-later
#include "workbook/series_analysis.h"

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace shelfwise {
namespace {

using namespace std::chrono;
using SA = SeriesAnalysis;

// Checks how date texts and date values are read, and how they are written back as history text.
// One parser needs the whole text to be a date, while the other finds a date and time inside
// longer text; both give an empty optional when they fail. The two small builders make the
// expected values, and tables of rows drive the text cases through parameterized tests. Values
// that are already dates are covered by separate plain tests, since they do not go through text.
CalendarDate ymd(int y, unsigned m, unsigned d) {
    return CalendarDate{year{y}, month{m}, day{d}};
}

// Adds the time to midnight of the given day, so leaving out the time arguments gives midnight
// itself. The parts are not range checked: an hour of 24 would roll over into the next day.
LocalDateTime at(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
    return local_days{ymd(y, m, d)} + hours{hh} + minutes{mm} + seconds{ss};
}

// An empty date means that the text must be refused.
struct DateRow {
    std::string text;
    std::optional<CalendarDate> date;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type. It makes failures show the input text instead of raw bytes.
void PrintTo(const DateRow& r, std::ostream* os) {
    *os << r.text;
}

class ParseDate : public ::testing::TestWithParam<DateRow> {};

TEST_P(ParseDate, ReadsTheWholeTextAsADate) {
    // Both sides are optionals, so a refused row compares equal to nullopt without any
    // dereference.
    EXPECT_EQ(SA::_parse_date(GetParam().text), GetParam().date);
}

// Full-width digits and slashes and outer spaces are accepted, but other text before or after the
// date is not. An impossible hour such as 25:00 does not spoil the date, while an impossible day
// does: 2023 is no leap year, so 2023/02/29 is refused.
INSTANTIATE_TEST_SUITE_P(Rows,
                         ParseDate,
                         ::testing::Values(DateRow{"2024/05/01", ymd(2024, 5, 1)},
                                           DateRow{"2024/5/1", ymd(2024, 5, 1)},
                                           DateRow{"2024-05-01", ymd(2024, 5, 1)},
                                           DateRow{"2024-5-1 10:30", ymd(2024, 5, 1)},
                                           DateRow{"2024/05/01 10:30:15", ymd(2024, 5, 1)},
                                           DateRow{" 2024/05/01 ", ymd(2024, 5, 1)},
                                           DateRow{"２０２４／０５／０１", ymd(2024, 5, 1)},
                                           // The loose form: separators may differ, the time is not needed.
                                           DateRow{"2024-05/01", ymd(2024, 5, 1)},
                                           DateRow{"2024/05/01 25:00", ymd(2024, 5, 1)},
                                           DateRow{"2024/02/29", ymd(2024, 2, 29)},
                                           // Impossible dates and other texts.
                                           DateRow{"2023/02/29", std::nullopt},
                                           DateRow{"2024/02/30", std::nullopt},
                                           DateRow{"2024/13/01", std::nullopt},
                                           DateRow{"2024/00/10", std::nullopt},
                                           DateRow{"0000/01/01", std::nullopt},
                                           DateRow{"返却日 2024/05/01", std::nullopt},
                                           DateRow{"2024/05/01 (水)", std::nullopt},
                                           DateRow{"24/05/01", std::nullopt},
                                           DateRow{"2024/005/01", std::nullopt},
                                           DateRow{"未返却", std::nullopt},
                                           DateRow{"", std::nullopt}));

// Can share its name with the parameterized suite, because that one is registered with the prefix
// Rows/.
TEST(ParseDate, DateValuesGiveTheirDate) {
    EXPECT_EQ(SA::_parse_date(ymd(2024, 5, 1)), ymd(2024, 5, 1));
    // The time is cut off, not rounded, so one second before midnight still belongs to the same
    // day.
    EXPECT_EQ(SA::_parse_date(at(2024, 5, 1, 23, 59, 59)), ymd(2024, 5, 1));
    // The chrono type can hold 30 February, so a date value needs the validity check as well.
    EXPECT_EQ(SA::_parse_date(ymd(2024, 2, 30)), std::nullopt);
}

struct DateTimeRow {
    std::string text;
    std::optional<LocalDateTime> value;
};

void PrintTo(const DateTimeRow& r, std::ostream* os) {
    *os << r.text;
}

class ParseDateTime : public ::testing::TestWithParam<DateTimeRow> {};

// Unlike the date parser, this one accepts surrounding text, and with two dates present the
// earlier position wins.
TEST_P(ParseDateTime, ReadsTheFirstDateAnywhere) {
    EXPECT_EQ(SA::_parse_datetime(GetParam().text), GetParam().value);
}

// A bad time makes the whole result empty instead of falling back to midnight: 24:00, 10:60 and
// 10:30:60 are refused, although a date with no time reads as midnight. Mixed separators, as in
// 2024-05/01, are refused here too, while the date parser takes them.
INSTANTIATE_TEST_SUITE_P(Rows,
                         ParseDateTime,
                         ::testing::Values(DateTimeRow{"2024/05/01 10:30", at(2024, 5, 1, 10, 30)},
                                           DateTimeRow{"2024/05/01 10:30:15", at(2024, 5, 1, 10, 30, 15)},
                                           DateTimeRow{"2024-5-1 9:05", at(2024, 5, 1, 9, 5)},
                                           DateTimeRow{"2024-05-01", at(2024, 5, 1)},
                                           DateTimeRow{"予約一覧 3件（2024/05/01 10:30 取得）", at(2024, 5, 1, 10, 30)},
                                           DateTimeRow{"予約 2件 取得日時 (2024/12/31 23:59:59)",
                                                       at(2024, 12, 31, 23, 59, 59)},
                                           DateTimeRow{"2024/01/02 から 2024/03/04", at(2024, 1, 2)},
                                           // What the fixed forms do not read.
                                           DateTimeRow{"2024-05/01 10:30", std::nullopt},
                                           DateTimeRow{"2024/05/01 24:00", std::nullopt},
                                           DateTimeRow{"2024/05/01 10:60", std::nullopt},
                                           DateTimeRow{"2024/05/01 10:30:60", std::nullopt},
                                           DateTimeRow{"2024/02/30 10:00", std::nullopt},
                                           DateTimeRow{"取得日時なし", std::nullopt},
                                           DateTimeRow{"", std::nullopt}));

TEST(ParseDateTime, DateValuesBecomeMidnight) {
    EXPECT_EQ(SA::_parse_datetime(ymd(2024, 5, 1)), at(2024, 5, 1));
    // A value that already has a time passes through unchanged, down to the second.
    EXPECT_EQ(SA::_parse_datetime(at(2024, 5, 1, 8, 0, 1)), at(2024, 5, 1, 8, 0, 1));
}

TEST(FormatHistoryDateValue, WritesDatesAsIsoTextAndKeepsOtherText) {
    EXPECT_EQ(SA::_format_history_date_value("2024/5/1"), "2024-05-01");
    EXPECT_EQ(SA::_format_history_date_value("2024-05-01 10:30"), "2024-05-01");
    // The year is padded to four digits and month and day to two.
    EXPECT_EQ(SA::_format_history_date_value("0987/1/2"), "0987-01-02");
    EXPECT_EQ(SA::_format_history_date_value("未返却"), "未返却");
    // Text that is no date is still normalized: full-width letters become ASCII and outer spaces
    // go.
    EXPECT_EQ(SA::_format_history_date_value("  ＡＢＣ  "), "ABC");
    // An impossible date counts as other text, so it keeps its slashes.
    EXPECT_EQ(SA::_format_history_date_value("2024/02/30"), "2024/02/30");
    EXPECT_EQ(SA::_format_history_date_value(""), "");
    EXPECT_EQ(SA::_format_history_date_value(ymd(2024, 12, 3)), "2024-12-03");
    EXPECT_EQ(SA::_format_history_date_value(at(2024, 12, 3, 22, 15)), "2024-12-03");
}

} // namespace
} // namespace shelfwise
