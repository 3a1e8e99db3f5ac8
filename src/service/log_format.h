// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the log area shows of a progress line. Progress lines are written for investigation (tags,
// card positions, search words, paths); the log area shows a shorter account in user terms, each
// line in a display class that gives its colour. The debug log keeps the raw lines. Pure text
// rules, no toolkit, so that both front ends show the same account: the window owns one
// LogFormatter and draws its results in colour, the command line prints them as plain text.
// The engine's sentences these rules key on, and their beginnings and patterns, are those of
// foundation/messages.h, which their writers build them with.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shelfwise {

// Display classes.
inline constexpr std::string_view LOG_SUCCESS = "success";
inline constexpr std::string_view LOG_WARNING = "warning";
inline constexpr std::string_view LOG_OVERDUE = "overdue";
inline constexpr std::string_view LOG_ERROR = "error";
inline constexpr std::string_view LOG_TODAY = "today";

// The outcome for one line: no text means the line is not shown. tag is the display class; empty
// only when the caller gave none and the line was hidden or kept its caller's (absent) class.
struct DisplayLog {
    std::optional<std::string> text;
    std::string tag;
};

class LogFormatter {
public:
    // The rules, in their order: hiding, rewriting, path masking and classification. Updates the
    // card label and the overdue memory as lines pass, shown or not.
    DisplayLog format(std::string_view message, bool error = false, std::string_view tag = {});

    // "ユーザー {n}（ID末尾{digits}）" of the latest line naming a card; empty at first.
    const std::string& current_user_label() const { return current_user_label_; }
    // "overdue:" + card label for every overdue warning shown since the current run began.
    const std::set<std::string>& shown_overdue_warnings() const { return shown_overdue_warnings_; }

private:
    std::string current_user_label_;
    std::set<std::string> shown_overdue_warnings_;
};

// Every local absolute path (drive letter, ":\", names) replaced by its last component, or by
// "ファイル" for a path ending in a backslash; closing punctuation after a path stays. A path in
// the user's home folder (on POSIX systems, where the data folder lies in it) shows "~" in place
// of the home folder, as a shell does: "~/.local/share/Shelfwise/…".
std::string mask_paths_for_display(std::string_view text);
// The same with the home folder given (an absolute path; empty or "/" masks no home folder).
std::string mask_paths_for_display(std::string_view text, std::string_view home);

// Byte ranges of the success counts ("成功 3冊", "成功 2/3名") in a result line ("予約結果:",
// "取得結果:", "データ取得結果:", "貸出延長結果:"); empty for any other line.
std::vector<std::pair<std::size_t, std::size_t>> success_count_ranges(std::string_view line);

} // namespace shelfwise
