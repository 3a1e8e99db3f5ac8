// SPDX-License-Identifier: GPL-3.0-or-later
// The print set-up rules of the program's sheets on sheets made in memory.

#include <gtest/gtest.h>

#include <workbook/print_setup.h>

namespace shelfwise {
namespace {

using print_setup::SheetPrintLayout;

// A loan-like sheet: a summary line, the header in row 2, one title per row below.
xlsx::Worksheet loans(const std::vector<std::string>& titles) {
    xlsx::Worksheet sheet("loans");
    sheet.set_value(1, 1, xlsx::CellValue::text("合計3冊"));
    sheet.set_value(2, 1, xlsx::CellValue::text("ログインID"));
    sheet.set_value(2, 2, xlsx::CellValue::text("書名"));
    sheet.set_value(2, 3, xlsx::CellValue::text("返却日"));
    for (std::size_t i = 0; i < titles.size(); ++i)
        sheet.set_value(static_cast<int>(i) + 3, 2, xlsx::CellValue::text(titles[i]));
    sheet.set_column_width(1, 13);
    sheet.set_column_width(2, 100);
    sheet.set_column_width(3, 13);
    return sheet;
}

TEST(PrintSetup, TitleColumnFitsItsTitlesWithinBoundsAndDecidesTheOrientation) {
    const std::string long_title(40, 'x');
    struct Case {
        std::vector<std::string> titles;
        double width;
        xlsx::Orientation orientation;
    } cases[] = {
        {{"星屑の庭 3"}, 20, xlsx::Orientation::Portrait},                                    // short: the floor
        {{"星屑の庭 3", "月面植物図鑑 上巻 特別版 第二刷"}, 33, xlsx::Orientation::Portrait}, // 31 cells + 2
        {{long_title + long_title}, 60, xlsx::Orientation::Portrait},                         // the ceiling: 13+60+13
    };
    for (const auto& c : cases) {
        xlsx::Worksheet sheet = loans(c.titles);
        print_setup::apply(sheet, SheetPrintLayout{"書名", true});
        EXPECT_EQ(sheet.column_width(2), c.width) << c.titles.back();
        EXPECT_EQ(sheet.page_setup.orientation, c.orientation) << c.titles.back();
        EXPECT_EQ(sheet.page_setup.repeat_rows, (xlsx::RowSpan{2, 2}));
        EXPECT_EQ(sheet.page_setup.paper_size, xlsx::PAPER_A4);
        EXPECT_TRUE(sheet.page_setup.fit_to_page);
        EXPECT_EQ(sheet.page_setup.fit_to_width, 1);
        EXPECT_EQ(sheet.page_setup.fit_to_height, 0);
    }
}

TEST(PrintSetup, WideSheetsLieOnTheirSideAndHiddenColumnsDoNotCount) {
    xlsx::Worksheet sheet = loans({"星屑の庭 3"});
    sheet.set_value(2, 4, xlsx::CellValue::text("延長メモ"));
    sheet.set_column_width(4, 50);
    print_setup::apply(sheet, SheetPrintLayout{"書名", true});
    EXPECT_EQ(print_setup::printed_width(sheet), 13 + 20 + 13 + 50);
    EXPECT_EQ(sheet.page_setup.orientation, xlsx::Orientation::Landscape);

    sheet.set_column_hidden(4, true);
    print_setup::apply(sheet, SheetPrintLayout{"書名", true});
    EXPECT_EQ(sheet.page_setup.orientation, xlsx::Orientation::Portrait);
}

TEST(PrintSetup, WithoutItsHeaderNothingIsRepeatedOrResized) {
    // A history sheet the update had to make holds no header row; its first row is a loan.
    xlsx::Worksheet sheet("history");
    sheet.set_value(1, 1, xlsx::CellValue::text("1000200030"));
    sheet.set_value(1, 3, xlsx::CellValue::text("星屑の庭 3"));
    sheet.set_column_width(3, 100);
    sheet.page_setup.repeat_rows = xlsx::RowSpan{1, 1};
    print_setup::apply(sheet, SheetPrintLayout{"書名", true});
    EXPECT_EQ(sheet.page_setup.repeat_rows, std::nullopt);
    EXPECT_EQ(sheet.column_width(3), 100);

    // A header without titles below it keeps the width it was made with.
    xlsx::Worksheet empty = loans({});
    print_setup::apply(empty, SheetPrintLayout{"書名", true});
    EXPECT_EQ(empty.column_width(2), 100);
    EXPECT_EQ(empty.page_setup.repeat_rows, (xlsx::RowSpan{2, 2}));
}

} // namespace
} // namespace shelfwise
