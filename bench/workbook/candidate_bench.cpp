// SPDX-License-Identifier: GPL-3.0-or-later
// Candidate sheet regeneration over a 20,000-row history holding 300 series (with 30 loans and 30
// reservations, and the previous candidate sheet in place), in memory. Target: under 200 ms. Then
// the same over a previous sheet of thousands of series, many of them ticked or benched, some
// under the generic edition of an earlier rule and some no longer in the history: every saved row
// is matched to the new series and every kept one checked against them.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <workbook/excel_manager.h>
#include <xlsx/workbook.h>

namespace {

using Clock = std::chrono::steady_clock;
using shelfwise::xlsx::CellValue;

shelfwise::xlsx::Workbook make_workbook(bool unique_titles, int series_count = 300) {
    shelfwise::xlsx::Workbook wb;
    auto& reservations = wb.create_sheet("【中央】予約");
    reservations.set_value(1, 1, CellValue::text("合計30冊 (1枚) (2024/05/10 13:45)"));
    reservations.append_row({CellValue::text("ログインID"),
                             CellValue::text("冊数"),
                             CellValue::text("書名"),
                             CellValue::text("予約状況"),
                             CellValue::text("順位"),
                             CellValue::text("取置期限日")});
    for (int i = 0; i < 30; ++i) {
        reservations.append_row(
            {CellValue::text(i == 0 ? "1001" : ""),
             CellValue::number(i + 1),
             CellValue::text("シリーズ" + std::to_string(i * 7) + " 第" + std::to_string(30 + i) + "巻"),
             CellValue::text(i % 2 ? "取置中" : "待ち"),
             CellValue::text("2"),
             CellValue::text("2024/5/20")});
    }
    auto& loans = wb.create_sheet("【中央】近日返却分");
    loans.set_value(1, 1, CellValue::text("合計30冊 (1枚) (2024/05/10 13:45)"));
    loans.append_row({CellValue::text("ログインID"), CellValue::text("書名"), CellValue::text("返却日")});
    for (int i = 0; i < 30; ++i) {
        loans.append_row({CellValue::text(i == 0 ? "1001" : ""),
                          CellValue::text("シリーズ" + std::to_string(i * 3) + " " + std::to_string(20 + i)),
                          CellValue::text("2024/5/" + std::to_string(11 + i % 15))});
    }
    auto& history = wb.create_sheet("【中央】読書履歴");
    history.append_row({CellValue::text("ログインID"),
                        CellValue::text("冊数"),
                        CellValue::text("書名"),
                        CellValue::text("返却日"),
                        CellValue::text("処理日時")});
    // 200 fetches of 100 loans, one every other day back to the previous spring (the newest two
    // months fall in the window). A loan stays out for three fetches, so each one is seen three
    // times. The worst case (unique_titles): every row a new title and all 200 fetches inside the
    // two months, so all 20,000 titles are analysed.
    for (int fetch = 0; fetch < 200; ++fetch) {
        const int days_back = unique_titles ? (199 - fetch) * 59 / 199 : 2 * (199 - fetch);
        const int month = 5 - days_back / 30;
        const int day = 28 - days_back % 28;
        char when[32];
        std::snprintf(
            when, sizeof when, "%04d-%02d-%02d 10:00", month > 0 ? 2024 : 2023, month > 0 ? month : month + 12, day);
        for (int i = 0; i < 100; ++i) {
            const int loan = unique_titles ? fetch * 100 + i : (fetch / 3) * 100 + i;
            const int series = loan % series_count;
            const int volume = 1 + loan / series_count % 150;
            history.append_row({CellValue::text(i == 0 ? "1001" : ""),
                                CellValue::number(i + 1),
                                CellValue::text("シリーズ" + std::to_string(series) + " " + std::to_string(volume) +
                                                " (はるかコミックス)"),
                                CellValue::text("2024-06-01"),
                                CellValue::text(i == 0 ? when : "")});
        }
    }
    return wb;
}

// What a user leaves in the sheet of many series: every third row ticked, every fifth benched, every
// seventh under the generic edition an earlier rule gave it, and as many ticked rows again of
// series the history no longer holds.
void edit_previous_sheet(shelfwise::xlsx::Worksheet& sheet) {
    const int last = sheet.max_row();
    for (int row = 4; row <= last; ++row) {
        if (row % 3 == 0)
            sheet.set_value(row, 1, CellValue::text("✓"));
        if (row % 5 == 0)
            sheet.set_value(row, 21, CellValue::text("補欠"));
        if (row % 7 == 0) {
            const std::string key = sheet.value(row, 18).to_display_text();
            sheet.set_value(row, 18, CellValue::text(key.substr(0, key.find('|')) + "|コミックス"));
        }
    }
    for (int i = 0; i < last - 3; ++i) {
        const int row = last + 1 + i;
        for (int c = 1; c <= 21; ++c)
            sheet.set_value(row, c, sheet.value(4 + i, c));
        sheet.set_value(row, 1, CellValue::text("✓"));
        sheet.set_value(row, 3, CellValue::text("昔のシリーズ" + std::to_string(i)));
        sheet.set_value(row, 18, CellValue::text("昔のシリーズ" + std::to_string(i) + (i % 2 ? "|コミックス" : "")));
    }
}

} // namespace

int main() {
    const auto folder = std::filesystem::temp_directory_path() / "shelfwise-candidate-bench";
    std::filesystem::create_directories(folder);
    setenv("LOCALAPPDATA", folder.c_str(), 1);
    shelfwise::ExcelManager em;
    em.excel_path = folder / "bench.xlsx";
    for (const bool unique_titles : {false, true}) {
        shelfwise::xlsx::Workbook wb = make_workbook(unique_titles);
        std::vector<double> times;
        int rows = 0;
        for (int i = 0; i < 7; ++i) {
            const auto start = Clock::now();
            rows = em._update_candidate_sheet(wb, "【中央】読書履歴", "【中央】近日返却分", "【中央】予約", true);
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        const double first = times.front();
        std::sort(times.begin(), times.end());
        std::printf("candidate sheet regeneration, %d history rows (%s), %d candidate rows, %d titles in the window: "
                    "%.1f ms median, first run %.1f ms, slowest %.1f ms (target < 200 ms)\n",
                    wb.sheet("【中央】読書履歴").max_row(),
                    unique_titles ? "every row a new title, all in the window" : "each loan seen by three fetches",
                    rows,
                    em.last_candidate_generation_summary.history_source_count,
                    times[times.size() / 2],
                    first,
                    times.back());
    }
    // The worst case again with the titles analysed on the calling thread alone, as before they
    // were shared out over the cores.
    {
        shelfwise::xlsx::Workbook wb = make_workbook(true);
        em.candidate_analysis_threads = 1;
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
            const auto start = Clock::now();
            em._update_candidate_sheet(wb, "【中央】読書履歴", "【中央】近日返却分", "【中央】予約", true);
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        em.candidate_analysis_threads = 0;
        std::sort(times.begin(), times.end());
        std::printf("  the same with the titles analysed on one thread: %.1f ms median\n", times[times.size() / 2]);
    }
    // The share of the series analysis itself: every distinct title analysed once.
    {
        const shelfwise::xlsx::Workbook wb = make_workbook(true);
        const auto& history = wb.sheet("【中央】読書履歴");
        const auto start = Clock::now();
        int parsed = 0;
        for (int r = 2; r <= history.max_row(); ++r)
            parsed += shelfwise::SeriesAnalysis::_series_info(history.value(r, 3).to_display_text()).has_value();
        std::printf("  of which the series analysis of %d distinct titles alone: %.1f ms\n",
                    parsed,
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    // Thousands of series over a previous sheet of as many rows and as many kept ones again.
    {
        shelfwise::xlsx::Workbook wb = make_workbook(true, 3000);
        em._update_candidate_sheet(wb, "【中央】読書履歴", "【中央】近日返却分", "【中央】予約", true);
        const int first_rows = wb.sheet(shelfwise::ExcelManager::CANDIDATE_SHEET_NAME).max_row() - 3;
        edit_previous_sheet(wb.sheet(shelfwise::ExcelManager::CANDIDATE_SHEET_NAME));
        const int saved_rows = wb.sheet(shelfwise::ExcelManager::CANDIDATE_SHEET_NAME).max_row() - 3;
        std::vector<double> times;
        int rows = 0;
        for (int i = 0; i < 7; ++i) {
            shelfwise::xlsx::Workbook copy = wb;
            const auto start = Clock::now();
            rows = em._update_candidate_sheet(copy, "【中央】読書履歴", "【中央】近日返却分", "【中央】予約", true);
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::sort(times.begin(), times.end());
        std::printf("candidate sheet regeneration, 20001 history rows of %d series, over a previous sheet of %d rows "
                    "(a third ticked, a fifth benched, half of them no longer read), %d candidate rows: %.1f ms "
                    "median, fastest %.1f ms, slowest %.1f ms\n",
                    first_rows,
                    saved_rows,
                    rows,
                    times[times.size() / 2],
                    times.front(),
                    times.back());
    }
    std::filesystem::remove_all(folder);
    return 0;
}
