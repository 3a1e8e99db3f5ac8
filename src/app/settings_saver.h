// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// SettingsSaver: the settings as the user edits and saves them on the 図書館設定 and メール設定
// tabs. The unsaved-changes flag and its mark in the window title, the save feedback beside both
// save buttons (and its return to "idle"), the guard against changes while a run goes, taking the
// typed values over into the configuration, and the save of both tabs' 設定を保存.

#include <functional>
#include <optional>
#include <string>

class QTimer;
class QWidget;

namespace shelfwise::app {

struct AppContext;
class EmailTab;
class LibraryTab;
class RunCoordinator;

// What the saver asks of the window around it.
struct SettingsSaverHost {
    // The window: parent of the dialogs, the title that carries the unsaved mark, and where the
    // mail tab's entries are found by name.
    QWidget* window = nullptr;
    std::function<void(const std::string& line, bool error, const std::string& tag)> log;
    // True while the window is still being filled at its start (no change is the user's then).
    std::function<bool()> initializing;
    // The profile the form edits, as it was named before the edits (none: the configuration's).
    std::function<std::optional<std::string>()> edited_profile;
    // The form was taken over as the profile of this name.
    std::function<void(const std::string& name)> profile_taken_over;
    // After a successful save of the button: the status and the mail monitor follow.
    std::function<void()> after_save;
};

class SettingsSaver {
public:
    // The QTimer that returns the feedback to "idle" is a child of the window, found by this name.
    static constexpr const char* FEEDBACK_RESET_TIMER_NAME = "save_feedback_reset_timer";

    SettingsSaver(AppContext& context,
                  RunCoordinator& runs,
                  LibraryTab& library_tab,
                  EmailTab& email_tab,
                  SettingsSaverHost host);
    SettingsSaver(const SettingsSaver&) = delete;
    SettingsSaver& operator=(const SettingsSaver&) = delete;

    // --- the unsaved-changes flag -----------------------------------------------------------
    bool is_dirty() const { return dirty_; }
    // A user's change: the flag, the title's mark and the "unsaved" feedback (none while the
    // window is being filled or a run goes).
    void mark_dirty();
    // Saved: flag and title mark cleared, the "saved" feedback, returning to "idle" later.
    void mark_saved(const std::string& message = "設定を保存しました");
    // The flag cleared, the title and the feedback left as they are.
    void clear_dirty() { dirty_ = false; }
    // The flag and the title's mark cleared, the feedback left as it is.
    void clear_unsaved_mark();

    // --- the save feedback ------------------------------------------------------------------
    // state: "idle", "unsaved", "saving", "saved", "error"; an empty message leaves the labels.
    void show_feedback(const std::string& state = "idle", const std::string& message = "");
    // The feedback returns to "idle" after a while; only the latest request counts.
    void reset_feedback_later();

    // --- guard, taking over and saving ------------------------------------------------------
    // True, with the line that says so, while a run is going.
    bool setting_change_blocked();
    // The typed values (both tabs) checked, corrected and taken over into the configuration and
    // the scraper; false (with the dialog or the line that says why) when they cannot be.
    bool take_over_form();
    // The 設定を保存 of both tabs: take over, save, feedback; true when saved.
    bool save();

private:
    void set_window_title_unsaved(bool unsaved);
    void configure_save_buttons(const std::optional<std::string>& text = std::nullopt,
                                const std::optional<std::string>& state = std::nullopt,
                                const std::optional<std::string>& color = std::nullopt,
                                const std::optional<std::string>& hover = std::nullopt);
    void log(const std::string& line, bool error = false, const std::string& tag = {});

    AppContext& context_;
    RunCoordinator& runs_;
    LibraryTab& library_tab_;
    EmailTab& email_tab_;
    SettingsSaverHost host_;
    bool dirty_ = false;
    QTimer* feedback_reset_timer_ = nullptr; // owned by the window
};

} // namespace shelfwise::app
