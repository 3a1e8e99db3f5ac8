// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The waiting-series guard, run right before every reservation run: it reads every card's
// reservation list and holds back the candidates of any series that still has a reservation in
// the queue, so the next volumes are reserved only once nothing of the series is waiting. The
// lists it read become the run's snapshot (recent_reservations), which saves a second sign-in.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <reservations/reservation_run.h>
#include <site/scraper.h>
#include <workbook/candidate_item.h>

namespace shelfwise {

// What the guard found: the candidates that may go on and those held back (both in their
// order, held-back group members moved to the end), and every card's list by card number.
struct WaitingGuardResult {
    std::vector<CandidateItem> allowed;
    std::vector<CandidateItem> held_back;
    ReservationSnapshot snapshot;
};

inline constexpr const char* GUARD_NO_CARDS_MESSAGE = "登録カードがありません。";

// --- the rule ------------------------------------------------------------------------------------

// Not cancelled (取消) and not ready for pickup (取置, 取り置き, 取りおき, 確保).
bool is_waiting_reservation(const ReservationRecord& record);
// The comparison keys of the series of every waiting reservation; titles the title analysis
// cannot place in a series are left out.
std::set<std::string> waiting_series_keys(const ReservationSnapshot& snapshot);
// (candidates that may go on, held-back candidates). A candidate is held back when the key of
// its series_name is among the waiting series; a held-back candidate takes its whole ordered
// group with it.
std::pair<std::vector<CandidateItem>, std::vector<CandidateItem>>
filter_waiting_series(const std::vector<CandidateItem>& candidates, const ReservationSnapshot& snapshot);

// --- reading the cards -----------------------------------------------------------------------

// Signs in with every card in order on one headless browser, a fresh context per card, and reads
// its reservation list (each card's サインイン and 予約一覧 through `progress`). The first error
// (sign-in or reading) ends it; with no card it fails with GUARD_NO_CARDS_MESSAGE. The browser is
// closed in every case.
ReservationSnapshot read_all_card_reservations(ReservationRunSite& site,
                                               const nlohmann::json& cards,
                                               const LogCallback& log,
                                               const ProgressCallback& progress = {});

// Reads and filters without reporting anything: what the guard would hold back. For rehearsals
// and previews, which must not write statuses.
WaitingGuardResult preview_waiting_series(ReservationRunSite& site,
                                          const nlohmann::json& cards,
                                          const std::vector<CandidateItem>& candidates,
                                          const LogCallback& log,
                                          const ProgressCallback& progress = {});
WaitingGuardResult preview_waiting_series(OPACScraper& scraper,
                                          const nlohmann::json& cards,
                                          const std::vector<CandidateItem>& candidates,
                                          const LogCallback& log,
                                          const ProgressCallback& progress = {});

// The guard of a run: reads, filters, reports every held-back candidate through `update` with
// "予約待ちのため保留" (empty title and card), or "予約済のため対象外" with the card when the held-back
// volume is itself on a card's list, and a log line, and answers (candidates that may
// go on, snapshot). Fails with the message of the first card that could not be read.
std::pair<std::vector<CandidateItem>, ReservationSnapshot> check_all_cards(ReservationRunSite& site,
                                                                           const nlohmann::json& cards,
                                                                           const std::vector<CandidateItem>& candidates,
                                                                           const LogCallback& log,
                                                                           const CandidateUpdateCallback& update = {},
                                                                           const ProgressCallback& progress = {});
std::pair<std::vector<CandidateItem>, ReservationSnapshot> check_all_cards(OPACScraper& scraper,
                                                                           const nlohmann::json& cards,
                                                                           const std::vector<CandidateItem>& candidates,
                                                                           const LogCallback& log,
                                                                           const CandidateUpdateCallback& update = {},
                                                                           const ProgressCallback& progress = {});

} // namespace shelfwise
