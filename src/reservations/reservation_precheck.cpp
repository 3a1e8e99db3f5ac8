// SPDX-License-Identifier: GPL-3.0-or-later
#include "reservation_precheck.h"

#include <system_error>

#include <foundation/text.h>

namespace shelfwise {

// Goes through the start conditions one after another and returns at the first that fails; an
// empty refusal means the run may start.
ReservationPrecheck check_reservation_start(const ConfigManager& manager,
                                            const Config& config,
                                            ExcelManager& excel,
                                            const std::string& library_name,
                                            const std::filesystem::path& workbook,
                                            bool writes) {
    ReservationPrecheck check;
    const auto refuse = [&check](ReservationRefusal why) {
        check.refusal = why;
        return check;
    };
    const auto url = config.find("target_url");
    // The type is tested before the text is read, as get would throw on a non-string value. A
    // target_url of blanks counts as missing.
    if (url == config.end() || !url->is_string() || text::strip(url->get<std::string>()).empty())
        return refuse(ReservationRefusal::NO_SITE);
    // Stored before the later checks, so refusals from UNVERIFIED_CARDS onwards still carry the
    // cards.
    check.users = manager.get_decrypted_users(config);
    if (check.users.empty())
        return refuse(ReservationRefusal::NO_CARDS);
    if (manager.has_unverified_users(config))
        return refuse(ReservationRefusal::UNVERIFIED_CARDS);
    // With an error code exists does not throw; a path that cannot be queried is reported as
    // NO_WORKBOOK.
    std::error_code ec;
    if (!std::filesystem::exists(workbook, ec))
        return refuse(ReservationRefusal::NO_WORKBOOK);
    if (writes && excel.is_output_file_locked(library_name))
        return refuse(ReservationRefusal::WORKBOOK_HELD);
    return check;
}

} // namespace shelfwise
