// SPDX-License-Identifier: GPL-3.0-or-later
#include "app_entry.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include <app/main_window.h>
#include <platform/platform.h>

namespace shelfwise::app {
namespace {

void show_top_most_warning(const std::string& title, const std::string& text) {
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(title), QString::fromStdString(text));
    box.addButton("OK", QMessageBox::AcceptRole);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
}

} // namespace

std::string single_instance_name() {
    // A mutex in the "Global\" namespace is seen by every session of the machine; elsewhere the
    // name becomes a lock file in the data folder, where a backslash has no place.
    constexpr bool windows_names = std::filesystem::path::preferred_separator == L'\\';
    return windows_names ? "Global\\Shelfwise_App_Mutex_v1" : "Shelfwise_App_Mutex_v1";
}

int run_shelfwise(int argc, char** argv, const EntryHooks& hooks) {
    // Tests enter here inside a process that already has its application object.
    std::optional<QApplication> application;
    if (!QCoreApplication::instance())
        application.emplace(argc, argv);
    const auto warn = hooks.show_startup_warning ? hooks.show_startup_warning : show_top_most_warning;

    platform::set_application_identity("shelfwise.v1");

    // Held until the process ends, so the name exists exactly as long as this instance runs.
    static std::unique_ptr<platform::SingleInstanceGuard> guard;
    guard = std::make_unique<platform::SingleInstanceGuard>(single_instance_name());
    if (!guard->acquired()) {
        guard.reset();
        warn(STARTUP_ERROR_TITLE, ALREADY_RUNNING_TEXT);
        return 0;
    }

    int status = 0;
    try {
        // Never destroyed: its destructor would wait for a run still in progress, while closing
        // ends the process at once and cuts such a run off.
        auto* window = new ShelfwiseApp;
        window->run();
    } catch (const std::exception& e) {
        // The store could not read or make its key file: nothing can work without it.
        warn(STARTUP_ERROR_TITLE, e.what());
        status = 1;
    }
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace shelfwise::app
