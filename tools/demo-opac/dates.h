// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

namespace shelfwise::demo_opac {

// A calendar day, counted as days since 1970-01-01. Enough for due dates and deadlines.
struct Date {
    long days = 0;

    friend bool operator==(const Date&, const Date&) = default;
    friend auto operator<=>(const Date&, const Date&) = default;
};

struct Ymd {
    int year = 1970;
    int month = 1;
    int day = 1;
};

Date date_from_ymd(const Ymd& ymd);
Ymd ymd_from_date(Date date);

// Today in the local time zone of the process.
Date local_today();

// Reads "+3d", "-14d", "0d", "today", "2026/12/20", "2026-12-20" or "2026/1/5"; relative forms count
// from `today`. Empty when the text is none of these.
std::optional<Date> parse_fixture_date(const std::string& text, Date today);

// "2026/01/05" (padded) or "2026/1/5".
std::string format_ymd(Date date, bool padded = true);
// "1/5" (or "01/05" when padded): the short form some pages use for pickup deadlines.
std::string format_md(Date date, bool padded = false);

} // namespace shelfwise::demo_opac
