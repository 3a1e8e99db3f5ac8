// SPDX-License-Identifier: GPL-3.0-or-later
// Candidate selection, result write-back, search reset, manager settings and bad input.

#include "candidate_test_support.h"

#include <foundation/errors.h>
#include <manager/catalog_preferences.h>

namespace shelfwise::testing {
namespace {

// Checks how ticked rows of the candidate sheet turn into reservation items and how outcomes,
// resets and manager settings get back into those rows. A test builds a workbook through a fetch,
// shapes a row with edit, runs a selection and compares the items with the skip reasons. Those
// reasons are state kept in em from the last selection, so reasons() has to be read right after
// the select() it belongs to. Outcomes are stored per volume in the row, and later selections
// depend on them. The failure tests compare the bytes of the workbook before and after a call.
class CandidateSelection : public CandidateTest {
protected:
    // One series 星屑の庭 at volume 3 (next 4), ticked, in a new workbook.
    void one_series() {
        // The error_code overloads keep a failed removal from throwing, so this setup can run
        // several times in one test, as the table in RowLevelSkipReasons needs.
        std::error_code ec;
        fs::remove(em.excel_path, ec);
        // Preferences live in a file of their own and are laid over the sheet by a fetch. Left in
        // place, they would carry settings from an earlier round into the new workbook.
        fs::remove(catalog::CatalogPreferences::path_for(em.excel_path), ec);
        fetch({loan("1001", "星屑の庭 3", "2024/5/15")});
        edit("星屑の庭", {{"予約する", "✓"}});
    }
    // With persist at true a selection may also write a new 状態 into the row. RowLevelSkipReasons
    // relies on this default when it reads the cell after select().
    std::vector<CandidateItem> select(bool persist = true) {
        return em.get_selected_reservation_candidates(CANDIDATE_LIB, persist);
    }
    // Joins volume and reason with one space. A row without a volume gives an empty first part, so
    // its text starts with a space, as in the first case of RowLevelSkipReasons.
    std::vector<std::string> reasons() const {
        std::vector<std::string> out;
        for (const auto& s : em.last_skipped_reservation_candidates)
            out.push_back(s.target_volume + " " + s.reason);
        return out;
    }
};

TEST_F(CandidateSelection, ItemsCarryTheRowsValues) {
    one_series();
    // Two volumes from start volume 4 must give 4 and 5. The spaces around 2002 show that the user
    // is trimmed before it reaches the item.
    edit("星屑の庭", {{"予約冊数", "2"}, {"予約ユーザー指定", " 2002 "}});
    const auto items = select();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].target_volume, 4);
    EXPECT_EQ(items[1].target_volume, 5);
    // The group name comes from the row and the size from the count, so the volumes of one row can
    // be recognised as a batch that belongs together.
    EXPECT_EQ(items[0].order_group, "row-" + std::to_string(items[0].row));
    EXPECT_EQ(items[0].order_group_size, 2);
    EXPECT_EQ(items[0].preferred_user, "2002");
    EXPECT_EQ(items[0].keyword1, "星屑の庭");
    EXPECT_EQ(items[0].series_key, "星屑の庭");
    EXPECT_EQ(items[0].status, "未検索");
    // The id is built from series key, volume and row, so the two volumes of this row get
    // different ids.
    EXPECT_EQ(items[0].candidate_id, make_candidate_id("星屑の庭", 4, items[0].row));
    EXPECT_EQ(items[0].candidate_id, select()[0].candidate_id) << "stable for the same key, volume and row";
    EXPECT_NE(items[0].candidate_id, items[1].candidate_id);
    EXPECT_TRUE(em.last_skipped_reservation_candidates.empty());
}

TEST_F(CandidateSelection, RowLevelSkipReasons) {
    struct Case {
        std::map<std::string, std::string> cells;
        std::string reason;
        std::string status_after; // empty: unchanged
    };
    // Each entry breaks a single rule. With both cells empty there is no volume to report, so the
    // reason begins with a space. The unconfirmed run at 09:00 falls on the same day as the test
    // clock, which starts at 2024/05/01 10:00. For the count, 11 is just above the limit of 10,
    // and TRUE must not pass as 1.
    const Case cases[] = {
        {{{"検索ワード1", ""}, {"次に予約する巻", ""}}, " 検索ワード1・次に予約する巻が未入力", "検索語要確認"},
        {{{"検索ワード1", ""}}, "4 検索ワード1が未入力", "検索語要確認"},
        {{{"状態", "予約待ちのため保留"}}, "4 予約待ちのため保留（取置中になるまで予約しません）", ""},
        {{{"状態", "検索結果なし"}}, "4 検索結果なし（検索済み。再確認する場合は「再検索する」）", ""},
        {{{"状態", "予約済"}, {"図書館結果タイトル", "1 図書 星屑の庭 4"}},
         "4 状態=予約済、図書館結果タイトルに4巻の確認結果あり（次に予約する巻の更新は「今すぐ取得」）",
         ""},
        {{{"状態", "予約未成立（一覧未反映）"}, {"最終処理日時", "2024/05/01 09:00"}},
         "4 予約成立を確認できなかったため、本日は再実行しません（2024/05/01 09:00）",
         ""},
        {{{"次に予約する巻", "abc"}},
         "abc 次に予約する巻は正の整数、予約冊数は1～10の整数で入力してください",
         "入力要確認"},
        {{{"予約冊数", "11"}}, "4 次に予約する巻は正の整数、予約冊数は1～10の整数で入力してください", "入力要確認"},
        {{{"予約冊数", "TRUE"}}, "4 次に予約する巻は正の整数、予約冊数は1～10の整数で入力してください", "入力要確認"},
    };
    for (const auto& c : cases) {
        // Starts again from a new workbook, because the cells edited for the previous case would
        // otherwise still be in the row.
        one_series();
        edit("星屑の庭", c.cells);
        // Read after the edit but before select(), since some cases set 状態 themselves and the
        // selection may rewrite it.
        const std::string before = cell("星屑の庭", "状態");
        EXPECT_TRUE(select().empty()) << c.reason;
        EXPECT_EQ(reasons(), std::vector<std::string>{c.reason});
        EXPECT_EQ(cell("星屑の庭", "状態"), c.status_after.empty() ? before : c.status_after) << c.reason;
    }
}

TEST_F(CandidateSelection, BatchWithAVolumeAlreadyReservedYieldsNothing) {
    // Calls fetch directly because one_series() offers no reservations.
    fetch({loan("1001", "星屑の庭 3", "2024/5/15")}, {reservation("1001", "星屑の庭 5", "取置中", "", "2024/5/20")});
    // The held volume 5 raised the series; set the row back to start at 4 for three volumes.
    edit("星屑の庭", {{"予約する", "✓"}, {"次に予約する巻", "4"}, {"予約冊数", "3"}});
    EXPECT_TRUE(select().empty());
    // The batch covers 4, 5 and 6. Volume 5 is held, which gives the first reason, and the gap
    // then drops the whole batch, which gives the second one with the range 4～6.
    EXPECT_EQ(reasons(),
              (std::vector<std::string>{"5 既に予約シートに存在",
                                        "4～6 順番予約の対象巻がそろわないため、まとまり全体を予約しません"}));
    // With a count of 1 there is no batch to keep together, so only the reason of the volume
    // remains, and the row as a whole is marked as out of scope.
    edit("星屑の庭", {{"予約冊数", "1"}, {"次に予約する巻", "5"}});
    EXPECT_TRUE(select().empty());
    EXPECT_EQ(reasons(), std::vector<std::string>{"5 既に予約シートに存在"});
    EXPECT_EQ(cell("星屑の庭", "状態"), "予約済のため対象外");
}

TEST_F(CandidateSelection, NotFoundIsRetriedOnlyWithChangedSearchWords) {
    one_series();
    // The outcome is stored for volume 4 together with the search words in force at this moment,
    // here 星屑の庭 and two empty ones.
    em.update_candidate_result(CANDIDATE_LIB, row("星屑の庭"), "検索結果なし", "", "1001", 4);
    edit("星屑の庭", {{"状態", "未検索"}}); // the row-level rule aside, the volume's outcome decides
    EXPECT_TRUE(select().empty());
    // The volume appears twice: reasons() puts the target volume in front, and the reason text
    // itself starts with 4巻.
    EXPECT_EQ(reasons(), std::vector<std::string>{"4 4巻：検索結果なし（検索済み。再確認する場合は「再検索する」）"});
    // Changing the second search word makes the words differ from the stored ones, so the old
    // outcome no longer blocks volume 4.
    edit("星屑の庭", {{"検索ワード2", "新装版"}});
    const auto items = select();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].keyword2, "新装版");
}

TEST_F(CandidateSelection, UnconfirmedTodayIsSkippedUntilTomorrow) {
    one_series();
    edit("星屑の庭", {{"予約冊数", "2"}});
    // Stamped with the test clock, 2024/05/01, which is what makes the outcome count as today's.
    em.update_candidate_result(CANDIDATE_LIB, row("星屑の庭"), "予約未成立（一覧未反映）", "", "1001", 4);
    const auto today = select();
    ASSERT_EQ(today.size(), 0u) << "volume 4 waits, so the batch of two waits";
    // Only the first reason is compared, since the batch may add one of its own after that of
    // volume 4.
    EXPECT_EQ(reasons().front(), "4 巻別結果: 予約未成立（一覧未反映）");
    // Only the clock moves to the next day, no cell is edited, so the date alone releases both
    // volumes.
    at(2024, 5, 2);
    EXPECT_EQ(select().size(), 2u);
}

TEST_F(CandidateSelection, ResultsPerVolumeDecideTheRow) {
    one_series();
    edit("星屑の庭", {{"予約冊数", "2"}});
    const int r = row("星屑の庭");
    em.update_candidate_result(CANDIDATE_LIB, r, "予約済", "1 図書 星屑の庭 4", "1001", 4);
    // One of two volumes is done, so the row shows the count and the state of each volume; volume
    // 5 has no outcome yet and reads 未処理.
    EXPECT_EQ(cell("星屑の庭", "状態"), "一部予約済 (1/2冊) 4巻:予約済 / 5巻:未処理");
    em.update_candidate_result(CANDIDATE_LIB, r, "予約済", "1 図書 星屑の庭 5", "2002", 5);
    EXPECT_EQ(cell("星屑の庭", "状態"), "予約済");
    // Titles of the two volumes are joined with a line break and the users with a slash, in the
    // order in which the results came in.
    EXPECT_EQ(cell("星屑の庭", "図書館結果タイトル"), "1 図書 星屑の庭 4\n1 図書 星屑の庭 5");
    EXPECT_EQ(cell("星屑の庭", "実行ユーザー"), "1001 / 2002");
    EXPECT_EQ(cell("星屑の庭", "最終処理日時"), "2024/05/01 10:00");
    const std::string outcomes = cell("星屑の庭", "巻別予約結果");
    // rfind with position 0 tests for a prefix. The text is compared literally, so key order and
    // spacing of the stored JSON are part of the check, and volume 4 has to stand before volume 5.
    EXPECT_EQ(outcomes.rfind(
                  "{\"4\": {\"status\": \"予約済\", \"user_id\": \"1001\", \"processed_at\": \"2024/05/01 10:00\", "
                  "\"search_signature\": [\"星屑の庭\", \"\", \"\"]}, \"5\": ",
                  0),
              0u)
        << outcomes;

    // A new workbook, so that the outcomes of volumes 4 and 5 don't take part in the row status.
    // The long outcome with its bracketed explanation is shortened to 対象巻なし in the row.
    one_series();
    em.update_candidate_result(
        CANDIDATE_LIB, row("星屑の庭"), "対象巻なし（未刊・所蔵なし・シリーズ最終巻の可能性）", "", "1001", 4);
    EXPECT_EQ(cell("星屑の庭", "状態"), "対象巻なし");
}

TEST_F(CandidateSelection, ResetKeepsDoneOutcomesAndReopensTheRest) {
    one_series();
    edit("星屑の庭", {{"予約冊数", "2"}});
    const int r = row("星屑の庭");
    em.update_candidate_result(CANDIDATE_LIB, r, "予約済", "1 図書 星屑の庭 4", "1001", 4);
    em.update_candidate_result(CANDIDATE_LIB, r, "検索結果なし", "", "1001", 5);
    // The reset takes row numbers. It keeps the 予約済 outcome of volume 4 and deletes the 検索結果なし of
    // volume 5, so the key "5" disappears from the stored outcomes.
    em.reset_candidate_search_results(CANDIDATE_LIB, {r});
    EXPECT_EQ(cell("星屑の庭", "状態"), "一部予約済（再検索待ち）");
    EXPECT_EQ(cell("星屑の庭", "巻別予約結果").find("\"5\""), std::string::npos);
    const auto items = select();
    ASSERT_EQ(items.size(), 0u) << "volume 4 is done, so the batch of two is incomplete";
    // Starting at 5 with a count of 1 leaves the finished volume 4 out, and volume 5 can be
    // searched again.
    edit("星屑の庭", {{"予約冊数", "1"}, {"次に予約する巻", "5"}});
    EXPECT_EQ(select().size(), 1u);
}

TEST_F(CandidateSelection, ManagementSettingsAndTheirErrors) {
    one_series();
    // The first map holds the settings per series, the second the next volume per series. Both are
    // applied in one call.
    em.save_management_settings(CANDIDATE_LIB,
                                {{"星屑の庭",
                                  [] {
                                      ManagementSettings s;
                                      s.checked = false;
                                      s.count = "3";
                                      s.card = "2002";
                                      s.keyword2 = "新装版";
                                      s.bench = true;
                                      return s;
                                  }()}},
                                {{"星屑の庭", "7"}});
    EXPECT_EQ(cell("星屑の庭", "予約する"), "");
    EXPECT_EQ(cell("星屑の庭", "予約冊数"), "3");
    EXPECT_EQ(cell("星屑の庭", "予約ユーザー指定"), "2002");
    EXPECT_EQ(cell("星屑の庭", "検索ワード2"), "新装版");
    EXPECT_EQ(cell("星屑の庭", "候補区分"), "補欠");
    EXPECT_EQ(cell("星屑の庭", "次に予約する巻"), "7");

    const std::string before = file_bytes(em.excel_path);
    try {
        // The settings map is empty here, so the unknown series in the map of next volumes is
        // enough to make the call fail.
        em.save_management_settings(CANDIDATE_LIB, {}, {{"知らない作品", "2"}});
        ADD_FAILURE();
    } catch (const AppError& e) {
        EXPECT_STREQ(e.what(), "編集中の候補がExcelにありません。画面を開き直して確認してください。");
    }
    edit_workbook([](xlsx::Workbook& wb) { wb.remove_sheet("予約候補"); });
    // Taken after the sheet was removed, because that edit changes the file itself; the comparison
    // below is about the failing call only.
    const std::string without_sheet = file_bytes(em.excel_path);
    try {
        em.save_management_settings(CANDIDATE_LIB, {});
        ADD_FAILURE();
    } catch (const AppError& e) {
        EXPECT_STREQ(e.what(), "予約候補シートがありません。今すぐ取得で作成してください。");
    }
    EXPECT_EQ(file_bytes(em.excel_path), without_sheet) << "nothing saved";
    (void)before;
}

// Bad input never saves anything: the workbook keeps its bytes.
TEST_F(CandidateSelection, BadInputFailsWithTheMessagesAndSavesNothing) {
    one_series();
    edit("星屑の庭", {{"巻別予約結果", "{broken"}});
    std::string before = file_bytes(em.excel_path);
    // Captures before by reference, so it must be read again after each edit and ahead of the next
    // call. Messages are compared as a prefix, which lets an error add details at its end.
    auto expect_failure = [&](const std::function<void()>& call, const std::string& message) {
        try {
            call();
            ADD_FAILURE() << "no failure, wanted " << message;
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
        }
        EXPECT_EQ(file_bytes(em.excel_path), before) << message;
    };
    const std::string invalid = "巻別予約結果が不正です。取得データを確認してください。";
    expect_failure([&] { select(); }, invalid);
    expect_failure([&] { fetch({loan("1001", "星屑の庭 3", "2024/5/15")}); }, invalid);
    expect_failure([&] { em.update_candidate_result(CANDIDATE_LIB, row("星屑の庭"), "予約済", "", "1001", 4); },
                   invalid);
    // This is well-formed JSON but a list, while outcomes are an object keyed by volume, so it
    // must fail like the broken text.
    edit("星屑の庭", {{"巻別予約結果", "[1, 2]"}});
    before = file_bytes(em.excel_path);
    expect_failure([&] { select(); }, invalid);

    // The outcomes are emptied first, so that the failure now comes from the volume and not from
    // the earlier damage.
    edit("星屑の庭", {{"巻別予約結果", ""}, {"次に予約する巻", "abc"}});
    before = file_bytes(em.excel_path);
    expect_failure([&] { em.update_candidate_result(CANDIDATE_LIB, row("星屑の庭"), "予約済", "", "1001", 4); },
                   "正の整数を入力してください");
    edit("星屑の庭", {{"次に予約する巻", "4"}, {"予約冊数", "11"}});
    before = file_bytes(em.excel_path);
    expect_failure([&] { em.update_candidate_result(CANDIDATE_LIB, row("星屑の庭"), "予約済", "", "1001", 4); },
                   "入力値が範囲外です");

    const fs::path prefs = catalog::CatalogPreferences::path_for(em.excel_path);
    // The month count fails at 0, at 25 and for a boolean. Text that isn't JSON, or a series entry
    // that is a number, gives the other message.
    const std::pair<const char*, const char*> broken[] = {
        {"{\"history_months\": 0}", catalog::HISTORY_MONTHS_MESSAGE},
        {"{\"history_months\": 25}", catalog::HISTORY_MONTHS_MESSAGE},
        {"{\"history_months\": true}", catalog::HISTORY_MONTHS_MESSAGE},
        {"not json at all", catalog::BROKEN_PREFERENCES_MESSAGE},
        {"{\"series\": 3}", catalog::BROKEN_PREFERENCES_MESSAGE},
    };
    // Makes the row valid again, so the failures in the loop come from the preferences file alone.
    edit("星屑の庭", {{"予約冊数", "1"}});
    before = file_bytes(em.excel_path);
    for (const auto& [content, message] : broken) {
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before the next call reads it. Opening it also truncates what the previous round wrote.
        std::ofstream(prefs) << content;
        expect_failure([&] { fetch({loan("1001", "星屑の庭 3", "2024/5/15")}); }, message);
        expect_failure([&] { em.refresh_reservation_candidates(CANDIDATE_LIB); }, message);
    }
    fs::remove(prefs);
    // Asks to persist while passing in a workbook of the caller's own, which ends in ValueError.
    // The preview test passes false together with its workbook.
    EXPECT_THROW(em.get_selected_reservation_candidates(CANDIDATE_LIB,
                                                        true,
                                                        std::nullopt,
                                                        std::nullopt,
                                                        std::nullopt,
                                                        [&] {
                                                            // Static, because the lambda returns a pointer that
                                                            // is still used after it has ended.
                                                            static xlsx::Workbook wb;
                                                            return &wb;
                                                        }()),
                 ValueError);
}

TEST_F(CandidateSelection, PreviewWorkbookAndOverridesLeaveTheFileAlone) {
    one_series();
    const std::string before = file_bytes(em.excel_path);
    xlsx::Workbook preview = workbook();
    // The overrides replace cells for this selection only: the count of 2 gives two items and the
    // changed first search word shows up in them, while the file keeps its bytes.
    const auto items =
        em.get_selected_reservation_candidates(CANDIDATE_LIB,
                                               false,
                                               std::vector<std::string>{"星屑の庭"},
                                               std::map<std::string, std::map<std::string, std::string>>{
                                                   {"星屑の庭", {{"予約冊数", "2"}, {"検索ワード1", "ほしくず"}}}},
                                               std::nullopt,
                                               &preview);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].keyword1, "ほしくず");
    EXPECT_EQ(file_bytes(em.excel_path), before);
}

} // namespace
} // namespace shelfwise::testing
