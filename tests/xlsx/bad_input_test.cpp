// SPDX-License-Identifier: GPL-3.0-or-later
#include "sample_workbook.h"
#include "test_util.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <regex>
#include <variant>

#include <gtest/gtest.h>

#include <xlsx/xlsx.h>

namespace shelfwise::xlsx {
namespace {

using testing::make_zip;

// Ties the sheet "S" to its part by id: r:id "rId1" here must match the Relationship Id in
// WORKBOOK_RELS, or the sheet has no part to be read from.
const std::string WORKBOOK_XML = "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                                 "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                                 "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
// Targets are relative to the folder of the workbook part, so "worksheets/sheet1.xml" is the entry
// package() stores as xl/worksheets/sheet1.xml. The workbook XML does not mention rId2; the shared
// strings are identified by the relationship's type.
const std::string WORKBOOK_RELS =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
    "Target=\"sharedStrings.xml\"/></Relationships>";

// Puts the cells in unescaped and unchecked, so a test can pass an unclosed row or other broken
// markup and have it reach the reader as written.
std::string sheet_xml(const std::string& cells) {
    return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + cells +
           "</sheetData></worksheet>";
}

// Builds the archive in memory from the four parts, storing the sheet text exactly as given. The
// default string table has one entry, so index 0 is "only" and index 1 is already out of range,
// which the error tests rely on. The content types and root relationships are left out, so read()
// has to manage without them.
std::string package(const std::string& sheet, const std::string& strings = "<sst><si><t>only</t></si></sst>") {
    return make_zip({{"xl/workbook.xml", WORKBOOK_XML},
                     {"xl/_rels/workbook.xml.rels", WORKBOOK_RELS},
                     {"xl/worksheets/sheet1.xml", sheet},
                     {"xl/sharedStrings.xml", strings}});
}

// Passes when read() throws an XlsxError whose message contains the given text. An exception of
// another type is not caught here, so it fails the calling test instead of counting as a refusal.
void expect_refused(const std::string& bytes, const std::string& part_of_message) {
    try {
        read(bytes);
        ADD_FAILURE() << "read() accepted the input; expected: " << part_of_message;
    } catch (const XlsxError& e) {
        EXPECT_NE(std::string(e.what()).find(part_of_message), std::string::npos) << e.what();
    }
}

TEST(XlsxBadInput, MinimalHandMadePackageReads) {
    Workbook wb = read(package(sheet_xml("<row r=\"2\"><c r=\"B2\" t=\"s\"><v>0</v></c>"
                                         "<c r=\"C2\" t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c>"
                                         "<c r=\"D2\" t=\"e\"><v>#N/A</v></c></row>")));
    // value() takes the row first and then the column, both counted from 1: B2 is (2, 2) and D2 is
    // (2, 4).
    EXPECT_EQ(wb.sheet(0).value(2, 2).as_text(), "only");
    EXPECT_EQ(wb.sheet(0).value(2, 3).as_text(), "inline");
    EXPECT_EQ(wb.sheet(0).value(2, 4).error_code(), "#N/A");
}

TEST(XlsxBadInput, SpreadsheetProgramDetailsAreRead) {
    // Phonetic runs of Japanese text, a namespace prefix on every element, escaped characters,
    // and a cell without a reference after one with it.
    const std::string strings = "<x:sst xmlns:x=\"s\"><x:si><x:r><x:t>東京</x:t></x:r><x:r><x:t>_x000D_都</x:t></x:r>"
                                "<x:rPh sb=\"0\" eb=\"2\"><x:t>トウキョウ</x:t></x:rPh></x:si></x:sst>";
    const std::string sheet =
        "<x:worksheet xmlns:x=\"s\"><x:sheetData><x:row r=\"4\"><x:c r=\"C4\" t=\"s\"><x:v>0</x:v>"
        "</x:c><x:c><x:v>7</x:v></x:c></x:row></x:sheetData></x:worksheet>";
    Workbook wb = read(package(sheet, strings));
    // The two runs are joined, _x000D_ is decoded to a carriage return, and the phonetic text in
    // rPh is left out.
    EXPECT_EQ(wb.sheet(0).value(4, 3).as_text(), "東京\r都");
    // The cell without a reference takes the column after C4, which is D4, or (4, 4).
    EXPECT_EQ(wb.sheet(0).value(4, 4), CellValue::number(7));

    // The spreadsheet program keeps the selection in the active pane, after the other panes'.
    const std::string views =
        "<worksheet><sheetViews><sheetView workbookViewId=\"0\"><pane xSplit=\"3\" ySplit=\"3\" "
        "topLeftCell=\"D4\" activePane=\"bottomRight\" state=\"frozen\"/><selection pane=\"topRight\" "
        "activeCell=\"D1\" sqref=\"D1\"/><selection pane=\"bottomLeft\" activeCell=\"A4\" sqref=\"A4\"/>"
        "<selection pane=\"bottomRight\" activeCell=\"F9\" sqref=\"F9:G10 B12\"/></sheetView></sheetViews>"
        "<sheetData/></worksheet>";
    Workbook with_views = read(package(views));
    const Worksheet& ws = with_views.sheet(0);
    ASSERT_TRUE(ws.selection);
    // F9 is row 9, column 6. Taking the first selection element instead of the active pane's would
    // give D1.
    EXPECT_EQ(*ws.selection, (Selection{{9, 6}, parse_ranges("F9:G10 B12")}));
    EXPECT_EQ(ws.freeze_panes, (CellRef{4, 4}));
}

TEST(XlsxBadInput, CellsOutOfOrderAreSortedAndTheLastDuplicateWins) {
    // A whole row written backwards (costly if cells were inserted one by one), a duplicate cell
    // and a cell naming an earlier row.
    std::string cells = "<row r=\"1\">";
    // Runs from the last column down to A, so each cell belongs before all those already in the
    // row.
    for (int c = MAX_COLUMNS; c >= 1; --c) {
        cells += "<c r=\"" + column_letters(c) + "1\"><v>" + std::to_string(c) + "</v></c>";
    }
    // B1 comes a second time in its own row, while C1 stands inside row 3. The cell's own
    // reference decides where it goes, so -3 replaces the 3 that column C of row 1 got from the
    // loop.
    cells += "<c r=\"B1\"><v>-2</v></c></row><row r=\"3\"><c r=\"A3\"><v>3</v></c><c r=\"C1\"><v>-3</v></c></row>";
    Workbook wb = read(package(sheet_xml(cells)));
    const Worksheet& ws = wb.sheet(0);
    // The two later cells replace earlier ones instead of adding to them, so the count stays at
    // one cell per column.
    ASSERT_EQ(ws.find_row(1)->cells.size(), static_cast<std::size_t>(MAX_COLUMNS));
    EXPECT_EQ(ws.value(1, 1), CellValue::number(1));
    EXPECT_EQ(ws.value(1, 2), CellValue::number(-2));
    EXPECT_EQ(ws.value(1, 3), CellValue::number(-3));
    EXPECT_EQ(ws.value(1, MAX_COLUMNS), CellValue::number(MAX_COLUMNS));
    EXPECT_EQ(ws.value(3, 1), CellValue::number(3));
    const auto& row = ws.find_row(1)->cells;
    EXPECT_TRUE(std::is_sorted(row.begin(), row.end(), [](const Cell& a, const Cell& b) { return a.col < b.col; }));
}

TEST(XlsxBadInput, LargeSheetsReadInPiecesGiveTheResultOfOnePass) {
    // 20,000 rows (read in pieces): rows without numbers follow the row before them, a late row
    // adds to an early one, a late row's height, and of two faults the one earlier in the file wins.
    auto rows = [](int bad_at_a, int bad_at_b) {
        std::string cells;
        for (int r = 1; r <= 20000; ++r) {
            // Every third row has no number and must be placed by the row before it: the third row
            // follows r="2" and becomes row 3. The cell below has no reference either and falls
            // into column A.
            cells +=
                r % 3 == 0 ? "<row>" : "<row r=\"" + std::to_string(r) + "\"" + (r == 19000 ? " ht=\"30\"" : "") + ">";
            cells += "<c><v>" + std::to_string(r) + "</v></c>";
            // Row 19999 carries a cell for B2, so a row near the end of the data has to be merged
            // into one near the start.
            if (r == 19999) {
                cells += "<c r=\"B2\"><v>-1</v></c>";
            }
            if (r == bad_at_a || r == bad_at_b) {
                cells += "<c r=\"" + std::string(r == bad_at_a ? "A0" : "Q") + "\"/>";
            }
            cells += "</row>";
        }
        return package(sheet_xml(cells));
    };
    Workbook wb = read(rows(0, 0));
    const Worksheet& ws = wb.sheet(0);
    EXPECT_EQ(ws.max_row(), 20000);
    for (int r : {1, 3, 4999, 5000, 5001, 5002, 10001, 15001, 15002, 20000}) {
        EXPECT_EQ(ws.value(r, 1), CellValue::number(r)) << r;
    }
    EXPECT_EQ(ws.value(2, 2), CellValue::number(-1));
    EXPECT_EQ(ws.row_height(19000), 30);
    // Both calls contain both faults and only swap their places. The message has to follow
    // whichever fault is in row 2000, even if the later rows are parsed first.
    expect_refused(rows(2000, 18000), "A0 is beyond");
    expect_refused(rows(18000, 2000), "\"Q\"");
}

// The reader cuts a sheet's data into pieces of rows parsed one at a time; a part it cannot cut
// with certainty (here: a processing instruction inside the root) is parsed whole. Both give the
// same workbook, and for damaged data the same error (its offset aside).
TEST(XlsxBadInput, RowsReadAPieceAtATimeGiveWhatTheWholePartGives) {
    std::string cells;
    for (int r = 1; r <= 3000; ++r) {
        // The quoted attribute holds "a>b/>", so a search for the first '>' would end the start
        // tag too early. Every fourth row has no number and depends on the row before it, which
        // may lie in another piece.
        cells += r % 4 == 0 ? "<row>" : "<row r=\"" + std::to_string(r) + "\" spans=\"1:3\" x:odd='a>b/>'>";
        cells += "<c t=\"inlineStr\"><is><t>&lt;" + std::to_string(r) + "&amp;</t></is></c>";
        cells += "<c t=\"str\"><v><![CDATA[<c>" + std::to_string(r) + "]]></v></c>";
        if (r == 7) {
            // The formula's text stands only in row 7; C2900 refers to it by si="0". Reading C2900
            // therefore needs the group from a much earlier row, with A7*2 moved down 2893 rows to
            // A2900*2.
            cells += "<c r=\"C7\"><f t=\"shared\" ref=\"C7:C2900\" si=\"0\">A7*2</f><v>1</v></c>";
        } else if (r == 2900) {
            cells += "<c r=\"C2900\"><f t=\"shared\" si=\"0\"/><v>2</v></c>";
        }
        // The comment between rows holds a row start tag that must not be taken for a row.
        cells += "</row><!-- <row r=\"9\"> -->\n";
    }
    const std::string split = sheet_xml(cells);
    // The first '>' ends the worksheet start tag, as sheet_xml() writes no XML declaration, so the
    // instruction lands just inside the root.
    auto whole = [](std::string sheet) { return sheet.insert(sheet.find('>') + 1, "<?whole?>"); };
    // Gives the workbook or the error text, so that two reads can be compared with one ==. The
    // offset is removed because the instruction added by whole() shifts what follows it by nine
    // bytes.
    auto outcome = [](const std::string& bytes, ReadMode mode) -> std::variant<Workbook, std::string> {
        try {
            return read(bytes, mode);
        } catch (const XlsxError& e) {
            return std::regex_replace(std::string(e.what()), std::regex(" at offset [0-9]+"), "");
        }
    };
    for (ReadMode mode : {ReadMode::Editable, ReadMode::ValuesOnly}) {
        const auto read_split = outcome(package(split), mode);
        ASSERT_TRUE(std::holds_alternative<Workbook>(read_split)) << std::get<std::string>(read_split);
        const Worksheet& ws = std::get<Workbook>(read_split).sheet(0);
        EXPECT_EQ(ws.value(3000, 1), CellValue::text("<3000&"));
        EXPECT_EQ(ws.value(2999, 2), CellValue::text("<c>2999"));
        if (mode == ReadMode::Editable) {
            EXPECT_EQ(ws.value(2900, 3), CellValue::formula("A2900*2", CellValue::number(2)));
        }
        EXPECT_TRUE(read_split == outcome(package(whole(split)), mode));
    }
    // Damage in one piece: a missing end tag, a stray one, one of another name, a zero byte, a
    // cut-off end.
    std::mt19937 rng(41);
    // The first marker starts at the end tags of row 1500, the second at the end of the comment
    // before row 2222. The same edit thus hits markup in one case and comment text in the other.
    for (const std::string& broken :
         {std::string("</c></row><!-- <row r=\"9\"> -->\n<row r=\"1501\""), std::string("-->\n<row r=\"2222\"")}) {
        for (int variant = 0; variant < 5; ++variant) {
            std::string damaged = split;
            const std::size_t at = damaged.find(broken);
            ASSERT_NE(at, std::string::npos);
            if (variant == 0) {
                // Four characters are "</c>" in the first marker and the comment's end with its
                // line break in the second, which leaves the comment open.
                damaged.erase(at, 4);
            } else if (variant == 1) {
                // At the second marker this falls inside the comment, where it is plain text. Some
                // variants may therefore be read without error, and the check below asks only that
                // both ways agree.
                damaged.insert(at, "</row>");
            } else if (variant == 2) {
                damaged.insert(at, "<d></e>");
            } else if (variant == 3) {
                // Ten characters on is just after "</c></row>" in the first marker and between r
                // and = in the second. The string is built with a count because a "\0" literal
                // would insert nothing.
                damaged.insert(at + 10, std::string(1, '\0'));
            } else {
                damaged.resize(at + rng() % broken.size());
            }
            for (ReadMode mode : {ReadMode::Editable, ReadMode::ValuesOnly}) {
                const auto got = outcome(package(damaged), mode);
                EXPECT_TRUE(got == outcome(package(whole(damaged)), mode))
                    << (std::holds_alternative<std::string>(got) ? std::get<std::string>(got) : "read");
            }
        }
    }
    // What looks like a row's end inside a CDATA section or a comment of a row.
    for (const std::string& odd : {std::string("<c t=\"str\"><v><![CDATA[</row><row r=\"5\">]]></v></c>"),
                                   std::string("<!-- </row> <row r=\"7\"> -->")}) {
        std::string sheet = split;
        // The inner find locates row 1601 and the outer one its end tag, so the odd text becomes
        // the last thing inside that row.
        sheet.insert(sheet.find("</row>", sheet.find("<row r=\"1601\"")), odd);
        for (ReadMode mode : {ReadMode::Editable, ReadMode::ValuesOnly}) {
            const auto got = outcome(package(sheet), mode);
            ASSERT_TRUE(std::holds_alternative<Workbook>(got)) << std::get<std::string>(got);
            EXPECT_TRUE(got == outcome(package(whole(sheet)), mode));
        }
    }
    // The check of a file reads it as a values-only read does.
    const auto folder = testing::scratch_dir("pieces");
    testing::write_bytes(folder / "good.xlsx", package(split));
    EXPECT_NO_THROW(check_file(folder / "good.xlsx"));
    std::string damaged = split;
    // A0 names row 0, which does not exist. The extra row goes in front of row 2001, deep in the
    // data, so a check that stopped early would miss it.
    damaged.insert(damaged.find("<row r=\"2001\""), "<row r=\"2000\"><c r=\"A0\"/></row>");
    testing::write_bytes(folder / "bad.xlsx", package(damaged));
    try {
        check_file(folder / "bad.xlsx");
        ADD_FAILURE() << "check_file accepted a cell reference beyond the sheet";
    } catch (const XlsxError& e) {
        // e.what() is compared as it stands, while outcome() strips offsets, so the two match only
        // if this message carries no offset. If the values-only read accepted the data, std::get
        // would throw and fail the test.
        EXPECT_TRUE(std::get<std::string>(outcome(package(damaged), ReadMode::ValuesOnly)) == e.what()) << e.what();
    }
    EXPECT_THROW(check_file(folder / "missing.xlsx"), XlsxFileError);
}

TEST(XlsxBadInput, EachIsAClearError) {
    expect_refused("", "not a zip archive");
    expect_refused("this is plain text, not a spreadsheet", "not a zip archive");
    expect_refused(make_zip({{"hello.txt", "hi"}}), "no workbook part");
    // The entity b would expand to six copies of a. The expected message is about the declaration
    // itself, so the refusal does not depend on how far entities expand.
    expect_refused(package("<!DOCTYPE worksheet [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>" +
                           sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&b;</t></is></c></row>")),
                   "document type declaration");
    expect_refused(package(sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c></row>")),
                   "shared string index 1 out of range");
    expect_refused(package(sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>-1</v></c></row>")), "out of range");
    // XFD is column 16384, the last one, so XFE is one past the limit. The next case does the same
    // for rows with 1048577, one more than 1048576.
    expect_refused(package(sheet_xml("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>")), "beyond the sheet limits");
    expect_refused(package(sheet_xml("<row r=\"1048577\"><c r=\"A1048577\"><v>1</v></c></row>")),
                   "beyond the sheet limits");
    // The row is never closed, so the end tag of sheetData arrives while the row is still open.
    expect_refused(package(sheet_xml("<row r=\"1\"><c r=\"A1\"><v>1</v></c>")), "malformed XML");
    // The leading 12 must not be accepted as the value with the rest ignored.
    expect_refused(package(sheet_xml("<row r=\"1\"><c r=\"A1\"><v>12abc</v></c></row>")), "malformed number");
    expect_refused(package(sheet_xml("<row r=\"1\"><c r=\"1A\"><v>1</v></c></row>")), "malformed cell reference");
}

TEST(XlsxBadInput, PartInflatingPastTheLimitIsRefused) {
    // About 201 MB of XML that deflates to a few hundred kilobytes.
    std::string huge = "<worksheet><sheetData>";
    // The padding alone exceeds the limit by 1 MiB, so the tags around it do not matter.
    huge.append(MAX_PART_SIZE + 1024 * 1024, ' ');
    huge += "</sheetData></worksheet>";
    std::string bytes = package(huge);
    huge.clear();
    // clear() keeps the capacity, so this asks for the large buffer to be released before the read
    // needs memory of its own.
    huge.shrink_to_fit();
    // Shows that the archive itself is small, so the refusal has to come from the inflated size.
    EXPECT_LT(bytes.size(), 2u * 1024 * 1024);
    expect_refused(bytes, "inflates past the size limit");
}

TEST(XlsxBadInput, ReadFileNamesAMissingFile) {
    EXPECT_THROW(read_file("/nonexistent/folder/book.xlsx"), XlsxError);
}

// A deterministic loop over damaged copies of a real written file: every read either succeeds
// or throws XlsxError; nothing crashes (the libFuzzer target explores the same further).
TEST(XlsxBadInput, MutatedFilesNeverCrash) {
    auto path = testing::scratch_dir("mutated") / "book.xlsx";
    write(testing::sample_workbook(), path);
    const std::string original = testing::read_bytes(path);
    std::mt19937 rng(20261220);
    int accepted = 0;
    int refused = 0;
    for (int i = 0; i < 400; ++i) {
        std::string bytes = original;
        int edits = 1 + static_cast<int>(rng() % 8);
        for (int k = 0; k < edits; ++k) {
            // Needs a non-empty string, since the remainder by zero is undefined; the refill after
            // each edit keeps that true for the next one.
            std::size_t at = rng() % bytes.size();
            switch (rng() % 4) {
            case 0:
                bytes[at] = static_cast<char>(rng() & 0xFF);
                break;
            case 1:
                // May ask for more characters than are left, in which case erase() stops at the
                // end of the string.
                bytes.erase(at, 1 + rng() % 16);
                break;
            case 2:
                bytes.insert(at, std::string(1 + rng() % 16, static_cast<char>(rng() & 0xFF)));
                break;
            default:
                bytes.resize(at); // truncated file
                break;
            }
            // A cut at position 0 or an erase of all that is left can empty the string.
            if (bytes.empty()) {
                bytes = "x";
            }
        }
        // Both modes get the same damaged bytes, and each read adds to one counter.
        for (ReadMode mode : {ReadMode::Editable, ReadMode::ValuesOnly}) {
            try {
                Workbook wb = read(bytes, mode);
                ++accepted;
            } catch (const XlsxError&) {
                ++refused;
            }
        }
    }
    EXPECT_GT(refused, 0);
    // 400 copies read in two modes make 800 outcomes. How they divide is left open, apart from at
    // least one refusal; an exception of another type would end the test before this point.
    EXPECT_EQ(accepted + refused, 800);
}

// The same for damaged XML inside an intact zip, which reaches the parsers directly.
TEST(XlsxBadInput, MutatedPartsNeverCrash) {
    // Mixes a shared string, a formula, a boolean and an inline string, so that the edits can hit
    // several kinds of cell.
    const std::string sheet = sheet_xml(
        "<row r=\"1\" ht=\"20\"><c r=\"A1\" t=\"s\" s=\"0\"><v>0</v></c><c r=\"B1\"><f>SUM(1,2)</f><v>3</v></c></row>"
        "<row r=\"2\"><c r=\"C2\" t=\"b\"><v>1</v></c><c r=\"D2\" t=\"inlineStr\"><is><t>x</t></is></c></row>");
    std::mt19937 rng(7);
    // Made of markup characters and of letters and digits used in tags, attributes and references,
    // so an edit often changes the structure or a value's meaning instead of just some text.
    const std::string alphabet = "<>/=\"' rcvtfs0123456789AZ:&;_x";
    for (int i = 0; i < 300; ++i) {
        std::string s = sheet;
        for (int k = 0; k < 3; ++k) {
            // Overwrites in place, so the length stays the same. Up to three positions change, as
            // the same one may be drawn twice.
            s[rng() % s.size()] = alphabet[rng() % alphabet.size()];
        }
        try {
            // The result is dropped because either outcome is fine. Only an exception of another
            // type or a crash keeps the loop from reaching SUCCEED().
            read(package(s));
        } catch (const XlsxError&) {
        }
    }
    SUCCEED();
}

} // namespace
} // namespace shelfwise::xlsx
