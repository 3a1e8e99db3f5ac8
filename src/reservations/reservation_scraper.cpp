// SPDX-License-Identifier: GPL-3.0-or-later
// The reservation run and the waiting-series guard on the scraper's own site operations.

#include "reservation_guard.h"
#include "reservation_run.h"

namespace shelfwise {

// Lets callers that hold an OPACScraper use the run, the waiting-series preview and the check of
// all cards. Each function asks the scraper for its reservation site, then hands that site and its
// own arguments to the overload of the same name that takes a site. The rules stay in those
// overloads; nothing is decided here.
void run_candidate_reservations(OPACScraper& scraper,
                                const nlohmann::json& users,
                                std::vector<CandidateItem> items,
                                const LogCallback& log,
                                const CandidateUpdateCallback& update,
                                int max_per_user,
                                const std::optional<ReservationSnapshot>& recent_reservations,
                                const ProgressCallback& progress,
                                const FamilyHoldings& holdings) {
    // The local variable keeps the site for the whole call below, which works on it by reference.
    // The same log goes to the site and to the run.
    const auto site = scraper._reservation_run_site(log);
    // Passing *site instead of the scraper picks the other overload; passing the scraper again
    // would recurse without end. The items were taken by value, so they can be moved on.
    run_candidate_reservations(
        *site, users, std::move(items), log, update, max_per_user, recent_reservations, progress, holdings);
}

WaitingGuardResult preview_waiting_series(OPACScraper& scraper,
                                          const nlohmann::json& cards,
                                          const std::vector<CandidateItem>& candidates,
                                          const LogCallback& log,
                                          const ProgressCallback& progress) {
    const auto site = scraper._reservation_run_site(log);
    // The guard's result is returned unchanged, and an exception passes through to the caller.
    return preview_waiting_series(*site, cards, candidates, log, progress);
}

std::pair<std::vector<CandidateItem>, ReservationSnapshot> check_all_cards(OPACScraper& scraper,
                                                                           const nlohmann::json& cards,
                                                                           const std::vector<CandidateItem>& candidates,
                                                                           const LogCallback& log,
                                                                           const CandidateUpdateCallback& update,
                                                                           const ProgressCallback& progress) {
    const auto site = scraper._reservation_run_site(log);
    // As in the run, update and progress are passed straight on to the site overload.
    return check_all_cards(*site, cards, candidates, log, update, progress);
}

} // namespace shelfwise
