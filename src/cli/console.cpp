// SPDX-License-Identifier: GPL-3.0-or-later
#include "console.h"

#include <ctime>
#include <ostream>

#include <foundation/debug_logger.h>
#include <platform/platform.h>

namespace shelfwise::cli {

namespace {
// Carriage return and "erase to end of line": the terminal's cursor back to the line's start.
constexpr const char* ERASE_LINE = "\r\x1b[K";
} // namespace

Console::Console(std::ostream& out, std::ostream& err, bool err_is_terminal, bool verbose)
    : out_(out), err_(err), err_is_terminal_(err_is_terminal), verbose_(verbose) {}

Console::~Console() {
    const std::lock_guard lock(mutex_);
    clear_progress_line();
}

void Console::clear_progress_line() {
    if (progress_line_.empty())
        return;
    err_ << ERASE_LINE << std::flush;
    progress_line_.clear();
}

void Console::progress(const RunProgress& progress) {
    if (!err_is_terminal_)
        return;
    const std::lock_guard lock(mutex_);
    progress_line_ = "[" + std::to_string(run_progress_permille(progress) / 10) + "%] " + run_progress_text(progress);
    err_ << ERASE_LINE << progress_line_ << std::flush;
}

std::string Console::time_stamp_prefix() {
    const std::tm tm = platform::local_time(std::time(nullptr));
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "[%Y-%m-%d %H:%M:%S] ", &tm);
    return buffer;
}

void Console::print_aside(std::ostream& stream, const std::string& text) {
    const std::lock_guard lock(mutex_);
    const std::string shown = progress_line_;
    clear_progress_line();
    out_ << std::flush;
    stream << text << '\n' << std::flush;
    if (!shown.empty()) {
        progress_line_ = shown;
        err_ << progress_line_ << std::flush;
    }
}

void Console::log(const std::string& message, bool /*error*/) {
    write_debug_log("UI_LOG " + message);
    print_aside(out_, time_stamp_prefix() + message);
}

void Console::dialog(const std::string& title, const std::string& text) {
    print_aside(err_, "[" + title + "] " + text);
}

void Console::result(const std::string& line) {
    print_aside(out_, line);
}

FetchRunUi Console::fetch_ui() {
    FetchRunUi ui;
    ui.log = [this](const std::string& line, bool error) { log(line, error); };
    ui.show_warning = [this](const std::string& title, const std::string& text) { dialog(title, text); };
    ui.show_error = [this](const std::string& title, const std::string& text) { dialog(title, text); };
    ui.progress = [this](const RunProgress& where) { progress(where); };
    return ui;
}

} // namespace shelfwise::cli
