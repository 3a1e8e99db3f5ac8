// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether a reservation run may start, asked the same way by the manager window and the command
// line just before a run: a library site to go to, cards that passed their connection test, and
// a workbook that exists and, when the run is to write its outcomes, is not held by another
// program. Each front end says why in its own words; the run lock and the window's own busy
// state stay with them, as they differ in how they hold it.

#include <filesystem>
#include <optional>
#include <string>

#include <foundation/config_manager.h>
#include <workbook/excel_manager.h>

namespace shelfwise {

// In the order they are checked: the first that applies is the refusal.
enum class ReservationRefusal {
    NO_SITE,          // the configuration names no library site (target_url)
    NO_CARDS,         // no card is registered
    UNVERIFIED_CARDS, // a card has not passed its connection test
    NO_WORKBOOK,      // nothing was fetched yet: the library's workbook is missing
    WORKBOOK_HELD,    // another program holds the workbook the run would write
};

struct ReservationPrecheck {
    std::optional<ReservationRefusal> refusal;
    Config users; // the decrypted cards, when there are any
};

// workbook: the library's workbook (get_read_path) the run reads and writes. writes false (a rehearsal) leaves out the
// held workbook: nothing is written then.
ReservationPrecheck check_reservation_start(const ConfigManager& manager,
                                            const Config& config,
                                            ExcelManager& excel,
                                            const std::string& library_name,
                                            const std::filesystem::path& workbook,
                                            bool writes);

} // namespace shelfwise
