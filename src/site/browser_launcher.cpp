// SPDX-License-Identifier: GPL-3.0-or-later
#include "browser_launcher.h"

#include <iostream>
#include <set>

#include <foundation/debug_logger.h>
#include <foundation/errors.h>
#include <foundation/text.h>
#include <platform/browser_install.h>
#include <platform/platform.h>
#include <platform/process.h>

namespace shelfwise {

namespace fs = std::filesystem;

namespace {

void report(const LogCallback& log, const std::string& line) {
    // The console gets the line even without a callback. std::endl flushes, so the notice about a
    // long setup is visible before the installer blocks.
    std::cout << line << std::endl;
    if (log) {
        log(line);
    }
}

std::string rule() {
    return std::string(60, '=');
}

} // namespace

BrowserSetup browser_setup_from_config(const nlohmann::ordered_json& config) {
    BrowserSetup setup;
    // A configuration that is not an object, lacks the key or holds something other than text
    // there yields the default setup instead of an error.
    if (config.is_object()) {
        const auto it = config.find("browser_path");
        if (it != config.end() && it->is_string()) {
            setup.browser_path = it->get<std::string>();
        }
    }
    return setup;
}

std::vector<fs::path> browser_candidates(const BrowserSetup& setup) {
    std::vector<fs::path> found;
    std::set<std::string> seen;
    // The executable test comes first, so an unusable path is never remembered as seen. Duplicates
    // are recognised by their resolved path: a link and its target count as one browser, kept
    // under whichever spelling came first.
    auto add = [&](const fs::path& path) {
        if (platform::is_executable_file(path) &&
            seen.insert(platform::path_to_utf8(fs::weakly_canonical(path))).second) {
            found.push_back(path);
        }
    };
    // The configured browser goes in first and is therefore tried first. If it is not an
    // executable file it is passed over without a message and the other places still count.
    if (!setup.browser_path.empty()) {
        add(platform::path_from_utf8(setup.browser_path));
    }
    // Given search locations replace the standard ones. They do not switch off the PATH search
    // below, which depends on search_path_variable alone.
    const auto places = setup.search_locations.empty() ? browser::standard_browser_locations() : setup.search_locations;
    for (const auto& place : places) {
        add(place);
    }
    if (setup.search_path_variable) {
        for (const auto& folder : platform::program_search_folders()) {
            for (const auto& name : browser::browser_program_names()) {
                add(folder / platform::executable_file_name(name));
            }
        }
    }
    return found;
}

std::vector<std::string> platform_browser_installer() {
    return platform::browser_installer_command();
}

std::string manual_browser_install_line() {
    return "   手動でインストールしてください: " + platform::manual_browser_install_command();
}

bool ensure_browser_installed(const LogCallback& log, const BrowserSetup& setup) {
    // An error while looking, such as a path that cannot be resolved, is reported and then treated
    // like finding nothing: the installation is attempted.
    try {
        if (!browser_candidates(setup).empty()) {
            return true;
        }
        report(log, BROWSER_NOT_FOUND_WARNING);
    } catch (const std::exception& e) {
        report(log, std::string("ブラウザチェックエラー: ") + e.what());
    }
    for (const std::string& line : {std::string(),
                                    rule(),
                                    std::string("🔧 初回実行のためブラウザをセットアップしています..."),
                                    std::string("   この処理は数分かかる場合があります。お待ちください。"),
                                    rule(),
                                    std::string()}) {
        report(log, line);
    }
    const std::vector<std::string> installer =
        setup.installer_command.empty() ? platform_browser_installer() : setup.installer_command;
    platform::CommandResult result;
    // No command is run here; the text is put into start_error, which the branch for a program
    // that did not start prints together with the manual instruction.
    if (installer.empty()) {
        result.start_error = "この環境にはブラウザの自動インストール手段がありません。"
                             "chromium パッケージ（または Microsoft Edge / Google Chrome）をインストールしてください";
    } else {
        // This blocks the calling thread for up to the limit, by default 600 * 1000 = 600000 ms,
        // that is ten minutes.
        result = platform::run_with_time_limit(installer, setup.installer_timeout_ms);
    }
    // The outcomes are separated in this order: timed out, not started, ended. The exit code is
    // looked at only for an installer that started and finished in time.
    if (result.started && result.timed_out) {
        report(log, "");
        report(log, "❌ ブラウザインストールがタイムアウトしました");
        report(log, manual_browser_install_line());
        report(log, "");
        return false;
    }
    if (!result.started) {
        report(log, "");
        report(log, "❌ ブラウザインストールエラー: " + result.start_error);
        report(log, manual_browser_install_line());
        report(log, "");
        return false;
    }
    // The exit code alone decides. The new browser is not searched for here; launch_browser builds
    // its own list of candidates afterwards.
    if (result.exit_code == 0) {
        report(log, "");
        report(log, "✅ ブラウザのインストールが完了しました");
        report(log, "");
        return true;
    }
    report(log, "");
    report(log, "❌ ブラウザインストールエラー: " + result.stderr_text);
    report(log, "");
    return false;
}

std::unique_ptr<browser::Browser>
launch_browser(bool headless, int slow_mo_ms, const std::vector<std::string>& args, const BrowserSetup& setup) {
    browser::LaunchOptions options;
    options.headless = headless;
    // Zero and negative values leave the option at its default, as an empty argument list does for
    // the arguments below.
    if (slow_mo_ms > 0) {
        options.slow_mo_ms = slow_mo_ms;
    }
    if (!args.empty()) {
        options.args = args;
    }
    for (const auto& candidate : browser_candidates(setup)) {
        options.executable = platform::path_to_utf8(candidate);
        try {
            return browser::Browser::launch(options);
        } catch (const std::exception& e) {
            // A candidate that fails is noted in the debug log only and the next one is tried; the
            // caller sees a single error once the list is used up.
            write_debug_log("browser launch failed: " + options.executable + ": " + e.what());
        }
    }
    // Asked only after every candidate failed or none existed, so a long temporary path never
    // prevents a start that would have worked. When it applies, its line replaces the general
    // message because it names something the user can change.
    if (const std::string line = temp_folder_too_long_line(); !line.empty())
        throw AppError(line);
    throw AppError(BROWSER_LAUNCH_FAILED_MESSAGE);
}

std::string temp_folder_too_long_line() {
#ifdef _WIN32
    return {};
#else
    // Chromium makes its singleton socket below the temporary folder, and a socket's path is
    // limited: from this length on the browser exits before the program can talk to it.
    std::error_code ec;
    const std::string folder = platform::path_to_utf8(std::filesystem::temp_directory_path(ec));
    // The size is in bytes, so a kana or kanji in the path counts as three. A path of 62 bytes
    // gives no line, one of 63 does. If the folder cannot be determined, the caller falls back to
    // its general message.
    if (ec || folder.size() <= TEMP_FOLDER_PATH_LIMIT)
        return {};
    return "一時フォルダのパスが長すぎるため、ブラウザを起動できませんでした（" + folder + "、" +
           std::to_string(folder.size()) + "バイト。ブラウザが使える長さは" + std::to_string(TEMP_FOLDER_PATH_LIMIT) +
           "バイト（半角" + std::to_string(TEMP_FOLDER_PATH_LIMIT) +
           "文字）までです）。環境変数 TMPDIR に短いフォルダ（例: /tmp）を指定してから、もう一度実行してください。";
#endif
}

} // namespace shelfwise
