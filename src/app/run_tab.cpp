// SPDX-License-Identifier: GPL-3.0-or-later
#include "run_tab.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <app/log_view.h>
#include <app/ui_style.h>

namespace shelfwise::app {
namespace {

// Background of the status symbol for the colours the status uses.
std::string symbol_background(const std::string& color) {
    // The match is on the exact string, so case and spelling count: "#16a34a" gives the light
    // green, while "#16A34A" would fall through to the last return.
    if (color == "#4CAF50" || color == "#16a34a")
        return "#dcfce7";
    if (color == "#f97316" || color == "#ff9800")
        return "#ffedd5";
    if (color == "#dc2626" || color == "#e74c3c")
        return "#fee2e2";
    // Any colour not listed above, an empty string included, gets this neutral grey; so does the
    // amber "#b45309" that the constructor uses for the text.
    return "#f1f5f9";
}

} // namespace

// Builds the tab from top to bottom: status panel, button row, log card. Only the log card is
// added with a stretch factor, so it takes the spare height when the window grows. The widgets
// belong to their Qt parents, and the pointers kept in the members do not own them.
RunTab::RunTab(QWidget* parent) : QWidget(parent) {
    auto* page = this;
    page->setObjectName("tab_page");
    // A QWidget subclass does not paint a style sheet background by itself; without this attribute
    // the page's background rule would have no effect.
    page->setAttribute(Qt::WA_StyledBackground, true);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(18, 14, 18, 8);
    layout->setSpacing(12);

    // Status panel. The first status refresh replaces the initial text, symbol and colours.
    status_badge_ = new QFrame(page);
    status_badge_->setObjectName("status_badge");
    status_badge_->setStyleSheet(status_badge_style("#d8dee6"));
    auto* badge = new QHBoxLayout(status_badge_);
    badge->setContentsMargins(16, 12, 16, 12);
    badge->setSpacing(12);
    status_icon_ = new QLabel("!", status_badge_);
    status_icon_->setObjectName("status_icon");
    status_icon_->setFixedSize(34, 34);
    status_icon_->setAlignment(Qt::AlignCenter);
    status_icon_->setStyleSheet(status_icon_style("#b45309", "#fff4df"));
    status_label_ = new QLabel("未接続: 接続確認を行ってください", status_badge_);
    status_label_->setObjectName("status_label");
    status_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    status_label_->setStyleSheet(status_label_style("#b45309"));
    badge->addWidget(status_icon_);
    badge->addWidget(status_label_, 1);
    layout->addWidget(status_badge_);

    // Action buttons.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(14);
    // Captures by reference, which is fine only because it is called within this constructor.
    // Buttons line up in the order of the calls.
    auto make_button = [&](const char* name, const char* label) {
        auto* b = new QPushButton(label, page);
        b->setObjectName(name);
        b->setFixedSize(220, 46);
        b->setCursor(Qt::PointingHandCursor);
        actions->addWidget(b);
        return b;
    };
    execute_button = make_button("execute_button", "今すぐ取得");
    // The button starts disabled and "ready" starts false; show_readiness() later changes the two
    // together.
    execute_button->setEnabled(false);
    execute_button->setProperty("ready", false);
    open_excel_button = make_button("open_excel_button", "取得データを開く");
    execute_candidate_button = make_button("execute_candidate_button", "予約する");
    actions->addStretch(1);
    layout->addLayout(actions);

    // Log card.
    auto* card = new QFrame(page);
    card->setProperty("card", true);
    auto* card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(14, 12, 14, 14);
    card_layout->setSpacing(8);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel("実行ログ", card);
    title->setObjectName("log_title");
    // The 2,000 in this text is written by hand, so a change of MAX_LOG_LINES needs a change here
    // too.
    auto* note = new QLabel("最新2,000行を表示・履歴はアプリ終了時に消去されます", card);
    note->setObjectName("log_note");
    header->addWidget(title);
    header->addSpacing(12);
    header->addWidget(note);
    header->addStretch(1);
    // Where a run stands: card of cards and the step, fed by the run's own progress events.
    auto* progress = progress_bar_ = new QProgressBar(card);
    progress->setObjectName("run_progress_bar");
    // The range is in thousandths to match run_progress_permille(): a value of 250 fills a quarter
    // of the bar.
    progress->setRange(0, 1000);
    progress->setTextVisible(true);
    progress->setFixedWidth(280);
    progress->setStyleSheet("QProgressBar{border:1px solid #d7dee8;border-radius:4px;background:#f8fafc;"
                            "color:#172033;text-align:center;}"
                            "QProgressBar::chunk{background:#bfdbfe;border-radius:3px;}");
    // Stays out of the header until the first show_progress().
    progress->hide();
    header->addWidget(progress);
    card_layout->addLayout(header);
    log_text = new LogView(MAX_LOG_LINES, card);
    card_layout->addWidget(log_text, 1);
    layout->addWidget(card, 1);
}

void RunTab::show_status(const std::string& shown, const std::string& symbol, const std::string& color) {
    const std::string background = symbol_background(color);
    status_icon_->setText(QString::fromStdString(symbol));
    status_icon_->setProperty("fg", QString::fromStdString(color));
    status_icon_->setProperty("bg", QString::fromStdString(background));
    status_icon_->setStyleSheet(status_icon_style(color, background));

    const QString text = QString::fromStdString(shown);
    if (text != status_label_->text()) {
        status_label_->setText(text);
        status_label_->setProperty("fg", QString::fromStdString(color));
        status_label_->setStyleSheet(status_label_style(color));
    }
}

void RunTab::show_status_text(const std::string& shown, const std::string& color) {
    status_label_->setText(QString::fromStdString(shown));
    // Without a colour, the "fg" property and the style sheet keep what the last coloured call
    // gave them.
    if (color.empty())
        return;
    status_label_->setProperty("fg", QString::fromStdString(color));
    status_label_->setStyleSheet(status_label_style(color));
}

void RunTab::show_readiness(bool ready) {
    execute_button->setEnabled(ready);
    execute_button->setProperty("ready", ready);
    // Qt does not re-evaluate style sheet selectors when a dynamic property changes, so the button
    // has to be repolished after "ready" is set.
    repolish(execute_button);
    // Grey when a fetch can start, orange when something still stands in the way.
    const std::string border = ready ? "#e0e0e0" : "#f39c12";
    status_badge_->setProperty("border_color", QString::fromStdString(border));
    status_badge_->setStyleSheet(status_badge_style(border));
}

void RunTab::show_progress(const RunProgress& progress) {
    // The format string replaces Qt's default percentage, so the bar carries the run's own text.
    progress_bar_->setFormat(QString::fromStdString(run_progress_text(progress)));
    progress_bar_->setValue(run_progress_permille(progress));
    progress_bar_->show();
}

void RunTab::hide_progress() {
    progress_bar_->hide();
    // Rewinds the bar so that no value of the ended run is left in it.
    progress_bar_->reset();
}

} // namespace shelfwise::app
