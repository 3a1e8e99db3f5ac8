// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The その他 tab's reading of the program's resource files: the version text and the change
// history as they are shown. ShelfwiseApp::_read_app_version and _read_changelog read them from the
// resource folder; these take the folder so that any folder can be read.

#include <filesystem>
#include <string>

namespace shelfwise::app {

// Shown when VERSION cannot be read.
inline constexpr const char* FALLBACK_APP_VERSION = "v1.2.1";
inline constexpr const char* CHANGELOG_RELATIVE_PATH = "docs/CHANGELOG.md";

// VERSION trimmed: "未設定" when empty, unchanged when it begins with "v", else "v" + the text;
// FALLBACK_APP_VERSION when the file cannot be read.
std::string read_app_version(const std::filesystem::path& resource_folder);

// The change history as display text: headings without their "#", the "更新履歴" heading left
// out, bullets as "・", version lines "v1.2 - 2026-01-31 note" as "v1.2（2026-01-31） note".
std::string changelog_display_text(const std::string& markdown);

// changelog_display_text of docs/CHANGELOG.md; "変更履歴を読み込めませんでした。" when it cannot
// be read.
std::string read_changelog(const std::filesystem::path& resource_folder);

} // namespace shelfwise::app
