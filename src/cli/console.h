// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How the command line shows a run: the progress lines on standard output as the window's log area
// shows them (the same display rule hides, rewrites and masks them; plain text, no colours), each
// with the window's time stamp, "[YYYY-MM-DD HH:MM:SS] text", and every line copied raw into the
// debug log as the window does; --verbose prints every line raw instead. The dialogs go to
// standard error, titled, since there is no window to show them in. Window wording ("「今すぐ取得」
// を押してください") is said as the command ("shelfwise-cli fetch を実行してください"). When standard
// error is a terminal, where the run stands is one line there that rewrites itself; a scheduler or
// a log file gets nothing of it.

#include <iosfwd>
#include <mutex>
#include <string>

#include <service/fetch_service.h>
#include <service/log_format.h>

#include <foundation/run_progress.h>

namespace shelfwise::cli {

// The text with the window's button wording replaced by the commands that do the same.
std::string command_wording(const std::string& text);

class Console {
public:
    // verbose: every progress line as written, instead of what the window's log area would show.
    Console(std::ostream& out, std::ostream& err, bool err_is_terminal = false, bool verbose = false);
    ~Console();

    // A progress line of a run, through the display rule (unless verbose).
    void log(const std::string& message, bool error = false);
    // A line of the command itself (its summaries, its refusals): always shown as written.
    void say(const std::string& line);
    void dialog(const std::string& title, const std::string& text);
    // A diagnostic line the libraries print (std::cout, kept apart on standard error), written so
    // that it never runs into the progress line.
    void diagnostic(const std::string& line);
    // A line of the command's result on standard output as it is, without a time stamp (the
    // workbook's path at the end of fetch), so that a script can take it from the last line.
    void result(const std::string& line);
    // The updating progress line (terminal only); cleared before every other line and at the end.
    void progress(const RunProgress& progress);
    // The run's front end: log lines and both kinds of dialog through this console.
    FetchRunUi fetch_ui();

    // "[YYYY-MM-DD HH:MM:SS] " for now, local time.
    static std::string time_stamp_prefix();

private:
    std::ostream& out_;
    std::ostream& err_;
    // Takes the progress line off the terminal before another line is written; under mutex_.
    void clear_progress_line();
    // One line on stream with the progress line out of its way and drawn again after it.
    void print_aside(std::ostream& stream, const std::string& text);
    void print_aside_locked(std::ostream& stream, const std::string& text);

    std::mutex mutex_;
    bool err_is_terminal_;
    bool verbose_;
    LogFormatter formatter_;    // under mutex_
    std::string progress_line_; // the line shown now, empty when none
};

} // namespace shelfwise::cli
