// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// OtherTab: the その他 tab (set-up, help and survey links, version and change history), and the
// opening of links and of the help page, which the mail tab's help link uses as well. Below it, the
// reading of the program's resource files: the version text and the change history as they are
// shown, from any folder given.

#include <QWidget>
#include <filesystem>
#include <string>

namespace shelfwise::app {

struct AppContext;
class RunCoordinator;

class OtherTab : public QWidget {
public:
    static constexpr const char* HELP_RELATIVE_PATH = "web-help/shelfwise/help/index.html";
    static inline const std::string SURVEY_URL = "";

    // open_url: how a link is opened (default: the desktop's web browser); start_setup_wizard:
    // what the set-up button starts.
    OtherTab(AppContext& context,
             RunCoordinator& runs,
             std::function<bool(const std::string&)> open_url,
             std::function<void()> start_setup_wizard,
             QWidget* parent = nullptr);

    // The link (blank: a notice that it is not ready yet) in the web browser, with a log line.
    void open_optional_link(const std::string& url, const std::string& label);
    // The help page shipped in the resource folder, in the web browser.
    void open_help();

private:
    bool open_url(const std::string& url);

    AppContext& context_;
    RunCoordinator& runs_;
    std::function<bool(const std::string&)> open_url_;
};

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
