// SPDX-License-Identifier: GPL-3.0-or-later
// The manager window over a large workbook: 20,000 history rows of 300 series read within the
// last two months, 30 loans and 30 reservations over three cards, the candidate sheet made by
// the program from them. Prints, per run, the time from the click on 予約する to the window shown
// and to its lists filled, the largest gap between the ticks of a 1 ms timer while the window
// loads (how long its event loop stalled at most), and the time of a history search over 5,000
// entries, on its own and through the window. Runs on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <app/main_window.h>
#include <app/manager_window.h>
#include <foundation/config_manager.h>
#include <manager/library_catalog.h>
#include <workbook/excel_manager.h>
#include <xlsx/xlsx.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* LIBRARY = "ベンチ図書館";
const std::vector<std::string> CARDS = {"3000100010", "3000100027", "3000100034"};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string series_title(int series, int volume) {
    return "星降る街の記録" + std::to_string(series) + "番地 " + std::to_string(volume);
}

shelfwise::xlsx::DateTime days_ago(int days) {
    const auto when = std::chrono::system_clock::now() - std::chrono::hours(24 * days);
    const auto t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, 9, 30, 0, 0};
}

// The workbook through the program's own fetch update, history rows added to its history sheet,
// and the candidate sheet made again from them.
void write_workbook() {
    shelfwise::ConfigManager store;
    shelfwise::Config config = store.load_config();
    config["library_name"] = LIBRARY;
    config["target_url"] = "https://opac.example.lg.jp/licsxp-opac/OpacInitLoginAction.do";
    if (!store.save_config(config))
        std::exit(1);
    std::vector<shelfwise::LoanRecord> loans;
    std::vector<shelfwise::ReservationRecord> reservations;
    for (int i = 0; i < 30; ++i) {
        const std::string card = CARDS[static_cast<std::size_t>(i % 3)];
        loans.push_back(
            {{"ログインID", card}, {"書名", series_title(i, 3)}, {"返却日", "2099/01/" + std::to_string(10 + i % 9)}});
        reservations.push_back({{"ログインID", card},
                                {"書名", series_title(100 + i, 5)},
                                {"予約状況", i % 4 == 0 ? "取置中" : "予約中"},
                                {"順位", std::to_string(i % 7 + 1)},
                                {"取置期限日", i % 4 == 0 ? "2099/02/01" : ""}});
    }
    shelfwise::ExcelManager excel;
    excel.update_excel(loans, reservations, CARDS, LIBRARY);
    const auto path = excel.excel_path;
    shelfwise::xlsx::Workbook book = shelfwise::xlsx::read_file(path);
    shelfwise::xlsx::Worksheet* history = nullptr;
    for (std::size_t i = 0; i < book.sheet_count(); ++i)
        if (book.sheet(i).title().ends_with("読書履歴"))
            history = &book.sheet(i);
    // 20,000 rows in 200 fetch blocks of 100, each block one card and one day.
    for (int block = 0; block < 200; ++block) {
        for (int k = 0; k < 100; ++k) {
            const int n = block * 100 + k;
            const bool first = k == 0;
            history->append_row(
                {first ? shelfwise::xlsx::CellValue::text(CARDS[static_cast<std::size_t>(block % 3)])
                       : shelfwise::xlsx::CellValue(),
                 shelfwise::xlsx::CellValue::number(k + 1),
                 shelfwise::xlsx::CellValue::text(series_title(n % 300, 1 + n / 300)),
                 shelfwise::xlsx::CellValue::text("2026/01/10"),
                 first ? shelfwise::xlsx::CellValue::date_time(days_ago(block % 55)) : shelfwise::xlsx::CellValue()});
        }
    }
    shelfwise::xlsx::write(book, path);
    const int candidates = excel.refresh_reservation_candidates(LIBRARY);
    std::printf("workbook: %d history rows, %d candidates, %zu loans, %zu reservations\n",
                history->max_row() - 1,
                candidates,
                loans.size(),
                reservations.size());
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    char pattern[] = "/tmp/shelfwise-manager-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    ::setenv("LOCALAPPDATA", pattern, 1);
    QApplication qt(argc, argv);
    write_workbook();

    shelfwise::app::AppOptions options;
    options.first_run_wizard = false;
    shelfwise::app::ShelfwiseApp app(std::move(options));
    app.show();
    QApplication::processEvents();

    for (int run = 1; run <= 5; ++run) {
        // A 1 ms timer: the largest gap between its ticks is the longest stall of the loop.
        double max_gap = 0;
        QElapsedTimer since_tick;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            max_gap = std::max(max_gap, static_cast<double>(since_tick.nsecsElapsed()) / 1e6);
            since_tick.restart();
        });
        const auto click = Clock::now();
        app.run_tab().execute_candidate_button->click(); // builds the window and starts its load
        const double shown = ms_since(click);
        auto* w = app.library_manager();
        if (!w || !w->isVisible()) {
            std::printf("the window did not open\n");
            return 1;
        }
        since_tick.start();
        ticker.start();
        while (w->busy)
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        const double filled = ms_since(click);
        QApplication::processEvents(); // the rendering's own repaint
        ticker.stop();
        std::printf("run %d: shown %.1f ms, lists filled %.1f ms (%d history, %d candidates, %d loans, %d "
                    "reservations), longest loop stall while loading %.1f ms\n",
                    run,
                    shown,
                    filled,
                    w->count_of("読書履歴"),
                    w->count_of("予約候補") + w->count_of("補欠"),
                    w->count_of("貸出中"),
                    w->count_of("予約中"),
                    max_gap);

        // An edit of one series' count: the preferences write and the plan preview rerun over
        // the in-memory workbook, all on the window's thread, so typing waits for it.
        if (w->count_of("予約候補") > 0) {
            shelfwise::app::CellColorTree* list = w->lists.at("予約候補");
            list->setCurrentIndex(list->list_model()->index(0, 1));
            double slowest = 0, total = 0;
            for (int edit = 0; edit < 6; ++edit) {
                w->count_entry->setText(QString::number(1 + (edit + run) % 3));
                const auto start = Clock::now();
                w->commit_editor(false, true);
                const double took = ms_since(start);
                slowest = std::max(slowest, took);
                total += took;
            }
            std::printf("        edit of a count, stored and the plan preview recomputed: %.1f ms average, %.1f ms "
                        "slowest of 6 (%zu volumes planned over every candidate)\n",
                        total / 6,
                        slowest,
                        w->selection_items.size());
            // Where an edit's time goes: the preferences write, the selection over every
            // candidate (made again from scratch here), and the lists' colours and states.
            const auto key = w->catalog->candidates.front().key;
            auto start = Clock::now();
            w->prefs->update({{"count", 1 + run % 3}}, key);
            const double stored = ms_since(start);
            w->preview_cache.clear();
            start = Clock::now();
            w->preview_reservations();
            const double selected = ms_since(start);
            start = Clock::now();
            w->update_action();
            const double shown_again = ms_since(start);
            std::printf("        of which: preferences written %.1f ms, selection over every candidate %.1f ms, "
                        "action button and list states %.1f ms\n",
                        stored,
                        selected,
                        shown_again);
        }

        // A search through the window, answered on its own thread.
        w->search_entry->setText("星降る街の記録12番地");
        const auto asked = Clock::now();
        w->search();
        while (!w->status_line->text().startsWith("検索結果"))
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        std::printf("        search in the window over %d entries: %.1f ms, %d found\n",
                    static_cast<int>(w->catalog->history.size()),
                    ms_since(asked),
                    w->count_of("読書履歴"));

        // The search itself over 5,000 entries, fuzzy words included.
        std::vector<shelfwise::catalog::HistoryEntry> five(w->catalog->history.begin(),
                                                           w->catalog->history.begin() +
                                                               std::min<std::size_t>(5000, w->catalog->history.size()));
        for (const char* query : {"記録12番地", "星降る街 記録7", "ほしふる"}) {
            const auto start = Clock::now();
            const auto found = shelfwise::catalog::search_history(five, query);
            std::printf("        search_history over %zu entries \"%s\": %.1f ms, %zu found\n",
                        five.size(),
                        query,
                        ms_since(start),
                        found.size());
        }
        w->close_window(true);
        QApplication::processEvents();
    }
    std::filesystem::remove_all(pattern);
    return 0;
}
