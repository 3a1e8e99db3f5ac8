// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A suite of layout tests that each load their own page into one blank tab: the browser starts
// once for the suite, as a start costs far more than a layout does.

#include <chrono>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <browser/browser.h>
#include <site/browser_launcher.h>
#include <site/scraper.h>

namespace shelfwise::testing {

class BlankPageSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        browser_ = launch_browser(true).release();
        context_ = browser_->new_context({"", 10000}).release();
        page_ = context_->new_page().release();
        page_->goto_url("about:blank");
    }
    static void TearDownTestSuite() {
        delete page_;
        delete context_;
        browser_->close();
        delete browser_;
        page_ = nullptr;
        context_ = nullptr;
        browser_ = nullptr;
    }

    // A scraper bound to no reachable site whose waits that end by running out are cut to almost
    // nothing: a layout costs what its page costs.
    static std::unique_ptr<OPACScraper> quick_scraper() {
        auto scraper =
            std::make_unique<OPACScraper>(nlohmann::ordered_json{{"target_url", "http://127.0.0.1:9/"}}, false);
        scraper->set_reservation_timing(0.001, [](std::chrono::milliseconds) {});
        return scraper;
    }

    inline static browser::Browser* browser_ = nullptr;
    inline static browser::BrowserContext* context_ = nullptr;
    inline static browser::Page* page_ = nullptr;
};

} // namespace shelfwise::testing
