// SPDX-License-Identifier: GPL-3.0-or-later
#include "dates.h"

#include <gtest/gtest.h>

namespace shelfwise::demo_opac {
namespace {

TEST(DemoOpacDates, FixtureDatesRelativeAndAbsolute) {
    // The last day of a year makes even +1d cross a month and a year.
    const Date today = date_from_ymd({2026, 12, 31});
    struct Case {
        const char* text;
        const char* expected; // empty: refused
    };
    // +60d passes 31 days of January and 28 of February to reach March 1. February 29 is accepted
    // for 2024 but refused for 2025. Surrounding spaces and unpadded parts are allowed; a missing
    // unit, a missing day or a two-digit year is refused.
    const Case cases[] = {
        {"+0d", "2026/12/31"},
        {"0d", "2026/12/31"},
        {"today", "2026/12/31"},
        {"+1d", "2027/01/01"},
        {"-31d", "2026/11/30"},
        {"+60d", "2027/03/01"},
        {"2024/2/29", "2024/02/29"},
        {"2024-05-04", "2024/05/04"},
        {"2025/2/29", ""},
        {"2026/13/01", ""},
        {"+1", ""},
        {"tomorrow", ""},
        {"", ""},
        {" +2d ", "2027/01/02"},
        {"2026/1/", ""},
        {"26/01/05", ""},
        {"2026-1-5", "2026/01/05"},
    };
    for (const auto& c : cases) {
        const auto d = parse_fixture_date(c.text, today);
        if (std::string(c.expected).empty()) {
            EXPECT_FALSE(d.has_value()) << c.text;
        } else {
            // ASSERT stops the test before an empty optional would be dereferenced below.
            ASSERT_TRUE(d.has_value()) << c.text;
            EXPECT_EQ(format_ymd(*d), c.expected) << c.text;
        }
    }
}

TEST(DemoOpacDates, ShortAndUnpaddedForms) {
    const Date d = date_from_ymd({2024, 5, 4});
    // The flag is passed as false here and as true below because the defaults differ: format_ymd
    // pads, format_md does not.
    EXPECT_EQ(format_ymd(d, false), "2024/5/4");
    EXPECT_EQ(format_md(d), "5/4");
    EXPECT_EQ(format_md(d, true), "05/04");
}

} // namespace
} // namespace shelfwise::demo_opac
