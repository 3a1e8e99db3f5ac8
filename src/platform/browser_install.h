// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How a browser for the site automation is installed on this system.

#include <string>
#include <vector>

namespace shelfwise::platform {

// The command that installs one without asking (the system's package manager installing Microsoft
// Edge on Windows); empty where there is none that runs without the administrator.
std::vector<std::string> browser_installer_command();

// The command a user types to install one by hand.
std::string manual_browser_install_command();

} // namespace shelfwise::platform
