// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Which browser the site automation drives, making sure one is present before a run, and
// starting it. Microsoft Edge is preferred where Windows installs it; Chrome and Chromium in their
// standard places and on PATH follow. The configuration key `browser_path` (stored only, never
// edited in the window) may name an executable, which then comes first.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <browser/browser.h>

namespace shelfwise {

using LogCallback = std::function<void(const std::string&)>;

// The user agent of the fetch run and the connection test.
inline constexpr const char* FETCH_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";

// The longest temporary folder path (bytes) with which Chromium still starts on Linux: its
// singleton socket ".org.chromium.Chromium.XXXXXX/SingletonSocket" goes below it, and a socket's
// path holds 107 bytes.
inline constexpr std::size_t TEMP_FOLDER_PATH_LIMIT = 62;

inline constexpr const char* BROWSER_LAUNCH_FAILED_MESSAGE =
    "Microsoft Edge も自動操作用のブラウザ（Chrome / Chromium）も起動できませんでした。"
    "Microsoft Edge を最新の状態に更新してから、もう一度実行してください。";
inline constexpr const char* BROWSER_INSTALL_FAILED_MESSAGE =
    "自動操作用ブラウザのインストールに失敗しました。Microsoft Edge または Chromium をインストールしてから、"
    "もう一度実行してください。";
inline constexpr const char* BROWSER_NOT_FOUND_WARNING =
    "[WARN] 自動操作用のブラウザ（Microsoft Edge / Chrome / Chromium）が見つかりませんでした";

inline constexpr int BROWSER_INSTALL_TIMEOUT_SECONDS = 600;

struct BrowserSetup {
    std::string browser_path; // the configuration's `browser_path`, or empty
    // Where to look; empty means the standard places (Edge's two program folders, Chrome,
    // Chromium) and then PATH.
    std::vector<std::filesystem::path> search_locations;
    bool search_path_variable = true;
    // The installer run when no browser is found; empty means this platform's own (the system's
    // package manager installing Edge on Windows; none elsewhere).
    std::vector<std::string> installer_command;
    int installer_timeout_ms = BROWSER_INSTALL_TIMEOUT_SECONDS * 1000;
};

// The setup a run uses: the `browser_path` key of the configuration, the rest default.
BrowserSetup browser_setup_from_config(const nlohmann::ordered_json& config);

// Every usable browser executable in the order they are tried.
std::vector<std::filesystem::path> browser_candidates(const BrowserSetup& setup = {});

// The installer of this platform, empty where there is none.
std::vector<std::string> platform_browser_installer();
// The line telling the user how to install a browser by hand.
std::string manual_browser_install_line();

// True when a browser is available, found or just installed; false when installing failed.
// Every line goes to `log` when given, and to the console.
bool ensure_browser_installed(const LogCallback& log = {}, const BrowserSetup& setup = {});

// The line that says the temporary folder's path is too long for the browser, with the path and
// the limit; empty when it is not (and always on Windows).
std::string temp_folder_too_long_line();

// Starts a browser (the first candidate that starts): headless or with its window shown, with a
// pause of slow_mo_ms before each action (only when non-zero) and extra arguments (only when
// given). Fails with BROWSER_LAUNCH_FAILED_MESSAGE when none starts.
std::unique_ptr<browser::Browser> launch_browser(bool headless = true,
                                                 int slow_mo_ms = 0,
                                                 const std::vector<std::string>& args = {},
                                                 const BrowserSetup& setup = {});

} // namespace shelfwise
