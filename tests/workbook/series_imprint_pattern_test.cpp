// SPDX-License-Identifier: GPL-3.0-or-later
// The generic "…コミックス" imprint is found without its pattern when a title has no ASCII "comics":
// random titles made of the characters that matter (white space, slashes and parentheses of both
// widths, half-width katakana, characters outside the BMP, runs longer than 32) give the imprint
// that the pattern itself finds.

#include "foundation/text.h"
#include "workbook/series_analysis.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace shelfwise {
namespace {

using SA = SeriesAnalysis;

// The imprint as the comics patterns alone give it, for titles that meet none of the fixed labels.
std::string imprint_by_pattern(const std::string& title) {
    static const text::Regex generic("(?<![\\p{L}\\p{N}_])[A-Za-z][A-Za-z0-9'\\x{2019}]*\\s+COMICS(?![\\p{L}\\p{N}_])"
                                     "|[^\\s/\\x{FF0F}()\\x{FF08}\\x{FF09}]{1,32}コミックス",
                                     text::Regex::CASE_INSENSITIVE);
    const std::string t = SA::_normalize_text(title);
    const bool ascii_comics = text::casefold(t).find("comics") != std::string::npos;
    if (t.find("コミックス") == std::string::npos && !ascii_comics)
        return {};
    if (const auto m = generic.search(t))
        return SA::_normalize_text(m->group());
    if (t.find("コミックス") != std::string::npos || t.find("COMICS") != std::string::npos)
        return "コミックス";
    return {};
}

TEST(ImprintPattern, KatakanaComicsAsThePatternFindsIt) {
    static const char* const pieces[] = {
        "コミックス", "コミックス", "ｺﾐｯｸｽ", "コミック", "ックス",  "コ",     "はるか", "星",       "𠀋",  " ",
        "  ",         "　",         "\t",    "/",        "／",      "(",      ")",      "（",       "）",  "a",
        "Z9",         "1",          "・",    "ー",       "Garden ", "comics", "COMICS", "x COMICS", "\xff"};
    std::mt19937 rng(28);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    int with_imprint = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string title;
        if (pick(10) == 0)
            title += std::string(static_cast<std::size_t>(3 * (28 + pick(8))), '\0');
        for (std::size_t k = 0; k < title.size(); k += 3)
            title.replace(k, 3, "あ");
        const int count = 1 + pick(9);
        for (int k = 0; k < count; ++k)
            title += pieces[pick(static_cast<int>(std::size(pieces)))];
        const std::string expected = imprint_by_pattern(title);
        ASSERT_EQ(SA::_extract_imprint(title), expected) << title;
        with_imprint += !expected.empty() && expected != "コミックス";
    }
    EXPECT_GT(with_imprint, 1000);
}

} // namespace
} // namespace shelfwise
