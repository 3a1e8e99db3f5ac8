// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <foundation/errors.h>
#include <xlsx/workbook.h>

namespace shelfwise::xlsx {
namespace {

// Checks the in-memory workbook model on its own, with no file written or read. The tests go from
// the smallest piece up: cell references and ranges, then cell values, then sheets, then a whole
// workbook. Each test builds its own objects, so they share no state and can run in any order.
// Input the model cannot hold is expected to throw ValueError.
TEST(XlsxRefs, ColumnLettersAndReferencesAtTheLimits) {
    // Column letters count in base 26 without a zero digit, so Z (26) is followed by AA (27) and
    // ZZ (702) by AAA. XFD is 24*676 + 6*26 + 4 = 16384, the last column.
    struct Case {
        int col;
        const char* letters;
    } cases[] = {{1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}};
    for (const auto& c : cases) {
        EXPECT_EQ(column_letters(c.col), c.letters);
        EXPECT_EQ(parse_cell_ref(std::string(c.letters) + "7").col, c.col);
    }
    // The dollar signs of an absolute reference are dropped, and CellRef holds the row before the
    // column: C10 is {10, 3}.
    EXPECT_EQ(parse_cell_ref("$C$10"), (CellRef{10, 3}));
    EXPECT_EQ(parse_cell_ref("XFD1048576"), (CellRef{MAX_ROWS, MAX_COLUMNS}));
    // XFE is column 16385 and 1048577 is one row too many, so both limits are tested one step past
    // the end. A range is refused too: this parser takes a single cell.
    for (const char* bad : {"XFE1", "A1048577", "A0", "1A", "A", "", "A1:B2", "AAAA1"}) {
        EXPECT_THROW(parse_cell_ref(bad), ValueError) << bad;
    }
    EXPECT_THROW(column_letters(0), ValueError);
    EXPECT_THROW(column_letters(16385), ValueError);
}

TEST(XlsxRefs, RangesNormaliseAndListsSplitOnSpaces) {
    // The corners may come in either order. D7:B2 is stored as top left {2, 2} and bottom right
    // {7, 4}.
    EXPECT_EQ(parse_range("D7:B2"), (CellRange{{2, 2}, {7, 4}}));
    // The two spaces before C12 must not produce an empty entry between them.
    auto list = parse_ranges("C5 C9  C12:C14");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(to_string(list), "C5 C9 C12:C14");
    // Both ends of a range belong to it: U is column 21, so {10, 21} is the last cell inside and
    // row 11 is outside.
    EXPECT_TRUE(parse_range("A3:U10").contains({10, 21}));
    EXPECT_FALSE(parse_range("A3:U10").contains({11, 1}));
}

TEST(XlsxValue, TypesDisplayTextAndEquality) {
    EXPECT_TRUE(CellValue::text("").is_empty());
    EXPECT_EQ(CellValue::number(5).to_display_text(), "5");
    EXPECT_EQ(CellValue::number(5.25).to_display_text(), "5.25");
    EXPECT_EQ(CellValue::number(-0.1).to_display_text(), "-0.1");
    EXPECT_EQ(CellValue::boolean(true).to_display_text(), "TRUE");
    EXPECT_EQ(CellValue::date_time({2024, 5, 10, 9, 5, 0, 0}).to_display_text(), "2024-05-10 09:05:00");
    // The last field counts microseconds and is padded to six digits, so 120 shows as .000120.
    // When it is zero the fraction is left out.
    EXPECT_EQ(CellValue::date_time({2024, 5, 10, 9, 5, 0, 120}).to_display_text(), "2024-05-10 09:05:00.000120");
    // The leading "=" is taken off, so a formula given with or without it is stored the same way.
    // The display text comes from the cached result.
    CellValue f = CellValue::formula("=SUM(A1:A2)", CellValue::number(3));
    EXPECT_EQ(f.formula_text(), "SUM(A1:A2)");
    EXPECT_EQ(f.cached(), CellValue::number(3));
    EXPECT_EQ(f.to_display_text(), "3");
    // The expressions are equal here, so only the cached results, 3 and 4, make the two values
    // differ.
    EXPECT_NE(f, CellValue::formula("SUM(A1:A2)", CellValue::number(4)));
    EXPECT_NE(CellValue::number(1), CellValue::boolean(true));
    EXPECT_THROW(CellValue::text("x").as_number(), ValueError);
    // A cached result has to be a plain value; a formula inside a formula is refused.
    EXPECT_THROW(CellValue::formula("A1", CellValue::formula("B1")), ValueError);
}

TEST(XlsxValue, DateFormatsAreRecognised) {
    // A locale tag, a colour or quoted text around the date letters must not hide them, and
    // elapsed hours in brackets count as time.
    for (const char* code : {"yyyy/mm/dd",
                             "m/d/yy h:mm",
                             "[$-411]ggge\"年\"m\"月\"d\"日\"",
                             "h:mm:ss",
                             "[h]:mm",
                             "yyyy\"年\"m\"月\"d\"日\"",
                             "[Red]yyyy-mm-dd"}) {
        EXPECT_TRUE(is_date_format(code)) << code;
    }
    // Date letters do not count inside quotes, after a backslash or in a colour name: the only d
    // in these codes stands in such a place.
    for (const char* code : {"General", "@", "0.00", "#,##0", "0.00E+00", "\"d\"0", "\\d0", "0%", "[Red]0.00"}) {
        EXPECT_FALSE(is_date_format(code)) << code;
    }
}

TEST(XlsxSheet, CellsRowsAndLimits) {
    Worksheet ws("s");
    EXPECT_EQ(ws.max_row(), 0);
    EXPECT_EQ(ws.max_column(), 0);
    ws.set_value(3, 5, CellValue::text("x"));
    ws.set_value(3, 2, CellValue::text("y"));
    ws.set_value(1, 9, CellValue::number(1));
    EXPECT_EQ(ws.max_row(), 3);
    // The widest row decides, not the last one: row 1 reaches column 9 while row 3 ends at column
    // 5.
    EXPECT_EQ(ws.max_column(), 9);
    ASSERT_EQ(ws.find_row(3)->cells.size(), 2u);
    EXPECT_EQ(ws.find_row(3)->cells[0].col, 2); // kept sorted
    EXPECT_TRUE(ws.value(2, 2).is_empty());
    EXPECT_EQ(ws.find_cell(2, 2), nullptr); // reading creates nothing
    EXPECT_THROW(ws.set_value(MAX_ROWS + 1, 1, CellValue::number(1)), ValueError);
    EXPECT_THROW(ws.set_value(1, MAX_COLUMNS + 1, CellValue::number(1)), ValueError);

    // The new row goes below the last one, as row 4. The empty value in the middle still takes up
    // column 2, so "c" lands in column 3.
    ws.append_row({CellValue::text("a"), CellValue(), CellValue::text("c")});
    EXPECT_EQ(ws.value(4, 3).as_text(), "c");
    // Rows 1 and 2 go and the rest move up: old row 3 becomes row 1 and the appended row becomes
    // row 2.
    ws.delete_rows(1, 2);
    EXPECT_EQ(ws.value(1, 5).as_text(), "x");
    EXPECT_EQ(ws.max_row(), 2);
    ws.set_row_height(2, 20);
    ws.delete_all_rows();
    EXPECT_EQ(ws.max_row(), 0);
    EXPECT_FALSE(ws.row_height(2));
}

TEST(XlsxSheet, EqualStylesShareOneObject) {
    Worksheet ws("s");
    Style bold;
    bold.font.bold = true;
    ws.set_style(1, 1, bold);
    ws.set_style(2, 2, bold);
    // Compares addresses, because comparing the styles would also succeed with two separate
    // copies.
    EXPECT_EQ(ws.find_cell(1, 1)->style.get(), ws.find_cell(2, 2)->style.get());
    // Setting the default style clears the pointer, so a null style means default and style()
    // still returns a usable object.
    ws.set_style(1, 1, Style());
    EXPECT_EQ(ws.find_cell(1, 1)->style, nullptr);
    EXPECT_TRUE(ws.style(1, 1).is_default());
}

TEST(XlsxWorkbook, SheetOperationsKeepTheActiveSheet) {
    Workbook wb;
    wb.create_sheet("a");
    wb.create_sheet("b");
    wb.create_sheet("c");
    // The active sheet is followed as a sheet, not as a position: "b" moves from index 1 to 2,
    // then to 3, and back to 2 as sheets are inserted, moved and removed around it.
    wb.set_active_sheet("b");
    wb.create_sheet("first", 0);
    EXPECT_EQ(wb.sheet_names(), (std::vector<std::string>{"first", "a", "b", "c"}));
    EXPECT_EQ(wb.active_sheet().title(), "b");
    wb.move_sheet("c", 0);
    EXPECT_EQ(wb.sheet_names(), (std::vector<std::string>{"c", "first", "a", "b"}));
    EXPECT_EQ(wb.active_sheet().title(), "b");
    Worksheet& a = wb.sheet("a");
    wb.rename_sheet("a", "【図書館】予約");
    // Renaming keeps the same object, so a reference taken earlier stays usable.
    EXPECT_EQ(&wb.sheet("【図書館】予約"), &a);
    wb.remove_sheet("first");
    EXPECT_EQ(wb.active_sheet().title(), "b");
    EXPECT_THROW(wb.sheet("first"), ValueError);

    Workbook copy = wb;
    EXPECT_EQ(copy, wb);
    copy.sheet("b").set_value(1, 1, CellValue::text("changed"));
    EXPECT_TRUE(wb.sheet("b").value(1, 1).is_empty()); // a deep copy
    EXPECT_NE(copy, wb);
}

TEST(XlsxWorkbook, InvalidAndDuplicateTitlesAreRefused) {
    Workbook wb;
    wb.create_sheet("予約");
    // One character more than the 31 a title may have.
    const std::string too_long(32, 'x');
    const std::string japanese_31 = "【一二三四五六七八九十一二三四五六七八九十一二三四五六七】予約"; // 31 characters
    EXPECT_NO_THROW(wb.create_sheet(japanese_31));
    // Spreadsheet programs count UTF-16 code units: an emoji takes two of the 31.
    const std::string emoji_31 = "😀" + std::string(29, 'y'); // 30 code points, 31 units
    const std::string emoji_32 = "😀" + std::string(30, 'z'); // 31 code points, 32 units
    EXPECT_NO_THROW(wb.create_sheet(emoji_31));
    EXPECT_THROW(wb.create_sheet(emoji_32), ValueError);
    for (const std::string& bad : {std::string(""),
                                   too_long,
                                   std::string("a[b"),
                                   std::string("a]b"),
                                   std::string("a:b"),
                                   std::string("a*b"),
                                   std::string("a?b"),
                                   std::string("a/b"),
                                   std::string("a\\b"),
                                   std::string("'quoted'")}) {
        EXPECT_THROW(wb.create_sheet(bad), ValueError) << bad;
    }
    EXPECT_NO_THROW(wb.create_sheet("中央|図書館"));
    EXPECT_THROW(wb.create_sheet("予約"), ValueError);
    wb.create_sheet("Sheet");
    // Titles that differ only in the case of their letters count as duplicates.
    EXPECT_THROW(wb.create_sheet("SHEET"), ValueError);
    EXPECT_THROW(wb.rename_sheet("Sheet", "予約"), ValueError);
}

} // namespace
} // namespace shelfwise::xlsx
