// SPDX-License-Identifier: GPL-3.0-or-later
// The card check over the site automation's one-card sign-in.

#include "card_check.h"

#include <site/scraper.h>

namespace shelfwise {

std::vector<long> test_users_login(OPACScraper& scraper,
                                   const std::vector<ConnectionTestPair>& pairs,
                                   const ConnectionLog& log,
                                   const PauseFunction& pause,
                                   const ProgressCallback& progress,
                                   std::vector<long>* unreachable) {
    return test_users_login(
        pairs,
        [&scraper](const Config& card) { return scraper.check_single_user(card); },
        log,
        pause,
        progress,
        unreachable);
}

} // namespace shelfwise
