// SPDX-License-Identifier: GPL-3.0-or-later
// The 実行 tab: status panel, the three action buttons and the log card.

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <app/log_view.h>
#include <app/main_window.h>

namespace shelfwise::app {

QWidget* ShelfwiseApp::_create_run_tab() {
    auto* page = new QWidget;
    page->setObjectName("tab_page");
    page->setAttribute(Qt::WA_StyledBackground, true);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(18, 14, 18, 8);
    layout->setSpacing(12);

    // Status panel. The first status refresh replaces the initial text, symbol and colours.
    status_badge = new QFrame(page);
    status_badge->setObjectName("status_badge");
    status_badge->setStyleSheet(status_badge_style("#d8dee6"));
    auto* badge = new QHBoxLayout(status_badge);
    badge->setContentsMargins(16, 12, 16, 12);
    badge->setSpacing(12);
    status_icon = new QLabel("!", status_badge);
    status_icon->setObjectName("status_icon");
    status_icon->setFixedSize(34, 34);
    status_icon->setAlignment(Qt::AlignCenter);
    status_icon->setStyleSheet(status_icon_style("#b45309", "#fff4df"));
    status_label = new QLabel("未接続: 接続確認を行ってください", status_badge);
    status_label->setObjectName("status_label");
    status_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status_label->setStyleSheet(status_label_style("#b45309"));
    badge->addWidget(status_icon);
    badge->addWidget(status_label, 1);
    layout->addWidget(status_badge);

    // Action buttons.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(14);
    auto make_button = [&](const char* name, const char* label) {
        auto* b = new QPushButton(label, page);
        b->setObjectName(name);
        b->setFixedSize(220, 46);
        b->setCursor(Qt::PointingHandCursor);
        actions->addWidget(b);
        return b;
    };
    execute_button = make_button("execute_button", "今すぐ取得");
    execute_button->setEnabled(false);
    execute_button->setProperty("ready", false);
    open_excel_button = make_button("open_excel_button", "取得データを開く");
    execute_candidate_button = make_button("execute_candidate_button", "予約する");
    actions->addStretch(1);
    layout->addLayout(actions);
    connect(execute_button, &QPushButton::clicked, this, [this] { _execute_scraping(); });
    connect(open_excel_button, &QPushButton::clicked, this, [this] { _open_reservation_candidates(); });
    connect(execute_candidate_button, &QPushButton::clicked, this, [this] { _open_library_manager(); });

    // Log card.
    auto* card = new QFrame(page);
    card->setProperty("card", true);
    auto* card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(14, 12, 14, 14);
    card_layout->setSpacing(8);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel("実行ログ", card);
    title->setObjectName("log_title");
    auto* note = new QLabel("最新2,000行を表示・履歴はアプリ終了時に消去されます", card);
    note->setObjectName("log_note");
    header->addWidget(title);
    header->addSpacing(12);
    header->addWidget(note);
    header->addStretch(1);
    // Where a run stands: card of cards and the step, fed by the run's own progress events.
    auto* progress = new QProgressBar(card);
    progress->setObjectName("run_progress_bar");
    progress->setRange(0, 1000);
    progress->setTextVisible(true);
    progress->setFixedWidth(280);
    progress->setStyleSheet("QProgressBar{border:1px solid #d7dee8;border-radius:4px;background:#f8fafc;"
                            "color:#172033;text-align:center;}"
                            "QProgressBar::chunk{background:#bfdbfe;border-radius:3px;}");
    progress->hide();
    header->addWidget(progress);
    card_layout->addLayout(header);
    log_text = new LogView(MAX_LOG_LINES, card);
    card_layout->addWidget(log_text, 1);
    layout->addWidget(card, 1);
    return page;
}

} // namespace shelfwise::app
