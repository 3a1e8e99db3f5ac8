// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What shelfwise-cli says about itself: the whole help, each command's own help, the one-line
// usage a usage error ends with, and the version from the program's resources.

#include <filesystem>
#include <optional>
#include <string>

namespace shelfwise::cli {

// The help of every command (shelfwise-cli --help).
std::string usage_text();

// One command's help (shelfwise-cli COMMAND --help); nullopt for a name that is no command.
std::optional<std::string> command_help(const std::string& command);

// "使い方: shelfwise-cli COMMAND ..." with a pointer to the command's --help; the whole help's
// first line for a name that is no command.
std::string command_usage_line(const std::string& command);

// "shelfwise-cli v0.1.0" from VERSION in the resource folder; nullopt when it cannot be read, so
// that a missing file is reported rather than a made-up version.
std::optional<std::string> version_text(const std::filesystem::path& resource_folder);

} // namespace shelfwise::cli
