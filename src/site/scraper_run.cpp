// SPDX-License-Identifier: GPL-3.0-or-later
// OPACScraper's own site operations as the seam of a reservation run over all cards; the run
// itself and its rules live in reservations/.

#include "reservation_run_site.h"
#include "scraper.h"

#include <foundation/errors.h>

namespace shelfwise {

using nlohmann::json;

namespace {

// The site of a run as OPACScraper drives it: one browser, one context and page per card.
class ScraperRunSite final : public ReservationRunSite {
public:
    // The waiting notices go to the run's log from the start; the audit records are named once
    // the run has its id. One session for the whole run, so the boxes of every page are in its queue.
    ScraperRunSite(OPACScraper& scraper, BrowserLaunchFunction launch, LogCallback log)
        : scraper_(scraper), launch_(std::move(launch)), log_(std::move(log)) {
        scope_ = std::make_unique<OPACScraper::RunScope>(scraper_, RunContext{{}, log_});
    }
    ~ScraperRunSite() override {
        close_card();
        close_browser();
    }

    void begin_run(const std::string& run_id) override { scope_->session().name_run(run_id); }
    CandidateSafetySettings safety_settings() const override {
        return scraper_.session().matcher()._candidate_safety_settings();
    }
    bool ensure_browser() override {
        return ensure_browser_installed(log_, browser_setup_from_config(scraper_.config()));
    }
    void start_browser() override { browser_ = launch_(true, scraper_.debug_mode() ? 500 : 0); }
    void close_browser() noexcept override {
        try {
            if (browser_) {
                browser_->close();
            }
        } catch (...) {
        }
        browser_.reset();
    }

    void open_card(const json&, int) override {
        // A browser that went away would fail every later card as well; the next card gets a new one.
        if (!browser_ || !browser_->is_connected()) {
            if (browser_ && log_) {
                log_("⚠️ ブラウザとの接続が切れたため、ブラウザを起動し直します");
            }
            close_browser();
            start_browser();
        }
        context_ = browser_->new_context({FETCH_USER_AGENT, 30000});
        page_ = context_->new_page();
        scraper_.session()._install_candidate_dialog_handler(*page_, log_);
    }
    void close_card() noexcept override {
        try {
            if (page_) {
                page_->close();
            }
        } catch (...) {
        }
        page_.reset();
        try {
            if (context_) {
                context_->close();
            }
        } catch (...) {
        }
        context_.reset();
    }
    void login(const json& user) override { scraper_.session()._login(page(), user); }
    std::vector<ReservationRecord> read_reservations(const std::string& card_number, int user_index) override {
        return scraper_.session()._get_reservations(page(), card_number, user_index);
    }
    std::string search_and_select(CandidateItem& item, bool add_to_cart) override {
        try {
            return scraper_._search_and_select_candidate(page(), item, add_to_cart, log_);
        } catch (const TargetClosedError&) {
            throw;
        } catch (const std::exception& e) {
            // However the search put it, a browser that went away is a closed page to the run.
            if (browser_ && !browser_->is_connected()) {
                throw TargetClosedError(e.what());
            }
            throw;
        }
    }
    bool submit_single(const json& user) override {
        return scraper_._submit_single_candidate_reservation(page(), user, log_);
    }
    bool submit_ordered(const std::vector<CandidateItem>& items, const json& user) override {
        return scraper_._submit_ordered_candidate_cart(page(), items, user, log_);
    }
    bool last_submission_refused() const override { return scraper_.last_submission_refused(); }
    CandidateVerification verify(const std::string& card_number,
                                 int user_index,
                                 const std::vector<std::pair<CandidateItem, std::string>>& pairs) override {
        return scraper_._verify_candidate_reservations(page(), card_number, user_index, pairs, log_);
    }

    bool matches_existing_title(const CandidateItem& item, const std::string& title) override {
        return scraper_.session().matcher()._candidate_matches_existing_title(item, title, log_);
    }
    std::string search_query(const CandidateItem& item) const override {
        return OPACScraper::_candidate_search_query(item);
    }
    void audit(const std::string& level, const std::string& event, const json& fields) override {
        scraper_.session()._audit(level, event, fields);
    }

private:
    browser::Page& page() {
        // Using the page between cards raises the same error as a page that was closed, so the run
        // needs only one way of handling both.
        if (!page_) {
            throw TargetClosedError("ページが開かれていません");
        }
        return *page_;
    }

    OPACScraper& scraper_;
    BrowserLaunchFunction launch_;
    LogCallback log_;
    std::unique_ptr<browser::Browser> browser_;
    std::unique_ptr<browser::BrowserContext> context_;
    std::unique_ptr<browser::Page> page_;
    // The run on the scraper for as long as this site lives.
    std::unique_ptr<OPACScraper::RunScope> scope_;
};

} // namespace

std::unique_ptr<ReservationRunSite> OPACScraper::_reservation_run_site(const LogCallback& log) {
    return std::make_unique<ScraperRunSite>(
        *this,
        [this](bool headless, int slow_mo_ms) { return settings_.launch_run_browser(headless, slow_mo_ms); },
        log);
}

} // namespace shelfwise
