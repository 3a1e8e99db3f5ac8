// SPDX-License-Identifier: GPL-3.0-or-later
// Workbooks made by others keep what the model does not hold: a sheet the program does not change
// is carried over part for part, and the sheets it rewrites keep their shared formulas,
// conditional formats, validations and fills. openpyxl is the independent reader.

#include "test_util.h"

#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <xlsx/xlsx.h>
#include <xlsx/zip_archive.h>

namespace shelfwise::xlsx {
namespace {

using nlohmann::json;

const std::string KEEP =
    "/usr/bin/python3 -W ignore " + std::string(SHELFWISE_SOURCE_DIR) + "/tests/xlsx/oracle/keep.py ";

json keep_py(const std::string& args) {
    std::string out;
    const int rc = testing::run_command(KEEP + args + " 2>&1", out);
    EXPECT_EQ(rc, 0) << out;
    return rc == 0 ? json::parse(out) : json();
}

void make_workbook(const std::filesystem::path& path, const std::string& seed = "") {
    std::string out;
    ASSERT_EQ(testing::run_command(KEEP + "make '" + path.string() + "' Data Mine " + seed + " 2>&1", out), 0) << out;
}

// What a fetch does to the program's sheet: rows rewritten, a style, a new sheet in front.
void rewrite_owned_sheet(Workbook& wb) {
    Worksheet& own = wb.sheet("Data");
    own.delete_all_rows();
    own.append_row({CellValue::text("title"), CellValue::text("count")});
    for (int i = 0; i < 30; ++i) {
        own.append_row({CellValue::text("fetched " + std::to_string(i)), CellValue::number(i)});
    }
    Style red;
    red.font.color = "FF0000";
    red.font.bold = true;
    own.set_style(1, 1, red);
    Worksheet& front = wb.create_sheet("Candidates", 0);
    front.append_row({CellValue::text("series"), CellValue::text("next")});
    wb.set_active_sheet(0);
}

TEST(XlsxKeep, UserSheetOfOpenpyxlIsCarriedOverPartForPart) {
    const auto dir = testing::scratch_dir("keep-openpyxl");
    const auto before = dir / "before.xlsx";
    const auto after = dir / "after.xlsx";
    make_workbook(before);
    Workbook wb = read_file(before);
    EXPECT_TRUE(wb.notes.empty());
    rewrite_owned_sheet(wb);
    write(wb, after);

    const json was = keep_py("features '" + before.string() + "'");
    const json now = keep_py("features '" + after.string() + "'");
    EXPECT_EQ(now["sheets"], json::parse(R"(["Candidates", "Data", "Mine", "Chart of reads"])"));
    EXPECT_EQ(now["chartsheets"], json::parse(R"({"Chart of reads": 1})"));
    EXPECT_EQ(now["data"]["Mine"], was["data"]["Mine"]);
    // Print titles and areas name their sheet by position, which moved by one.
    EXPECT_EQ(now["names"], was["names"]);
    EXPECT_EQ(keep_py("parts '" + after.string() + "' Mine"), keep_py("parts '" + before.string() + "' Mine"));

    // The rewritten sheet is ours, and reads back as written.
    const Workbook back = read_file(after);
    EXPECT_EQ(back.sheet("Data"), wb.sheet("Data"));
    EXPECT_EQ(back.sheet("Data").style(1, 1).font.color, "FF0000");
    EXPECT_EQ(back.sheet("Mine"), wb.sheet("Mine"));

    // Fetch after fetch, the file keeps its size: the program's texts of the last save are not
    // kept beside the new ones.
    std::vector<std::size_t> sizes;
    for (int round = 0; round < 3; ++round) {
        Workbook again = read_file(after);
        again.sheet("Data").set_value(40, 1, CellValue::text("round " + std::to_string(round)));
        write(again, after);
        const std::string bytes = testing::read_bytes(after);
        sizes.push_back(detail::ZipArchive::from_memory(bytes).read("xl/sharedStrings.xml", MAX_PART_SIZE)->size());
    }
    EXPECT_EQ(sizes[2], sizes[0]);
    EXPECT_EQ(keep_py("parts '" + after.string() + "' Mine"), keep_py("parts '" + before.string() + "' Mine"));
    EXPECT_EQ(keep_py("features '" + after.string() + "'")["data"]["Mine"], was["data"]["Mine"]);
}

// Fifty workbooks mixing the features (fixed seeds), each rewritten in one of the ways a fetch
// does: the program's sheet rewritten, a sheet put in front, the user's sheet moved. The user's
// sheet reads the same to openpyxl and its parts are byte for byte the file's.
TEST(XlsxKeep, FiftyMixedWorkbooksKeepTheUsersSheet) {
    const auto dir = testing::scratch_dir("keep-mixed");
    std::string out;
    ASSERT_EQ(testing::run_command(KEEP + "make-many '" + dir.string() + "' 50 2>&1", out), 0) << out;
    std::mt19937 random(20240510);
    std::string befores;
    std::string afters;
    for (int seed = 1; seed <= 50; ++seed) {
        const auto before = dir / ("mixed-" + std::to_string(seed) + ".xlsx");
        const auto after = dir / ("after-" + std::to_string(seed) + ".xlsx");
        Workbook wb = read_file(before);
        ASSERT_TRUE(wb.notes.empty()) << seed;
        switch (random() % 3) {
        case 0:
            rewrite_owned_sheet(wb);
            break;
        case 1:
            wb.sheet("Data").set_value(40, 2, CellValue::formula("SUM(B2:B39)", CellValue::number(10)));
            wb.move_sheet("Mine", 0);
            break;
        default:
            rewrite_owned_sheet(wb);
            wb.move_sheet("Mine", 1);
            wb.set_active_sheet("Mine");
            break;
        }
        write(wb, after);
        befores += " '" + before.string() + "'";
        afters += " '" + after.string() + "'";
    }
    const json was = keep_py("report Mine" + befores);
    const json now = keep_py("report Mine" + afters);
    ASSERT_EQ(was.size(), 50u);
    ASSERT_EQ(now.size(), 50u);
    for (int seed = 1; seed <= 50; ++seed) {
        const json& a = was[(dir / ("mixed-" + std::to_string(seed) + ".xlsx")).string()];
        const json& b = now[(dir / ("after-" + std::to_string(seed) + ".xlsx")).string()];
        EXPECT_EQ(b["features"]["data"]["Mine"], a["features"]["data"]["Mine"]) << "seed " << seed;
        EXPECT_EQ(b["features"]["names"], a["features"]["names"]) << "seed " << seed;
        EXPECT_EQ(b["features"]["chartsheets"], a["features"]["chartsheets"]) << "seed " << seed;
        EXPECT_EQ(b["parts"], a["parts"]) << "seed " << seed;
    }
}

// A workbook whose program sheet holds formulas filled down and across, as the spreadsheet
// program writes them (one formula per group, the other cells pointing at it): after a rewrite
// openpyxl reads every one of them with the text it read before.
TEST(XlsxKeep, SharedFormulasStayFormulasThroughARewrite) {
    const std::string sheet =
        R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
        R"(<row r="1"><c r="A1" t="inlineStr"><is><t>due</t></is></c><c r="B1" t="inlineStr"><is><t>days left</t></is></c></row>)"
        R"(<row r="2"><c r="A2"><v>45400</v></c><c r="B2"><f t="shared" ref="B2:B5" si="0">A2-$A$2+ROW(A2)</f><v>2</v></c><c r="C2"><f t="shared" ref="C2:D3" si="1">SUM($A$2:A2)*B$1</f><v>0</v></c><c r="D2"><f t="shared" si="1"/><v>0</v></c></row>)"
        R"(<row r="3"><c r="A3"><v>45410</v></c><c r="B3"><f t="shared" si="0"/><v>13</v></c><c r="C3"><f t="shared" si="1"/><v>0</v></c><c r="D3"><f t="shared" si="1"/><v>0</v></c></row>)"
        R"(<row r="4"><c r="A4"><v>45420</v></c><c r="B4"><f t="shared" si="0"/><v>24</v></c></row>)"
        R"(<row r="5"><c r="A5"><v>45430</v></c><c r="B5"><f t="shared" si="0"/><v>35</v></c></row>)"
        R"(</sheetData></worksheet>)";
    const std::string bytes = testing::make_zip({
        {"[Content_Types].xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>)"},
        {"_rels/.rels",
         R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
        {"xl/workbook.xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)"},
        {"xl/worksheets/sheet1.xml", sheet},
    });
    const auto dir = testing::scratch_dir("keep-shared");
    const auto before = dir / "before.xlsx";
    const auto after = dir / "after.xlsx";
    testing::write_bytes(before, bytes);
    Workbook wb = read_file(before);
    wb.sheet("Data").append_row({CellValue::number(45440), CellValue::formula("A6-$A$2+ROW(A6)")});
    write(wb, after);
    const json was = keep_py("features '" + before.string() + "'")["data"]["Data"]["formulas"];
    json now = keep_py("features '" + after.string() + "'")["data"]["Data"]["formulas"];
    EXPECT_EQ(was.size(), 8u) << was.dump();
    EXPECT_EQ(was["B5"], "=A5-$A$2+ROW(A5)");
    EXPECT_EQ(was["D3"], "=SUM($A$2:B3)*C$1");
    EXPECT_EQ(now["B6"], "=A6-$A$2+ROW(A6)");
    now.erase("B6");
    EXPECT_EQ(now, was);
}

bool have_libreoffice() {
    std::string out;
    return testing::run_command("command -v libreoffice", out) == 0;
}

// Converts dir/name to format (its extension) with LibreOffice, into dir/out.
void libreoffice_convert(const std::filesystem::path& dir, const std::string& name, const std::string& format) {
    const std::string command = "cd '" + dir.string() + "' && timeout 180 libreoffice -env:UserInstallation=file://" +
                                dir.string() + "/profile --headless --convert-to '" + format + "' --outdir '" +
                                (dir / "out").string() + "' '" + name + "' 2>&1";
    std::string out;
    ASSERT_EQ(testing::run_command(command, out), 0) << out;
    ASSERT_NE(out.find("convert "), std::string::npos) << out;
}

// A workbook converted by LibreOffice from a document with a chart: after a rewrite the chart's
// parts are there and referenced, LibreOffice converts the file again without error, and the
// user's sheet is the file's, part for part.
TEST(XlsxKeep, WorkbookConvertedByLibreOfficeKeepsItsChart) {
    if (!have_libreoffice()) {
        GTEST_SKIP() << "libreoffice is not installed";
    }
    const auto dir = testing::scratch_dir("keep-libreoffice");
    make_workbook(dir / "made.xlsx");
    libreoffice_convert(dir, "made.xlsx", "ods");
    std::filesystem::rename(dir / "out" / "made.ods", dir / "document.ods");
    libreoffice_convert(dir, "document.ods", "xlsx:Calc MS Excel 2007 XML");
    const auto before = dir / "before.xlsx";
    std::filesystem::rename(dir / "out" / "document.xlsx", before);

    Workbook wb = read_file(before);
    rewrite_owned_sheet(wb);
    const auto after = dir / "after.xlsx";
    write(wb, after);

    const json parts_before = keep_py("parts '" + before.string() + "' Mine");
    const json parts_after = keep_py("parts '" + after.string() + "' Mine");
    EXPECT_EQ(parts_after, parts_before);
    bool chart = false;
    for (const auto& [name, digest] : parts_after["related"].items()) {
        chart = chart || name.rfind("xl/charts/chart", 0) == 0;
    }
    EXPECT_TRUE(chart) << parts_after.dump();
    const json was = keep_py("features '" + before.string() + "'");
    const json now = keep_py("features '" + after.string() + "'");
    EXPECT_EQ(now["data"]["Mine"]["charts"], 1);
    EXPECT_EQ(now["data"]["Mine"], was["data"]["Mine"]);

    libreoffice_convert(dir, "after.xlsx", "ods");
    libreoffice_convert(dir, "after.xlsx", "xlsx:Calc MS Excel 2007 XML");
    const json again = keep_py("features '" + (dir / "out" / "after.xlsx").string() + "'");
    EXPECT_EQ(again["data"]["Mine"]["charts"], 1);
    EXPECT_EQ(again["data"]["Mine"]["images"], 1);
}

} // namespace
} // namespace shelfwise::xlsx
