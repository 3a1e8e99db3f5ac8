// SPDX-License-Identifier: GPL-3.0-or-later
// The manager window's row rules: volume summaries, blocked rows, advisories, the state shown,
// exclusion reasons and the effective settings of a series.

#include "temp_data_folder.h"

#include <gtest/gtest.h>

#include <app/manager_rules.h>

namespace shelfwise::app {
namespace {

// Builds a row with the same key and row number unless a key is passed, so cases differ only in
// their cells. Each cell is stored as text under its column header, numbers such as "2" included.
catalog::CandidateEntry entry(std::map<std::string, std::string> cells, std::string key = "星屑の庭|") {
    catalog::CandidateEntry e;
    e.key = std::move(key);
    e.row = 4;
    for (auto& [h, v] : cells)
        e.values[h] = xlsx::CellValue::text(v);
    return e;
}

TEST(ManagerRules, Volumes) {
    // Volume numbers are sorted and deduplicated, then consecutive ones join into a range: 3, 4, 5
    // gives 3〜5, and two neighbours are enough (12〜13), while 5 and 3 stay apart as 3・5. Text with
    // no volume number still shows あり; only blank text gives the dash.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"星屑の庭 3巻, 星屑の庭 4巻, 星屑の庭 5巻", "3〜5巻"},
        {"5巻 3巻", "3・5巻"},
        {"3巻 3巻", "3巻"},
        {"第１２巻・第１３巻", "12〜13巻"}, // full-width digits
        {"3 巻と 10 巻", "3・10巻"},
        {"星屑の庭 上", "あり"},
        {"  ", "—"},
        {"", "—"},
        {"99999999999999999999巻", "999999999999999巻"}, // no overflow
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(volumes(text), shown) << text;
}

TEST(ManagerRules, BlockedAdvisoryAndState) {
    // The state text also labels a failed blocked check, and reasons is handed to candidate_state
    // as it stands rather than derived from the cells.
    struct Case {
        std::map<std::string, std::string> cells;
        bool ticked;
        std::string reasons;
        bool blocked;
        std::string state;
    };
    // Baseline row: volume 5 is on hold and volume 6 is next, so nothing blocks it and no advisory
    // applies.
    const std::map<std::string, std::string> ready = {
        {"次に予約する巻", "6"}, {"検索ワード1", "星屑の庭"}, {"現在の予約状況", "5巻(取置中)"}};
    // Works on a copy, so one case's overrides don't leak into the next. An empty override keeps
    // the header with empty text; it does not remove the cell.
    auto with = [&](std::map<std::string, std::string> extra) {
        auto cells = ready;
        for (auto& [h, v] : extra)
            cells[h] = v;
        return cells;
    };
    // A row is blocked when a volume is still waiting, whether 現在の予約状況 or, with that cell empty,
    // 状態 says so; a plain hold on volume 5 does not block. 対象巻なし wins even over a ticked row's
    // reason and loses its volume suffix.
    const std::vector<Case> cases = {
        {ready, false, "", false, "書誌照合前"},
        {with({{"状態", "未検索"}}), false, "", false, "未検索"},
        {with({{"現在の予約状況", "6巻(予約中)"}}),
         false,
         "",
         true,
         "予約待ちの巻あり（取置後に予約可・チェック保持）"},
        {with({{"現在の予約状況", "6巻(取置中・待ち)"}}),
         false,
         "",
         true,
         "予約待ちの巻あり（取置後に予約可・チェック保持）"},
        {with({{"現在の予約状況", ""}, {"状態", "予約待ち(6巻)"}}),
         false,
         "",
         true,
         "予約待ちの巻あり（取置後に予約可・チェック保持）"},
        {with({{"次に予約する巻", ""}}), false, "", false, "開始巻未設定"},
        {with({{"検索ワード1", ""}}), false, "", false, "検索用タイトル1が未入力"},
        // Reasons show only while ticked, and before the advisory.
        {with({{"次に予約する巻", ""}}), true, "次に予約する巻が未入力", false, "次に予約する巻が未入力"},
        {with({{"状態", "未検索"}}), false, "5巻は予約済み", false, "未検索"},
        {with({{"状態", "対象巻なし（6巻）"}}), true, "理由", false, "対象巻なし"},
    };
    for (const Case& c : cases) {
        const auto e = entry(c.cells);
        // The path names no real workbook, so the settings should reflect the row's cells and
        // defaults, not stored choices.
        const catalog::CandidateSettings s =
            catalog::effective_settings(e, catalog::CatalogPreferences("/nonexistent/book.xlsx"));
        EXPECT_EQ(candidate_blocked(e), c.blocked) << c.state;
        EXPECT_EQ(candidate_state(e, c.ticked, c.reasons, reservation_issue(e, s)), c.state);
    }
}

TEST(ManagerRules, ExclusionReasonsAreDistinctPerRowInFirstOrder) {
    // Row 4 repeats one reason across volumes 5 and 7, so it must appear once, in the place it was
    // first seen.
    const std::vector<SkippedCandidate> skipped = {{4, "A", "5", "5巻は予約済み"},
                                                   {5, "B", "1", "理由B"},
                                                   {4, "A", "6", "6巻は貸出中"},
                                                   {4, "A", "7", "5巻は予約済み"},
                                                   {6, "C", "2", ""}};
    const auto reasons = exclusion_reasons_by_row(skipped);
    EXPECT_EQ(reasons.at(4), "5巻は予約済み／6巻は貸出中");
    EXPECT_EQ(reasons.at(5), "理由B");
    // An empty reason creates no entry for its row, so callers must not assume that each skipped
    // row has a key; at() would throw here.
    EXPECT_EQ(reasons.count(6), 0u);
}

TEST(ManagerRules, StoredSettingsReplaceTheSheetsValues) {
    // Declared before the preferences so that it is destroyed after them.
    testing::TempDataFolder folder;
    const auto book = folder.root() / "book.xlsx";
    catalog::CatalogPreferences prefs(book);
    const auto e = entry({{"予約冊数", "2"},
                          {"予約ユーザー指定", "1000200030"},
                          {"候補区分", "補欠"},
                          {"検索ワード1", "星屑"},
                          {"検索ワード2", "ジャンプ"}});
    catalog::CandidateSettings s = catalog::effective_settings(e, prefs);
    EXPECT_EQ(s.count, "2");
    EXPECT_TRUE(s.bench);
    EXPECT_EQ(s.keyword2, "ジャンプ");
    // Only the given fields are overridden: keyword2 still comes from the sheet. A stored false or
    // empty string counts as a value, so it beats 補欠 and the sheet's card number, and the numeric
    // 3 is read back as "3".
    prefs.update({{"count", 3}, {"bench", false}, {"keyword1", "星屑の庭"}, {"card", ""}}, e.key);
    s = catalog::effective_settings(e, prefs);
    EXPECT_EQ(s.count, "3");
    EXPECT_FALSE(s.bench);
    EXPECT_EQ(s.keyword1, "星屑の庭");
    EXPECT_EQ(s.card, "") << "a stored empty card means automatic";
    EXPECT_EQ(s.keyword2, "ジャンプ");
    // Overrides belong to one series key; a different key with no cells gets the default count of
    // 1, not 3.
    EXPECT_EQ(catalog::effective_settings(entry({}, "other|"), prefs).count, "1");

    const auto settings = management_settings_of(prefs.data["series"]);
    // Asserted rather than expected, because the at() calls below would throw without this key.
    ASSERT_EQ(settings.count(e.key), 1u);
    EXPECT_EQ(*settings.at(e.key).count, "3");
    EXPECT_EQ(*settings.at(e.key).bench, false);
    // A field that was never stored stays empty, which is distinct from the stored false that
    // bench holds.
    EXPECT_FALSE(settings.at(e.key).checked.has_value());
}

} // namespace
} // namespace shelfwise::app
