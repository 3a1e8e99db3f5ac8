// SPDX-License-Identifier: GPL-3.0-or-later
// The want list before a run: a workbook whose want-list sheet holds 5,000 rows (titles, some
// authors, ISBNs and cards) read from its file, and the planning of those rows against two cards
// with 30 free places, 60 series volumes of the same run, 40 loans and 60 reservations. Target:
// reading and planning together under 50 ms.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <workbook/excel_manager.h>
#include <workbook/want_list.h>
#include <xlsx/xlsx.h>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The vector is taken by value, so sorting leaves the caller's order alone. It must not be empty.
// With an even count the upper of the two middle values is returned: for 20 rounds, the eleventh
// smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main() {
    using namespace shelfwise;
    const auto folder = std::filesystem::temp_directory_path() / ("shelfwise-want-bench-" + std::to_string(::rand()));
    std::filesystem::create_directories(folder);
    const auto path = folder / "want.xlsx";
    {
        // The workbook lives in its own block, so it is gone before the timed rounds, which see
        // just the file.
        xlsx::Workbook book;
        book.create_sheet("予約候補");
        // The sheet has to exist before it is fetched by the same title on the next line.
        ExcelManager::_ensure_want_list_sheet(book, "【中央図書館】読みたい本");
        auto& sheet = book.sheet("【中央図書館】読みたい本");
        for (int i = 0; i < 5000; ++i) {
            // Row 1 is left to the heading, so the 5,000 entries fill rows 2 to 5001.
            const int row = i + 2;
            sheet.set_value(row, 1, xlsx::CellValue::text("読みたい本の題名 その" + std::to_string(i) + " 上"));
            if (i % 3 == 0)
                sheet.set_value(row, 2, xlsx::CellValue::text("著者 " + std::to_string(i % 97)));
            if (i % 5 == 0)
                sheet.set_value(row, 3, xlsx::CellValue::text("978-4-10-100161-6"));
            // The values are the last four digits of the two cards planned below: entry 7 gets
            // "0011", entry 14 "0028".
            if (i % 7 == 0)
                sheet.set_value(row, 4, xlsx::CellValue::text(i % 2 ? "0011" : "0028"));
            if (i % 11 == 0)
                sheet.set_value(row, 5, xlsx::CellValue::text("所蔵なし"));
        }
        xlsx::write(book, path);
    }

    WantPlanInput input;
    // 14 and 16 free places make the 30 that the planning can fill.
    input.cards = {{"2000300011", 14}, {"2000300028", 16}};
    for (int i = 0; i < 60; ++i) {
        CandidateItem item;
        item.series_name = "シリーズ " + std::to_string(i);
        item.target_volume = 1 + i;
        if (i % 4 == 0)
            item.preferred_user = "2000300028";
        input.series.push_back(item);
    }
    for (int i = 0; i < 40; ++i)
        input.loan_titles.push_back("借りている本 第" + std::to_string(i) + "巻");
    // These repeat the titles of entries 0, 7, 14 up to 413, with an author added, so the planning
    // meets wanted books that are already reserved.
    for (int i = 0; i < 60; ++i)
        input.reserved_titles.push_back("読みたい本の題名 その" + std::to_string(i * 7) + " 上 / 著者 著");
    // Fewer series, so that the planning goes through held rows and fills the places.
    input.series.resize(10);

    std::vector<double> read, plan, both;
    std::size_t rows_read = 0;
    std::size_t taken = 0;
    std::size_t left = 0;
    for (int round = 0; round < 20; ++round) {
        auto start = Clock::now();
        const xlsx::Workbook book = xlsx::read_file(path, xlsx::ReadMode::ValuesOnly);
        const std::vector<WantListRow> rows =
            ExcelManager::_read_want_list_rows(book.sheet("【中央図書館】読みたい本"));
        read.push_back(ms_since(start));
        const auto planned = Clock::now();
        const WantPlan result = plan_want_list(rows, input);
        plan.push_back(ms_since(planned));
        // The total is taken from the start of the round, before the workbook and rows are
        // destroyed, so freeing them is not counted. Its median is found separately and need not
        // equal the sum of the other two.
        both.push_back(ms_since(start));
        rows_read = rows.size();
        taken = result.items.size();
        left = result.left_for_later;
    }
    std::printf("want list: %zu rows read, %zu planned for the run, %zu left for later\n", rows_read, taken, left);
    std::printf("read from the file (median of 20): %.2f ms\n", median(read));
    std::printf("planning (median of 20): %.2f ms\n", median(plan));
    std::printf("reading and planning (median of 20): %.2f ms (target under 50 ms)\n", median(both));
    std::filesystem::remove_all(folder);
    return 0;
}
