// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace shelfwise::xlsx::testing {

// A fresh folder under the build tree for one test, removed and made again.
std::filesystem::path scratch_dir(const std::string& name);
std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);
// Builds a zip archive from (name, content) pairs with libzip (deflated).
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries);
// Runs a command, returns its exit code; its standard output goes to out.
int run_command(const std::string& command, std::string& out);

} // namespace shelfwise::xlsx::testing
