// SPDX-License-Identifier: GPL-3.0-or-later
// The want list: ISBN reading, the title comparison, the planning of a run, and the sheet as the
// workbook reads and writes it.

#include "excel_test_support.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <workbook/want_list.h>

namespace shelfwise::testing {
namespace {

// Covers the want list from single values up to the workbook. The first tests read ISBNs and
// compare titles and authors. The planning tests then sort rows into those settled at once, those
// to be searched for, and those left for later, according to the free places on each card. The
// sheet tests do a round trip through a file: a fetch creates the sheet, the test types rows as a
// user would and saves them, and the manager reads them back or writes outcomes. That order
// matters, since the sheet must exist before it can be edited.
TEST(WantIsbn, ReadsIsbn10And13AsIsbn13AndRefusesBadCheckDigits) {
    struct Case {
        const char* typed;
        const char* isbn13; // empty: refused
    };
    // Worked example for 4-10-100161-8: the first nine digits weighted 10 down to 2 sum to 80, and
    // 80 + 8 = 88 divides by 11, so the digit is right. For ISBN-13 the old check digit is dropped
    // and 978 put in front. The weights 1 and 3 in turn then give 64, so the new check digit is 6.
    const Case cases[] = {
        {"978-4-10-100161-6", "9784101001616"},
        {"9784101001616", "9784101001616"},
        {"４１０１００１６１８", "9784101001616"}, // full-width ISBN-10 of the same book
        {"4-10-100161-8", "9784101001616"},
        {"4 10 100161 8", "9784101001616"},
        {"080442957X", "9780804429573"},
        {"080442957x", "9780804429573"},
        {"978-4-10-100161-7", ""}, // wrong check digit
        {"4-10-100161-3", ""},
        {"X804429570", ""},        // X only as the last of ten
        {"123-4-10-100161-6", ""}, // no 978/979 prefix
        {"97841010016", ""},
        {"ISBN978-4-10-100161-6", ""}, // the cell holds the number alone
        {"", ""},
    };
    for (const auto& c : cases) {
        const auto isbn = isbn13_from_text(c.typed);
        if (std::string(c.isbn13).empty()) {
            EXPECT_FALSE(isbn.has_value()) << c.typed;
        } else {
            // The "none" fallback turns a wrongly refused ISBN into an ordinary mismatch, which is
            // reported, instead of an access to an empty optional.
            EXPECT_EQ(isbn.value_or("none"), c.isbn13) << c.typed;
        }
    }
}

TEST(WantIsbn, FindsIsbnsInPageTextWithoutTakingNeighbouringNumbers) {
    EXPECT_EQ(isbn13s_in_text("ISBN 978-4-10-100161-6 定価 1200円"), std::vector<std::string>{"9784101001616"});
    // The price follows after only a space, and spaces are allowed inside an ISBN, so the reader
    // has to stop after the tenth digit.
    EXPECT_EQ(isbn13s_in_text("ISBN：4-10-100161-8 1200円"), std::vector<std::string>{"9784101001616"});
    EXPECT_EQ(isbn13s_in_text("出版年 2019 ページ 320"), std::vector<std::string>{});
    EXPECT_EQ(isbn13s_in_text("9784101001617"), std::vector<std::string>{}); // bad check digit
    EXPECT_EQ(isbn13s_in_text("ISBN 9784101001616 / ISBN 9784103012313"),
              (std::vector<std::string>{"9784101001616", "9784103012313"}));
}

TEST(WantTitle, ComparesTitlesInComparisonFormWithVolumesPartOfTheTitle) {
    struct Case {
        const char* wanted;
        const char* hit;
        bool equal;
    };
    // A missing volume is a difference too: the title without 上 does not equal the one with it.
    // Two empty titles are not equal, so a blank never matches a blank.
    const Case cases[] = {
        {"灯台守の手記 上", "灯台守の手記　上", true},
        {"灯台守の手記 上", "灯台守の手記 下", false},
        {"灯台守の手記", "灯台守の手記 上", false},
        {"夜明けの図書館 1", "夜明けの図書館 2", false},
        {"ＡＢＣの本", "abcの本", true},
        {"海辺のカフカ!", "海辺のカフカ", true},
        {"", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(want_title_equals(c.wanted, c.hit), c.equal) << c.wanted << " / " << c.hit;
    }
    // An empty author sets no condition. Otherwise the wanted name must occur in the found text,
    // with spaces ignored.
    EXPECT_TRUE(want_author_contained("", "誰でも"));
    EXPECT_TRUE(want_author_contained("小島 汐", "小島汐 著"));
    EXPECT_FALSE(want_author_contained("小島 汐", "小島 渚 著"));
    EXPECT_TRUE(want_title_on_list("灯台守の手記 上", "灯台守の手記 上 / 小島 汐 著"));
    // An entry may carry an author after the slash, but a mere beginning of its title is not
    // enough; otherwise a wanted work would count as held once one volume of it is.
    EXPECT_FALSE(want_title_on_list("灯台守の手記", "灯台守の手記 上"));
}

WantListRow row(int r, std::string title, std::string isbn = "", std::string card = "", std::string state = "") {
    return WantListRow{r, std::move(title), "", std::move(isbn), std::move(card), std::move(state)};
}

TEST(WantPlanning, SettlesHeldAndBadRowsAndTakesTheOthersWhereThereArePlaces) {
    WantPlanInput input;
    // Each card comes with its number of free places, here two and one.
    input.cards = {{"2000300011", 2}, {"2000300028", 1}};
    input.loan_titles = {"借りている本"};
    input.reserved_titles = {"予約している本 / 誰か 著"};
    // Five rows are settled at once and use no place. Rows 6 and 7 already have an outcome, so
    // they appear in no result. That leaves rows 8, 10, 11, 12 and 13 for three places. The card
    // 0028 is recognised by the end of its number; its single place goes to row 8, so row 13 has
    // to wait.
    const std::vector<WantListRow> rows = {
        row(2, "借りている本"),
        row(3, "予約している本"),
        row(4, "読みたい本A", "978-4-10-100161-7"),
        row(5, std::string(300, 'x')),
        row(6, "済んだ本", "", "", "予約済"),
        row(7, "もうない本", "", "", "所蔵なし"),
        row(8, "二枚目の本", "", "0028"),
        row(9, "知らないカードの本", "", "9999"),
        row(10, "読みたい本B", "4-10-100161-8"),
        row(11, "読みたい本C"),
        row(12, "読みたい本D"),
        row(13, "二枚目の本その2", "", "0028"),
    };
    const WantPlan plan = plan_want_list(rows, input);

    std::vector<std::pair<int, std::string>> decided;
    for (const auto& d : plan.decided) {
        decided.emplace_back(d.row.row, d.status);
    }
    const std::vector<std::pair<int, std::string>> expected_decided = {
        {2, want_status::ON_LOAN},
        {3, want_status::RESERVED_ON_A_CARD},
        {4, want_status::BAD_ISBN},
        {5, want_status::TITLE_TOO_LONG},
        {9, want_status::CARD_UNKNOWN},
    };
    EXPECT_EQ(decided, expected_decided);

    std::vector<std::pair<int, std::string>> taken;
    for (const auto& item : plan.items) {
        ASSERT_TRUE(item.wanted.has_value());
        taken.emplace_back(item.row, item.preferred_user);
    }
    // Three places: the named card's one, then the first card's two in sheet order.
    const std::vector<std::pair<int, std::string>> expected_taken = {{8, "2000300028"}, {10, ""}, {11, ""}};
    EXPECT_EQ(taken, expected_taken);
    // A valid ISBN replaces the title as search word, in its 13-digit form even when typed with
    // ten. Row 11 has none and is searched by title.
    EXPECT_EQ(plan.items[1].keyword1, "9784101001616");
    EXPECT_EQ(plan.items[1].wanted->isbn13, "9784101001616");
    EXPECT_EQ(plan.items[2].keyword1, "読みたい本C");
    EXPECT_EQ(plan.left_for_later, 2u); // rows 12 and 13
}

TEST(WantPlanning, SeriesVolumesTakeTheirPlacesFirst) {
    WantPlanInput input;
    input.cards = {{"2000300011", 3}, {"2000300028", 0}};
    CandidateItem series;
    series.series_name = "星屑の庭";
    series.target_volume = 3;
    // Two series volumes use two of the three places, so only the first row of the sheet is taken
    // and the other two wait.
    input.series = {series, series};
    const WantPlan plan = plan_want_list({row(2, "本A"), row(3, "本B"), row(4, "本C")}, input);
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_EQ(plan.items[0].row, 2);
    EXPECT_EQ(plan.left_for_later, 2u);
}

class WantListSheetTest : public DataFolderTest {};

TEST_F(WantListSheetTest, FetchMakesTheSheetOnceAndReadsWhatTheFamilyTyped) {
    ExcelManager em;
    em.update_excel({}, {}, {}, "中央図書館");
    {
        const auto wb = read(em.excel_path);
        const auto* sheet = wb.find_sheet("【中央図書館】読みたい本");
        ASSERT_NE(sheet, nullptr);
        for (int col = 1; col <= 6; ++col) {
            // Sheet columns count from 1 and the header array from 0.
            EXPECT_EQ(sheet->value(1, col).to_display_text(), WANT_LIST_HEADERS[col - 1]);
        }
        EXPECT_EQ(sheet->max_row(), 1);
    }

    auto wb = em._load_workbook_for_edit();
    auto& sheet = wb->sheet("【中央図書館】読みたい本");
    // The tab must come back as a space and the line break at the end must go, as the title read
    // below shows.
    sheet.set_value(2, 1, xlsx::CellValue::text("灯台守の手記\t上\n"));
    // Spreadsheet programs store a typed ISBN as a number. It has to be read back as its 13 plain
    // digits, without an exponent or decimals.
    sheet.set_value(2, 3, xlsx::CellValue::number(9784101001616.0));
    // The reader takes the result stored with the formula, not the formula text.
    sheet.set_value(3, 1, xlsx::CellValue::formula("\"霧\"&\"笛の夜\"", xlsx::CellValue::text("霧笛の夜")));
    sheet.set_value(3, 4, xlsx::CellValue::number(28));
    sheet.set_value(5, 1, xlsx::CellValue::text(std::string("\x01\x7F", 2))); // nothing but control characters
    // An author alone does not make a wish: without a usable title the row is left out.
    sheet.set_value(5, 2, xlsx::CellValue::text("著者だけ"));
    em._save_workbook_safely(*wb, "test");

    // A later fetch keeps the family's rows.
    em.update_excel({}, {}, {}, "中央図書館");
    const auto rows = em.read_want_list("中央図書館");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].row, 2);
    EXPECT_EQ(rows[0].title, "灯台守の手記 上");
    EXPECT_EQ(rows[0].isbn, "9784101001616");
    EXPECT_EQ(rows[1].title, "霧笛の夜");
    EXPECT_EQ(rows[1].card, "28");
}

TEST_F(WantListSheetTest, OutcomeGoesToTheRowThatStillHoldsTheTitle) {
    ExcelManager em;
    em.update_excel({}, {}, {}, "中央図書館");
    auto wb = em._load_workbook_for_edit();
    auto& sheet = wb->sheet("【中央図書館】読みたい本");
    sheet.set_value(2, 1, xlsx::CellValue::text("本A"));
    sheet.set_value(3, 1, xlsx::CellValue::text("本B"));
    em._save_workbook_safely(*wb, "test");
    const auto rows = em.read_want_list("中央図書館");
    ASSERT_EQ(rows.size(), 2u);

    // The family inserted a row above: 本B now stands in row 4.
    wb = em._load_workbook_for_edit();
    // The workbook has been loaded again, so a new reference is needed; the earlier one belongs to
    // the workbook that was replaced.
    auto& moved = wb->sheet("【中央図書館】読みたい本");
    moved.set_value(2, 1, xlsx::CellValue::text("新しい本"));
    moved.set_value(3, 1, xlsx::CellValue::text("本A"));
    moved.set_value(4, 1, xlsx::CellValue::text("本B"));
    em._save_workbook_safely(*wb, "test");

    // The row was read as number 3, which now holds 本A. The outcome must follow the title to row 4
    // rather than trust the stored number.
    EXPECT_TRUE(em.update_want_list_result("中央図書館", rows[1], want_status::RESERVED));
    WantListRow gone = rows[0];
    gone.title = "消えた本";
    // When the title is nowhere on the sheet, the call reports failure, and row 2, the remembered
    // position, must stay without an outcome.
    EXPECT_FALSE(em.update_want_list_result("中央図書館", gone, want_status::NOT_HELD));

    const auto after = read(em.excel_path);
    const auto& s = after.sheet("【中央図書館】読みたい本");
    EXPECT_EQ(s.value(4, 5).to_display_text(), "予約済");
    EXPECT_FALSE(s.value(4, 6).to_display_text().empty());
    EXPECT_TRUE(s.value(2, 5).is_empty());
    EXPECT_TRUE(s.value(3, 5).is_empty());

    // The fetch after the run hands today's outcomes to the result mail; older ones stay out.
    wb = em._load_workbook_for_edit();
    auto& older = wb->sheet("【中央図書館】読みたい本");
    // Column 5 holds the outcome and column 6 its time. The old date alone is what keeps this row
    // out of the lines below.
    older.set_value(2, 5, xlsx::CellValue::text("所蔵なし"));
    older.set_value(2, 6, xlsx::CellValue::text("2020/01/02 10:00"));
    em._save_workbook_safely(*wb, "test");
    const UpdateExcelResult fetched = em.update_excel({}, {}, {}, "中央図書館");
    EXPECT_EQ(fetched.want_list_lines, std::vector<std::string>{"読みたい本: 本B（予約済）"});
}

} // namespace
} // namespace shelfwise::testing
