// SPDX-License-Identifier: GPL-3.0-or-later
// shelfwise-cli: see cli_app.h.

#include "cli_app.h"

#include <iostream>
#include <string>
#include <vector>

#include <platform/terminal.h>

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    // Standard output carries only the command's own lines (time-stamped progress, JSON); what
    // the libraries print for diagnosis goes to standard error instead.
    std::ostream out(std::cout.rdbuf());
    std::cout.rdbuf(std::cerr.rdbuf());
    const int status = shelfwise::cli::run_cli(args, out, std::cerr, shelfwise::platform::is_terminal_stderr());
    out.flush();
    return status;
}
