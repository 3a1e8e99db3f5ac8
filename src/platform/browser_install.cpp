// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/browser_install.h"

namespace shelfwise::platform {

// Both commands are fixed at compile time by platform: this one as separate arguments, the other
// as a single line to type.
std::vector<std::string> browser_installer_command() {
#ifdef _WIN32
    return {"winget",
            "install",
            "--id",
            "Microsoft.Edge",
            "-e",
            "--silent",
            "--accept-package-agreements",
            "--accept-source-agreements"};
#else
    return {};
#endif
}

std::string manual_browser_install_command() {
#ifdef _WIN32
    return "winget install --id Microsoft.Edge -e";
#else
    // Goes through sudo, hence offered only as text here.
    return "sudo apt-get install chromium";
#endif
}

} // namespace shelfwise::platform
