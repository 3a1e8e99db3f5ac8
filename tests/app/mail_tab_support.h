// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared pieces of the mail-tab and other-tab tests: library profiles as the configuration keeps
// them, a window whose links and mail server are the test's, and waiting with the event loop
// running (the monitor and the mail test post their results to the window's thread).

#include "app_test_support.h"

#include <QApplication>
#include <QLineEdit>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <mail/endpoint.h>

namespace shelfwise::app::testing {

inline Config verified_card(const std::string& number, const std::string& last_status = "success") {
    return Config{{"card_number", number},
                  {"password", "token"},
                  {"connection_status", "verified"},
                  {"last_status", last_status}};
}

inline Config profile(const std::string& name, Config users, bool watched, const std::string& keyword = "") {
    return Config{{"name", name},
                  {"target_url", "https://" + name + ".example.jp/licsxp-opac/WOpacMnuTopInitAction.do"},
                  {"users", std::move(users)},
                  {"monitor_enabled", watched},
                  {"subject_keyword", keyword},
                  {"wait_time_minutes", 0}};
}

// Puts the profiles into the window's configuration with `active` as the active one, and the mail
// account (the password protected as the configuration keeps it).
inline void set_profiles(ShelfwiseApp& app,
                         std::vector<Config> profiles,
                         const std::string& active,
                         const std::string& gmail_id,
                         const std::string& gmail_password) {
    Config libraries = Config::array();
    for (auto& p : profiles)
        libraries.push_back(std::move(p));
    app.context().config["libraries"] = std::move(libraries);
    app.context().config_manager->hydrate_root_from_active_library(app.context().config, active);
    app.context().config["email"] =
        Config{{"gmail_id", gmail_id},
               {"gmail_password", app.context().config_manager->get_encrypted_password(gmail_password)},
               {"result_email", ""},
               {"send_result_email", false}};
    app.refresh_ui_by_status();
}

// Links opened through the window, recorded instead of starting a browser.
struct OpenedLinks {
    std::mutex mutex;
    std::vector<std::string> urls;
    bool succeed = true;

    std::function<bool(const std::string&)> hook() {
        return [this](const std::string& url) {
            std::lock_guard lock(mutex);
            urls.push_back(url);
            return succeed;
        };
    }
};

// Runs the event loop until done() or the limit; gives done().
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline QLineEdit* entry(ShelfwiseApp& app, const char* name) {
    return app.findChild<QLineEdit*>(name);
}

inline bool log_has(const ShelfwiseApp& app, const std::string& part) {
    for (const auto& l : shown_lines(app))
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

inline int log_count(const ShelfwiseApp& app, const std::string& part) {
    int n = 0;
    for (const auto& l : shown_lines(app))
        n += l.find(part) != std::string::npos;
    return n;
}

// A configuration file that holds only the defaults: the window then starts as after its set-up
// (no first-run wizard).
inline void write_default_config(const TempDataFolder& folder) {
    std::filesystem::create_directories(folder.data());
    std::ofstream(folder.data() / "config.json") << "{}";
}

// An endpoint where nothing listens: a monitor started against it never reaches a server.
inline mail::Endpoint closed_endpoint() {
    return mail::Endpoint{"127.0.0.1", 9, ""};
}

} // namespace shelfwise::app::testing
