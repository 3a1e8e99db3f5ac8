// SPDX-License-Identifier: GPL-3.0-or-later
#include "foundation/text.h"
#include "workbook/series_title_normalizer.h"

#include <string>

#include <gtest/gtest.h>

namespace shelfwise {
namespace {

// Checks how series titles are cleaned, compared and searched for. One Row type, an input with its
// expected output, serves three table-driven groups: removal of readings in parentheses, the
// canonical display form, and the comparison key. The remaining tests cover what rests on these:
// equivalence of two titles, the separator and title character sets, and the regular expression
// that finds a title inside a longer text. The functions are called directly on strings, so no
// test needs set-up or leaves state behind.
struct Row {
    std::string input;
    std::string expected;
};

// Shows both sides of a failing row; the overload must stay in the namespace of Row for GoogleTest
// to find it.
void PrintTo(const Row& r, std::ostream* os) {
    *os << r.input << " -> " << r.expected;
}

// --- reading annotations ---------------------------------------------------------------------

class PronunciationAnnotations : public ::testing::TestWithParam<Row> {};

TEST_P(PronunciationAnnotations, AreRemovedOnlyWhereTheyAreReadings) {
    EXPECT_EQ(remove_pronunciation_annotations(GetParam().input), GetParam().expected);
}

// Two rules are at work. After kanji, hiragana or katakana in parentheses is a reading; after a
// Latin abbreviation only katakana is, so ZQ(ぜっときゅー) stays. The abbreviation must also start at a
// word boundary, which 探偵ZQ lacks because a kanji counts as a word character. White space before
// the parentheses goes with them and white space after them stays: 星屑 （ホシクズ） の庭 keeps one space.
INSTANTIATE_TEST_SUITE_P(Illustrations,
                         PronunciationAnnotations,
                         ::testing::Values(Row{"星屑(ほしくず)の庭", "星屑の庭"},
                                           Row{"星屑 （ホシクズ） の庭", "星屑 の庭"},
                                           Row{"星屑の庭(上)", "星屑の庭(上)"},
                                           Row{"星屑の庭 (2)", "星屑の庭 (2)"},
                                           Row{"ZQ(ゼットキュー)探偵団", "ZQ探偵団"},
                                           Row{"探偵ZQ(ゼットキュー)", "探偵ZQ(ゼットキュー)"},
                                           Row{"ZQ(ぜっときゅー)探偵団", "ZQ(ぜっときゅー)探偵団"}));

// The nine-letter row shows that the limit cannot be dodged by matching the last eight letters: no
// word boundary lies inside ABCDEFGHI. An underscore is a word character too, so _ZQ is left
// alone.
INSTANTIATE_TEST_SUITE_P(Boundaries,
                         PronunciationAnnotations,
                         ::testing::Values(
                             // 々 and ヶ count as kanji before a reading; the reading may hold ー, ・ and spaces.
                             Row{"佐々(さっさ)の店", "佐々の店"},
                             Row{"霞ヶ(かすみが)浦", "霞ヶ浦"},
                             Row{"星屑(ホシ・クズー)の庭", "星屑の庭"},
                             Row{"星屑( ほし くず )の庭", "星屑の庭"},
                             // Any white space of the text counts, the information separators included.
                             Row{"星屑\x1c(\u3000ほし\x1fくず\u0085)の庭", "星屑の庭"},
                             Row{"ZQ\u2003(ゼット)", "ZQ"},
                             // A kanji or a Latin letter inside the parentheses: no reading.
                             Row{"星屑(星)の庭", "星屑(星)の庭"},
                             Row{"星屑(hoshi)の庭", "星屑(hoshi)の庭"},
                             // Empty parentheses are no reading either.
                             Row{"星屑()の庭", "星屑()の庭"},
                             // Kana before the parentheses is not a kanji.
                             Row{"ほしくず(ホシクズ)の庭", "ほしくず(ホシクズ)の庭"},
                             // Abbreviations: eight characters at most, digits allowed after the first letter.
                             Row{"ABCDEFGH(エービー)団", "ABCDEFGH団"},
                             Row{"ABCDEFGHI(エービー)団", "ABCDEFGHI(エービー)団"},
                             Row{"A1(エーワン)号", "A1号"},
                             Row{"1A(ワンエー)号", "1A(ワンエー)号"},
                             Row{"x ZQ (ゼットキュー) y", "x ZQ y"},
                             Row{"_ZQ(ゼットキュー)", "_ZQ(ゼットキュー)"},
                             // Every occurrence goes, both rules in one text.
                             Row{"星(ほし)と月(つき) ZQ(ゼット)", "星と月 ZQ"},
                             // An abbreviation glued to kana has no word boundary.
                             Row{"とZQ(ゼット)", "とZQ(ゼット)"}));

// --- canonical form --------------------------------------------------------------------------

class CanonicalForm : public ::testing::TestWithParam<Row> {};

TEST_P(CanonicalForm, IsTheCleanDisplayForm) {
    EXPECT_EQ(canonicalize_series_title(GetParam().input), GetParam().expected);
}

// 番外 is completed to 番外編 only at the end or before certain marks or a space, so the ordinary word
// 番外地 is untouched. The last row fixes the order of steps: "!" does not trigger the completion,
// and it is trimmed only afterwards, which leaves 番外 short.
INSTANTIATE_TEST_SUITE_P(Table,
                         CanonicalForm,
                         ::testing::Values(Row{"星屑の庭 番外", "星屑の庭 番外編"},
                                           Row{"星屑の庭 番外・夏", "星屑の庭 番外編・夏"},
                                           Row{"星屑の庭 番外地", "星屑の庭 番外地"},
                                           Row{"星屑の庭!!", "星屑の庭"},
                                           Row{"星屑の庭 ～", "星屑の庭"},
                                           Row{"星屑の庭 番外!", "星屑の庭 番外"}));

// Normalisation comes before the other steps, so they meet full-width input in its plain form: ～
// after 番外 is already ~ when it triggers the completion, and the result keeps the ~. A title made
// of separators alone ends up empty, so callers can get an empty string from input that was not.
INSTANTIATE_TEST_SUITE_P(
    Steps,
    CanonicalForm,
    ::testing::Values(Row{"", ""},
                      // NFKC: full-width to ASCII, half-width katakana to full-width, ellipsis, Roman numeral.
                      Row{"ＳＴＡＲ　ｒｏａｄ", "STAR road"},
                      Row{"ﾎｼｸｽﾞ", "ホシクズ"},
                      Row{"星屑の…庭", "星屑の...庭"},
                      Row{"星屑の庭 Ⅱ", "星屑の庭 II"},
                      Row{"星屑の庭 ②", "星屑の庭 2"},
                      // White space collapsed and trimmed, the ideographic space included.
                      Row{"  星屑\u3000\u3000の\t庭  ", "星屑 の 庭"},
                      // Readings go after white space is collapsed.
                      Row{"星屑　（ほしくず）の庭", "星屑の庭"},
                      // 番外 before each trigger, already 番外編, and at the end.
                      Row{"番外", "番外編"},
                      Row{"星屑の庭 番外編", "星屑の庭 番外編"},
                      Row{"星屑の庭 番外～夏", "星屑の庭 番外編~夏"},
                      Row{"星屑の庭 番外:夏", "星屑の庭 番外編:夏"},
                      Row{"星屑の庭 番外—夏", "星屑の庭 番外編—夏"},
                      Row{"星屑の庭 番外 夏", "星屑の庭 番外編 夏"},
                      // Trailing separators of every group, and spaces between them.
                      Row{"星屑の庭 - ", "星屑の庭"},
                      Row{"星屑の庭。、", "星屑の庭"},
                      Row{"星屑の庭 ・ ！？", "星屑の庭"},
                      Row{"星屑の庭_", "星屑の庭"},
                      // Not separators: ー, brackets, stars, slashes stay at the end.
                      Row{"星屑の庭ー", "星屑の庭ー"},
                      Row{"星屑の庭(上)", "星屑の庭(上)"},
                      Row{"星屑の庭★", "星屑の庭★"},
                      Row{"AB/", "AB/"},
                      // Letter case is kept.
                      Row{"Star Road", "Star Road"},
                      // Only separators: nothing is left.
                      Row{"!?・", ""}));

// --- comparison key --------------------------------------------------------------------------

class ComparisonKey : public ::testing::TestWithParam<Row> {};

TEST_P(ComparisonKey, IsTheIdentity) {
    EXPECT_EQ(series_title_comparison_key(GetParam().input), GetParam().expected);
}

// Separators vanish from the whole key, not just from its end, and letters are case-folded. The
// ellipsis first becomes three full stops, which then go as separators. A slash is no separator,
// so AB/12 and AB-12 keep different keys.
INSTANTIATE_TEST_SUITE_P(Table,
                         ComparisonKey,
                         ::testing::Values(Row{"星屑の庭・ＺＱ!", "星屑の庭zq"},
                                           Row{"星屑の庭 zq", "星屑の庭zq"},
                                           Row{"星屑の…庭", "星屑の庭"},
                                           Row{"AB-12", "ab12"},
                                           Row{"AB/12", "ab/12"},
                                           Row{"ＳＴＡＲ ｒｏａｄ", "starroad"}));

// Folding is more than lower-casing: ß becomes ss. The long vowel mark ー is part of the word, so a
// doubled one is not reduced. Volume marks such as (上) and (2) survive, which keeps volumes of one
// series apart.
INSTANTIATE_TEST_SUITE_P(EdgeCases,
                         ComparisonKey,
                         ::testing::Values(Row{"", ""},
                                           Row{"!!!", ""},
                                           Row{"スーーパー", "スーーパー"},
                                           Row{"星屑(ほしくず)の庭", "星屑の庭"},
                                           Row{"星屑の庭(上)", "星屑の庭(上)"},
                                           Row{"星屑の庭 (2)", "星屑の庭(2)"},
                                           Row{"Straße", "strasse"},
                                           Row{"「星屑」の庭", "「星屑」の庭"},
                                           Row{"A&B+C#D'E", "a&b+c#d'e"}));

TEST(SeriesTitleEquivalence, TypographicVariantsShareOneKey) {
    // Each of these reduces to the key "starroad".
    const char* variants[] = {"Star Road", "STAR ROAD", "ＳＴＡＲ ＲＯＡＤ", "star-road", "Star・Road", "star_road!"};
    for (const char* v : variants) {
        // Both directions are tried because equivalence must not depend on the order of the
        // arguments.
        EXPECT_TRUE(series_titles_equivalent("Star Road", v)) << v;
        EXPECT_TRUE(series_titles_equivalent(v, "Star Road")) << v;
    }
    // The two wave marks are different code points, and normalisation changes only the second, to
    // ~. The titles match because neither mark counts in the key.
    EXPECT_TRUE(series_titles_equivalent("星屑〜庭", "星屑～庭"));
    EXPECT_TRUE(series_titles_equivalent("星屑(ほしくず)の庭", "星屑の庭"));
}

// Two empty keys compare equal as strings, yet they name no series. Without this rule any two
// titles made only of punctuation would count as the same one.
TEST(SeriesTitleEquivalence, NeedsANonEmptyKeyAndRealEquality) {
    EXPECT_FALSE(series_titles_equivalent("", ""));
    EXPECT_FALSE(series_titles_equivalent("!!", "・"));
    EXPECT_FALSE(series_titles_equivalent("", "星屑の庭"));
    EXPECT_FALSE(series_titles_equivalent("星屑の庭", ""));
    EXPECT_FALSE(series_titles_equivalent("AB/12", "AB-12"));
    EXPECT_FALSE(series_titles_equivalent("スーパー", "スーーパー"));
    EXPECT_FALSE(series_titles_equivalent("星屑の庭", "星屑の庭 番外"));
}

// --- separator characters --------------------------------------------------------------------

TEST(SeriesSeparators, AreTheTwentySevenMarksAndWhiteSpace) {
    // The constant is UTF-8, so it is decoded first; its byte length would not give the number of
    // marks.
    const std::u32string marks = text::to_u32(SEPARATOR_CHARS);
    EXPECT_EQ(marks.size(), 27u);
    for (char32_t c : marks)
        EXPECT_TRUE(is_series_separator(c)) << static_cast<unsigned>(c);
    // White space goes beyond ASCII here and includes control characters such as U+001C and
    // U+0085.
    for (char32_t c : {U' ', U'\t', U'\u3000', U'\u00A0', U'\u2003', U'\x0B', U'\x1C', U'\u0085'})
        EXPECT_TRUE(is_series_separator(c)) << static_cast<unsigned>(c);
    for (char32_t c : {U'ー', U'(', U'[', U'「', U'/', U'&', U'+', U'#', U'\'', U'★', U'♪', U'a', U'3'})
        EXPECT_FALSE(is_series_separator(c)) << static_cast<unsigned>(c);
}

TEST(SeriesSeparators, ClassMatchesExactlyTheSeparators) {
    // The anchors make the class match the whole string, so an entry passes only if the class
    // takes it as a single character.
    const text::Regex one("^" + series_separator_class() + "$");
    for (char32_t c : text::to_u32(SEPARATOR_CHARS))
        EXPECT_TRUE(one.contains(text::from_u32(std::u32string(1, c))));
    for (const char* s : {"\x0B", "\x1F", "\u0085", "\u3000", "\u2029"})
        EXPECT_TRUE(one.contains(s)) << s;
    // The zero-width space U+200B is not white space in Unicode, despite its name.
    for (const char* s : {"ー", "a", "(", "/", "\u200B"})
        EXPECT_FALSE(one.contains(s)) << s;
}

TEST(SeriesTitleChars, CoverDigitsLettersKanaAndIdeographs) {
    // These are mostly the ends of the accepted ranges, where an off-by-one error would show.
    for (char32_t c : {U'0', U'9', U'A', U'z', U'ぁ', U'ん', U'ァ', U'ヶ', U'一', U'龥', U'々'})
        EXPECT_TRUE(is_series_title_char(c)) << static_cast<unsigned>(c);
    // Several of these sit right after an accepted character: ゔ follows ん, ヷ follows ヶ, and 〆
    // follows 々. The long vowel mark ー is neither a title character nor a separator.
    for (char32_t c : {U'ー', U'ゔ', U'ヷ', U'(', U' ', U'・', U'é', U'〆'})
        EXPECT_FALSE(is_series_title_char(c)) << static_cast<unsigned>(c);
}

// --- flexible pattern ------------------------------------------------------------------------

bool found(const std::string& series, const std::string& title) {
    // Matching ignores case because of this flag, which the caller has to pass; the pattern is
    // only text and cannot carry it.
    const text::Regex re(series_title_flexible_pattern(series), text::Regex::CASE_INSENSITIVE);
    return re.contains(title);
}

TEST(FlexiblePattern, FindsTheTitleAcrossSeparators) {
    EXPECT_TRUE(found("星屑の庭", "星屑の庭 3"));
    EXPECT_TRUE(found("星屑の庭", "星屑 の・庭 第3巻"));
    EXPECT_TRUE(found("星屑の庭", "(星屑の庭)"));
    // 流 is a title character directly before the match, so this is a different, longer title.
    EXPECT_FALSE(found("星屑の庭", "流星屑の庭"));
}

// A title character just before the match rules it out, while text after it is ignored. A hit
// therefore does not prove that the titles are equal: 星屑の庭 is also found in 星屑の庭園.
TEST(FlexiblePattern, BoundaryIsOnlyOnTheLeft) {
    EXPECT_TRUE(found("星屑の庭", "星屑の庭園"));   // no right-hand boundary
    EXPECT_TRUE(found("星屑の庭", "ー星屑の庭"));   // ー is no title character
    EXPECT_TRUE(found("星屑の庭", "「星屑の庭」")); // nor is a bracket
    EXPECT_FALSE(found("星屑の庭", "ほし星屑の庭"));
    EXPECT_FALSE(found("星屑の庭", "ホシ星屑の庭"));
    EXPECT_FALSE(found("星屑の庭", "3星屑の庭"));
    EXPECT_FALSE(found("Star Road", "AStar Road"));
    EXPECT_TRUE(found("Star Road", "éStar Road")); // only ASCII letters count among Latin ones
}

TEST(FlexiblePattern, IsCaseInsensitiveWhenSearchedSo) {
    EXPECT_TRUE(found("Star Road", "STAR-ROAD vol.2"));
    EXPECT_TRUE(found("ＳＴＡＲ ｒｏａｄ", "star road"));
    // The series ends in the final sigma ς, which has to match the capital Σ just as the ordinary
    // σ does.
    EXPECT_TRUE(found("Σίσυφος", "ΣΊΣΥΦΟΣ 2"));
    EXPECT_TRUE(found("Éclair", "ÉCLAIR 3"));
}

TEST(FlexiblePattern, EscapesMetacharactersOfTheKey) {
    EXPECT_TRUE(found("A+B (1)", "A+B(1) 2"));
    // Unescaped, the plus would repeat the A, and the pattern would match AAB.
    EXPECT_FALSE(found("A+B", "AAB"));
    EXPECT_TRUE(found("星屑.*庭", "星屑*庭")); // "." is a separator, "*" is literal
    EXPECT_FALSE(found("星屑.*庭", "星屑の庭"));
    EXPECT_TRUE(found("a[b]c", "a[b]c"));
    EXPECT_TRUE(found("$100\\", "$100\\"));
    // Unescaped, the bar would split the pattern into alternatives, and a lone "b" would match.
    EXPECT_FALSE(found("a|b", "b"));
}

// As a regular expression an empty pattern matches every text, so code that builds on this
// function has to test for the empty string first.
TEST(FlexiblePattern, IsEmptyForAnEmptyKeyAndEmbeds) {
    EXPECT_EQ(series_title_flexible_pattern(""), "");
    EXPECT_EQ(series_title_flexible_pattern(" !?・ "), "");
    // A fragment: it can sit inside a larger expression with groups around it.
    const text::Regex re("(" + series_title_flexible_pattern("星屑の庭") + ")\\s*(\\d+)",
                         text::Regex::CASE_INSENSITIVE);
    const auto m = re.search("本 星屑・の庭 12");
    ASSERT_TRUE(m);
    // The matched text comes back as it was written, with the separator inside the title, not as
    // the key.
    EXPECT_EQ(m->group(1), "星屑・の庭");
    // The digits are in group 2, so the fragment adds no capturing group of its own. One inside it
    // would shift the numbering for every expression that embeds it.
    EXPECT_EQ(m->group(2), "12");
}

} // namespace
} // namespace shelfwise
