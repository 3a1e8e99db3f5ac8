// SPDX-License-Identifier: GPL-3.0-or-later
// The sheets a fetch writes (history, loans, reservations) and the loan extension results.

#include "excel_test_support.h"

#include <foundation/errors.h>

namespace shelfwise::testing {
namespace {

// Runs ExcelManager on a workbook in the test's own data folder, then opens the saved file again
// and checks its cells and styles. Each check therefore sees what reached the disk, not what the
// manager holds in memory. The first group of tests covers what update_excel writes from loans and
// reservations. The second group starts from a finished fetch, because extension results are
// written into the loans sheet that a fetch made.
const std::string LIB = "中央図書館";

class ExcelSheets : public DataFolderTest {
protected:
    xlsx::Workbook current() { return read(em.excel_path); }
    // Finds the file by library name, so it works while em has another library selected.
    xlsx::Workbook current_of(const std::string& library) {
        return read(data_dir() / u8(ExcelManager::filename_for_library(library)));
    }
    // Compares the end of the title, so "予約" finds "【中央図書館】予約" as well as the bare "予約", but not
    // "予約候補". The first match in sheet order wins. The reference points into wb, so wb has to
    // outlive it.
    const xlsx::Worksheet& sheet(const xlsx::Workbook& wb, const std::string& suffix) {
        for (std::size_t i = 0; i < wb.sheet_count(); ++i) {
            const std::string& t = wb.sheet(i).title();
            if (t.size() >= suffix.size() && t.compare(t.size() - suffix.size(), suffix.size(), suffix) == 0)
                return wb.sheet(i);
        }
        throw std::runtime_error("no sheet " + suffix);
    }
    static std::string text(const xlsx::Worksheet& ws, int row, int col) {
        return ws.value(row, col).to_display_text();
    }
    // Columns count from 1, so cols = 3 reads A to C.
    static std::vector<std::string> row_texts(const xlsx::Worksheet& ws, int row, int cols) {
        std::vector<std::string> out;
        for (int c = 1; c <= cols; ++c)
            out.push_back(text(ws, row, c));
        return out;
    }

    // Constructed together with the test object, before SetUp creates the data folder; the tests
    // make their first calls on it after that.
    ExcelManager em;
};

TEST_F(ExcelSheets, LoansSortByDateThenCardAsTextAndUnreadableDatesLast) {
    // Cards 10 and 9 are missing from the card list on purpose: their loans are still written,
    // sorted among the others.
    em.update_excel({loan("A100", "甲 2", "2024/5/20"),
                     loan("A100", "甲 1", "2024/5/10"),
                     loan("B200", "乙 1", "2024/05/10"),
                     loan("10", "丙 1", "未定"),
                     loan("9", "丁 1", "2024/5/10")},
                    {},
                    {"A100", "B200"},
                    LIB);
    auto wb = current();
    const auto& ws = sheet(wb, "近日返却分");
    EXPECT_EQ(row_texts(ws, 2, 3), (std::vector<std::string>{"ログインID", "書名", "返却日"}));
    // Equal dates are ordered by card number compared as text ("9" < "A100" < "B200"); the
    // unreadable date comes last.
    const std::vector<std::vector<std::string>> expected = {{"9", "丁 1", "2024/5/10"},
                                                            {"A100", "甲 1", "2024/5/10"},
                                                            {"B200", "乙 1", "2024/05/10"},
                                                            {"A100", "甲 2", "2024/5/20"},
                                                            {"10", "丙 1", "未定"}};
    std::vector<std::vector<std::string>> got;
    // Rows 1 and 2 hold the summary and the header, so loans start at row 3. Reading up to max_row
    // also catches surplus rows.
    for (int r = 3; r <= ws.max_row(); ++r)
        got.push_back(row_texts(ws, r, 3));
    EXPECT_EQ(got, expected);
    // rfind with position 0 is a prefix test; what follows the last bracket is not compared. The 4
    // counts the distinct cards among the loans (A100, B200, 10, 9), not the two cards passed in.
    EXPECT_EQ(text(ws, 1, 1).rfind("[中央図書館] 合計5冊 (4枚) (", 0), 0u) << text(ws, 1, 1);
    EXPECT_TRUE(ws.style(1, 1).font.bold);
    EXPECT_EQ(ws.style(1, 1).font.color, "FF0000");
    EXPECT_TRUE(ws.value(1, 2).is_empty());
}

TEST_F(ExcelSheets, DueTodayAndTomorrowAreMarkedAndOnlyTodaysTitlesReturned) {
    const std::string long_title = "とても長い書名のある本の第一巻です、そして続きもあります";
    // Passed in reverse date order, so the row numbers checked below also prove the sorting.
    auto result = em.update_excel({loan("1001", "三日後の本", site_date(3)),
                                   loan("1001", "明日の本", site_date(1)),
                                   loan("1002", long_title, site_date(0))},
                                  {},
                                  {"1001", "1002"},
                                  LIB);
    ASSERT_EQ(result.due_today_titles.size(), 1u);
    // The returned title is cut to 20 of its 28 characters, counted as characters and not as UTF-8
    // bytes. The sheet keeps the whole title.
    EXPECT_EQ(result.due_today_titles[0], "とても長い書名のある本の第一巻です、そし");

    auto wb = current();
    const auto& ws = sheet(wb, "近日返却分");
    ASSERT_EQ(text(ws, 3, 2), long_title);
    ASSERT_EQ(text(ws, 4, 2), "明日の本");
    ASSERT_EQ(text(ws, 5, 2), "三日後の本");
    // The fill covers the whole row: one colour for today in row 3, another for tomorrow in row 4,
    // and none for three days ahead in row 5.
    for (int c = 1; c <= 3; ++c) {
        EXPECT_EQ(ws.style(3, c).fill.pattern, xlsx::FillPattern::Solid);
        EXPECT_EQ(ws.style(3, c).fill.fg_color, "FFE5CC");
        EXPECT_EQ(ws.style(4, c).fill.fg_color, "CCE5FF");
        EXPECT_EQ(ws.style(5, c).fill.pattern, xlsx::FillPattern::None);
        EXPECT_FALSE(ws.style(5, c).font.bold);
    }
    for (int row : {3, 4}) {
        EXPECT_FALSE(ws.style(row, 1).font.bold) << "the card stays plain";
        for (int c : {2, 3}) {
            EXPECT_TRUE(ws.style(row, c).font.bold);
            EXPECT_EQ(ws.style(row, c).font.color, "FF0000");
        }
    }
}

TEST_F(ExcelSheets, ReservationsFollowCardOrderThenPageOrderAndUnknownCardsLast) {
    // Card 9999 comes first in the input but is not in the card list, so it has to move to the
    // end. The other cards follow the list, 1001 before 2002, although 2002 comes first in the
    // input.
    auto result = em.update_excel({},
                                  {reservation("9999", "他カードの本", "予約中", "1"),
                                   reservation("2002", "乙の本 1", "待ち", "5"),
                                   reservation("1001", "甲の本 1", "取置中", "", "2024/5/30"),
                                   reservation("2002", "乙の本 2", "予約中", "2"),
                                   reservation("1001", "甲の本 2", "待ち", "3")},
                                  {"1001", "2002"},
                                  LIB);
    // Of the five, just the reservation with status 取置中 is returned as held.
    ASSERT_EQ(result.held_reservations.size(), 1u);
    EXPECT_EQ(result.held_reservations[0].at("書名"), "甲の本 1");
    // The running number is a matter of the sheet; the record handed back must not have gained
    // that key.
    EXPECT_EQ(result.held_reservations[0].count("冊数"), 0u) << "returned as passed in";

    auto wb = current();
    const auto& ws = sheet(wb, "予約");
    // The three cards include 9999, which is counted although it is not in the card list.
    EXPECT_EQ(text(ws, 1, 1).rfind("[中央図書館] 予約5冊 (3枚) (", 0), 0u) << text(ws, 1, 1);
    EXPECT_EQ(text(ws, 1, 4), "取置1冊");
    EXPECT_TRUE(ws.style(1, 4).font.bold);
    EXPECT_EQ(row_texts(ws, 2, 6),
              (std::vector<std::string>{"ログインID", "冊数", "書名", "予約状況", "順位", "取置期限日"}));
    // The card number stands only on the first row of its group, and the second column starts
    // again at 1 for each card. Within a card the input order stays: 乙の本 1 with rank 5 comes
    // before 乙の本 2 with rank 2.
    const std::vector<std::vector<std::string>> expected = {
        {"1001", "1", "甲の本 1", "取置中", "", "2024/5/30"},
        {"", "2", "甲の本 2", "待ち", "3", ""},
        {"2002", "1", "乙の本 1", "待ち", "5", ""},
        {"", "2", "乙の本 2", "予約中", "2", ""},
        {"9999", "1", "他カードの本", "予約中", "1", ""},
    };
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(row_texts(ws, static_cast<int>(i) + 3, 6), expected[i]) << i;
    EXPECT_EQ(ws.max_row(), 7);
    // Row 3 is the held reservation: title, status and pickup deadline are bold, while its card
    // number and the waiting reservation in row 4 stay plain.
    for (int c : {3, 4, 6})
        EXPECT_TRUE(ws.style(3, c).font.bold) << c;
    EXPECT_FALSE(ws.style(3, 1).font.bold);
    EXPECT_FALSE(ws.style(4, 3).font.bold);
}

TEST_F(ExcelSheets, NoReservationsLeaveSummaryAndHeaderOnly) {
    em.update_excel({}, {}, {}, LIB);
    auto wb = current();
    const auto& ws = sheet(wb, "予約");
    EXPECT_EQ(text(ws, 1, 1).rfind("[中央図書館] 予約0冊 (0枚) (", 0), 0u);
    // With nothing held, the cell beside the summary stays empty and does not say zero.
    EXPECT_TRUE(ws.value(1, 4).is_empty());
    EXPECT_EQ(ws.max_row(), 2);
}

TEST_F(ExcelSheets, HistoryGrowsByOneBlockPerFetchWithTextDates) {
    const std::vector<LoanRecord> loans = {loan("1001", "星屑の庭 1", "2024/5/1"),
                                           loan("1001", "星屑の庭 2", "2024/05/20"),
                                           loan("2002", "月の舟", "不明")};
    em.update_excel(loans, {}, {"1001", "2002"}, LIB);
    // The same loans again: history is a log of fetches, so equal entries are appended and not
    // merged.
    em.update_excel(loans, {}, {"1001", "2002"}, LIB);
    auto wb = current();
    const auto& ws = sheet(wb, "読書履歴");
    ASSERT_EQ(ws.max_row(), 7); // header and two blocks of three
    // With three loans per fetch, the blocks start at rows 2 and 5.
    for (int block : {2, 5}) {
        // Readable dates are padded, "2024/5/1" to "2024-05-01", and an unreadable one such as 不明
        // is kept as it is.
        EXPECT_EQ(row_texts(ws, block, 4), (std::vector<std::string>{"1001", "1", "星屑の庭 1", "2024-05-01"}));
        EXPECT_EQ(row_texts(ws, block + 1, 4), (std::vector<std::string>{"", "2", "星屑の庭 2", "2024-05-20"}));
        EXPECT_EQ(row_texts(ws, block + 2, 4), (std::vector<std::string>{"2002", "1", "月の舟", "不明"}));
        // Column 5 is filled on the first row of a block only, so it marks where a fetch begins.
        EXPECT_FALSE(text(ws, block, 5).empty());
        EXPECT_TRUE(ws.value(block + 1, 5).is_empty());
        EXPECT_TRUE(ws.value(block + 2, 5).is_empty());
        // row_texts turns every cell into text, so the number type needs a check of its own.
        EXPECT_TRUE(ws.value(block, 2).is_number());
    }
    for (int r = 2; r <= 7; ++r) {
        EXPECT_TRUE(ws.value(r, 4).is_text());
        // "@" is the spreadsheet format for text; it keeps the dates from being turned into date
        // values when a cell is edited.
        EXPECT_EQ(ws.style(r, 4).number_format, "@");
    }
    ASSERT_TRUE(ws.selection.has_value());
    // The sheet opens scrolled to its last row, with the cursor there: 1 header row plus 6 entries
    // gives row 7.
    EXPECT_EQ(ws.selection->active_cell, (xlsx::CellRef{7, 1}));
    EXPECT_EQ(ws.top_left_cell, (xlsx::CellRef{7, 1}));
}

TEST_F(ExcelSheets, OlderHistoryDatesAreRewrittenAsText) {
    em.set_library_name(LIB);
    {
        auto wb = em._load_workbook_for_edit();
        auto& ws = wb->sheet("【中央図書館】読書履歴");
        // Two older forms of the date: a real date cell here, and a text with slashes and a time
        // of day in the next row.
        ws.append_row({xlsx::CellValue::text("1001"),
                       xlsx::CellValue::number(1),
                       xlsx::CellValue::text("古い本"),
                       xlsx::CellValue::date_time({2023, 12, 1, 0, 0, 0, 0})});
        ws.append_row({xlsx::CellValue(),
                       xlsx::CellValue::number(2),
                       xlsx::CellValue::text("古い本 2"),
                       xlsx::CellValue::text("2023/1/5 10:00")});
        em._save_workbook_safely(*wb, "test");
    }
    // A fetch without loans adds no rows, so any change in the history comes from the rewriting of
    // old dates alone.
    em.update_excel({}, {}, {}, LIB);
    auto wb = current();
    const auto& ws = sheet(wb, "読書履歴");
    EXPECT_EQ(text(ws, 2, 4), "2023-12-01");
    EXPECT_EQ(text(ws, 3, 4), "2023-01-05");
    // The header stands in the same column and must pass through the rewriting untouched.
    EXPECT_EQ(text(ws, 1, 4), "返却日");
    EXPECT_EQ(ws.max_row(), 3) << "no loans, no block";
}

TEST_F(ExcelSheets, OlderFileWithBareSheetsGetsTheLibrarysTitles) {
    {
        xlsx::Workbook old;
        auto& r = old.create_sheet("予約");
        r.set_value(1, 1, xlsx::CellValue::text("古い予約"));
        // Lies below and beside what the new sheet will fill, so it would survive if the sheet
        // were only written over.
        r.set_value(5, 3, xlsx::CellValue::text("残骸"));
        old.create_sheet("読書履歴").append_row({xlsx::CellValue::text("ログインID")});
        // No update has run yet, so the test makes the folder itself before writing into it.
        fs::create_directories(data_dir());
        xlsx::write(old, data_dir() / u8(ExcelManager::filename_for_library(LIB)));
    }
    em.update_excel(
        {loan("1001", "星屑の庭 1", "2024/5/1")}, {reservation("1001", "星屑の庭 2", "予約中", "1")}, {"1001"}, LIB);
    auto wb = current();
    EXPECT_EQ(wb.sheet_names(),
              (std::vector<std::string>{"予約候補",
                                        "【中央図書館】予約",
                                        "【中央図書館】読書履歴",
                                        "【中央図書館】近日返却分",
                                        "【中央図書館】読みたい本"}))
        << "the candidate sheet is regenerated as the first sheet";
    const auto& res = wb.sheet("【中央図書館】予約");
    EXPECT_EQ(text(res, 3, 3), "星屑の庭 2");
    // Summary, header and one reservation make 3 rows; the old cell in row 5 would have made it 5.
    EXPECT_EQ(res.max_row(), 3) << "rewritten from scratch";
    EXPECT_EQ(res.column_width(1), 12.418);
    // The history sheet, unlike the reservations, is kept: its header stays in row 1 and the new
    // loan lands in row 2.
    EXPECT_EQ(text(wb.sheet("【中央図書館】読書履歴"), 2, 3), "星屑の庭 1");
}

TEST_F(ExcelSheets, EmptyLibraryNameUsesBareSheetNames) {
    em.update_excel({loan("1001", "星屑の庭 1", "2024/5/1")}, {}, {"1001"}, "");
    auto wb = current();
    // Looks for the exact title, because the suffix search of sheet() would also accept a title
    // with a library in front.
    ASSERT_NE(wb.find_sheet("近日返却分"), nullptr);
    EXPECT_EQ(text(wb.sheet("近日返却分"), 1, 1).rfind("合計1冊 (1枚) (", 0), 0u);
    EXPECT_EQ(text(wb.sheet("読書履歴"), 1, 3), "星屑の庭 1") << "a history sheet the update made has no header";
    EXPECT_EQ(em.current_filename, "library_data.xlsx");
}

TEST_F(ExcelSheets, CountsRunPerCardInInputOrder) {
    // Cards 1, 2, 1 give the counts 1, 1, 2: each card has its own counter, and the records are
    // neither grouped nor reordered. The counts are stored as text.
    auto counted = ExcelManager::_count_records({loan("1", "a", ""), loan("2", "b", ""), loan("1", "c", "")});
    EXPECT_EQ(counted[0].at("冊数"), "1");
    EXPECT_EQ(counted[1].at("冊数"), "1");
    EXPECT_EQ(counted[2].at("冊数"), "2");
    EXPECT_EQ(counted[2].at("書名"), "c");
}

// --- loan extension results -----------------------------------------------------------------

class ExcelExtension : public ExcelSheets {
protected:
    // The base SetUp has to run first, as it creates the folder the fetch writes to. 共通の本 is lent
    // on both cards, so a result can find its row only by card and title together.
    void SetUp() override {
        ExcelSheets::SetUp();
        em.update_excel({loan("1001", "星屑の庭 1", "2024/5/10"),
                         loan("1001", "共通の本", "2024/5/11"),
                         loan("2002", "共通の本", "2024/5/12"),
                         loan("2002", "月の舟", "2024/5/13")},
                        {},
                        {"1001", "2002"},
                        LIB);
    }
    // The new_due_date key is left out altogether when there is no new date, as for a refused or
    // failed extension.
    static LoanExtensionResult result(const std::string& card,
                                      const std::string& title,
                                      const std::string& status,
                                      const std::string& new_due = "") {
        LoanExtensionResult r{{"login_id", card},
                              {"title", title},
                              {"status", status},
                              {"message", status + "のメモ"},
                              {"processed_at", "2024/05/09 10:00"}};
        if (!new_due.empty())
            r["new_due_date"] = new_due;
        return r;
    }
    // Carries the last card number down over rows whose card cell is blank, so such rows count for
    // that card. Returns 0, which is no valid row, when nothing matches.
    int row_of(const xlsx::Worksheet& ws, const std::string& card, const std::string& title) {
        std::string current_card;
        for (int r = 3; r <= ws.max_row(); ++r) {
            if (!text(ws, r, 1).empty())
                current_card = text(ws, r, 1);
            if (current_card == card && text(ws, r, 2) == title)
                return r;
        }
        return 0;
    }
};

TEST_F(ExcelExtension, OutcomesAreWrittenBesideTheirBooks) {
    // Another library is selected, so the call has to switch to the file of LIB and back again.
    em.set_library_name("西図書館", false);
    // The blanks around the card number are ignored in matching, in contrast to those in a title.
    em.record_loan_extension_results({result(" 1001 ", "星屑の庭 1", "延長完了", "2024/5/24"),
                                      result("2002", "共通の本", "延長不可"),
                                      result("1001", "共通の本", "延長失敗"),
                                      result("2002", "月の舟 ", "延長完了", "2024/5/27")},
                                     LIB);
    EXPECT_EQ(em.current_filename, "【西図書館】library_data.xlsx") << "selection restored";

    auto wb = current_of(LIB);
    const auto& ws = sheet(wb, "近日返却分");
    EXPECT_EQ(row_texts(ws, 2, 6),
              (std::vector<std::string>{"ログインID", "書名", "返却日", "延長結果", "延長処理日時", "延長メモ"}));
    for (int c = 4; c <= 6; ++c) {
        EXPECT_TRUE(ws.style(2, c).font.bold);
        EXPECT_EQ(ws.style(2, c).font.color, "FFFFFF");
        EXPECT_EQ(ws.style(2, c).fill.fg_color, "2F75B5");
        // The result columns are D to F, right beside the three columns of the fetch.
        EXPECT_EQ(ws.column_width(c), 20);
    }
    const int extended = row_of(ws, "1001", "星屑の庭 1");
    // A successful extension also replaces the due date, here 2024/5/10 by the new one, written
    // with padded month and day.
    EXPECT_EQ(row_texts(ws, extended, 6),
              (std::vector<std::string>{
                  "1001", "星屑の庭 1", "2024/05/24", "延長完了", "2024/05/09 10:00", "延長完了のメモ"}));
    EXPECT_EQ(ws.style(extended, 4).fill.fg_color, "C6EFCE");

    const int refused = row_of(ws, "2002", "共通の本");
    // Without a new date the due date keeps the form the fetch wrote.
    EXPECT_EQ(text(ws, refused, 3), "2024/5/12");
    EXPECT_EQ(text(ws, refused, 4), "延長不可");
    EXPECT_EQ(ws.style(refused, 4).fill.fg_color, "E5E7EB");

    const int failed = row_of(ws, "1001", "共通の本");
    EXPECT_EQ(text(ws, failed, 4), "延長失敗");
    EXPECT_EQ(ws.style(failed, 4).fill.fg_color, "FCE4D6");

    // A title that differs (here by a trailing blank the sheet does not have) is not written.
    EXPECT_TRUE(ws.value(row_of(ws, "2002", "月の舟"), 4).is_empty());
}

TEST_F(ExcelExtension, RecordingTwiceReusesTheColumnsAndTheNextFetchDropsThem) {
    em.record_loan_extension_results({result("1001", "星屑の庭 1", "延長不可")}, LIB);
    LoanExtensionResult no_time = result("2002", "月の舟", "ログイン失敗");
    // Without a processing time the sheet must still get one.
    no_time.erase("processed_at");
    em.record_loan_extension_results({no_time}, LIB);
    auto wb = current_of(LIB);
    const auto& ws = sheet(wb, "近日返却分");
    // The second call finds the headers of the first and reuses them; appending again would give 9
    // columns.
    EXPECT_EQ(ws.max_column(), 6);
    // A later call leaves alone the results of books it does not mention.
    EXPECT_EQ(text(ws, row_of(ws, "1001", "星屑の庭 1"), 4), "延長不可");
    const int r = row_of(ws, "2002", "月の舟");
    EXPECT_EQ(text(ws, r, 4), "ログイン失敗");
    // The filled-in time is not known in advance, so only its length of 16 characters is compared.
    EXPECT_EQ(text(ws, r, 5).size(), std::string("2024/05/09 10:00").size());

    // A fetch writes the loans sheet anew, so the results of earlier extensions go with it.
    em.update_excel({loan("1001", "星屑の庭 1", "2024/5/24")}, {}, {"1001"}, LIB);
    auto after = current_of(LIB);
    EXPECT_EQ(sheet(after, "近日返却分").max_column(), 3);
}

TEST_F(ExcelExtension, NothingToRecordTouchesNothingAndMissingPiecesFail) {
    const std::string before = file_bytes(em.excel_path);
    // An empty list returns before the library's file is looked for: the same unknown library
    // throws below as soon as there is a result to write.
    em.record_loan_extension_results({}, "存在しない図書館");
    EXPECT_EQ(file_bytes(em.excel_path), before);

    EXPECT_THROW(em.record_loan_extension_results({result("1", "x", "延長完了")}, "存在しない図書館"), AppError);
    // The failed call must not leave a new workbook behind for the unknown library.
    EXPECT_FALSE(fs::exists(data_dir() / u8(ExcelManager::filename_for_library("存在しない図書館"))));

    {
        xlsx::Workbook wb;
        // The file exists but has no loans sheet, which is reported differently from a missing
        // file.
        wb.create_sheet("別のシート");
        xlsx::write(wb, data_dir() / u8(ExcelManager::filename_for_library("東図書館")));
    }
    try {
        em.record_loan_extension_results({result("1", "x", "延長完了")}, "東図書館");
        FAIL();
    } catch (const AppError& e) {
        EXPECT_STREQ(e.what(), "近日返却分シートが見つかりません");
    }
}

} // namespace
} // namespace shelfwise::testing
