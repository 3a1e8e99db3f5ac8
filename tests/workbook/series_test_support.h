// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Expected series records written as table rows, and one comparison of every field.

#include "workbook/series_analysis.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace shelfwise::series_test {

// Compares the record that _series_info makes of a title with an expected one. A table row fills
// an ExpectedSeries, and expect_series parses its title and checks the result field by field.
// Optional fields left empty either take a default worked out during the comparison or state that
// the record has no such value.
struct ExpectedSeries {
    std::string title;
    bool allow_without_volume = false;
    bool absent = false;
    std::string display_name;
    std::optional<int> volume;
    std::string imprint;
    std::string edition_label;
    std::string key;
    std::string prefix;
    std::optional<std::int64_t> rank;         // default: the volume, or -1
    std::optional<std::string> legacy;        // legacy_display_name
    std::optional<std::string> work_title;    // set only for numbered collections
    std::optional<std::string> analysed_text; // default: the title as given (already normal)
};

// Only the title and the flag matter here, because expect_series returns before it reads the other
// fields.
inline ExpectedSeries absent(std::string title, bool allow = false) {
    ExpectedSeries e;
    e.title = std::move(title);
    e.allow_without_volume = allow;
    e.absent = true;
    return e;
}

inline void PrintTo(const ExpectedSeries& e, std::ostream* os) {
    *os << e.title << (e.allow_without_volume ? " (volume optional)" : "");
}

inline void expect_series(const ExpectedSeries& e) {
    const auto info = SeriesAnalysis::_series_info(e.title, e.allow_without_volume);
    if (e.absent) {
        EXPECT_FALSE(info.has_value()) << "got " << (info ? info->display_name : "");
        return;
    }
    // A fatal assertion leaves only this function, so the calling test goes on after it.
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->display_name, e.display_name);
    EXPECT_EQ(info->volume, e.volume);
    EXPECT_EQ(info->imprint, e.imprint);
    EXPECT_EQ(info->edition_label, e.edition_label);
    EXPECT_EQ(info->key, e.key);
    EXPECT_EQ(info->volume_filter_prefix, e.prefix);
    // Without an explicit rank, volume 3 expects rank 3, and a row without a volume expects -1.
    EXPECT_EQ(info->series_rank, e.rank.value_or(e.volume ? *e.volume : -1));
    EXPECT_EQ(info->legacy_display_name, e.legacy);
    // The flag and the work title have to agree: a record is marked as a volume in a series
    // exactly when it has a work title.
    EXPECT_EQ(info->volume_in_series, e.work_title.has_value());
    EXPECT_EQ(info->work_title, e.work_title);
    EXPECT_EQ(info->title, e.analysed_text.value_or(e.title));
}

} // namespace shelfwise::series_test
