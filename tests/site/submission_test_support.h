// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The stage of the submission tests: one demo site and one headless browser per suite, and for
// every test a fresh fixture, scraper, context and signed-in page whose dialogs are accepted and
// recorded. Pauses are recorded instead of slept and the waits that end by running out are cut
// to a twentieth, so a test costs what the pages cost.

#include "site_test_support.h"

#include <chrono>
#include <mutex>
#include <optional>

#include <browser/browser.h>
#include <site/browser_launcher.h>
#include <site/scraper.h>

namespace shelfwise::site_test {

inline const std::string SUBMISSION_FIXTURE = std::string(SHELFWISE_TESTDATA_DIR) + "/site/submission_cards.json";
inline const std::string CARD = "1000000066";
inline const std::string PASSWORD = "pw-zeta-66";

// The row follows from the volume, so volumes of one series get distinct rows: volume 3 lands on
// row 7. It must be set before the id, which is built from it.
inline CandidateItem volume_item(const std::string& series, int volume) {
    CandidateItem item;
    item.row = 4 + volume;
    item.series_key = series;
    item.series_name = series;
    item.keyword1 = series;
    item.target_volume = volume;
    item.candidate_id = make_candidate_id(series, volume, item.row);
    return item;
}

class SubmissionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Made first, so the environment already points at the folder when the site and the
        // browser start.
        data_folder_ = new std::filesystem::path(make_data_folder("scraper-submission"));
        demo_opac::DemoOpacOptions options;
        options.fixture_path = SUBMISSION_FIXTURE;
        site_ = new demo_opac::DemoOpacProcess(options);
        // The static raw pointer takes ownership here and TearDownTestSuite deletes it.
        browser_ = launch_browser(true).release();
    }
    static void TearDownTestSuite() {
        delete browser_;
        delete site_;
        std::error_code ec;
        // The error code overload keeps a failed removal from throwing out of the teardown.
        std::filesystem::remove_all(*data_folder_, ec);
        delete data_folder_;
    }

    void SetUp() override {
        admin_post(*site_, "/__admin/fixture", read_json_file(SUBMISSION_FIXTURE));
        replace_scraper(false);
        context_ = browser_->new_context({FETCH_USER_AGENT, 10000});
        page_ = context_->new_page();
        scraper_->session()._install_candidate_dialog_handler(*page_, logger());
        scraper_->session()._login(*page_, user());
    }
    void TearDown() override {
        page_.reset();
        context_.reset();
    }

    std::unique_ptr<OPACScraper> make_scraper(bool debug) {
        auto scraper = std::make_unique<OPACScraper>(nlohmann::ordered_json{{"target_url", site_->login_url()}}, debug);
        scraper->set_reservation_timing(0.05, [this](std::chrono::milliseconds ms) {
            std::lock_guard lock(mutex_);
            pauses_.push_back(static_cast<int>(ms.count()));
        });
        return scraper;
    }
    // A new scraper in a run of its own, the audit records of which audits() reads.
    void replace_scraper(bool debug) {
        run_.reset();
        scraper_ = make_scraper(debug);
        run_.emplace(*scraper_, RunContext{create_run_id("reserve"), {}});
    }

    LogCallback logger() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    static nlohmann::json user(const std::string& password = PASSWORD) {
        return {{"card_number", CARD}, {"password", password}};
    }
    static void scenario(const nlohmann::json& patch) { admin_post(*site_, "/__admin/scenario", patch); }

    // Jumps straight to the confirmation page, past search and cart. The id goes into the URL
    // unescaped, so it must already be URL-safe.
    void open_confirmation(const std::string& bibid) {
        page_->goto_url(site_->base_url() + "WOpacTifRsvCfmDispAction.do?bibid=" + bibid);
    }

    // The card's reservation titles as the site holds them (cancelled ones included).
    static std::vector<std::string> site_titles(const std::string& card_number = CARD) {
        std::vector<std::string> titles;
        // Held in a named variable because a range-for over a member of the temporary would
        // outlive the JSON it refers to.
        const nlohmann::json state = admin_state(*site_);
        for (const auto& card : state["cards"]) {
            if (card["card_number"] == card_number) {
                for (const auto& r : card["reservations"]) {
                    titles.push_back(r["title"].get<std::string>());
                }
            }
        }
        // An unknown card gives an empty list, the same as a card without reservations.
        return titles;
    }
    // The site's ledger of the applications it received for the card, in arrival order.
    static std::vector<nlohmann::json> ledger(const std::string& card_number = CARD) {
        std::vector<nlohmann::json> entries;
        const nlohmann::json state = admin_state(*site_);
        for (const auto& card : state["cards"]) {
            if (card["card_number"] == card_number) {
                for (const auto& entry : card["applications"]) {
                    entries.push_back(entry);
                }
            }
        }
        return entries;
    }
    // The outcomes of the ledger's entries, in order.
    static std::vector<std::string> ledger_outcomes(const std::string& card_number = CARD) {
        std::vector<std::string> outcomes;
        for (const auto& entry : ledger(card_number)) {
            // An entry without an outcome yields an empty string, so positions still line up with
            // ledger().
            outcomes.push_back(entry.value("outcome", std::string()));
        }
        return outcomes;
    }
    // Counts exact matches, which tells a title reserved twice from one reserved once.
    static int count_of(const std::vector<std::string>& titles, const std::string& title) {
        return static_cast<int>(std::count(titles.begin(), titles.end(), title));
    }

    // The audit records of this test's run with the given event.
    std::vector<nlohmann::json> audits(const std::string& event) const {
        std::vector<nlohmann::json> out;
        for (auto& record : audit_records(scraper_->run().run_id)) {
            if (record.value("event", std::string()) == event) {
                out.push_back(record);
            }
        }
        return out;
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::string log_text() { return joined(lines()); }

    static demo_opac::DemoOpacProcess* site_;
    static std::filesystem::path* data_folder_;
    static browser::Browser* browser_;
    std::unique_ptr<OPACScraper> scraper_;
    std::optional<OPACScraper::RunScope> run_; // ends before its scraper
    std::unique_ptr<browser::BrowserContext> context_;
    std::unique_ptr<browser::Page> page_;
    // Guards both lines_ and pauses_.
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<int> pauses_;
};

// Inline, so several test sources can include this header without defining the statics twice.
inline demo_opac::DemoOpacProcess* SubmissionTest::site_ = nullptr;
inline std::filesystem::path* SubmissionTest::data_folder_ = nullptr;
inline browser::Browser* SubmissionTest::browser_ = nullptr;

} // namespace shelfwise::site_test
