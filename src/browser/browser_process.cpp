// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser_process.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <thread>

#include <foundation/errors.h>
#include <platform/platform.h>

namespace shelfwise::browser {

namespace fs = std::filesystem;

std::vector<fs::path> standard_browser_locations() {
    std::vector<fs::path> places;
    for (const char* variable : {"ProgramFiles(x86)", "ProgramFiles"}) {
        if (const char* base = std::getenv(variable); base && *base) {
            places.push_back(fs::path(base) / "Microsoft" / "Edge" / "Application" / "msedge.exe");
        }
    }
    for (const char* place : {"/opt/microsoft/msedge/msedge",
                              "/opt/google/chrome/chrome",
                              "/usr/bin/google-chrome",
                              "/usr/bin/google-chrome-stable",
                              "/usr/bin/chromium",
                              "/usr/bin/chromium-browser",
                              "/snap/bin/chromium"}) {
        places.emplace_back(place);
    }
    return places;
}

std::vector<std::string> browser_program_names() {
    return {"msedge", "google-chrome", "google-chrome-stable", "chromium", "chromium-browser"};
}

std::optional<fs::path> find_browser_executable(const std::string& configured) {
    if (!configured.empty()) {
        if (platform::is_executable_file(platform::path_from_utf8(configured))) {
            return platform::path_from_utf8(configured);
        }
    }
    for (const auto& place : standard_browser_locations()) {
        if (platform::is_executable_file(place)) {
            return place;
        }
    }
    for (const auto& folder : platform::program_search_folders()) {
        for (const auto& name : browser_program_names()) {
            const fs::path candidate = folder / platform::executable_file_name(name);
            if (platform::is_executable_file(candidate)) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

std::vector<std::string> browser_arguments(const LaunchOptions& options, const fs::path& profile) {
    std::vector<std::string> args = {
        "--remote-debugging-pipe",
        "--user-data-dir=" + platform::path_to_utf8(profile),
        // The browser's own background traffic stays off: it only fails on locked-down machines
        // and the user gains privacy from it.
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-default-apps",
        "--disable-gpu",
        "--disable-dev-shm-usage",
        "--password-store=basic",
        "--use-mock-keychain",
        // Work a driven browser never needs: extension processes, crash reports, translation
        // offers, a cache of left pages; and a page that is not in front keeps its timers at
        // full pace, as headless pages are never in front.
        "--disable-extensions",
        "--disable-component-extensions-with-background-pages",
        "--disable-breakpad",
        "--disable-back-forward-cache",
        "--disable-background-timer-throttling",
        "--disable-backgrounding-occluded-windows",
        "--disable-renderer-backgrounding",
        "--disable-features=Translate,MediaRouter,OptimizationHints",
    };
    if (options.headless) {
        args.push_back("--headless=new");
        args.push_back("--hide-scrollbars");
        args.push_back("--mute-audio");
    }
    if (platform::is_running_as_root()) {
        args.push_back("--no-sandbox"); // the sandbox refuses to run as root
    }
    for (const auto& extra : options.args) {
        args.push_back(extra);
    }
    if (options.headless) {
        // Every page is made in a context of its own: a first tab would only start a page
        // process nobody uses, while the browser starts and the first card's page is made.
        args.push_back("--no-startup-window");
    } else {
        args.push_back("about:blank");
    }
    return args;
}

BrowserProcess::BrowserProcess(const LaunchOptions& options) {
    std::string executable = options.executable;
    if (executable.empty()) {
        auto found = find_browser_executable();
        if (!found) {
            throw AppError("No Chromium-family browser was found");
        }
        executable = platform::path_to_utf8(*found);
    }
    try {
        // The creator's id in the name lets a later run tell a folder left by a killed run apart
        // from one in use.
        root_dir_ = platform::create_temporary_folder("shelfwise-browser-" +
                                                      std::to_string(platform::current_process_id()) + "-");
    } catch (const std::system_error& e) {
        throw AppError("Cannot create a temporary browser profile folder: " + e.code().message());
    }
    profile_dir_ = root_dir_ / "profile";
    std::error_code ec;
    fs::create_directory(profile_dir_, ec);

    platform::SpawnOptions spawn;
    spawn.executable = platform::path_from_utf8(executable);
    spawn.args = browser_arguments(options, profile_dir_);
    spawn.stderr_file = root_dir_ / "stderr.log";
    spawn.debugging_pipe = true;
    try {
        child_ = std::make_unique<platform::ChildProcess>(spawn);
    } catch (const std::system_error& e) {
        fs::remove_all(root_dir_, ec);
        root_dir_.clear();
        throw AppError("Cannot start the browser " + executable + ": " + e.code().message());
    }
}

BrowserProcess::~BrowserProcess() {
    terminate(0);
}

platform::PipeChannel BrowserProcess::take_pipe() {
    return child_ ? child_->take_pipe() : platform::PipeChannel();
}

std::string BrowserProcess::stderr_tail() const {
    std::ifstream in(root_dir_ / "stderr.log", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > 2000) {
        text = text.substr(text.size() - 2000);
    }
    return text;
}

bool BrowserProcess::reap_if_exited() {
    return !child_ || child_->has_exited();
}

void BrowserProcess::terminate(int grace_ms) {
    if (child_) {
        child_->wait_for_exit(grace_ms);
        // Also ends helpers of the browser (renderers, zygote) that outlive their parent for a
        // moment and would still write into the profile.
        child_->kill_group();
    }
    if (!root_dir_.empty()) {
        std::error_code ec;
        for (int attempt = 0; attempt < 20; ++attempt) {
            fs::remove_all(root_dir_, ec);
            if (!fs::exists(root_dir_, ec)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        root_dir_.clear();
    }
}

} // namespace shelfwise::browser
