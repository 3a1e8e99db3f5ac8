// SPDX-License-Identifier: GPL-3.0-or-later
// The manager window's lists: rendering every tab from the catalog, the tab buttons and guidance,
// the action button's text, ticks, and the history search.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QThreadPool>
#include <algorithm>

#include <app/app_context.h>
#include <app/manager_rules.h>
#include <app/manager_window.h>
#include <app/ui_style.h>
#include <foundation/text.h>
#include <reservations/reservation_selection.h>

namespace shelfwise::app {
namespace {

// Turns the catalog into list rows and keeps the tab titles, guidance, ticks and action button in
// step with them. render fills each tab and then calls tab_changed, which ends in update_action;
// there the preview decides the candidate rows' final colours and states. The rows map links each
// list id to a position in the catalog, and selection, ticking and recolouring all go through it.
// Ticks are held in chosen, extending and cancelling, not in the cells. search works on a pool
// thread and hands its result back through the gate, where a generation number discards outdated
// answers.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A cell shows at most this many characters; the record keeps the whole text. A title of
// 100 KB would otherwise be laid out on every repaint of its row.
constexpr qsizetype MAX_CELL_CHARS = 400;

QString cell(const std::string& s) {
    QString text = QString::fromStdString(s);
    // Lengths are in UTF-16 units. A text of exactly 400 is shown whole; one of 401 becomes its
    // first 400 plus the ellipsis.
    if (text.size() > MAX_CELL_CHARS)
        text = text.left(MAX_CELL_CHARS) + QStringLiteral("…");
    return text;
}

// Display marks only: code that needs to know whether a row is ticked asks the sets, never the
// cell text.
const QString TICKED = QStringLiteral("☑");
const QString UNTICKED = QStringLiteral("□");

std::string history_date(const std::optional<catalog::LocalDateTime>& when) {
    return when ? catalog::format_datetime(*when, "%Y/%m/%d") : std::string("不明");
}

// Appended to the displayed title only. The catalog keeps the bare title, which the extend and
// cancel sets use in their keys.
std::string last_known_mark(const std::string& read_at) {
    return "（前回取得: " + read_at + "）";
}

bool is_candidate_tab(const std::string& tab) {
    return tab == "予約候補" || tab == "補欠";
}

} // namespace

// Ticks are held by series key, so they survive a new rendering in which ids and positions shift.
bool LibraryManagerWindow::is_ticked(const catalog::CandidateEntry& entry) const {
    return chosen.count(entry.key) > 0;
}

int LibraryManagerWindow::count_of(const std::string& tab) const {
    const auto it = lists.find(tab);
    return it == lists.end() ? 0 : it->second->row_count();
}

// Gives the title with its row count as last rendered, or the plain name for a tab not in TABS.
std::string LibraryManagerWindow::tab_title(const std::string& tab) const {
    for (int i = 0; i < TAB_COUNT; ++i)
        if (tab == TABS[i])
            return tab_titles_[static_cast<std::size_t>(i)];
    return tab;
}

void LibraryManagerWindow::render() {
    for (int i = 0; i < TAB_COUNT; ++i)
        render_tab(TABS[i]);
    // Comes last because update_action walks the rows that the loop has just filled.
    tab_changed();
}

// Rebuilds a tab's list together with its map from id to catalog index; the two must change
// together, or a click would reach the wrong record. Ids number the displayed rows, not the
// records: with candidates 0, 1 and 2 where 1 is benched, the candidate tab gets ids "0" and "1"
// pointing to 0 and 2.
void LibraryManagerWindow::render_tab(const std::string& tab) {
    CellColorTree* list = lists.at(tab);
    auto& shown = rows[tab];
    shown.clear();
    std::vector<ListRow> out;
    // Without a catalog the list and the map end up empty and the tab title shows 0; this also
    // holds for the history tab.
    if (!catalog) {
        list->set_rows({});
    } else if (is_candidate_tab(tab)) {
        const bool bench_tab = tab == "補欠";
        for (std::size_t i = 0; i < catalog->candidates.size(); ++i) {
            const auto& entry = catalog->candidates[i];
            const catalog::CandidateSettings setting = catalog::effective_settings(entry, *prefs);
            if (setting.bench != bench_tab)
                continue;
            const bool ticked = is_ticked(entry);
            const std::string issue = reservation_issue(entry, setting);
            // Exclusion reasons matter only for ticked series, so an unticked row shows none even
            // if the selection recorded some.
            std::string reasons;
            if (ticked)
                if (const auto it = exclusion_reasons.find(entry.row); it != exclusion_reasons.end())
                    reasons = it->second;
            ListRow row;
            row.id = QString::number(out.size());
            // A first colour from what is known here. On the candidate tab update_action paints
            // over it once the preview has succeeded; on the bench tab it stays.
            row.color = QColor(!issue.empty() || !reasons.empty() ? COLOR_BLOCKED : COLOR_UNCHECKED);
            // Values are positional, so they must be pushed in column order; the bench tab has
            // neither this tick column nor the one for the next volume further down.
            if (!bench_tab)
                row.values.push_back(ticked ? TICKED : UNTICKED);
            const std::string recent = candidate_text(entry, "最近履歴");
            for (const std::string& v : {candidate_text(entry, "シリーズ名"),
                                         setting.keyword1,
                                         setting.keyword2,
                                         candidate_state(entry, ticked, reasons, issue),
                                         volumes(candidate_text(entry, "現在借りている本")),
                                         volumes(candidate_text(entry, "現在の予約状況")),
                                         recent.empty() ? std::string("なし") : recent})
                row.values.push_back(cell(v));
            if (!bench_tab) {
                const std::string next = candidate_text(entry, "次に予約する巻");
                row.values.push_back(cell(next.empty() ? std::string("—") : next));
            }
            row.values.push_back(cell(setting.count));
            shown[row.id] = {static_cast<int>(i)};
            out.push_back(std::move(row));
        }
    } else if (tab == "貸出中") {
        for (std::size_t i = 0; i < catalog->loans.size(); ++i) {
            const auto& loan = catalog->loans[i];
            ListRow row;
            row.id = QString::number(out.size());
            if (!loan.read_at.empty()) {
                // Not on the site's current list: nothing to extend, and no deadline colour that
                // would read as current.
                row.values = {QString(),
                              cell(loan.due.empty() ? std::string("不明") : loan.due),
                              cell(loan.card),
                              cell(loan.title + last_known_mark(loan.read_at))};
                row.color = QColor(COLOR_LAST_KNOWN);
            } else {
                // A loan is identified by card and title together, so the same title on two cards
                // can be ticked separately.
                row.values = {extending.count({loan.card, loan.title}) ? TICKED : UNTICKED,
                              cell(loan.due.empty() ? std::string("不明") : loan.due),
                              cell(loan.card),
                              cell(loan.title)};
                // Style index 1 is the due date, the second value pushed above.
                if (const auto style = catalog::loan_due_style(loan.due))
                    row.styles[1] = *style;
            }
            shown[row.id] = {static_cast<int>(i)};
            out.push_back(std::move(row));
        }
    } else if (tab == "予約中") {
        const catalog::CellAppearance ready{"#c01823", "Meiryo", 10, false};
        for (std::size_t i = 0; i < catalog->reservations.size(); ++i) {
            const auto& r = catalog->reservations[i];
            ListRow row;
            row.id = QString::number(out.size());
            const bool last_read = !r.read_at.empty();
            // Three states: an empty cell for a row from an earlier read, which can't be
            // cancelled, otherwise the tick or the empty box.
            row.values = {last_read                             ? QString()
                          : cancelling.count({r.card, r.title}) ? TICKED
                                                                : UNTICKED,
                          cell(r.card),
                          cell(last_read ? r.title + last_known_mark(r.read_at) : r.title),
                          cell(r.status),
                          cell(r.rank),
                          cell(r.due)};
            if (last_read)
                row.color = QColor(COLOR_LAST_KNOWN);
            else if (catalog::is_ready_for_pickup(r.status))
                for (int c : {2, 3, 5})
                    row.styles[c] = ready;
            shown[row.id] = {static_cast<int>(i)};
            out.push_back(std::move(row));
        }
    } else {
        // Search results, once present, take precedence over the full history, even when the
        // search found nothing. show_history_rows sets the list, map and title itself, so the
        // common ending below is skipped.
        show_history_rows(history_results ? history_list_rows(*history_results) : history_rows_);
        return;
    }
    list->set_rows(std::move(out));
    // The count is read back from the list, so it has to follow set_rows.
    for (int i = 0; i < TAB_COUNT; ++i)
        if (tab == TABS[i]) {
            tab_titles_[static_cast<std::size_t>(i)] = tab + " " + std::to_string(list->row_count());
            tab_buttons[static_cast<std::size_t>(i)]->setText(q(tab_titles_[static_cast<std::size_t>(i)]));
        }
}

// Depends on nothing but its argument and the clock, which lets search call it from a pool thread.
// Ids are positions in entries, so show_history_rows can number its map the same way.
std::vector<ListRow> LibraryManagerWindow::history_list_rows(const std::vector<catalog::HistoryEntry>& entries) {
    std::vector<ListRow> out;
    out.reserve(entries.size());
    // Taken once, so that the ages in one list are all measured from the same day.
    const catalog::CalendarDate today = catalog::date_of(catalog::local_now());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        ListRow row;
        row.id = QString::number(i);
        row.values = {
            q(history_date(e.first)), q(catalog::age_label(e.first, today)), cell(e.title), cell(e.card), cell(e.due)};
        out.push_back(std::move(row));
    }
    return out;
}

// Takes ready-made rows by value, so a caller can move in a long result without copying it. Both
// render_tab and search come through here, which keeps map, list and title consistent.
void LibraryManagerWindow::show_history_rows(std::vector<ListRow> list_rows) {
    const std::string tab = "読書履歴";
    auto& shown = rows[tab];
    shown.clear();
    for (std::size_t i = 0; i < list_rows.size(); ++i)
        shown.emplace(list_rows[i].id, ShownRow{static_cast<int>(i)});
    // Read before the rows are moved into the list, as their size can't be relied on afterwards.
    const std::size_t count = list_rows.size();
    lists.at(tab)->set_rows(std::move(list_rows));
    // The fixed index must match the place of the history tab in TABS.
    tab_titles_[4] = tab + " " + std::to_string(count);
    tab_buttons[4]->setText(q(tab_titles_[4]));
}

// --- tabs -----------------------------------------------------------------------------------------

void LibraryManagerWindow::style_tab_buttons() {
    const std::string shown = current_tab();
    for (int i = 0; i < TAB_COUNT; ++i) {
        // The shown tab wins over the special look of the first one, so the candidate button has
        // its own state only while another tab is open.
        const char* state = shown == TABS[i] ? "shown" : (i == 0 ? "candidate" : "other");
        QPushButton* b = tab_buttons[static_cast<std::size_t>(i)];
        // A style sheet doesn't notice a changed property by itself, so the button is polished
        // again, but only when its state really changed.
        if (b->property("tab_state").toString() != state) {
            b->setProperty("tab_state", state);
            repolish(b);
        }
    }
}

void LibraryManagerWindow::tab_changed() {
    const std::string tab = current_tab();
    style_tab_buttons();
    const bool candidates = is_candidate_tab(tab);
    bench_button->setVisible(candidates);
    editor->setVisible(candidates);
    bench_button->setText(tab == "補欠" ? "選択した作品を候補に戻す" : "選択した作品を補欠へ");
    update_guidance();
    // The same text serves to set the hint and to recognise it later. Other messages, such as the
    // result of a save, therefore survive a change to a loan or history tab.
    const char* hint = "編集・移動する作品は行を選択してください。予約する作品は□をチェックしてください。";
    if (candidates && lists.at(tab)->selected_ids().empty())
        set_status(hint);
    else if (!candidates && status_line->text() == hint)
        set_status(""); // it speaks of the candidate tabs only
    // Last, so that a failed preview can replace the hint with its error message.
    update_action();
}

void LibraryManagerWindow::update_guidance() {
    const std::string tab = current_tab();
    std::string text;
    if (tab == "予約候補")
        text =
            "赤字：今回の検索・予約対象　緑字：チェック済み・今回対象外　黒字：未チェック。冊数は今回の対象冊数です。\n"
            "チェックは手動で外すまで保持します。予約待ちは取置になるまで保留し、実行時に最新状況を確認します。";
    else if (tab == "補欠")
        text = "補欠は履歴範囲を過ぎても保存されます。履歴範囲は新しい候補を作る際の条件です。\n"
               "Ctrl／Shift＋クリックで複数行を選び、一括で候補に戻せます。";
    else if (tab == "貸出中")
        text = "延長する本の左端をチェックしてください。予約あり・延長済みなどの本は延長できません。"
               "結果と更新後の返却期限を表示します。";
    else if (tab == "予約中")
        text = "取り消す本の左端の□をクリックし、右下の「取消確認」へ進みます。";
    else
        text = "直近24か月（" + (catalog ? catalog->history_since : std::string()) +
               "〜今日）の保存履歴が対象です。予約候補の履歴範囲とは別です。";
    // The extra line appears only if the tab really holds a row with a read_at, the same condition
    // by which render_tab greys rows.
    if (catalog && (tab == "貸出中" || tab == "予約中")) {
        const bool greyed = tab == "貸出中" ? std::any_of(catalog->loans.begin(),
                                                          catalog->loans.end(),
                                                          [](const auto& e) { return !e.read_at.empty(); })
                                            : std::any_of(catalog->reservations.begin(),
                                                          catalog->reservations.end(),
                                                          [](const auto& e) { return !e.read_at.empty(); });
        if (greyed)
            text +=
                "\n灰色の行は前回の取得で読み取れなかったカードの、前回取得時点の情報です（延長・取消はできません）。";
    }
    guidance->setText(q(text));
}

// Sets the action button for the current tab and, on the candidate tab, reruns the preview and
// refreshes each row's colour and state. It needs to follow each change of ticks, settings or
// selection; calling it again without a change is cheap, because preview_reservations then finds
// no series to select.
void LibraryManagerWindow::update_action() {
    const std::string tab = current_tab();
    if (tab == "予約候補") {
        preview_reservations();
        // Returns before the rows are touched, so they keep their earlier colours while the button
        // is disabled.
        if (!preview_error.empty()) {
            action_button->setText("予約対象の確認に失敗");
            action_button->setEnabled(false);
            set_status("対象を確認できません：" + preview_error);
            return;
        }
        // The plan: the selection's items of ticked rows that are not benched.
        std::map<int, int> planned; // sheet row -> volumes
        // The preview covers all series regardless of ticks, so its items are filtered here by
        // sheet row. Ticking a row therefore needs no new selection.
        std::set<int> included;
        if (catalog) {
            const TickTest ticked = [this](const catalog::CandidateEntry& entry) { return is_ticked(entry); };
            for (const auto& entry : catalog->candidates)
                if (takes_part(entry, *prefs, ticked))
                    included.insert(entry.row);
        }
        int count = 0;
        // Each item is one volume. With two items for row 5 and one for row 8, and only row 5
        // included, planned holds 5 with 2 and the button offers 2 volumes.
        for (const CandidateItem& item : selection_items)
            if (included.count(item.row)) {
                ++planned[item.row];
                ++count;
            }
        CellColorTree* list = lists.at(tab);
        auto* model = list->list_model();
        for (const auto& [id, shown] : rows[tab]) {
            const auto& entry = catalog->candidates[static_cast<std::size_t>(shown.index)];
            const bool ticked = is_ticked(entry);
            // Ticked rows without a planned volume get the excluded colour; the reasons added to
            // the state text below say why where they are known.
            const char* color = !ticked ? COLOR_UNCHECKED : (planned.count(entry.row) ? COLOR_TARGET : COLOR_EXCLUDED);
            model->set_row_color(id, QColor(color));
            std::string reasons;
            if (ticked)
                if (const auto it = exclusion_reasons.find(entry.row); it != exclusion_reasons.end())
                    reasons = it->second;
            model->set(
                id,
                "state",
                cell(candidate_state(
                    entry, ticked, reasons, reservation_issue(entry, catalog::effective_settings(entry, *prefs)))));
        }
        action_button->setText(q("予約実行（" + std::to_string(count) + (want_rows_ ? "冊＋読みたい本）" : "冊）")));
        // want_rows_ enables the button by itself, so the action can run with no candidate volume
        // planned.
        action_button->setEnabled(!busy && (count > 0 || want_rows_));
    } else if (tab == "貸出中") {
        action_button->setText(q("選択" + std::to_string(extending.size()) + "冊を延長"));
        action_button->setEnabled(!busy && !extending.empty());
    } else if (tab == "予約中") {
        action_button->setText(q("選択" + std::to_string(cancelling.size()) + "冊を取消確認"));
        action_button->setEnabled(!busy && !cancelling.empty());
    } else if (tab == "補欠") {
        action_button->setText("選択した作品を候補に戻す");
        // Works on selected rows, not ticks, since this tab has no tick column.
        action_button->setEnabled(!busy && !lists.at(tab)->selected_ids().empty());
    } else {
        action_button->setText("予約実行");
        action_button->setEnabled(false);
    }
}

// The focused row of the current tab, or nullopt if none has the focus or its id is not in the
// map. With several rows selected this is still just one; use selected_rows for bulk actions.
std::optional<LibraryManagerWindow::ShownRow> LibraryManagerWindow::selected_row() const {
    const std::string tab = current_tab();
    const auto id = lists.at(tab)->focused_id();
    if (!id)
        return std::nullopt;
    const auto& shown = rows.at(tab);
    const auto it = shown.find(*id);
    if (it == shown.end())
        return std::nullopt;
    return it->second;
}

std::vector<LibraryManagerWindow::ShownRow> LibraryManagerWindow::selected_rows() const {
    const std::string tab = current_tab();
    std::vector<ShownRow> out;
    const auto rows_it = rows.find(tab);
    if (rows_it == rows.end())
        return out;
    // Ids come in the order the list reports them, and one without a map entry is skipped rather
    // than treated as an error.
    for (const QString& id : lists.at(tab)->selected_ids())
        if (const auto it = rows_it->second.find(id); it != rows_it->second.end())
            out.push_back(it->second);
    return out;
}

// --- ticks ----------------------------------------------------------------------------------------

void LibraryManagerWindow::toggle(const std::string& tab, const QString& id) {
    if (busy || !catalog)
        return;
    // An id that is no longer shown, for instance after the list was rebuilt, is ignored.
    const auto shown = rows[tab].find(id);
    if (shown == rows[tab].end())
        return;
    const auto index = static_cast<std::size_t>(shown->second.index);
    bool now_ticked = false;
    if (tab == "予約候補") {
        const auto& entry = catalog->candidates[index];
        // Pending edits of this same series are stored first. If they are invalid the tick stays
        // as it was; edits of another series don't hold it back.
        if (editor_key == entry.key && !commit_editor())
            return;
        now_ticked = !is_ticked(entry);
        nlohmann::ordered_json source = nlohmann::ordered_json::object();
        for (const auto& [header, value] : entry.values)
            source[header] = value.to_display_text();
        try {
            // The preferences are written before chosen and the cell change, so a failed save
            // leaves the tick as it was in memory and on screen.
            prefs->update({{"checked", now_ticked}, {"source", source}}, entry.key);
        } catch (const std::exception& e) {
            context.dialogs->show_error(this, "チェックの保存", e.what());
            return;
        }
        if (now_ticked)
            chosen.insert(entry.key);
        else
            chosen.erase(entry.key);
    } else if (tab == "貸出中" || tab == "予約中") {
        // A failed card's last read is not on the site's list: nothing there to extend or cancel.
        if (!(tab == "貸出中" ? catalog->loans[index].read_at : catalog->reservations[index].read_at).empty())
            return;
        // These two sets live in memory only and nothing is saved here, unlike the ticks of
        // candidates. Two rows with the same card and title share one entry.
        auto& set = tab == "貸出中" ? extending : cancelling;
        const auto pair = tab == "貸出中"
                              ? std::make_pair(catalog->loans[index].card, catalog->loans[index].title)
                              : std::make_pair(catalog->reservations[index].card, catalog->reservations[index].title);
        now_ticked = !set.count(pair);
        if (now_ticked)
            set.insert(pair);
        else
            set.erase(pair);
    } else {
        return;
    }
    // Only the clicked cell is changed instead of rendering the tab anew, which keeps ids valid;
    // update_action then recounts and recolours.
    lists.at(tab)->set(id, "pick", now_ticked ? TICKED : UNTICKED);
    update_action();
}

// --- history search -------------------------------------------------------------------------------

void LibraryManagerWindow::search() {
    if (!catalog)
        return;
    const std::string query = search_entry->text().toStdString();
    // Each search takes a new number. If search 7 finishes after search 8 has started, its number
    // no longer matches and its result is dropped.
    const std::uint64_t generation = ++query_generation;
    set_status("履歴を検索中…");
    const auto entries = history_all_;
    const auto before = hooks_.before_search;
    auto gate = gate_;
    // The search's thread holds only copies and the gate: the window may close meanwhile.
    QThreadPool::globalInstance()->start([gate, query, generation, entries, before]() {
        if (before)
            before(query);
        // Without a loaded history the search yields an empty list, and the status line reports 0
        // of 0.
        auto found = std::make_shared<std::vector<catalog::HistoryEntry>>(
            entries ? catalog::search_history(*entries, query) : std::vector<catalog::HistoryEntry>{});
        // The rows are built on the pool thread too, so the window only has to take them over.
        auto found_rows = std::make_shared<std::vector<ListRow>>(history_list_rows(*found));
        post(gate, [gate, generation, found, found_rows, total = entries ? entries->size() : 0] {
            LibraryManagerWindow* w = gate->window;
            if (generation != w->query_generation)
                return; // a newer search or load has started since
            // Stored as well as shown, so that a later render_tab displays these results again
            // instead of the full history.
            w->history_results = std::move(*found);
            w->show_history_rows(std::move(*found_rows));
            w->set_status("検索結果 " + std::to_string(w->history_results->size()) + "件／直近24か月 " +
                          std::to_string(total) + "件　貸出確認日の降順");
        });
    });
}

} // namespace shelfwise::app
