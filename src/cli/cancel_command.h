// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// shelfwise-cli cancel --card CARD --title TITLE [--title TITLE ...] [--yes]: reservations of one
// card of the active library cancelled on the site in two stages. CARD is the registered card
// number or its last four digits; TITLE as the workbook's reservation sheet shows it.
//
// Without --yes only the preparation runs: it reads the card's reservation list and prints the
// plan, one line per reservation (choosing one volume of an ordered set plans the whole set), and
// cancels nothing (exit 0 when a plan was made, 1 when preparation failed). With --yes the plan is
// carried out, one result line per reservation, and a fetch follows so that the workbook shows the
// new state (exit 0 when every planned reservation reads 取消済, 1 otherwise). Exit 2, with nothing
// started: a card that is unknown or ambiguous, the workbook open in another program, or another
// run holding the run lock.

#include "console.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace shelfwise::cli {

struct CancelRequest {
    std::string card;
    std::vector<std::string> titles;
    bool yes = false;
};

// The request from the words after "cancel"; fails with std::invalid_argument carrying the usage
// message.
CancelRequest parse_cancel_arguments(const std::vector<std::string>& args);

int command_cancel(const CancelRequest& request, Console& console);

} // namespace shelfwise::cli
