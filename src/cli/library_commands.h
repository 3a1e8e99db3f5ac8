// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// shelfwise-cli fetch and check, over the active library profile (no option), one profile named
// with --library NAME, or every profile in turn with --all. A scheduler can thus keep every
// library of the family up to date with one command. Each library is run on its own copy of the
// configuration hydrated from its profile, so the profile the window shows as active stays the
// one it was; only the cards' connection results of check are written back, into their own
// profile.

#include "console.h"

#include <optional>
#include <string>
#include <vector>

#include <foundation/config_manager.h>

namespace shelfwise {
class OPACScraper;
}

namespace shelfwise::cli {

struct LibraryChoice {
    bool all = false;                // --all
    std::optional<std::string> name; // --library NAME
};

// The options after fetch or check. Throws std::invalid_argument with the Japanese usage message,
// which names the command's options for an unknown one.
inline constexpr const char* LIBRARY_OPTIONS = "--library NAME, --all, --verbose";
LibraryChoice parse_library_choice(const std::string& command,
                                   const std::vector<std::string>& args,
                                   const std::string& options = LIBRARY_OPTIONS);

// The configuration as the window would load it; nullopt (with the reason on the console) when
// the file could not be read, so that nothing is run on, or saved over, a damaged file.
std::optional<Config> load_configuration(ConfigManager& manager, Console& console);

// The libraries to run, in the configuration's order; nullopt (with the message shown) for a name
// that no profile bears.
std::optional<std::vector<std::string>>
chosen_libraries(const Config& config, const LibraryChoice& choice, Console& console);

// The live configuration with the named profile as its active view, for one library's run.
Config configuration_for(const ConfigManager& manager, const Config& live, const std::string& library);

// The names of the configuration's profiles, in their order.
std::vector<std::string> library_profile_names(const Config& config);

// In test builds (SHELFWISE_FAULT_INJECTION) only, SHELFWISE_TEST_NO_PAUSES=1 in the environment
// runs the site's fixed pauses at zero (check's pause between cards too), as the in-process tests
// do, so that the tests of the program itself need not wait them out; the product always pauses.
void apply_test_pauses(OPACScraper& scraper);

// fetch: exit 0 only when every card of every chosen library was read and written; 3 when every
// library was written but some cards could not be read (one line names them with their causes);
// 1 when a library could not be written. check: 0 when every card signed in, else 1. Both: 2 when
// nothing was started (an unknown library name, another run active, and for a single library a
// workbook open in another program). fetch ends with the path of each workbook written on
// standard output.
int command_fetch(Console& console, const LibraryChoice& choice);
int command_check(Console& console, const LibraryChoice& choice);

} // namespace shelfwise::cli
