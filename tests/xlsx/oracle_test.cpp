// SPDX-License-Identifier: GPL-3.0-or-later
// Files we write, read by python3-openpyxl; files openpyxl writes, read by us.

#include "sample_workbook.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <xlsx/xlsx.h>

namespace shelfwise::xlsx {
namespace {

using nlohmann::json;

// Uses openpyxl as a second opinion on the file format, in both directions. For files written
// here, dump.py turns the workbook into JSON, and the tests compare that JSON with what the sample
// workbook holds. The XlsxOracle tests share one dump that is made before the first of them runs.
// For the other direction, scripts have openpyxl create or save a workbook, which read_file then
// loads. The paths of these scripts start from the source directory, so the tests do not depend on
// the working directory.
const std::string ORACLE_DIR = std::string(SHELFWISE_SOURCE_DIR) + "/tests/xlsx/oracle/";

// The command has no 2>&1, unlike the one in run_python, because the output is parsed as JSON and
// a warning mixed into it would break the parse. The exit code is checked with EXPECT, since
// ASSERT works only in functions that return void.
json openpyxl_dump(const std::filesystem::path& path) {
    std::string out;
    int rc = testing::run_command("/usr/bin/python3 " + ORACLE_DIR + "dump.py '" + path.string() + "'", out);
    EXPECT_EQ(rc, 0) << out;
    return json::parse(out);
}

// The arguments are pasted into a shell command as they are, so callers put quotes around their
// paths. The script's messages are collected to be shown when it fails.
void run_python(const std::string& script, const std::string& args) {
    std::string out;
    int rc = testing::run_command("/usr/bin/python3 " + ORACLE_DIR + script + " " + args + " 2>&1", out);
    ASSERT_EQ(rc, 0) << out;
}

// Writing the sample and starting Python happen once for the whole suite. The tests only look
// things up in the result, so their order does not matter.
class XlsxOracle : public ::testing::Test {
protected:
    // googletest calls this once before the first test of the suite, which is why the path and the
    // dump are static members.
    static void SetUpTestSuite() {
        path_ = testing::scratch_dir("oracle") / "ours.xlsx";
        write(testing::sample_workbook(), path_);
        dump_ = openpyxl_dump(path_);
    }
    // The title must match a dumped sheet exactly. Callers index further into the const reference
    // returned, and nlohmann::json requires a key to exist for that.
    static const json& sheet(const std::string& title) { return dump_["data"][title]; }
    static inline std::filesystem::path path_;
    static inline json dump_;
};

TEST_F(XlsxOracle, SheetsOrderAndActiveSheet) {
    EXPECT_EQ(dump_["sheets"], json::parse(R"(["予約候補", "【中央|図書館】予約", "【中央|図書館】読書履歴"])"));
    // Counted from zero, so this is the second sheet.
    EXPECT_EQ(dump_["active"], 1);
}

TEST_F(XlsxOracle, ValuesOfEveryType) {
    // Column D shows the two kinds of date side by side: D2 is text that looks like a date and
    // keeps the "@" format, while D3 is a real date, which openpyxl returns with a time of
    // midnight.
    const json& c = sheet("【中央|図書館】読書履歴")["cells"];
    EXPECT_EQ(c["A2"]["value"], "0001234567");
    EXPECT_EQ(c["B2"]["value"], 1);
    EXPECT_EQ(c["C2"]["value"], "  前後に空白  ");
    EXPECT_EQ(c["D2"]["value"], "2024-05-10");
    EXPECT_EQ(c["D2"]["format"], "@");
    EXPECT_EQ(c["B3"]["value"], 2.5);
    EXPECT_EQ(c["C3"]["value"], "改行\nあり & <記号> \"引用\"");
    EXPECT_EQ(c["D3"]["value"], "2024-05-20 00:00:00");
    EXPECT_EQ(c["D3"]["format"], "yyyy/mm/dd");
    EXPECT_EQ(c["E3"]["value"], "2024-05-01 13:45:30");
    EXPECT_EQ(c["A4"]["value"], true);
    // openpyxl gives the formula here and not its cached result, with the "=" that the model
    // leaves out.
    EXPECT_EQ(c["B4"]["value"], "=SUM(B2:B3)");
    EXPECT_EQ(c["D4"]["value"], -1234567.125);
    EXPECT_EQ(c["D4"]["format"], "0.00");
    // Allows a difference of a few units in the last place, unlike the exact comparisons around
    // it.
    EXPECT_DOUBLE_EQ(c["E4"]["value"].get<double>(), 1e-7);
    EXPECT_EQ(c["A5"]["value"], "#N/A");
    // The type tells a real error value from a text cell that happens to read "#N/A".
    EXPECT_EQ(c["A5"]["type"], "e");
    EXPECT_EQ(c["B5"]["value"], "=1>0");
    EXPECT_EQ(c["D5"]["value"], "=TODAY()");
    EXPECT_EQ(sheet("予約候補")["cells"]["T4"]["value"], "{\"5\": {\"status\": \"予約済\", \"user_id\": \"\"}}");
    EXPECT_EQ(sheet("予約候補")["cells"]["A4"]["value"], "✓");
}

TEST(XlsxOracleText, TextThatReadsLikeAnEscapeReachesOpenpyxlAsItIs) {
    Workbook wb;
    // A reader could take _x0041_ for an escaped "A". The writer therefore stores _x005F_x0041_,
    // where _x005F_ stands for the first underscore, and the reader gets the original text back.
    wb.create_sheet("t").set_value(1, 1, CellValue::text("_x0041_ は文字どおり"));
    auto path = testing::scratch_dir("escape") / "ours.xlsx";
    write(wb, path);
    EXPECT_EQ(openpyxl_dump(path)["data"]["t"]["cells"]["A1"]["value"], "_x0041_ は文字どおり");
}

TEST(XlsxOracleText, TextWithCharactersXmlCannotHoldStillMakesAWellFormedFile) {
    // The UTF-8 bytes of U+FFFE and U+FFFF, two code points that XML 1.0 does not allow in a
    // document.
    const std::string u_fffe = "\xEF\xBF\xBE";
    const std::string u_ffff = "\xEF\xBF\xBF";
    Workbook wb;
    Worksheet& ws = wb.create_sheet("t");
    ws.set_value(1, 1, CellValue::text("a" + u_fffe + "b"));
    // The bad character sits in the cached result, not in the expression. openpyxl returns only
    // the expression, so this cell is tested by the part being parsed at all.
    ws.set_value(2, 1, CellValue::formula("\"x\"", CellValue::text("c" + u_ffff + "d")));
    // C3 starts a two-byte sequence, but "(" cannot continue it. Only the stray byte is replaced
    // by U+FFFD, and the "(" after it stays.
    ws.set_value(3, 1, CellValue::text("bad\xC3(utf8"));
    ws.set_value(4, 1, CellValue::text("plain"));
    auto path = testing::scratch_dir("xml-chars") / "ours.xlsx";
    write(wb, path);
    // openpyxl's strict XML parser reads every part; it leaves the escapes as they are.
    const json cells = openpyxl_dump(path)["data"]["t"]["cells"];
    EXPECT_EQ(cells["A1"]["value"], "a_xFFFE_b");
    EXPECT_EQ(cells["A3"]["value"], "bad\xEF\xBF\xBD(utf8");
    EXPECT_EQ(cells["A4"]["value"], "plain");
    // Our own reader does undo the escape, so the character comes back although the file cannot
    // hold it directly.
    EXPECT_EQ(read_file(path).sheet(0).value(1, 1), CellValue::text("a" + u_fffe + "b"));
}

TEST_F(XlsxOracle, FontsFillsBordersAlignment) {
    const json& cand = sheet("予約候補")["cells"];
    EXPECT_EQ(cand["A1"]["font"], json::parse(R"(["Calibri", 11.0, true, false, "1F4E78"])"));
    // A solid fill shows its one colour twice in the dump.
    EXPECT_EQ(cand["A1"]["fill"], json::parse(R"(["solid", "D9EAF7", "D9EAF7"])"));
    EXPECT_EQ(cand["A1"]["align"], json::parse(R"([null, "center", true])"));
    EXPECT_EQ(cand["C3"]["fill"], json::parse(R"(["solid", "2F75B5", "2F75B5"])"));
    EXPECT_EQ(cand["C3"]["font"][4], "FFFFFF");
    EXPECT_EQ(cand["C3"]["align"], json::parse(R"(["center", "center", true])"));
    EXPECT_EQ(cand["E5"]["border"][3], json::parse(R"(["thin", "D9E2F3"])"));
    EXPECT_EQ(cand["B5"]["font"], json::parse(R"(["Calibri", 11.0, true, false, "9C0006"])"));
    const json& d4 = sheet("【中央|図書館】読書履歴")["cells"]["D4"];
    EXPECT_EQ(d4["font"], json::parse(R"(["Meiryo", 10.0, false, true, "C01823"])"));
    // The four sides have four different line styles, so sides written in the wrong order would
    // show up. The dashed one has no colour and must stay without one.
    EXPECT_EQ(d4["border"], json::parse(R"([["medium", "000000"], ["dashed", null], ["double", "00FF00"],
                                            ["hair", "0000FF"]])"));
    EXPECT_EQ(d4["align"], json::parse(R"(["right", "top", false])"));
    EXPECT_EQ(sheet("【中央|図書館】予約")["cells"]["A1"]["font"],
              json::parse(R"(["Calibri", 11.0, true, false, "FF0000"])"));
}

TEST_F(XlsxOracle, WidthsHiddenColumnsHeightsAndMerges) {
    const json& cand = sheet("予約候補");
    // The exact width matters: the patch test in roundtrip_test.cpp shows 6.140625 in the written
    // part where the model says 5.399.
    EXPECT_EQ(cand["cols"]["A"], json::parse("[5.399, false]"));
    EXPECT_EQ(cand["cols"]["D"], json::parse("[13.498, false]"));
    EXPECT_EQ(cand["cols"]["C"], json::parse("[56.0, false]"));
    EXPECT_EQ(cand["cols"]["Q"], json::parse("[16.0, true]"));
    EXPECT_EQ(cand["cols"]["R"], json::parse("[18.0, true]")); // R:S in one group
    EXPECT_EQ(cand["cols"]["T"][1], true);
    // Compared as an exact double, so the file has to carry every digit of the height.
    EXPECT_EQ(cand["rows"]["1"], 17.00787401574803);
    EXPECT_EQ(cand["default_row_height"], 17.00787401574803);
    EXPECT_EQ(cand["merged"], json::parse(R"(["A1:U1"])"));
    EXPECT_EQ(sheet("【中央|図書館】予約")["cols"]["A"], json::parse("[12.418, false]"));
    EXPECT_EQ(sheet("【中央|図書館】読書履歴")["rows"]["2"], 30.5);
}

TEST_F(XlsxOracle, ValidationsConditionalFormatsAndFilter) {
    const json& cand = sheet("予約候補");
    ASSERT_EQ(cand["validations"].size(), 2u);
    // The list is written inside the formula itself, so its quotes are part of the value.
    EXPECT_EQ(cand["validations"][0], json::parse(R"(["list", "\"✓\"", null, true, null, null, null, "A4:A6"])"));
    EXPECT_EQ(cand["validations"][1], json::parse(R"(["whole", "1", "10", false, null, "予約冊数を確認してください",
                              "1から10までの整数を入力してください。", "L4:L6"])"));
    EXPECT_EQ(cand["auto_filter"], "A3:U6");
    const json& res = sheet("【中央|図書館】予約");
    ASSERT_EQ(res["conditional"].size(), 1u);
    // Two separate cells share one rule, stored as a list split by a space. N() of a text is 0 in
    // spreadsheet programs, so the condition holds wherever the rule applies.
    EXPECT_EQ(res["conditional"][0],
              json::parse(R"(["C3 C4", "expression", ["N(\"ShelfwiseCandidateFocus\")=0"], 1, true, "81D41A",
                              "81D41A"])"));
}

TEST_F(XlsxOracle, PanesSelectionTopLeftAndPageSetup) {
    const json& cand = sheet("予約候補");
    // Freezing at D4 keeps the columns and rows before that cell in place: A to C and 1 to 3.
    EXPECT_EQ(cand["freeze"], "D4");
    // The scroll position is separate from the freeze and may lie inside the frozen rows.
    EXPECT_EQ(cand["top_left"], "A3");
    // First (where openpyxl's active_cell looks) and in the active pane.
    EXPECT_EQ(cand["selection"].front(), json::parse(R"(["bottomRight", "C5", "C5"])"));
    const json& res = sheet("【中央|図書館】予約");
    EXPECT_EQ(res["freeze"], nullptr);
    // Without frozen panes the selection names no pane. The active cell is one cell, while the
    // selected range may be a list.
    EXPECT_EQ(res["selection"], json::parse(R"([[null, "C3", "C3 C4"]])"));
    EXPECT_EQ(res["top_left"], "A1");
    EXPECT_EQ(res["page"], json::parse(R"(["landscape", 1, 1, false])"));
    // The number the file format uses for PAPER_A4.
    EXPECT_EQ(res["paper"], 9);
    EXPECT_EQ(res["print_title_rows"], "$2:$2");
    const json& hist = sheet("【中央|図書館】読書履歴");
    // A page height of 0 sets no limit: the sheet is one page wide and as many pages long as it
    // needs.
    EXPECT_EQ(hist["page"], json::parse(R"(["portrait", 1, 0, true])"));
    EXPECT_EQ(hist["print_title_rows"], "$1:$2");
    EXPECT_EQ(sheet("予約候補")["print_title_rows"], nullptr);
    EXPECT_EQ(hist["selection"], json::parse(R"([[null, "A4", "A4"]])"));
    EXPECT_EQ(hist["top_left"], "A2");
}

TEST(XlsxOracleLarge, HistoryOf20000RowsReads) {
    auto path = testing::scratch_dir("oracle-large") / "large.xlsx";
    // The generated sheet has one heading row above the data, so data row 20000 is sheet row
    // 20001.
    write(testing::large_workbook(20000), path);
    std::string out;
    // The script is passed to the shell inside double quotes, so its own strings use single
    // quotes. It prints the size and the last row instead of dumping all the cells.
    std::string script = "import openpyxl,sys; ws = openpyxl.load_workbook(sys.argv[1])['【中央図書館】読書履歴']; "
                         "print(ws.max_row, ws.max_column, ws.cell(20001, 3).value, ws.cell(20001, 4).number_format)";
    ASSERT_EQ(testing::run_command("/usr/bin/python3 -c \"" + script + "\" '" + path.string() + "'", out), 0) << out;
    EXPECT_EQ(out, "20001 5 とても長いシリーズの題名 第201巻 @\n");
}

TEST(XlsxOracleFromOpenpyxl, OlderProgramShapedWorkbookReads) {
    auto path = testing::scratch_dir("legacy") / "legacy.xlsx";
    // The workbook comes from openpyxl alone, so these checks do not depend on our writer.
    run_python("make_legacy.py", "'" + path.string() + "'");
    Workbook wb = read_file(path);
    EXPECT_EQ(wb.sheet_names(), (std::vector<std::string>{"予約候補", "読書履歴", "近日返却分", "予約", "メモ"}));
    EXPECT_EQ(wb.active_sheet().title(), "予約");

    const Worksheet& hist = wb.sheet("読書履歴");
    EXPECT_EQ(hist.value(2, 1).as_text(), "0001234567");
    EXPECT_EQ(hist.value(2, 2), CellValue::number(1));
    EXPECT_EQ(hist.value(2, 4).as_text(), "2024-05-10");
    EXPECT_EQ(hist.style(2, 4).number_format, "@");
    // The file stores a date as a number. Only the cell's number format lets the reader return a
    // date here, in contrast to the text date in row 2.
    EXPECT_EQ(hist.value(3, 4), CellValue::date_time({2024, 5, 20, 0, 0, 0, 0}));
    EXPECT_EQ(hist.value(3, 5), CellValue::date_time({2024, 5, 1, 9, 30, 0, 0}));
    EXPECT_TRUE(hist.value(3, 1).is_empty());
    EXPECT_EQ(hist.max_row(), 3);

    const Worksheet& loans = wb.sheet("近日返却分");
    // The space at the start belongs to the heading and must not be trimmed.
    EXPECT_EQ(loans.value(2, 1).as_text(), " ログインID");
    EXPECT_TRUE(loans.style(1, 1).font.bold);
    EXPECT_EQ(loans.style(1, 1).font.color, "FF0000");
    EXPECT_EQ(loans.style(3, 2).fill, (Fill{FillPattern::Solid, "FFE5CC", ""}));
    EXPECT_EQ(wb.sheet("予約").value(2, 6), CellValue::date_time({2024, 5, 25, 0, 0, 0, 0}));

    const Worksheet& cand = wb.sheet("予約候補");
    EXPECT_EQ(cand.value(3, 1).as_text(), "今回予約");
    EXPECT_EQ(cand.value(4, 1).as_text(), "✓");
    EXPECT_EQ(cand.value(5, 1).as_text(), "○");
    EXPECT_EQ(cand.value(4, 4).as_text(), "{\"5\": {\"status\": \"予約済\", \"user_id\": \"0001234567\"}}");
    EXPECT_EQ(cand.freeze_panes, parse_cell_ref("D4"));
    ASSERT_TRUE(cand.selection);
    EXPECT_EQ(cand.selection->active_cell, parse_cell_ref("C5"));
    EXPECT_EQ(cand.top_left_cell, parse_cell_ref("A3"));

    const Worksheet& mine = wb.sheet("メモ");
    EXPECT_EQ(mine.value(1, 1), CellValue::number(10));
    EXPECT_EQ(mine.value(2, 1), CellValue::number(32.5));
    // openpyxl does not calculate, so the formula arrives without a cached result.
    EXPECT_EQ(mine.value(3, 1), CellValue::formula("SUM(A1:A2)"));
    EXPECT_EQ(mine.value(1, 2), CellValue::boolean(true));
    // The seconds come from the stored number, although the cell's format shows only hours and
    // minutes.
    EXPECT_EQ(mine.value(2, 2), CellValue::date_time({2024, 1, 2, 3, 4, 5, 0}));
    EXPECT_EQ(mine.style(2, 2).number_format, "yyyy/mm/dd hh:mm");
    EXPECT_EQ(mine.value(1, 3).as_text(), "空白  を含む  テキスト");

    // And what we write from it openpyxl reads with the user's sheet and formula intact.
    auto again = path.parent_path() / "rewritten.xlsx";
    write(wb, again);
    json dump = openpyxl_dump(again);
    EXPECT_EQ(dump["sheets"].size(), 5u);
    EXPECT_EQ(dump["data"]["メモ"]["cells"]["A3"]["value"], "=SUM(A1:A2)");
    EXPECT_EQ(dump["data"]["読書履歴"]["cells"]["D3"]["value"], "2024-05-20 00:00:00");
}

TEST(XlsxOracleFromOpenpyxl, OurFileResavedByOpenpyxlReadsTheSame) {
    auto dir = testing::scratch_dir("resaved");
    write(testing::sample_workbook(), dir / "ours.xlsx");
    // The script loads the first path and saves to the second, so what is compared below has gone
    // through openpyxl's own model.
    run_python("roundtrip.py", "'" + (dir / "ours.xlsx").string() + "' '" + (dir / "theirs.xlsx").string() + "'");
    Workbook ours = read_file(dir / "ours.xlsx");
    Workbook theirs = read_file(dir / "theirs.xlsx");
    // This has to be a fatal check, because the loop uses indexes of our sheets to reach theirs.
    ASSERT_EQ(theirs.sheet_names(), ours.sheet_names());
    for (std::size_t i = 0; i < ours.sheet_count(); ++i) {
        const Worksheet& a = ours.sheet(i);
        const Worksheet& b = theirs.sheet(i);
        SCOPED_TRACE(a.title());
        // Walks the whole rectangle, so cells that are empty in ours must also be empty in theirs.
        for (int r = 1; r <= a.max_row(); ++r) {
            for (int c = 1; c <= a.max_column(); ++c) {
                // openpyxl keeps formulas but drops their cached values.
                const CellValue& va = a.value(r, c);
                // The expected value is rebuilt from the expression alone, since equality of
                // formulas includes the cached result.
                if (va.is_formula()) {
                    EXPECT_EQ(b.value(r, c), CellValue::formula(va.formula_text())) << to_string(CellRef{r, c});
                } else {
                    EXPECT_EQ(b.value(r, c), va) << to_string(CellRef{r, c});
                }
                EXPECT_EQ(b.style(r, c).font, a.style(r, c).font) << to_string(CellRef{r, c});
                EXPECT_EQ(b.style(r, c).fill, a.style(r, c).fill) << to_string(CellRef{r, c});
                EXPECT_EQ(b.style(r, c).number_format, a.style(r, c).number_format);
            }
        }
        EXPECT_EQ(b.merged_ranges, a.merged_ranges);
        EXPECT_EQ(b.data_validations.size(), a.data_validations.size());
        EXPECT_EQ(b.conditional_formats, a.conditional_formats);
        EXPECT_EQ(b.auto_filter, a.auto_filter);
        EXPECT_EQ(b.freeze_panes, a.freeze_panes);
        EXPECT_EQ(b.page_setup, a.page_setup);
        // Goes through our columns only, so entries that openpyxl adds for other columns are not
        // compared.
        for (const auto& [col, info] : a.columns) {
            if (info.width) { // openpyxl gives hidden columns without a width its default width
                EXPECT_EQ(b.column_width(col), info.width) << col;
            }
            EXPECT_EQ(b.column_hidden(col), info.hidden) << col;
        }
    }
}

} // namespace
} // namespace shelfwise::xlsx
