// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Runs one of the openpyxl check scripts beside these tests. Its output (the failed checks) comes
// back for the assertion message; -B keeps the interpreter from writing into the source tree.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace shelfwise::testing {

inline int run_oracle_script(const std::string& script, const std::vector<std::string>& args, std::string& output) {
    std::string command = "/usr/bin/python3 -B '" SHELFWISE_SOURCE_DIR "/tests/workbook/" + script + "'";
    for (const auto& a : args)
        command += " '" + a + "'";
    command += " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe))
        output += buf;
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A path as the script's argument: its UTF-8 bytes, whatever the locale.
inline std::string path_arg(const std::filesystem::path& p) {
    auto s = p.u8string();
    return std::string(s.begin(), s.end());
}

} // namespace shelfwise::testing
