// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// shelfwise-cli calendar: the active library's calendar file written again from its workbook,
// without contacting the site; the file's path on standard output. Exit 0 written, 1 no workbook
// or one that cannot be read or a file that cannot be written.

#include "console.h"

#include <iosfwd>

namespace shelfwise::cli {

int command_calendar(Console& console, std::ostream& out);

} // namespace shelfwise::cli
