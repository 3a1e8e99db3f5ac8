// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A suite of layout tests that each load their own page into one blank tab: the browser starts
// once for the suite, as a start costs far more than a layout does.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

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
        // These pages never show a result: the wait for one runs out.
        scraper->set_page_wait_limit(OPACScraper::PageWait::submission_result, 50);
        return scraper;
    }

    // What the page's recorder saw pressed, in order.
    static nlohmann::json pressed() {
        const nlohmann::json s = page_->evaluate("() => window.__pressed || []");
        return s.is_array() ? s : nlohmann::json::array();
    }
    // The seeds to run: the one SHELFWISE_LAYOUT_SEED replays alone, or `count` from a fixed start.
    static std::vector<unsigned> seeds(unsigned start, int count) {
        if (const char* replay = std::getenv("SHELFWISE_LAYOUT_SEED")) {
            return {static_cast<unsigned>(std::strtoul(replay, nullptr, 10))};
        }
        std::vector<unsigned> out;
        for (int i = 0; i < count; ++i) {
            out.push_back(start + static_cast<unsigned>(i));
        }
        return out;
    }
    static bool replaying() { return std::getenv("SHELFWISE_LAYOUT_SEED") != nullptr; }
    // The run's lines, shown only when a layout is replayed.
    static LogCallback replay_log() {
        return [](const std::string& line) {
            if (replaying()) {
                std::cout << line << std::endl;
            }
        };
    }

    inline static browser::Browser* browser_ = nullptr;
    inline static browser::BrowserContext* context_ = nullptr;
    inline static browser::Page* page_ = nullptr;
};

} // namespace shelfwise::testing
