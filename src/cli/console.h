// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How the command line shows a run: every progress line on standard output with the window's
// time stamp, "[YYYY-MM-DD HH:MM:SS] message", and copied into the debug log as the window does;
// the dialogs on standard error, titled, since there is no window to show them in. When standard
// error is a terminal, where the run stands is one line there that rewrites itself; a scheduler or
// a log file gets nothing of it.

#include <iosfwd>
#include <mutex>
#include <string>

#include <service/fetch_service.h>

#include <foundation/run_progress.h>

namespace shelfwise::cli {

class Console {
public:
    // verbose: every progress line as written, instead of what the window's log area would show.
    Console(std::ostream& out, std::ostream& err, bool err_is_terminal = false, bool verbose = false);
    ~Console();

    void log(const std::string& message, bool error = false);
    void dialog(const std::string& title, const std::string& text);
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

    std::mutex mutex_;
    bool err_is_terminal_;
    bool verbose_;
    std::string progress_line_; // the line shown now, empty when none
};

} // namespace shelfwise::cli
