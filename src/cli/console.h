#pragma once

// How the command line shows a run: every progress line on standard output with the window's
// time stamp, "[YYYY-MM-DD HH:MM:SS] message", and copied into the debug log as the window does;
// the dialogs on standard error, titled, since there is no window to show them in.

#include <iosfwd>
#include <mutex>
#include <string>

#include <service/fetch_service.h>

namespace shelfwise::cli {

class Console {
public:
    Console(std::ostream& out, std::ostream& err);

    void log(const std::string& message, bool error = false);
    void dialog(const std::string& title, const std::string& text);
    // The run's front end: log lines and both kinds of dialog through this console.
    FetchRunUi fetch_ui();

    // "[YYYY-MM-DD HH:MM:SS] " for now, local time.
    static std::string time_stamp_prefix();

private:
    std::ostream& out_;
    std::ostream& err_;
    std::mutex mutex_;
};

} // namespace shelfwise::cli
