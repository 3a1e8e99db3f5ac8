// SPDX-License-Identifier: GPL-3.0-or-later
// The manager window's actions on the library site: the reservation plan, its confirmation and
// the hand-over to the main window's reservation run; the loan extension and the two stages of
// the reservation cancellation on the window's network worker.

#include "manager_window.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include <app/app_context.h>
#include <app/manager_rules.h>
#include <app/run_coordinator.h>
#include <app/ui_style.h>
#include <foundation/debug_logger.h>
#include <foundation/errors.h>
#include <reservations/reservation_cancellation.h>
#include <reservations/reservation_precheck.h>
#include <reservations/reservation_selection.h>
#include <site/scraper.h>

namespace shelfwise::app {
namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Shortens a card number for display: "0012345" becomes "2345", and a number of four characters or
// fewer comes back whole.
std::string last_four(const std::string& card) {
    return card.size() > 4 ? card.substr(card.size() - 4) : card;
}

// Tells the user why check_reservation_start turned the run down. Having no cards and having
// unverified ones lead to the same message, since both are put right in the library settings. The
// caller tests that a refusal is present before unwrapping it.
void show_refusal(Dialogs& dialogs, QWidget* parent, ReservationRefusal refusal) {
    switch (refusal) {
    case ReservationRefusal::NO_SITE:
        dialogs.show_warning(
            parent, "予約", "図書館のURLが設定されていません。\n[図書館設定]タブでURLを入力してください。");
        return;
    case ReservationRefusal::NO_CARDS:
    case ReservationRefusal::UNVERIFIED_CARDS:
        dialogs.show_error(parent, "予約", "図書館設定でカードの接続確認を完了してください。");
        return;
    case ReservationRefusal::NO_WORKBOOK:
        dialogs.show_error(
            parent, "予約", "取得データファイルが見つかりません。先に「今すぐ取得」でデータを保存してください。");
        return;
    case ReservationRefusal::WORKBOOK_HELD:
        dialogs.show_warning(parent, "予約", "結果を書き込めるよう、Excelを閉じてください。");
        return;
    }
}

} // namespace

// Gathers items into groups in order of first appearance, then turns each group into a line. Items
// A3 and A2 of one order group with B1 between them give two lines: A with "2巻 → 3巻" and "（2冊）",
// then B1 alone.
std::vector<LibraryManagerWindow::PlanRow>
LibraryManagerWindow::reservation_plan_rows(const std::vector<CandidateItem>& items) {
    std::vector<std::vector<CandidateItem>> groups;
    // Maps an order group to its position in groups. A position stays valid while the vector
    // grows, which a pointer or reference to an element would not.
    std::map<std::string, std::size_t> group_of;
    for (const CandidateItem& item : items) {
        if (!item.order_group.empty()) {
            // The position is taken before the push below, so a new group is recorded at the slot
            // it is about to fill. When the key is already there, emplace changes nothing and
            // returns the stored position.
            const auto [it, added] = group_of.emplace(item.order_group, groups.size());
            if (!added) {
                groups[it->second].push_back(item);
                continue;
            }
        }
        // Reached by the first item of an order group and by every item without one. The latter
        // never enter group_of, so nothing later can join them. No group is ever empty, which is
        // what makes the front() calls below valid.
        groups.push_back({item});
    }
    std::vector<PlanRow> out;
    for (auto& group : groups) {
        // Sorting puts the lowest volume at the front, so the series name and card shown for a
        // line are those of that item. Equal volumes keep the order they came in.
        std::stable_sort(group.begin(), group.end(), [](const CandidateItem& a, const CandidateItem& b) {
            return a.target_volume < b.target_volume;
        });
        PlanRow row;
        if (!group.front().order_group.empty()) {
            row.text = "【順番予約・同じカード】" + group.front().series_name + "  ";
            for (std::size_t i = 0; i < group.size(); ++i)
                row.text += (i ? " → " : "") + std::to_string(group[i].target_volume) + "巻";
            row.text += "（" + std::to_string(group.size()) + "冊）";
        } else {
            row.text = group.front().series_name + "  " + std::to_string(group.front().target_volume) + "巻";
        }
        row.card = group.front().preferred_user.empty() ? "自動割当" : group.front().preferred_user;
        out.push_back(std::move(row));
    }
    return out;
}

// Moves the selected series between the two lists by writing a bench flag into the preferences;
// the lists follow from that when render runs. The direction depends on the shown tab alone, so
// one call never moves series both ways.
void LibraryManagerWindow::toggle_bench() {
    if (busy || !catalog)
        return;
    const std::string tab = current_tab();
    if (tab != "予約候補" && tab != "補欠")
        return;
    const auto selected = selected_rows();
    if (selected.empty())
        return;
    // Settings still being typed are stored before anything moves; if they cannot be stored, the
    // move is called off and the editor keeps its series.
    if (editor_key && !commit_editor())
        return;
    const bool to_bench = tab == "予約候補";
    // One write for all of them: a failure moves none.
    std::map<std::string, nlohmann::ordered_json> changes;
    for (const ShownRow& shown : selected) {
        const auto& entry = catalog->candidates[static_cast<std::size_t>(shown.index)];
        // The row's cells go along as display text under their headers, so the stored entry
        // carries the row as it looked when it was moved.
        nlohmann::ordered_json source = nlohmann::ordered_json::object();
        for (const auto& [header, value] : entry.values)
            source[header] = value.to_display_text();
        // Keyed by series, so two selected rows with the same key make one entry, and the count in
        // the status text is of series, not rows.
        changes[entry.key] = {{"bench", to_bench}, {"source", source}};
    }
    try {
        prefs->update_many(changes);
    } catch (const std::exception& e) {
        context.dialogs->show_error(this, "補欠の保存", e.what());
        return;
    }
    // The selection the editor was filled from is about to be rebuilt. Its settings were committed
    // above, so letting go of the key loses nothing.
    editor_key.reset();
    render();
    set_status(std::to_string(changes.size()) + "作品を" + (to_bench ? "補欠" : "予約候補") +
               "へ移しました。設定は自動保存済みです。");
}

// Chooses the operation by the shown tab. Each operation checks for itself whether it has anything
// to do, so an empty selection or nothing ticked ends there without effect.
void LibraryManagerWindow::perform_action() {
    if (busy || closed)
        return;
    const std::string tab = current_tab();
    if (tab == "予約中")
        cancel_reservations();
    else if (tab == "貸出中")
        extend_loans();
    else if (tab == "補欠")
        toggle_bench();
    else
        reserve();
}

// Builds the dialog on the stack and runs it in a nested event loop, so other events of the window
// are still handled while this call waits. Items may be empty when the want list alone justifies a
// run; the plan list is then empty and the heading counts zero.
bool LibraryManagerWindow::confirm_reservation_plan(const std::vector<CandidateItem>& items) {
    const auto plan = reservation_plan_rows(items);
    // The child widgets made with new belong to the dialog and go with it on return, so none of
    // them may be kept beyond this function.
    QDialog dialog(this);
    dialog.setObjectName("reservation_plan_dialog");
    dialog.setWindowTitle("予約実行の確認");
    dialog.setModal(true);
    dialog.resize(850, 540);
    dialog.setMinimumSize(630, 320);
    dialog.setStyleSheet("QDialog#reservation_plan_dialog { background: #f3f6fa; }");
    auto* layout = new QVBoxLayout(&dialog);
    // The first number counts volumes, the second plan lines: three items, two of them in one
    // order group, read as 3冊 and 2作品.
    auto* heading = new QLabel(
        q("予約対象 " + std::to_string(items.size()) + "冊（" + std::to_string(plan.size()) + "作品）"), &dialog);
    heading->setObjectName("plan_heading");
    heading->setFont(ui_font(17, true));
    layout->addWidget(heading);
    if (want_rows_) {
        auto* want = new QLabel("読みたい本シートの予約待ちの行も、この実行で検索して予約します。", &dialog);
        want->setObjectName("plan_want_list");
        want->setFont(ui_font(13));
        layout->addWidget(want);
    }
    auto* list = new QTreeWidget(&dialog);
    list->setObjectName("plan_list");
    list->setColumnCount(2);
    list->setHeaderLabels({"作品・予約する巻", "予約カード"});
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFont(ui_font(13));
    for (const PlanRow& row : plan)
        list->addTopLevelItem(new QTreeWidgetItem({q(row.text), q(row.card)}));
    // With the last column no longer stretching, the title column takes up the spare width and the
    // card column keeps a width the user can drag.
    list->header()->setStretchLastSection(false);
    list->header()->setMinimumSectionSize(120);
    list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list->header()->setSectionResizeMode(1, QHeaderView::Interactive);
    list->setColumnWidth(0, 630);
    list->setColumnWidth(1, 155);
    layout->addWidget(list, 1);
    auto* note = new QLabel(
        "複数巻は表示の巻順に、同じカードでまとめて申し込みます。全カードの予約状況を再確認してから実行します。",
        &dialog);
    note->setObjectName("plan_note");
    note->setFont(ui_font(12));
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* accept = new QPushButton("予約を実行", &dialog);
    accept->setObjectName("plan_accept");
    accept->setStyleSheet("QPushButton { color: white; background: #1756a9; padding: 6px 18px; font-weight: bold; }");
    auto* cancel = new QPushButton("キャンセル", &dialog);
    cancel->setObjectName("plan_cancel");
    cancel->setStyleSheet("QPushButton { color: white; background: #475569; padding: 6px 18px; }");
    buttons->addWidget(accept);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(accept, &QPushButton::clicked, &dialog, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    // Set just for the time of the nested loop, so code run from that loop can reach the dialog.
    // It must be cleared before the dialog leaves the stack.
    plan_dialog = &dialog;
    const bool accepted = dialog.exec() == QDialog::Accepted;
    plan_dialog = nullptr;
    // A close asked for while the dialog was open outweighs the button pressed: the plan counts as
    // declined even if the dialog was accepted.
    return accepted && !close_after_plan;
}

// Goes from ticked series to selected volumes, has the user confirm them, checks the conditions
// again and hands over to the main window's run. Every return before the hand-over leaves this
// window open, except a close put off during the dialog. An empty choice is enough when the want
// list has rows to try.
void LibraryManagerWindow::reserve() {
    if (busy || closed || confirming_plan || !catalog || (chosen.empty() && !want_rows_))
        return;
    // The selection reads the stored settings, so what is in the editor must be in them first. If
    // the commit fails, nothing is planned.
    if (editor_key && !commit_editor())
        return;
    if (context.excel_manager->is_output_file_locked(library)) {
        context.dialogs->show_warning(this, "予約", "結果を書き込めるよう、Excelを閉じてください。");
        return;
    }
    // The selection below writes the workbook, so no other run may be writing it; the run lock
    // taken for that goes on to the run, or is let go when no run starts.
    if (!begin_workbook_write("予約"))
        return;
    // Lets go of the write lock on every way out, exceptions included. It is declared outside the
    // try block, so the lock is held through the plan dialog and also while the catch block shows
    // its error.
    struct WriteEnd {
        LibraryManagerWindow* window;
        ~WriteEnd() { window->end_workbook_write(); }
    } write_end{this};
    try {
        const TickedSeries series = ticked_series(
            catalog->candidates, *prefs, [this](const catalog::CandidateEntry& entry) { return is_ticked(entry); });
        if (series.keys.empty() && !want_rows_) {
            set_status("今回実行できる候補はありません。理由は一覧の「状態／予約できない理由」を確認してください。");
            return;
        }
        ExcelManager excel;
        // The selection writes the start volumes of the series it takes; the others typed in this
        // window would go with it when it gives way to the run, so they are written as
        // 保存して再読込み writes them.
        std::map<std::string, std::string> other_starts;
        // With starts typed for A and B and just A in the ticked series, B alone lands in
        // other_starts; A's start travels in series.overrides.
        for (const auto& [key, start] : start_overrides)
            if (!series.overrides.count(key))
                other_starts[key] = start;
        if (!other_starts.empty()) {
            // Stays an empty object when the preferences have no series section or it is not an
            // object.
            nlohmann::ordered_json stored = nlohmann::ordered_json::object();
            if (const auto it = prefs->data.find("series"); it != prefs->data.end() && it->is_object())
                stored = *it;
            excel.save_management_settings(library, management_settings_of(stored), other_starts, path);
        }
        TickedCandidates ticked = select_ticked_candidates(excel, library, series, path, true);
        std::vector<CandidateItem>& items = ticked.items;
        // Replaces the reasons of the previous selection as a whole, so a row that is no longer
        // left out does not keep an old reason.
        exclusion_reasons = exclusion_reasons_by_row(ticked.skipped);
        update_action();
        if (items.empty() && !want_rows_) {
            set_status("今回実行できる候補はありません。理由は一覧の「状態／予約できない理由」を確認してください。");
            return;
        }
        // A second press while the dialog is open (a queued click, a shortcut) plans nothing more.
        confirming_plan = true;
        const bool accepted = confirm_reservation_plan(items);
        confirming_plan = false;
        // Tested before the answer, because a put-off close also makes the answer false and would
        // otherwise end in the plain return below with the window still open. The flag is lowered
        // first so it cannot affect a later plan.
        if (close_after_plan) {
            close_after_plan = false;
            close_window();
            return;
        }
        // The nested loop may have closed the window by other means, in which case an accepted
        // plan is dropped as well.
        if (!accepted || closed)
            return;
        // The dialog waited for the user: the workbook may be gone or opened since the check.
        ReservationPrecheck precheck = check_reservation_start(
            *context.config_manager, context.config, *context.excel_manager, library, path, true);
        if (precheck.refusal) {
            show_refusal(*context.dialogs, this, *precheck.refusal);
            return;
        }
        // Looks at runs of this process; the lock below covers those of other processes.
        if (runs.is_running()) {
            context.dialogs->show_info(this, "予約", "取得・予約処理の完了までお待ちください。");
            return;
        }
        nlohmann::json users = std::move(precheck.users);
        // Another process's run (a scheduled shelfwise-cli) keeps the window open and the plan for later.
        if (!runs.acquire_run_lock()) {
            context.dialogs->show_info(this, "予約", "取得・予約処理の完了までお待ちください。");
            return;
        }
        context.scraper->set_config(context.config);
        // Must come before write_end is destroyed: with the flag still set, the end of this
        // function would release the lock the starting run depends on.
        holds_write_lock_ = false; // the run's now
        runs.set_processing(true);
        // From here on the hand-over uses locals: the coordinator, a copy of the library name, and
        // the users and items held by this function. After close_window the window's own members
        // should not be relied on. write_end still calls into the window on return, so the object
        // has to outlive close_window until then.
        RunCoordinator& owner = runs;
        const std::string lib = library;
        close_window(true);
        owner.start_reservation_run(std::move(users), std::move(items), lib, true);
    } catch (const std::exception& e) {
        // An exception may have come out of the dialog. Left set, the flag would make the guard at
        // the top turn away every later attempt.
        confirming_plan = false;
        context.dialogs->show_error(this, "予約", error_text(e));
    }
}

// Extends the ticked loans on the site in a worker, saves the new due dates to the workbook there,
// then reports each result on the window's thread.
void LibraryManagerWindow::extend_loans() {
    if (busy || !catalog)
        return;
    std::vector<LoanExtensionTarget> targets;
    for (std::size_t i = 0; i < catalog->loans.size(); ++i) {
        const auto& loan = catalog->loans[i];
        // Ticks are kept as card and title, so two loans that agree in both are both taken. The
        // number passed along is the loan's position counted from one: index 0 becomes 1.
        if (extending.count({loan.card, loan.title}))
            targets.push_back({static_cast<long long>(i + 1), loan.card, loan.title, loan.due});
    }
    if (targets.empty())
        return;
    if (context.excel_manager->is_output_file_locked(library)) {
        context.dialogs->show_warning(this, "貸出延長", "返却期限を保存するため、Excelを閉じてください。");
        return;
    }
    nlohmann::json users = context.config_manager->get_decrypted_users(context.config);
    if (!users.is_array() || users.empty() || context.config_manager->has_unverified_users(context.config)) {
        context.dialogs->show_warning(this, "貸出延長", "図書館設定でカードの接続確認を完了してください。");
        return;
    }
    std::string question;
    for (const auto& t : targets)
        question += t.title + "（ID末尾" + last_four(t.login_id) + "）\n";
    question += "\n選択した本の貸出期間を延長しますか？";
    if (!context.dialogs->ask_yes_no(this, "貸出延長の確認", question))
        return;
    set_status("選択した本の延長可否と更新後の返却期限を確認中…");
    context.scraper->set_config(context.config);
    // Keeps a failed save apart from the site's results. The extensions have already been carried
    // out by then, so the user must still see them when the workbook cannot be written.
    struct Outcome {
        std::vector<LoanExtensionResult> results;
        std::string record_error;
    };
    RunCoordinator* owner = &runs;
    AppContext* shared = &context;
    const std::string lib = library;
    // The operation captures copies and pointers to the shared objects, not the window, because it
    // runs on another thread.
    worker<Outcome>(
        [owner, shared, users, targets, lib]() {
            Outcome out;
            out.results =
                shared->scraper->execute_loan_extensions(users,
                                                         targets,
                                                         {create_run_id("extend"),
                                                          [owner](const std::string& line) { owner->log(line); },
                                                          owner->progress_callback()});
            try {
                owner->show_progress(RunProgress{0, 0, RunStep::SAVE});
                shared->excel_manager->record_loan_extension_results(out.results, lib);
            } catch (const std::exception& e) {
                out.record_error = error_text(e);
            }
            return out;
        },
        [this](Outcome& out) {
            std::string text;
            for (const auto& r : out.results) {
                // A key missing from the result reads as empty, so a result without a new due date
                // falls to its message instead.
                const auto value = [&r](const char* key) {
                    const auto it = r.find(key);
                    return it == r.end() ? std::string() : it->second;
                };
                text += value("title") + "：" + value("status");
                if (!value("new_due_date").empty())
                    text += "（返却期限 " + value("new_due_date") + "）";
                else
                    text += "（" + value("message") + "）";
                text += "\n";
            }
            if (!text.empty())
                text.pop_back();
            if (!out.record_error.empty()) {
                text += "\n\nExcelへの保存に失敗しました：" + out.record_error +
                        "\nExcelを閉じて「今すぐ取得」で最新の返却期限を取得してください。";
                // The workbook still has the old dates, so the new ones are put into the loaded
                // catalog, matched by card and title. Results without a new date leave their loan
                // as it was.
                for (const auto& r : out.results) {
                    const auto due = r.find("new_due_date");
                    if (due == r.end() || due->second.empty())
                        continue;
                    for (auto& loan : catalog->loans)
                        if (loan.card == r.at("login_id") && loan.title == r.at("title"))
                            loan.due = due->second;
                }
            }
            context.dialogs->show_info(this, "貸出延長の結果", text);
            extending.clear();
            // Reloading reads the workbook. After a failed save that would bring the old due dates
            // back over those just set in memory, so the lists are redrawn from memory instead.
            if (out.record_error.empty())
                reload();
            else
                render();
        },
        true);
}

// Works in two network stages with the user's confirmation between them: the first asks the site
// what can be cancelled, the second carries out exactly the plan that was shown. Declining keeps
// the ticks, so the user can try again.
void LibraryManagerWindow::cancel_reservations() {
    if (busy || cancelling.empty())
        return;
    nlohmann::json users = context.config_manager->get_decrypted_users(context.config);
    std::vector<CancellationTarget> targets;
    for (const auto& [card, title] : cancelling)
        targets.push_back({card, title});
    set_status("図書館側で取消対象と取消可否を確認中…");
    context.scraper->set_config(context.config);
    RunCoordinator* owner = &runs;
    AppContext* shared = &context;
    worker<std::vector<CancellationPlanEntry>>(
        [owner, shared, users, targets]() {
            return prepare_cancellations(*shared->scraper, users, targets, {}, owner->progress_callback());
        },
        [this, owner, shared, users](std::vector<CancellationPlanEntry>& plan) {
            std::string question;
            for (const auto& entry : plan)
                question += entry.title + "\nカードID " + entry.card + "\n\n";
            question += "上記の予約を取り消しますか？取消後に続巻の予約は行いません。";
            if (!context.dialogs->ask_yes_no(this, "予約取消の最終確認", question)) {
                update_action();
                return;
            }
            context.scraper->set_config(context.config);
            // Started from the first worker's completion. As worker ignores calls while busy, the
            // busy state must already be lifted when a completion runs. The plan is copied into
            // the operation, because the first result does not last until the second stage ends.
            worker<std::vector<CancellationResult>>(
                [owner, shared, users, plan]() {
                    return execute_cancellations(*shared->scraper, users, plan, {}, owner->progress_callback());
                },
                [this](std::vector<CancellationResult>& results) {
                    std::string text;
                    for (const auto& r : results)
                        text += r.title + ": " + r.result + "\n";
                    if (!text.empty())
                        text.pop_back();
                    context.dialogs->show_info(this, "予約取消の結果", text);
                    // Cleared whatever the single results say; the fetch that follows gets the
                    // actual state from the site.
                    cancelling.clear();
                    fetch();
                },
                true);
        },
        true);
}

void LibraryManagerWindow::fetch() {
    if (busy)
        return;
    // Taken before closing, so the queued call holds the coordinator and nothing of this window.
    // If the window refuses to close, no fetch is queued.
    RunCoordinator* owner = &runs;
    if (!close_window())
        return;
    // Once the window is gone: the fetch's dialogs must not sit over a closing window.
    QMetaObject::invokeMethod(
        owner, [owner] { owner->start_fetch(); }, Qt::QueuedConnection);
}

} // namespace shelfwise::app
