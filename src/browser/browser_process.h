// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Finding and starting a Chromium-family browser with its debugging pipe on descriptors 3 and 4.
// No debugging port is ever opened. Each start gets a fresh profile folder, removed again once
// the browser has ended.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <platform/process.h>

namespace shelfwise::browser {

struct LaunchOptions {
    std::string executable;        // path of the browser; empty: find_browser_executable()
    bool headless = true;          // false shows the browser's window
    int slow_mo_ms = 0;            // pause before each page action, for watching a run
    std::vector<std::string> args; // extra command-line arguments
    int launch_timeout_ms = 30000; // until the browser answers its first command
};

// The names a browser goes by on PATH, in the order they are preferred.
std::vector<std::string> browser_program_names();
// Standard places of Edge, Chrome and Chromium on this system, in the order they are preferred.
std::vector<std::filesystem::path> standard_browser_locations();
// The first executable among `configured` (when non-empty), the standard places and the PATH
// names msedge, google-chrome, google-chrome-stable, chromium, chromium-browser.
std::optional<std::filesystem::path> find_browser_executable(const std::string& configured = {});

// The command line (without the executable) for a start with these options and profile folder.
std::vector<std::string> browser_arguments(const LaunchOptions& options, const std::filesystem::path& profile);

class BrowserProcess {
public:
    // Starts the browser; fails with AppError naming the executable when it cannot be started.
    explicit BrowserProcess(const LaunchOptions& options);
    // Ends the browser (its whole process group), reaps it and removes the profile folder.
    ~BrowserProcess();
    BrowserProcess(const BrowserProcess&) = delete;
    BrowserProcess& operator=(const BrowserProcess&) = delete;

    platform::ProcessId pid() const { return child_ ? child_->id() : 0; }
    // Our end of the debugging pipe; the Connection takes it over.
    platform::PipeChannel take_pipe();
    const std::filesystem::path& profile_dir() const { return profile_dir_; }
    // The last part of what the browser wrote on standard error (for launch failures).
    std::string stderr_tail() const;

    // Waits up to grace_ms for the browser to exit by itself, then kills its process group.
    // Reaps the process and removes the temporary folder. Safe to call more than once.
    void terminate(int grace_ms);
    // Reaps the process when it has already exited; true when it is gone.
    bool reap_if_exited();

private:
    std::unique_ptr<platform::ChildProcess> child_;
    std::filesystem::path root_dir_; // temporary folder holding the profile and the stderr file
    std::filesystem::path profile_dir_;
};

} // namespace shelfwise::browser
