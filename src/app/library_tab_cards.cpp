// SPDX-License-Identifier: GPL-3.0-or-later
// The profile drop-down's names and the cards of the active profile on the 図書館設定 tab: the
// card listbox, choosing a card, adding, updating, deleting and moving cards. Card changes stay in
// memory until the next save.

#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <algorithm>

#include <app/app_context.h>
#include <app/library_tab.h>
#include <app/library_tab_rules.h>
#include <app/run_coordinator.h>
#include <foundation/debug_logger.h>
#include <foundation/text.h>

namespace shelfwise::app {
namespace {

// Card edits here work straight on the "users" array of context_.config, and the listbox is
// redrawn from that array after each change. A click stores the card's position in
// selected_user_index, and updating, deleting and moving act on that stored position rather than
// on the listbox selection. Adding, updating, deleting and moving first ask blocked(), then check
// their input, then change the config through config_manager, and finally redraw and mark the
// settings dirty. Positions are zero-based throughout; only the listbox text counts from one.
long card_count(const Config& config) {
    const auto it = config.find("users");
    return it != config.end() && it->is_array() ? static_cast<long>(it->size()) : 0;
}

// A position outside the list, an entry that is no object and a number that is no string all give
// an empty string, so callers need no checks of their own.
std::string card_number_at(const Config& config, long index) {
    if (index < 0 || index >= card_count(config))
        return {};
    const Config& card = config["users"][static_cast<std::size_t>(index)];
    const auto it = card.is_object() ? card.find("card_number") : card.end();
    return card.is_object() && it != card.end() && it->is_string() ? it->get<std::string>() : std::string();
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

// --- the profile drop-down ----------------------------------------------------------------------

std::string LibraryTab::combo_text() const {
    return library_name_combo->currentText().toStdString();
}

void LibraryTab::set_combo_text(const std::string& name) {
    library_name_combo->setEditText(q(name));
}

// Clearing an editable drop-down and adding its first item both change the edit text. The text on
// show, perhaps a half-typed name, is therefore kept first and put back last, with the signals
// blocked so that no slot takes the refill for a user's choice.
void LibraryTab::set_combo_values() {
    const QString shown = library_name_combo->currentText();
    const QSignalBlocker block(library_name_combo);
    library_name_combo->clear();
    for (const std::string& name : library_combo_values(context_.config))
        library_name_combo->addItem(q(name));
    library_name_combo->setEditText(shown);
}

// --- the cards ----------------------------------------------------------------------------------

bool LibraryTab::blocked() {
    // A host that sets no setting_change_blocked callback never blocks a change.
    return host_.setting_change_blocked && host_.setting_change_blocked();
}

// Causes are kept by card number, not by position, so a cause stays with its card when cards are
// moved or deleted. The tooltip changes only when update_user_list() next runs.
void LibraryTab::set_check_cause(const std::string& card_number, const std::optional<std::string>& cause) {
    if (cause)
        card_check_causes_[card_number] = *cause;
    else
        card_check_causes_.erase(card_number);
}

std::vector<long> LibraryTab::selected_card_positions() const {
    std::vector<long> rows;
    for (const QModelIndex& index : user_listbox->selectionModel()->selectedIndexes())
        rows.push_back(index.row());
    // The selection model gives rows in no promised order; once sorted, the front one is the
    // topmost selected card.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void LibraryTab::update_user_list() {
    // clear() drops the selection along with the items. The blocked signals keep that from looking
    // like a user's action, and selected_user_index is left as it was for the callers to set.
    const QSignalBlocker block(user_listbox);
    user_listbox->clear();
    const long count = card_count(context_.config);
    for (long i = 0; i < count; ++i) {
        const UserListLine line =
            user_list_line(context_.config["users"][static_cast<std::size_t>(i)], static_cast<int>(i + 1));
        auto* item = new QListWidgetItem(QString::fromStdString(line.text), user_listbox);
        item->setForeground(QColor(line.unverified ? "#ff4444" : "#2c3e50"));
        item->setData(Qt::UserRole, line.unverified);
        const auto cause = card_check_causes_.find(card_number_at(context_.config, i));
        // A cause may outlast the failure it describes, so it is shown only while the card still
        // counts as unverified.
        if (cause != card_check_causes_.end() && line.unverified)
            item->setToolTip(QString::fromStdString(cause->second));
        item->setSizeHint(QSize(0, USER_LIST_ROW_HEIGHT));
    }
}

// The index must already be in range: the card is read here without a check, and the callers make
// sure of it.
void LibraryTab::show_card_in_entries(long index) {
    const Config& card = context_.config["users"][static_cast<std::size_t>(index)];
    const auto pw = card.find("password");
    const std::string token = pw != card.end() && pw->is_string() ? pw->get<std::string>() : std::string();
    card_number_entry->setText(QString::fromStdString(card_number_at(context_.config, index)));
    // An empty token means that no password is stored, so it goes to the entry as it is, without a
    // call to decrypt it.
    password_entry->setText(
        QString::fromStdString(token.empty() ? token : context_.config_manager->get_decrypted_password(token)));
}

void LibraryTab::on_user_list_click() {
    try {
        const std::vector<long> rows = selected_card_positions();
        if (rows.empty())
            return;
        const long index = rows.front();
        if (index < 0 || index >= card_count(context_.config))
            return;
        selected_user_index = index;
        show_card_in_entries(index);
    } catch (const std::exception&) {
    }
}

// Only the display changes; the entry's text stays the same, so reading it gives the real password
// in either mode.
void LibraryTab::toggle_password_visibility() {
    password_entry->setEchoMode(show_password_button->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
}

void LibraryTab::add_user() {
    if (blocked())
        return;
    const std::string number = text::strip(card_number_entry->text().toStdString());
    // A password is kept exactly as typed: spaces at its ends may belong to it.
    const std::string password = password_entry->text().toStdString();
    if (number.empty() || password.empty()) {
        context_.dialogs->show_warning(window(), "入力エラー", "カード番号とパスワードを入力してください");
        return;
    }
    // Something like "--" passes the empty check above and is refused only here, since no digit is
    // left once the hyphens are dropped. Up to this point the config has not been touched.
    const CardNumberInput card = normalize_card_number(number);
    if (!card.error.empty()) {
        context_.dialogs->show_warning(window(), "入力エラー", card.error);
        return;
    }
    // The folded number is stored, not the typed one: "１２-34" is saved as "1234".
    context_.config_manager->add_user(context_.config, card.number, password);
    update_user_list();
    card_number_entry->clear();
    password_entry->clear();
    runs_.log("ユーザーを追加しました");
    host_.mark_dirty();
    host_.refresh_status();
}

void LibraryTab::update_user() {
    if (blocked())
        return;
    // A position kept from another profile's list may name no card of this one.
    if (!selected_user_index || *selected_user_index < 0 || *selected_user_index >= card_count(context_.config)) {
        context_.dialogs->show_warning(window(), "選択エラー", "更新するユーザーをリストから選択してください");
        return;
    }
    const std::string number = text::strip(card_number_entry->text().toStdString());
    // A password is kept exactly as typed: spaces at its ends may belong to it.
    const std::string password = password_entry->text().toStdString();
    if (number.empty() || password.empty()) {
        context_.dialogs->show_warning(window(), "入力エラー", "カード番号とパスワードを入力してください");
        return;
    }
    const CardNumberInput card = normalize_card_number(number);
    if (!card.error.empty()) {
        context_.dialogs->show_warning(window(), "入力エラー", card.error);
        return;
    }
    const long index = *selected_user_index;
    context_.config_manager->update_user(context_.config, index, card.number, password);
    // The card may now hold another number or password, so an earlier connection test no longer
    // speaks for it. The list shows it red again, and the mail monitor leaves out a profile with
    // such a card until it has been tested.
    context_.config_manager->set_user_connection_status(context_.config, index, "unverified");
    // Unlike after adding, the entries stay filled and show the number in the form that was
    // stored.
    card_number_entry->setText(QString::fromStdString(card.number));
    update_user_list();
    runs_.log("ユーザー " + mask_user_id(card.number) + " を更新しました（再度接続確認が必要です）");
    host_.mark_dirty();
    host_.refresh_status();
}

void LibraryTab::delete_user() {
    if (blocked())
        return;
    if (!selected_user_index) {
        context_.dialogs->show_warning(window(), "選択エラー", "削除するユーザーをリストから選択してください");
        return;
    }
    const long index = *selected_user_index;
    if (index < 0 || index >= card_count(context_.config))
        return;
    // Read before the removal, because afterwards this position holds another card or none, and
    // the log lines below still need the number.
    const std::string removed = card_number_at(context_.config, index);
    if (!context_.dialogs->ask_yes_no(window(), "確認", "ユーザー " + removed + " を削除しますか？"))
        return;
    context_.config_manager->remove_user(context_.config, index);
    host_.mark_dirty();
    update_user_list();

    const long remaining = card_count(context_.config);
    if (remaining > 0) {
        // The following card moves up into the freed position, or the new last card is taken. With
        // three cards, deleting position 0 selects 0 again, while deleting position 2 leaves two
        // cards and selects min(2, 1) = 1.
        const long next = std::min(index, remaining - 1);
        selected_user_index = next;
        show_card_in_entries(next);
        runs_.log("ユーザー " + mask_user_id(removed) + " を削除しました。続けて " +
                  mask_user_id(card_number_at(context_.config, next)) + " を選択しました。");
    } else {
        card_number_entry->clear();
        password_entry->clear();
        // With no position stored, a later update or delete asks for a selection and a move does
        // nothing.
        selected_user_index.reset();
        runs_.log("ユーザー " + mask_user_id(removed) + " を削除しました。登録ユーザーはいなくなりました。");
    }
    host_.refresh_status();
}

void LibraryTab::move_user(int step) {
    if (blocked())
        return;
    if (!selected_user_index)
        return;
    const long from = *selected_user_index;
    const long to = from + step;
    // Moving the first card up gives -1 and moving the last one down gives the card count; both
    // end here with nothing changed or marked dirty.
    if (from < 0 || from >= card_count(context_.config) || to < 0 || to >= card_count(context_.config))
        return;
    context_.config_manager->move_user(context_.config, from, to);
    // The stored position follows the card, so pressing the button again moves the same card
    // further.
    selected_user_index = to;
    update_user_list();
    host_.mark_dirty();
}

void LibraryTab::move_user_up() {
    move_user(-1);
}

void LibraryTab::move_user_down() {
    move_user(+1);
}

} // namespace shelfwise::app
