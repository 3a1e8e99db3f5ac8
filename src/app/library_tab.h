// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// LibraryTab: the 図書館設定 tab. Its controls (the profile drop-down and its buttons, the login
// URL, the card entries and buttons, the library's mail watch, the card listbox and the footer
// with the save feedback), the cards of the active profile (listbox, choosing, adding, updating,
// deleting and moving cards; changes stay in memory until the next save) and the drop-down's
// names. The profiles themselves (LibraryProfiles), saving (SettingsSaver) and the connection test
// (CardConnectionCheck) are parts the main window owns: the tab asks for them through LibraryTabHost.
//
// The root "users" of the configuration is the active profile's card list; the tab edits it there.

#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace shelfwise::app {

struct AppContext;
class RunCoordinator;

// Calls on_release for every key released in widget, whether or not the key edited anything.
void watch_key_release(QWidget* widget, std::function<void()> on_release);

// What the library tab asks of the window around it.
struct LibraryTabHost {
    std::function<void()> mark_dirty;             // a setting changed
    std::function<void()> refresh_status;         // the configuration's cards changed
    std::function<bool()> setting_change_blocked; // true (and said) while a run is going
    // The controls' requests.
    std::function<void(const std::string& name)> select_library;
    std::function<void()> add_library;
    std::function<void()> update_library;
    std::function<void()> delete_library;
    std::function<void()> check_connections;
    std::function<void()> save_settings;
    std::function<void()> url_edited;
};

class LibraryTab : public QWidget {
public:
    LibraryTab(AppContext& context, RunCoordinator& runs, LibraryTabHost host, QWidget* parent = nullptr);

    // --- the profile drop-down --------------------------------------------------------------
    std::string combo_text() const;
    void set_combo_text(const std::string& name);
    // The drop-down's list from the configuration's profiles; the text shown stays.
    void set_combo_values();

    // --- the cards of the active profile ----------------------------------------------------
    void update_user_list();
    // Selected rows of the card listbox, in listbox order.
    std::vector<long> selected_card_positions() const;
    void add_user();
    void update_user();
    void delete_user();
    void move_user_up();
    void move_user_down();
    // Why a card failed its last check this session (its row's tooltip); none: it passed.
    void set_check_cause(const std::string& card_number, const std::optional<std::string>& cause);

    // The card chosen in the listbox (a position in the root "users").
    std::optional<long> selected_user_index;

    // The profile and its login URL.
    QComboBox* library_name_combo = nullptr;
    QPushButton* add_library_button = nullptr;
    QPushButton* update_library_button = nullptr;
    QPushButton* delete_library_button = nullptr;
    QLineEdit* target_url_entry = nullptr;
    // The card entries.
    QLineEdit* card_number_entry = nullptr;
    QLineEdit* password_entry = nullptr;
    QCheckBox* show_password_button = nullptr;
    // What is done with them.
    QPushButton* add_user_button = nullptr;
    QPushButton* update_user_button = nullptr;
    QPushButton* delete_user_button = nullptr;
    QPushButton* test_all_button = nullptr;
    // The library's mail watch.
    QCheckBox* library_monitor_switch = nullptr;
    QLineEdit* subject_keyword_entry = nullptr;
    QLineEdit* wait_time_entry = nullptr;
    // The library's automatic extension.
    QCheckBox* auto_extend_switch = nullptr;
    QLineEdit* auto_extend_days_entry = nullptr;
    // The card listbox and its order.
    QListWidget* user_listbox = nullptr;
    QPushButton* move_user_up_button = nullptr;
    QPushButton* move_user_down_button = nullptr;
    // The footer.
    QLabel* save_feedback_label = nullptr;
    QPushButton* save_user_button = nullptr;

private:
    void build();
    void connect_controls();
    void on_user_list_click();
    void show_card_in_entries(long index);
    void move_user(int step);
    void toggle_password_visibility();
    bool blocked();

    AppContext& context_;
    RunCoordinator& runs_;
    LibraryTabHost host_;
    std::map<std::string, std::string> card_check_causes_; // by card number
};

} // namespace shelfwise::app
