// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The site operations a reservation run needs per card. The reservation engine
// (reservations/reservation_run.h) is written against this seam, so the same rules run against
// the real site (OPACScraper's members) and against the in-memory sites of the model tests.

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <site/scraper.h>
#include <workbook/candidate_item.h>

namespace shelfwise {

// ==== The site seam ==============================================================================

// The site operations of one run. A card's operations act on the card session opened last
// (open_card .. close_card); operations fail with the site's or the driver's message.
class ReservationRunSite {
public:
    virtual ~ReservationRunSite() = default;

    // --- the run ---------------------------------------------------------------------------------
    // Every audit record and page-wait notice from now on belongs to this run.
    virtual void begin_run(const std::string& run_id) = 0;
    // The reservation safety settings of the configuration.
    virtual CandidateSafetySettings safety_settings() const = 0;
    // False when no browser is present and none could be installed.
    virtual bool ensure_browser() = 0;
    // One headless browser for the whole run; fails with a message when none starts.
    virtual void start_browser() = 0;
    // Never fails; closing twice is harmless.
    virtual void close_browser() noexcept = 0;

    // --- one card --------------------------------------------------------------------------------
    // A fresh browser context and page for the card (default limit 30 000 ms) with the site's
    // dialogs accepted and recorded. user_index counts from 0.
    virtual void open_card(const nlohmann::json& user, int user_index) = 0;
    virtual void close_card() noexcept = 0;
    virtual void login(const nlohmann::json& user) = 0;
    virtual std::vector<ReservationRecord> read_reservations(const std::string& card_number, int user_index) = 0;
    // The title of the hit acted on, or empty with the reason in item._last_search_failure_status.
    virtual std::string search_and_select(CandidateItem& item, bool add_to_cart) = 0;
    // True when the site confirmed the application.
    virtual bool submit_single(const nlohmann::json& user) = 0;
    virtual bool submit_ordered(const std::vector<CandidateItem>& items, const nlohmann::json& user) = 0;
    // After a submission that was not confirmed: true when the site answered it with a refusal
    // (既に予約されています, a limit, any error box or error page). A volume then on the card's
    // list was put there by someone else (another run, the family by hand), not by this press.
    virtual bool last_submission_refused() const { return false; }
    // Fails with a message when the card's list could not be read at the end.
    virtual CandidateVerification verify(const std::string& card_number,
                                         int user_index,
                                         const std::vector<std::pair<CandidateItem, std::string>>& pairs) = 0;

    // --- rules and records ---------------------------------------------------------------------
    // Whether a reservation-list title is the item's volume (the existing-title decision).
    virtual bool matches_existing_title(const CandidateItem& item, const std::string& title) = 0;
    // The catalogue query of the item, for the audit record.
    virtual std::string search_query(const CandidateItem& item) const = 0;
    virtual void audit(const std::string& level, const std::string& event, const nlohmann::json& fields) = 0;
};

} // namespace shelfwise
