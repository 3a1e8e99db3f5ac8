// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Running shelfwise-cli as a child process against a throw-away data folder.

#include "temp_data_folder.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace shelfwise::testing {

struct CliRun {
    int status = -1; // exit status; -1 when the child did not exit normally
    std::string out;
    std::string err;
};

// Runs the built shelfwise-cli with args; waits for it.
CliRun run_cli(const std::vector<std::string>& args);

// A shelfwise-cli started and not yet waited for (its output goes to files until then).
struct CliChild {
    int pid = -1;
    std::filesystem::path out_path;
    std::filesystem::path err_path;
};
CliChild start_cli(const std::vector<std::string>& args);
CliRun wait_cli(const CliChild& child);

// Every file under folder (relative path -> bytes), skipping the sub-folder named skip.
std::map<std::string, std::string> snapshot_files(const std::filesystem::path& folder, const std::string& skip = "");

// Writes config.json in the current data folder through ConfigManager: one library profile named
// library, login address url, the cards (card number, plain password) stored with Fernet tokens.
void write_demo_config(const std::string& library,
                       const std::string& url,
                       const std::vector<std::pair<std::string, std::string>>& cards);

// The configuration file as stored.
nlohmann::json read_stored_config();

// Lines of text.
std::vector<std::string> lines_of(const std::string& text);

// A loopback port that refuses every connection while the object lives: a socket bound to it
// that never listens. A server stopped to free its port is no such thing on a busy machine, as
// the next server to ask for a free port may be given the same one.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace shelfwise::testing
