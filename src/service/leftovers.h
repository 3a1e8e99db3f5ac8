// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a killed run leaves behind: temporary workbook and configuration files in the data folder
// (".{name}.p{pid}-{n}.{time}.tmp.xlsx", ".{name}.{pid in hex}-{n}-{n}.tmp") and browser profile
// folders in the temporary folder ("shelfwise-browser-{pid}-XXXXXX"). Removed at the start of
// every run, under the run lock, when the process that made them is gone; older names without a
// process id when they are older than a day. One debug line says what went.

#include <filesystem>

namespace shelfwise {

struct LeftoversRemoved {
    int files = 0;
    int profiles = 0;
};

// Never throws; what cannot be removed stays.
// temp_folder empty: the system's temporary folder.
LeftoversRemoved remove_leftovers(const std::filesystem::path& data_folder,
                                  const std::filesystem::path& temp_folder = {});

} // namespace shelfwise
