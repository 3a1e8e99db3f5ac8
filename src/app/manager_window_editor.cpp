// SPDX-License-Identifier: GPL-3.0-or-later
// The candidate editor of the manager window: one series at a time, its search words, start
// volume, number of volumes and card; quiet commits while typing and leaving fields, a loud one
// on Return; and the plan preview, rerun over the in-memory copy of the workbook whenever the
// settings it depends on changed.

#include "manager_window.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <set>

#include <app/app_context.h>
#include <app/manager_rules.h>
#include <foundation/errors.h>
#include <xlsx/xlsx.h>

namespace shelfwise::app {
namespace {

// Binds a row of input widgets to whichever candidate series editor_key names, and writes edits
// back to the catalog and the preferences. show_detail loads the focused row, first committing the
// series being left; commit_editor checks the fields, stores the changes, refreshes both candidate
// lists and ends in update_action, which on the candidate tab calls preview_reservations. The
// loading_editor flag keeps programmatic filling from being taken for edits, and preview_cache
// remembers the overrides the last selection ran with. reset_search_results commits the open edits
// before it writes to the workbook.
constexpr const char* AUTO_CARD = "自動（登録順・空き枠）";
constexpr int EDITOR_DELAY_MS = 400;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Trimming happens on the QString, so Unicode spaces such as the full-width one go as well as
// ASCII ones.
std::string trimmed(const QString& s) {
    return s.trimmed().toStdString();
}

// A type of its own lets commit_editor swallow bad input in quiet mode while failures of the save
// itself still reach the dialog.
class InputError : public AppError {
public:
    using AppError::AppError;
    const char* kind() const noexcept override { return "InputError"; }
};

// A whole number in field, or nullopt when empty and allowed so.
std::optional<long> whole_number(const std::string& text, const std::string& field, bool empty_allowed) {
    // Only an empty text can give nullopt, and only if empty_allowed; a caller passing false may
    // dereference the result unchecked.
    if (text.empty()) {
        if (empty_allowed)
            return std::nullopt;
        throw InputError(field + "には整数を入力してください。");
    }
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both tests are needed: "3x" parses as 3 but stops before the end, while a number too large
    // for long sets ec. A leading minus is accepted, so callers check the range themselves.
    if (ec != std::errc() || end != text.data() + text.size())
        throw InputError(field + "には整数を入力してください（入力: " + text + "）。");
    return value;
}

// Snapshot of the row's cells as display text, stored beside the settings under the same series
// key; toggle builds the same object when it saves a tick.
nlohmann::ordered_json source_of(const catalog::CandidateEntry& entry) {
    nlohmann::ordered_json source = nlohmann::ordered_json::object();
    for (const auto& [header, value] : entry.values)
        source[header] = value.to_display_text();
    return source;
}

} // namespace

// Records the present overrides as already previewed, so the next preview_reservations finds no
// changed series. Call it only when selection_items and exclusion_reasons already match these
// settings; an outstanding preview_error still forces a full rerun.
void LibraryManagerWindow::mark_preview_current() {
    preview_cache = preview_overrides();
}

void LibraryManagerWindow::build_editor() {
    // The unchecked cast requires that editor was given a QHBoxLayout before this runs.
    auto* row = static_cast<QHBoxLayout*>(editor->layout());
    // A positive width fixes the field's size; 0 lets it share the remaining space. The slots
    // below capture the pointer by value, so they don't depend on the reference parameter after
    // the lambda returns.
    auto field = [&](const char* label, QLineEdit*& entry, const char* name, int width) {
        row->addWidget(new QLabel(label, editor));
        entry = new QLineEdit(editor);
        entry->setObjectName(name);
        if (width > 0)
            entry->setFixedWidth(width);
        row->addWidget(entry, width > 0 ? 0 : 1);
        // Return also ends the editing: it has its own, loud commit, so the quiet one is for
        // leaving the field only.
        connect(entry, &QLineEdit::returnPressed, this, [this, entry] {
            // Set before saving, because editingFinished follows returnPressed and has to find the
            // mark; that handler clears it again for the next time.
            entry->setProperty("returned", true);
            save_candidate();
        });
        connect(entry, &QLineEdit::editingFinished, this, [this, entry] {
            const bool returned = entry->property("returned").toBool();
            entry->setProperty("returned", false);
            if (!returned && !loading_editor)
                auto_save_editor();
        });
    };
    field("検索用タイトル1", keyword1_entry, "editor_keyword1", 0);
    field("検索用タイトル2", keyword2_entry, "editor_keyword2", 0);
    field("開始巻", start_entry, "editor_start", 48);
    field("予約冊数", count_entry, "editor_count", 48);
    row->addWidget(new QLabel("予約カード", editor));
    card_choice = new QComboBox(editor);
    card_choice->setObjectName("editor_card");
    card_choice->setMinimumWidth(170);
    row->addWidget(card_choice);
    research_button = new QPushButton("再検索する", editor);
    research_button->setObjectName("editor_research");
    row->addWidget(research_button);
    editor_timer = new QTimer(this);
    editor_timer->setSingleShot(true);
    editor_timer->setInterval(EDITOR_DELAY_MS);
    // Runs while the user may be in the middle of a number, hence quiet_invalid: a half-typed
    // value raises no dialog.
    connect(editor_timer, &QTimer::timeout, this, [this] { commit_editor(false, true); });
    // textEdited fires for the user's typing only, not for setText or clear, so loading a series
    // starts no timer. The two keyword fields have no timer and commit on leaving or on Return.
    for (QLineEdit* e : {start_entry, count_entry})
        connect(e, &QLineEdit::textEdited, this, [this] { schedule_editor_save(); });
    // activated comes from user choices, not from the clear and setCurrentText calls in
    // show_detail. It also fires when the same card is picked again, which commit_editor then
    // finds unchanged.
    connect(card_choice, &QComboBox::activated, this, [this] {
        if (!loading_editor)
            auto_save_editor();
    });
    connect(research_button, &QPushButton::clicked, this, [this] { reset_search_results(); });
    // Starts from the empty state, with the automatic choice as the only card; the widgets and the
    // timer have to exist by now.
    release_editor();
}

// Drops the edited series without saving; a caller that wants pending input kept must commit
// first. Stopping the timer and resetting the key ensure that no late timeout writes the cleared
// fields to a series.
void LibraryManagerWindow::release_editor() {
    if (editor_timer)
        editor_timer->stop();
    editor_key.reset();
    loading_editor = true;
    for (QLineEdit* e : {keyword1_entry, keyword2_entry, start_entry, count_entry})
        if (e)
            e->clear();
    if (card_choice) {
        card_choice->clear();
        card_choice->addItem(AUTO_CARD);
    }
    loading_editor = false;
}

void LibraryManagerWindow::schedule_editor_save() {
    // Starting a running timer restarts it, so the commit comes 400 ms after the last keystroke,
    // not after the first.
    if (!loading_editor && editor_key)
        editor_timer->start();
}

void LibraryManagerWindow::show_detail() {
    if (busy || !catalog)
        return;
    const std::string tab = current_tab();
    const bool candidate_tab = tab == "予約候補" || tab == "補欠";
    // The fields follow the focused row, while the number of selected rows decides whether they
    // can be edited. With three rows selected the focused one is shown, but disabled.
    const auto chosen_row = selected_row();
    const auto selected = selected_rows();
    const catalog::CandidateEntry* entry =
        candidate_tab && chosen_row ? &catalog->candidates[static_cast<std::size_t>(chosen_row->index)] : nullptr;
    // Leaving a series commits it first. If that fails, for example because the count field is
    // empty, the editor stays on the old series with its text intact instead of loading the new
    // one over it.
    if (editor_key && (!entry || entry->key != *editor_key) && !commit_editor(false, true))
        return;
    editor->setEnabled(candidate_tab && selected.size() == 1);
    if (!entry) {
        release_editor();
        update_action();
        return;
    }
    // Read only after the commit above, so the fields show what was just stored.
    const catalog::CandidateSettings setting = catalog::effective_settings(*entry, *prefs);
    loading_editor = true;
    editor_timer->stop();
    editor_key = entry->key;
    start_entry->setText(q(candidate_text(*entry, "次に予約する巻")));
    count_entry->setText(q(setting.count));
    keyword1_entry->setText(q(setting.keyword1));
    keyword2_entry->setText(q(setting.keyword2));
    card_choice->clear();
    card_choice->addItem(AUTO_CARD);
    // Users without a textual card_number are skipped, and a missing or malformed users list
    // leaves just the automatic choice.
    if (const auto users = context.config.find("users"); users != context.config.end() && users->is_array())
        for (const auto& u : *users)
            if (u.is_object() && u.contains("card_number") && u["card_number"].is_string())
                card_choice->addItem(q(u["card_number"].get<std::string>()));
    // A stored card that is no longer among the users is added to the box. Otherwise
    // setCurrentText would find no match, the box would stay on automatic, and the next commit
    // would erase the card.
    if (!setting.card.empty()) {
        if (card_choice->findText(q(setting.card)) < 0)
            card_choice->addItem(q(setting.card));
        card_choice->setCurrentText(q(setting.card));
    }
    loading_editor = false;
    // A multiple selection takes precedence over a reservation issue, and an issue over the plain
    // name of the edited series.
    if (selected.size() > 1)
        set_status(std::to_string(selected.size()) +
                   "作品を選択中。一括移動できます。設定の編集は1作品ずつ選択してください。");
    else if (const std::string issue = reservation_issue(*entry, setting); !issue.empty())
        set_status("前回取得時の注意：" + issue + "。予約実行時に最新状況を再確認します。");
    else
        set_status("編集対象：" + candidate_text(*entry, "シリーズ名"));
    update_action();
}

// Returns true when the fields are valid and stored, even if nothing differed, and false when
// there is no series to save, the window is busy, or the input or the save failed. feedback
// reports success even without a change; quiet_invalid suppresses dialogs for bad input only, so a
// failing save is shown in either mode.
bool LibraryManagerWindow::commit_editor(bool feedback, bool quiet_invalid) {
    // This commit covers whatever the pending timer would have saved.
    if (editor_timer)
        editor_timer->stop();
    if (!editor_key || busy || !catalog)
        return false;
    catalog::CandidateEntry* entry = nullptr;
    // Looked up by key each time, because editor_key holds no pointer into the catalog.
    for (auto& c : catalog->candidates)
        if (c.key == *editor_key)
            entry = &c;
    if (!entry)
        return false;
    try {
        std::optional<long> start;
        long count = 0;
        try {
            start = whole_number(trimmed(start_entry->text()), "開始巻", true);
            // The dereference is sound since an empty count throws here instead of giving nullopt.
            count = *whole_number(trimmed(count_entry->text()), "予約冊数", false);
        } catch (const InputError&) {
            if (quiet_invalid)
                return false;
            throw;
        }
        // An empty start volume is valid and clears the cell; 0 and negative numbers are refused.
        if (start && *start < 1) {
            if (quiet_invalid)
                return false;
            throw InputError("開始巻は1以上を指定してください。");
        }
        if (count < 1 || count > 10) {
            if (quiet_invalid)
                return false;
            throw InputError("予約冊数は1〜10の整数で指定してください。");
        }
        std::string card = trimmed(card_choice->currentText());
        // An empty card stands for automatic choice in the settings, so the display label is
        // turned back into that by its prefix.
        if (card.rfind("自動", 0) == 0)
            card.clear();
        const std::string k1 = trimmed(keyword1_entry->text());
        const std::string k2 = trimmed(keyword2_entry->text());
        const catalog::CandidateSettings before = catalog::effective_settings(*entry, *prefs);
        const bool keywords_changed = k1 != before.keyword1 || k2 != before.keyword2;
        // The parsed number is compared, not the typed text: "03" becomes 3 and equals a stored
        // "3", so nothing is saved.
        bool changed = keywords_changed || std::to_string(count) != before.count || card != before.card;
        if (changed) {
            nlohmann::ordered_json members = {{"count", count}, {"card", card}, {"source", source_of(*entry)}};
            // Keywords are sent only when edited, so changing just the count from 2 to 3 writes no
            // keyword members.
            if (keywords_changed) {
                members["keyword1"] = k1;
                members["keyword2"] = k2;
            }
            prefs->update(members, entry->key); // a failure leaves the memory state as it was
        }
        const std::string start_text = start ? std::to_string(*start) : std::string();
        // The start volume lives in the catalog entry and in start_overrides, not in the
        // preferences. It is touched after prefs->update, so a throw there leaves it as it was.
        if (start_text != candidate_text(*entry, "次に予約する巻")) {
            entry->values["次に予約する巻"] =
                start ? xlsx::CellValue::number(static_cast<double>(*start)) : xlsx::CellValue::text("");
            // Kept until reset_search_results passes it to the workbook; an empty string records
            // that the volume was cleared.
            start_overrides[entry->key] = start_text;
            changed = true;
        }
        if (changed) {
            // Every row of this series on both candidate tabs shows the stored values.
            const catalog::CandidateSettings now = catalog::effective_settings(*entry, *prefs);
            for (const char* tab : {"予約候補", "補欠"}) {
                auto* model = lists.at(tab)->list_model();
                for (const auto& [id, shown] : rows[tab]) {
                    if (catalog->candidates[static_cast<std::size_t>(shown.index)].key != entry->key)
                        continue;
                    model->set(id, "keyword1", q(now.keyword1));
                    model->set(id, "keyword2", q(now.keyword2));
                    model->set(id, "count", q(now.count));
                    // Only this tab has the column for the next volume; render_tab leaves it out
                    // for benched series.
                    if (std::string(tab) == "予約候補")
                        model->set(id, "next", q(start_text.empty() ? std::string("—") : start_text));
                    if (!reservation_issue(*entry, now).empty())
                        model->set_row_color(id, QColor(COLOR_BLOCKED));
                }
            }
        }
        if (feedback || changed)
            set_status("アプリに保存しました。Excelへ反映する場合は「保存して再読込み」を押してください。");
        update_action();
        return true;
    } catch (const InputError& e) {
        context.dialogs->show_error(this, "設定の保存", e.what());
    } catch (const std::exception& e) {
        context.dialogs->show_error(this, "設定の保存", e.what());
    }
    return false;
}

// One set of overrides per series key, built fresh from the catalog and preferences; comparing it
// with preview_cache is how changed series are found. Without a catalog the map is empty.
std::map<std::string, std::map<std::string, std::string>> LibraryManagerWindow::preview_overrides() const {
    std::map<std::string, std::map<std::string, std::string>> out;
    if (catalog)
        for (const auto& entry : catalog->candidates)
            out[entry.key] = catalog::candidate_overrides(entry, *prefs);
    return out;
}

// Brings selection_items and exclusion_reasons up to date and returns whether they can be relied
// on. On failure the message stays in preview_error for update_action to show.
bool LibraryManagerWindow::preview_reservations() {
    if (!catalog || catalog->candidates.empty()) {
        selection_items.clear();
        exclusion_reasons.clear();
        preview_cache.clear();
        return true;
    }
    auto overrides = preview_overrides();
    // The selection judges every row on its own (the reservation list it compares against is the
    // same for all), so after an edit only the series whose overrides changed are selected
    // again, and their items and reasons take the place of the old ones.
    const bool whole = preview_cache.empty() || !preview_error.empty();
    std::vector<std::string> keys;
    for (const auto& [key, values] : overrides) {
        const auto cached = preview_cache.find(key);
        if (whole || cached == preview_cache.end() || cached->second != values)
            keys.push_back(key);
    }
    if (keys.empty())
        return preview_error.empty();
    try {
        ExcelManager excel;
        std::vector<CandidateItem> items =
            excel.get_selected_reservation_candidates(library, false, keys, overrides, path, preview_workbook.get());
        std::map<int, std::string> reasons = exclusion_reasons_by_row(excel.last_skipped_reservation_candidates);
        if (whole) {
            selection_items = std::move(items);
            exclusion_reasons = std::move(reasons);
        } else {
            // Rows to replace come from the changed series as well as from the new items, so a
            // series that now yields no items still loses its old ones. If row 12 goes from two
            // volumes to one, both old items are removed, the new one is appended, and the sort
            // moves it back between its neighbours.
            std::set<int> rows;
            const std::set<std::string> changed(keys.begin(), keys.end());
            for (const auto& entry : catalog->candidates)
                if (changed.count(entry.key))
                    rows.insert(entry.row);
            for (const CandidateItem& item : items)
                rows.insert(item.row);
            std::erase_if(selection_items, [&rows](const CandidateItem& item) { return rows.count(item.row) > 0; });
            selection_items.insert(
                selection_items.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
            // Items keep the sheet's row order, each row's volumes in their own order.
            std::stable_sort(selection_items.begin(),
                             selection_items.end(),
                             [](const CandidateItem& a, const CandidateItem& b) { return a.row < b.row; });
            for (const int row : rows)
                exclusion_reasons.erase(row);
            // merge keeps an existing entry on a clash, so the old reasons of these rows must be
            // erased first.
            exclusion_reasons.merge(reasons);
        }
        preview_error.clear();
    } catch (const std::exception& e) {
        preview_error = error_text(e);
    }
    // Stored after a failure too; the retry doesn't depend on it, because a set preview_error
    // makes the next call a whole run.
    preview_cache = std::move(overrides);
    return preview_error.empty();
}

void LibraryManagerWindow::reset_search_results() {
    const std::string tab = current_tab();
    if (busy || !catalog || (tab != "予約候補" && tab != "補欠"))
        return;
    const auto selected = selected_rows();
    if (selected.empty()) {
        set_status("再検索する作品の行を選択してください。");
        return;
    }
    // Loud on bad input: the user asked for the action and must learn why it stops. Nothing has
    // been written at this point.
    if (editor_key && !commit_editor(false, false))
        return;
    // From here each path has to reach end_workbook_write, which is why the catch block calls it
    // before opening its dialog.
    if (!begin_workbook_write("再検索の設定"))
        return;
    try {
        nlohmann::ordered_json series = nlohmann::ordered_json::object();
        if (const auto it = prefs->data.find("series"); it != prefs->data.end() && it->is_object())
            series = *it;
        ExcelManager excel;
        // Saves the settings and start volumes held in memory before the search results are reset,
        // so the reload that follows comes after both writes.
        excel.save_management_settings(library, management_settings_of(series), start_overrides, path);
        std::vector<int> sheet_rows;
        // The index points into the catalog's candidates, while the workbook needs the sheet row
        // stored in that entry.
        for (const ShownRow& shown : selected)
            sheet_rows.push_back(catalog->candidates[static_cast<std::size_t>(shown.index)].row);
        excel.reset_candidate_search_results(library, sheet_rows);
    } catch (const std::exception& e) {
        end_workbook_write();
        context.dialogs->show_error(this, "再検索の設定", error_text(e));
        return;
    }
    end_workbook_write();
    reload();
}

} // namespace shelfwise::app
