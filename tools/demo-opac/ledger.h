// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "scenario.h"
#include "state.h"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace shelfwise::demo_opac {

// What single and ordered submissions share: the card's reservation count and duplicates, the
// new reservation rows, and the per-card ledger of applications received.

int active_reservations(const Card& card);
bool has_active_title(const Card& card, const std::string& title);

// A new row of the card's reservation list (予約中, 順位 1), shown from the read the scenario's
// reflect_after_reads names. `group` joins it to an ordered set; empty for a single volume.
Reservation& add_reservation(
    Card& card, const std::string& title, const std::string& place, const std::string& group, const Scenario& scenario);

// Appends one entry to card.applications and answers it, so that the caller can add fields.
// `kind` is "single" or "ordered"; `outcome` says what the site did with it.
nlohmann::json& record_application(SiteState& state,
                                   Card& card,
                                   const std::string& kind,
                                   const std::string& bibid,
                                   const std::string& title,
                                   const std::string& outcome);

// The text of a dialog as the scenario's dialog_noise spoils it (huge or with control characters).
std::string dialog_text(const Scenario& scenario, const std::string& message);
// The alerts a completion page raises after its own: dialog_burst of them.
std::vector<std::string> burst_alerts(const Scenario& scenario);

} // namespace shelfwise::demo_opac
