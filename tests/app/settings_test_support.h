// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Pieces of the library-settings tests: configuration files written through the store, typing
// into entries, and a driver that answers the set-up wizard's modal step dialogs.

#include "app_test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <app/setup_wizard.h>
#include <foundation/config_manager.h>

namespace shelfwise::app::testing {

struct CardSpec {
    std::string number;
    std::string password;
    const char* connection = "unverified"; // nullptr: no connection_status at all
    const char* last = nullptr;            // last_status, nullptr: absent
};

struct ProfileSpec {
    std::string name;
    std::string url;
    std::vector<CardSpec> cards;
    bool monitor = false;
    std::string keyword = "予約資料がご用意できました";
    long long wait = 0;
};

// config.json in the current data folder with these profiles, the first one active; the mail
// section may carry an app password.
inline void write_profiles(const std::vector<ProfileSpec>& profiles, const std::string& gmail_password = {}) {
    ConfigManager store;
    Config config = store.load_config();
    Config libraries = Config::array();
    for (const auto& p : profiles) {
        Config users = Config::array();
        for (const auto& c : p.cards) {
            Config card{{"card_number", c.number}, {"password", store.get_encrypted_password(c.password)}};
            if (c.connection)
                card["connection_status"] = c.connection;
            if (c.last)
                card["last_status"] = c.last;
            users.push_back(card);
        }
        libraries.push_back(Config{{"name", p.name},
                                   {"target_url", p.url},
                                   {"users", users},
                                   {"monitor_enabled", p.monitor},
                                   {"subject_keyword", p.keyword},
                                   {"wait_time_minutes", p.wait}});
    }
    config["libraries"] = libraries;
    store.hydrate_root_from_active_library(config, profiles.front().name);
    if (!gmail_password.empty()) {
        config["email"]["gmail_id"] = "someone@example.com";
        config["email"]["gmail_password"] = store.get_encrypted_password(gmail_password);
    }
    ASSERT_TRUE(store.save_config(config));
}

// The file as stored.
inline Config stored_config() {
    ConfigManager store;
    std::ifstream in(store.config_path());
    return Config::parse(in);
}

inline std::vector<std::string> profile_names(const Config& config) {
    std::vector<std::string> names;
    for (const auto& p : config["libraries"])
        names.push_back(p.value("name", ""));
    return names;
}

inline const Config* profile_named(const Config& config, const std::string& name) {
    for (const auto& p : config["libraries"])
        if (p.value("name", "") == name)
            return &p;
    return nullptr;
}

inline std::vector<std::string> card_numbers(const Config& users) {
    std::vector<std::string> numbers;
    for (const auto& c : users)
        numbers.push_back(c.value("card_number", ""));
    return numbers;
}

inline std::vector<std::string> listbox_lines(const ShelfwiseApp& app) {
    std::vector<std::string> lines;
    for (int i = 0; i < app.library_tab().user_listbox->count(); ++i)
        lines.push_back(app.library_tab().user_listbox->item(i)->text().toStdString());
    return lines;
}

// Replaces an entry's text and releases a key in it, as typing does (change tracking listens to
// key releases; QTest types only ASCII, so the text itself is set).
inline void type_into(QLineEdit* entry, const QString& text) {
    entry->setFocus();
    entry->setText(text);
    QTest::keyClick(entry, Qt::Key_End);
}

inline void select_card_rows(ShelfwiseApp& app, const std::vector<int>& rows) {
    app.library_tab().user_listbox->clearSelection();
    for (int r : rows)
        app.library_tab().user_listbox->item(r)->setSelected(true);
}

// Answers the wizard's step dialogs in order. Each answer may look at the dialog first (and take
// its screenshot); then it either types a value and submits, or cancels.
class WizardDriver {
public:
    struct Step {
        std::string value;
        bool cancel = false;
        std::string screenshot = {}; // file name without extension; empty: none
        std::function<void(SetupInputDialog&)> inspect = {};
        bool press_enter = false; // submit with the Enter key instead of the forward button
    };

    explicit WizardDriver(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(20);
    }

    // The dialog title of every answer given, in order.
    const std::vector<std::string>& titles() const { return titles_; }
    bool done() const { return steps_.empty(); }

private:
    void poll() {
        auto* dialog = dynamic_cast<SetupInputDialog*>(QApplication::activeModalWidget());
        if (!dialog || steps_.empty() || !dialog->isVisible())
            return;
        Step step = steps_.front();
        steps_.pop_front();
        titles_.push_back(dialog->windowTitle().toStdString());
        if (step.inspect)
            step.inspect(*dialog);
        if (step.cancel) {
            dialog->cancel_button()->click();
            return;
        }
        dialog->entry()->setText(QString::fromStdString(step.value));
        if (!step.screenshot.empty())
            save_screenshot(*dialog, step.screenshot);
        if (step.press_enter)
            QTest::keyClick(dialog->entry(), Qt::Key_Return);
        else
            dialog->submit_button()->click();
    }

    std::deque<Step> steps_;
    std::vector<std::string> titles_;
    QTimer timer_;
};

} // namespace shelfwise::app::testing
