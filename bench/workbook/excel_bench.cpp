// SPDX-License-Identifier: GPL-3.0-or-later
// Prints the time of one fetch's update_excel on a workbook with a long reading history.
//
// usage: workbook_excel_bench [history_rows=20000] [runs=7]

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <workbook/excel_manager.h>
#include <xlsx/workbook.h>
#include <xlsx/xlsx.h>

namespace fs = std::filesystem;
using shelfwise::ExcelManager;
using Clock = std::chrono::steady_clock;

namespace {

// Measures repeated update_excel calls on one workbook that is first filled with a generated
// reading history and saved to a temporary folder. The same loans and reservations are passed in
// every run, and the workbook stays in place between runs. Afterwards a plain read of the
// resulting file and a write to a separate copy are timed once each, to set beside the median.
double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Works on its own copy, so the caller's run order is kept. v must not be empty; seven runs give
// the fourth smallest value, and an even count gives the upper of the middle two.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int history_rows = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    std::random_device rd;
    const fs::path root = fs::temp_directory_path() / ("shelfwise-excel-bench-" + std::to_string(rd()));
    fs::create_directories(root);
    // Set before em is constructed, so that a lookup of this variable by the manager finds the
    // temporary folder.
    setenv("LOCALAPPDATA", root.c_str(), 1);

    const std::string library = "中央図書館";
    const std::vector<std::string> cards = {"1000000001", "1000000002", "1000000003"};
    ExcelManager em;
    em.set_library_name(library);
    {
        auto wb = em._load_workbook_for_edit();
        auto& history = wb->sheet(ExcelManager::output_sheet_names(library).history);
        for (int i = 0; i < history_rows; ++i) {
            // Rows come in blocks of 30, ten for each of the three cards. The card number stands
            // only on the first row of its ten and the time only on the first row of the block.
            // For i = 47, in_block is 17: no card, number 8, volume 48, date 2024/12/20 and no
            // time.
            const int in_block = i % 30;
            history.append_row(
                {in_block % 10 == 0 ? shelfwise::xlsx::CellValue::text(cards[(in_block / 10) % 3])
                                    : shelfwise::xlsx::CellValue(),
                 shelfwise::xlsx::CellValue::number(in_block % 10 + 1),
                 shelfwise::xlsx::CellValue::text("星屑の庭 第" + std::to_string(i % 97 + 1) + "巻 はるかコミックス"),
                 shelfwise::xlsx::CellValue::text("2024/" + std::to_string(i % 12 + 1) + "/" +
                                                  std::to_string(i % 28 + 1)),
                 in_block == 0 ? shelfwise::xlsx::CellValue::text("2024-05-10 09:30") : shelfwise::xlsx::CellValue()});
        }
        // The history has to be on disk before the timed runs, because update_excel is given only
        // the new records and not this workbook.
        em._save_workbook_safely(*wb, "bench");
    }

    std::vector<shelfwise::LoanRecord> loans;
    std::vector<shelfwise::ReservationRecord> reservations;
    for (int i = 0; i < 30; ++i) {
        const std::string& card = cards[i / 10];
        loans.push_back({{"ログインID", card},
                         {"書名", "月の舟 " + std::to_string(i + 1)},
                         {"返却日", "2024/6/" + std::to_string(i % 28 + 1)}});
        // Every seventh entry (i = 0, 7, 14, 21, 28) is ready for pickup, with a deadline and an
        // empty rank; the other 25 wait with a rank from 1 to 9 and no deadline.
        reservations.push_back({{"ログインID", card},
                                {"書名", "星屑の庭 " + std::to_string(i + 100)},
                                {"予約状況", i % 7 == 0 ? "取置中" : "待ち"},
                                {"順位", i % 7 == 0 ? "" : std::to_string(i % 9 + 1)},
                                {"取置期限日", i % 7 == 0 ? "2024/6/30" : ""}});
    }

    std::cout << "update_excel: " << history_rows << " history rows, " << loans.size() << " loans, "
              << reservations.size()
              << " reservations; the candidate sheet is regenerated too (update_excel always does), but the bench's "
                 "older history lies outside its window, so that step stays small"
              << std::endl;
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        em.update_excel(loans, reservations, cards, library);
        // The sample is taken before the console output below, so printing is not part of it.
        times.push_back(ms_since(start));
        std::cout << "  run " << run + 1 << ": " << times.back() << " ms" << std::endl;
    }
    // The two halves of the cycle on their own, for orientation.
    auto start = Clock::now();
    auto wb = shelfwise::xlsx::read_file(em.excel_path);
    const double read_ms = ms_since(start);
    start = Clock::now();
    // Writing to another name leaves the workbook itself untouched, and its size is still read for
    // the summary line.
    shelfwise::xlsx::write(wb, root / "bench-copy.xlsx");
    const double write_ms = ms_since(start);
    std::cout << "update_excel median: " << median(times) << " ms (target under 300 ms); read " << read_ms
              << " ms, write " << write_ms << " ms, file " << fs::file_size(em.excel_path) / 1024 << " KiB"
              << std::endl;

    std::error_code ec;
    // With an error_code the cleanup reports a failure there instead of throwing, so it cannot
    // change the exit status.
    fs::remove_all(root, ec);
    return 0;
}
