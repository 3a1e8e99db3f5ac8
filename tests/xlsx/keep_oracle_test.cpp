// Workbooks made by others keep what the model does not hold: a sheet the program does not change
// is carried over part for part, and the sheets it rewrites keep their shared formulas,
// conditional formats, validations and fills. openpyxl is the independent reader.

#include "test_util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <xlsx/xlsx.h>

namespace shelfwise::xlsx {
namespace {

using nlohmann::json;

const std::string KEEP = "/usr/bin/python3 " + std::string(SHELFWISE_SOURCE_DIR) + "/tests/xlsx/oracle/keep.py ";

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
    EXPECT_EQ(now["sheets"], json::parse(R"(["Candidates", "Data", "Mine"])"));
    EXPECT_EQ(now["data"]["Mine"], was["data"]["Mine"]);
    // Print titles and areas name their sheet by position, which moved by one.
    EXPECT_EQ(now["names"], was["names"]);
    EXPECT_EQ(keep_py("parts '" + after.string() + "' Mine"), keep_py("parts '" + before.string() + "' Mine"));

    // The rewritten sheet is ours, and reads back as written.
    const Workbook back = read_file(after);
    EXPECT_EQ(back.sheet("Data"), wb.sheet("Data"));
    EXPECT_EQ(back.sheet("Data").style(1, 1).font.color, "FF0000");
    EXPECT_EQ(back.sheet("Mine"), wb.sheet("Mine"));
}

} // namespace
} // namespace shelfwise::xlsx
