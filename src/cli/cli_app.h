// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// shelfwise-cli: the main job without a window. Commands (each one's help: COMMAND --help, texts
// in help_text.cpp):
//   fetch [--library NAME | --all]   the fetch run over every card of the active library, of the
//           named one, or of every library in turn; ends with the workbook's path on standard output
//   check [--library NAME | --all]   the connection test over every card, recorded and saved
//   reserve [--dry-run]   the ticked candidates reserved, then a fetch (see reserve_command.h)
//   extend [--due-within DAYS] [--dry-run] [--library NAME | --all]   loans due soon extended on
//           the site, then a fetch (see extend_command.h)
//   cancel --card CARD --title TITLE ... [--yes]   reservations of one card cancelled on the site
//           in two stages (see cancel_command.h)
//   calendar   the library's calendar file written from the workbook (see calendar_command.h)
//   title TEXT, match ...   diagnostics printing one JSON object
// The run commands take --verbose (every progress line as it was written, not the log display's
// account). It reads the same data folder as the window. Every command that writes the workbook
// or the configuration holds the run lock (run_lock.h).
//
// Exit codes, the same for every command, so that a scheduler can act on them: 0 everything done;
// 1 failed (the message says why); 2 refused before anything started; 3 the workbook was written
// but one or more cards could not be read (or, for extend, handled); 64 a wrong command line.

#include <iosfwd>
#include <string>
#include <vector>

namespace shelfwise::cli {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_NOT_STARTED = 2;
inline constexpr int EXIT_WORKBOOK_OPEN = 2;
inline constexpr int EXIT_ANOTHER_RUN = 2;     // another run holds the run lock; nothing was started
inline constexpr int EXIT_UNKNOWN_LIBRARY = 2; // --library names no profile; nothing was started
inline constexpr int EXIT_PARTIAL = 3;         // the workbook was written without the cards that failed
inline constexpr int EXIT_USAGE = 64;

// The whole program; args excludes the program name.
// err_is_terminal: standard error is a terminal, which then shows the run's progress line.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool err_is_terminal = false);

} // namespace shelfwise::cli
