// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// LibraryProfiles: the library profiles of the configuration as the 図書館設定 tab shows them:
// the profiles made at the start, choosing one, adding, updating and deleting profiles, and which
// profile the form edits.
//
// The root "users" is the active profile's card list (the JSON value cannot be shared, so it is
// folded back into the profile before anything reads the profiles' own lists).

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace shelfwise::app {

struct AppContext;
class LibraryTab;
class RunCoordinator;
class SettingsSaver;

// What the profiles ask of the window around them.
struct LibraryProfilesHost {
    QWidget* window = nullptr; // parent of the dialogs
    std::function<void(const std::string& line, bool error, const std::string& tag)> log;
    // True while the window is still being filled at its start.
    std::function<bool()> initializing;
    std::function<void()> refresh_status;
    // The mail monitor watches the profiles as they were when it started; it follows every saved change.
    std::function<void()> apply_mail_monitor;
};

class LibraryProfiles {
public:
    LibraryProfiles(AppContext& context,
                    RunCoordinator& runs,
                    LibraryTab& library_tab,
                    SettingsSaver& saver,
                    LibraryProfilesHost host);
    LibraryProfiles(const LibraryProfiles&) = delete;
    LibraryProfiles& operator=(const LibraryProfiles&) = delete;

    // At the start: a configuration without profiles gets one made from its root keys; the first
    // profile (the one active at the last save) is chosen.
    void load();
    // The profile of this name made the active one and shown on the tab (refused while a run goes,
    // unless the window is being filled).
    void select(const std::string& name);
    // The tab's 追加, 更新 and 削除.
    void add();
    void update();
    void remove();

    // Root "users" back into the active profile (the two are one list for the user).
    void fold_cards_into_active_profile();
    // The profile the form edits as it was named when chosen or last taken over; none at first.
    const std::optional<std::string>& selected_name() const { return selected_name_; }
    // The form was taken over as the profile of this name.
    void taken_over_as(const std::string& name);
    // Another process renamed the active profile: the form follows unless it edits another.
    void follow_rename(const std::string& old_name, const std::string& new_name);
    // True after a deletion emptied the form for a name no profile has: root "users" is then a
    // list of its own, not the active profile's.
    bool cards_detached() const { return cards_detached_; }
    // Root "users" belongs to the active profile again.
    void attach_cards() { cards_detached_ = false; }

private:
    void log(const std::string& line, bool error = false, const std::string& tag = {});

    AppContext& context_;
    RunCoordinator& runs_;
    LibraryTab& library_tab_;
    SettingsSaver& saver_;
    LibraryProfilesHost host_;
    std::optional<std::string> selected_name_;
    bool cards_detached_ = false;
};

} // namespace shelfwise::app
