// SPDX-License-Identifier: GPL-3.0-or-later
#include "sample_workbook.h"
#include "test_util.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#if defined(__linux__)
#include <unistd.h>

#include <sys/resource.h>
#endif

#include <xlsx/formats.h>
#include <xlsx/package_patch.h>
#include <xlsx/sheet_data.h>
#include <xlsx/xlsx.h>
#include <xlsx/zip_archive.h>

namespace shelfwise::xlsx {
namespace {

using testing::sample_workbook;
using testing::scratch_dir;

// Writes workbooks and reads them back with the library's own reader, then tests the steps in
// between on their own. write_and_read carries the whole-file tests: it saves under a scratch
// directory named by the caller and reads in Editable mode unless told otherwise. Later tests call
// the detail functions directly. There sheet_xml builds the cell data, splice_sheet_xml and
// patch_sheet_xml put it and the view settings into a part shaped like libxlsxwriter's, and
// repack_zip replaces parts in a finished package. A workbook the format cannot hold must end in
// XlsxError.
Workbook write_and_read(const Workbook& wb, const std::string& name, ReadMode mode = ReadMode::Editable) {
    auto path = scratch_dir(name) / "book.xlsx";
    write(wb, path);
    return read_file(path, mode);
}

TEST(XlsxRoundTrip, EveryFeatureComesBackEqual) {
    Workbook wb = sample_workbook();
    Workbook back = write_and_read(wb, "roundtrip");
    // Fatal, because the loop below reaches the sheets of both workbooks with the same index.
    ASSERT_EQ(back.sheet_names(), wb.sheet_names());
    EXPECT_EQ(back.active_sheet_index(), 1u);
    for (std::size_t i = 0; i < wb.sheet_count(); ++i) {
        const Worksheet& a = wb.sheet(i);
        const Worksheet& b = back.sheet(i);
        SCOPED_TRACE(a.title());
        // Each feature is compared by itself first, so that a failure names the feature or the
        // cell. The comparison of whole sheets at the end then covers what is not listed.
        EXPECT_EQ(b.columns, a.columns);
        EXPECT_EQ(b.default_row_height, a.default_row_height);
        EXPECT_EQ(b.merged_ranges, a.merged_ranges);
        EXPECT_EQ(b.data_validations, a.data_validations);
        EXPECT_EQ(b.conditional_formats, a.conditional_formats);
        EXPECT_EQ(b.auto_filter, a.auto_filter);
        EXPECT_EQ(b.freeze_panes, a.freeze_panes);
        EXPECT_EQ(b.selection, a.selection);
        EXPECT_EQ(b.top_left_cell, a.top_left_cell);
        EXPECT_EQ(b.page_setup, a.page_setup);
        for (int r = 1; r <= a.max_row(); ++r) {
            EXPECT_EQ(b.row_height(r), a.row_height(r)) << "row " << r;
            for (int c = 1; c <= a.max_column(); ++c) {
                EXPECT_EQ(b.value(r, c), a.value(r, c)) << to_string(CellRef{r, c});
                EXPECT_EQ(b.style(r, c), a.style(r, c)) << to_string(CellRef{r, c});
            }
        }
        EXPECT_EQ(b, a);
    }
    // Adds what belongs to the workbook and not to one sheet, such as which sheet is active.
    EXPECT_EQ(back, wb);
    // A second round trip of what we read changes nothing either.
    EXPECT_EQ(write_and_read(back, "roundtrip2"), wb);
}

TEST(XlsxRoundTrip, LargeSheetsComeBackEqual) {
    // Several megabytes of sheet XML: the post-processing compresses such parts in pieces.
    Workbook wb = testing::large_workbook(20000);
    // The second argument only names the scratch directory, and it differs between the three
    // writes.
    EXPECT_EQ(write_and_read(wb, "large"), wb);
    // Everything the post-processing puts before the sheet data, then a page set-up after it.
    Worksheet& hist = wb.sheet(1);
    hist.set_column_width(1, 13.498);
    hist.set_column_hidden(5, true);
    // Freezes one row and one column: the cell named is the first one that still scrolls.
    hist.freeze_panes = CellRef{2, 2};
    // The active cell comes first, then the selected ranges, which need not touch each other.
    hist.selection = Selection{{19990, 3}, parse_ranges("C19990:C19995 A7")};
    hist.top_left_cell = CellRef{19980, 1};
    wb.set_active_sheet(1);
    EXPECT_EQ(write_and_read(wb, "large-head"), wb);
    // One page wide, with a height of 0 for any number of pages, and row 1 repeated on each
    // printed page.
    hist.page_setup = PageSetup{Orientation::Landscape, 1, 0, true, PAPER_A4, RowSpan{1, 1}};
    EXPECT_EQ(write_and_read(wb, "large-page-setup"), wb);
}

TEST(XlsxRoundTrip, ValuesOnlyGivesCachedValuesWithoutStyles) {
    Workbook back = write_and_read(sample_workbook(), "values", ReadMode::ValuesOnly);
    const Worksheet& hist = back.sheet("【中央|図書館】読書履歴");
    // B4 holds SUM(B2:B3) over 1 and 2.5. In this mode the cell gives the cached 3.5 and no longer
    // counts as a formula.
    EXPECT_EQ(hist.value(4, 2), CellValue::number(3.5));
    EXPECT_EQ(hist.value(4, 3), CellValue::text("ab"));
    // A date is stored as a plain number, here 45432, so the reader still has to look at number
    // formats even though it returns no styles.
    EXPECT_EQ(hist.value(3, 4), CellValue::date_time({2024, 5, 20, 0, 0, 0, 0})); // dates still recognised
    // This cell has a font, borders and a number format when read in Editable mode.
    EXPECT_TRUE(hist.style(4, 4).is_default());
    EXPECT_TRUE(hist.columns.empty());
    EXPECT_FALSE(back.sheet("予約候補").freeze_panes);
    // The active sheet is kept in both modes, unlike widths and frozen panes.
    EXPECT_EQ(back.active_sheet_index(), 1u);
}

TEST(XlsxRoundTrip, DateTimesKeepEveryMillisecond) {
    Workbook wb;
    Worksheet& ws = wb.create_sheet("d");
    // The dates sit at the edges of the serial numbers: 1 January 1900 is serial 1, and 28
    // February and 1 March 1900 lie on both sides of serial 60, which stands for a day that never
    // existed. The last field is in microseconds, so 999000 is 999 milliseconds, and a careless
    // rounding would carry into the next year.
    const DateTime dates[] = {{1900, 1, 1, 0, 0, 0, 0},
                              {1900, 2, 28, 23, 59, 59, 0},
                              {1900, 3, 1, 0, 0, 0, 0},
                              {2024, 2, 29, 12, 0, 1, 0},
                              {2024, 12, 31, 23, 59, 59, 999000},
                              {9999, 12, 31, 0, 0, 0, 0},
                              {2026, 12, 20, 21, 21, 41, 500000}};
    int r = 1;
    for (const auto& d : dates) {
        ws.set_value(r++, 1, CellValue::date_time(d)); // no date format given: the writer picks one
    }
    Workbook back = write_and_read(wb, "dates");
    // Starts again at row 1, so that each date is compared with the cell it was written to.
    r = 1;
    for (const auto& d : dates) {
        EXPECT_EQ(back.sheet(0).value(r++, 1), CellValue::date_time(d)) << d.to_string();
    }
    // The format chosen for a date without one shows the time as well.
    EXPECT_EQ(back.sheet(0).style(1, 1).number_format, "yyyy-mm-dd h:mm:ss");
}

TEST(XlsxRoundTrip, UnusualTextSurvives) {
    Workbook wb;
    Worksheet& ws = wb.create_sheet("t");
    // Text that XML or the escape rule could change on the way. An XML parser turns a carriage
    // return into a newline, so it has to travel as an escape; text that looks like an escape must
    // not be decoded; and a leading "=" must not make a formula. The last entry has 32767
    // characters, the longest text a cell may hold.
    const std::string texts[] = {" leading and trailing ",
                                 "tab\tand\nnewline",
                                 "control\x01char",
                                 "carriage\r\nreturn\r",
                                 "_x0041_ reads like an escape, _x005F_ too, _x00_ and _xZZZZ_ do not",
                                 "_x0041\r and _x0042\x01: the next character's escape completes them",
                                 "U+FFFE \xEF\xBF\xBE and U+FFFF \xEF\xBF\xBF",
                                 "😀 emoji",
                                 "✓",
                                 "{\"a\": [1, 2]}",
                                 "=not a formula",
                                 std::string(32767, 'x')};
    int r = 1;
    for (const auto& t : texts) {
        ws.set_value(r++, 1, CellValue::text(t));
    }
    Workbook back = write_and_read(wb, "texts");
    r = 1;
    for (const auto& t : texts) {
        EXPECT_EQ(back.sheet(0).value(r++, 1), CellValue::text(t)) << t.substr(0, 30);
    }
}

TEST(XlsxWrite, ModelsTheFormatCannotHoldAreRefused) {
    auto dir = scratch_dir("refused");
    // A workbook needs at least one sheet before it can be written.
    EXPECT_THROW(write(Workbook(), dir / "empty.xlsx"), XlsxError);
    Workbook too_long;
    // The model accepts this text, one character over the limit, and only writing refuses it. The
    // other cases here work the same way: setting the value succeeds and write throws.
    too_long.create_sheet("s").set_value(1, 1, CellValue::text(std::string(32768, 'x')));
    EXPECT_THROW(write(too_long, dir / "long.xlsx"), XlsxError);
    EXPECT_FALSE(std::filesystem::exists(dir / "long.xlsx")); // nothing half-written stays
    Workbook bad_colour;
    Style s;
    // Colours are given as hex digits, as in FF0000, and not by name.
    s.font.color = "red";
    bad_colour.create_sheet("s").set_style(1, 1, s);
    EXPECT_THROW(write(bad_colour, dir / "colour.xlsx"), XlsxError);
    Workbook bad_date;
    // 2024 is a leap year, but February still ends on the 29th. The date is checked when the file
    // is written, not when the value is made.
    bad_date.create_sheet("s").set_value(1, 1, CellValue::date_time({2024, 2, 30, 0, 0, 0, 0}));
    EXPECT_THROW(write(bad_date, dir / "date.xlsx"), XlsxError);
    // Formulas have no escapes: one holding what XML cannot hold is refused.
    for (const char* expression : {"\"a\x01\"&1", "\"a\xEF\xBF\xBE\"&1", "\"a\xEF\xBF\xBF\"", "\"a\xC3(\""}) {
        Workbook bad_formula;
        bad_formula.create_sheet("s").set_value(1, 1, CellValue::formula(expression));
        EXPECT_THROW(write(bad_formula, dir / "formula.xlsx"), XlsxError) << expression;
    }
    // A merged range beyond the sheet (put in the list without merge_cells) is refused.
    Workbook bad_merge;
    bad_merge.create_sheet("s").merged_ranges.push_back(CellRange{{0, 1}, {2, 2}});
    EXPECT_THROW(write(bad_merge, dir / "merge.xlsx"), XlsxError);
    Workbook not_finite;
    // The cached result of a formula is checked like a plain number: infinity has no form in the
    // file.
    not_finite.create_sheet("s").set_value(2, 3, CellValue::formula("1/0", CellValue::number(INFINITY)));
    EXPECT_THROW(write(not_finite, dir / "finite.xlsx"), XlsxError);
    Workbook hidden_active;
    // The only sheet is also the active one, and the active sheet has to be visible.
    hidden_active.create_sheet("s").hidden = true;
    EXPECT_THROW(write(hidden_active, dir / "hidden.xlsx"), XlsxError);
    // The writer does not create missing folders.
    EXPECT_THROW(write(sample_workbook(), dir / "no-such-folder" / "x.xlsx"), XlsxError);
}

TEST(XlsxWrite, SheetDataHasTheShapeReadersExpect) {
    Worksheet ws("s");
    Style bold;
    bold.font.bold = true;
    ws.set_row_height(2, 30);                // a row with a height and no cells
    ws.set_style(3, 2, bold);                // a styled blank cell
    ws.set_value(3, 4, CellValue::text("")); // an empty text without style: nothing
    ws.set_value(4, 3, CellValue::text("a<b & _x0041_"));
    ws.set_value(4, 5, CellValue::text("a<b & _x0041_"));
    ws.set_value(5, 1, CellValue::formula("A1<>\"x\"", CellValue::text("t")));
    ws.set_value(5, 2, CellValue::error("#REF!"));
    ws.merge_cells(parse_range("A7:B8"));
    ws.merge_cells(CellRange{{12, 4}, {10, 3}}); // corners given the other way round
    ws.merge_cells(CellRange{{14, 2}, {14, 2}}); // one cell: no merge
    // Collects the texts of all the sheets written with it. A cell stores only an index into this
    // table, so the object must be shared between the calls.
    detail::SharedStrings strings;
    // Stands in for the writer's style table: 7 for a cell with a style and 0 for one without, so
    // the expected XML shows which cells had a style.
    const detail::StyleNumber style_number = [](const StylePtr& style, bool) -> std::uint32_t { return style ? 7 : 0; };
    detail::SheetXml xml = detail::sheet_xml(ws, strings, style_number);
    // Row 2 counts although it has only a height, and column E comes from E4. The merged ranges
    // lie further down and do not extend the dimension.
    EXPECT_EQ(xml.dimension, "<dimension ref=\"A2:E5\"/>");
    // C4 and E4 hold the same text and so share index 0. The text result of a formula is written
    // into the cell itself with t="str" and takes no index. D3, an empty text without a style,
    // leaves no trace.
    EXPECT_EQ(xml.sheet_data,
              "<sheetData><row r=\"2\" ht=\"30\" customHeight=\"1\"/><row r=\"3\"><c r=\"B3\" s=\"7\"/></row>"
              "<row r=\"4\"><c r=\"C4\" t=\"s\"><v>0</v></c><c r=\"E4\" t=\"s\"><v>0</v></c></row>"
              "<row r=\"5\"><c r=\"A5\" t=\"str\"><f>A1&lt;&gt;\"x\"</f><v>t</v></c>"
              "<c r=\"B5\" t=\"e\"><v>#REF!</v></c></row></sheetData>");
    // Two of the three calls leave a range. The corners {12, 4} and {10, 3} are put in order as
    // C10:D12, and the merge of a single cell is dropped.
    EXPECT_EQ(xml.merge_cells,
              "<mergeCells count=\"2\"><mergeCell ref=\"A7:B8\"/><mergeCell ref=\"C10:D12\"/></mergeCells>");
    // count is the number of cells that use the table, uniqueCount the number of different texts
    // in it.
    EXPECT_NE(strings.xml().find("count=\"2\" uniqueCount=\"1\"><si><t>a&lt;b &amp; _x005F_x0041_</t></si></sst>"),
              std::string::npos);

    // An error the spreadsheet program does not know is kept as its text.
    Worksheet odd("o");
    odd.set_value(1, 1, CellValue::error("#OOPS"));
    // Index 1, because the table already holds the text from the first sheet at index 0.
    EXPECT_EQ(detail::sheet_xml(odd, strings, style_number).sheet_data,
              "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c></row></sheetData>");

    Worksheet empty("e");
    detail::SheetXml none = detail::sheet_xml(empty, strings, style_number);
    // Even a sheet without cells gets a dimension, which then names A1.
    EXPECT_EQ(none.dimension, "<dimension ref=\"A1\"/>");
    EXPECT_EQ(none.sheet_data, "<sheetData/>");
    EXPECT_EQ(none.merge_cells, "");

    // Spliced where libxlsxwriter leaves them, mergeCells after an autoFilter.
    const std::string part = "<worksheet><dimension ref=\"A1\"/><sheetData/><autoFilter ref=\"A1:B2\"/>"
                             "<pageMargins/></worksheet>";
    // The new dimension and sheet data replace the empty ones. The order of the elements is fixed
    // by the file format, so mergeCells has to follow autoFilter here and come before pageMargins.
    EXPECT_EQ(detail::splice_sheet_xml(part, xml),
              "<worksheet>" + xml.dimension + xml.sheet_data + "<autoFilter ref=\"A1:B2\"/>" + xml.merge_cells +
                  "<pageMargins/></worksheet>");
    // Splicing expects an empty sheetData. If the part already has rows, replacing them would lose
    // data, so it throws.
    EXPECT_THROW(detail::splice_sheet_xml("<worksheet><dimension ref=\"A1\"/><sheetData><row r=\"1\"/></sheetData>"
                                          "</worksheet>",
                                          xml),
                 XlsxError);
}

TEST(XlsxWrite, TextIsEscapedIntoCharactersXmlHolds) {
    // An escape is "_x", four hex digits and "_", so _x00_ and _xZZZZ_ need no change. Without
    // care "_x0041\r" would become _x0041_x000D_, which a reader decodes as "A" followed by
    // "x000D_". Escaping the first underscore gives _x005F_x0041_x000D_, which reads back
    // correctly. The same is done when the text ends right after the digits.
    const std::pair<std::string, std::string> cases[] = {
        {"a<b>&c", "a&lt;b&gt;&amp;c"},
        {"tab\tline\n", "tab\tline\n"},
        {"cr\r\x01\x1F", "cr_x000D__x0001__x001F_"},
        {"_x0041_ _x00e9_ _x00_ _xZZZZ_ x0041_", "_x005F_x0041_ _x005F_x00e9_ _x00_ _xZZZZ_ x0041_"},
        // The escape of the next character would complete the escape-like text before it.
        {"_x0041\r", "_x005F_x0041_x000D_"},
        {"_x0041\xEF\xBF\xBF", "_x005F_x0041_xFFFF_"},
        {"_x0041", "_x005F_x0041"},
        // U+FFFE and U+FFFF are no XML characters.
        {"a\xEF\xBF\xBE-\xEF\xBF\xBF", "a_xFFFE_-_xFFFF_"},
        // Valid UTF-8 stays as it is, up to U+10FFFF; U+FFFD and U+FFFC are characters.
        {"é✓😀\xF4\x8F\xBF\xBF\xEF\xBF\xBD\xEF\xBF\xBC", "é✓😀\xF4\x8F\xBF\xBF\xEF\xBF\xBD\xEF\xBF\xBC"},
        // Bytes that are not UTF-8 become U+FFFD, one for each malformed sequence.
        {"bad\xC3(", "bad\xEF\xBF\xBD("},
        {"ab\xE3\x81", "ab\xEF\xBF\xBD"},
        {"\x80x\xFF", "\xEF\xBF\xBDx\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                 // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                 // a surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // past U+10FFFF
    };
    for (const auto& [text, xml] : cases) {
        // append_escaped adds to what is already there, so each case starts with a fresh string.
        std::string out;
        detail::append_escaped(out, text);
        EXPECT_EQ(out, xml) << text;
    }
}

// The post-processing step on its own, against the shape libxlsxwriter writes.
TEST(XlsxPatch, SheetPartGetsExactWidthsSelectionAndPageSetup) {
    // A part as it looks before patching, with details that must change: a rounded column width, a
    // selected tab, a fitToPage setting and a pageSetup without a paper size.
    const std::string written =
        "<?xml version=\"1.0\"?>\n<worksheet xmlns=\"x\"><sheetPr><pageSetUpPr fitToPage=\"1\"/></sheetPr>"
        "<dimension ref=\"A1\"/><sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>"
        "<sheetFormatPr defaultRowHeight=\"15\"/><cols><col min=\"1\" max=\"1\" width=\"6.140625\" "
        "customWidth=\"1\"/></cols><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>"
        "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>"
        "<pageSetup fitToHeight=\"0\" orientation=\"landscape\"/></worksheet>";
    Worksheet ws("s");
    ws.set_column_width(1, 5.399);
    // Neighbouring columns with equal settings become one element, min 2 to max 3. Column 4 is
    // only hidden, so its element carries no width.
    ws.set_column_width(2, 13.498);
    ws.set_column_width(3, 13.498);
    ws.set_column_hidden(4, true);
    ws.selection = Selection{{5, 3}, parse_ranges("C5 C9:C10")};
    ws.top_left_cell = CellRef{3, 1};
    // The fourth field is false, and the sheetPr element with fitToPage is gone from the result.
    ws.page_setup = PageSetup{Orientation::Landscape, 1, 1, false, PAPER_A4, std::nullopt};
    // The last argument tells whether this is the active sheet. With false, the tabSelected that
    // was already in the part is removed.
    std::string out = detail::patch_sheet_xml(written, ws, false);
    EXPECT_EQ(out,
              "<?xml version=\"1.0\"?>\n<worksheet xmlns=\"x\"><dimension ref=\"A1\"/><sheetViews><sheetView "
              "topLeftCell=\"A3\" workbookViewId=\"0\"><selection activeCell=\"C5\" sqref=\"C5 C9:C10\"/>"
              "</sheetView></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/><cols><col min=\"1\" max=\"1\" "
              "width=\"5.399\" customWidth=\"1\"/><col min=\"2\" max=\"3\" width=\"13.498\" customWidth=\"1\"/>"
              "<col min=\"4\" max=\"4\" hidden=\"1\"/></cols><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c>"
              "</row></sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
              "header=\"0.3\" footer=\"0.3\"/><pageSetup paperSize=\"9\" fitToWidth=\"1\" fitToHeight=\"1\" "
              "orientation=\"landscape\"/></worksheet>");

    // Freezing at row 4 and column 4 leaves three of each in place, hence xSplit and ySplit of 3.
    // The pane starts at D4, while the sheet view keeps its own top left cell, A3.
    ws.freeze_panes = CellRef{4, 4};
    // Default settings mean that no page set-up is wanted, so the elements found in the part are
    // dropped and not kept.
    ws.page_setup = PageSetup{};
    out = detail::patch_sheet_xml(written, ws, true);
    EXPECT_NE(out.find("<sheetView tabSelected=\"1\" topLeftCell=\"A3\" workbookViewId=\"0\"><pane xSplit=\"3\" "
                       "ySplit=\"3\" topLeftCell=\"D4\" activePane=\"bottomRight\" state=\"frozen\"/>"),
              std::string::npos);
    EXPECT_NE(out.find("<selection pane=\"bottomRight\" activeCell=\"C5\" sqref=\"C5 C9:C10\"/>"), std::string::npos);
    EXPECT_EQ(out.find("pageSetup"), std::string::npos);
    EXPECT_EQ(out.find("sheetPr"), std::string::npos);

    // A part that does not have the expected shape, or has an unknown element in it, is refused
    // and not patched by guesswork.
    EXPECT_THROW(detail::patch_sheet_xml("<worksheet><sheetData/></worksheet>", ws, false), XlsxError);
    EXPECT_THROW(detail::patch_sheet_xml("<worksheet><foo/><sheetData/><pageMargins/></worksheet>", ws, false),
                 XlsxError);
}

TEST(XlsxPatch, RepackRewritesAndAddsPartsOfAnySize) {
    // Packages from the writer (small to large sheets) and one with incompressible data (large
    // parts are compressed and summed in pieces that must join into one stream and checksum).
    std::vector<std::pair<std::string, std::string>> packages;
    for (int rows : {30, 3000, 20000}) {
        auto path = scratch_dir("repack") / ("rows" + std::to_string(rows) + ".xlsx");
        write(testing::large_workbook(rows), path);
        // The second sheet of the large workbook, the history, is the part whose size grows with
        // the number of rows.
        packages.emplace_back("xl/worksheets/sheet2.xml", testing::read_bytes(path));
    }
    std::string noise;
    // A simple generator with a fixed seed, so every run tests the same bytes. The unsigned
    // arithmetic wraps at 2^32 as intended, and the byte is taken from bit 16 upwards because the
    // low bits of such a generator repeat quickly.
    std::uint32_t seed = 12345;
    for (int i = 0; i < 1500000; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise += static_cast<char>((seed >> 16) & 0xFF);
    }
    // The small parts before and after the large one show whether the neighbours stay readable
    // when its size changes.
    packages.emplace_back("noise.bin",
                          testing::make_zip({{"a.txt", "first"}, {"noise.bin", noise}, {"z.txt", "last"}}));

    // The part is made empty, then longer by a compressible comment, then surrounded by 1.5 MB of
    // noise on each side. Each function gets the old content and returns the new one.
    const std::vector<std::function<std::string(std::string_view)>> rewrites = {
        [](std::string_view) { return std::string(); },
        [](std::string_view old) { return std::string(old) + "<!--" + std::string(100000, 'x') + "-->"; },
        [&noise](std::string_view old) { return noise + std::string(old) + noise; },
    };
    for (const auto& [part, zip] : packages) {
        auto before = detail::ZipArchive::from_memory(zip);
        auto original = before.read(part, MAX_PART_SIZE);
        // Without the original content there is nothing to compare the rewrites with, so a wrong
        // part name stops the test here.
        ASSERT_TRUE(original) << part;
        for (std::size_t w = 0; w < rewrites.size(); ++w) {
            SCOPED_TRACE(part + " of " + std::to_string(original->size()) + " bytes, rewrite " + std::to_string(w));
            // The added part is compressible in the first two rounds and noise in the third, so
            // both kinds pass through the code for new parts.
            const std::string new_part = w == 2 ? noise : std::string(3000000, 'n');
            std::string repacked =
                detail::repack_zip(zip, {{part, rewrites[w]}}, {{"new/part.xml", "<a/>"}, {"new/big.bin", new_part}});
            auto archive = detail::ZipArchive::from_memory(repacked);
            // read() checks sizes and checksums.
            EXPECT_EQ(archive.read(part, MAX_PART_SIZE), rewrites[w](*original));
            EXPECT_EQ(archive.read("new/part.xml", MAX_PART_SIZE), "<a/>");
            EXPECT_EQ(archive.read("new/big.bin", MAX_PART_SIZE), new_part);
            // Neither kind of package has all three names. A part missing from both archives
            // compares equal, so one list serves them all.
            for (const char* other : {"xl/workbook.xml", "a.txt", "z.txt"}) {
                EXPECT_EQ(archive.read(other, MAX_PART_SIZE), before.read(other, MAX_PART_SIZE)) << other;
            }
        }
    }
    // A patch for a part that is not in the package is an error and does not create the part; new
    // parts go in the third argument.
    EXPECT_THROW(detail::repack_zip(packages[0].second, {{"xl/no-such-part.xml", rewrites[0]}}), XlsxError);
}

#if defined(__linux__)
// Becomes another user allowed this many processes and threads (this one counts), so that
// starting a thread fails at once or after the first, then repacks a part large enough for several
// pieces; exits 0 when the part reads back.
[[noreturn]] void repack_with_few_threads(const std::string& zip, const std::string& big, rlim_t processes) {
    // Sets the soft and the hard limit to the same number.
    const rlimit limit{processes, processes};
    // The order matters: the group has to change while the process is still root, since it may not
    // do so after setuid. The limit applies to processes of the new user and does not hold root
    // back.
    if (setgid(65534) != 0 || setuid(65534) != 0 || setrlimit(RLIMIT_NPROC, &limit) != 0) {
        // A code of its own for a failed preparation, so that it is not mistaken for a part that
        // reads back wrong, which exits with 1. _Exit ends the process without running destructors
        // or exit handlers.
        std::_Exit(2);
    }
    const std::vector<detail::PartPatch> patches = {{"a.xml", [&big](std::string_view) { return big; }}};
    const std::string out = detail::repack_zip(zip, patches);
    std::_Exit(detail::ZipArchive::from_memory(out).read("a.xml", MAX_PART_SIZE) == big ? 0 : 1);
}
#endif

TEST(XlsxPatchDeathTest, LargePartIsCompressedWhenNoThreadCanStart) {
#if defined(__linux__)
    // Only root may switch to another user, so the preparation would fail for anyone else.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to become a user whose processes can be limited";
    }
    const std::string zip = testing::make_zip({{"a.xml", "<a/>"}});
    // Large enough to be compressed in several pieces, the case in which threads are started.
    const std::string big(3000000, 'n');
    for (rlim_t processes : {1, 2}) {
        // The statement runs in a child process, so the changed user and the limit end with it and
        // do not reach the tests that follow.
        EXPECT_EXIT(repack_with_few_threads(zip, big, processes), ::testing::ExitedWithCode(0), "") << processes;
    }
#else
    GTEST_SKIP() << "limits the processes of a user the Linux way";
#endif
}

TEST(XlsxFormats, SerialsAndBuiltInFormats) {
    EXPECT_EQ(detail::date_time_to_serial({1900, 1, 1, 0, 0, 0, 0}), 1);
    // January and February 1900 have 59 days, which would make this day 60. Spreadsheet programs
    // also count a 29 February 1900, so it is 61.
    EXPECT_EQ(detail::date_time_to_serial({1900, 3, 1, 0, 0, 0, 0}), 61);
    // The time is the fraction of the day: noon adds 0.5.
    EXPECT_EQ(detail::date_time_to_serial({2024, 5, 10, 12, 0, 0, 0}), 45422.5);
    EXPECT_EQ(detail::serial_to_date_time(45422.5, false), (DateTime{2024, 5, 10, 12, 0, 0, 0}));
    // The flag selects the date system that starts in 1904, where serial 0 is 1 January 1904.
    EXPECT_EQ(detail::serial_to_date_time(0, true), (DateTime{1904, 1, 1, 0, 0, 0, 0}));
    // A serial outside the range of dates gives no value and does not throw, whether it is
    // negative or far too large.
    EXPECT_FALSE(detail::serial_to_date_time(-1, false));
    EXPECT_FALSE(detail::serial_to_date_time(1e12, false));
    EXPECT_EQ(detail::builtin_format_code(49), "@");
    EXPECT_EQ(detail::builtin_format_code(14), "mm-dd-yy");
    EXPECT_EQ(detail::builtin_format_id("0.00"), 2);
    // This format has no built-in number, so a file has to define it as a custom format.
    EXPECT_FALSE(detail::builtin_format_id("yyyy/mm/dd"));
    EXPECT_TRUE(detail::is_builtin_date_format(31));
    // The digits must be enough to read back the same double, which the exact comparison of row
    // heights relies on.
    EXPECT_EQ(detail::format_double(17.00787401574803), "17.00787401574803");
}

} // namespace
} // namespace shelfwise::xlsx
