// SPDX-License-Identifier: GPL-3.0-or-later
#include "manager_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>

#include <app/app_context.h>
#include <app/manager_rules.h>
#include <app/run_coordinator.h>
#include <app/ui_style.h>
#include <foundation/errors.h>
#include <platform/platform.h>
#include <reservations/reservation_selection.h>
#include <workbook/last_known.h>
#include <xlsx/xlsx.h>

namespace shelfwise::app {
namespace {

constexpr const char* TITLE = "予約・貸出管理";
constexpr const char* DEFAULT_LIBRARY = "My図書館";

// A missing entry, a value that is not a string and an empty string are treated alike: the default
// name is used, so the caller never gets an empty library name from here.
std::string library_name_of(const Config& config) {
    const auto it = config.find("library_name");
    if (it != config.end() && it->is_string() && !it->get<std::string>().empty())
        return it->get<std::string>();
    return DEFAULT_LIBRARY;
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

QString manager_style_sheet() {
    QString s;
    s += "QWidget#library_manager { background: #f3f6fa; }\n";
    s += "QLabel#manager_library { font-size: 16px; font-weight: bold; }\n";
    s += "QLabel#manager_help { color: #40556c; }\n";
    s += "QLabel#manager_guidance { color: #274c77; }\n";
    s += "QPushButton#manager_reload { font-size: 14px; font-weight: bold; color: white; background: #1756a9;"
         " border: none; border-radius: 6px; }\n";
    s += "QPushButton#manager_reload:hover { background: #103e7c; }\n";
    s += "QPushButton#manager_close { color: white; background: #475569; border: none; border-radius: 6px;"
         " min-height: 40px; min-width: 90px; font-size: 13px; }\n";
    s += "QPushButton#manager_close:hover { background: #334155; }\n";
    s += "QPushButton#manager_bench { color: #124c98; background: white; border: 2px solid #1756a9;"
         " border-radius: 6px; min-height: 40px; font-size: 13px; }\n";
    s += "QPushButton#manager_bench:hover { background: #cbdff6; }\n";
    s += "QPushButton#manager_action { font-size: 15px; font-weight: bold; color: white; background: #b54508;"
         " border: none; border-radius: 6px; }\n";
    s += "QPushButton#manager_action:hover { background: #8e3405; }\n";
    s += "QPushButton:disabled { color: rgba(255, 255, 255, 150); }\n";
    s += "QPushButton#manager_bench:disabled { color: #94a3b8; border-color: #94a3b8; }\n";
    // Tab buttons: the shown tab, the candidate tab when not shown, and the others.
    s += "QPushButton[tab_button=\"true\"] { border-radius: 6px; border: 2px solid #64748b; background: white;"
         " color: #24364b; font-size: 13px; font-weight: bold; }\n";
    s += "QPushButton[tab_button=\"true\"][first=\"true\"] { font-size: 16px; }\n";
    s += "QPushButton[tab_button=\"true\"]:hover { background: #cbdff6; }\n";
    s += "QPushButton[tab_button=\"true\"][tab_state=\"candidate\"] { background: #dceaff; color: #124c98;"
         " border-color: #1756a9; }\n";
    s += "QPushButton[tab_button=\"true\"][tab_state=\"candidate\"]:hover { background: #cbdff6; }\n";
    s += "QPushButton[tab_button=\"true\"][tab_state=\"shown\"] { background: #1756a9; color: white;"
         " border-color: #1756a9; }\n";
    s += "QPushButton[tab_button=\"true\"][tab_state=\"shown\"]:hover { background: #124c98; }\n";
    s += "QPushButton#editor_research { color: #124c98; background: white; border: 1px solid #1756a9;"
         " border-radius: 6px; padding: 4px 10px; }\n";
    s += "QPushButton#editor_research:hover { background: #cbdff6; }\n";
    // A selected row's text in the text colour, not the style's light one, which was unreadable on the
    // selection's blue.
    s += "QTreeView { background: white; border: 1px solid #d7dee8; selection-color: #0f172a; }\n";
    s += "QTreeView::item:selected { background: #dceaff; }\n";
    s += "QHeaderView::section { background: #eef2f7; border: none; border-right: 1px solid #d7dee8;"
         " padding: 0px 4px; min-height: 25px; }\n";
    return s;
}

// Chooses the columns by tab name; a name matched by none of the tests gets the history columns at
// the end. Each entry is a column id, a heading and a width. The headings and widths of the pick
// columns (予約 65, 延長 65, 選択 44) are repeated in the enable_checks() calls of build_list_page(), so
// change both together.
std::vector<ListColumn> columns_of(const std::string& tab) {
    if (tab == "予約候補")
        return {{"pick", "予約", 65},
                {"title", "作品名", 200},
                {"keyword1", "検索用タイトル1", 165},
                {"keyword2", "検索用タイトル2", 145},
                {"state", "状態／予約できない理由", 210},
                {"loans", "貸出中", 80},
                {"reserved", "予約中", 80},
                {"recent", "最近履歴", 105},
                {"next", "開始巻", 65},
                {"count", "予約冊数", 75}};
    if (tab == "補欠")
        return {{"title", "作品名", 210},
                {"keyword1", "検索用タイトル1", 170},
                {"keyword2", "検索用タイトル2", 150},
                {"state", "状態／予約できない理由", 215},
                {"loans", "貸出中", 85},
                {"reserved", "予約中", 85},
                {"recent", "最近履歴", 110},
                {"count", "予約冊数", 75}};
    if (tab == "貸出中")
        return {{"pick", "延長", 65}, {"due", "返却期限 ↑", 120}, {"card", "カードID ↑", 135}, {"title", "書名", 660}};
    if (tab == "予約中")
        return {{"pick", "選択", 44},
                {"card", "カードID ↑", 125},
                {"title", "書名", 540},
                {"status", "状況", 80},
                {"rank", "順位", 55},
                {"due", "取置期限", 105}};
    return {{"first", "貸出確認日 ↓", 125},
            {"ago", "経過", 100},
            {"title", "書名（シリーズ名も検索対象）", 490},
            {"card", "カードID", 125},
            {"due", "返却期限", 110}};
}

} // namespace

LibraryManagerWindow::LibraryManagerWindow(AppContext& shared,
                                           RunCoordinator& coordinator,
                                           QWidget* owner,
                                           ManagerHooks hooks)
    : QWidget(owner, Qt::Window), context(shared), runs(coordinator), hooks_(std::move(hooks)),
      gate_(std::make_shared<Gate>()) {
    // Library, path and preferences first: a failure here reaches the main window.
    library = library_name_of(context.config);
    path = context.excel_manager->get_read_path(library);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        throw MissingWorkbookError("取得データがありません: " + platform::path_to_utf8(path.filename()));
    prefs = std::make_unique<catalog::CatalogPreferences>(path);
    gate_->window = this;

    setObjectName("library_manager");
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_StyledBackground, true);
    setWindowTitle(q("予約・貸出管理 — " + library));
    setStyleSheet(manager_style_sheet());
    QRect screen(0, 0, 1920, 1080);
    if (const QScreen* s = owner->screen() ? owner->screen() : QGuiApplication::primaryScreen())
        screen = s->availableGeometry(); // logical pixels: the screen size divided by its scaling
    const int width = std::min(1240, screen.width() - 60);
    const int height = std::min(720, screen.height() - 100);
    resize(width, height);
    setMinimumSize(std::min(900, width), std::min(520, height));
    for (int i = 0; i < TAB_COUNT; ++i)
        tab_titles_.emplace_back(TABS[i]);
    build();

    // Modal over the main window, then the first load.
    setWindowModality(Qt::WindowModal);
    show();
    raise();
    activateWindow();
    reload();
}

LibraryManagerWindow::~LibraryManagerWindow() {
    // Closing has cleared the main window's reference; a window deleted with the main window
    // (never closed) must not touch it, since the main window is half gone by then.
    std::lock_guard lock(gate_->mutex);
    gate_->window = nullptr;
}

// Creates the widgets from top to bottom and connects them. It runs once, before the first load,
// because loading writes to the labels, lists and choices made here.
void LibraryManagerWindow::build() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 12, 16, 12);
    root->setSpacing(8);

    // Top row.
    auto* top = new QHBoxLayout;
    library_label = new QLabel(q(library), this);
    library_label->setObjectName("manager_library");
    top->addWidget(library_label);
    top->addSpacing(24);
    top->addWidget(new QLabel("予約候補の履歴範囲（月・自動保存）", this));
    months_choice = new QComboBox(this);
    months_choice->setObjectName("months_choice");
    months_choice->setEditable(false);
    // The entries run from 1 to 24 without gaps, so the index is the number of months minus one.
    // save_months() and apply_load() convert with that rule and do not read the text.
    for (int m = 1; m <= 24; ++m)
        months_choice->addItem(QString::number(m));
    months_choice->setFixedWidth(80);
    top->addWidget(months_choice);
    top->addStretch(1);
    reload_button = new QPushButton("保存して再読込み", this);
    reload_button->setObjectName("manager_reload");
    reload_button->setFixedSize(185, 42);
    reload_button->setCursor(Qt::PointingHandCursor);
    top->addWidget(reload_button);
    root->addLayout(top);
    connect(reload_button, &QPushButton::clicked, this, [this] { save_and_reload(); });
    // Only the user's choice saves; filling the choice after a load does not.
    connect(months_choice, &QComboBox::activated, this, [this] { save_months(); });

    // The status of the saved data and the help text.
    saved_status = new QLabel("保存データを読み込み中…", this);
    saved_status->setObjectName("manager_saved_status");
    root->addWidget(saved_status);
    help_text =
        new QLabel("変更はアプリに自動保存されます。Excelにも反映する場合は「保存して再読込み」を押してください。\n"
                   "検索用タイトル1・2は、次の「今すぐ取得」が正常完了すると初期値に戻ります。",
                   this);
    help_text->setObjectName("manager_help");
    root->addWidget(help_text);

    // Tab buttons over a stack whose own strip does not exist.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // The stack exists before the loop because pages are added to it there. Page, button and name
    // share one index, and current_tab() and show_tab() depend on the pages keeping the order of
    // TABS.
    tabs = new QStackedWidget(this);
    for (int i = 0; i < TAB_COUNT; ++i) {
        const std::string tab = TABS[i];
        auto* b = new QPushButton(q(tab), this);
        b->setObjectName(q("tab_button_" + std::to_string(i)));
        b->setProperty("tab_button", true);
        b->setProperty("first", i == 0);
        b->setFixedSize(130, 44);
        b->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(b);
        tab_buttons.push_back(b);
        // The name is captured by value, since the loop's variable is gone when the button is
        // clicked.
        connect(b, &QPushButton::clicked, this, [this, tab] { show_tab(tab); });
        tabs->addWidget(build_list_page(tab));
    }
    buttons->addStretch(1);
    root->addLayout(buttons);
    root->addWidget(tabs, 1);

    // Guidance, the editor's place, the status line and the buttons.
    guidance = new QLabel(this);
    guidance->setObjectName("manager_guidance");
    guidance->setWordWrap(true);
    // Two lines of guidance, and room for a third when a narrow window wraps one of them.
    guidance->setMinimumHeight(guidance->fontMetrics().lineSpacing() * 3 + 4);
    guidance->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    root->addWidget(guidance);
    editor = new QWidget(this);
    editor->setObjectName("manager_editor");
    new QHBoxLayout(editor);
    editor->layout()->setContentsMargins(0, 0, 0, 0);
    root->addWidget(editor);
    // Needs the editor widget and its layout from the lines above, so it cannot move further up.
    build_editor();
    auto* bottom = new QHBoxLayout;
    status_line = new QLabel(this);
    status_line->setObjectName("manager_status");
    status_line->setWordWrap(true);
    bottom->addWidget(status_line, 1);
    close_button = new QPushButton("閉じる", this);
    close_button->setObjectName("manager_close");
    bottom->addWidget(close_button);
    bench_button = new QPushButton("選択した作品を補欠へ", this);
    bench_button->setObjectName("manager_bench");
    bench_button->setMinimumWidth(190);
    bottom->addWidget(bench_button);
    action_button = new QPushButton("予約実行", this);
    action_button->setObjectName("manager_action");
    action_button->setFixedSize(220, 46);
    connect(action_button, &QPushButton::clicked, this, [this] { perform_action(); });
    bottom->addWidget(action_button);
    root->addLayout(bottom);
    connect(close_button, &QPushButton::clicked, this, [this] { close_window(); });
    connect(bench_button, &QPushButton::clicked, this, [this] { toggle_bench(); });

    // The shortcut is not among the controls disabled during work; reload() itself returns at once
    // while a worker is busy.
    auto* save = new QShortcut(QKeySequence("Ctrl+S"), this);
    connect(save, &QShortcut::activated, this, [this] { save_and_reload(); });
}

// Makes one tab's page, with a search row above the list for the history tab only, and registers
// the list under the tab's name in lists. The tab name is captured by the callbacks so that they
// know which list they came from.
QWidget* LibraryManagerWindow::build_list_page(const std::string& tab) {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (tab == "読書履歴") {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel("直近24か月をあいまい検索", page));
        search_entry = new QLineEdit(page);
        search_entry->setObjectName("history_search_entry");
        search_entry->setMinimumWidth(260);
        row->addWidget(search_entry);
        search_button = new QPushButton("検索", page);
        search_button->setObjectName("history_search_button");
        search_button->setProperty("kind", "primary");
        search_button->setStyleSheet("QPushButton { background: #1756a9; color: white; border: none;"
                                     " min-height: 30px; min-width: 64px; }");
        row->addWidget(search_button);
        auto* note =
            new QLabel("貸出確認日の新しい順。実際の貸出日ではありません。検索ボタンまたはEnterで検索します。", page);
        note->setStyleSheet("color: #667085; font-size: 12px;");
        note->setWordWrap(true);
        row->addWidget(note, 1);
        layout->addLayout(row);
        connect(search_entry, &QLineEdit::returnPressed, this, [this] { search(); });
        connect(search_button, &QPushButton::clicked, this, [this] { search(); });
    }
    QFont list_font = ui_font(0);
    list_font.setPointSize(10);
    auto* list = new CellColorTree(columns_of(tab), list_font, page);
    list->setObjectName(q("list_" + tab));
    // Several rows can be marked here because series are moved to and from the bench as a group;
    // the other lists keep the tree's own selection mode.
    if (tab == "予約候補" || tab == "補欠")
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    if (tab == "予約候補")
        list->enable_checks("予約", 65);
    else if (tab == "貸出中")
        list->enable_checks("延長", 65);
    else if (tab == "予約中")
        list->enable_checks("選択", 44);
    list->on_toggle = [this, tab](const QString& id) { toggle(tab, id); };
    // show_detail() works from the selected row of the shown tab, so a selection change in a
    // hidden list must not refill the editor.
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this, tab] {
        if (tab == current_tab())
            show_detail();
    });
    lists[tab] = list;
    layout->addWidget(list, 1);
    return page;
}

// Gives a valid name even without pages: a missing stack counts as index 0, and the -1 that Qt
// returns for an empty stack is clamped to 0.
std::string LibraryManagerWindow::current_tab() const {
    const int i = tabs ? tabs->currentIndex() : 0;
    return TABS[std::clamp(i, 0, TAB_COUNT - 1)];
}

// A name that is not in TABS changes nothing. tab_changed() runs even when the tab is already the
// shown one, so clicking its button again refreshes it.
void LibraryManagerWindow::show_tab(const std::string& name) {
    for (int i = 0; i < TAB_COUNT; ++i) {
        if (name == TABS[i]) {
            tabs->setCurrentIndex(i);
            tab_changed();
            return;
        }
    }
}

void LibraryManagerWindow::set_status(const std::string& text) {
    status_line->setText(q(text));
}

// --- worker ---------------------------------------------------------------------------------------

bool LibraryManagerWindow::post(const std::shared_ptr<Gate>& gate, std::function<void()> fn) {
    // The gate's lock keeps the window alive while the call is queued; Qt drops queued calls of
    // a window deleted later, and the check on arrival covers a window closed in between.
    std::lock_guard lock(gate->mutex);
    // A false return tells the caller that fn will never run. run_worker() needs that answer to
    // undo its hold on the main window by another route.
    if (!gate->window)
        return false;
    QMetaObject::invokeMethod(
        gate->window,
        [gate, fn = std::move(fn)] {
            // This runs on the window's thread, the one on which closing clears the pointer, so it
            // reads without the lock. The lock must not be held around fn either: fn may end in
            // close_window(), which takes the same non-recursive mutex and would deadlock.
            if (gate->window && !gate->window->closed)
                fn();
        },
        Qt::QueuedConnection);
    return true;
}

void LibraryManagerWindow::dispatch(std::function<void()> callback) {
    post(gate_, std::move(callback));
}

// The close button is left out because close_window() answers with a message while busy.
// finish_worker() does not call this to undo it: it enables the controls one by one and leaves out
// the action button, so a successful completion has to bring that one up to date.
void LibraryManagerWindow::set_busy_controls(bool busy_now, bool /*network*/) {
    for (QWidget* w :
         std::initializer_list<QWidget*>{action_button, months_choice, bench_button, reload_button, editor})
        w->setEnabled(!busy_now);
}

void LibraryManagerWindow::run_worker(std::function<std::function<void()>()> task, bool network) {
    if (busy)
        return;
    // An operation on the site writes the workbook afterwards: it holds the data folder's run lock
    // like every other run (the main window lets it go when it leaves the processing state). The
    // lock is the process's own, so a run of the main window is asked about apart.
    if (network && (runs.is_running() || !runs.acquire_run_lock(true))) {
        context.dialogs->show_info(this, TITLE, "取得・予約処理の完了までお待ちください。");
        return;
    }
    const bool write_lock = holds_write_lock_;
    busy = true;
    set_busy_controls(true, network);
    if (network)
        runs.set_processing(true);
    auto gate = gate_;
    RunCoordinator* owner = &runs;
    QThreadPool::globalInstance()->start([task = std::move(task), gate, network, write_lock, owner]() mutable {
        std::function<void()> done;
        std::string error;
        try {
            done = task();
        } catch (const std::exception& e) {
            error = error_text(e);
        } catch (...) {
            error = "不明なエラーが発生しました。";
        }
        const bool delivered =
            post(gate, [gate, done, error, network] { gate->window->finish_worker(done, error, network); });
        if (!delivered && network) {
            // The window is gone; the main window must not stay locked by its operation.
            QMetaObject::invokeMethod(
                owner, [owner] { owner->set_processing(false); }, Qt::QueuedConnection);
        } else if (!delivered && write_lock) {
            QMetaObject::invokeMethod(
                owner, [owner] { owner->release_run_lock(); }, Qt::QueuedConnection);
        }
    });
}

void LibraryManagerWindow::finish_worker(const std::function<void()>& done, const std::string& error, bool network) {
    busy = false;
    end_workbook_write();
    months_choice->setEnabled(true);
    bench_button->setEnabled(true);
    reload_button->setEnabled(true);
    if (network)
        runs.set_processing(false);
    if (closed)
        return;
    if (!error.empty()) {
        context.dialogs->show_error(this, TITLE, error);
        set_status("処理に失敗しました。結果を確認してください。");
        update_action();
        const auto selected = selected_rows();
        const std::string tab = current_tab();
        editor->setEnabled((tab == "予約候補" || tab == "補欠") && selected.size() == 1);
        return;
    }
    editor->setEnabled(true);
    if (done)
        done();
}

// --- loading --------------------------------------------------------------------------------------

bool LibraryManagerWindow::begin_workbook_write(const std::string& title) {
    if (holds_write_lock_)
        return true;
    const bool held_before = runs.has_run_lock();
    if (runs.is_running() || (!held_before && !runs.acquire_run_lock(true))) {
        context.dialogs->show_info(this, title, "取得・予約処理の完了までお待ちください。");
        return false;
    }
    holds_write_lock_ = !held_before;
    return true;
}

void LibraryManagerWindow::end_workbook_write() {
    if (!holds_write_lock_)
        return;
    holds_write_lock_ = false;
    runs.release_run_lock();
}

void LibraryManagerWindow::reload(bool save_excel) {
    if (busy)
        return;
    // What the editor holds is part of what is saved; an invalid value keeps the data as it is.
    if (editor_key && !commit_editor())
        return;
    if (save_excel && !begin_workbook_write(TITLE))
        return;
    ++query_generation; // pending history searches are stale now
    set_status("保存データを読み込み中…");
    // Copies for the worker, taken on this thread.
    nlohmann::ordered_json series = nlohmann::ordered_json::object();
    if (const auto it = prefs->data.find("series"); it != prefs->data.end() && it->is_object())
        series = *it;
    const std::map<std::string, std::string> starts = start_overrides;
    const std::string lib = library;
    const std::filesystem::path file = path;
    const auto before_load = hooks_.before_load;
    std::vector<std::string> cards;
    if (const auto users = context.config.find("users"); users != context.config.end() && users->is_array())
        for (const auto& card : *users)
            if (card.is_object() && card.contains("card_number") && card["card_number"].is_string())
                cards.push_back(card["card_number"].get<std::string>());
    worker<ManagerLoadResult>(
        [series, starts, lib, file, save_excel, before_load, cards]() {
            if (before_load)
                before_load();
            // The worker's own workbook object: the main window's stays untouched by this thread.
            ExcelManager excel;
            if (save_excel) {
                try {
                    excel.save_management_settings(lib, management_settings_of(series), starts, file);
                } catch (const std::exception& e) {
                    throw AppError(std::string("アプリ設定は保存済みですが、Excelへの反映に失敗しました。\n") +
                                   e.what());
                }
            }
            ManagerLoadResult r;
            r.catalog = catalog::load_catalog(file);
            // A card that failed in the last fetch has no rows in the workbook; its last read is
            // shown instead, greyed, so that the family still sees what it holds.
            try {
                last_known::add_to_catalog(
                    r.catalog, last_known::Store::load(last_known::Store::default_path()).failed_cards(lib, cards));
            } catch (const std::exception&) {
                // Without the data folder there is nothing to add; the workbook's rows stand.
            }
            r.history = std::make_shared<const std::vector<catalog::HistoryEntry>>(r.catalog.history);
            r.history_rows = history_list_rows(r.catalog.history);
            r.prefs = std::make_unique<catalog::CatalogPreferences>(file);
            r.preview = std::make_unique<xlsx::Workbook>(xlsx::read_file(file, xlsx::ReadMode::Editable));
            std::vector<std::string> keys;
            std::map<std::string, std::map<std::string, std::string>> overrides;
            for (const auto& entry : r.catalog.candidates) {
                if (catalog::candidate_checked(entry, *r.prefs))
                    r.ticked.push_back(entry.key);
                keys.push_back(entry.key);
                overrides[entry.key] = catalog::candidate_overrides(entry, *r.prefs);
            }
            // Every candidate is selected, so ticking later needs no new selection; only
            // ticked rows show their reasons.
            try {
                if (!keys.empty()) {
                    r.items =
                        excel.get_selected_reservation_candidates(lib, false, keys, overrides, file, r.preview.get());
                    r.skipped = excel.last_skipped_reservation_candidates;
                }
                r.want_rows = want_list_has_rows_to_try(excel, lib);
            } catch (const std::exception& e) {
                r.preview_error = error_text(e);
            }
            return r;
        },
        [this, save_excel](ManagerLoadResult& r) { apply_load(r, save_excel); });
}

void LibraryManagerWindow::apply_load(ManagerLoadResult& r, bool saved_excel) {
    preview_workbook = std::move(r.preview);
    history_all_ = std::move(r.history);
    catalog = std::move(r.catalog);
    prefs = std::move(r.prefs);
    history_results.reset();
    months_choice->blockSignals(true);
    months_choice->setCurrentIndex(std::clamp(prefs->history_months(), 1, 24) - 1);
    months_choice->blockSignals(false);
    captured_text_ = catalog->captured.empty() ? "日時不明" : catalog->captured;
    saved_status->setText(q("保存データ：" + captured_text_ + "　／　複数巻は同じカードで順番予約"));
    chosen = std::set<std::string>(r.ticked.begin(), r.ticked.end());
    selection_items = std::move(r.items);
    preview_error = r.preview_error;
    want_rows_ = r.want_rows;
    exclusion_reasons = exclusion_reasons_by_row(r.skipped);
    cancelling.clear();
    release_editor();
    start_overrides.clear();
    if (search_entry)
        search_entry->clear();
    history_rows_ = std::move(r.history_rows);
    // The load made the selection over these very overrides: no need to make it again.
    mark_preview_current();
    render();
    set_status(saved_excel ? "Excelへ保存して再読込みしました。予約候補のチェックは保持しています。"
                           : "保存済みのExcel・設定を読み込みました。");
}

void LibraryManagerWindow::save_months() {
    const int stored = prefs->history_months();
    const int chosen_months = months_choice->currentIndex() + 1;
    auto snap_back = [&] {
        months_choice->blockSignals(true);
        months_choice->setCurrentIndex(std::clamp(stored, 1, 24) - 1);
        months_choice->blockSignals(false);
    };
    if (busy) {
        snap_back();
        return;
    }
    try {
        prefs->update({{"history_months", chosen_months}});
    } catch (const std::exception& e) {
        snap_back();
        context.dialogs->show_error(this, "設定の保存", e.what());
        return;
    }
    set_status("履歴範囲を保存しました。次の「今すぐ取得」で候補に反映します。");
}

// --- closing --------------------------------------------------------------------------------------

bool LibraryManagerWindow::close_window(bool force) {
    if (closed)
        return true;
    if (busy && !force) {
        context.dialogs->show_info(this, "処理中", "処理が完了するまでお待ちください。");
        return false;
    }
    if (confirming_plan && !force) {
        close_after_plan = true;
        if (plan_dialog)
            plan_dialog->close();
        return false;
    }
    // An edit not yet stored is stored now; an invalid one keeps the window open to mend it.
    if (!force && editor_key && !commit_editor())
        return false;
    closed = true;
    ++query_generation;
    {
        std::lock_guard lock(gate_->mutex);
        gate_->window = nullptr;
    }
    // The modality stays as it was shown: Qt takes a window off its list of modal windows only
    // when it hides as the modal window it was shown as, and a change made while it is shown
    // would leave the main window blocked by a window that is gone.
    preview_workbook.reset();
    close(); // WA_DeleteOnClose: the window is deleted once the event loop takes over again
    return true;
}

// Handles both ways of closing. The window frame's button arrives with closed unset and goes
// through close_window(), which may refuse because of running work or an invalid edit; the event
// is then ignored and the window stays. A close begun by close_window() is accepted straight away.
void LibraryManagerWindow::closeEvent(QCloseEvent* event) {
    if (closed || close_window()) {
        event->accept();
        return;
    }
    event->ignore();
}

} // namespace shelfwise::app
