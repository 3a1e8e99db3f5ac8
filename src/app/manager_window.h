// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// LibraryManagerWindow: the second window over the library workbook, opened by the main window's
// 予約する. Five lists in tabs (予約候補, 補欠, 貸出中, 予約中, 読書履歴) read through load_catalog,
// the history search, and the worker that loads, saves and (later) runs site operations off the
// window's thread. The window is modal over the main window and owned by it; it deletes itself
// when closed. Of the main window it uses only the shared objects (AppContext) and the run
// coordinator (RunCoordinator): its operations on the site are runs like the main window's.
//
// Code by topic: manager_window.cpp (building, worker, loading, closing), manager_window_lists.cpp
// (rendering, tabs, guidance, the history search), manager_window_actions.cpp (reserving,
// extending, cancelling).
//
// Threads: widgets and the state below belong to the window's thread. Workers and searches get
// copies of what they need and hand results back through dispatch(), which drops them once the
// window has closed; search and load results are also dropped when a newer one started. The
// work runs on the application's thread pool rather than on threads the window joins: a search
// may still run when the window is deleted, and it holds nothing of the window but the gate.

#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <app/app_context.h>
#include <app/cell_color_tree.h>
#include <foundation/errors.h>
#include <manager/catalog_preferences.h>
#include <manager/library_catalog.h>
#include <workbook/excel_manager.h>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;
class QCloseEvent;

namespace shelfwise::xlsx {
class Workbook;
}

namespace shelfwise::app {

struct AppContext;
class RunCoordinator;

// The library has no workbook yet: the manager window is not opened.
class MissingWorkbookError : public AppError {
public:
    using AppError::AppError;
    const char* kind() const noexcept override { return "MissingWorkbookError"; }
};

// What a load hands from the worker to the window.
struct ManagerLoadResult {
    catalog::Catalog catalog;
    std::unique_ptr<catalog::CatalogPreferences> prefs;
    std::unique_ptr<xlsx::Workbook> preview;
    std::vector<std::string> ticked;       // series keys, sheet order
    std::vector<CandidateItem> items;      // the selection over every candidate, not persisted
    std::vector<SkippedCandidate> skipped; // and what it left out
    std::string preview_error;             // why the selection could not be made, or empty
    bool want_rows = false;                // the want list has a row a run would try
    std::shared_ptr<const std::vector<catalog::HistoryEntry>> history; // a copy for searches
    std::vector<ListRow> history_rows;                                 // the history list's rows
};

class LibraryManagerWindow : public QWidget {
public:
    static constexpr const char* TABS[] = {"予約候補", "補欠", "貸出中", "予約中", "読書履歴"};
    static constexpr int TAB_COUNT = 5;

    // One row shown in a list: which record of the catalog it is.
    struct ShownRow {
        int index = -1; // into catalog candidates, loans, reservations or the history shown
    };

    // Determines library, path and preferences (a broken preferences file fails here, before any
    // window exists), builds the window, takes the input grab and starts the first load.
    // owner: the window this one is modal over and owned by.
    LibraryManagerWindow(AppContext& context, RunCoordinator& runs, QWidget* owner, ManagerHooks hooks = {});
    ~LibraryManagerWindow() override;
    LibraryManagerWindow(const LibraryManagerWindow&) = delete;
    LibraryManagerWindow& operator=(const LibraryManagerWindow&) = delete;

    // --- state ----------------------------------------------------------------------------
    AppContext& context;
    RunCoordinator& runs;
    std::string library;
    std::filesystem::path path;
    std::unique_ptr<catalog::CatalogPreferences> prefs;
    std::optional<catalog::Catalog> catalog;
    std::map<std::string, std::map<QString, ShownRow>> rows; // tab -> list item id -> record
    std::set<std::string> chosen;
    std::set<std::pair<std::string, std::string>> cancelling, extending; // (card, title)
    bool busy = false;
    bool closed = false;
    std::uint64_t query_generation = 0;
    std::optional<std::vector<catalog::HistoryEntry>> history_results;
    std::optional<std::string> editor_key;
    std::map<std::string, std::string> start_overrides;
    std::map<int, std::string> exclusion_reasons;
    std::unique_ptr<xlsx::Workbook> preview_workbook;
    // The last selection over every candidate; the plan is its items of ticked, not benched rows.
    std::vector<CandidateItem> selection_items;
    std::string preview_error;
    // A run takes the want list too: its rows to try start one with nothing ticked.
    bool want_rows_ = false;

    // --- widgets --------------------------------------------------------------------------
    QLabel* library_label = nullptr;
    QComboBox* months_choice = nullptr;
    QPushButton* reload_button = nullptr;
    QLabel* saved_status = nullptr; // the status of the saved data
    QLabel* help_text = nullptr;
    std::vector<QPushButton*> tab_buttons;
    QStackedWidget* tabs = nullptr;
    std::map<std::string, CellColorTree*> lists;
    QLineEdit* search_entry = nullptr;
    QPushButton* search_button = nullptr;
    QLabel* guidance = nullptr;
    QWidget* editor = nullptr; // the candidate editor's place
    QLabel* status_line = nullptr;
    QPushButton* close_button = nullptr;
    QPushButton* bench_button = nullptr;
    QPushButton* action_button = nullptr;

    // --- operations -----------------------------------------------------------------------
    void reload(bool save_excel = false);
    void save_and_reload() { reload(true); }
    std::string current_tab() const;
    void show_tab(const std::string& name);
    // Runs callback later on the window's thread, unless the window has closed by then. Any thread.
    void dispatch(std::function<void()> callback);
    // Runs operation on a worker thread, then complete(result) on the window's thread; network
    // operations also hold the main window in its processing state. Ignored while busy.
    template <class Result>
    void worker(std::function<Result()> operation, std::function<void(Result&)> complete, bool network = false) {
        run_worker(
            [operation = std::move(operation), complete = std::move(complete)]() mutable -> std::function<void()> {
                auto result = std::make_shared<Result>(operation());
                return [complete = std::move(complete), result] { complete(*result); };
            },
            network);
    }
    void render();
    // The record shown in the focused (or first) selected row of the shown tab, and all selected.
    std::optional<ShownRow> selected_row() const;
    std::vector<ShownRow> selected_rows() const;
    void tab_changed();
    void update_guidance();
    void update_action();
    void search();
    // False when the window stays open (busy and not forced).
    bool close_window(bool force = false);

    // The months choice: stores history_months at once (snaps back while busy or on failure).
    void save_months();

    // The window's own writes of the workbook (保存して再読込み, 再検索する) wait for every run that
    // may write it too: the main window's, or another process's (a scheduled shelfwise-cli).
    // begin: false, after telling the user, while one is going; otherwise the data folder's run
    // lock is held until end.
    bool begin_workbook_write(const std::string& title);
    void end_workbook_write();

    // Ticks: a click in the pick column or the space key.
    void toggle(const std::string& tab, const QString& id);

    // --- editor (manager_window_editor.cpp) -----------------------------------------------
    QLineEdit* keyword1_entry = nullptr;
    QLineEdit* keyword2_entry = nullptr;
    QLineEdit* start_entry = nullptr;
    QLineEdit* count_entry = nullptr;
    QComboBox* card_choice = nullptr;
    QPushButton* research_button = nullptr;
    QTimer* editor_timer = nullptr; // typing in 開始巻 or 予約冊数 commits once it runs out
    bool loading_editor = false;
    // Fills the editor from the selected row (committing the series it held first).
    void show_detail();
    // Stores the editor's settings of its series. feedback: always report (Return);
    // quiet_invalid: input errors are not shown (typing, leaving a field). False on failure.
    bool commit_editor(bool feedback = false, bool quiet_invalid = false);
    void schedule_editor_save();
    void auto_save_editor() { commit_editor(false, true); }
    void save_candidate() { commit_editor(true, false); }
    // 再検索する: the settings into the workbook, the selected series' results cleared, reload.
    void reset_search_results();
    // Reruns the selection, without persisting, for the candidates whose overrides changed (for
    // every candidate when nothing is cached). False (preview_error set) when the selection fails.
    bool preview_reservations();
    // The overrides of every candidate, as the selection takes them.
    std::map<std::string, std::map<std::string, std::string>> preview_overrides() const;
    // The overrides the cached selection was made with; empty when there is none.
    std::map<std::string, std::map<std::string, std::string>> preview_cache;
    // The cached selection was made over the current overrides (after a load).
    void mark_preview_current();

    // --- actions (manager_window_actions.cpp) ---------------------------------------------
    // One plan line: what is reserved and on which card.
    struct PlanRow {
        std::string text;
        std::string card;
    };
    // Items of one order group form one line (volumes in order), every other item its own.
    static std::vector<PlanRow> reservation_plan_rows(const std::vector<CandidateItem>& items);
    // The action button: cancels on 予約中, extends on 貸出中, moves back on 補欠, else reserves.
    void perform_action();
    // Moves the selected series to the bench (from 予約候補) or back (from 補欠).
    void toggle_bench();
    void reserve();
    bool confirming_plan = false; // the plan dialog is open
    // A close asked for while the plan dialog is open: the plan is declined and the window closes
    // once the dialog's own loop has returned (the dialog lives on that loop's stack).
    bool close_after_plan = false;
    QWidget* plan_dialog = nullptr;
    // The modal plan dialog; true when the user chose 予約を実行.
    bool confirm_reservation_plan(const std::vector<CandidateItem>& items);
    void extend_loans();
    void cancel_reservations();
    // Closes the window (not forced) and then starts the main window's fetch.
    void fetch();

    // The number of the tab's rows shown, and the tab's title with it ("予約候補 12").
    int count_of(const std::string& tab) const;
    std::string tab_title(const std::string& tab) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Gate {
        std::mutex mutex;
        LibraryManagerWindow* window = nullptr;
    };

    // Posts fn to the window's thread; false (and dropped) when the window has closed.
    static bool post(const std::shared_ptr<Gate>& gate, std::function<void()> fn);
    void build();
    void build_editor();
    void release_editor();
    QWidget* build_list_page(const std::string& tab);
    void run_worker(std::function<std::function<void()>()> task, bool network);
    void set_busy_controls(bool busy_now, bool network);
    void apply_load(ManagerLoadResult& result, bool saved_excel);
    void finish_worker(const std::function<void()>& done, const std::string& error, bool network);
    void render_tab(const std::string& tab);
    // The history list's rows for entries (any thread: long histories are prepared off the
    // window's thread), and showing them.
    static std::vector<ListRow> history_list_rows(const std::vector<catalog::HistoryEntry>& entries);
    void show_history_rows(std::vector<ListRow> list_rows);
    void style_tab_buttons();
    void set_status(const std::string& text);
    bool is_ticked(const catalog::CandidateEntry& entry) const;

    ManagerHooks hooks_;
    std::shared_ptr<Gate> gate_;
    bool holds_write_lock_ = false; // the run lock taken by begin_workbook_write
    std::vector<std::string> tab_titles_;
    std::string captured_text_;
    // The loaded history, shared with running searches.
    std::shared_ptr<const std::vector<catalog::HistoryEntry>> history_all_;
    std::vector<ListRow> history_rows_; // the rows of every loaded entry
};

} // namespace shelfwise::app
