// SPDX-License-Identifier: GPL-3.0-or-later
// Search form, fuzzy matching and natural order of the manager's lists.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <manager/catalog_text.h>

namespace shelfwise::catalog {
namespace {

TEST(NormalizeSearch, FoldsWidthCaseKanaAndDropsPunctuation) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"ＡＢＣ　１２３", "abc123"},         // full width to ASCII, space dropped
        {"ホシクズノニワ", "ほしくずのにわ"}, // katakana folded to hiragana
        {"ｶﾀｶﾅ", "かたかな"},                 // half-width katakana through NFKC
        {"ラーメン々", "らーめん々"},         // prolonged sound mark and iteration mark stay
        {"星屑の庭・第2巻!?", "星屑の庭第2巻"},
        {"Straße", "strasse"}, // full case folding
        {"ヴ", "ゔ"},          // U+30F4 is inside the folded range
        {"ヷ", "ヷ"},          // U+30F7 is outside it
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_search(c.input), c.expected) << c.input;
}

TEST(FuzzyMatches, WordsOfTheQueryAllHaveToMatch) {
    struct Case {
        const char* query;
        const char* title;
        bool expected;
    };
    const Case cases[] = {
        {"ほしくず", "星屑の庭 ホシクズ版", true}, // katakana title found by a hiragana query
        {"ホシクズ", "ほしくずの庭", true},        // and the reverse
        {"ＡＢＣ", "abc collection", true},        // full-width query, half-width title
        {"abd", "abc collection", false},          // three characters, not contained: never fuzzy
        {"abcx", "xxabcyy", true},                 // three of four together: 2*3/7 >= 0.78
        {"abxd", "abyd", false},                   // 2*3/8 = 0.75 < 0.78 at best
        {"星屑 庭", "星屑の庭", true},             // every word passes
        {"星屑 月", "星屑の庭", false},            // one word fails the whole match
        {"", "anything", true},
        {"   ", "anything", true},
        {"!!!", "anything", true},  // empty needle after search form
        {"abcdefgh", "abc", false}, // haystack shorter than every window
    };
    for (const auto& c : cases)
        EXPECT_EQ(fuzzy_matches(c.query, c.title), c.expected) << c.query << " / " << c.title;
}

TEST(SequenceRatio, KnownValues) {
    EXPECT_DOUBLE_EQ(sequence_ratio(std::string_view(""), std::string_view("")), 1.0);
    EXPECT_DOUBLE_EQ(sequence_ratio(std::string_view("abcd"), std::string_view("bcde")), 0.75);
    EXPECT_DOUBLE_EQ(sequence_ratio(std::string_view("abc"), std::string_view("")), 0.0);
    // Counted in characters, not bytes.
    EXPECT_DOUBLE_EQ(sequence_ratio(std::string_view("星屑の庭"), std::string_view("星屑庭")), 6.0 / 7.0);
}

TEST(NaturalKey, NumbersCompareByValue) {
    std::vector<std::string> titles = {"巻10", "巻2", "巻1", "Abc", "abd", "巻02a", "x", ""};
    std::stable_sort(titles.begin(), titles.end(), [](const std::string& a, const std::string& b) {
        return natural_key(a) < natural_key(b);
    });
    EXPECT_EQ(titles, (std::vector<std::string>{"", "Abc", "abd", "x", "巻1", "巻2", "巻02a", "巻10"}));
    EXPECT_TRUE(natural_key("1") < natural_key("a")) << "a leading empty text run, then digits before text";
    EXPECT_TRUE(natural_key("item 99999999999999999999") < natural_key("item 100000000000000000000"));
    // Titles from the site may carry full-width digits; they are numbers too.
    EXPECT_TRUE(natural_key("巻２") < natural_key("巻１０"));
    EXPECT_TRUE(natural_key("巻２") < natural_key("巻10"));
    EXPECT_TRUE(natural_key("巻１０") == natural_key("巻10"));
}

} // namespace
} // namespace shelfwise::catalog
