// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// EmailTab: the メール設定 tab. The mail account the monitor signs in with and its connection
// test, the result-mail switch and recipient, the hint on app passwords, and the entry corrections
// and switches of that tab. Below it, the tab's rules that need no window: the form of an address,
// the correction of common typing slips in one, and the explanation shown when the mail connection
// test fails.

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <mail/endpoint.h>

class QPushButton;

namespace shelfwise::mail {
class MonitorClock;
}

namespace shelfwise::app {

struct AppContext;
class RunCoordinator;

// What the mail tab asks of the window around it.
struct EmailTabHost {
    std::function<void()> mark_dirty;             // a setting changed
    std::function<bool()> setting_change_blocked; // true (and said) while a run is going
    std::function<void()> save_settings;          // the tab's 設定を保存
    std::function<void(const std::string& url, const std::string& label)> open_link;
    std::optional<mail::Endpoint> imap_endpoint;       // default: the provider's IMAP server
    std::shared_ptr<mail::MonitorClock> monitor_clock; // default: the real clock
};

class EmailTab : public QWidget {
public:
    static inline const std::string GMAIL_APP_PASSWORD_HELP_URL = "https://support.google.com/accounts/answer/185833";

    EmailTab(AppContext& context, RunCoordinator& runs, EmailTabHost host, QWidget* parent = nullptr);

    // The mail entries and the result-mail switch from the configuration's mail section.
    void show_settings();
    // The connection test with the entered account, on a worker; refused while a run is going.
    void test_connection();
    // The address entries with common typing slips corrected (a correction marks the settings changed).
    void normalize_entries();

    QPushButton* test_email_button = nullptr;
    QPushButton* save_email_button = nullptr;

private:
    void normalize_entry(const char* name);
    void toggle_result_email_ui();
    void toggle_password_visibility();
    void run_connection_test(const std::string& address, const std::string& password);
    void finish_connection_test(bool success, const std::string& message);

    AppContext& context_;
    RunCoordinator& runs_;
    EmailTabHost host_;
};

// A provider domain as it is often typed with its dots left out ("gmailcom") and as it is meant.
struct EmailDomainTypo {
    std::string typed;   // compared without regard to letter case
    std::string correct; // written as lower case with its dots
};

// The six common provider domains the correction knows, in the order they are tried.
const std::vector<EmailDomainTypo>& email_domain_typos();

// The whole text is "[^@\s]+@[^@\s]+\.[^@\s]+".
bool is_valid_email_address(const std::string& text);

// Every white-space character removed (ideographic spaces included), then the first typo of
// email_domain_typos() that the text ends in (as "@" + typed) replaced by "@" + correct. Gives the
// result and whether it differs from the text received.
std::pair<std::string, bool> normalize_email_address(const std::string& text);

// The text of the dialog shown for a failed mail connection test: heading, the failure without its
// level tag, and the points worth checking for that kind of failure.
std::string format_email_connection_error(const std::string& message);

// The example address of the format warning.
inline constexpr const char* EXAMPLE_EMAIL_ADDRESS = "example@gmail.com";

} // namespace shelfwise::app
