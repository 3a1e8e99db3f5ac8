// SPDX-License-Identifier: GPL-3.0-or-later

#include "run_context.h"

#include <iostream>

namespace shelfwise {

// Routes one log line of a run; anything thrown is swallowed, since escaping this noexcept
// function would terminate the process.
void RunContext::say(const std::string& line) const noexcept {
    try {
        if (log) {
            log(line);
        } else {
            std::cout << line << std::endl;
        }
    } catch (...) {
    }
}

} // namespace shelfwise
