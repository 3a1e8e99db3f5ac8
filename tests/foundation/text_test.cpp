// SPDX-License-Identifier: GPL-3.0-or-later
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <foundation/text.h>

namespace shelfwise::text {
namespace {

struct Case {
    std::string in;
    std::string want;
};

TEST(TextTest, NfkcFoldsJapaneseWidthForms) {
    const std::vector<Case> cases = {
        {"ＡＢＣ１２３", "ABC123"},          // full-width ASCII
        {"ｶﾞｷﾞｸﾞ", "ガギグ"},                // half-width katakana with voiced marks
        {"ﾊﾟﾝ", "パン"},                     // semi-voiced mark
        {"㈱①", "(株)1"},                    // compatibility characters
        {"全角　スペース", "全角 スペース"}, // ideographic space
        {"plain ascii", "plain ascii"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nfkc(c.in), c.want) << c.in;
}

TEST(TextTest, CasefoldIsFullFolding) {
    // One letter grows into two here, so a folded string cannot be assumed to keep its length.
    EXPECT_EQ(casefold("Straße"), "strasse");
    EXPECT_EQ(casefold("ΣΑΣ"), "σασ");
    EXPECT_EQ(casefold("ὈΔΥΣΣΕΎΣ"), "ὀδυσσεύσ"); // final sigma folds to σ
    EXPECT_EQ(casefold("ＡＢＣ"), "ａｂｃ");     // full-width letters fold, width stays
    EXPECT_EQ(casefold("HeLLo"), "hello");
    // lower() keeps the final form where the word ends, like Python.
    EXPECT_EQ(lower("ΣΑΣ"), "σας");
    EXPECT_EQ(lower("Straße"), "straße");
}

TEST(TextTest, WhitespaceCollapsesUnicodeSpaces) {
    // Covers the three effects together: runs shrink to one plain space, both ends are trimmed,
    // and input made only of white space becomes empty.
    const std::vector<Case> cases = {
        {"  a   b  ", "a b"},
        {"\u3000東京\u3000\u3000都\u3000", "東京 都"},
        {"a\t\n\r\x0b\x0c b", "a b"},
        {"a\u00a0\u2003\u2028b", "a b"},
        {"a\u200bb", "a\u200bb"}, // zero-width space is no white space
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(collapse_whitespace(c.in), c.want) << c.in;
    // Only the ends are trimmed; the single spaces inside must survive.
    EXPECT_EQ(strip("\u3000 本 の 題\u3000\n"), "本 の 題");
    EXPECT_EQ(strip("\u3000"), "");
    EXPECT_TRUE(is_unicode_space(U'\u3000'));
    EXPECT_FALSE(is_unicode_space(U'\u200b'));
}

TEST(TextTest, LengthAndSliceCountCodePoints) {
    const std::string s = "図書館😀ab"; // one character outside the BMP
    EXPECT_EQ(length(s), 6u);
    EXPECT_EQ(slice(s, 0, 3), "図書館");
    EXPECT_EQ(slice(s, 3, 4), "😀");
    // A negative start counts from the end: 6 - 2 = 4. The end 100 is clamped to 6, which leaves
    // code points 4 and 5.
    EXPECT_EQ(slice(s, -2, 100), "ab");
    // Here -100 + 6 is still below zero, so the start is clamped to 0.
    EXPECT_EQ(slice(s, -100, 1), "図");
    // A start behind the end gives an empty string, not an error.
    EXPECT_EQ(slice(s, 4, 2), "");
    EXPECT_EQ(slice_from(s, 1), "書館😀ab");
    EXPECT_EQ(slice_from(s, -1), "b");
    EXPECT_EQ(from_u32(to_u32(s)), s);
}

TEST(TextTest, DigitsIncludeFullWidth) {
    EXPECT_TRUE(is_unicode_digit(U'７'));
    EXPECT_EQ(digit_value(U'７'), 7);
    EXPECT_EQ(digit_value(U'٣'), 3); // Arabic-Indic
    EXPECT_EQ(digit_value(U'a'), -1);
    EXPECT_EQ(digit_value(U'①'), -1); // a number, but no decimal digit
}

TEST(TextTest, DisplayWidthCountsWideCharactersTwice) {
    const std::pair<const char*, std::size_t> cases[] = {
        {"", 0},
        {"abc 12", 6},
        {"星屑の庭", 8},
        {"ＡＢ", 4},                     // full-width forms
        {"ｶﾀｶﾅ", 4},                     // half-width katakana
        {"星屑の庭 第3巻", 14},          // mixed
        {"e\u0301", 1},                  // a combining accent takes no cell
        {"a\tb", 2},                     // nor does a control character
        {"\u3099\u302A\u200B", 0},       // nor do combining kana and ideographic marks, nor a zero-width space
        {"ー・\u3000ｰ", 7},              // prolonged sound mark, middle dot, ideographic space, half-width mark
        {"\u9FFF\uFF01\uFF61", 5},       // the last ideograph, a full-width and a half-width mark
        {"\xE3\x81", 1},                 // a cut-off sequence is one replacement character
        {"\xE0\x80\xAF\xED\xA0\x80", 6}, // overlong forms and surrogates: one per byte
    };
    for (const auto& [input, width] : cases)
        EXPECT_EQ(display_width(input), width) << input;
}

TEST(TextTest, InvalidUtf8BecomesReplacementNeverThrows) {
    // The literal is split because a hex escape swallows all hex digits that follow, and b is one.
    // The last two bytes begin a three-byte character that never ends.
    const std::string bad = "a\xff"
                            "b\xe3\x81";
    EXPECT_FALSE(is_valid_utf8(bad));
    EXPECT_TRUE(is_valid_utf8("図書\uFFFD"));
    // The cut-off character at the end costs one replacement for its two bytes, whereas the
    // surrogate and the over-long form below cost one for each byte.
    EXPECT_EQ(sanitize_utf8(bad), "a\uFFFDb\uFFFD");
    EXPECT_EQ(sanitize_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD"); // an encoded surrogate
    EXPECT_EQ(sanitize_utf8("\xc0\xaf"), "\uFFFD\uFFFD");           // over-long form
    // Five bytes count as four code points: a, replacement, b, replacement.
    EXPECT_EQ(length(bad), 4u);
    EXPECT_EQ(nfkc(bad), "a\uFFFDb\uFFFD");
    EXPECT_EQ(casefold(bad), "a\uFFFDb\uFFFD");
    EXPECT_EQ(collapse_whitespace(" \xff  x"), "\uFFFD x");
    EXPECT_EQ(slice(bad, 1, 2), "\uFFFD");
    const Regex r("b(.)");
    const auto m = r.search(bad);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(1), "\uFFFD");
    // In the caller's bytes b sits at 2, after a and the bad byte. In the repaired text it would
    // sit at 4, because the replacement character takes three bytes.
    EXPECT_EQ(m->start(), 2u); // offsets stay in the caller's bytes
    EXPECT_EQ(m->end(), 5u);
    // In the pattern \xff means the code point U+00FF, not the raw byte, so nothing is replaced.
    // The result is repaired all the same.
    EXPECT_EQ(Regex("\\xff|x").replace_all(bad, "-"), "a\uFFFDb\uFFFD");
}

TEST(TextTest, RegexUnicodeClasses) {
    // \d takes full-width digits, \s the ideographic space, \b sees Japanese letters as word letters.
    const Regex digits("\\d+");
    const auto m = digits.search("第１２巻");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(), "１２");
    // Each of these characters takes three bytes: 第 fills 0 to 2 and the two digits fill 3 to 8.
    EXPECT_EQ(m->start(), 3u);
    EXPECT_EQ(m->end(), 9u);
    EXPECT_TRUE(Regex("上\\s下").contains("上\u3000下"));
    EXPECT_TRUE(Regex("\\bcat\\b").contains("a cat."));
    EXPECT_FALSE(Regex("\\bcat\\b").contains("concatenate"));
    EXPECT_FALSE(Regex("\\b巻").contains("第1巻")); // 1 and 巻 are both word characters
    EXPECT_TRUE(Regex("^\\w+$").contains("東京ｶﾀｶﾅ123"));
}

TEST(TextTest, RegexLookBehindAndAnchors) {
    const Regex vol("(?<=第)\\d+(?=巻)");
    const auto m = vol.search("シリーズ 第12巻 上");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(), "12");
    EXPECT_FALSE(vol.contains("12巻"));
    EXPECT_TRUE(Regex("(?<!\\d)7").contains("a7"));
    EXPECT_FALSE(Regex("(?<!\\d)7").contains("17"));

    const Regex r("(\\d+)-(\\d+)?");
    // match is tied to the start only, fullmatch to both ends, so the trailing x matters just to
    // the latter.
    EXPECT_TRUE(r.match("12-34x"));
    EXPECT_FALSE(r.match("x12-34"));
    EXPECT_FALSE(r.fullmatch("12-34x"));
    const auto full = r.fullmatch("12-");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->group(1), "12");
    // A group that took no part reads as an empty string, so only has() or an npos start tells it
    // from a group that matched nothing.
    EXPECT_FALSE(full->has(2)); // did not take part
    EXPECT_EQ(full->group(2), "");
    EXPECT_EQ(full->start(2), std::string::npos);
    // Python spellings: named groups and \Z as the very end.
    const auto named = Regex("(?P<n>\\d)(?P=n)").search("a11");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->group(1), "1");
    EXPECT_FALSE(Regex("a\\Z").contains("a\n"));
    // Without MULTILINE, $ still matches just before a final line break, which \Z must not do.
    EXPECT_TRUE(Regex("a$").contains("a\n"));
}

TEST(TextTest, RegexCaseInsensitiveNonAscii) {
    EXPECT_TRUE(Regex("ｈｅｌｌｏ", Regex::CASE_INSENSITIVE).contains("ＨＥＬＬＯ"));
    EXPECT_TRUE(Regex("σοφία", Regex::CASE_INSENSITIVE).contains("ΣΟΦΊΑ"));
    // One pattern letter has to match two letters of the text, which needs full folding instead of
    // a comparison letter by letter.
    EXPECT_TRUE(Regex("straße", Regex::CASE_INSENSITIVE).contains("STRASSE"));
    EXPECT_TRUE(Regex("ÉCOLE", Regex::CASE_INSENSITIVE).contains("école"));
    EXPECT_FALSE(Regex("école").contains("ÉCOLE"));
    EXPECT_TRUE(Regex("^b", Regex::MULTILINE).contains("a\nb"));
    EXPECT_FALSE(Regex("^b").contains("a\nb"));
    EXPECT_TRUE(Regex("a.b", Regex::DOTALL).contains("a\nb"));
    EXPECT_FALSE(Regex("a.b").contains("a\nb"));
}

TEST(TextTest, RegexFindAllReplaceSplit) {
    const Regex num("\\d+");
    const auto all = num.find_all("1巻, 22巻, ３３３巻");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].group(), "３３３");
    EXPECT_EQ(Regex("(\\d+)巻").replace_all("1巻と2巻", "<$1>"), "<1>と<2>");
    // Matches are the empty ones before a and b, the x itself, the empty one right after it before
    // d, and the empty one at the end: five dashes in all.
    EXPECT_EQ(Regex("x*").replace_all("abxd", "-"), "-a-b--d-"); // Python 3.7+ empty matches
    EXPECT_EQ(num.replace_with("a1b22", [](const Match& m) { return "[" + m.group() + "]"; }), "a[1]b[22]");
    // Captured separators are kept in the result, and two commas in a row leave an empty piece
    // between them.
    EXPECT_EQ(Regex("(,)").split("a,b,,c"), (std::vector<std::string>{"a", ",", "b", ",", "", ",", "c"}));
    EXPECT_EQ(Regex("\\s+").split("上\u3000中 下"), (std::vector<std::string>{"上", "中", "下"}));
    // The matches lie at 0, 1 to 2, 2, 3 and 4, so five cuts give six pieces, with an empty one at
    // both ends.
    EXPECT_EQ(Regex("x*").split("axbc"), (std::vector<std::string>{"", "a", "", "b", "c", ""}));
    EXPECT_TRUE(num.find_all("none").empty());
}

TEST(TextTest, RegexOnHugeTextThenSmall) {
    const Regex r("巻(\\d)");
    std::string big;
    // Two characters of three bytes each, 300000 times, make about 1.8 MB before the only match.
    for (int i = 0; i < 300000; ++i)
        big += "本の";
    big += "巻7";
    const auto m = r.search(big);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(1), "7");
    // The tail 巻7 takes 3 + 1 = 4 bytes.
    EXPECT_EQ(m->start(), big.size() - 4);
    EXPECT_EQ(r.search("第1巻2")->group(1), "2"); // buffers given up, matcher still sound
}

TEST(TextTest, EscapeMatchesItself) {
    // The samples are full of pattern operators. Using fullmatch makes sure that the escaped
    // pattern covers the whole text and not just a part of it.
    for (const std::string s : {"a.b*c (1)", "[x]{2}|^$\\", "第1巻 + 特典?", "a-b&c~d#e"}) {
        const auto m = Regex(escape(s)).fullmatch(s);
        EXPECT_TRUE(m) << s;
    }
}

TEST(TextTest, RegexErrorsNameThePattern) {
    try {
        Regex r("(unclosed");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("(unclosed"), std::string::npos);
    }
}

TEST(TextTest, RegexSharedAcrossThreads) {
    // All threads use this one object, each on its own numbers, so match state leaking between
    // threads would show up as a wrong group.
    const Regex r("(?<=第)(\\d+)巻");
    std::vector<std::thread> threads;
    // One int for each thread, so no two threads write the same element. A vector<bool> would pack
    // the flags into shared bytes.
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is copied because the loop goes on changing it; the rest is taken by reference and
        // outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                const std::string s = "第" + std::to_string(i + t) + "巻";
                const auto m = r.search(s);
                if (m && m->group(1) == std::to_string(i + t))
                    ++ok[static_cast<std::size_t>(t)];
            }
        });
    }
    // The counters are plain ints and may be read only after every thread is joined.
    for (auto& th : threads)
        th.join();
    for (int v : ok)
        EXPECT_EQ(v, 2000);
    Regex moved = std::move(const_cast<Regex&>(r));
    EXPECT_TRUE(moved.contains("第3巻"));
}

} // namespace
} // namespace shelfwise::text
