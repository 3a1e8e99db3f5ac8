// SPDX-License-Identifier: GPL-3.0-or-later
// The cards of the active profile on the 図書館設定 tab: the card listbox, choosing a card, adding,
// updating, deleting and moving cards. Card changes stay in memory until the next save.

#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <algorithm>

#include <app/library_tab_rules.h>
#include <app/main_window.h>
#include <foundation/debug_logger.h>
#include <foundation/text.h>

namespace shelfwise::app {
namespace {

long card_count(const Config& config) {
    const auto it = config.find("users");
    return it != config.end() && it->is_array() ? static_cast<long>(it->size()) : 0;
}

std::string card_number_at(const Config& config, long index) {
    if (index < 0 || index >= card_count(config))
        return {};
    const Config& card = config["users"][static_cast<std::size_t>(index)];
    const auto it = card.is_object() ? card.find("card_number") : card.end();
    return card.is_object() && it != card.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

std::vector<long> ShelfwiseApp::_selected_card_positions() const {
    std::vector<long> rows;
    if (!user_listbox)
        return rows;
    for (const QModelIndex& index : user_listbox->selectionModel()->selectedIndexes())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void ShelfwiseApp::_update_user_list() {
    const QSignalBlocker block(user_listbox);
    user_listbox->clear();
    const long count = card_count(ctx_->config);
    for (long i = 0; i < count; ++i) {
        const UserListLine line =
            user_list_line(ctx_->config["users"][static_cast<std::size_t>(i)], static_cast<int>(i + 1));
        auto* item = new QListWidgetItem(QString::fromStdString(line.text), user_listbox);
        item->setForeground(QColor(line.unverified ? "#ff4444" : "#2c3e50"));
        item->setData(Qt::UserRole, line.unverified);
        const auto cause = card_check_causes_.find(card_number_at(ctx_->config, i));
        if (cause != card_check_causes_.end() && line.unverified)
            item->setToolTip(QString::fromStdString(cause->second));
        item->setSizeHint(QSize(0, USER_LIST_ROW_HEIGHT));
    }
}

void ShelfwiseApp::_show_card_in_entries(long index) {
    const Config& card = ctx_->config["users"][static_cast<std::size_t>(index)];
    const auto pw = card.find("password");
    const std::string token = pw != card.end() && pw->is_string() ? pw->get<std::string>() : std::string();
    card_number_entry->setText(QString::fromStdString(card_number_at(ctx_->config, index)));
    password_entry->setText(
        QString::fromStdString(token.empty() ? token : ctx_->config_manager->get_decrypted_password(token)));
}

void ShelfwiseApp::_on_user_list_click() {
    try {
        const std::vector<long> rows = _selected_card_positions();
        if (rows.empty())
            return;
        const long index = rows.front();
        if (index < 0 || index >= card_count(ctx_->config))
            return;
        selected_user_index = index;
        _show_card_in_entries(index);
    } catch (const std::exception&) {
    }
}

void ShelfwiseApp::_toggle_password_visibility() {
    password_entry->setEchoMode(show_password_button->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
}

void ShelfwiseApp::_add_user() {
    if (_is_setting_change_blocked())
        return;
    const std::string number = text::strip(card_number_entry->text().toStdString());
    // A password is kept exactly as typed: spaces at its ends may belong to it.
    const std::string password = password_entry->text().toStdString();
    if (number.empty() || password.empty()) {
        dialogs().show_warning(this, "入力エラー", "カード番号とパスワードを入力してください");
        return;
    }
    const CardNumberInput card = normalize_card_number(number);
    if (!card.error.empty()) {
        dialogs().show_warning(this, "入力エラー", card.error);
        return;
    }
    ctx_->config_manager->add_user(ctx_->config, card.number, password);
    _update_user_list();
    card_number_entry->clear();
    password_entry->clear();
    _log("ユーザーを追加しました");
    _mark_dirty();
    refresh_ui_by_status();
}

void ShelfwiseApp::_update_user() {
    if (_is_setting_change_blocked())
        return;
    // A position kept from another profile's list may name no card of this one.
    if (!selected_user_index || *selected_user_index < 0 || *selected_user_index >= card_count(ctx_->config)) {
        dialogs().show_warning(this, "選択エラー", "更新するユーザーをリストから選択してください");
        return;
    }
    const std::string number = text::strip(card_number_entry->text().toStdString());
    // A password is kept exactly as typed: spaces at its ends may belong to it.
    const std::string password = password_entry->text().toStdString();
    if (number.empty() || password.empty()) {
        dialogs().show_warning(this, "入力エラー", "カード番号とパスワードを入力してください");
        return;
    }
    const CardNumberInput card = normalize_card_number(number);
    if (!card.error.empty()) {
        dialogs().show_warning(this, "入力エラー", card.error);
        return;
    }
    const long index = *selected_user_index;
    ctx_->config_manager->update_user(ctx_->config, index, card.number, password);
    ctx_->config_manager->set_user_connection_status(ctx_->config, index, "unverified");
    card_number_entry->setText(QString::fromStdString(card.number));
    _update_user_list();
    _log("ユーザー " + mask_user_id(card.number) + " を更新しました（再度接続確認が必要です）");
    _mark_dirty();
    refresh_ui_by_status();
}

void ShelfwiseApp::_delete_user() {
    if (_is_setting_change_blocked())
        return;
    if (!selected_user_index) {
        dialogs().show_warning(this, "選択エラー", "削除するユーザーをリストから選択してください");
        return;
    }
    const long index = *selected_user_index;
    if (index < 0 || index >= card_count(ctx_->config))
        return;
    const std::string removed = card_number_at(ctx_->config, index);
    if (!dialogs().ask_yes_no(this, "確認", "ユーザー " + removed + " を削除しますか？"))
        return;
    ctx_->config_manager->remove_user(ctx_->config, index);
    _mark_dirty();
    _update_user_list();

    const long remaining = card_count(ctx_->config);
    if (remaining > 0) {
        const long next = std::min(index, remaining - 1);
        selected_user_index = next;
        _show_card_in_entries(next);
        _log("ユーザー " + mask_user_id(removed) + " を削除しました。続けて " +
             mask_user_id(card_number_at(ctx_->config, next)) + " を選択しました。");
    } else {
        card_number_entry->clear();
        password_entry->clear();
        selected_user_index.reset();
        _log("ユーザー " + mask_user_id(removed) + " を削除しました。登録ユーザーはいなくなりました。");
    }
    refresh_ui_by_status();
}

void ShelfwiseApp::_move_user(int step) {
    if (_is_setting_change_blocked())
        return;
    if (!selected_user_index)
        return;
    const long from = *selected_user_index;
    const long to = from + step;
    if (from < 0 || from >= card_count(ctx_->config) || to < 0 || to >= card_count(ctx_->config))
        return;
    ctx_->config_manager->move_user(ctx_->config, from, to);
    selected_user_index = to;
    _update_user_list();
    _mark_dirty();
}

void ShelfwiseApp::_move_user_up() {
    _move_user(-1);
}

void ShelfwiseApp::_move_user_down() {
    _move_user(+1);
}

} // namespace shelfwise::app
