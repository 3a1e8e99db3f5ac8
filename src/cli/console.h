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
    Console(std::ostream& out, std::ostream& err, bool err_is_terminal = false);
    ~Console();

    void log(const std::string& message, bool error = false);
    void dialog(const std::string& title, const std::string& text);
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

    std::mutex mutex_;
    bool err_is_terminal_;
    std::string progress_line_; // the line shown now, empty when none
};

} // namespace shelfwise::cli
