// SPDX-License-Identifier: GPL-3.0-or-later
// What the model does not hold survives a read and a write: shared formulas become formulas of
// their own cells, unmodelled XML of rewritten sheets comes back, and broken or strange parts of
// a sheet the program does not touch are carried over as they are.

#include "sample_workbook.h"
#include "test_util.h"

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include <xlsx/formula_refs.h>
#include <xlsx/package_source.h>
#include <xlsx/xlsx.h>
#include <xlsx/zip_archive.h>

namespace shelfwise::xlsx {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Each case gives a formula, the move from its own cell to another cell, and the text the other
// cell must hold. Parts with a dollar sign stay and the others shift: B2*2+$B$2 moved three rows
// down gives B5*2+$B$2. The shared formula tests below rely on the same rules.
TEST(XlsxFormulaMove, ReferencesMoveAsTheSpreadsheetProgramFillsThem) {
    struct Case {
        const char* formula;
        // Rows down and columns to the right; a negative number moves up or left.
        int rows;
        int cols;
        const char* moved;
    };
    // Whole columns ignore the row shift and whole rows the column shift, so 2:3 moved by 4 rows
    // and 9 columns is 6:7. Text in quotes, table references in brackets, function names such as
    // LOG10, names such as R2D2, numbers such as 1E+5 and sheet names such as AB1 look like cells
    // in part but must stay. A reference pushed off the sheet becomes #REF!: A1 moved one row up,
    // or XFD1 one column right, as XFD is the last column.
    const Case cases[] = {
        {"B2*2+$B$2", 3, 0, "B5*2+$B$2"},
        {"SUM($A2:A$2)", 2, 1, "SUM($A4:B$2)"},
        {"A:A", 5, 2, "C:C"},
        {"$A:B", 5, 2, "$A:D"},
        {"2:3", 4, 9, "6:7"},
        {"Sheet2!B2+'My Sheet'!C3", 1, 1, "Sheet2!C3+'My Sheet'!D4"},
        {"\"A1\"&A1", 1, 0, "\"A1\"&A2"},
        {"\"say \"\"B2\"\"\"&B2", 1, 0, "\"say \"\"B2\"\"\"&B3"},
        {"LOG10(A1)+ATAN2(B1,C1)", 1, 0, "LOG10(A2)+ATAN2(B2,C2)"},
        {"Table1[[#This Row],[A1]]+A1", 1, 0, "Table1[[#This Row],[A1]]+A2"},
        {"ReadCounts*2+R2D2", 1, 0, "ReadCounts*2+R2D2"},
        {"1E+5+A1*1.5", 1, 0, "1E+5+A2*1.5"},
        {"A1B!C1", 1, 0, "A1B!C2"},
        {"AB1!C1", 1, 0, "AB1!C2"},
        {"TRUE+A1", 1, 0, "TRUE+A2"},
        {"A2-A1", -1, 0, "A1-#REF!"},
        {"XFD1", 0, 1, "#REF!"},
        {"$XFD$1048576", 9, 9, "$XFD$1048576"},
        {"#REF!+A1", 1, 0, "#REF!+A2"},
        {"[1]Other!A1", 1, 0, "[1]Other!A2"},
        {"IF(B2>=10,\"多い\",\"少ない\")", 2, 0, "IF(B4>=10,\"多い\",\"少ない\")"},
    };
    for (const Case& c : cases) {
        // The formula is printed on failure, as the cases share this one line.
        EXPECT_EQ(detail::translate_formula(c.formula, c.rows, c.cols), c.moved) << c.formula;
    }
}

// The drawing and the comments have overrides here although package() adds neither by itself, so a
// test that adds them need not touch the content types. A png needs no override because its
// extension has a default.
const char* const CONTENT_TYPES =
    R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/worksheets/sheet2.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/drawings/drawing1.xml" ContentType="application/vnd.openxmlformats-officedocument.drawing+xml"/><Override PartName="/xl/comments1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml"/></Types>)";
const char* const ROOT_RELS =
    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
// The ids rId1 and rId2 are resolved through WORKBOOK_RELS, which makes Ours sheet1.xml and Theirs
// sheet2.xml.
const char* const WORKBOOK =
    R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Ours" sheetId="1" r:id="rId1"/><sheet name="Theirs" sheetId="2" r:id="rId2"/></sheets></workbook>)";
// rId3 points at a styles part that package() does not add by itself. Tests that need formats pass
// STYLES, and the others also show that a package without that part can be read.
const char* const WORKBOOK_RELS =
    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.xml"/><Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)";

// The program's sheet as the spreadsheet program writes a formula filled down and across, with a
// colour scale, a data bar with its x14 extension, a decimal validation and a future extension.
const char* const OURS =
    R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" xmlns:x14ac="http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac" mc:Ignorable="x14ac"><sheetData>)"
    R"(<row r="1"><c r="A1"><v>3</v></c><c r="B1"><v>4</v></c></row>)"
    R"(<row r="2" x14ac:dyDescent="0.25"><c r="A2"><v>5</v></c><c r="C2"><f t="shared" ref="C2:D4" si="0">A2*2+$B$1+SUM(A$1:A2)</f><v>18</v></c><c r="D2"><f t="shared" si="0"/><v>1</v></c><c r="E2"><f>A2+1</f><v>6</v></c></row>)"
    R"(<row r="3"><c r="C3"><f t="shared" si="0"/><v>7</v></c><c r="D3"><f t="shared" si="0"/><v>1</v></c><c r="F3" t="str"><f t="shared" ref="F3:F4" si="1">IF(C3&gt;5,"多い","少ない")</f><v>多い</v></c></row>)"
    R"(<row r="4"><c r="C4"><f t="shared" si="0"/><v>12</v></c><c r="D4"><f t="shared" si="0"/></c><c r="F4" t="str"><f t="shared" si="1"/><v>多い</v></c><c r="G4"><f t="shared" si="7"/><v>2</v></c></row>)"
    R"(</sheetData>)"
    R"(<conditionalFormatting sqref="A1:A9"><cfRule type="colorScale" priority="2"><colorScale><cfvo type="min"/><cfvo type="max"/><color rgb="FFF8696B"/><color rgb="FF63BE7B"/></colorScale></cfRule><cfRule type="expression" dxfId="0" priority="1"><formula>A1&gt;4</formula></cfRule></conditionalFormatting>)"
    R"(<conditionalFormatting sqref="B1:B9"><cfRule type="dataBar" priority="3"><dataBar><cfvo type="min"/><cfvo type="max"/><color rgb="FF638EC6"/></dataBar><extLst><ext uri="{B025F937-C7B1-47D3-B67F-A62EFF666E3E}" xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"><x14:id>{00000000-0000-0000-0000-000000000001}</x14:id></ext></extLst></cfRule></conditionalFormatting>)"
    R"(<dataValidations count="2"><dataValidation type="decimal" operator="greaterThan" allowBlank="1" sqref="H1:H5"><formula1>0.5</formula1></dataValidation><dataValidation type="list" allowBlank="1" sqref="I1"><formula1>"a,b"</formula1></dataValidation></dataValidations>)"
    R"(<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>)"
    R"(<extLst><ext uri="{78C0D931-6437-407d-A8EE-F0AAD7539E65}" xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"><x14:conditionalFormattings><x14:conditionalFormatting xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main"><x14:cfRule type="dataBar" id="{00000000-0000-0000-0000-000000000001}"><x14:dataBar minLength="0" maxLength="100"/></x14:cfRule><xm:sqref>B1:B9</xm:sqref></x14:conditionalFormatting></x14:conditionalFormattings></ext><ext uri="{F0000000-FUTURE}" xmlns:x99="urn:example:future"><x99:thing a="1"/></ext></extLst>)"
    R"(</worksheet>)";

// The single differential format has index 0 and is the one the expression rule in OURS names with
// its dxfId. The test of the rewritten sheet counts on there being just one, since it expects the
// written rule to use index 1.
const char* const STYLES =
    R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts><fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills><borders count="1"><border/></borders><cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellXfs><dxfs count="1"><dxf><fill><patternFill patternType="solid"><bgColor rgb="FFFFC7CE"/></patternFill></fill></dxf></dxfs></styleSheet>)";

// A user's sheet with a drawing, in whatever state a test wants.
std::string theirs_sheet(const std::string& extra = "") {
    // The drawing's rId1 is looked up in the sheet's own relationship part, which a test adds as
    // xl/worksheets/_rels/sheet2.xml.rels. The x99 element stands for XML that the model has no
    // place for, so finding it in the output tells a copied sheet from a rewritten one.
    return R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:x99="urn:example:future"><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>mine</t></is></c></row></sheetData>)" +
           extra + R"(<drawing r:id="rId1"/><x99:unknown keep="me"/></worksheet>)";
}

// Builds the entries of a whole workbook file from six usual parts and those a test adds or
// replaces. The entries still have to go through make_zip before they can be read.
Entries package(Entries more, const std::string& theirs = theirs_sheet()) {
    Entries e = {{"[Content_Types].xml", CONTENT_TYPES},
                 {"_rels/.rels", ROOT_RELS},
                 {"xl/workbook.xml", WORKBOOK},
                 {"xl/_rels/workbook.xml.rels", WORKBOOK_RELS},
                 {"xl/worksheets/sheet1.xml", OURS},
                 {"xl/worksheets/sheet2.xml", theirs}};
    // A part given again replaces the usual one.
    for (auto& [name, text] : more) {
        // Clang 14 cannot capture a structured binding in a lambda (C++20 allows it, clang 16 does).
        const auto& wanted = name;
        // The search also covers parts added by earlier turns of the loop, so if a name comes
        // twice in the list, the last text wins and the package holds one entry of that name.
        auto same = std::find_if(e.begin(), e.end(), [&](const auto& entry) { return entry.first == wanted; });
        if (same != e.end()) {
            // The replaced part keeps its place in the order; a name not found goes to the end.
            same->second = text;
        } else {
            e.emplace_back(name, text);
        }
    }
    return e;
}

// Builds a relationship part from pairs of type and target. Ids follow the order of the list, so
// for sheet2.xml the drawing has to come first to get the rId1 its drawing element asks for. The
// type is only the last piece of the address, and nothing is escaped, so the strings must be valid
// inside an XML attribute as they are.
std::string rels(const std::vector<std::pair<std::string, std::string>>& targets) {
    std::string out =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    int n = 0;
    for (const auto& [type, target] : targets) {
        // The counter goes up before it is used, so the first relationship is rId1 and not rId0.
        out += "<Relationship Id=\"rId" + std::to_string(++n) +
               "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + type +
               "\" Target=\"" + target + "\"/>";
    }
    return out + "</Relationships>";
}

// An empty drawing is enough, as the tests compare its bytes and give its links to pictures and
// charts in a separate relationship part.
const std::string DRAWING =
    R"(<?xml version="1.0" encoding="UTF-8"?><xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing"/>)";

// Returns the unpacked text of one part of a written workbook. A part that is not there gives a
// marker text instead of an error, so a failed comparison shows plainly that the part was lost.
std::string part_of(const std::string& zip_bytes, const std::string& name) {
    auto zip = detail::ZipArchive::from_memory(zip_bytes);
    auto text = zip.read(name, MAX_PART_SIZE);
    return text ? *text : std::string("<missing>");
}

// Reads the package, rewrites the first sheet, writes it and returns the written bytes.
std::string
rewrite(const std::string& bytes, Workbook* read_back = nullptr, std::vector<std::string>* notes = nullptr) {
    Workbook wb = read(bytes);
    // The notes are taken before the sheet is changed and written, so they hold just what reading
    // had to say about the package.
    if (notes) {
        *notes = wb.notes;
    }
    // Row 9 is below the rows 1 to 4 that OURS fills, so no value from the file is overwritten.
    // The change forces Ours to be rewritten from the model, while Theirs stays as read and can be
    // copied.
    wb.sheet("Ours").set_value(9, 1, CellValue::text("fetched"));
    // Each call writes to the same path, which is why the result is handed on as bytes and not as
    // a path.
    const auto path = testing::scratch_dir("keep-unit") / "out.xlsx";
    write(wb, path);
    std::string out = testing::read_bytes(path);
    // Reading the written bytes again gives callers a model that has been through the whole round:
    // read, write, read.
    if (read_back) {
        *read_back = read(out);
    }
    return out;
}

TEST(XlsxKeep, SharedFormulaFollowersReadAsTheirOwnFormulas) {
    const Workbook wb = read(testing::make_zip(package({{"xl/styles.xml", STYLES}})));
    const Worksheet& ws = wb.sheet("Ours");
    // C2 holds the text of the group with si 0, and the other cells of C2:D4 have only its number.
    // Positions are given as row, then column, so (2, 3) is C2.
    EXPECT_EQ(ws.value(2, 3).formula_text(), "A2*2+$B$1+SUM(A$1:A2)");
    // D2 lies one column to the right of C2: A2 becomes B2 and A$1:A2 becomes B$1:B2, while $B$1
    // stays.
    EXPECT_EQ(ws.value(2, 4).formula_text(), "B2*2+$B$1+SUM(B$1:B2)");
    // C4 lies two rows below C2, so A2 becomes A4, but the row in A$1 is fixed and the sum grows
    // to A$1:A4.
    EXPECT_EQ(ws.value(4, 3).formula_text(), "A4*2+$B$1+SUM(A$1:A4)");
    EXPECT_EQ(ws.value(4, 4).formula_text(), "B4*2+$B$1+SUM(B$1:B4)");
    // This is the second group, si 1, filled from F3 to F4. The escaped greater-than sign of the
    // XML has to arrive as a plain character.
    EXPECT_EQ(ws.value(4, 6).formula_text(), "IF(C4>5,\"多い\",\"少ない\")");
    // Cached values stay: what the spreadsheet program computed last.
    EXPECT_EQ(ws.value(3, 3).cached(), CellValue::number(7));
    EXPECT_EQ(ws.value(4, 6).cached(), CellValue::text("多い"));
    EXPECT_TRUE(ws.value(4, 4).is_formula());
    // D4 has a formula element but no value element, so it must be a formula with an empty cached
    // value and not an empty cell.
    EXPECT_TRUE(ws.value(4, 4).cached().is_empty());
    // A follower of a group that has no formula keeps its value.
    EXPECT_EQ(ws.value(4, 7), CellValue::number(2));
    // Values-only reads are unchanged: followers are their cached values.
    const Workbook values = read(testing::make_zip(package({})), ReadMode::ValuesOnly);
    // D3 is a follower with the cached value 1, which is all this mode hands out for it.
    EXPECT_EQ(values.sheet("Ours").value(3, 4), CellValue::number(1));
}

TEST(XlsxKeep, RewrittenSheetKeepsUnmodelledFormatsValidationsAndExtensions) {
    Workbook back;
    // All checks on the model below look at the file after it was written and read again, so each
    // of them covers the reader and the writer together.
    const std::string out = rewrite(testing::make_zip(package({{"xl/styles.xml", STYLES}})), &back);
    const Worksheet& ws = back.sheet("Ours");
    EXPECT_EQ(ws.value(9, 1), CellValue::text("fetched"));
    // D3 is one row down and one column right of C2, so A2 turns into B3. After the rewrite it has
    // to carry this text without help from the group.
    EXPECT_EQ(ws.value(3, 4).formula_text(), "B3*2+$B$1+SUM(B$1:B3)");
    // The formula rule is the model's; the colour scale and the data bar came through as XML.
    ASSERT_EQ(ws.conditional_formats.size(), 1u);
    // The rule shares its conditionalFormatting element with the colour scale, so the reader has
    // to split that element between the model and the kept XML.
    EXPECT_EQ(ws.conditional_formats[0].formula, "A1>4");
    // The file has FFFFC7CE; the model's colour leaves out the leading alpha pair.
    EXPECT_EQ(ws.conditional_formats[0].fill.bg_color, "FFC7CE");
    // There is one kept piece for A1:A9 and one for B1:B9.
    ASSERT_EQ(ws.kept.conditional_formatting.size(), 2u);
    EXPECT_NE(ws.kept.conditional_formatting[0].find("colorScale"), std::string::npos);
    // If the expression rule stayed in the kept XML as well, the next write would put it into the
    // sheet twice, once from the model and once from here.
    EXPECT_EQ(ws.kept.conditional_formatting[0].find("expression"), std::string::npos);
    // The id ties this data bar to its x14 part in the sheet's extension list, so both must
    // survive with the same id for the pair to hold.
    EXPECT_NE(ws.kept.conditional_formatting[1].find("x14:id"), std::string::npos);
    // The two validations part ways: the decimal one is kept as XML, and the list a,b becomes the
    // model's single validation checked next.
    ASSERT_EQ(ws.kept.data_validations.size(), 1u);
    EXPECT_NE(ws.kept.data_validations[0].find("decimal"), std::string::npos);
    ASSERT_EQ(ws.data_validations.size(), 1u);
    EXPECT_NE(ws.kept.ext_list.find("x14:dataBar"), std::string::npos);
    EXPECT_NE(ws.kept.ext_list.find("x99:thing"), std::string::npos);
    // The written part is in the order the format asks for and counts both validations.
    const std::string sheet = part_of(out, "xl/worksheets/sheet1.xml");
    const auto cf = sheet.find("colorScale");
    // The count has to be the sum of the model's one validation and the one kept as XML, because
    // both are written into the same element.
    const auto dv = sheet.find("<dataValidations count=\"2\"");
    const auto margins = sheet.find("<pageMargins");
    // The search runs from the end because the data bar rule has an extension list of its own,
    // earlier in the sheet, and a search from the start would find that one.
    const auto ext = sheet.rfind("<extLst");
    EXPECT_TRUE(cf < dv && dv < margins && margins < ext) << sheet;
    // The formula rule's differential format is the written one, after the file's own.
    EXPECT_NE(sheet.find("type=\"expression\" dxfId=\"1\""), std::string::npos) << sheet;
}

TEST(XlsxKeep, UnchangedSheetWithUnknownElementsIsCopiedAsItWas) {
    const std::string theirs = theirs_sheet();
    const std::string bytes = testing::make_zip(
        package({{"xl/worksheets/_rels/sheet2.xml.rels", rels({{"drawing", "../drawings/drawing1.xml"}})},
                 {"xl/drawings/drawing1.xml", DRAWING}},
                theirs));
    std::vector<std::string> notes;
    const std::string out = rewrite(bytes, nullptr, &notes);
    // The drawing that the sheet points at is in the package, so reading has nothing to report.
    EXPECT_TRUE(notes.empty());
    // The whole text is compared, so even a changed attribute order or a dropped unknown element
    // would fail here.
    EXPECT_EQ(part_of(out, "xl/worksheets/sheet2.xml"), theirs);
    EXPECT_EQ(part_of(out, "xl/drawings/drawing1.xml"), DRAWING);
    // A sheet the program changes is rewritten from the model, and loses what only its XML held.
    Workbook wb = read(bytes);
    // One new cell in A2 is enough to make the sheet differ from its file, which sends it through
    // the writer instead of the copy.
    wb.sheet("Theirs").set_value(2, 1, CellValue::number(1));
    const auto path = testing::scratch_dir("keep-unit-changed") / "out.xlsx";
    write(wb, path);
    const std::string changed = part_of(testing::read_bytes(path), "xl/worksheets/sheet2.xml");
    EXPECT_EQ(changed.find("x99:unknown"), std::string::npos);
    // The missing element alone would not prove much, as it is also missing from a lost part. The
    // old text in A1 shows that the sheet was written with its content.
    EXPECT_EQ(read_file(path).sheet("Theirs").value(1, 1), CellValue::text("mine"));
}

// Whether a sheet is copied from its file is decided by a fingerprint of its rows taken when read
// (a copy of the rows would cost as much memory as the rows); it must say what comparing the sheet
// with a copy of the sheet as read says.
TEST(XlsxKeep, ASheetCountsAsUnchangedExactlyWhileItEqualsTheSheetAsRead) {
    const auto path = testing::scratch_dir("keep-fingerprint") / "book.xlsx";
    // The sample is written first because the comparison needs sheets that were read from a file.
    write(testing::sample_workbook(), path);
    struct Case {
        const char* what;
        // An edit may leave the sheet equal to what it was; the cases do not say which result they
        // expect.
        std::function<void(Worksheet&)> edit;
    };
    // Finds the first text cell in row order and gives a pointer through which it can be changed,
    // or null if the sheet has no text.
    auto first_text = [](Worksheet& ws) -> Cell* {
        for (const Row& row : ws.rows()) {
            for (const Cell& c : row.cells) {
                if (c.value.is_text()) {
                    // The row number comes from the position of the row in the list: index 0 is
                    // row 1. The cell is then fetched again by row and column, since the loop sees
                    // it only as const.
                    return &ws.cell(static_cast<int>(&row - ws.rows().data()) + 1, c.col);
                }
            }
        }
        return nullptr;
    };
    const Case cases[] = {
        {"nothing", [](Worksheet&) {}},
        {"a value set to what it was", [](Worksheet& ws) { ws.set_value(1, 1, CellValue(ws.value(1, 1))); }},
        {"a number",
         [](Worksheet& ws) { ws.set_value(2, 2, CellValue::number(ws.value(2, 2).is_number() ? 7.5 : 8)); }},
        {"the last letter of a text",
         [&](Worksheet& ws) {
             // On a sheet without text this edit does nothing, and both sides of the comparison
             // must then say unchanged.
             if (Cell* c = first_text(ws)) {
                 c->value = CellValue::text(c->value.as_text() + "x");
             }
         }},
        {"a style equal to the cell's own", [](Worksheet& ws) { ws.set_style(1, 1, Style(ws.style(1, 1))); }},
        {"a style made bold",
         [](Worksheet& ws) {
             Style bold = ws.style(1, 1);
             // The flag is flipped rather than set, so the style differs even if the cell was bold
             // already.
             bold.font.bold = !bold.font.bold;
             ws.set_style(1, 1, bold);
         }},
        {"a row height", [](Worksheet& ws) { ws.set_row_height(3, 33); }},
        {"an empty cell far below", [](Worksheet& ws) { ws.cell(900, 4); }},
        {"the first row deleted", [](Worksheet& ws) { ws.delete_rows(1); }},
        {"every row deleted", [](Worksheet& ws) { ws.delete_all_rows(); }},
        {"a column width", [](Worksheet& ws) { ws.set_column_width(2, 31.5); }},
        {"a formula's cached value",
         [](Worksheet& ws) { ws.set_value(4, 4, CellValue::formula("1+1", CellValue::number(2))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The book is read anew for each case, so no edit carries over into the next one.
        Workbook wb = read_file(path);
        for (std::size_t i = 0; i < wb.sheet_count(); ++i) {
            Worksheet& ws = wb.sheet(i);
            // This must stop the test and not only fail, as the pointer is followed below.
            ASSERT_TRUE(ws.source);
            // The copy has to be made before the edit. It is the slow but exact measure against
            // which the fingerprint is checked.
            const Worksheet as_read = ws;
            c.edit(ws);
            // The expected answer is worked out by comparing the sheets and not listed per case.
            // The two must agree both ways: a change that is missed would lose the edit on saving,
            // and a false one would rewrite a sheet that could have been copied.
            EXPECT_EQ(ws.source->unchanged(ws), ws == as_read) << ws.title();
        }
    }
}

TEST(XlsxKeep, BrokenPartsOfAUserSheetAreKeptAsTheyAreAndNamed) {
    struct Case {
        const char* name;
        // The relationships of sheet2.xml come first in each case, as the check at the end of the
        // loop looks at the front entry.
        Entries more;
        // How many notes reading must leave: one for a missing target or a relationship part that
        // does not parse, none for a cycle or for broken content types.
        std::size_t notes;
    };
    // In the cycle the drawing points at a chart and at itself, and the chart points back at the
    // drawing. Whatever follows these links has to stop at parts it has already met, or the test
    // would not end.
    const Case cases[] = {
        {"drawing pointing at a missing picture",
         {{"xl/worksheets/_rels/sheet2.xml.rels", rels({{"drawing", "../drawings/drawing1.xml"}})},
          {"xl/drawings/drawing1.xml", DRAWING},
          {"xl/drawings/_rels/drawing1.xml.rels", rels({{"image", "../media/image9.png"}})}},
         1},
        {"sheet pointing at a missing drawing",
         {{"xl/worksheets/_rels/sheet2.xml.rels", rels({{"drawing", "../drawings/drawing1.xml"}})}},
         1},
        {"relationship cycle",
         {{"xl/worksheets/_rels/sheet2.xml.rels", rels({{"drawing", "../drawings/drawing1.xml"}})},
          {"xl/drawings/drawing1.xml", DRAWING},
          {"xl/drawings/_rels/drawing1.xml.rels",
           rels({{"chart", "../charts/chart1.xml"}, {"drawing", "drawing1.xml"}})},
          {"xl/charts/chart1.xml", "<c:chartSpace xmlns:c=\"urn:c\"/>"},
          {"xl/charts/_rels/chart1.xml.rels", rels({{"drawing", "../drawings/drawing1.xml"}})}},
         0},
        {"relationship part that does not parse", {{"xl/worksheets/_rels/sheet2.xml.rels", "<Relationships><oops"}}, 1},
        {"content types that do not parse",
         {{"xl/worksheets/_rels/sheet2.xml.rels", rels({{"drawing", "../drawings/drawing1.xml"}})},
          {"xl/drawings/drawing1.xml", DRAWING},
          {"[Content_Types].xml", "<Types><broken"}},
         0},
    };
    for (const Case& c : cases) {
        const std::string bytes = testing::make_zip(package(c.more));
        std::vector<std::string> notes;
        Workbook back;
        std::string out;
        // The result is assigned inside the check so that an exception is reported under the name
        // of the case; the variable is declared outside because the checks below need it.
        ASSERT_NO_THROW(out = rewrite(bytes, &back, &notes)) << c.name;
        EXPECT_EQ(notes.size(), c.notes) << c.name;
        EXPECT_EQ(back.sheet("Ours").value(9, 1), CellValue::text("fetched")) << c.name;
        EXPECT_EQ(part_of(out, "xl/worksheets/sheet2.xml"), theirs_sheet()) << c.name;
        for (const auto& [name, text] : c.more) {
            // The sheet's relationships are compared after this loop. Broken content types are not
            // expected to come back as they were.
            if (name != "xl/worksheets/_rels/sheet2.xml.rels" && name != "[Content_Types].xml") {
                EXPECT_EQ(part_of(out, name), text) << c.name << ": " << name;
            }
        }
        if (c.more.front().first == "xl/worksheets/_rels/sheet2.xml.rels") {
            // The relationships are compared as text, so even a part that does not parse has to
            // come back byte for byte.
            EXPECT_EQ(part_of(out, "xl/worksheets/_rels/sheet2.xml.rels"), c.more.front().second) << c.name;
        }
    }
}

TEST(XlsxKeep, ManyCommentsAndALargePictureAreCarriedOver) {
    std::string comments =
        R"(<?xml version="1.0" encoding="UTF-8"?><comments xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><authors><author>family</author></authors><commentList>)";
    for (int i = 1; i <= 10000; ++i) {
        comments += "<comment ref=\"B" + std::to_string(i) + "\" authorId=\"0\"><text><t>note " + std::to_string(i) +
                    "</t></text></comment>";
    }
    comments += "</commentList></comments>";
    // 50 MB that do not compress, as a photograph's bytes.
    std::string picture(50u * 1024u * 1024u, '\0');
    // The start value is fixed, so each run makes the same picture. It must not be zero, because
    // shifting and xoring zero gives zero again and the picture would be all zero bytes, which
    // compress very well.
    std::uint64_t x = 88172645463325252ull;
    for (char& ch : picture) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Only the low eight bits of each 64-bit step go into the picture.
        ch = static_cast<char>(x);
    }
    const std::string bytes =
        testing::make_zip(package({{"xl/worksheets/_rels/sheet2.xml.rels",
                                    rels({{"drawing", "../drawings/drawing1.xml"}, {"comments", "../comments1.xml"}})},
                                   {"xl/drawings/drawing1.xml", DRAWING},
                                   {"xl/drawings/_rels/drawing1.xml.rels", rels({{"image", "../media/image1.png"}})},
                                   {"xl/media/image1.png", picture},
                                   {"xl/comments1.xml", comments}}));
    // Only Ours is changed, so the comments and the picture have to come along through the links
    // of the untouched sheet.
    const std::string out = rewrite(bytes);
    EXPECT_EQ(part_of(out, "xl/comments1.xml"), comments);
    // The comparison is made inside a plain truth check, as an equality check would print both 50
    // MB strings on failure.
    EXPECT_TRUE(part_of(out, "xl/media/image1.png") == picture);
    // The picture has no override of its own, so without this default its type would be unknown in
    // the written package.
    EXPECT_NE(part_of(out, "[Content_Types].xml").find("Extension=\"png\""), std::string::npos);
}

TEST(XlsxKeep, ChartSheetComesBackInItsPlaceAndTheActiveTabCountsIt) {
    const std::string chart_sheet =
        R"(<?xml version="1.0" encoding="UTF-8"?><chartsheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheetViews><sheetView tabSelected="1" workbookViewId="0"/></sheetViews><drawing r:id="rId1"/></chartsheet>)";
    Entries entries =
        package({{"xl/chartsheets/sheet1.xml", chart_sheet},
                 {"xl/chartsheets/_rels/sheet1.xml.rels", rels({{"drawing", "../drawings/drawing1.xml"}})},
                 {"xl/drawings/drawing1.xml", DRAWING}});
    for (auto& [name, text] : entries) {
        if (name == "xl/workbook.xml") {
            // The chart first, then the program's sheet; the user's sheet is the active tab.
            text =
                R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><bookViews><workbookView activeTab="2"/></bookViews><sheets><sheet name="Reads" sheetId="3" r:id="rId9"/><sheet name="Ours" sheetId="1" r:id="rId1"/><sheet name="Theirs" sheetId="2" r:id="rId2"/></sheets><definedNames><definedName name="_xlnm.Print_Area" localSheetId="2">Theirs!$A$1:$B$2</definedName></definedNames></workbook>)";
        } else if (name == "xl/_rels/workbook.xml.rels") {
            // The new relationship goes in just before the closing tag. Its id rId9 is the one
            // that the sheet entry Reads uses in the workbook above.
            text.insert(
                text.rfind("</Relationships>"),
                R"(<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/chartsheet" Target="chartsheets/sheet1.xml"/>)");
        }
    }
    Workbook wb = read(testing::make_zip(entries));
    // The chart sheet is not a worksheet of the model, so it has no name and no index there.
    EXPECT_EQ(wb.sheet_names(), (std::vector<std::string>{"Ours", "Theirs"}));
    // The file counts Reads as 0, Ours as 1 and Theirs as 2. Without the chart sheet the active
    // tab 2 becomes index 1.
    EXPECT_EQ(wb.active_sheet_index(), 1u);
    wb.sheet("Ours").set_value(9, 1, CellValue::text("fetched"));
    // Index 0 is the front of the model's own list. In the file the chart sheet still comes before
    // it, which gives Reads, New, Ours, Theirs.
    wb.create_sheet("New", 0);
    wb.set_active_sheet("Ours");
    const auto path = testing::scratch_dir("keep-chart-sheet") / "out.xlsx";
    write(wb, path);
    const std::string out = testing::read_bytes(path);
    const std::string workbook = part_of(out, "xl/workbook.xml");
    // It came first and still does; the sheets of the model follow in their order.
    const auto fresh = workbook.find("name=\"New\"");
    EXPECT_TRUE(workbook.find("name=\"Reads\"") < fresh && fresh < workbook.find("name=\"Ours\"")) << workbook;
    // Ours has index 1 in the model and 2 in the file, since Reads is counted there. The number
    // equals the one that was read, but it now means Ours and not Theirs.
    EXPECT_NE(workbook.find("activeTab=\"2\""), std::string::npos) << workbook;
    // The print area belongs to Theirs, which moved from place 2 to place 3 when New was put in,
    // so its sheet number has to follow.
    EXPECT_NE(workbook.find("localSheetId=\"3\">Theirs!$A$1:$B$2"), std::string::npos) << workbook;
    // Its tab selection would select two tabs at once: cleared, the rest as it was.
    std::string expected = chart_sheet;
    // 15 is the length of the attribute with its value: eleven letters, the equals sign, two
    // quotes and one digit.
    expected.replace(expected.find("tabSelected=\"1\""), 15, "tabSelected=\"0\"");
    EXPECT_EQ(part_of(out, "xl/chartsheets/sheet1.xml"), expected);
    EXPECT_EQ(part_of(out, "xl/drawings/drawing1.xml"), DRAWING);
    EXPECT_NE(part_of(out, "[Content_Types].xml").find("/xl/drawings/drawing1.xml"), std::string::npos);
    const Workbook back = read(out);
    EXPECT_EQ(back.sheet_names(), (std::vector<std::string>{"New", "Ours", "Theirs"}));
    // Back in the model the chart sheet is left out again, so tab 2 of the file is index 1, which
    // is Ours.
    EXPECT_EQ(back.active_sheet_index(), 1u);
}

TEST(XlsxKeep, SavingAgainAndAgainDoesNotGrowTheStyles) {
    std::string bytes = testing::make_zip(package({{"xl/styles.xml", STYLES}}));
    const auto path = testing::scratch_dir("keep-styles") / "out.xlsx";
    std::vector<std::size_t> sizes;
    // Each round reads what the last one wrote and adds an equal style and an equal rule, so a
    // writer that appended them blindly would make the styles part longer every time.
    for (int round = 0; round < 4; ++round) {
        Workbook wb = read(bytes);
        Worksheet& ours = wb.sheet("Ours");
        Style red;
        red.font.color = "FF0000";
        red.fill = Fill{FillPattern::DarkGrid, "00FF00", "0000FF"};
        // Each round uses a new row, 10 to 13, so the cells of earlier rounds stay and go on using
        // the same style.
        ours.set_value(10 + round, 1, CellValue::text("fetched"));
        ours.set_style(10 + round, 1, red);
        ConditionalFormat rule;
        rule.ranges = {parse_range("A1:A5")};
        rule.formula = "A1>1";
        rule.fill = Fill{FillPattern::Solid, "FFFF00", "FFFF00"};
        // The list is replaced and not added to, so the sheet has one rule in each round whatever
        // was read.
        ours.conditional_formats = {rule};
        write(wb, path);
        bytes = testing::read_bytes(path);
        sizes.push_back(part_of(bytes, "xl/styles.xml").size());
        const Workbook back = read(bytes);
        EXPECT_EQ(back.sheet("Ours").style(10 + round, 1), ours.style(10 + round, 1)) << round;
        EXPECT_EQ(back.sheet("Ours").conditional_formats, ours.conditional_formats) << round;
        // The kept XML is compared with a fresh read of the first package, so nothing may be lost
        // from it or doubled in it over the rounds.
        EXPECT_EQ(back.sheet("Ours").kept,
                  read(testing::make_zip(package({{"xl/styles.xml", STYLES}}))).sheet("Ours").kept);
    }
    // The first save is left out because it starts from the handwritten styles, while the later
    // ones start from styles the program wrote. From then on two more saves must add nothing.
    EXPECT_EQ(sizes[1], sizes[3]);
}

TEST(XlsxKeep, WorkbookExtensionsComeAlongWithTheirParts) {
    Entries entries = package({{"xl/slicerCaches/slicerCache1.xml", "<slicerCacheDefinition xmlns=\"urn:x14\"/>"}});
    for (auto& [name, text] : entries) {
        if (name == "xl/workbook.xml") {
            text =
                R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:x15="http://schemas.microsoft.com/office/spreadsheetml/2010/11/main"><sheets><sheet name="Ours" sheetId="1" r:id="rId1"/><sheet name="Theirs" sheetId="2" r:id="rId2"/></sheets><definedNames><definedName name="Slicer_Month">#N/A</definedName></definedNames><extLst><ext uri="{46BE6895-7355-4a93-B00E-2C351335B9C9}"><x15:slicerCaches><x14:slicerCache xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main" r:id="rId7"/></x15:slicerCaches></ext><ext uri="{F0000000-FUTURE}" xmlns:x99="urn:example:future"><x99:later/></ext></extLst></workbook>)";
        } else if (name == "xl/_rels/workbook.xml.rels") {
            // The slicer cache element in the workbook's extension list points at this rId7, so
            // the element, the relationship and the part have to be carried over together.
            text.insert(
                text.rfind("</Relationships>"),
                R"(<Relationship Id="rId7" Type="http://schemas.microsoft.com/office/2007/relationships/slicerCache" Target="slicerCaches/slicerCache1.xml"/>)");
        }
    }
    const std::string out = rewrite(testing::make_zip(entries));
    const std::string workbook = part_of(out, "xl/workbook.xml");
    // The prefix x15 is declared on the workbook element and not on the extension that uses it.
    // The declaration has to be written again, or the kept XML would use an undeclared prefix and
    // the workbook could not be parsed.
    EXPECT_NE(workbook.find("xmlns:x15=\"http://schemas.microsoft.com/office/spreadsheetml/2010/11/main\""),
              std::string::npos)
        << workbook;
    // The id changes from rId7 to rIdKept1 on writing. The relationship checked below must have
    // the same new id, or the element would point at nothing.
    EXPECT_NE(workbook.find("<x14:slicerCache xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/"
                            "main\" r:id=\"rIdKept1\"/>"),
              std::string::npos)
        << workbook;
    EXPECT_NE(workbook.find("<x99:later/>"), std::string::npos) << workbook;
    // This name stands for an error value and not for a range of cells, and has to come back
    // unchanged.
    EXPECT_NE(workbook.find("<definedName name=\"Slicer_Month\">#N/A</definedName>"), std::string::npos);
    EXPECT_NE(
        part_of(out, "xl/_rels/workbook.xml.rels")
            .find(
                R"(Id="rIdKept1" Type="http://schemas.microsoft.com/office/2007/relationships/slicerCache" Target="slicerCaches/slicerCache1.xml")"),
        std::string::npos);
    EXPECT_EQ(part_of(out, "xl/slicerCaches/slicerCache1.xml"), "<slicerCacheDefinition xmlns=\"urn:x14\"/>");
    // The searches above look only at pieces of text; reading the result shows that the package
    // still holds together as a whole.
    EXPECT_NO_THROW(read(out));
}

} // namespace
} // namespace shelfwise::xlsx
