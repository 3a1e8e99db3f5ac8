// SPDX-License-Identifier: GPL-3.0-or-later
// Model-based test of the confirmation page of a single reservation: seeded layouts whose confirm
// control is an input, a button, a link or a labelled image, beside back and cancel controls in
// any order. Every control records in the page what was pressed; the run must press the confirm
// control once and nothing else. A failing layout prints its seed; SHELFWISE_LAYOUT_SEED replays
// one (and prints its page).

#include "blank_page_suite.h"
#include "seeded_random.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <browser/browser.h>
#include <foundation/debug_logger.h>
#include <site/browser_launcher.h>
#include <site/scraper.h>

namespace shelfwise {
namespace {

using nlohmann::json;

constexpr int CONFIRM_LAYOUTS = 60;

// Every control calls __press(this): its kind (data-kind) and the number of its row (data-row of
// the nearest row, or of the page) go to window.__pressed, and the press goes nowhere.
const std::string RECORDER = R"(<script>
window.__pressed = [];
function __press(el) {
  const row = el.closest('[data-row]');
  window.__pressed.push({ kind: el.getAttribute('data-kind') || '', row: row ? row.getAttribute('data-row') : '' });
  return false;
}
</script>)";

const char* const SERIES = "星屑の庭";

using Random = testing::SeededRandom;

std::string page(const std::string& body, const std::string& script = "") {
    return "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"></head><body>" + RECORDER + body + "<script>(() => {" +
           script + "})();</script></body></html>";
}

// One action control of `kind`, labelled (in one of the ways sites label) or a bare image.
std::string control(Random& r, const std::string& kind, const std::string& label, bool labelled) {
    const std::string attrs = " data-kind=\"" + kind + "\" onclick=\"return __press(this)\"";
    if (!labelled) {
        return "<input type=\"image\" src=\"data:,\" alt=\"\" style=\"width:16px;height:16px\"" + attrs + ">";
    }
    switch (r.pick(4)) {
    case 0:
        return "<input type=\"button\" value=\"" + label + "\"" + attrs + ">";
    case 1:
        return "<button type=\"button\"" + attrs + ">" + label + "</button>";
    case 2:
        return "<a href=\"#\"" + attrs + ">" + label + "</a>";
    default:
        return "<input type=\"image\" src=\"data:,\" alt=\"" + label + "\" style=\"width:16px;height:16px\"" + attrs +
               ">";
    }
}

struct ConfirmLayout {
    std::string html;
    std::string what;
};

// The confirmation page: the one confirm control among a back and a cancel control, in any order.
ConfirmLayout confirm_layout(Random& r) {
    ConfirmLayout l;
    const std::vector<std::string> confirms = {"予約を確定する", "確定", "申込", "予約を確定"};
    const std::string label = confirms[static_cast<std::size_t>(r.pick(static_cast<int>(confirms.size())))];
    // Pressed by its words, so an image is one whose words name the confirmation itself.
    const std::string confirm =
        label.find("予約を確定") == std::string::npos
            ? "<button type=\"button\" data-kind=\"confirm\" onclick=\"return __press(this)\">" + label + "</button>"
            : control(r, "confirm", label, true);
    std::vector<std::string> controls = {
        confirm,
        "<input type=\"button\" value=\"戻る\" data-kind=\"back\" onclick=\"return __press(this)\">",
        "<input type=\"button\" value=\"予約を取り消す\" data-kind=\"cancel\" onclick=\"return __press(this)\">",
    };
    r.shuffle(controls);
    l.what = " label=" + label;
    std::string body = "<h2>予約確認</h2><table class=\"list\" data-row=\"confirm\"><tr><th>書名</th><td>" +
                       std::string(SERIES) + " 4</td></tr><tr><th>受取館</th><td>中央図書館</td></tr></table><p>";
    for (const auto& c : controls) {
        body += c + " ";
    }
    l.html = page(body + "</p>");
    return l;
}

class ConfirmationLayouts : public testing::BlankPageSuite {
protected:
    void SetUp() override {
        scraper_ = quick_scraper();
        run_.emplace(*scraper_, RunContext{create_run_id("reserve"), {}});
    }

    static void show(const std::string& html) {
        page_->evaluate("(arg) => { document.open(); document.write(arg.html); document.close(); }",
                        json{{"html", html}});
    }

    std::unique_ptr<OPACScraper> scraper_;
    std::optional<OPACScraper::RunScope> run_; // ends before its scraper
};

TEST_F(ConfirmationLayouts, ConfirmationPagePressesItsConfirmControlOnce) {
    for (const unsigned seed : seeds(20270604u, CONFIRM_LAYOUTS)) {
        Random r(seed);
        const ConfirmLayout l = confirm_layout(r);
        SCOPED_TRACE("seed " + std::to_string(seed) + ":" + l.what);
        if (replaying()) {
            std::cout << l.html << std::endl;
        }
        show(l.html);
        scraper_->_submit_single_candidate_reservation(
            *page_, json{{"card_number", "1"}, {"password", "x"}}, replay_log());
        const json presses = pressed();
        ASSERT_EQ(presses.size(), 1u) << presses.dump();
        EXPECT_EQ(presses[0]["kind"], "confirm");
    }
}

} // namespace
} // namespace shelfwise
