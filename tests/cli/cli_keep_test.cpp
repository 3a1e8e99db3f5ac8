// SPDX-License-Identifier: GPL-3.0-or-later
// The family's own work in the workbook survives a fetch: shelfwise-cli fetches from the demo
// library site in headless Chromium into workbooks made by others, which python3-openpyxl reads
// before and after.

#include "cli_support.h"
#include "demo_site_suite.h"
#include "test_util.h"

#include <demo_opac_process.h>
#include <fstream>
#include <httplib.h>

#include <gtest/gtest.h>

#include <xlsx/xlsx.h>

namespace shelfwise {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_cli;

const std::string LIBRARY = "デモ市立図書館";
const std::pair<std::string, std::string> CARD_1{"1000200030", "demo-pass-1"};
const std::pair<std::string, std::string> CARD_2{"1000200047", "demo-pass-2"};
const std::string USER_SHEET = "家族のメモ";
// The prefix of each keep.py call, ending in a space so that the subcommand and its quoted
// arguments can be appended directly. `-W ignore` matters because run() mixes stderr into the text
// it returns, and a Python warning there would break the JSON that keep_py() parses.
const std::string KEEP =
    "/usr/bin/python3 -W ignore '" + std::string(SHELFWISE_SOURCE_DIR) + "/tests/xlsx/oracle/keep.py' ";

// Runs a command line through the shell and returns its output. A non-zero exit is recorded as a
// non-fatal failure with the output attached, and the caller still gets the text. If the pipe
// can't be opened the result is empty. The appended redirect binds to the last command of an `&&`
// chain only.
std::string run(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return {};
    std::string out;
    char buffer[4096];
    // Reads until the child closes its end, and only then calls pclose: waiting first could block
    // for good on a child that is stuck writing to a full pipe.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

json keep_py(const std::string& args) {
    const std::string out = run(KEEP + args);
    // With exceptions switched off, text that is not JSON gives a discarded value instead of a
    // throw. That value is neither an object nor an array, which is what an is_object() check on
    // the result catches.
    return json::parse(out, nullptr, false);
}

class CliKeep : public testing::DemoSiteSuite {
protected:
    // Runs after data_ is constructed, so the config and the check's results belong to this test
    // alone. A fatal failure here keeps the test body from running.
    void SetUp() override {
        ASSERT_EQ(admin_post("/__admin/reset", json::object()), 200);
        testing::write_demo_config(LIBRARY, site_->login_url(), {CARD_1, CARD_2});
        const auto check = run_cli({"check"});
        ASSERT_EQ(check.status, 0) << check.out << check.err;
    }
    // The file that a fetch updates. Each test puts a foreign workbook at exactly this path before
    // fetching, so the program meets a file it did not make.
    fs::path workbook_path() const { return data_.data() / ("【" + LIBRARY + "】library_data.xlsx"); }

    // Fetches into the workbook; returns what the run printed.
    std::string fetch() {
        const auto run = run_cli({"fetch"});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        // Both streams are joined, so a search for a warning finds it whichever one the program
        // printed it to.
        return run.out + run.err;
    }

    testing::TempDataFolder data_;
};

TEST_F(CliKeep, UsersSheetOfAnotherProgramSurvivesTwoFetches) {
    const fs::path book = workbook_path();
    // Stays untouched as the baseline, while the copy at workbook_path() is the one fetched into.
    const fs::path original = data_.data() / "made-by-openpyxl.xlsx";
    // The program's reservation sheet with stale rows, and the family's sheet beside it.
    run(KEEP + "make '" + original.string() + "' '【" + LIBRARY + "】予約' '" + USER_SHEET + "'");
    fs::copy_file(original, book);
    const json before = keep_py("features '" + original.string() + "'");
    const json parts_before = keep_py("parts '" + original.string() + "' '" + USER_SHEET + "'");
    // Without a picture and a chart in the starting file, the comparisons below could pass with
    // nothing to lose.
    ASSERT_EQ(before["data"][USER_SHEET]["images"], 1);
    ASSERT_EQ(before["data"][USER_SHEET]["charts"], 1);

    // The second round reads what the program itself wrote in the first. Both are compared with
    // the original file, so a small loss per save can't go unnoticed.
    for (int round = 1; round <= 2; ++round) {
        const std::string out = fetch();
        EXPECT_EQ(out.find("[WARN] ブック内の参照"), std::string::npos) << out;
        const json after = keep_py("features '" + book.string() + "'");
        ASSERT_TRUE(after.is_object());
        EXPECT_EQ(after["sheets"][0], "予約候補") << round;
        EXPECT_EQ(after["data"][USER_SHEET], before["data"][USER_SHEET]) << round;
        EXPECT_EQ(after["names"], before["names"]) << round;
        EXPECT_EQ(keep_py("parts '" + book.string() + "' '" + USER_SHEET + "'"), parts_before) << round;
    }
    // The program's sheets are the fetch's: the stale rows are gone.
    const xlsx::Workbook wb = xlsx::read_file(book);
    // Cells are addressed as row, then column, and the column headings stand in row 2.
    const auto& reservations = wb.sheet("【" + LIBRARY + "】予約");
    EXPECT_EQ(reservations.value(2, 1), xlsx::CellValue::text("ログインID"));
    EXPECT_EQ(wb.sheet("【" + LIBRARY + "】近日返却分").value(2, 2), xlsx::CellValue::text("書名"));
}

TEST_F(CliKeep, FormulasFilledDownTheHistoryStayFormulas) {
    // A history sheet from before, where the family filled a "days left" formula down column F,
    // as the spreadsheet program stores it (one formula, the others pointing at it).
    const std::string history = "【" + LIBRARY + "】読書履歴";
    // F2 carries the formula text and the range F2:F4; F3 and F4 hold only the shared index 0.
    // Their formulas exist only by shifting F2's relative references, so a writer that drops or
    // moves F2 would lose all three.
    const std::string sheet =
        R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
        R"(<row r="1"><c r="A1" t="inlineStr"><is><t>ログインID</t></is></c><c r="B1" t="inlineStr"><is><t>冊数</t></is></c><c r="C1" t="inlineStr"><is><t>書名</t></is></c><c r="D1" t="inlineStr"><is><t>返却日</t></is></c><c r="E1" t="inlineStr"><is><t>処理日時</t></is></c><c r="F1" t="inlineStr"><is><t>残り日数</t></is></c></row>)"
        R"(<row r="2"><c r="A2" t="inlineStr"><is><t>1000200030</t></is></c><c r="B2"><v>1</v></c><c r="C2" t="inlineStr"><is><t>星屑の庭 1</t></is></c><c r="D2" t="inlineStr"><is><t>2024-05-10</t></is></c><c r="F2"><f t="shared" ref="F2:F4" si="0">IF(D2="","",DATEVALUE(D2)-TODAY())</f><v>-100</v></c></row>)"
        R"(<row r="3"><c r="B3"><v>2</v></c><c r="C3" t="inlineStr"><is><t>星屑の庭 2</t></is></c><c r="D3" t="inlineStr"><is><t>2024-05-12</t></is></c><c r="F3"><f t="shared" si="0"/><v>-98</v></c></row>)"
        R"(<row r="4"><c r="B4"><v>3</v></c><c r="C4" t="inlineStr"><is><t>月の舟</t></is></c><c r="D4" t="inlineStr"><is><t>2024-05-20</t></is></c><c r="F4"><f t="shared" si="0"/><v>-90</v></c></row>)"
        R"(</sheetData></worksheet>)";
    // The smallest package that opens as a workbook: rId1 in workbook.xml has to match the
    // relationship that leads to sheet1.xml. The sheet name goes into the XML unescaped, so it
    // must not hold characters such as & or a quote.
    const std::string bytes = xlsx::testing::make_zip({
        {"[Content_Types].xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>)"},
        {"_rels/.rels",
         R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
        {"xl/workbook.xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name=")" +
             history + R"(" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)"},
        {"xl/worksheets/sheet1.xml", sheet},
    });
    const fs::path original = data_.data() / "hand-written.xlsx";
    {
        // The inner scope closes the stream, so all bytes are on disk before the file is copied.
        std::ofstream out(original, std::ios::binary);
        out << bytes;
    }
    fs::copy_file(original, workbook_path());
    const json before = keep_py("features '" + original.string() + "'")["data"][history]["formulas"];
    ASSERT_EQ(before.size(), 3u) << before.dump();
    // F4 lies two rows below F2, so D2 becomes D4 in both places. This shows that the reader
    // resolves shared formulas before its answer serves as the baseline.
    EXPECT_EQ(before["F4"], "=IF(D4=\"\",\"\",DATEVALUE(D4)-TODAY())");
    fetch();
    const json after = keep_py("features '" + workbook_path().string() + "'")["data"][history]["formulas"];
    // The formulas are keyed by cell address, so one that moved, vanished, turned into a plain
    // value or was added fails here.
    EXPECT_EQ(after, before);
}

TEST_F(CliKeep, BrokenPictureOfTheUsersSheetIsNamedOnceAndTheFetchStillWrites) {
    const fs::path original = data_.data() / "made-by-openpyxl.xlsx";
    run(KEEP + "make '" + original.string() + "' '【" + LIBRARY + "】予約' '" + USER_SHEET + "'");
    // The picture's part taken out of the package: the drawing now points at nothing.
    run("cd '" + data_.data().string() + "' && cp made-by-openpyxl.xlsx broken.xlsx && zip -q -d broken.xlsx " +
        "xl/media/image1.png");
    fs::copy_file(data_.data() / "broken.xlsx", workbook_path());
    // The baseline comes from the broken file, as the picture is already missing before the fetch.
    const json parts_before = keep_py("parts '" + (data_.data() / "broken.xlsx").string() + "' '" + USER_SHEET + "'");

    const std::string out = fetch();
    std::size_t lines = 0;
    // Counts lines with the warning, so a repeat for the same missing part would fail.
    for (const auto& line : testing::lines_of(out))
        lines += line.find("[WARN] ブック内の参照が壊れている部分があります") != std::string::npos ? 1 : 0;
    EXPECT_EQ(lines, 1u) << out;
    EXPECT_NE(out.find("xl/media/image1.png"), std::string::npos) << out;
    const xlsx::Workbook wb = xlsx::read_file(workbook_path());
    EXPECT_EQ(wb.sheet_names().front(), "予約候補");
    // More than two rows means that loans were written below the headings in row 2, so the broken
    // reference did not stop the fetch.
    EXPECT_GT(wb.sheet("【" + LIBRARY + "】近日返却分").max_row(), 2);
    EXPECT_EQ(keep_py("parts '" + workbook_path().string() + "' '" + USER_SHEET + "'"), parts_before);
}

} // namespace
} // namespace shelfwise
