// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fetch run over every card of the active library, and the one-card sign-in check, each on
// one run's SiteSession.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <site/site_session.h>
#include <workbook/excel_manager.h>
#include <workbook/last_known.h>

namespace shelfwise {

// One card that failed a fetch run: both attempts, or the first when it met a changed site.
struct ScrapeFailedUser {
    int index = 0;         // position in the run, counted from 1
    std::string masked_id; // the card number's last four characters (the whole number when shorter)
    std::string error;     // text of the last failure
    last_known::Cause cause = last_known::Cause::OTHER; // what the last failure was
};

// The summary of a fetch run (kept once the run has got past its checks).
struct ScrapeSummary {
    int total_users = 0;
    int success_count = 0;
    int failed_count = 0;
    int retried_count = 0;
    int retry_success_count = 0;
    std::vector<ScrapeFailedUser> failed_users;
};

// What a fetch run gives back: the records of the cards that succeeded, card by card in the order
// of the card list, and an error text that is empty whenever the run produced data.
struct ScrapeResult {
    std::vector<LoanRecord> loans;
    std::vector<ReservationRecord> reservations;
    std::string error;
    std::string run_id;                         // the id of the run's audit records
    std::optional<ScrapeSummary> summary;       // present once the run got past its checks
    std::string site_change_notice;             // the run's one line about changed pages; empty when none
    std::vector<std::string> site_change_pages; // the status lists found unreadable, in the order met
};

class FetchFlow {
public:
    static constexpr int RETRY_PAUSE_MS = 2000; // before the second attempt of a card
    static constexpr int BETWEEN_CARDS_PAUSE_MS = 3000;

    explicit FetchFlow(SiteSession& session) : session_(session) {}

    // Fetches every card's loans and reservations: one browser for the run, a fresh context per card
    // and attempt, one retry per card unless its first attempt met a changed site.
    // cards: [{card_number, password (decrypted)}, ...]; the address only gates the run (sign-in
    // uses the configuration's target_url). The records carry the session's run id.
    ScrapeResult scrape_all_users(const nlohmann::json& cards, const std::string& target_url);

    // The sign-in check of one card, with the browser window shown: true when it signs in, else
    // false with the message for the user in `failure` ("ログインエラー: ..."). Throws
    // SiteUnreachableError when the site could not be reached, which says nothing of the card.
    bool check_single_user(const nlohmann::json& card, std::string& failure);

private:
    struct CardOutcome;
    struct Run;
    // One attempt at card i (from 1) of the run; true when the card needs no further attempt.
    bool _fetch_card_attempt(Run& state, int i, int attempt);
    // The run's records, closing lines and audit record, once every card has had its attempts.
    ScrapeResult _finish_fetch_run(Run& state, ScrapeResult result);

    SiteSession& session_;
};

} // namespace shelfwise
