// SPDX-License-Identifier: GPL-3.0-or-later
// Dates, display rules, history reading and the whole workbook read by the catalog model.

#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include <foundation/errors.h>
#include <manager/library_catalog.h>
#include <xlsx/xlsx.h>

namespace shelfwise::catalog {
namespace {

namespace ch = std::chrono;
namespace fs = std::filesystem;
using xlsx::CellValue;

// Checks the catalog model from its small date and text rules up to a whole workbook. The helpers
// at and day build the local times and dates that results are compared with. Single values go
// through the parsing and display functions first; then sheets are built in memory, one handed
// straight to read_history and one written to disk for load_catalog. Where a result depends on the
// current day, that day is passed in, so the expectations do not change with the clock.
LocalDateTime at(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
    return ch::local_days{
               CalendarDate{ch::year{y}, ch::month{static_cast<unsigned>(m)}, ch::day{static_cast<unsigned>(d)}}} +
           ch::hours{h} + ch::minutes{mi} + ch::seconds{s};
}

CalendarDate day(int y, int m, int d) {
    return CalendarDate{ch::year{y}, ch::month{static_cast<unsigned>(m)}, ch::day{static_cast<unsigned>(d)}};
}

TEST(CatalogDates, ParseDatetimeTable) {
    struct Case {
        const char* text;
        std::optional<LocalDateTime> expected;
    };
    // Missing time parts count as zero. In the summary text, the counts 3 and 2 before the date
    // must not be taken for parts of it. 2024/2/30 has the right shape but no such day exists, so
    // it gives no value instead of rolling over into March.
    const Case cases[] = {
        {"2024/5/1", at(2024, 5, 1)},
        {"2024-05-01 09:30", at(2024, 5, 1, 9, 30)},
        {"2024/05/01 9:30:15", at(2024, 5, 1, 9, 30, 15)},
        {"合計3冊 (2枚) (2024/05/10 13:45)", at(2024, 5, 10, 13, 45)},
        {"2024/5-1", at(2024, 5, 1)}, // either separator
        {"2024/2/30", std::nullopt},
        {"2024/13/1", std::nullopt},
        {"5/1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_datetime(std::string_view(c.text)), c.expected) << c.text;
    // A cell holding a real date is accepted, but a bare number is not, although 45000 would be 15
    // March 2023 as an Excel serial.
    EXPECT_EQ(parse_datetime(CellValue::date_time({2024, 5, 1, 10, 0, 0, 0})), at(2024, 5, 1, 10));
    EXPECT_EQ(parse_datetime(CellValue::number(45000)), std::nullopt);
}

TEST(CatalogDates, MonthsBeforeTable) {
    struct Case {
        LocalDateTime from;
        int months;
        LocalDateTime expected;
    };
    // The day is cut to the length of the target month: one month before 31 March is 29 February
    // in 2024 and 28 February in 2023. The time of day is kept, and two months before 15 January
    // falls in the previous year.
    const Case cases[] = {
        {at(2024, 3, 31, 8, 15), 1, at(2024, 2, 29, 8, 15)},
        {at(2023, 3, 31), 1, at(2023, 2, 28)},
        {at(2024, 1, 15), 2, at(2023, 11, 15)},
        {at(2024, 12, 31), 24, at(2022, 12, 31)},
        {at(2024, 5, 31), 1, at(2024, 4, 30)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(months_before(c.from, c.months), c.expected);
    // Values outside 1 to 24 throw, the same range the preferences accept for history_months.
    for (int bad : {0, 25, -1})
        EXPECT_THROW(months_before(at(2024, 1, 1), bad), ValueError) << bad;
}

TEST(CatalogDisplay, AgeLabelsAndDueStyles) {
    const CalendarDate today = day(2024, 5, 10);
    EXPECT_EQ(age_label(std::nullopt, today), "日付不明");
    EXPECT_EQ(age_label(at(2024, 5, 11), today), "日付要確認");
    // Only the date counts: 23:59 on the same day is still today, not the future.
    EXPECT_EQ(age_label(at(2024, 5, 10, 23, 59), today), "今日");
    EXPECT_EQ(age_label(at(2024, 5, 9), today), "1日前");
    EXPECT_EQ(age_label(at(2024, 4, 11), today), "29日前");
    // Months start at 30 days: 11 April is 29 days back, 10 April is 30.
    EXPECT_EQ(age_label(at(2024, 4, 10), today), "約1か月前");
    // 12 May 2023 is 364 days back, and 364 / 30 gives 12 whole months. The year label takes over
    // one day later, at 365.
    EXPECT_EQ(age_label(at(2023, 5, 12), today), "約12か月前");
    EXPECT_EQ(age_label(at(2023, 5, 11), today), "約1年前") << "365 days across a leap day";
    EXPECT_EQ(age_label(at(2023, 5, 10), today), "約1年前");

    // Both styles share colour and font, so the weight alone separates urgent from soon. Counted
    // from 10 May, a due date up to 1 day ahead is bold, 2 and 3 days are plain, and 4 days get no
    // style.
    const CellAppearance bold{"#c01823", "Meiryo", 10, true};
    const CellAppearance plain{"#c01823", "Meiryo", 10, false};
    EXPECT_EQ(loan_due_style("2024/05/01", today), bold) << "overdue";
    EXPECT_EQ(loan_due_style("2024/05/11", today), bold);
    EXPECT_EQ(loan_due_style("2024/05/12", today), plain);
    EXPECT_EQ(loan_due_style("2024/05/13", today), plain);
    EXPECT_EQ(loan_due_style("2024/05/14", today), std::nullopt);
    EXPECT_EQ(loan_due_style("未定", today), std::nullopt);
}

TEST(CatalogDisplay, PickupAndTicks) {
    for (const char* ready : {"取置中", "取り置き済", "取りおき", "確保済み"})
        EXPECT_TRUE(is_ready_for_pickup(ready)) << ready;
    // A book in transit between branches (回送中) still counts as waiting, and so does an empty
    // status.
    for (const char* waiting : {"予約中", "待ち", "回送中", ""})
        EXPECT_FALSE(is_ready_for_pickup(waiting)) << waiting;
    // The match ignores surrounding spaces, letter case and character width, as " ✓ ", "YES" and
    // the full-width "１" show.
    for (const char* tick : {"✓", " ✓ ", "1", "対象", "YES", "True", "○", "☑", "✔", "１"})
        EXPECT_TRUE(is_tick_text(tick)) << tick;
    for (const char* no : {"", "0", "no", "x", "✗"})
        EXPECT_FALSE(is_tick_text(no)) << no;
}

class CatalogFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        folder_ = fs::temp_directory_path() / ("shelfwise-catalog-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    fs::path folder_;
};

// Columns are card (1), title (3), due date (4) and fetch time (5). A blank card or fetch time
// takes the value from above, so row 4 belongs to card 1001 and row 5, with its own card, still
// dates from 2024-05-01 10:00.
xlsx::Worksheet history_sheet() {
    xlsx::Worksheet h("【中央】読書履歴");
    auto row = [&](int r, const char* card, const char* title, const char* due, const char* when) {
        h.set_value(r, 1, CellValue::text(card));
        h.set_value(r, 3, CellValue::text(title));
        h.set_value(r, 4, CellValue::text(due));
        h.set_value(r, 5, CellValue::text(when));
    };
    row(1, "ログインID", "書名", "返却日", "処理日時");
    row(2, "", "前の形式の本", "2024-01-05", ""); // written before fetch times existed
    row(3, "1001", "星屑の庭 1", "2024-05-20", "2024-05-01 10:00");
    row(4, "", "星屑の庭 2", "2024-05-20", "");
    row(5, "2002", "月の舟", "2024-05-22", "");
    row(6, "1001", "ホシクズノ庭 1", "2024-05-20", "2024-05-08 10:00"); // same search form as row 3? no: kana differs
    // Card 1001 and the 8 May fetch time come from row 6. The full-width space and the slashes
    // must not keep this row apart from row 3.
    row(7, "", "星屑の庭　1", "2024/5/20", "");                         // same loan again, seen by a second fetch
    return h;
}

TEST_F(CatalogFiles, HistoryMergesObservationsAndSkipsRowsWithoutFetchTime) {
    // Row 2 has a due date inside the window but no fetch time in or above it, so it is left out.
    // The five remaining rows give four entries, because rows 3 and 7 are one loan.
    const auto entries = read_history(history_sheet(), day(2023, 5, 10), day(2024, 5, 10));
    ASSERT_EQ(entries.size(), 4u);
    const HistoryEntry* first = nullptr;
    for (const auto& e : entries) {
        EXPECT_NE(e.title, "前の形式の本");
        // Compared exactly, so the merged entry must keep the spelling of row 3, not the
        // full-width space of row 7.
        if (e.title == "星屑の庭 1")
            first = &e;
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->observations, 2);
    EXPECT_EQ(first->first, at(2024, 5, 1, 10));
    EXPECT_EQ(first->last, at(2024, 5, 8, 10));
    EXPECT_EQ(first->due, "2024/05/20");
    // Row 6 alone was first seen on 8 May. The merged loan was seen again that day, but its first
    // sighting stays 1 May.
    EXPECT_EQ(entries.front().first, at(2024, 5, 8, 10)) << "newest first";
    EXPECT_EQ(read_history(history_sheet()).size(), 5u) << "without a window the old row counts";

    // Kana are folded, but kanji are not turned into readings, so the titles written 星屑 do not
    // match.
    const auto found = search_history(entries, "ほしくず");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].title, "ホシクズノ庭 1");
    EXPECT_EQ(search_history(entries, "星屑の").size(), 2u);
    // Against the three characters 星屑の the ratio is 2*3/7, about 0.86, which is above the limit of
    // 0.78.
    EXPECT_EQ(search_history(entries, "星屑のx").size(), 2u) << "three of four characters together";
    EXPECT_TRUE(search_history(entries, "庭星").empty()) << "two characters, not contained";
}

TEST_F(CatalogFiles, LoadCatalogReadsEverySheet) {
    xlsx::Workbook wb;
    auto& c = wb.create_sheet("予約候補");
    c.set_value(3, 1, CellValue::text("予約する"));
    c.set_value(3, 3, CellValue::text("シリーズ名"));
    c.set_value(3, 4, CellValue::text("版・叢書"));
    c.set_value(3, 18, CellValue::text("シリーズキー"));
    c.set_value(4, 1, CellValue::text("✓"));
    c.set_value(4, 3, CellValue::text("星屑の庭"));
    // This row brings its own key. Row 5 has none, so its key is built from title and edition as
    // 月の舟|文庫版.
    c.set_value(4, 18, CellValue::text("星屑の庭"));
    c.set_value(5, 3, CellValue::text("月の舟"));
    c.set_value(5, 4, CellValue::text("文庫版"));
    // A heading word in the title column is not a candidate, which is why two are expected from
    // three filled rows.
    c.set_value(6, 3, CellValue::text("書名"));
    auto& r = wb.create_sheet("【中央】予約");
    // The date in this summary line becomes the catalog's captured time.
    r.set_value(1, 1, CellValue::text("合計2冊 (1枚) (2024/05/10 13:45)"));
    r.set_value(2, 3, CellValue::text("書名"));
    r.set_value(3, 1, CellValue::text("1001"));
    r.set_value(3, 3, CellValue::text("巻10"));
    r.set_value(3, 4, CellValue::text("待ち"));
    r.set_value(4, 3, CellValue::text("巻2"));
    r.set_value(4, 4, CellValue::text("取置中"));
    // A cancelled reservation is dropped, leaving two of the three.
    r.set_value(5, 3, CellValue::text("取り消した本"));
    r.set_value(5, 4, CellValue::text("取消"));
    auto& l = wb.create_sheet("【中央】近日返却分");
    l.set_value(3, 1, CellValue::text("1001"));
    l.set_value(3, 2, CellValue::text("後の本"));
    l.set_value(3, 3, CellValue::text("2024/5/20"));
    l.set_value(4, 2, CellValue::text("日付なし"));
    l.set_value(4, 3, CellValue::text("未定"));
    l.set_value(5, 2, CellValue::text("先の本"));
    l.set_value(5, 3, CellValue::text("2024/5/12"));
    // A history sheet without any rows must load without an error.
    wb.create_sheet("【中央】読書履歴");
    const fs::path path = folder_ / "library_data.xlsx";
    xlsx::write(wb, path);

    const Catalog catalog = load_catalog(path, day(2024, 5, 10));
    ASSERT_EQ(catalog.candidates.size(), 2u);
    EXPECT_EQ(catalog.candidates[0].key, "星屑の庭");
    EXPECT_EQ(catalog.candidates[0].row, 4);
    EXPECT_EQ(catalog.candidates[1].key, "月の舟|文庫版");
    EXPECT_EQ(catalog.captured, "2024/05/10 13:45");
    // The history window reaches two years back from the date passed to load_catalog.
    EXPECT_EQ(catalog.history_since, "2022/05/10");
    ASSERT_EQ(catalog.reservations.size(), 2u);
    EXPECT_EQ(catalog.reservations[0].title, "巻2") << "natural order";
    EXPECT_EQ(catalog.reservations[1].card, "1001") << "the card carries to the rows below";
    ASSERT_EQ(catalog.loans.size(), 3u);
    EXPECT_EQ(catalog.loans[0].title, "先の本");
    // Due dates come out zero-padded, whatever form the sheet used.
    EXPECT_EQ(catalog.loans[0].due, "2024/05/12");
    EXPECT_EQ(catalog.loans[2].title, "日付なし") << "unreadable dates last";

    // No preferences file exists yet, so the tick in the sheet decides: row 4 has one and row 5
    // does not.
    CatalogPreferences prefs(path);
    EXPECT_TRUE(candidate_checked(catalog.candidates[0], prefs));
    EXPECT_FALSE(candidate_checked(catalog.candidates[1], prefs));
    prefs.update({{"checked", false}}, "星屑の庭");
    EXPECT_FALSE(candidate_checked(catalog.candidates[0], prefs)) << "the stored setting wins";

    EXPECT_ANY_THROW(load_catalog(folder_ / "missing.xlsx"));
}

} // namespace
} // namespace shelfwise::catalog
