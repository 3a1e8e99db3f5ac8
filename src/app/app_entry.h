// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The process entry of the window program: the single-instance guard, the window, its event loop.

#include <functional>
#include <string>

namespace shelfwise::app {

inline constexpr const char* STARTUP_ERROR_TITLE = "起動エラー";
inline constexpr const char* ALREADY_RUNNING_TEXT =
    "Shelfwise は既に起動しています。\nタスクバーや隠れているウィンドウを確認してください。";

// The name of the single-instance lock: a global named mutex on Windows, a lock file elsewhere.
std::string single_instance_name();

struct EntryHooks {
    // Shows the start-up warning (default: a top-most modal message box).
    std::function<void(const std::string& title, const std::string& text)> show_startup_warning;
};

// Runs the program. A second instance shows the warning and gives 0 without building a window.
// Once the window's loop has ended the process ends at once with status 0 (workers still running
// are cut off), so this returns only for a refused start.
int run_shelfwise(int argc, char** argv, const EntryHooks& hooks = {});

} // namespace shelfwise::app
