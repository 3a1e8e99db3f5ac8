// SPDX-License-Identifier: GPL-3.0-or-later
#include "console.h"

#include <ctime>
#include <ostream>
#include <string_view>
#include <utility>

#include <foundation/debug_logger.h>
#include <platform/platform.h>

namespace shelfwise::cli {

namespace {
// Carriage return and "erase to end of line": the terminal's cursor back to the line's start.
constexpr const char* ERASE_LINE = "\r\x1b[K";
} // namespace

// Looks for whole phrases, not the button's name alone, so the name in any other sentence stays as
// it is. log applies it to lines shown without --verbose and dialog to its text; say, diagnostic
// and result print theirs unchanged.
std::string command_wording(const std::string& text) {
    // The window's buttons, as the commands that do the same.
    static const std::pair<std::string_view, std::string_view> WORDS[] = {
        {"もう一度「今すぐ取得」を押してください", "もう一度 shelfwise-cli fetch を実行してください"},
        {"再度「今すぐ取得」を実行してください", "再度 shelfwise-cli fetch を実行してください"},
        {"先に「今すぐ取得」を実行してください", "先に shelfwise-cli fetch を実行してください"},
        {"今すぐ取得を中止しました", "取得 (shelfwise-cli fetch) を中止しました"},
        {"今すぐ取得を開始できません", "取得 (shelfwise-cli fetch) を開始できません"},
        {"続けて今すぐ取得を実行します", "続けて取得 (shelfwise-cli fetch) を実行します"},
        {"今すぐ取得で作成してください", "shelfwise-cli fetch で作成してください"},
        {"今すぐ取得で更新してください", "shelfwise-cli fetch で更新してください"},
    };
    std::string out = text;
    for (const auto& [window, command] : WORDS) {
        // The search goes on after the inserted command, so the loop ends even if a replacement
        // contains the phrase it replaces.
        for (auto at = out.find(window); at != std::string::npos; at = out.find(window, at + command.size()))
            out.replace(at, window.size(), command);
    }
    return out;
}

Console::Console(std::ostream& out, std::ostream& err, bool err_is_terminal, bool verbose)
    : out_(out), err_(err), err_is_terminal_(err_is_terminal), verbose_(verbose) {}

Console::~Console() {
    // Leaves the terminal's line empty for whatever is printed after the run.
    const std::lock_guard lock(mutex_);
    clear_progress_line();
}

void Console::clear_progress_line() {
    // An empty progress_line_ means nothing is drawn, and it stays empty without a terminal, so no
    // escape sequence reaches a file.
    if (progress_line_.empty())
        return;
    err_ << ERASE_LINE << std::flush;
    progress_line_.clear();
}

void Console::progress(const RunProgress& progress) {
    if (!err_is_terminal_)
        return;
    const std::lock_guard lock(mutex_);
    // Integer division rounds down: 457 permille shows as 45%, and 999 as 99%, so 100% appears
    // only from 1000 on.
    progress_line_ = "[" + std::to_string(run_progress_permille(progress) / 10) + "%] " + run_progress_text(progress);
    err_ << ERASE_LINE << progress_line_ << std::flush;
}

std::string Console::time_stamp_prefix() {
    const std::tm tm = platform::local_time(std::time(nullptr));
    // The stamp takes 22 characters and the closing null, well inside the buffer.
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "[%Y-%m-%d %H:%M:%S] ", &tm);
    return buffer;
}

void Console::print_aside(std::ostream& stream, const std::string& text) {
    const std::lock_guard lock(mutex_);
    print_aside_locked(stream, text);
}

// The caller holds mutex_. It is not recursive, so log, which already has it, must call this and
// not print_aside.
void Console::print_aside_locked(std::ostream& stream, const std::string& text) {
    // Copied first, because clearing empties the member that the redraw needs.
    const std::string shown = progress_line_;
    clear_progress_line();
    // out_ is flushed even when the line goes to err_, so that the two keep their order where both
    // end in the same place.
    out_ << std::flush;
    stream << text << '\n' << std::flush;
    if (!shown.empty()) {
        progress_line_ = shown;
        err_ << progress_line_ << std::flush;
    }
}

void Console::log(const std::string& message, bool error) {
    write_debug_log("UI_LOG " + message);
    // Covers formatting and printing together, so lines from several threads are printed in the
    // order the formatter saw them.
    const std::lock_guard lock(mutex_);
    if (verbose_) {
        print_aside_locked(out_, time_stamp_prefix() + message);
        return;
    }
    const DisplayLog display = formatter_.format(command_wording(message), error);
    // No text means that the display rule hides this line; the debug log already has it.
    if (display.text)
        print_aside_locked(out_, time_stamp_prefix() + *display.text);
}

void Console::say(const std::string& line) {
    write_debug_log("UI_LOG " + line);
    print_aside(out_, time_stamp_prefix() + line);
}

void Console::dialog(const std::string& title, const std::string& text) {
    print_aside(err_, "[" + title + "] " + command_wording(text));
}

void Console::diagnostic(const std::string& line) {
    print_aside(err_, line);
}

void Console::result(const std::string& line) {
    print_aside(out_, line);
}

FetchRunUi Console::fetch_ui() {
    FetchRunUi ui;
    // The callbacks keep a pointer to this console, which must outlive the returned object and its
    // copies.
    ui.log = [this](const std::string& line, bool error) { log(line, error); };
    ui.show_warning = [this](const std::string& title, const std::string& text) { dialog(title, text); };
    ui.show_error = [this](const std::string& title, const std::string& text) { dialog(title, text); };
    ui.progress = [this](const RunProgress& where) { progress(where); };
    return ui;
}

} // namespace shelfwise::cli
