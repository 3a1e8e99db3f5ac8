// SPDX-License-Identifier: GPL-3.0-or-later
// Workbooks at the format's limits, read back by an independent reader (python3-openpyxl): text
// longer than a cell holds, a history sheet that has reached the last row, and library names with
// characters XML cannot hold.

#include "excel_test_support.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>
#include <sys/wait.h>

namespace shelfwise::testing {
namespace {

// Writes workbooks at the format's limits through update_excel and has a Python script read them
// with openpyxl, so a mistake shared by the program's own writer and reader can't hide. read_back
// runs the script and returns its JSON, with texts measured per sheet and the sheet titles; the
// tests must check is_object before looking inside. What the script doesn't report, such as single
// cells and row counts, is read with the xlsx library through read and column_holds.
nlohmann::json read_back(const fs::path& workbook) {
    const auto p = workbook.u8string();
    // Single quotes keep characters such as & in a file name from being read by the shell. Error
    // output joins the normal output, so a failed run's message shows up in the expectation below.
    std::string command = "/usr/bin/python3 '" SHELFWISE_SOURCE_DIR "/tests/workbook/limits_oracle.py' '" +
                          std::string(p.begin(), p.end()) + "' '" + CELL_TEXT_CUT_MARK + "' 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    char buf[4096];
    while (std::fgets(buf, sizeof buf, pipe))
        output += buf;
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    // With exceptions off, unreadable output gives a discarded value instead of a throw, and it
    // fails the callers' is_object check just like the null returned when the pipe can't be
    // opened.
    return nlohmann::json::parse(output, nullptr, false);
}

// Whether a column of the sheet holds the text.
bool column_holds(const xlsx::Worksheet& sheet, int col, const std::string& text) {
    for (int row = 1; row <= sheet.max_row(); ++row) {
        if (sheet.value(row, col).to_display_text() == text)
            return true;
    }
    return false;
}

class ExcelLimits : public DataFolderTest {};

TEST_F(ExcelLimits, TextLongerThanACellHoldsIsCutWithAMarkInEverySheet) {
    // The long part comes before the volume number, so the cut removes the " 3" as well and the
    // sheets must cope with a title that has lost it.
    const std::string huge = "星屑の庭 " + std::string(40000, 'a') + " 3";
    ExcelManager em;
    em.update_excel({loan("1001", huge, "2099/1/1"), loan("1001", "月の舟 2", "2099/1/1")},
                    {reservation("1001", huge, "予約中", "1")},
                    {"1001"},
                    "中央図書館");
    const auto book = read_back(em.excel_path);
    ASSERT_TRUE(book.is_object());
    for (const char* title : {"【中央図書館】近日返却分", "【中央図書館】予約", "【中央図書館】読書履歴"}) {
        SCOPED_TRACE(title);
        // Exactly the limit, not more: the mark takes up room inside it and isn't added after the
        // cut.
        EXPECT_EQ(book["sheets"][title]["longest"], CELL_TEXT_LIMIT);
        EXPECT_GE(book["sheets"][title]["cut"], 1);
    }
    // Only the upper bound is checked here, as this sheet need not hold a cut text.
    EXPECT_LE(book["sheets"]["予約候補"]["longest"].get<std::size_t>(), CELL_TEXT_LIMIT);
    const xlsx::Workbook wb = read(em.excel_path);
    EXPECT_TRUE(column_holds(wb.sheet("【中央図書館】近日返却分"), 2, "月の舟 2")) << "the other loans are written";
}

TEST_F(ExcelLimits, AFullHistorySheetNamesItselfAndTheOtherSheetsAreStillWritten) {
    ExcelManager em;
    em.update_excel({loan("1001", "星屑の庭 1", "2099/1/1")}, {}, {"1001"}, "中央図書館");
    {
        xlsx::Workbook wb = read(em.excel_path);
        // One text in the last row is enough to make the sheet full: new rows go after the last
        // used one, however many empty rows lie above.
        wb.sheet("【中央図書館】読書履歴").set_value(xlsx::MAX_ROWS, 1, xlsx::CellValue::text("最後の行"));
        xlsx::write(wb, em.excel_path);
    }
    const UpdateExcelResult result = em.update_excel({loan("1001", "星屑の庭 2", "2099/1/1")},
                                                     {reservation("1001", "星屑の庭 3", "予約中", "1")},
                                                     {"1001"},
                                                     "中央図書館");
    // A full history is a warning and not an exception, because the loans and reservations of the
    // same fetch must still be saved.
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(
        result.warnings[0],
        "【中央図書館】読書履歴シートが最終行（1,048,576行）に達したため、今回の貸出を読書履歴に追記できませんでした。"
        "古い行を別のブックへ移すか削除してから、もう一度取得してください（他のシートは更新済みです）。");
    const xlsx::Workbook wb = read(em.excel_path);
    EXPECT_TRUE(column_holds(wb.sheet("【中央図書館】近日返却分"), 2, "星屑の庭 2"));
    EXPECT_TRUE(column_holds(wb.sheet("【中央図書館】予約"), 3, "星屑の庭 3"));
    EXPECT_EQ(wb.sheet("【中央図書館】読書履歴").max_row(), xlsx::MAX_ROWS) << "no row past the last";
    EXPECT_EQ(wb.sheet_count(), 5u) << "no sheet of the program's invention beyond the want list";
}

TEST_F(ExcelLimits, LibraryNamesWithCharactersXmlCannotHoldWriteAWorkbookOthersRead) {
    struct Case {
        std::string name;
        std::string expected_part;
    };
    // The first four names lose the odd character and keep the rest. The last keeps all of its
    // characters in the sheet title, so they have to be escaped in the XML and come back
    // unchanged.
    const std::vector<Case> cases = {
        {"中央\xEF\xBF\xBE図書館", "中央図書館"}, // U+FFFE
        {"中央\xEF\xBF\xBF図書館", "中央図書館"}, // U+FFFF
        {"中央\xEF\xB7\x90図書館", "中央図書館"}, // U+FDD0
        {"中央\xED\xA0\x80図書館", "中央図書館"}, // a lone surrogate
        {"A&B<図書館>\"", "A&B<図書館>\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected_part);
        ExcelManager em;
        em.update_excel({loan("1001", "星屑の庭 1", "2099/1/1")}, {}, {"1001"}, c.name);
        const auto book = read_back(em.excel_path);
        ASSERT_TRUE(book.is_object()) << "openpyxl could not read the workbook";
        const std::string history = "【" + c.expected_part + "】読書履歴";
        // The title is compared as openpyxl decoded it, which shows both that the file opens and
        // that the name is right.
        EXPECT_NE(std::find(book["titles"].begin(), book["titles"].end(), history), book["titles"].end())
            << book["titles"].dump();
    }
}

} // namespace
} // namespace shelfwise::testing
