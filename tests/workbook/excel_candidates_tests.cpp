// SPDX-License-Identifier: GPL-3.0-or-later
// Candidate sheet regeneration: the series a fetch offers, what survives from one fetch to the next.

#include "candidate_test_support.h"

#include <foundation/errors.h>

namespace shelfwise::testing {
namespace {

// Checks how a fetch rebuilds the candidate sheet from loans, reservations and the reading
// history, and what it carries over from the previous sheet and the preferences file. Most tests
// fetch, change the row or move the clock, fetch again and read the cells of the new sheet. The
// next volume is derived from the volumes a household has read, borrowed or reserved, unless an
// unfinished batch holds the row at its start. Summary counts stay in em after a generation and
// describe the latest one. The last tests call the title and number helpers directly, without a
// workbook.
class CandidateSheet : public CandidateTest {};

TEST_F(CandidateSheet, OneRowPerSeriesWithEvidenceAndDefaults) {
    fetch({loan("1001", "星屑の庭 3", "2024/5/15"),
           loan("1001", "星屑の庭 2", "2024/5/15"),
           loan("2002", "月の舟 1", "2024/5/20")},
          {reservation("1001", "風の丘 7", "待ち", "3"), reservation("1001", "星屑の庭 4", "取置中", "", "2024/5/9")});
    EXPECT_EQ(names(), (std::vector<std::string>{"星屑の庭", "月の舟", "風の丘"}));
    EXPECT_EQ(em.last_candidate_count, 3);
    // Loans of 2 and 3 and the held volume 4 make 4 the last confirmed volume, so 5 is next.
    EXPECT_EQ(cell("星屑の庭", "最終確認巻"), "4");
    EXPECT_EQ(cell("星屑の庭", "次に予約する巻"), "5");
    EXPECT_EQ(cell("星屑の庭", "状態"), "未検索") << "a held volume does not block";
    EXPECT_EQ(cell("星屑の庭", "現在の予約状況"), "4巻 取置中(5/9まで) ID1001");
    EXPECT_EQ(cell("星屑の庭", "現在借りている本"), "3巻 返却5/15\n2巻 返却5/15");
    // Neighbouring volumes in the history are drawn together into one range.
    EXPECT_EQ(cell("星屑の庭", "最近履歴"), "2-3巻");
    EXPECT_EQ(cell("星屑の庭", "検索ワード1"), "星屑の庭");
    EXPECT_EQ(cell("星屑の庭", "予約冊数"), "1");
    EXPECT_EQ(cell("星屑の庭", "候補区分"), "予約候補");
    EXPECT_EQ(cell("風の丘", "状態"), "予約待ちのため保留");
    EXPECT_EQ(cell("風の丘", "現在の予約状況"), "7巻 待ち(3番) ID1001");
    // A waiting volume counts as well: 7 is reserved, so 8 is next, although the row stays on hold
    // until 7 is ready.
    EXPECT_EQ(cell("風の丘", "次に予約する巻"), "8");
    for (const auto& n : names())
        EXPECT_NE(n, "書名") << "header rows never become candidates";
    const auto& s = em.last_candidate_generation_summary;
    EXPECT_EQ(s.candidate_count, 3);
    // Counts the three loans that entered the history; the two reservations aren't part of it.
    EXPECT_EQ(s.history_source_count, 3);
    EXPECT_EQ(s.skipped_count, 0);

    const xlsx::Workbook wb = workbook();
    EXPECT_EQ(wb.sheet_names().front(), "予約候補");
    // The first cell of the sheet is a note, and the window it names runs back two months from the
    // fetch on 2024/05/01.
    const std::string note = wb.sheet("予約候補").value(1, 1).to_display_text();
    EXPECT_NE(note.find("最新の読書履歴から2か月分（2024/03/01〜2024/05/01）"), std::string::npos) << note;
}

// A title without a volume number still gets a row, but no next volume can be derived, so its
// status asks for a check of the search words and the summary counts it under series_parse_failed.
TEST_F(CandidateSheet, TitlesWithoutSeriesAreCountedAndSkipped) {
    fetch({loan("1001", "星屑の庭 3", "2024/5/15"), loan("1001", "単発の本", "2024/5/15")});
    EXPECT_EQ(names(), (std::vector<std::string>{"単発の本", "星屑の庭"})) << "a loan without volume still shows";
    EXPECT_EQ(cell("単発の本", "状態"), "検索語要確認") << "no next volume";
    EXPECT_EQ(em.last_candidate_generation_summary.skip_reasons.at("series_parse_failed"), 1);
}

// Several fetches of one household: the history grows, a volume is reserved, becomes ready for
// pickup, the next volume is offered, ticks and the bench outlive the history window, and the
// manager's preferences override the sheet.
TEST_F(CandidateSheet, SequenceOfFetches) {
    fetch({loan("1001", "星屑の庭 3", "2024/5/15"),
           loan("1001", "月の舟 2", "2024/5/15"),
           loan("2002", "風の丘 1", "2024/5/20")});
    EXPECT_EQ(cell("星屑の庭", "次に予約する巻"), "4");
    // Saved into the workbook here; the later fetches must carry the tick and the bench over to
    // each rebuilt sheet.
    em.save_management_settings(CANDIDATE_LIB, {{"星屑の庭", ticked()}, {"月の舟", benched()}});
    EXPECT_EQ(cell("星屑の庭", "予約する"), "✓");
    EXPECT_EQ(cell("月の舟", "候補区分"), "補欠");

    at(2024, 5, 8); // volume 4 reserved, still waiting
    fetch({loan("1001", "星屑の庭 3", "2024/5/15")}, {reservation("1001", "星屑の庭 4", "予約中", "2")});
    EXPECT_EQ(cell("星屑の庭", "予約する"), "✓");
    EXPECT_EQ(cell("星屑の庭", "状態"), "予約待ちのため保留");
    // Volume 4 is only waiting, yet it already moves the next volume to 5, so it can't be planned
    // a second time.
    EXPECT_EQ(cell("星屑の庭", "次に予約する巻"), "5");
    EXPECT_EQ(cell("星屑の庭", "図書館結果タイトル"), "");

    at(2024, 5, 15); // ready for pickup: the next volume is offered
    fetch({}, {reservation("1001", "星屑の庭 4", "取置中", "", "2024/5/20")});
    EXPECT_EQ(cell("星屑の庭", "状態"), "未検索");
    EXPECT_EQ(cell("星屑の庭", "次に予約する巻"), "5");
    EXPECT_EQ(cell("星屑の庭", "最近履歴"), "3巻") << "the history of May 1 and 8 is still inside the window";

    // A reservation run reports volume 5; the tick of 風の丘 is removed in the manager window.
    em.update_candidate_result(CANDIDATE_LIB, row("星屑の庭"), "予約済", "1 図書 星屑の庭 5", "1001", 5);
    EXPECT_EQ(cell("星屑の庭", "状態"), "予約済");
    em.save_management_settings(CANDIDATE_LIB, {{"風の丘", ticked()}});
    // Changes the preferences file only. The tick saved in the sheet just before stays there until
    // the next fetch lays the preferences over it.
    catalog::CatalogPreferences(em.excel_path).update({{"checked", false}}, "風の丘");

    at(2024, 5, 16); // the reservation list does not show volume 5: the confirmation is stale
    fetch({loan("1001", "星屑の庭 3", "2024/5/20")}, {reservation("1001", "星屑の庭 4", "取置中", "", "2024/5/20")});
    EXPECT_EQ(cell("星屑の庭", "状態"), "未検索");
    EXPECT_EQ(cell("星屑の庭", "図書館結果タイトル"), "");
    // Volume 5 was reported as 予約済, but this newer list holds only volume 4, so one confirmation
    // is taken back and the row can be searched again.
    EXPECT_EQ(em.last_candidate_generation_summary.stale_confirmation_count, 1);
    EXPECT_EQ(cell("風の丘", "予約する"), "") << "the preference wins over the sheet";

    at(2024, 8, 1); // the window follows the newest fetch with loans: a fetch with none moves nothing
    fetch({});
    EXPECT_EQ(names().size(), 3u);
    // Three loans on May 1, one on May 8 and one on May 16 make five. May 15 and August 1 had no
    // loans, so the window still ends at May 16 and all five are inside.
    EXPECT_EQ(em.last_candidate_generation_summary.history_source_count, 5);

    at(2024, 8, 2); // far past the history window: ticked and benched series stay, others go
    // This fetch has a loan and so moves the window to August, which leaves the rows of May
    // outside.
    fetch({loan("2002", "別の本 1", "2024/8/20")});
    // 風の丘 is gone because its tick was removed through the preferences and it was never benched.
    EXPECT_EQ(names(), (std::vector<std::string>{"別の本", "星屑の庭", "月の舟"}));
    EXPECT_EQ(cell("星屑の庭", "最終確認巻"), "3") << "the last confirmed volume of the saved row";
    EXPECT_EQ(cell("星屑の庭", "次に予約する巻"), "4");
    EXPECT_EQ(cell("星屑の庭", "予約する"), "✓");
    EXPECT_EQ(cell("月の舟", "候補区分"), "補欠");
    // Its only loan was volume 2, so the saved row alone still gives 3.
    EXPECT_EQ(cell("月の舟", "次に予約する巻"), "3");
    // Series kept by a tick or the bench don't add to this count; only the new loan does.
    EXPECT_EQ(em.last_candidate_generation_summary.history_source_count, 1);
}

// Rows of older files stand before the first fetch time and count by their return date; rows of a
// fetch before the cutoff stay out, the ones that follow it without a time of their own too.
TEST_F(CandidateSheet, HistoryWindowOverRowsWithoutAFetchTime) {
    // Creates the workbook with its sheets; the history rows are then replaced by hand below.
    fetch({loan("1001", "星屑の庭 3", "2024/5/15")});
    edit_workbook([](xlsx::Workbook& wb) {
        auto& history = wb.sheet("【中央図書館】読書履歴");
        history.delete_all_rows();
        const auto t = [](const char* s) { return xlsx::CellValue::text(s); };
        const xlsx::CellValue none;
        // The header has to come first, and the rows below follow its column order. Cells filled
        // with none are left empty.
        history.append_row({t("ログインID"), t("冊数"), t("書名"), t("返却日"), t("処理日時")});
        // No fetch time stands above this row, so its return date decides. 2024-04-20 lies between
        // 2024/03/01 and 2024/05/01, while the next row from January 2023 is too old.
        history.append_row({t("1001"), none, t("古い本 2"), t("2024-04-20"), none});
        history.append_row({t("1001"), none, t("昔の本 5"), t("2023-01-01"), none});
        // This row has a fetch time, so it is judged by that time and not by its return date, and
        // it falls before the cutoff.
        history.append_row({t("1001"), none, t("去年の本 3"), t("2023-12-20"), t("2023-12-01 10:00")});
        // Without a time of its own it belongs to the fetch of the row above and stays out with
        // it.
        history.append_row({none, none, t("去年の本 4"), t("2023-12-20"), none});
        history.append_row({t("1001"), none, t("星屑の庭 3"), t("2024-05-15"), t("2024-05-01 10:00")});
        // The same rule the other way round: it follows the fetch of 2024-05-01 and is counted.
        history.append_row({none, none, t("月の舟 1"), t("2024-05-15"), none});
    });
    // Rebuilds the sheet from the workbook as it stands, without a new fetch adding history rows.
    em.refresh_reservation_candidates(CANDIDATE_LIB);
    EXPECT_EQ(names(), (std::vector<std::string>{"古い本", "星屑の庭", "月の舟"}));
    EXPECT_EQ(em.last_candidate_generation_summary.history_source_count, 3);
}

TEST_F(CandidateSheet, UnfinishedBatchKeepsItsStartVolume) {
    fetch({loan("1001", "星屑の庭 3", "2024/5/15")});
    // Three volumes from 4 on, so the batch is 4, 5 and 6.
    edit("星屑の庭", {{"予約冊数", "3"}});
    const int r = row("星屑の庭");
    em.update_candidate_result(CANDIDATE_LIB, r, "予約済", "1 図書 星屑の庭 4", "1001", 4);
    em.update_candidate_result(CANDIDATE_LIB, r, "予約済", "2 図書 星屑の庭 5", "1001", 5);
    // Volume 6 fails, which leaves the batch unfinished with two of three done.
    em.update_candidate_result(CANDIDATE_LIB, r, "検索失敗", "", "1001", 6);
    EXPECT_EQ(cell("星屑の庭", "状態"), "一部予約済 (2/3冊) 4巻:予約済 / 5巻:予約済 / 6巻:検索失敗");
    const std::string outcomes = cell("星屑の庭", "巻別予約結果");

    at(2024, 5, 8);
    fetch({}, {reservation("1001", "星屑の庭 4", "予約中", "1"), reservation("1001", "星屑の庭 5", "予約中", "2")});
    // The reserved volumes 4 and 5 alone would lead to 6. Since the batch still has an open
    // volume, the start stays at 4, so that count and stored outcomes keep referring to the same
    // three volumes.
    EXPECT_EQ(cell("星屑の庭", "次に予約する巻"), "4");
    EXPECT_EQ(cell("星屑の庭", "状態"), "予約待ちのため保留");
    EXPECT_EQ(cell("星屑の庭", "巻別予約結果"), outcomes) << "outcomes are written back unchanged";
    EXPECT_EQ(cell("星屑の庭", "予約冊数"), "3");
}

// A run stopped after the site took volumes 3 and 4 left outcomes that do not say so (an older
// guard wrote 予約待ちのため保留 over them). The next volume comes from what the family holds,
// so the row never plans 3 and 4 again once they are reserved, on loan or read.
TEST_F(CandidateSheet, NextVolumeHealsFromHeldVolumesAfterAnInterruptedRun) {
    fetch({loan("1001", "海辺のラボ日誌 2", "2024/5/15")});
    edit("海辺のラボ日誌", {{"予約冊数", "2"}});
    const int r = row("海辺のラボ日誌");
    // Neither outcome is a 予約済, which is the difference to UnfinishedBatchKeepsItsStartVolume:
    // there is no finished part of a batch to hold the start volume.
    em.update_candidate_result(CANDIDATE_LIB, r, "予約待ちのため保留", "", "", 3);
    em.update_candidate_result(CANDIDATE_LIB, r, "予約待ちのため保留", "", "", 4);

    at(2024, 5, 8);
    // The two volumes are held by different users. The next volume is worked out over the whole
    // household, so the highest one, 4, leads to 5.
    fetch({}, {reservation("1001", "海辺のラボ日誌 3", "取置中"), reservation("2002", "海辺のラボ日誌 4", "取置中")});
    EXPECT_EQ(cell("海辺のラボ日誌", "次に予約する巻"), "5");

    at(2024, 5, 12);
    // Both volumes have moved from the reservations to the loans, and the result must not change
    // with that move.
    fetch({loan("1001", "海辺のラボ日誌 3", "2024/5/26"), loan("2002", "海辺のラボ日誌 4", "2024/5/26")});
    EXPECT_EQ(cell("海辺のラボ日誌", "次に予約する巻"), "5");
    EXPECT_EQ(cell("海辺のラボ日誌", "最終確認巻"), "4");

    // Loans and reservations reflect the latest fetch, so nothing is left of the earlier
    // reservations, while the history adds up over the fetches.
    const FamilyHoldings held = em.family_holdings(CANDIDATE_LIB);
    EXPECT_EQ(held.loans, (std::vector<std::string>{"海辺のラボ日誌 3", "海辺のラボ日誌 4"}));
    EXPECT_TRUE(held.reservations.empty());
    EXPECT_EQ(held.history.size(), 3u) << "volume 2, then 3 and 4, all within the window";
}

TEST_F(CandidateSheet, FocusFollowsTheSelectedSeries) {
    fetch({loan("1001", "星屑の庭 3", "2024/5/15"), loan("1001", "月の舟 2", "2024/5/15")},
          {reservation("1001", "星屑の庭 4", "取置中", "", "2024/5/20"), reservation("1001", "風の丘 1", "予約中")});
    edit_workbook([](xlsx::Workbook& wb) {
        auto& sheet = wb.sheet("予約候補");
        // The row is looked up by series name, because the position of a series can change when
        // the sheet is rebuilt.
        const xlsx::CellRef ref{row_of(sheet, "星屑の庭"), 3};
        // Stands for the cell a user left active when the file was last saved.
        sheet.selection = xlsx::Selection{ref, {}};
    });
    // The same data again, so that only the rebuild itself could move or lose the selection.
    fetch({loan("1001", "星屑の庭 3", "2024/5/15"), loan("1001", "月の舟 2", "2024/5/15")},
          {reservation("1001", "星屑の庭 4", "取置中", "", "2024/5/20"), reservation("1001", "風の丘 1", "予約中")});
    const xlsx::Workbook wb = workbook();
    const auto& sheet = wb.sheet("予約候補");
    ASSERT_TRUE(sheet.selection.has_value());
    // The row is looked up anew in the rebuilt sheet, so the check is that the selection stays
    // with the series and keeps column 3.
    EXPECT_EQ(sheet.selection->active_cell, (xlsx::CellRef{row_of(sheet, "星屑の庭"), 3}));
    const auto& loans = wb.sheet("【中央図書館】近日返却分");
    // Two fetches have run, and still there is one rule, so the focus format isn't added again
    // each time.
    ASSERT_EQ(loans.conditional_formats.size(), 1u);
    EXPECT_EQ(loans.conditional_formats[0].formula, ExcelManager::CANDIDATE_FOCUS_FORMULA);
    const auto& reservations = wb.sheet("【中央図書館】予約");
    ASSERT_EQ(reservations.conditional_formats.size(), 1u);
    EXPECT_EQ(reservations.conditional_formats[0].ranges.size(), 1u);
}

TEST_F(CandidateSheet, SeasonsAndNumberedPrefixes) {
    fetch({loan("1001", "夜明けの詩 シーズン1 9", "2024/5/15"),
           loan("1001", "夜明けの詩 シーズン2 1", "2024/5/15"),
           loan("2002", "星屑の庭 第3巻", "2024/5/20")});
    // Both seasons are on loan, but only the newer one gets a row. Its next volume is 2, taken
    // from season 2 alone; volume 9 of season 1 has no part in it.
    EXPECT_EQ(names(), (std::vector<std::string>{"夜明けの詩 シーズン2", "星屑の庭"}));
    EXPECT_EQ(cell("夜明けの詩 シーズン2", "次に予約する巻"), "2");
    // The prefix is derived from how the title writes its volumes: the season in one case, and 第
    // and 巻 around the number in the other.
    EXPECT_EQ(cell("夜明けの詩 シーズン2", "巻しぼり込み接頭辞"), "シーズン2-");
    EXPECT_EQ(cell("星屑の庭", "巻しぼり込み接頭辞"), "第...巻") << "stored with three full stops";
}

TEST_F(CandidateSheet, PreferencesRestoreBenchedSeriesAndLoseSearchWordsAfterAFetch) {
    fetch({loan("1001", "星屑の庭 3", "2024/5/15")});
    catalog::CatalogPreferences prefs(em.excel_path);
    // A copy of the cells of a row, kept in the preferences. This series has no loan in the test,
    // so its row can only be rebuilt from here, and the last confirmed volume 7 leads to 8.
    nlohmann::ordered_json source = {{"シリーズ名", "古い作品"},
                                     {"シリーズキー", "古い作品"},
                                     {"最終確認巻", "7"},
                                     {"検索ワード1", "古い作品"},
                                     {"検索ワード2", "旧版"},
                                     {"候補区分", "補欠"}};
    prefs.update({{"bench", true}, {"source", source}}, "古い作品");
    // Stores one search word and one other setting, so the fetch can show that it treats the two
    // differently: the count stays and the search word goes.
    prefs.update({{"keyword1", "ほしくず"}, {"count", 2}}, "星屑の庭");
    at(2024, 5, 8);
    fetch({loan("1001", "星屑の庭 3", "2024/5/15")});
    EXPECT_EQ(names(), (std::vector<std::string>{"古い作品", "星屑の庭"}));
    EXPECT_EQ(cell("古い作品", "次に予約する巻"), "8");
    EXPECT_EQ(cell("古い作品", "候補区分"), "補欠");
    EXPECT_EQ(cell("星屑の庭", "予約冊数"), "2") << "the stored count is laid over the sheet";
    EXPECT_EQ(cell("星屑の庭", "検索ワード1"), "星屑の庭") << "a fetch resets the search words";
    // Opened again after the fetch to see what is stored in the file now, not what prefs read
    // before it.
    const catalog::CatalogPreferences after(em.excel_path);
    // Search words are dropped in both places, from the settings of a series and from the stored
    // copy of its row; otherwise they would return with the next rebuild.
    EXPECT_FALSE(after.series("星屑の庭")->contains("keyword1"));
    EXPECT_FALSE((*after.series("古い作品"))["source"].contains("検索ワード1"));
    // Other values of the stored copy stay, because the benched row still depends on them.
    EXPECT_EQ((*after.series("古い作品"))["source"]["最終確認巻"], "7");
}

TEST_F(CandidateSheet, ActivatingRebuildsAMissingSheetAndShowsIt) {
    fetch({loan("1001", "星屑の庭 3", "2024/5/15")});
    // Removes only the derived sheet. The sheets it is generated from are still there, so
    // activating can build it again.
    edit_workbook([](xlsx::Workbook& wb) { wb.remove_sheet("予約候補"); });
    const fs::path path = em.activate_reservation_candidate_sheet(CANDIDATE_LIB);
    EXPECT_EQ(path, em.excel_path);
    const xlsx::Workbook wb = workbook();
    ASSERT_NE(wb.find_sheet("予約候補"), nullptr);
    EXPECT_EQ(wb.sheet(wb.active_sheet_index()).title(), "予約候補");
    EXPECT_EQ(em.last_candidate_count, 1);
    // This one is a source of the candidates and can't be regenerated from the workbook, so the
    // refresh has to fail with a message.
    edit_workbook([](xlsx::Workbook& wb) { wb.remove_sheet("【中央図書館】近日返却分"); });
    try {
        em.refresh_reservation_candidates(CANDIDATE_LIB);
        ADD_FAILURE();
    } catch (const AppError& e) {
        EXPECT_STREQ(e.what(), "近日返却分シートが見つかりません");
    }
}

TEST_F(CandidateSheet, AuditRecordsOfGenerationAndStaleConfirmations) {
    // Set before the first fetch, so that the records written from then on carry this id.
    em.audit_run_id = "scrape-test-run";
    fetch({loan("1001", "星屑の庭 3", "2024/5/15")});
    // Reports volume 4 as reserved. The fetch on the next day brings no reservations, so the
    // confirmation is stale and leaves an audit record of its own.
    em.update_candidate_result(CANDIDATE_LIB, row("星屑の庭"), "予約済", "1 図書 星屑の庭 4", "1001", 4);
    at(2024, 5, 2);
    fetch({loan("1001", "星屑の庭 3", "2024/5/15")});
    const std::string log = file_bytes(data_dir() / "debug" / "audit.log");
    EXPECT_NE(log.find("\"event\": \"candidate_generation_completed\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"event\": \"candidate_stale_confirmation_reset\""), std::string::npos) << log;
    EXPECT_NE(log.find("newer_reservation_snapshot_missing_target"), std::string::npos) << log;
    EXPECT_NE(log.find("\"run_id\": \"scrape-test-run\""), std::string::npos);
}

TEST(CandidateTitleMatch, SeriesTitleInLongerTitles) {
    struct Case {
        const char* title;
        bool expected;
    };
    // What follows the series title decides. A volume number, a volume marker with a number or a
    // season still belongs to the series. A longer word such as 庭園, a different subtitle, or 巻
    // that starts another word as in 巻末特集 doesn't.
    const Case cases[] = {
        {"星屑の庭 3", true},
        {"星屑の庭", true},
        {"星屑の庭 第3巻", true},
        {"星屑の庭 vol.2", true},
        {"星屑の庭 [巻3]", true},
        {"星屑の庭 シーズン2", true},
        {"星屑の庭園 3", false},
        {"星屑の庭 外伝", false},
        {"星屑の庭 巻末特集", false},
        {"星屑の庭 巻ノ 4", true},
        {"月の舟 3", false},
        {"ＳＴＡＲ庭 #4", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExcelManager::_title_matches_candidate_series(c.title, "星屑の庭"), c.expected) << c.title;
}

TEST(CandidateNumbers, PositiveIntegerTable) {
    struct Case {
        const char* value;
        std::optional<int> maximum;
        int expected; // 0: fails
        const char* message;
    };
    // Full-width digits and a whole number written as 5.0 are accepted, 2.5 isn't. The limit
    // itself passes, so 10 of 10 is valid and 11 gets the range message. TRUE fails as text that
    // isn't a number.
    const Case cases[] = {
        {"1", std::nullopt, 1, ""},
        {"３", std::nullopt, 3, ""},
        {"5.0", std::nullopt, 5, ""},
        {"10", 10, 10, ""},
        {"11", 10, 0, "入力値が範囲外です"},
        {"0", std::nullopt, 0, "正の整数を入力してください"},
        {"abc", std::nullopt, 0, "正の整数を入力してください"},
        {"", std::nullopt, 0, "正の整数を入力してください"},
        {"2.5", std::nullopt, 0, "正の整数を入力してください"},
        {"-1", std::nullopt, 0, "正の整数を入力してください"},
        {"TRUE", 10, 0, "正の整数を入力してください"},
    };
    for (const auto& c : cases) {
        // Works as a marker because a valid result is at least 1, so 0 can't be an expected value.
        if (c.expected) {
            EXPECT_EQ(ExcelManager::_candidate_positive_integer(c.value, c.maximum), c.expected) << c.value;
            continue;
        }
        try {
            ExcelManager::_candidate_positive_integer(c.value, c.maximum);
            ADD_FAILURE() << "accepted " << c.value;
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.value;
        }
    }
}

TEST(CandidateResultTitles, NormalisedAndMerged) {
    // Two records on one line are split where the next number and 図書 begin. The empty line, the
    // full-width space and the repeated first record are dropped, which leaves two lines.
    EXPECT_EQ(
        ExcelManager::_normalize_candidate_result_titles("1 図書 星屑の庭 4 2 図書 星屑の庭 5\n\n　1 図書 星屑の庭 4 "),
        "1 図書 星屑の庭 4\n2 図書 星屑の庭 5");
    // If the split looked at a single digit only, it would break this title between 1 and 2.
    EXPECT_EQ(ExcelManager::_normalize_candidate_result_titles("12 図書 星屑の庭 4"), "12 図書 星屑の庭 4")
        << "a record number of two digits is not cut";
    // Both texts have a record for volume 4, and the new one replaces the old although its number
    // and ending differ. The line メモ isn't a record and is kept.
    EXPECT_EQ(ExcelManager::_merge_candidate_result_titles("1 図書 星屑の庭 4\nメモ", "3 図書 星屑の庭 4 新装版"),
              "メモ\n3 図書 星屑の庭 4 新装版");
    // An empty new result must not wipe out the titles already stored.
    EXPECT_EQ(ExcelManager::_merge_candidate_result_titles("1 図書 星屑の庭 4", ""), "1 図書 星屑の庭 4");
}

} // namespace
} // namespace shelfwise::testing
