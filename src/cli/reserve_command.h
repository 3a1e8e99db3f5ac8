// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// shelfwise-cli reserve [--dry-run]: the ticked candidates of the active library's candidate
// sheet reserved through the reservation service, or (--dry-run) rehearsed without applying for
// anything. Refuses before anything starts, exit 2, without a workbook or a card, with the
// workbook open in another program, with a card whose connection is not confirmed, or while
// another run holds the run lock.

#include "console.h"

namespace shelfwise::cli {

int command_reserve(Console& console, bool dry_run);

} // namespace shelfwise::cli
