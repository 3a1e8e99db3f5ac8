// SPDX-License-Identifier: GPL-3.0-or-later
// The window follows config.json on disk: when another process (a command-line check, a
// scheduled run) saves it, the window takes in what that process changed, keeping the user's own
// edits that are not saved yet, so that neither the next save of the window takes anything back
// nor the window shows values the file no longer holds.

#include "config_watch.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLineEdit>
#include <QTimer>

#include <service/loan_extension.h>

#include <app/app_context.h>
#include <app/library_profiles.h>
#include <app/library_tab.h>
#include <app/run_coordinator.h>
#include <foundation/debug_logger.h>
#include <foundation/json_read.h>
#include <platform/platform.h>
#include <site/scraper.h>

namespace shelfwise::app {
namespace {

// A change arrives as a burst of events (the temporary file, the rename); one look after it.
constexpr int SETTLE_MS = 150;

const Config& profile_named(const Config& config, const std::string& name) {
    static const Config none = Config::object();
    const auto libs = config.find("libraries");
    if (libs == config.end() || !libs->is_array())
        return none;
    for (const auto& p : *libs) {
        if (p.is_object() && text_member(p, "name") == name)
            return p;
    }
    return none;
}

const Config& email_of(const Config& config) {
    static const Config none = Config::object();
    const auto it = config.find("email");
    return it != config.end() && it->is_object() ? *it : none;
}

std::string wait_text(const Config& profile) {
    const auto it = profile.find("wait_time_minutes");
    return it != profile.end() && it->is_number_integer() ? std::to_string(it->get<long long>()) : std::string("0");
}

std::string extension_days_text(const Config& profile) {
    const auto it = profile.find(loan_extension::AUTO_DAYS_KEY);
    return std::to_string(it != profile.end() && it->is_number_integer() ? it->get<long long>()
                                                                         : loan_extension::DEFAULT_DUE_WITHIN_DAYS);
}

bool flag_of(const Config& map, const char* key) {
    const auto it = map.find(key);
    return it != map.end() && it->is_boolean() && it->get<bool>();
}

// An entry the user has not touched (it still shows the old value) shows the new one; one the
// user has edited keeps the edit, which the next save takes over.
void follow(QLineEdit* entry, const std::string& before, const std::string& after) {
    if (entry && before != after && entry->text().toStdString() == before)
        entry->setText(QString::fromStdString(after));
}

void follow(QAbstractButton* button, bool before, bool after) {
    if (button && before != after && button->isChecked() == before)
        button->setChecked(after);
}

} // namespace

ConfigFileWatch::ConfigFileWatch(
    AppContext& context, RunCoordinator& runs, LibraryTab& library_tab, LibraryProfiles& profiles, ConfigWatchHost host)
    : context_(context), runs_(runs), library_tab_(library_tab), profiles_(profiles), host_(std::move(host)) {
    watcher_ = new QFileSystemWatcher(host_.window);
    settle_timer_ = new QTimer(host_.window);
    settle_timer_->setSingleShot(true);
    settle_timer_->setInterval(SETTLE_MS);
    QObject::connect(settle_timer_, &QTimer::timeout, host_.window, [this] { take_in_changes(); });
    const QString file = QString::fromStdString(platform::path_to_utf8(context_.config_manager->config_path()));
    const QString folder = QFileInfo(file).absolutePath();
    // The file itself is replaced by every save (a new file renamed over it), which ends a watch
    // on it; the folder's watch sees the rename and the file's watch is set again.
    auto rewatch = [this, file, folder] {
        if (QDir(folder).exists() && !watcher_->directories().contains(folder))
            watcher_->addPath(folder);
        if (QFileInfo::exists(file) && !watcher_->files().contains(file))
            watcher_->addPath(file);
    };
    rewatch();
    auto changed = [this, rewatch](const QString&) {
        rewatch();
        settle_timer_->start();
    };
    QObject::connect(watcher_, &QFileSystemWatcher::fileChanged, host_.window, changed);
    QObject::connect(watcher_, &QFileSystemWatcher::directoryChanged, host_.window, changed);
}

void ConfigFileWatch::run_ended() {
    if (changes_pending_)
        settle_timer_->start();
}

void ConfigFileWatch::take_in_changes() {
    // A run reads the live configuration on its thread, and a dialog may be half-way through a
    // save: both are waited for. After a deletion the form holds cards of no profile, which only
    // a save of the user's settles.
    if (runs_.is_running() || profiles_.cards_detached() || QApplication::activeModalWidget()) {
        changes_pending_ = true;
        if (!runs_.is_running())
            settle_timer_->start(1000);
        return;
    }
    changes_pending_ = false;
    // Debug records and backups change the folder all the time; only a new file counts.
    const QFileInfo info(QString::fromStdString(platform::path_to_utf8(context_.config_manager->config_path())));
    const auto seen = std::make_pair(info.lastModified().toMSecsSinceEpoch(), info.size());
    if (info.exists() && seen == file_seen_)
        return;
    file_seen_ = seen;

    const Config before = context_.config;
    bool changed = false;
    try {
        changed = context_.config_manager->take_in_changes_on_disk(context_.config);
    } catch (const std::exception& e) {
        write_debug_log(std::string("taking in config.json failed: ") + e.what());
        return;
    }
    if (!changed)
        return;
    write_debug_log("config.json changed on disk; taken in");
    context_.scraper->set_config(context_.config);

    const std::string old_name = text_member(before, "library_name");
    const std::string new_name = text_member(context_.config, "library_name");
    profiles_.follow_rename(old_name, new_name);
    library_tab_.set_combo_values();
    if (library_tab_.combo_text() == old_name)
        library_tab_.set_combo_text(new_name);

    // The entries shown are those of the active profile and the mail section.
    const Config& was = profile_named(before, old_name);
    const Config& now = profile_named(context_.config, new_name);
    follow(library_tab_.target_url_entry, text_member(was, "target_url"), text_member(now, "target_url"));
    follow(
        library_tab_.subject_keyword_entry, text_member(was, "subject_keyword"), text_member(now, "subject_keyword"));
    follow(library_tab_.wait_time_entry, wait_text(was), wait_text(now));
    follow(library_tab_.library_monitor_switch, flag_of(was, "monitor_enabled"), flag_of(now, "monitor_enabled"));
    follow(library_tab_.auto_extend_switch,
           flag_of(was, loan_extension::AUTO_ENABLED_KEY),
           flag_of(now, loan_extension::AUTO_ENABLED_KEY));
    follow(library_tab_.auto_extend_days_entry, extension_days_text(was), extension_days_text(now));
    const Config& mail_was = email_of(before);
    const Config& mail_now = email_of(context_.config);
    follow(host_.window->findChild<QLineEdit*>("gmail_id_entry"),
           text_member(mail_was, "gmail_id"),
           text_member(mail_now, "gmail_id"));
    follow(host_.window->findChild<QLineEdit*>("result_email_entry"),
           text_member(mail_was, "result_email"),
           text_member(mail_now, "result_email"));
    if (text_member(mail_was, "gmail_password") != text_member(mail_now, "gmail_password")) {
        follow(host_.window->findChild<QLineEdit*>("gmail_password_entry"),
               context_.config_manager->get_decrypted_password(text_member(mail_was, "gmail_password")),
               context_.config_manager->get_decrypted_password(text_member(mail_now, "gmail_password")));
    }
    follow(host_.window->findChild<QAbstractButton*>("send_result_email_switch"),
           flag_of(mail_was, "send_result_email"),
           flag_of(mail_now, "send_result_email"));

    library_tab_.update_user_list();
    host_.log("[INFO] 別の処理が保存した設定（カードの接続確認の結果など）を読み込みました");
    host_.refresh_status();
}

} // namespace shelfwise::app
