// SPDX-License-Identifier: GPL-3.0-or-later
// Library profiles on the 図書館設定 tab: the profiles at start, choosing, adding, updating and
// deleting profiles.

#include "library_profiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>

#include <service/loan_extension.h>
#include <service/log_format.h>

#include <app/app_context.h>
#include <app/library_tab.h>
#include <app/library_tab_rules.h>
#include <app/run_coordinator.h>
#include <app/settings_saver.h>
#include <foundation/json_read.h>
#include <foundation/text.h>
#include <site/scraper.h>

namespace shelfwise::app {
namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A missing or non-array "libraries" is replaced by an empty array inside the configuration
// itself, so callers can iterate, append or index by position without checking the type. The
// result refers into the configuration, so it is fetched anew after a save, which may have put
// another list in its place.
Config& libraries_of(Config& config) {
    Config& libraries = config["libraries"];
    if (!libraries.is_array())
        libraries = Config::array();
    return libraries;
}

} // namespace

// The context, coordinator, tab and saver are kept by reference and must outlive this object; only
// the host's callbacks are owned here. Nothing is read or shown until load() runs.
LibraryProfiles::LibraryProfiles(
    AppContext& context, RunCoordinator& runs, LibraryTab& library_tab, SettingsSaver& saver, LibraryProfilesHost host)
    : context_(context), runs_(runs), library_tab_(library_tab), saver_(saver), host_(std::move(host)) {}

void LibraryProfiles::log(const std::string& line, bool error, const std::string& tag) {
    host_.log(line, error, tag);
}

// Root "users" counts as the named profile's list from here on, so the next fold may write it back
// into a profile again.
void LibraryProfiles::taken_over_as(const std::string& name) {
    cards_detached_ = false;
    selected_name_ = name;
}

// A form with no chosen name yet follows the rename too. With "A" renamed to "B", a form editing
// "A" goes on as "B", while one editing "C" keeps "C".
void LibraryProfiles::follow_rename(const std::string& old_name, const std::string& new_name) {
    if (!selected_name_ || *selected_name_ == old_name)
        selected_name_ = new_name;
}

void LibraryProfiles::fold_cards_into_active_profile() {
    // Detached cards belong to no profile; folding them would overwrite the active profile's own
    // list.
    if (cards_detached_)
        return;
    const std::string active = text_member(context_.config, "library_name");
    // Without a root "users" there is nothing newer than the profile's list, so that list stays as
    // it is.
    const auto users = context_.config.find("users");
    if (users == context_.config.end())
        return;
    for (auto& profile : libraries_of(context_.config)) {
        // The active profile is found by the root "library_name", and the first entry with that
        // name takes the cards. Entries that are not objects are passed over.
        if (profile.is_object() && text_member(profile, "name") == active) {
            profile["users"] = *users;
            return;
        }
    }
}

void LibraryProfiles::load() {
    // A configuration without profiles becomes one profile made from its root keys.
    Config& libraries = libraries_of(context_.config);
    const std::string root_name = text_member(context_.config, "library_name");
    const bool has_root_users =
        context_.config.contains("users") && context_.config["users"].is_array() && !context_.config["users"].empty();
    // Root cards without a name still make a profile, under DEFAULT_LIBRARY_NAME. With neither a
    // name nor cards the list stays empty.
    if (libraries.empty() && (!root_name.empty() || has_root_users)) {
        libraries.push_back(Config{
            {"name", root_name.empty() ? std::string(DEFAULT_LIBRARY_NAME) : root_name},
            {"target_url", text_member(context_.config, "target_url")},
            {"users", has_root_users ? context_.config["users"] : Config::array()},
        });
    }

    // The first profile (the one active at the last save).
    library_tab_.set_combo_values();
    const std::string first = libraries.empty() ? std::string() : text_member(libraries[0], "name");
    // A first profile without a name falls back to the root name. If both are empty, nothing is
    // chosen and the form keeps its initial state.
    const std::string chosen = !first.empty() ? first : root_name;
    if (!chosen.empty()) {
        library_tab_.set_combo_text(chosen);
        select(chosen);
    }
}

// Moves the root keys to the chosen profile, then fills the form from it. An unknown name changes
// neither the root name nor the form.
void LibraryProfiles::select(const std::string& choice) {
    if (runs_.is_running() && !host_.initializing())
        return;
    // This must come before root "users" is overwritten below, or the unsaved card changes of the
    // profile being left would be lost.
    fold_cards_into_active_profile();
    Config* profile = nullptr;
    for (auto& p : libraries_of(context_.config)) {
        if (p.is_object() && text_member(p, "name") == choice) {
            profile = &p;
            break;
        }
    }
    if (!profile)
        return;

    // A copy, so that writing the root keys below does not depend on a pointer into the same
    // configuration.
    const Config chosen = *profile;
    selected_name_ = choice;
    context_.config["library_name"] = choice;
    context_.config["target_url"] = text_member(chosen, "target_url");
    context_.config["users"] =
        chosen.contains("users") && chosen["users"].is_array() ? chosen["users"] : Config::array();
    cards_detached_ = false;
    // The scraper is handed the configuration only after all three root keys name the new library.
    context_.scraper->set_config(context_.config);

    // Only a JSON true switches the watch on; a missing key, the number 1 or the text "true" shows
    // as off.
    const bool monitor = chosen.contains("monitor_enabled") && chosen["monitor_enabled"].is_boolean() &&
                         chosen["monitor_enabled"].get<bool>();
    library_tab_.target_url_entry->setText(q(text_member(chosen, "target_url")));
    library_tab_.library_monitor_switch->setChecked(monitor);
    const auto keyword = chosen.find("subject_keyword");
    library_tab_.subject_keyword_entry->setText(q(keyword != chosen.end() && keyword->is_string()
                                                      ? keyword->get<std::string>()
                                                      : std::string(DEFAULT_SUBJECT_KEYWORD)));
    // Only whole numbers are shown: 5 gives "5", while 2.5 or the text "5" gives "0".
    const auto wait = chosen.find("wait_time_minutes");
    library_tab_.wait_time_entry->setText(q(
        wait != chosen.end() && wait->is_number_integer() ? std::to_string(wait->get<long long>()) : std::string("0")));
    const loan_extension::AutoSettings extension = loan_extension::auto_settings(context_.config);
    {
        // The switch's toggled signal marks the settings as changed, so without the blocker merely
        // choosing a profile could leave an unsaved mark. The mail-watch switch has no such
        // handler and needs none.
        const QSignalBlocker block(library_tab_.auto_extend_switch);
        library_tab_.auto_extend_switch->setChecked(extension.enabled);
    }
    library_tab_.auto_extend_days_entry->setText(q(std::to_string(extension.due_within_days)));

    library_tab_.update_user_list();
    log("図書館プロファイルを読み込みました: " + choice + "（監視: " + (monitor ? "有効" : "無効") + "）");
    host_.refresh_status();
}

// Appends an empty profile, saves, and only then selects it. Until that selection the root keys
// still describe the previous profile, which is what makes the way back after a failed save
// possible.
void LibraryProfiles::add() {
    if (saver_.setting_change_blocked())
        return;
    const std::string new_name = new_library_profile_name(libraries_of(context_.config));
    library_tab_.set_combo_text(new_name);
    library_tab_.target_url_entry->clear();
    {
        // Clearing a list with a selected row can emit a selection change, which would run the
        // tab's card click handler in the middle of the reset.
        const QSignalBlocker block(library_tab_.user_listbox);
        library_tab_.user_listbox->clear();
    }

    libraries_of(context_.config)
        .push_back(Config{
            {"name", new_name},
            {"target_url", ""},
            {"users", Config::array()},
            {"monitor_enabled", false},
            {"subject_keyword", DEFAULT_SUBJECT_KEYWORD},
            {"wait_time_minutes", 0},
        });
    // The save folds the active profile (with its cards) back first; the new one is saved empty.
    if (!context_.config_manager->save_config(context_.config)) {
        // The appended entry is looked up by name in a freshly fetched list. The loop must end
        // after erase, which invalidates the iterator.
        Config& libraries = libraries_of(context_.config);
        for (auto it = libraries.begin(); it != libraries.end(); ++it) {
            if (text_member(*it, "name") == new_name) {
                libraries.erase(it);
                break;
            }
        }
        // The root name still holds the profile that was active before; selecting it refills the
        // URL and the card list emptied above.
        const std::string active = text_member(context_.config, "library_name");
        library_tab_.set_combo_text(active);
        select(active);
        saver_.show_feedback("error", "図書館を追加できませんでした");
        saver_.reset_feedback_later();
        log("❌ 図書館プロファイルの追加に失敗しました", true);
        return;
    }
    library_tab_.set_combo_values();
    library_tab_.set_combo_text(new_name);
    select(new_name);
    log("新しいプロファイル '" + new_name + "' を作成・保存しました。");
    saver_.mark_saved("図書館を追加しました");
    // The monitor watches the profiles as they were when it started; it follows every saved change.
    host_.apply_mail_monitor();
}

void LibraryProfiles::update() {
    if (saver_.setting_change_blocked())
        return;
    // A form that cannot be taken over ends the update before anything is written.
    if (!saver_.take_over_form())
        return;
    if (context_.config_manager->save_config(context_.config)) {
        saver_.mark_saved("図書館を更新しました");
        log("✅ 図書館プロファイルを更新・保存しました", false, std::string(LOG_SUCCESS));
        host_.apply_mail_monitor();
    } else {
        log("❌ プロファイルの保存に失敗しました", true);
    }
}

void LibraryProfiles::remove() {
    if (saver_.setting_change_blocked())
        return;
    // The name comes from the editable drop-down, not from selected_name_, so it may be typed text
    // that matches no profile.
    const std::string current_name = library_tab_.combo_text();
    if (current_name.empty())
        return;
    if (!context_.dialogs->ask_yes_no(
            host_.window,
            "削除の確認",
            "図書館「" + current_name +
                "」の設定（URLやユーザー情報を含む）を削除しますか？\n※この操作は元に戻せません。"))
        return;
    Config& libraries = libraries_of(context_.config);
    // The count is checked before the name is matched, so with a single profile even an unknown
    // name gets this warning.
    if (libraries.size() < 2) {
        context_.dialogs->show_warning(
            host_.window,
            "削除できません",
            "図書館プロファイルは最低1件必要です。不要なプロファイルは名前やURLを変更して利用してください。");
        return;
    }

    // Unsaved card changes of the active profile must survive the deletion of another profile.
    fold_cards_into_active_profile();
    Config remaining = Config::array();
    for (const auto& profile : libraries)
        if (text_member(profile, "name") != current_name)
            remaining.push_back(profile);
    // Equal sizes mean that no entry was left out.
    if (remaining.size() == libraries.size()) {
        // A name that no saved profile carries: only the form is emptied.
        library_tab_.set_combo_text("");
        library_tab_.target_url_entry->clear();
        context_.config["users"] = Config::array();
        // Without this flag the next fold would write the emptied list over the cards of the
        // profile that is still active.
        cards_detached_ = true;
        library_tab_.update_user_list();
        return;
    }
    // libraries is a reference, so this replaces the list within the configuration.
    libraries = remaining;
    const Config& first = libraries[0];
    // The root keys move to the first remaining profile, even if the deleted one was not active.
    // Name and cards must change together before the save, because the save folds root "users"
    // into the profile that "library_name" names.
    context_.config["library_name"] = text_member(first, "name");
    context_.config["target_url"] = text_member(first, "target_url");
    context_.config["users"] = first.contains("users") && first["users"].is_array() ? first["users"] : Config::array();
    cards_detached_ = false;

    if (!context_.config_manager->save_config(context_.config)) {
        log("❌ 削除の反映（保存）に失敗しました", true);
        return;
    }
    log("図書館「" + current_name + "」を削除しました", false, std::string(LOG_SUCCESS));
    // The save put the merged file's profiles in place of the list held above.
    const std::string first_name = text_member(context_.config, "library_name");
    library_tab_.set_combo_values();
    library_tab_.set_combo_text(first_name);
    select(first_name);
    // The title keeps an unsaved mark it may carry until a later save clears it.
    saver_.clear_dirty();
    saver_.show_feedback("saved", "図書館を削除しました");
    saver_.reset_feedback_later();
    // A monitor still watching the deleted profile's subject would start a fetch of whichever
    // library is active when its notice comes.
    host_.apply_mail_monitor();
}

} // namespace shelfwise::app
