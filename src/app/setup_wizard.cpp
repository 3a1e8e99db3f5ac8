// SPDX-License-Identifier: GPL-3.0-or-later
// The set-up wizard: four modal steps (library name, login address, card number, password), then
// the values stored as a profile with one card and saved at once.

#include "setup_wizard.h"

#include <QComboBox>
#include <QLineEdit>

#include <app/app_context.h>
#include <app/library_profiles.h>
#include <app/library_tab.h>
#include <app/library_tab_rules.h>
#include <app/settings_saver.h>
#include <foundation/debug_logger.h>
#include <foundation/json_read.h>
#include <foundation/text.h>
#include <site/scraper.h>

namespace shelfwise::app {
namespace {

// Gives a reference into profile, or to one shared empty array when there is no usable "users"
// list. The array is static so that the reference stays valid after the return. To edit the cards,
// take a copy first, as apply() does.
const Config& users_of(const Config& profile) {
    static const Config empty = Config::array();
    const auto it = profile.is_object() ? profile.find("users") : profile.end();
    return profile.is_object() && it != profile.end() && it->is_array() ? *it : empty;
}

// Sets only what the steps have in common; run() adds the validator, note, password flag or button
// label to the steps that need them.
SetupStep make_step(const char* title, const char* heading, const char* message, const std::string& initial = {}) {
    SetupStep step;
    step.title = title;
    step.heading = heading;
    step.message = message;
    step.initial_value = initial;
    return step;
}

} // namespace

SetupWizard::SetupWizard(
    AppContext& context, LibraryTab& library_tab, LibraryProfiles& profiles, SettingsSaver& saver, SetupWizardHost host)
    : context_(context), library_tab_(library_tab), profiles_(profiles), saver_(saver), host_(std::move(host)) {}

void SetupWizard::start() {
    if (saver_.setting_change_blocked())
        return;
    run(false);
}

// exec() blocks until the dialog is closed. No value means the user did not confirm the step, and
// run() then ends the wizard.
std::optional<std::string> SetupWizard::show_step(const SetupStep& step) {
    SetupInputDialog dialog(step, context_.ui_colors, host_.window);
    dialog.exec();
    return dialog.accepted_value();
}

// The four answers are held in local variables and handed to apply() together, so leaving the
// wizard at any step changes nothing in the configuration.
void SetupWizard::run(bool initial) {
    write_debug_log(std::string("setup wizard started (initial=") + (initial ? "true" : "false") + ")");
    // The suggested name comes from the first source that is not empty: the drop-down, the
    // configuration, then the default. The address has only the first two kinds of source and may
    // stay empty.
    std::string initial_name = text::strip(library_tab_.combo_text());
    if (initial_name.empty())
        initial_name = text_member(context_.config, "library_name");
    if (initial_name.empty())
        initial_name = DEFAULT_LIBRARY_NAME;
    std::string initial_url = text::strip(library_tab_.target_url_entry->text().toStdString());
    if (initial_url.empty())
        initial_url = text_member(context_.config, "target_url");

    SetupStep name_step =
        make_step("セットアップ 1/4", "図書館名", "登録する図書館名を入力してください。", initial_name);
    name_step.validator = &validate_setup_library_name;
    const auto name = show_step(name_step);
    if (!name)
        return;

    SetupStep url_step = make_step(
        "セットアップ 2/4", "図書館ログイン用URL", "図書館サイトのログイン画面URLを入力してください。", initial_url);
    url_step.validator = &validate_setup_library_url;
    const auto url = show_step(url_step);
    if (!url)
        return;

    SetupStep card_step =
        make_step("セットアップ 3/4", "カード番号", "最初に登録する利用者カード番号を入力してください。");
    card_step.note = "複数カードを登録する場合は、セットアップ完了後に「図書館設定」タブで別途追加してください。";
    // On success the step goes on with the normalised number; on an error it gets back the text as
    // typed, along with the message.
    card_step.validator = [](const std::string& typed) {
        const CardNumberInput card = normalize_card_number(typed);
        return SetupValidation{card.error.empty() ? card.number : typed, card.error};
    };
    const auto card_number = show_step(card_step);
    if (!card_number)
        return;

    SetupStep password_step =
        make_step("セットアップ 4/4", "パスワード", "図書館ログイン用パスワードを入力してください。");
    password_step.password = true;
    password_step.submit_label = "登録";
    const auto password = show_step(password_step);
    if (!password)
        return;

    apply(*name, *url, *card_number, *password, initial);
}

bool SetupWizard::is_default_empty_library_config() const {
    // True only for a single profile with no address, no cards and an empty or default name.
    // apply() then replaces this placeholder instead of keeping it beside the new library; one
    // card or an address is enough to make it count as real.
    const auto it = context_.config.find("libraries");
    if (it == context_.config.end() || !it->is_array() || it->size() != 1)
        return false;
    const Config& profile = (*it)[0];
    const std::string name = text_member(profile, "name");
    return (name.empty() || name == DEFAULT_LIBRARY_NAME) && text_member(profile, "target_url").empty() &&
           users_of(profile).empty();
}

void SetupWizard::apply(const std::string& library_name,
                        const std::string& target_url,
                        const std::string& card_number,
                        const std::string& password,
                        bool initial) {
    // Cards typed on the tab but not saved yet belong to the active profile.
    profiles_.fold_cards_into_active_profile();
    const Config new_card{
        {"card_number", card_number},
        {"password", context_.config_manager->get_encrypted_password(password)},
        {"connection_status", "unverified"},
    };
    // Asked after the fold above, so that cards just moved into the profile count against treating
    // it as an empty placeholder.
    const bool replace_all = initial || is_default_empty_library_config();
    Config& libraries = context_.config["libraries"];
    if (!libraries.is_array())
        libraries = Config::array();

    // Points into libraries, so it is valid only until that array is assigned further down; the
    // profile is copied before then.
    const Config* existing = nullptr;
    if (!replace_all)
        for (const auto& profile : libraries)
            if (text_member(profile, "name") == library_name) {
                existing = &profile;
                break;
            }

    Config profile;
    if (existing) {
        // Starting from a copy keeps the profile's other settings, such as its mail monitor
        // values; only the name, address and card list are changed.
        profile = *existing;
        Config users = users_of(profile);
        bool replaced = false;
        // A known card number is replaced in place, a new one goes to the front. With cards 1 and
        // 2, entering 2 keeps the order 1, 2, while entering 3 gives 3, 1, 2.
        for (auto& card : users)
            if (text_member(card, "card_number") == card_number) {
                card = new_card;
                replaced = true;
                break;
            }
        if (!replaced)
            users.insert(users.begin(), new_card);
        profile["users"] = users;
    } else {
        profile = Config{
            {"name", library_name},
            {"target_url", target_url},
            {"users", Config::array({new_card})},
            {"monitor_enabled", false},
            {"subject_keyword", DEFAULT_SUBJECT_KEYWORD},
            {"wait_time_minutes", 0},
        };
    }
    profile["name"] = library_name;
    profile["target_url"] = target_url;

    // Built as a separate array because the loop still reads libraries. The profile just set up
    // comes first and the others follow in their order: A, B, C with B set up becomes B, A, C.
    // Skipping the same name keeps B from appearing twice.
    Config updated = Config::array({profile});
    if (!replace_all)
        for (const auto& other : libraries)
            if (text_member(other, "name") != library_name)
                updated.push_back(other);
    libraries = updated;
    // The top level repeats the active profile's name, address and cards, so these three have to
    // change along with the list.
    context_.config["library_name"] = library_name;
    context_.config["target_url"] = target_url;
    context_.config["users"] = profile["users"];
    profiles_.attach_cards();
    context_.scraper->set_config(context_.config);

    // The drop-down, the saved mark and the status are updated only once the file has been
    // written.
    if (!context_.config_manager->save_config(context_.config)) {
        context_.dialogs->show_error(host_.window, "セットアップ", "設定ファイルの保存に失敗しました。");
        return;
    }
    library_tab_.set_combo_values();
    library_tab_.set_combo_text(library_name);
    profiles_.select(library_name);
    // Comes after the widgets are set, so an unsaved mark raised by filling them is cleared as
    // well.
    saver_.mark_saved("セットアップを保存しました");
    host_.refresh_status();
    host_.show_library_tab();
    context_.dialogs->show_info(
        host_.window,
        "セットアップ完了",
        "初期情報を登録しました。\n\n続けて「接続確認」を行い、ログインできることを確認してください。");
}

} // namespace shelfwise::app
