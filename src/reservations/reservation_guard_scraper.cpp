// SPDX-License-Identifier: GPL-3.0-or-later
// The waiting-series guard on the scraper's own site operations.

#include "reservation_guard.h"

namespace shelfwise {

// Lets callers that hold only a scraper use the guard: each function asks the scraper for its run
// site, handing it the caller's log, and forwards the remaining arguments to the overload that
// works on a ReservationRunSite. The local variable owns the site and keeps it alive until the
// result has been built.
WaitingGuardResult preview_waiting_series(OPACScraper& scraper,
                                          const nlohmann::json& cards,
                                          const std::vector<CandidateItem>& candidates,
                                          const LogCallback& log,
                                          const ProgressCallback& progress) {
    const auto site = scraper._reservation_run_site(log);
    return preview_waiting_series(*site, cards, candidates, log, progress);
}

std::pair<std::vector<CandidateItem>, ReservationSnapshot> check_all_cards(OPACScraper& scraper,
                                                                           const nlohmann::json& cards,
                                                                           const std::vector<CandidateItem>& candidates,
                                                                           const LogCallback& log,
                                                                           const CandidateUpdateCallback& update,
                                                                           const ProgressCallback& progress) {
    const auto site = scraper._reservation_run_site(log);
    // Passing the dereferenced site picks the ReservationRunSite overload, so this does not call
    // itself. The same log serves both the site and the guard's own lines.
    return check_all_cards(*site, cards, candidates, log, update, progress);
}

} // namespace shelfwise
