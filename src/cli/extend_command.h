// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// shelfwise-cli extend: on every card of the chosen libraries, the loans due within a number of
// days are extended on the site, through the same extension path as the manager window (the
// outcome read from the loan list read again), and then a fetch writes the workbook, with each
// outcome next to its book in the loan sheet. A dry run signs in and reads the lists only.

#include "console.h"
#include "library_commands.h"

#include <string>
#include <vector>

namespace shelfwise::cli {

struct ExtendRequest {
    int due_within_days = 2; // a loan due today counts as due within any number of days
    bool dry_run = false;
    LibraryChoice libraries;
};

// The options after extend. Throws std::invalid_argument with the Japanese usage message.
ExtendRequest parse_extend_arguments(const std::vector<std::string>& args);

// Exit 0 when every chosen library's extensions and the fetch after them completed; 3 when some
// card could not be read or extended; 1 when a run failed; 2 when nothing was started (no
// workbook, no card, cards not checked, workbook held, another run, unknown library).
int command_extend(Console& console, const ExtendRequest& request);

} // namespace shelfwise::cli
