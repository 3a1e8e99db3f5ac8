// SPDX-License-Identifier: GPL-3.0-or-later
// A third reader: LibreOffice converts workbooks we wrote to CSV. scripts/install-deps installs it;
// skipped where it is not installed.

#include "sample_workbook.h"
#include "test_util.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <xlsx/xlsx.h>

namespace shelfwise::xlsx {
namespace {

// Converts dir/book.xlsx, every sheet into its own CSV file book-<sheet>.csv.
void convert_to_csv(const std::filesystem::path& dir) {
    // Field separator ",", text delimiter '"', UTF-8, every sheet into its own file; a private
    // profile so that parallel runs do not share one.
    std::string command = "cd '" + dir.string() + "' && timeout 180 libreoffice -env:UserInstallation=file://" +
                          dir.string() +
                          "/profile --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,"
                          "false,false,false,-1' --outdir '" +
                          dir.string() + "' book.xlsx 2>&1";
    std::string out;
    ASSERT_EQ(testing::run_command(command, out), 0) << out;
}

bool have_libreoffice() {
    std::string out;
    return testing::run_command("command -v libreoffice", out) == 0;
}

TEST(XlsxLibreOffice, ConvertsEverySheetToCsv) {
    if (!have_libreoffice()) {
        GTEST_SKIP() << "libreoffice is not installed";
    }
    auto dir = testing::scratch_dir("libreoffice");
    write(testing::sample_workbook(), dir / "book.xlsx");
    ASSERT_NO_FATAL_FAILURE(convert_to_csv(dir));
    std::string reservations = testing::read_bytes(dir / "book-【中央|図書館】予約.csv");
    EXPECT_EQ(reservations,
              "[中央|図書館] 予約2冊 (1枚) (2024/05/10 09:30),,,,,\n"
              "ログインID,冊数,書名,予約状況,順位,取置期限日\n"
              "0001234567,1,テスト本 5,取置中,,2024/05/20\n"
              ",2,テスト本 6,待ち,3,\n");
    std::string history = testing::read_bytes(dir / "book-【中央|図書館】読書履歴.csv");
    EXPECT_NE(history.find("0001234567,1,  前後に空白  ,2024-05-10,2024-05-01 09:30\n"), std::string::npos) << history;
    EXPECT_NE(history.find("\"改行\nあり & <記号> \"\"引用\"\"\""), std::string::npos) << history;
    EXPECT_NE(history.find("TRUE,3.5,ab,"), std::string::npos) << history;
    EXPECT_NE(history.find("\n#N/A,TRUE,#DIV/0!,"), std::string::npos) << history;
    std::string candidates = testing::read_bytes(dir / "book-予約候補.csv");
    EXPECT_NE(candidates.find("✓,未検索,シリーズ4,,,5,"), std::string::npos) << candidates;
}

TEST(XlsxLibreOffice, ConvertsALargeHistory) {
    if (!have_libreoffice()) {
        GTEST_SKIP() << "libreoffice is not installed";
    }
    auto dir = testing::scratch_dir("libreoffice-large");
    write(testing::large_workbook(20000), dir / "book.xlsx");
    ASSERT_NO_FATAL_FAILURE(convert_to_csv(dir));
    std::string history = testing::read_bytes(dir / "book-【中央図書館】読書履歴.csv");
    EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 20001);
    EXPECT_EQ(history.substr(history.rfind('\n', history.size() - 2) + 1),
              "000123452,7,とても長いシリーズの題名 第201巻,2024-05-13,\n");
}

} // namespace
} // namespace shelfwise::xlsx
