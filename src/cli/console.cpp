#include "console.h"

#include <ctime>
#include <ostream>

#include <foundation/debug_logger.h>
#include <platform/platform.h>

namespace shelfwise::cli {

Console::Console(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

std::string Console::time_stamp_prefix() {
    const std::tm tm = platform::local_time(std::time(nullptr));
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "[%Y-%m-%d %H:%M:%S] ", &tm);
    return buffer;
}

void Console::log(const std::string& message, bool /*error*/) {
    write_debug_log("UI_LOG " + message);
    const std::lock_guard lock(mutex_);
    out_ << time_stamp_prefix() << message << '\n' << std::flush;
}

void Console::dialog(const std::string& title, const std::string& text) {
    const std::lock_guard lock(mutex_);
    out_ << std::flush;
    err_ << "[" << title << "] " << text << '\n' << std::flush;
}

FetchRunUi Console::fetch_ui() {
    FetchRunUi ui;
    ui.log = [this](const std::string& line, bool error) { log(line, error); };
    ui.show_warning = [this](const std::string& title, const std::string& text) { dialog(title, text); };
    ui.show_error = [this](const std::string& title, const std::string& text) { dialog(title, text); };
    return ui;
}

} // namespace shelfwise::cli
