// SPDX-License-Identifier: GPL-3.0-or-later
// OPACScraper: construction and the run in progress.

#include "scraper.h"

#include <foundation/debug_logger.h>

namespace shelfwise {

OPACScraper::OPACScraper(nlohmann::ordered_json config, bool debug_mode) : settings_(std::move(config), debug_mode) {
    session().matcher()._audit_safety_settings_once();
}

// Makes the scope's own session the scraper's current one and remembers the one before. Scopes can
// therefore nest, as long as they end in the reverse order of their creation.
OPACScraper::RunScope::RunScope(OPACScraper& scraper, RunContext run)
    : scraper_(scraper), session_(scraper.settings_, std::move(run)), previous_(scraper.session_) {
    scraper_.session_ = &session_;
}

// Runs on a throw as well, so the scraper never keeps a pointer to a session that dies with the
// scope.
OPACScraper::RunScope::~RunScope() {
    scraper_.session_ = previous_;
}

ScrapeResult OPACScraper::scrape_all_users(const nlohmann::json& cards, const std::string& target_url, RunContext run) {
    // A run id given by the caller is kept; only an empty one is replaced by a generated id.
    if (run.run_id.empty()) {
        run.run_id = create_run_id("scrape");
    }
    RunScope scope(*this, std::move(run));
    return FetchFlow(scope.session()).scrape_all_users(cards, target_url);
}

// Opens no RunScope, so the check works on whatever session is current, and the flow receives
// last_check_failure_ to report into.
bool OPACScraper::check_single_user(const nlohmann::json& card) {
    return FetchFlow(session()).check_single_user(card, last_check_failure_);
}

std::vector<LoanExtensionResult> OPACScraper::execute_loan_extensions(const nlohmann::json& cards,
                                                                      const std::vector<LoanExtensionTarget>& targets,
                                                                      RunContext run,
                                                                      bool press) {
    RunScope scope(*this, std::move(run));
    return LoanExtensionFlow(scope.session()).execute_loan_extensions(cards, targets, press);
}

} // namespace shelfwise
