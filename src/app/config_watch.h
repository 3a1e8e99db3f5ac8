// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// ConfigFileWatch: the window follows config.json on disk. When another process (a command-line
// check, a scheduled run) saves it, the window takes in what that process changed, keeping the
// user's own edits that are not saved yet; while a run goes it waits for the run's end.

#include <functional>
#include <string>
#include <utility>

class QFileSystemWatcher;
class QTimer;
class QWidget;

namespace shelfwise::app {

struct AppContext;
class LibraryProfiles;
class LibraryTab;
class RunCoordinator;

// What the watch asks of the window around it.
struct ConfigWatchHost {
    // The window: its watcher and timer are its children, the mail entries are found in it by name.
    QWidget* window = nullptr;
    std::function<void(const std::string& line)> log;
    std::function<void()> refresh_status;
};

class ConfigFileWatch {
public:
    // Starts watching at once.
    ConfigFileWatch(AppContext& context,
                    RunCoordinator& runs,
                    LibraryTab& library_tab,
                    LibraryProfiles& profiles,
                    ConfigWatchHost host);
    ConfigFileWatch(const ConfigFileWatch&) = delete;
    ConfigFileWatch& operator=(const ConfigFileWatch&) = delete;

    // A run has ended: a change that waited for it is taken in shortly.
    void run_ended();

private:
    void take_in_changes();

    AppContext& context_;
    RunCoordinator& runs_;
    LibraryTab& library_tab_;
    LibraryProfiles& profiles_;
    ConfigWatchHost host_;
    QFileSystemWatcher* watcher_ = nullptr; // owned by the window
    QTimer* settle_timer_ = nullptr;        // owned by the window
    bool changes_pending_ = false;
    std::pair<long long, long long> file_seen_{-1, -1}; // modification time and size looked at last
};

} // namespace shelfwise::app
