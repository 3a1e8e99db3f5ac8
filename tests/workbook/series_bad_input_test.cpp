// SPDX-License-Identifier: GPL-3.0-or-later
// Hostile and broken input: absent values, invalid UTF-8, control characters, very long titles and
// long runs of separators give correct results, never a failure.

#include "foundation/text.h"
#include "workbook/series_analysis.h"
#include "workbook/series_title_normalizer.h"

#include <string>

#include <gtest/gtest.h>

namespace shelfwise {
namespace {

using SA = SeriesAnalysis;

// Feeds the series title, comparison key, pattern and date functions input that is empty,
// malformed, oversized or made only of separators. Exact results are checked where they are known;
// elsewhere the checks are that the output is valid UTF-8, that a pattern compiles or that two
// runs agree. The first helper builds the long strings and the second checks the text fields of a
// returned record. A record may be absent, and for blank text that is the expected answer. The
// tests share no state, so their order does not matter.
std::string repeat(const std::string& s, int n) {
    std::string out;
    // The count must not be negative, because the cast would turn it into an enormous size.
    out.reserve(s.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Uses EXPECT rather than ASSERT, so one bad field does not hide the others. The list holds
// pointers, which avoids copying the strings.
void expect_valid_record(const SeriesInfo& info) {
    for (const std::string* field :
         {&info.key, &info.display_name, &info.imprint, &info.edition_label, &info.volume_filter_prefix, &info.title})
        EXPECT_TRUE(text::is_valid_utf8(*field)) << *field;
}

TEST(BadInput, EmptyValuesGiveEmptyResults) {
    EXPECT_EQ(canonicalize_series_title(""), "");
    EXPECT_EQ(series_title_comparison_key(""), "");
    EXPECT_EQ(series_title_flexible_pattern(""), "");
    // Two empty titles do not count as a match, although their keys are equal.
    EXPECT_FALSE(series_titles_equivalent("", ""));
    EXPECT_EQ(remove_pronunciation_annotations(""), "");
    EXPECT_EQ(SA::_normalize_text(""), "");
    EXPECT_FALSE(SA::_is_checked(""));
    EXPECT_EQ(SA::_title_without_author(""), "");
    EXPECT_FALSE(SA::_volume_match_info(""));
    EXPECT_FALSE(SA::_extract_volume_number(""));
    EXPECT_EQ(SA::_extract_imprint(""), "");
    EXPECT_EQ(SA::_edition_label(""), "");
    EXPECT_EQ(SA::_edition_key(""), "");
    EXPECT_EQ(SA::_series_identity_key("", ""), "");
    EXPECT_EQ(SA::_extract_base_title(""), "");
    EXPECT_EQ(SA::_extract_non_volume_base_title(""), "");
    EXPECT_FALSE(SA::_season_series_info(""));
    EXPECT_FALSE(SA::_series_field_volume_info(""));
    EXPECT_FALSE(SA::_series_info(""));
    EXPECT_FALSE(SA::_series_info("", true));
    EXPECT_EQ(SA::_volume_filter_prefix(""), "");
    EXPECT_EQ(SA::_candidate_volume_filter("", "", "", std::nullopt), "");
    EXPECT_EQ(SA::_normalize_candidate_keyword2_for_execution(""), "");
    EXPECT_FALSE(SA::_parse_date(""));
    EXPECT_FALSE(SA::_parse_datetime(""));
    EXPECT_EQ(SA::_format_history_date_value(""), "");
    // White space alone is empty too.
    EXPECT_FALSE(SA::_series_info(" \u3000\t\n", true));
}

TEST(BadInput, InvalidUtf8BecomesReplacementCharacters) {
    const std::string broken = "\xff\xfe星屑の庭 3";
    const auto info = SA::_series_info(broken);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->display_name, "\uFFFD\uFFFD星屑の庭");
    EXPECT_EQ(info->volume, 3);
    expect_valid_record(*info);

    // A sequence cut off at the end stands directly after the number, which then is no volume.
    EXPECT_FALSE(SA::_series_info("星屑の庭 3\xe3\x81"));
    // With the flag set, a title without a volume still gives a record; the same text gave none
    // without it.
    const auto cut = SA::_series_info("星屑の庭 3\xe3\x81", true);
    ASSERT_TRUE(cut);
    expect_valid_record(*cut);

    // In order: an overlong form, a surrogate (U+D800), a value past U+10FFFF, a stray
    // continuation byte and a truncated sequence. The literal before "b" is split because a hex
    // escape would take b as another digit.
    for (const std::string bad : {"\xc0\xaf",
                                  "\xed\xa0\x80",
                                  "\xf4\x90\x80\x80",
                                  "a\x80"
                                  "b",
                                  "\xe3\x81"}) {
        EXPECT_TRUE(text::is_valid_utf8(canonicalize_series_title(bad)));
        EXPECT_TRUE(text::is_valid_utf8(series_title_comparison_key(bad)));
        EXPECT_TRUE(text::is_valid_utf8(SA::_normalize_text(bad)));
        EXPECT_FALSE(SA::_parse_date(bad));
        const std::string pattern = series_title_flexible_pattern(bad);
        // Only construction is tested: a pattern built from broken bytes must still compile.
        EXPECT_NO_THROW(text::Regex(pattern, text::Regex::CASE_INSENSITIVE));
    }
    EXPECT_TRUE(series_titles_equivalent("\xff星屑", "\xfe星屑")); // both become U+FFFD
}

// The literals are split before 3 because a hex escape has no length limit: \x0b3 would be read as
// the single value 0xb3.
TEST(BadInput, ControlCharacters) {
    // Python's white space includes the information separators U+001C..U+001F and NEL.
    for (const std::string title : {"\t星屑の庭\n3\r",
                                    "星屑の庭\x0b"
                                    "3",
                                    "星屑の庭\x1c"
                                    "3",
                                    "星屑の庭\x1f"
                                    "3",
                                    "星屑の庭\xc2\x85"
                                    "3",
                                    "星屑の庭\u2028"
                                    "3"}) {
        const auto info = SA::_series_info(title);
        ASSERT_TRUE(info) << title;
        EXPECT_EQ(info->display_name, "星屑の庭");
        EXPECT_EQ(info->volume, 3);
        // The control character between name and number comes out as one plain space, and those at
        // the ends are dropped.
        EXPECT_EQ(info->title, "星屑の庭 3");
    }
    // Other control characters are kept as characters of the title.
    const auto soh = SA::_series_info("星屑の庭\x01 3");
    ASSERT_TRUE(soh);
    EXPECT_EQ(soh->display_name, "星屑の庭\x01");
    EXPECT_EQ(soh->volume, 3);

    // The explicit length keeps the embedded NUL, where a plain C string would end after 星屑.
    // sizeof also counts the terminator, hence the minus one.
    const std::string with_nul("星屑\0の庭 3", sizeof("星屑\0の庭 3") - 1);
    const auto nul = SA::_series_info(with_nul);
    ASSERT_TRUE(nul);
    EXPECT_EQ(nul->display_name, std::string("星屑\0の庭", sizeof("星屑\0の庭") - 1));
    EXPECT_EQ(nul->volume, 3);
}

TEST(BadInput, TenThousandCharacterTitles) {
    const std::string long_name = repeat("あ", 10000);
    const auto info = SA::_series_info(long_name + " 3");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->display_name, long_name);
    EXPECT_EQ(info->volume, 3);

    // Many words, brackets, slashes and markers: a result, and the same one each time.
    const std::string noisy = repeat("星屑 [ ] / 著者 第 (ほし) Vol シーズン コミックス ", 400) + "12";
    // No particular record is expected here, only that a second run gives an equal one.
    const auto first = SA::_series_info(noisy, true);
    const auto second = SA::_series_info(noisy, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, *second);
    expect_valid_record(*first);

    const std::string words = repeat("ab ", 3400);
    EXPECT_FALSE(SA::_series_field_volume_info(words + "コレクション"));
    EXPECT_TRUE(SA::_series_field_volume_info(words + "xコレクション 3"));
    // The key drops the spaces, so 10200 characters of "ab " shrink to 6800.
    EXPECT_EQ(series_title_comparison_key(words), repeat("ab", 3400));
}

TEST(BadInput, FiveThousandSeparators) {
    for (const std::string sep : {"!", "・", "-", "〜", " ", "!・-~、 "}) {
        const std::string run = repeat(sep, 5000);
        EXPECT_EQ(canonicalize_series_title(run), "") << sep;
        EXPECT_EQ(series_title_comparison_key(run), "");
        EXPECT_EQ(series_title_flexible_pattern(run), "");
        // Even with the flag that accepts titles without a volume, separators alone leave no name
        // to report.
        EXPECT_FALSE(SA::_series_info(run, true));
        EXPECT_EQ(canonicalize_series_title("星屑の庭" + run), "星屑の庭");
        // Runs before and inside the text vanish from the key, so the x joins the name directly.
        EXPECT_EQ(series_title_comparison_key(run + "星屑の庭" + run + "x"), "星屑の庭x");
    }
    const auto info = SA::_series_info("星屑の庭" + repeat("!", 5000) + " 3");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->display_name, "星屑の庭");
    EXPECT_EQ(info->volume, 3);

    // The flexible pattern spans any run of separators and fails cleanly on a near miss.
    const text::Regex re(series_title_flexible_pattern("星屑の庭"), text::Regex::CASE_INSENSITIVE);
    EXPECT_TRUE(re.contains("星" + repeat("・", 5000) + "屑の庭"));
    // Builds 5100 characters in which 屑 and its run are followed by 星 or the end, never by the の
    // the pattern needs. The search therefore crosses long runs from many starting points before
    // it can answer no.
    EXPECT_FALSE(re.contains(repeat("星" + repeat("・", 50) + "屑" + repeat("-", 50), 50)));
}

TEST(BadInput, HugeNumbersAreNoVolumes) {
    const std::string digits = repeat("9", 5000);
    EXPECT_FALSE(SA::_series_info("星屑の庭 " + digits));
    EXPECT_FALSE(SA::_series_info("星屑の庭 第" + digits + "巻"));
    EXPECT_FALSE(SA::_series_info("Star Road Vol.99999999999"));
    // A season number that is too large rejects the title, even though the volume 3 after it is
    // small.
    EXPECT_FALSE(SA::_series_info("星屑の庭 シーズン99999999999 3"));
    // The largest number read still leaves room for the next volume.
    const auto big = SA::_series_info("星屑の庭 第999999999巻");
    ASSERT_TRUE(big);
    // 999999999 + 1 = 1000000000, which still fits a 32-bit int.
    EXPECT_EQ(SA::_candidate_next_target(*big).next_volume, 1000000000);
    EXPECT_FALSE(SA::_series_info("星屑の庭 第1000000000巻"));
    EXPECT_FALSE(SA::_parse_date("99999999999999/1/1"));
    EXPECT_FALSE(SA::_parse_datetime(digits));
}

} // namespace
} // namespace shelfwise
