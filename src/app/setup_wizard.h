// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The set-up wizard: four modal steps (library name, login address, card number, password), then
// the values stored as a profile with one card and saved at once. Below it, the step dialog (one
// value per modal dialog, with an optional validator) and the two validators of the wizard's name
// and address steps.

#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include <app/ui_style.h>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace shelfwise::app {

struct AppContext;
class LibraryProfiles;
class LibraryTab;
class SettingsSaver;
struct SetupStep;

// What the wizard asks of the window around it.
struct SetupWizardHost {
    QWidget* window = nullptr; // parent of the dialogs
    std::function<void()> refresh_status;
    std::function<void()> show_library_tab; // where the user goes on after the set-up
};

class SetupWizard {
public:
    SetupWizard(AppContext& context,
                LibraryTab& library_tab,
                LibraryProfiles& profiles,
                SettingsSaver& saver,
                SetupWizardHost host);
    SetupWizard(const SetupWizard&) = delete;
    SetupWizard& operator=(const SetupWizard&) = delete;

    // The その他 tab's button: refused while a run goes.
    void start();
    // The four steps; initial (the first start without a configuration) replaces every profile.
    void run(bool initial);

private:
    std::optional<std::string> show_step(const SetupStep& step);
    bool is_default_empty_library_config() const;
    void apply(const std::string& library_name,
               const std::string& target_url,
               const std::string& card_number,
               const std::string& password,
               bool initial);

    AppContext& context_;
    LibraryTab& library_tab_;
    LibraryProfiles& profiles_;
    SettingsSaver& saver_;
    SetupWizardHost host_;
};

// ==== Records ====================================================================================

// What a validator makes of the trimmed input: the value to use, and an error text (empty when
// the input is accepted).
struct SetupValidation {
    std::string value;
    std::string error;
};
using SetupValidator = std::function<SetupValidation(const std::string&)>;

// One step of the wizard.
struct SetupStep {
    std::string title;
    std::string heading;
    std::string message;
    std::string initial_value;
    bool password = false;
    std::string note;
    std::string submit_label = "次へ";
    SetupValidator validator;
};

// ==== Operations =================================================================================

// Trimmed and cut to 24 characters; never an error.
SetupValidation validate_setup_library_name(const std::string& value);
// Corrected by the typo table; an error when it does not begin with "http://" or "https://".
SetupValidation validate_setup_library_url(const std::string& value);

// The dialog of one step. accepted_value() is set once the step was submitted and accepted.
class SetupInputDialog : public QDialog {
public:
    SetupInputDialog(const SetupStep& step, const UiColors& colors, QWidget* parent);

    // The submit action (the forward button and Enter): trims, checks, closes on success.
    void submit();
    const std::optional<std::string>& accepted_value() const { return accepted_; }

    QLineEdit* entry() const { return entry_; }
    QLabel* error_label() const { return error_; }
    QPushButton* submit_button() const { return submit_; }
    QPushButton* cancel_button() const { return cancel_; }
    QCheckBox* show_password_box() const { return show_password_; }

private:
    SetupStep step_;
    QLineEdit* entry_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* submit_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QCheckBox* show_password_ = nullptr;
    std::optional<std::string> accepted_;
};

} // namespace shelfwise::app
