// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// RunTab: the 実行 tab. The status panel, the three action buttons (今すぐ取得, 取得データを開く,
// 予約する) and the log card with the run's progress bar. It shows what the main window tells it;
// the buttons' clicks are the main window's to connect.

#include <QWidget>
#include <string>

#include <foundation/run_progress.h>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

namespace shelfwise::app {

class LogView;

class RunTab : public QWidget {
public:
    static constexpr int MAX_LOG_LINES = 2000;

    explicit RunTab(QWidget* parent = nullptr);

    // The status panel: the text (as shown, library suffix included), its symbol and colour.
    void show_status(const std::string& shown, const std::string& symbol, const std::string& color);
    // The text alone, its colour unchanged unless one is given; symbol and border stay.
    void show_status_text(const std::string& shown, const std::string& color = {});
    // Whether a fetch can start: the 今すぐ取得 button and the panel's border show it.
    void show_readiness(bool ready);

    void show_progress(const RunProgress& progress);
    void hide_progress();

    QPushButton* execute_button = nullptr;
    QPushButton* open_excel_button = nullptr;
    QPushButton* execute_candidate_button = nullptr;
    LogView* log_text = nullptr;

private:
    // The status panel (found by name where it is read) and the progress bar.
    QFrame* status_badge_ = nullptr;
    QLabel* status_icon_ = nullptr;
    QLabel* status_label_ = nullptr;
    QProgressBar* progress_bar_ = nullptr;
};

} // namespace shelfwise::app
