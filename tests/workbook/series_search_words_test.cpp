// SPDX-License-Identifier: GPL-3.0-or-later
#include "workbook/series_analysis.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace shelfwise {
namespace {

using SA = SeriesAnalysis;

// Checks the search words worked out for a series candidate: the marker before a volume number,
// the words that narrow a search to one volume, the label keyword and the next volume to look for.
// The first two are table-driven, with row structs that hold the inputs next to the expected
// result. The later tests parse a title with _series_info and hand the record on, so data runs
// from title to record to search defaults to volume filter. The tests share no state and can run
// in any order.
struct PrefixRow {
    std::string title;
    std::string prefix;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of PrefixRow. It makes a failing row show its title.
void PrintTo(const PrefixRow& r, std::ostream* os) {
    *os << r.title;
}

class VolumeFilterPrefix : public ::testing::TestWithParam<PrefixRow> {};

TEST_P(VolumeFilterPrefix, NamesTheMarkerOfTheTitle) {
    EXPECT_EQ(SA::_volume_filter_prefix(GetParam().title), GetParam().prefix);
}

// The result is a fixed spelling for each kind of marker, not the text that was found: "volume3"
// gives VOLUME, "vol 5" gives "Vol.", and 第3号 gives 第…巻 although it ends in another counter. A
// number without a complete marker, such as 第3 or 巻3, gives the empty string.
INSTANTIATE_TEST_SUITE_P(Rows,
                         VolumeFilterPrefix,
                         ::testing::Values(PrefixRow{"Star Road VOLUME 3", "VOLUME"},
                                           PrefixRow{"Star Road volume3", "VOLUME"},
                                           PrefixRow{"Star Road Vol.5", "Vol."},
                                           PrefixRow{"Star Road vol 5", "Vol."},
                                           PrefixRow{"Star Road ＶＯＬ．５", "Vol."},
                                           PrefixRow{"XVOLUME 3", ""}, // no word start
                                           PrefixRow{"星屑 巻ノ 4", "巻ノ"},
                                           PrefixRow{"星屑 第 3 巻", "第…巻"},
                                           PrefixRow{"星屑 第3号", "第…巻"},
                                           PrefixRow{"星屑 第3", ""},
                                           PrefixRow{"星屑 巻3", ""},
                                           PrefixRow{"星屑 #7", ""},
                                           PrefixRow{"星屑 3", ""},
                                           PrefixRow{"", ""}));

// An empty volume means that no number is known. An empty expected text means that there is
// nothing to add to the search.
struct FilterRow {
    std::string keyword1;
    std::string keyword2;
    std::string prefix;
    std::optional<int> volume;
    std::string expected;
};

void PrintTo(const FilterRow& r, std::ostream* os) {
    *os << r.keyword1 << " | " << r.keyword2 << " | " << r.prefix;
}

class CandidateVolumeFilter : public ::testing::TestWithParam<FilterRow> {};

TEST_P(CandidateVolumeFilter, NarrowsTheSearchToOneVolume) {
    const FilterRow& r = GetParam();
    EXPECT_EQ(SA::_candidate_volume_filter(r.keyword1, r.keyword2, r.prefix, r.volume), r.expected);
}

// A prefix with an ellipsis is a template: the dots give way to the number, so 第…巻 with 4 becomes
// 第4巻. Other prefixes get the number appended. The result is empty once the keywords already name
// that volume, as "Star Road Vol.6" does for 6.
INSTANTIATE_TEST_SUITE_P(Examples,
                         CandidateVolumeFilter,
                         ::testing::Values(FilterRow{"星屑の庭", "", "第…巻", 4, "第4巻"},
                                           FilterRow{"星屑の庭", "", "第...巻", 4, "第4巻"},
                                           FilterRow{"Star Road", "", "Vol.", 6, "Vol.6"},
                                           FilterRow{"Star Road Vol.6", "", "Vol.", 6, ""},
                                           FilterRow{"星屑の庭", "", "シーズン2-", 4, "シーズン2-4"},
                                           FilterRow{"星屑の庭", "", "", 4, "4"}));

// Either keyword can name the volume already; "VOLUME 6" in the second is enough. Five dots, or
// none, make no template, so the number is appended: 第巻 becomes 第巻4. Volume 0 is a real number and
// gives "0", unlike a missing volume, which gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Boundaries,
    CandidateVolumeFilter,
    ::testing::Values(FilterRow{"星屑の庭", "", "第…巻", std::nullopt, ""},
                      FilterRow{"Star Road", "VOLUME 6", "VOLUME", 6, ""},
                      FilterRow{"Star Road vol 6", "", "Vol.", 6, ""},
                      FilterRow{"Star Road volume6", "", "VOLUME", 6, ""},
                      // Another number, or the number glued to more digits or letters, names nothing.
                      FilterRow{"Star Road Vol.60", "", "Vol.", 6, "Vol.6"},
                      FilterRow{"Star Road Vol.6x", "", "Vol.", 6, "Vol.6"},
                      FilterRow{"Star Road Vol.5", "", "Vol.", 6, "Vol.6"},
                      FilterRow{"Star RoadVol.6", "", "Vol.", 6, "Vol.6"},
                      // The ellipsis written with one to four dots, middle dots or ellipses.
                      FilterRow{"星屑の庭", "", "第・・巻", 4, "第4巻"},
                      FilterRow{"星屑の庭", "", "第 ⋯ 巻", 4, "第4巻"},
                      FilterRow{"星屑の庭", "", "第．．．．巻", 4, "第4巻"},
                      FilterRow{"星屑の庭", "", "第.....巻", 4, "第.....巻4"},
                      FilterRow{"星屑の庭", "", "第巻", 4, "第巻4"},
                      FilterRow{"星屑の庭", "", " 巻ノ ", 12, "巻ノ12"},
                      FilterRow{"星屑の庭", "", "", 0, "0"}));

// The fallback needs both a comics word and an exclamation or question mark, in either width and
// any letter case. A label with only one of the two keeps its words, and only its white space is
// tidied.
TEST(Keyword2ForExecution, ExclamationInAComicsLabelFallsBackToTheGenericWord) {
    EXPECT_EQ(SA::_normalize_candidate_keyword2_for_execution("ワクワク!コミックス"), "コミックス");
    EXPECT_EQ(SA::_normalize_candidate_keyword2_for_execution("ワクワク！コミックス"), "コミックス");
    EXPECT_EQ(SA::_normalize_candidate_keyword2_for_execution("Happy COMICS?"), "コミックス");
    EXPECT_EQ(SA::_normalize_candidate_keyword2_for_execution("happy comics？"), "コミックス");
    EXPECT_EQ(SA::_normalize_candidate_keyword2_for_execution("はるかコミックス"), "はるかコミックス");
    EXPECT_EQ(SA::_normalize_candidate_keyword2_for_execution("はるか!文庫"), "はるか!文庫");
    EXPECT_EQ(SA::_normalize_candidate_keyword2_for_execution("  はるか　コミックス "), "はるか コミックス");
    EXPECT_EQ(SA::_normalize_candidate_keyword2_for_execution(""), "");
}

TEST(CandidateSearchDefaults, ComeFromTheRecord) {
    const auto comics = SA::_series_info("星屑の庭 3 (ワクワク!コミックス)");
    // The record is dereferenced below, so the test has to stop here if the title gave none.
    ASSERT_TRUE(comics);
    EXPECT_EQ(SA::_candidate_search_defaults(*comics, 4), (CandidateSearchDefaults{"星屑の庭", "コミックス", ""}));
    // The next volume changes nothing.
    EXPECT_EQ(SA::_candidate_search_defaults(*comics, 99), SA::_candidate_search_defaults(*comics));

    const auto numbered = SA::_series_info("星屑の庭 第3巻");
    ASSERT_TRUE(numbered);
    // The prefix is normalised: the ellipsis becomes three full stops, as in the sheet.
    EXPECT_EQ(SA::_candidate_search_defaults(*numbered), (CandidateSearchDefaults{"星屑の庭", "", "第...巻"}));

    // The season number and the volume must not be mixed up: 2 stays in the first keyword and in
    // the prefix, while 3 is the volume and appears in neither.
    const auto season = SA::_series_info("星屑の庭 シーズン2 3 (はるかコミックス)");
    ASSERT_TRUE(season);
    EXPECT_EQ(SA::_candidate_search_defaults(*season),
              (CandidateSearchDefaults{"星屑の庭 シーズン2", "はるかコミックス", "シーズン2-"}));
    // The season's search words narrow to the next volume of that season.
    EXPECT_EQ(SA::_candidate_volume_filter("星屑の庭 シーズン2", "はるかコミックス", "シーズン2-", 4), "シーズン2-4");
}

TEST(CandidateNextTarget, IsTheVolumeAfterTheRecordedOne) {
    const auto info = SA::_series_info("星屑の庭 3");
    ASSERT_TRUE(info);
    const auto next = SA::_candidate_next_target(*info);
    EXPECT_EQ(next.display_name, "星屑の庭");
    EXPECT_EQ(next.next_volume, 4);
    // The search keeps the record as parsed, with volume 3; only next_volume moves on to 4.
    EXPECT_EQ(next.search_info, *info);

    // The second argument accepts a title without a volume number. Such a record has nothing to
    // count on from, so the next volume stays empty rather than becoming 1.
    const auto none = SA::_series_info("星屑の庭", true);
    ASSERT_TRUE(none);
    EXPECT_EQ(SA::_candidate_next_target(*none).next_volume, std::nullopt);
}

} // namespace
} // namespace shelfwise
