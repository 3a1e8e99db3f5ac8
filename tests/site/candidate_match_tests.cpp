// SPDX-License-Identifier: GPL-3.0-or-later
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <site/candidate_match.h>
#include <workbook/candidate_item.h>
#include <workbook/series_analysis.h>
#include <workbook/series_title_normalizer.h>

namespace shelfwise {
namespace {

// A matcher with a settable configuration and debug mode that keeps the audit records it is given.
class TestMatcher : public CandidateMatcher {
public:
    // One recorded call of the audit hook. The fields keep their insertion order, so a test can
    // compare the dumped text as well as the values.
    struct Audit {
        std::string level;
        std::string event;
        nlohmann::ordered_json fields;
    };

    // Starts as an empty object, so a fresh matcher runs on the defaults for missing keys. The
    // matcher gets a reference to this member, so a test can change it between two calls and the
    // next read sees the change.
    nlohmann::ordered_json config = nlohmann::ordered_json::object();
    bool debug = false;
    std::vector<Audit> audits;

    // Writes a real JSON boolean, because a string or number under this key does not count as on.
    // Passing false stores the key as false, which is not the same input as leaving it out.
    void set_strict(bool on) { config["enable_strict_candidate_series_matching"] = on; }

protected:
    // Returns the member itself and not a copy, which is what lets
    // AmbiguousSelectionNeedsStrictMatching change the settings on a live matcher.
    const nlohmann::ordered_json& candidate_match_config() const override { return config; }
    bool candidate_match_debug_mode() const override { return debug; }
    void candidate_match_audit(const std::string& level,
                               const std::string& event,
                               const nlohmann::ordered_json& fields) override {
        // Copies all three arguments, so the records stay valid after the caller's strings and
        // JSON are gone.
        audits.push_back({level, event, fields});
    }
};

// Builds an item whose series key, series name and first keyword are all the same text. A test
// that needs them to differ must overwrite the fields afterwards, as the split_a, split_b and
// by_keyword items do.
CandidateItem
make_item(const std::string& series, int volume, const std::string& keyword2 = "", const std::string& edition = "") {
    CandidateItem item;
    // The row is fixed, so items made here differ in id only through series and volume. Two items
    // with the same series and volume share an id even when keyword2 or the edition differs.
    item.row = 5;
    item.series_key = series;
    item.series_name = series;
    item.keyword1 = series;
    item.keyword2 = keyword2;
    item.edition_label = edition;
    // The edition fills both the label and the expected series. To test the expected series as the
    // only source, leave the argument empty and set the field by hand, as from_expected does.
    item.expected_series = edition;
    item.target_volume = volume;
    // Must come after series_key and row are set, since the id is computed from them.
    item.candidate_id = make_candidate_id(item.series_key, volume, item.row);
    return item;
}

// A search-result row: running number, material type, title, series, author, publisher.
std::vector<std::string> result_cells(const std::string& title, const std::string& series) {
    // Six cells in the order the metadata reader expects: it skips the first two and takes title,
    // series, author and publisher from the rest. Author and publisher are fixed, so a case varies
    // only the title and series cells.
    return {"1", "図書", title, series, "山田 花子／著", "はるか書房"};
}

// Joins the cells with one space to give the row text that goes with them. An empty cell in the
// middle still adds its space, so a row without a series has two spaces between title and author.
std::string joined_cells(const std::vector<std::string>& cells) {
    std::string out;
    for (const auto& c : cells) {
        // The separator depends on whether anything has been written so far, so empty cells at the
        // front leave no leading space.
        out += (out.empty() ? "" : " ") + c;
    }
    return out;
}

// ------------------------------------------------------------------------------------------------
// The decision table of the rules, with the edition and cart cases, as one table.

enum class Check { Decision, Result, Cart };

// One row shape serves three different checks, so some fields have no meaning for some rows. Build
// rows with decision, hit or cart, which fill the unused fields, and not by listing the members.
struct RuleCase {
    const char* name;
    // Selects which matcher method the row is run through and which of the expectations below are
    // looked at.
    Check check;
    CandidateItem item;
    // For Result rows an empty text means that the joined cells are used. A text of its own is
    // needed only when the row has no cells.
    std::string text;
    std::vector<std::string> cells; // for Result: the row's cells (the text is their join)
    bool strict;
    bool expected;
    std::string reason;        // Decision and Result; unused for Cart
    // Left empty where a row is about the reason alone, for instance "sub-series words", so a
    // change of mode there goes unnoticed.
    std::string mode;          // Decision: expected series_match_mode, empty = not checked
    // An unset value means not checked. It does not mean that the volume is expected to be
    // missing; the loop tests that separately from the reason.
    std::optional<int> volume; // Decision: expected existing_volume
};

// Makes a row for the title decision. The expected result is not passed in but follows from the
// reason, so a row cannot ask for a match together with a refusal reason.
RuleCase decision(const char* name,
                  const CandidateItem& item,
                  const std::string& text,
                  const std::string& reason,
                  const std::string& mode = "",
                  std::optional<int> volume = std::nullopt) {
    // Only series_and_volume_match counts as a match. With "volume_mismatch" as the reason,
    // expected becomes false even though a volume such as 13 was read.
    return {name, Check::Decision, item, text, {}, false, reason == "series_and_volume_match", reason, mode, volume};
}

// Makes a row for a search hit. Strict is a parameter here because the same cells can be accepted
// in normal mode and refused in strict mode, as with a label that stands only in the title cell.
RuleCase hit(const char* name,
             const CandidateItem& item,
             const std::vector<std::string>& cells,
             bool strict,
             const std::string& reason,
             const std::string& text = "") {
    // Two reasons mean acceptance, one for a volume found in the title and one for a volume found
    // in the series column. A new accepting reason must be added here, or its rows would expect a
    // refusal.
    const bool accepted =
        reason == "title_and_suffix_volume_match" || reason == "series_column_and_suffix_volume_match";
    return {name, Check::Result, item, text, cells, strict, accepted, reason, "", std::nullopt};
}

// Makes a row for a cart line. The cart check returns a plain bool, so the expected result is
// given directly and no reason is kept.
RuleCase cart(const char* name, const CandidateItem& item, const std::string& text, bool expected) {
    return {name, Check::Cart, item, text, {}, false, expected, "", "", std::nullopt};
}

std::vector<RuleCase> rule_cases() {
    const CandidateItem star = make_item("星屑の庭", 3);
    // The space is in the item here, while in "separator inside title" it is in the text. Both
    // match, but under different modes: compact for this item and generic for the other case.
    const CandidateItem star_spaced = make_item("星屑 の庭", 3);
    const CandidateItem star_zero = make_item("星屑の庭", 0);
    const CandidateItem star_negative = make_item("星屑の庭", -2);
    // Goes through the JSON reader because make_item takes an int. The text "x" is read as volume
    // 0, so this item ends in the same refusal as star_zero, invalid_candidate_volume.
    const CandidateItem star_not_a_number = candidate_item_from_json(
        nlohmann::ordered_json{{"series_name", "星屑の庭"}, {"keyword1", "星屑の庭"}, {"target_volume", "x"}});
    // Leaves keyword1 empty as well as the series name. With a filled keyword1 the matcher would
    // use that as the series, and the row would test something else.
    const CandidateItem no_series = make_item("", 3);
    // The edition is named only in keyword2, so it is no longer a conflict. The series text is
    // still 星屑の庭, and in "星屑の庭 新装版 3" the number does not follow it directly, which gives
    // volume_not_detected.
    const CandidateItem star_new_kw2 = make_item("星屑の庭", 3, "新装版");
    // Here the edition is part of the series name, so in "星屑の庭 新装版 3" the number comes right after
    // the series and is read as 3. The plain title "星屑の庭 3" then lacks the series.
    const CandidateItem star_new_series = make_item("星屑の庭 新装版", 3, "新装版", "新装版");
    const CandidateItem star_blue = make_item("星屑の庭", 3, "青の章");
    const CandidateItem jump = make_item("星屑の庭", 3, "ジャンプコミックス", "ジャンプコミックス");
    // The label is the bare word for comics. In normal mode it accepts a hit from 少年コミックス, while
    // strict mode refuses the same hit.
    const CandidateItem comics = make_item("星屑の庭", 3, "コミックス", "コミックス");
    const std::string M = "series_and_volume_match";
    const std::string T = "title_and_suffix_volume_match";
    const std::string MISMATCH = "edition_or_imprint_mismatch";
    // The expected reasons also fix which check wins when several could refuse. "星屑の庭 新装版 3" has
    // extra words before the number, yet the answer is conflicting_edition and not
    // conflicting_subseries. An invalid target volume is reported even though the text "星屑の庭 3"
    // contains the series.
    return {
        decision("bare number", star, "星屑の庭 3", M, "exact", 3),
        decision("dai kan", star, "星屑の庭 第3巻", M, "exact", 3),
        decision("number kan", star, "星屑の庭 3巻", M, "exact", 3),
        decision("kan number", star, "星屑の庭 巻3", M, "exact", 3),
        decision("vol dot", star, "星屑の庭 vol.3", M, "exact", 3),
        decision("hash", star, "星屑の庭 #3", M, "exact", 3),
        decision("full-width digit", star, "星屑の庭 ３", M, "exact", 3),
        decision("middle dot", star, "星屑の庭・3", M, "exact", 3),
        decision("leading zero", star, "星屑の庭 03", M, "exact", 3),
        decision("no space", star, "星屑の庭3", M, "exact", 3),
        decision("fraction reads numerator", star, "星屑の庭 3/10", M, "exact", 3),
        decision("fraction then volume", star, "星屑の庭 1/2 5", "volume_mismatch", "exact", 5),
        decision("fraction then target", star, "星屑の庭 1/2 3", M, "exact", 3),
        decision("thirteen", star, "星屑の庭 13", "volume_mismatch", "exact", 13),
        decision("decimal", star, "星屑の庭 3.5", "volume_not_detected", "exact"),
        decision("year after volume", star, "星屑の庭 3 2019", M, "exact", 3),
        decision("year before volume", star, "星屑の庭 2019 3", "conflicting_subseries", "exact"),
        decision("sub-series words", star, "星屑の庭 青の章 3", "conflicting_subseries"),
        // Words the item asks for are no conflict, but the volume must still follow the series.
        decision("sub-series asked for", star_blue, "星屑の庭 青の章 3", "volume_not_detected"),
        decision("upper part", star, "星屑の庭 上 3", "conflicting_subseries"),
        decision("bare parenthesis", star, "星屑の庭(3)", "conflicting_subseries"),
        decision("new edition", star, "星屑の庭 新装版 3", "conflicting_edition", "exact"),
        decision("side story", star, "星屑の庭 外伝 3", "conflicting_edition", "exact"),
        decision("new edition in keyword2", star_new_kw2, "星屑の庭 新装版 3", "volume_not_detected", "exact"),
        decision("new edition series", star_new_series, "星屑の庭 新装版 3", M, "exact", 3),
        decision("new edition series, plain title", star_new_series, "星屑の庭 3", "series_not_contained"),
        decision("kanji before series", star, "流星屑の庭 3", "series_not_contained", "none"),
        decision("separator inside title", star, "星屑 の庭 3", M, "generic", 3),
        decision("space inside series", star_spaced, "星屑の庭 3", M, "compact", 3),
        decision("empty text", star, "", "series_not_contained", "none"),
        decision("volume x", star_not_a_number, "星屑の庭 3", "invalid_candidate_volume", "none"),
        decision("volume 0", star_zero, "星屑の庭 3", "invalid_candidate_volume", "none"),
        decision("negative volume", star_negative, "星屑の庭 3", "invalid_candidate_volume"),
        decision("no series", no_series, "星屑の庭 3", "invalid_candidate_volume"),

        // Search hits: edition and imprint.
        hit("jump, dotted series cell", jump, result_cells("星屑の庭 3", "ジャンプ・コミックス"), false, T),
        hit("jump, dotted series cell, strict", jump, result_cells("星屑の庭 3", "ジャンプ・コミックス"), true, T),
        hit("jump expected, other imprint", jump, result_cells("星屑の庭 3", "少年コミックス"), false, MISMATCH),
        hit("jump expected, other imprint, strict", jump, result_cells("星屑の庭 3", "少年コミックス"), true, MISMATCH),
        hit("label only in title cell", jump, result_cells("星屑の庭 3 ジャンプコミックス", ""), false, T),
        hit("label only in title cell, strict",
            jump,
            result_cells("星屑の庭 3 ジャンプコミックス", ""),
            true,
            MISMATCH),
        hit("generic comics accepts any", comics, result_cells("星屑の庭 3", "少年コミックス"), false, T),
        hit("generic comics, strict", comics, result_cells("星屑の庭 3", "少年コミックス"), true, MISMATCH),
        hit("hit of another series", star, result_cells("月影のソナタ 3", ""), false, "title_not_matched"),
        hit("edition in series cell", star, result_cells("星屑の庭 3", "完全版"), false, "excluded_edition_or_series"),
        hit("wrong volume hit", star, result_cells("星屑の庭 4", ""), false, "volume_mismatch"),
        hit("hit without cells", star, {}, false, T, "1 図書 星屑の庭 3 山田 花子／著 はるか書房"),

        // Cart rows.
        cart("cart row with keyword2", jump, "星屑の庭 3 ジャンプコミックス 山田 花子", true),
        cart("cart row lacking keyword2", jump, "星屑の庭 3 山田 花子", false),
        cart("cart row of another volume", jump, "星屑の庭 4 ジャンプコミックス", false),
        cart("empty cart row", star, "   ", false),
    };
}

TEST(CandidateMatchRules, DecisionEditionAndCartTable) {
    // Each row gets its own matcher, so no setting or kept state passes from one row to the next.
    // The trace prints the row's name when an expectation fails.
    for (const RuleCase& c : rule_cases()) {
        SCOPED_TRACE(c.name);
        TestMatcher matcher;
        matcher.set_strict(c.strict);
        switch (c.check) {
        case Check::Decision: {
            const CandidateMatchDecision d = matcher._candidate_existing_match_decision(c.item, c.text);
            EXPECT_EQ(d.matched, c.expected) << c.text;
            EXPECT_EQ(d.reason, c.reason) << c.text;
            if (!c.mode.empty()) {
                EXPECT_EQ(d.series_match_mode, c.mode) << c.text;
            }
            if (c.volume) {
                EXPECT_EQ(d.existing_volume, c.volume) << c.text;
            }
            // A volume is reported only for a match or a volume mismatch. With any other refusal
            // the field must stay unset, so "星屑の庭 3.5" may not report 3 along with
            // volume_not_detected.
            if (d.reason != CandidateMatcher::VOLUME_MISMATCH && !d.matched) {
                EXPECT_FALSE(d.existing_volume.has_value()) << c.text;
            }
            // The raw text comes back exactly as given, also for the empty text and for items that
            // are refused because of their volume.
            EXPECT_EQ(d.existing_raw, c.text);
            break;
        }
        case Check::Result: {
            // Text and cells normally describe the same row. The case "hit without cells" passes a
            // text and an empty cell list, and so covers the path where only the text can be
            // judged.
            const std::string text = c.text.empty() ? joined_cells(c.cells) : c.text;
            const auto [accepted, reason] = matcher._candidate_result_match_reason(c.item, text, c.cells);
            EXPECT_EQ(accepted, c.expected) << text;
            EXPECT_EQ(reason, c.reason) << text;
            break;
        }
        case Check::Cart:
            // "星屑の庭 3 山田 花子" is refused for the jump item because the words of keyword2 are
            // missing, so a cart row needs more than the right series and volume.
            EXPECT_EQ(matcher._candidate_cart_row_matches(c.item, c.text), c.expected) << c.text;
            break;
        }
    }
}

TEST(CandidateMatchRules, DecisionRecordsBothSides) {
    TestMatcher matcher;
    const CandidateItem item = make_item("星屑 の庭", 3);
    // The text has something before the series, full-width letters and a full-width digit, so one
    // call shows what the decision keeps raw and what it folds.
    const CandidateMatchDecision d = matcher._candidate_existing_match_decision(item, "ＳＴＡＲ 星屑の庭 第３巻");
    EXPECT_TRUE(d.matched);
    EXPECT_EQ(d.candidate_series, "星屑 の庭");
    EXPECT_EQ(d.candidate_volume, 3);
    // The raw candidate text is put together from the series name as written and the volume
    // followed by 巻. The space inside the name stays here and is gone in candidate_normalized.
    EXPECT_EQ(d.candidate_raw, "星屑 の庭 3巻");
    EXPECT_EQ(d.candidate_normalized, "星屑の庭");
    // The key is lower case, has narrow letters and digits and no spaces. It covers the whole
    // text, including the word before the series and the volume marker.
    EXPECT_EQ(d.existing_normalized, "star星屑の庭第3巻");
    EXPECT_EQ(d.matched_series_text, std::optional<std::string>("星屑の庭"));
    EXPECT_EQ(d.series_match_mode, "compact");

    // Items whose words only differ in where the spaces fall are told apart.
    CandidateItem split_a = make_item("星屑 の庭", 3);
    // Clears the copy made by make_item, so split_a has the words 星屑 and の庭 in its series name,
    // while split_b has them spread over the series name and keyword1.
    split_a.keyword1 = "";
    CandidateItem split_b = make_item("星屑", 3);
    split_b.keyword1 = "の庭";
    EXPECT_TRUE(matcher._candidate_existing_match_decision(split_a, "星屑の庭 3").matched);
    // Both items give 星屑の庭 when their words are run together, but the series of split_b is only
    // 星屑. Both calls use one matcher, so the answer for split_a must not carry over to split_b.
    EXPECT_FALSE(matcher._candidate_existing_match_decision(split_b, "星屑の庭 3").matched);

    // keyword1 stands in for an empty series name.
    CandidateItem by_keyword = make_item("", 4);
    // The spaces around the keyword are there on purpose: candidate_series below has to come back
    // trimmed.
    by_keyword.keyword1 = "  風見鶏の食卓 ";
    const CandidateMatchDecision k = matcher._candidate_existing_match_decision(by_keyword, "風見鶏の食卓 4");
    EXPECT_TRUE(k.matched);
    EXPECT_EQ(k.candidate_series, "風見鶏の食卓");
}

TEST(CandidateMatchRules, EditionAndSubseriesConflictsOnTheirOwn) {
    TestMatcher matcher;
    const CandidateItem plain = make_item("星屑の庭", 3);
    // The two checks are called directly here, because in a full decision the first refusal hides
    // what the other check would say.
    EXPECT_TRUE(matcher._has_conflicting_candidate_edition(plain, "星屑の庭 新装版 3"));
    // Naming the edition in any one of keyword2, the edition label or the reference title is
    // enough to lift the conflict. The three items below try one source each.
    EXPECT_FALSE(matcher._has_conflicting_candidate_edition(make_item("星屑の庭", 3, "新装版"), "星屑の庭 新装版 3"));
    EXPECT_FALSE(
        matcher._has_conflicting_candidate_edition(make_item("星屑の庭", 3, "", "新装版"), "星屑の庭 新装版 3"));
    CandidateItem from_reference = plain;
    // The reference title carries volume 2 while the text has 3. Only its words count for this
    // check, so the different volume does no harm.
    from_reference.reference_title = "星屑の庭 ワイド版 2";
    EXPECT_FALSE(matcher._has_conflicting_candidate_edition(from_reference, "星屑の庭 ワイド版 3"));
    EXPECT_FALSE(matcher._has_conflicting_candidate_edition(plain, "星屑の庭 3"));

    // Each title has something between series and volume that the item does not name: words, a
    // part marker, a year, or an opening parenthesis directly before the number.
    for (const std::string title : {"星屑の庭 青の章 3", "星屑の庭 上 3", "星屑の庭 2019 3", "星屑の庭(3)"}) {
        EXPECT_TRUE(matcher._has_conflicting_subseries_between_title_and_volume(plain, title)) << title;
    }
    // A fraction or a volume marker before the number is no sub-series. 星屑の庭 13 has the wrong
    // volume, but that is left to the volume check. A text without the series, or without a number
    // after it, has no gap to judge and gives false.
    for (const std::string title : {"星屑の庭 第3巻",
                                    "星屑の庭 1/2 3",
                                    "星屑の庭 Vol. 3",
                                    "星屑の庭 volume 3",
                                    "星屑の庭 13",
                                    "月影のソナタ 上 3",
                                    "星屑の庭 上"}) {
        // The list elements are plain literals turned into strings one by one, so the title can be
        // streamed into the failure message.
        EXPECT_FALSE(matcher._has_conflicting_subseries_between_title_and_volume(plain, title)) << title;
    }
    EXPECT_FALSE(matcher._has_conflicting_subseries_between_title_and_volume(make_item("星屑の庭", 3, "青の章"),
                                                                             "星屑の庭 青の章 3"));
}

// ------------------------------------------------------------------------------------------------
// Realistic catalogue titles.

struct CatalogueCase {
    // The first four fields go to make_item and describe what is wanted; the title is the text
    // that is judged. With edition empty and keyword2 set, or the other way round, a row shows
    // what each of the two does alone.
    std::string series;
    int volume;
    std::string keyword2;
    std::string edition;
    std::string title;
    // The only expectation in a row. The test derives from it whether the decision must be a
    // match.
    std::string reason;
};

TEST(CandidateMatchRules, RealisticCatalogueTitles) {
    // Uses the matcher's own constant, while the refusal reasons are written out as text. Renaming
    // a refusal reason therefore fails these rows.
    const std::string M = CandidateMatcher::SERIES_AND_VOLUME_MATCH;
    const std::vector<CatalogueCase> cases = {
        // Imprints and author statements after the volume.
        {"風見鶏の食卓", 4, "", "", "風見鶏の食卓 4 (はるかコミックス)", M},
        {"風見鶏の食卓", 4, "", "", "風見鶏の食卓 第4巻 / 山田花子 作", M},
        {"風見鶏の食卓", 4, "", "", "風見鶏の食卓 4 / 山田花子著 はるか書房 2021", M},
        {"風見鶏の食卓", 4, "", "", "風見鶏の食卓 14", "volume_mismatch"},
        {"風見鶏の食卓", 4, "", "", "風見鶏の食卓 004", M},
        {"風見鶏の食卓", 4, "", "", "風見鶏の食卓 4 はるかコミックス 105", M},
        // Editions: the marker is refused anywhere unless the item names it.
        {"風見鶏の食卓", 4, "", "", "風見鶏の食卓 完全版 4", "conflicting_edition"},
        {"風見鶏の食卓", 4, "", "", "風見鶏の食卓 4 完全版", "conflicting_edition"},
        {"風見鶏の食卓 完全版", 4, "完全版", "完全版", "風見鶏の食卓 完全版 4", M},
        {"風見鶏の食卓", 4, "完全版", "完全版", "風見鶏の食卓 完全版 4", "volume_not_detected"},
        // The edition label alone lifts the edition conflict but not the words before the volume.
        {"風見鶏の食卓", 4, "", "完全版", "風見鶏の食卓 完全版 4", "conflicting_subseries"},
        {"蒼天のアルカディア", 1, "", "", "蒼天のアルカディア 外伝 1", "conflicting_edition"},
        {"蒼天のアルカディア", 2, "", "", "蒼天のアルカディア 番外 2", "conflicting_edition"},
        {"蒼天のアルカディア", 1, "", "", "蒼天のアルカディア 劇場版 1", "conflicting_edition"},
        {"蒼天のアルカディア", 1, "", "", "蒼天のアルカディア 公式ガイド", "conflicting_edition"},
        {"蒼天のアルカディア", 5, "", "", "蒼天のアルカディア 5 KCDX 1234", "conflicting_edition"},
        {"蒼天のアルカディア", 5, "KCDX", "KCDX", "蒼天のアルカディア 5 KCDX 1234", M},
        {"蒼天のアルカディア", 5, "", "", "蒼天のアルカディア 5 (講談社文庫)", "conflicting_edition"},
        {"白銀の騎士団", 6, "", "", "白銀の騎士団 第6巻 特別編", "conflicting_edition"},
        // Latin titles, full-width forms, markers.
        {"Star Road", 5, "", "", "ＳＴＡＲ ＲＯＡＤ Ｖｏｌ．５", M},
        {"Star Road", 12, "", "", "Star Road volume 12", M},
        {"Star Road", 12, "", "", "Star Road VOLUME.012", M},
        {"Star Road", 5, "", "", "StarRoad Vol.5", M},
        // "s" occurs inside the item's own words, so it is no sub-series; the volume is still not next.
        {"Star Road", 5, "", "", "Star Roads 5", "volume_not_detected"},
        {"Star Road", 5, "", "", "Star Road Zero 5", "conflicting_subseries"},
        {"Star Road", 5, "", "", "Star Road #05 (ZQ COMICS)", M},
        {"Star Road", 5, "", "", "Bright Star Road 5", M},
        {"Star Road", 5, "", "", "Superstar Road 5", "series_not_contained"},
        // Fractions and parts.
        {"はるか探偵社", 1, "", "", "はるか探偵社 上", "volume_not_detected"},
        {"はるか探偵社", 2, "", "", "はるか探偵社 2/3", M},
        {"はるか探偵社", 2, "", "", "はるか探偵社 1/3 2", M},
        {"はるか探偵社", 2, "", "", "はるか探偵社 1/3 第2巻", M},
        {"はるか探偵社", 2, "", "", "はるか探偵社 1/3 12", "volume_mismatch"},
        // After a fraction, a following number is the volume, even when it is a year.
        {"はるか探偵社", 2, "", "", "はるか探偵社 2/3 2019", "volume_mismatch"},
        // A spin-off written in katakana in parentheses still counts as one.
        {"はるか探偵社", 2, "", "", "はるか探偵社 第2巻 (キャラクターブック)", "conflicting_edition"},
        {"はるか探偵社", 2, "", "", "はるか探偵社 第2巻（キャラクターブック）", "conflicting_edition"},
        {"はるか探偵社", 2, "", "", "はるか探偵社 第2巻﹙キャラクターブック﹚", "conflicting_edition"},
        // Kan-no and issue numbers.
        {"月影のソナタ", 7, "", "", "月影のソナタ 巻ノ 07", M},
        {"月影のソナタ", 7, "", "", "月影のソナタ 第07号", M},
        {"月影のソナタ", 12, "", "", "月影のソナタ #12", M},
        {"月影のソナタ", 7, "", "", "月影のソナタ 7 2020年版", M},
        {"月影のソナタ", 7, "", "", "新月影のソナタ 7", "series_not_contained"},
        {"月影のソナタ", 7, "", "", "(月影のソナタ) 7", "conflicting_subseries"},
        {"月影のソナタ", 7, "", "", "月影のソナタ 7 (新版)", M},
        {"月影のソナタ", 7, "", "", "月影のソナタ 7(初版)", M},
        // Readings, roman numerals, notes, separators.
        {"白銀の騎士団", 6, "", "", "白銀(しろがね)の騎士団 6", M},
        {"白銀の騎士団", 6, "", "", "白銀の騎士団 Ⅵ", "volume_not_detected"},
        {"白銀の騎士団", 6, "", "", "白銀の騎士団 6 上", M},
        {"白銀の騎士団", 6, "", "", "白銀の騎士団 6-1", "volume_not_detected"},
        {"白銀の騎士団", 6, "", "", "白銀の騎士団 vol.06 限定版", M},
        {"白銀の騎士団", 6, "", "", "白銀の騎士団　６", M},
        {"白銀の騎士団", 6, "", "", "白銀の騎士団!! 6", M},
        {"白銀の騎士団", 6, "", "", "白銀の騎士団 ～第二部～ 6", "conflicting_subseries"},
        {"白銀の騎士団", 6, "第二部", "", "白銀の騎士団 ～第二部～ 6", "volume_not_detected"},
        {"白銀の騎士団", 6, "", "", "白銀の騎士団 6 / 黒田一郎 原作 ; 青木二郎 漫画", M},
        {"ほしぞら図鑑", 3, "", "", "ほしぞら図鑑 シーズン2 3", "conflicting_subseries"},
        {"ほしぞら図鑑", 3, "", "", "こどもほしぞら図鑑 3", "series_not_contained"},
        {"ほしぞら図鑑", 3, "", "", "ほしぞら図鑑 3 学習まんが", "conflicting_edition"},
    };
    // One matcher serves all rows, with no keys set, so the catalogue runs on the default settings
    // and in normal mode.
    TestMatcher matcher;
    for (const CatalogueCase& c : cases) {
        SCOPED_TRACE(c.title);
        const CandidateItem item = make_item(c.series, c.volume, c.keyword2, c.edition);
        const CandidateMatchDecision d = matcher._candidate_existing_match_decision(item, c.title);
        EXPECT_EQ(d.reason, c.reason);
        // Ties the flag to the reason in both directions: a match needs this reason, and this
        // reason must not come with a refusal.
        EXPECT_EQ(d.matched, c.reason == M);
    }
}

TEST(CandidateMatchRules, NumberedCollectionIsJudgedOnTheSeriesCell) {
    TestMatcher matcher;
    CandidateItem item = make_item("はるか文芸コレクション", 12);
    // Tells the matcher that the number belongs to the collection in the series cell. The title
    // cell 星屑の庭 has neither the item's series nor a number, so judging the title could not accept
    // this hit.
    item.volume_in_series = true;
    const auto cells = result_cells("星屑の庭", "はるか文芸コレクション 12");
    const auto [accepted, reason] = matcher._candidate_result_match_reason(item, joined_cells(cells), cells);
    EXPECT_TRUE(accepted);
    // A reason of its own shows that the series column decided. The hit helper for the table
    // counts this reason as an acceptance too.
    EXPECT_EQ(reason, CandidateMatcher::SERIES_COLUMN_AND_SUFFIX_VOLUME_MATCH);

    // Same title, but number 11 in the series cell where 12 is wanted. The reason is
    // volume_mismatch and not title_not_matched, so the series cell is used for refusals as well.
    const auto other = result_cells("星屑の庭", "はるか文芸コレクション 11");
    EXPECT_EQ(matcher._candidate_result_match_reason(item, joined_cells(other), other).second, "volume_mismatch");
}

// ------------------------------------------------------------------------------------------------
// Invariants over generated titles.

struct GeneratedTitle {
    // The finished title that is given to the matcher. The other two fields record what was put
    // into it, so the test knows the right answer without parsing the text.
    std::string text;
    int volume;
    std::string marker; // edition marker written into the title, or empty
};

// Builds titles from a series, a separator, a volume form and a tail, and adds an edition marker
// to about a third of them. Every combination without a marker must be readable at its own volume,
// because the test demands a match for each; check that before adding an entry to a list.
std::vector<GeneratedTitle> generate_titles(const std::string& series, unsigned seed, int count) {
    // The empty separator puts the volume form directly after the series, as in "星屑の庭第3巻".
    const std::vector<std::string> separators = {" ", "　", "・", "", " : ", " - ", "、"};
    // The token {v} takes the volume in ASCII digits and {V} takes it in full-width digits. In
    // "{v}/12" the volume is the numerator, and in "1/2 {v}" it is the number after the fraction.
    // "0{v}" gives 012 for volume 12.
    const std::vector<std::string> forms = {"{v}",
                                            "第{v}巻",
                                            "{v}巻",
                                            "巻{v}",
                                            "vol.{v}",
                                            "Vol. {v}",
                                            "VOLUME {v}",
                                            "#{v}",
                                            "0{v}",
                                            "{v}/12",
                                            "1/2 {v}",
                                            "第{v}号",
                                            "巻ノ{v}",
                                            "{V}"};
    // Several tails carry numbers of their own, such as 105, 2019 and 2021. They come after the
    // volume and must not be read in its place.
    const std::vector<std::string> tails = {"",
                                            " (はるかコミックス)",
                                            " / 山田花子 作",
                                            " (2019)",
                                            " (新版)",
                                            " はるかコミックス 105",
                                            " / 黒田一郎著 はるか書房 2021",
                                            " ZQ COMICS"};
    // The fixed seed gives the same sequence of draws on each run, so a title that fails can be
    // produced again.
    std::mt19937 rng(seed);
    // Returns a reference into the given list, so the list must outlive the use. The explicit
    // return type keeps the lambda from copying the element. An empty list would mean a remainder
    // by zero.
    auto pick = [&](const auto& list) -> const auto& {
        return list[rng() % list.size()];
    };
    std::vector<GeneratedTitle> out;
    for (int i = 0; i < count; ++i) {
        // Gives volumes from 1 to 40. Zero is left out because a target volume of 0 is refused as
        // invalid.
        const int volume = 1 + static_cast<int>(rng() % 40);
        // A copy, since the token in it is replaced below and the list must stay as it is for the
        // next title.
        std::string form = pick(forms);
        const std::string ascii = std::to_string(volume);
        std::string wide;
        for (char ch : ascii) {
            // A full-width digit takes three bytes in UTF-8, so the digit's value times three is
            // its offset. For '7' this takes bytes 21 to 23, which are ７. Volume 12 gives １２.
            wide += std::string("０１２３４５６７８９").substr(static_cast<std::size_t>(ch - '0') * 3, 3);
        }
        // Each form holds only one of the two tokens, so one of the passes finds nothing and
        // leaves the form unchanged.
        for (const auto& [token, value] : {std::pair<std::string, std::string>{"{v}", ascii}, {"{V}", wide}}) {
            // Searches from the start after each replacement. This ends because the inserted
            // digits cannot contain a token.
            for (auto pos = form.find(token); pos != std::string::npos; pos = form.find(token)) {
                form.replace(pos, token.size(), value);
            }
        }
        GeneratedTitle t{series + pick(separators) + form + pick(tails), volume, ""};
        if (rng() % 3 == 0) {
            // The markers come from the matcher's own list, so a marker added there is tried here
            // without a change to this test.
            t.marker = pick(CandidateMatcher::EDITION_MARKERS);
            // Puts the marker in one of four places: before the volume, at the end, at the end in
            // parentheses, or before the series.
            switch (rng() % 4) {
            case 0:
                // Rebuilds the title from its parts, so the separator and tail drawn before are
                // lost. The marker has to stand between series and volume, which cannot be had by
                // adding to either end.
                t.text = series + " " + t.marker + " " + form;
                break;
            case 1:
                t.text += " " + t.marker;
                break;
            case 2:
                t.text += " (" + t.marker + ")";
                break;
            default:
                t.text = t.marker + " " + t.text;
                break;
            }
        }
        out.push_back(std::move(t));
    }
    return out;
}

// The edition rule written out plainly: a marker in the key of the prepared text that the key of
// the item's prepared words lacks.
bool literal_edition_conflict(const CandidateItem& item, const std::string& text) {
    // Text and item words go through the same preparation and the same key function, so
    // differences in width, case or spacing cannot make a marker look absent on one side.
    const std::string text_key = series_title_comparison_key(CandidateMatcher::_normalize_candidate_text(text));
    // Five fields can name an edition. The spaces between them keep the words apart during
    // preparation.
    const std::string words_key = series_title_comparison_key(
        CandidateMatcher::_normalize_candidate_text(item.keyword1 + " " + item.keyword2 + " " + item.series_name + " " +
                                                    item.edition_label + " " + item.reference_title));
    for (const std::string& marker : CandidateMatcher::EDITION_MARKERS) {
        const std::string key = series_title_comparison_key(marker);
        // A conflict needs the marker in the text and not in the item's words. If the item is 星屑の庭
        // 完全版, a text with 完全版 is no conflict, while for a plain 星屑の庭 it is one as soon as 完全版 is
        // in the list.
        if (text_key.find(key) != std::string::npos && words_key.find(key) == std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(CandidateMatchRules, InvariantsOverGeneratedTitles) {
    TestMatcher matcher;
    // Counts the matches so that the end of the test can show that the conditional checks really
    // ran.
    int matched_count = 0;
    int marker_count = 0;
    for (const std::string series : {"星屑の庭", "Star Road", "蒼天のアルカディア", "はるか 探偵社"}) {
        // The byte length of the series is added to the seed: 12, 9, 27 and 19 for the four names.
        // Each series therefore draws its own sequence, with 400 titles each and 1600 in all.
        for (const GeneratedTitle& t : generate_titles(series, 20261220u + static_cast<unsigned>(series.size()), 400)) {
            SCOPED_TRACE(t.text);
            // The first target is the right volume and the other three are wrong. Volume 7 is
            // tried with 7, 8, 6 and 70. Volume 1 takes 40 in place of 0, which would be refused
            // as invalid and test nothing about reading. The tenfold target catches a reader that
            // adds a zero to the number.
            for (const int target : {t.volume, t.volume + 1, t.volume > 1 ? t.volume - 1 : 40, t.volume * 10}) {
                const CandidateItem item = make_item(series, target);
                const CandidateMatchDecision d = matcher._candidate_existing_match_decision(item, t.text);
                // Judges the same text as a search hit without cells, so both ways into the
                // matcher are held to the same limits.
                const bool hit = matcher._candidate_result_matches(item, t.text);
                // A match never reads a volume other than the target.
                if (d.matched) {
                    // Checks the volume the matcher says it read, while the next line checks the
                    // volume that was written into the title. Both are needed, since the reported
                    // volume could simply be the target.
                    EXPECT_EQ(d.existing_volume, target);
                    EXPECT_EQ(target, t.volume) << "target " << target;
                    ++matched_count;
                }
                if (hit) {
                    EXPECT_EQ(target, t.volume) << "target " << target;
                }
                // A title carrying an edition marker absent from the item's words never matches.
                if (!t.marker.empty()) {
                    EXPECT_FALSE(d.matched) << "marker " << t.marker;
                    EXPECT_FALSE(hit) << "marker " << t.marker;
                    EXPECT_FALSE(matcher._candidate_cart_row_matches(item, t.text));
                    // Counts once for each target, so a title with a marker adds four.
                    ++marker_count;
                }
            }
            // The decision's key of the text is the comparison key of the text.
            EXPECT_EQ(
                matcher._candidate_existing_match_decision(make_item(series, t.volume), t.text).existing_normalized,
                CandidateMatcher::_normalize_candidate_match_key(t.text));
            // The edition check finds every marker the plain rule finds, and more only where a
            // parenthesised marker was taken for a reading.
            const bool ours = matcher._has_conflicting_candidate_edition(make_item(series, t.volume), t.text);
            // The same item and text judged by the plain rule above. The matcher may find more
            // conflicts than this rule but may not miss one that it finds.
            const bool plain = literal_edition_conflict(make_item(series, t.volume), t.text);
            EXPECT_TRUE(ours || !plain);
            // After the check above, a difference can only mean that the matcher alone saw a
            // conflict. That is accepted only for a text with an opening parenthesis.
            if (ours != plain) {
                EXPECT_NE(t.text.find("("), std::string::npos);
            }
            // The plain forms without a marker are all found at their own volume.
            if (t.marker.empty()) {
                // The other checks only forbid wrong matches, and a matcher that refused
                // everything would pass them. This one demands the match at the right volume.
                EXPECT_TRUE(matcher._candidate_existing_match_decision(make_item(series, t.volume), t.text).matched);
            }
        }
    }
    // About two thirds of the 1600 titles have no marker and match at one target each, so roughly
    // 1070 matches are expected. About 530 marked titles with four targets give roughly 2100
    // marker checks. Both limits lie well below that, and fail if the generator stops producing
    // one of the kinds.
    EXPECT_GT(matched_count, 800);
    EXPECT_GT(marker_count, 800);
}

// ------------------------------------------------------------------------------------------------
// Decision logging.

TEST(CandidateMatchLogging, NormalModeWritesOnlyNotableDecisions) {
    TestMatcher matcher;
    std::vector<std::string> lines;
    // The callback refers to the local vector, so it may be used only while this test body runs.
    const LogCallback log = [&](const std::string& line) { lines.push_back(line); };
    const CandidateItem item = make_item("星屑の庭", 3);

    // Four decisions follow and only two leave a line: the match and the volume mismatch. A title
    // of another series and an item with an invalid volume are passed over in silence, as they
    // would fill the log.
    EXPECT_TRUE(matcher._candidate_matches_existing_title(item, "星屑の庭 3", log));
    EXPECT_FALSE(matcher._candidate_matches_existing_title(item, "月影のソナタ 3", log));
    EXPECT_FALSE(matcher._candidate_matches_existing_title(item, "星屑の庭 13", log));
    EXPECT_FALSE(matcher._candidate_matches_existing_title(make_item("星屑の庭", 0), "星屑の庭 3", log));
    // Uses ASSERT because the lines are indexed next, and a missing one would be read past the end
    // of the vector.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "[照合DEBUG] result=match reason=series_and_volume_match candidate_volume=3 "
              "existing_volume=3 series_match_mode=exact");
    EXPECT_EQ(lines[1],
              "[照合DEBUG] result=no_match reason=volume_mismatch candidate_volume=3 "
              "existing_volume=13 series_match_mode=exact");

    // Without a callback nothing is written and nothing fails.
    EXPECT_TRUE(matcher._candidate_matches_existing_title(item, "星屑の庭 3"));
}

TEST(CandidateMatchLogging, DebugModeWritesEveryDecisionWithItsTexts) {
    TestMatcher matcher;
    // Only the debug flag differs from the normal mode test. The same kind of decision, a title of
    // another series, wrote nothing there.
    matcher.debug = true;
    std::vector<std::string> lines;
    const LogCallback log = [&](const std::string& line) { lines.push_back(line); };
    const std::string long_title = "月影のソナタ " + std::string(300, 'a');
    EXPECT_FALSE(matcher._candidate_matches_existing_title(make_item("星屑の庭", 3), long_title, log));
    // The summary line comes first, then one line each for the raw candidate, its key and the key
    // of the text.
    ASSERT_EQ(lines.size(), 4u);
    // A volume that was not read is written as None, so the field is present in the line either
    // way.
    EXPECT_EQ(lines[0],
              "[照合DEBUG] result=no_match reason=series_not_contained candidate_volume=3 "
              "existing_volume=None series_match_mode=none");
    EXPECT_EQ(lines[1], "[照合DEBUG] candidate_raw=\"星屑の庭 3巻\"");
    EXPECT_EQ(lines[2], "[照合DEBUG] candidate_norm=\"星屑の庭\"");
    // The key is cut to 220 characters: six for 月影のソナタ, whose following space is not in the key,
    // and 214 letters. The limit counts characters and not bytes, as the six take 18 bytes.
    EXPECT_EQ(lines[3], "[照合DEBUG] existing_norm=\"月影のソナタ" + std::string(214, 'a') + "\"");
}

// ------------------------------------------------------------------------------------------------
// Safety settings.

TEST(CandidateSafetySettingsTest, OnlyTheBooleanTrueTurnsASettingOn) {
    struct Row {
        // Written under both keys at once, so each row shows how one value affects two settings
        // with different defaults.
        nlohmann::ordered_json value; // null: key missing
        bool strict;
        bool without_expected;
    };
    // The first row gives the defaults: strict matching off, reservation without expected series
    // on. A value of the wrong type does not fall back to the default but counts as false, which
    // is why "true" and 1 turn the second setting off.
    const std::vector<Row> rows = {
        {nullptr, false, true},
        {true, true, true},
        {false, false, false},
        {"true", false, false},
        {1, false, false},
        {"1", false, false},
        {nlohmann::ordered_json::array({true}), false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value.dump());
        nlohmann::ordered_json config = nlohmann::ordered_json::object();
        // Null marks the row where the keys are left out. It is not stored, so a null value in a
        // configuration is not covered here.
        if (!row.value.is_null()) {
            config["enable_strict_candidate_series_matching"] = row.value;
            config["allow_reservation_without_expected_series"] = row.value;
        }
        const CandidateSafetySettings s = CandidateMatcher::read_candidate_safety_settings(config);
        EXPECT_EQ(s.enable_strict_candidate_series_matching, row.strict);
        EXPECT_EQ(s.allow_reservation_without_expected_series, row.without_expected);
        // Its key is not set in any row, so this holds the default, and shows that the other two
        // settings do not turn it on.
        EXPECT_FALSE(s.allow_ambiguous_single_candidate_reservation);
    }
}

TEST(CandidateSafetySettingsTest, AmbiguousSelectionNeedsStrictMatching) {
    TestMatcher matcher;
    EXPECT_FALSE(matcher._allow_ambiguous_candidate_selection());
    matcher.config["allow_ambiguous_single_candidate_reservation"] = true;
    // The first method reports the setting as configured, the second whether it takes effect. They
    // differ here because strict matching is still off.
    EXPECT_TRUE(matcher._allow_ambiguous_single_candidate_reservation());
    EXPECT_FALSE(matcher._allow_ambiguous_candidate_selection());
    // A text is not the boolean true, so strict matching stays off and the selection stays
    // refused.
    matcher.config["enable_strict_candidate_series_matching"] = "yes";
    EXPECT_FALSE(matcher._allow_ambiguous_candidate_selection());
    matcher.config["enable_strict_candidate_series_matching"] = true;
    EXPECT_TRUE(matcher._allow_ambiguous_candidate_selection());

    // The live configuration is read each time, so a re-assigned configuration takes effect.
    matcher.config = nlohmann::ordered_json::object();
    // The new configuration has no keys, so both settings are back at their defaults, although
    // strict matching was on a moment ago.
    EXPECT_FALSE(matcher._strict_candidate_series_matching());
    EXPECT_TRUE(matcher._allow_reservation_without_expected_series());
}

TEST(CandidateSafetySettingsTest, SafetyRecordIsWrittenOncePerProcess) {
    // The once-only mark is shared by all matchers in the process. This test needs to make the
    // first call, so another test in the same process that calls _audit_safety_settings_once
    // earlier would leave first.audits empty.
    TestMatcher first;
    first.config["enable_strict_candidate_series_matching"] = true;
    first.config["allow_ambiguous_single_candidate_reservation"] = true;
    first.config["allow_reservation_without_expected_series"] = false;
    first._audit_safety_settings_once();
    ASSERT_EQ(first.audits.size(), 1u);
    EXPECT_EQ(first.audits[0].level, "INFO");
    EXPECT_EQ(first.audits[0].event, "safety_settings");
    // Compares the dumped text, so the order of the keys is checked too. The effective value is
    // true because strict matching and the ambiguous setting are both on. The last key is not
    // configured here and shows its default, true.
    EXPECT_EQ(first.audits[0].fields.dump(),
              R"({"enable_strict_candidate_series_matching":true,"allow_ambiguous_single_candidate_reservation":true,)"
              R"("effective_ambiguous_single_candidate_reservation":true,"allow_reservation_without_expected_series":)"
              R"(false,"enable_ordered_candidate_auto_reservation":true})");

    // A new matcher with another configuration still writes nothing, so the mark does not depend
    // on the object or on its settings.
    TestMatcher second;
    second._audit_safety_settings_once();
    first._audit_safety_settings_once();
    EXPECT_TRUE(second.audits.empty());
    EXPECT_EQ(first.audits.size(), 1u);
}

// ------------------------------------------------------------------------------------------------
// Search-hit helpers.

TEST(CandidateResultHelpers, EditionKey) {
    EXPECT_EQ(CandidateMatcher::_normalize_candidate_edition_key("ジャンプ・コミックス"),
              CandidateMatcher::_normalize_candidate_edition_key("ジャンプコミックス"));
    // A number at the end of the label is a serial number within the imprint and is dropped, so
    // all volumes of one imprint share a key. The next line shows the same for full-width text
    // without a space.
    EXPECT_EQ(CandidateMatcher::_normalize_candidate_edition_key("KCDX 1234"), "kcdx");
    EXPECT_EQ(CandidateMatcher::_normalize_candidate_edition_key("ＫＣＤＸ１２"), "kcdx");
    EXPECT_EQ(CandidateMatcher::_normalize_candidate_edition_key("ZQ COMICS - Special."), "zqcomicsspecial");
    // There is no number to drop here, and the text after the Latin letters stays in the key.
    EXPECT_EQ(CandidateMatcher::_normalize_candidate_edition_key("KCDXコミックス"), "kcdxコミックス");
    // A combining mark or a joiner is no word character, so the serial number before it still ends
    // a word and is dropped; the key is the one the workbook stores for the same label.
    for (const char* label : {"KCDX 12\u0301", "KCDX 12\u200d", "KCDX 12ー", "KCDX 1234"}) {
        EXPECT_EQ(CandidateMatcher::_normalize_candidate_edition_key(label), SeriesAnalysis::_edition_key(label))
            << label;
    }
    // Only the number and the space go; the combining mark itself stays in the key, so this label
    // does not get the same key as plain KCDX.
    EXPECT_EQ(CandidateMatcher::_normalize_candidate_edition_key("KCDX 12\u0301"), "kcdx\u0301");
}

TEST(CandidateResultHelpers, EditionMatchWithoutExpectationAndOnEmptyHits) {
    TestMatcher matcher;
    const CandidateItem plain = make_item("星屑の庭", 3);
    // An item that names no edition accepts any hit, even one with no cells and no text.
    EXPECT_TRUE(matcher._candidate_edition_matches(plain, {}, ""));
    CandidateItem from_expected = make_item("星屑の庭", 3);
    // Only the expected series is set; keyword2 and the edition label stay empty. This shows that
    // the field alone is enough to demand an edition.
    from_expected.expected_series = "はるかコミックス";
    // The space in はるか コミックス does not count, since both labels are compared by their keys.
    EXPECT_TRUE(matcher._candidate_edition_matches(from_expected, {"星屑の庭 3", "はるか コミックス", "", ""}, ""));
    EXPECT_FALSE(matcher._candidate_edition_matches(from_expected, {"星屑の庭 3", "", "", ""}, "星屑の庭 3"));
    // A hit with no text at all shows no edition.
    EXPECT_FALSE(matcher._candidate_edition_matches(from_expected, {}, ""));
    // The expected key may also be the longer one.
    CandidateItem longer = make_item("星屑の庭", 3, "", "はるかコミックス・ワイド");
    EXPECT_TRUE(matcher._candidate_edition_matches(longer, {"はるかコミックス", "", "", ""}, ""));
}

TEST(CandidateResultHelpers, MetadataFromCellsOrFallback) {
    // With six cells the fallback text is not used. Runs of spaces, line breaks and full-width
    // spaces become one space, and the ends are trimmed.
    const CandidateResultMetadata full = CandidateMatcher::_candidate_result_metadata(
        {" 1 ", "図書", " 星屑の庭\n  3 ", "はるか　コミックス", "山田 花子", " はるか書房 "}, "ignored");
    EXPECT_EQ(full.title, "星屑の庭 3");
    EXPECT_EQ(full.series, "はるか コミックス");
    EXPECT_EQ(full.author, "山田 花子");
    EXPECT_EQ(full.publisher, "はるか書房");

    const std::string long_text = "  星屑の庭\t3 " + std::string(400, 'x');
    // Two cells are too few to hold a title, so the whole text is used as the title and the other
    // fields stay empty.
    const CandidateResultMetadata few = CandidateMatcher::_candidate_result_metadata({"1", "図書"}, long_text);
    // The title is cut to 240 characters after the spaces are cleaned up. The part "星屑の庭 3 " with
    // its final space takes 7 of them, which leaves 233 for the filler.
    EXPECT_EQ(few.title, "星屑の庭 3 " + std::string(240 - 7, 'x'));
    EXPECT_TRUE(few.series.empty() && few.author.empty() && few.publisher.empty());
}

TEST(CandidateResultHelpers, AuditRecordOfAJudgedHit) {
    TestMatcher matcher;
    const CandidateItem item = make_item("星屑の庭", 3, "はるかコミックス", "はるかコミックス");
    const auto cells = result_cells("星屑の庭 3", "はるかコミックス");
    matcher._audit_candidate_result(item, joined_cells(cells), true, "title_and_suffix_volume_match", cells);
    // Called without cells, so the title of the second record has to come from the text.
    matcher._audit_candidate_result(item, "星屑の庭 4", false, "volume_mismatch");
    ASSERT_EQ(matcher.audits.size(), 2u);
    EXPECT_EQ(matcher.audits[0].level, "DEBUG");
    EXPECT_EQ(matcher.audits[0].event, "candidate_search_result_evaluated");
    // The order of the keys matters in this comparison, because ordered JSON objects keep their
    // entries as a sequence.
    EXPECT_EQ(matcher.audits[0].fields,
              (nlohmann::ordered_json{{"candidate_id", item.candidate_id},
                                      {"extracted_title", "星屑の庭 3"},
                                      {"extracted_volume", 3},
                                      {"extracted_series", "はるかコミックス"},
                                      {"extracted_author", "山田 花子／著"},
                                      {"extracted_publisher", "はるか書房"},
                                      {"decision", "accepted"},
                                      {"reason", "title_and_suffix_volume_match"}}));
    // The text shows volume 4, but a rejected hit records an empty volume and not the number that
    // did not fit.
    EXPECT_EQ(matcher.audits[1].fields["extracted_volume"], "");
    EXPECT_EQ(matcher.audits[1].fields["extracted_title"], "星屑の庭 4");
    EXPECT_EQ(matcher.audits[1].fields["decision"], "rejected");
}

TEST(CandidateResultHelpers, CompactTitlePicksTheAcceptedRecordOfABlock) {
    TestMatcher matcher;
    const CandidateItem item = make_item("星屑の庭", 3);
    // Three records run together in one text, as when a page element covers several rows. Each
    // starts with a running number and the material type, and that is where they can be told
    // apart.
    const std::string block =
        "1 図書 星屑の庭 2 山田花子著 はるか書房 予約 2 図書 星屑の庭 3 山田花子著 はるか書房 予約 "
        "3 図書 星屑の庭 4 山田花子著";
    // The result starts at the running number of the accepted record and ends before that of the
    // next one, so the neighbours with volumes 2 and 4 are left out.
    EXPECT_EQ(matcher._compact_candidate_result_title(item, block), "2 図書 星屑の庭 3 山田花子著 はるか書房 予約");

    // No accepted record: the first 180 characters of the prepared text.
    const std::string other = "1 図書 星屑の庭 7 " + std::string(300, 'y');
    const std::string compact = matcher._compact_candidate_result_title(item, other);
    // The leading part "1 図書 星屑の庭 7 " is 12 characters long, counted as characters and not bytes,
    // so 168 of the 300 filler letters remain.
    EXPECT_EQ(compact, "1 図書 星屑の庭 7 " + std::string(180 - 12, 'y'));

    // A record longer than 180 characters is cut.
    const std::string long_record = "9 図書 星屑の庭 3 " + std::string(250, 'z');
    EXPECT_EQ(matcher._compact_candidate_result_title(item, long_record),
              "9 図書 星屑の庭 3 " + std::string(180 - 12, 'z'));
}

// ------------------------------------------------------------------------------------------------
// Candidate record.

TEST(CandidateItemRecord, IdIsStableAndMatchesSha256) {
    // Fixed values hold the id to its exact form of 12 hex digits. A change to how series, volume
    // and row are combined fails here, while comparing two computed ids would not show it.
    EXPECT_EQ(make_candidate_id("星屑の庭", 3, 5), "9461afa70a04");
    EXPECT_EQ(make_candidate_id("星屑の庭|はるかコミックス", 12, 40), "f8c4cc761f37");
    EXPECT_EQ(make_candidate_id("星屑の庭", 3, 5), make_candidate_id("星屑の庭", 3, 5));
    // The row is part of the id, so the same series and volume on two rows give two different
    // candidates.
    EXPECT_NE(make_candidate_id("星屑の庭", 3, 5), make_candidate_id("星屑の庭", 3, 6));
}

TEST(CandidateItemRecord, JsonRoundTripAndLooseVolumes) {
    CandidateItem item = make_item("星屑の庭", 3, "はるかコミックス", "はるかコミックス");
    // These fields are not set by make_item. Giving them values of their own means that a field
    // lost on the way through JSON shows up in the comparison below.
    item.order_group = "row-5";
    item.order_group_size = 2;
    item.volume_in_series = true;
    const nlohmann::ordered_json j = candidate_item_to_json(item);
    EXPECT_EQ(j.begin().key(), "row");
    // Compares JSON with JSON, so a field that is missing from the writer itself is not noticed
    // here.
    EXPECT_EQ(candidate_item_to_json(candidate_item_from_json(j)), j);

    // Whole numbers are accepted as integers, as text with spaces around it, or as 4.0. Everything
    // else becomes 0, including 3.5, which is not rounded, and true, which is not taken as 1. The
    // matcher then refuses volume 0 as invalid.
    for (const auto& [value, expected] : std::vector<std::pair<nlohmann::ordered_json, int>>{
             {3, 3}, {"3", 3}, {" 12 ", 12}, {4.0, 4}, {3.5, 0}, {"x", 0}, {"", 0}, {nullptr, 0}, {true, 0}}) {
        SCOPED_TRACE(value.dump());
        // The object holds a single key, so the reader must also cope with all other fields being
        // absent.
        EXPECT_EQ(candidate_item_from_json(nlohmann::ordered_json{{"target_volume", value}}).target_volume, expected);
    }
}

} // namespace
} // namespace shelfwise
