#pragma once

// shelfwise-cli: the main job without a window. Commands:
//   fetch [--library NAME | --all]   the fetch run over every card of the active library, of
//           the named one, or of every library in turn (exit 0 every library written, 1 not all,
//           2 the workbook is open in another program, another run is active, or no library has
//           that name, and nothing was started)
//   check [--library NAME | --all]   the connection test over every card, recorded and saved
//           (exit 0 when every card signed in, 1 otherwise, 2 nothing was started)
//           See library_commands.h.
//   reserve [--dry-run]   the ticked candidates reserved, then a fetch (see reserve_command.h;
//           exit 0 the run completed, 1 it failed, 2 refused before anything started)
//   cancel --card CARD --title TITLE ... [--yes]   reservations of one card cancelled on the site
//           in two stages (see cancel_command.h; exit 0 done, 1 not all cancelled or preparation
//           failed, 2 refused before anything started)
//   calendar   the library's calendar file written from the workbook (see calendar_command.h)
//   title TEXT, match ...   diagnostics printing one JSON object
// It reads the same data folder as the window and has no other options.
// Every command that writes the workbook or the configuration holds the run lock (run_lock.h).

#include <iosfwd>
#include <string>
#include <vector>

namespace shelfwise::cli {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_WORKBOOK_OPEN = 2;
inline constexpr int EXIT_ANOTHER_RUN = 2;     // another run holds the run lock; nothing was started
inline constexpr int EXIT_UNKNOWN_LIBRARY = 2; // --library names no profile; nothing was started
inline constexpr int EXIT_USAGE = 64;

// The whole program; args excludes the program name.
// err_is_terminal: standard error is a terminal, which then shows the run's progress line.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool err_is_terminal = false);

// The --help text.
std::string usage_text();

} // namespace shelfwise::cli
