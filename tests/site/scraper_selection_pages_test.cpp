// SPDX-License-Identifier: GPL-3.0-or-later
// The result selection on pages written for the case, in headless Chromium: what it presses and,
// above all, what it never presses. Every control of these pages records its press in the page,
// so each case can say exactly which control, if any, was pressed.

#include "site_test_support.h"

#include <thread>

#include <gtest/gtest.h>

#include <site/scraper.h>

namespace shelfwise {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace site_test;

// Builds the item the selection is asked to find; the tests here ask for volume 3. Its edition,
// "ジャンプ コミックス", is the text row() prints in each series cell, so a row is told apart by its title,
// publisher and controls.
CandidateItem wanted(int volume) {
    CandidateItem item;
    item.row = 4;
    item.series_key = "星屑の庭";
    item.series_name = "星屑の庭";
    item.keyword1 = "星屑の庭";
    item.keyword2 = "ジャンプ コミックス";
    item.edition_label = "ジャンプ コミックス";
    item.expected_series = "ジャンプ コミックス";
    item.target_volume = volume;
    item.candidate_id = "page" + std::to_string(volume);
    return item;
}

// The id lands inside single quotes within a double-quoted attribute and nothing is escaped, so
// ids and labels must hold no quotes. The press needs window.pressed to exist already, which the
// page's first script sees to.
std::string button(const std::string& id, const std::string& label) {
    return "<input type=\"button\" value=\"" + label + "\" onclick=\"window.pressed.push('" + id + "')\">";
}
// The link has neither text nor alt text, which leaves its position in the row as the clue to its
// purpose. Returning false keeps the press from following "#".
std::string image_button(const std::string& id) {
    return "<a href=\"#\" onclick=\"window.pressed.push('" + id +
           "');return false;\"><img src=\"btn.svg\" width=\"40\" height=\"20\"></a>";
}

// The seven cells follow the order of page_of's header, so a change to one must be made in the
// other.
std::string row(int n, const std::string& title, const std::string& publisher, const std::string& ops) {
    return "<tr><td>" + std::to_string(n) + "</td><td>図書</td><td>" + title +
           "</td><td>ジャンプ コミックス</td><td>星野 一郎</td><td>" + publisher + "</td><td>" + ops + "</td></tr>\n";
}

std::string page_of(const std::string& rows, const std::string& extra = "") {
    // The script stands ahead of the controls and sets an empty list, so a page shown later in the
    // same tab starts with no presses from the one before. extra comes after the table, so its
    // scripts run once the rows are there.
    return "<html><head><meta charset=\"utf-8\"></head><body><script>window.pressed = [];</script>\n"
           "<p>該当件数は 3 件です。</p>\n<table "
           "class=\"list\"><tr><th>No.</th><th>種別</th><th>書名</th><th>叢書名</th>"
           "<th>著者</th><th>出版者</th><th>操作</th></tr>\n" +
           rows + "</table>\n" + extra + "</body></html>";
}

class SelectionPages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        data_folder_ = new std::filesystem::path(make_data_folder("selection-pages"));
        // release() hands the browser to a raw static pointer shared by the suite's tests, which
        // makes TearDownTestSuite responsible for deleting it. Each test still gets its own
        // context and page.
        browser_ = launch_browser(true).release();
    }
    static void TearDownTestSuite() {
        delete browser_;
        std::error_code ec;
        // With an error code passed in, a folder that cannot be removed does not throw and fail
        // the suite.
        std::filesystem::remove_all(*data_folder_, ec);
        delete data_folder_;
    }
    void SetUp() override {
        scraper_ = std::make_unique<OPACScraper>(ordered_json{{"target_url", "http://127.0.0.1:9/licsxp-opac/"}});
        // The pause function returns at once, so waits handed to it cost the test no time.
        scraper_->set_reservation_timing(0.02, [](std::chrono::milliseconds) {});
        context_ = browser_->new_context();
        page_ = context_->new_page();
        page_->set_default_timeout(30000);
    }

    // Writes the HTML straight into the main frame instead of navigating, so no server is needed
    // and one tab can show case after case.
    void show(const std::string& html) {
        const json tree = page_->send("Page.getFrameTree");
        page_->send("Page.setDocumentContent", {{"frameId", tree["frameTree"]["frame"]["id"]}, {"html", html}});
    }

    // The ids of the controls pressed, in order.
    std::vector<std::string> pressed() {
        std::vector<std::string> out;
        for (const auto& id : page_->evaluate("() => window.pressed || []")) {
            out.push_back(id.get<std::string>());
        }
        return out;
    }

    // The item is passed by reference and may be written to, so the loops make a new one for each
    // case. lines_ is not cleared between calls: a failure message also shows the log of earlier
    // cases in the same test.
    std::string select(CandidateItem& item, bool cart = false) {
        return scraper_->_select_matching_candidate_from_results(
            *page_, item, cart, [this](const std::string& l) { lines_.push_back(l); });
    }

    static inline std::filesystem::path* data_folder_ = nullptr;
    static inline browser::Browser* browser_ = nullptr;
    std::unique_ptr<OPACScraper> scraper_;
    // Members are destroyed in reverse order, so the page goes before the context that made it;
    // keep this order.
    std::unique_ptr<browser::BrowserContext> context_;
    std::unique_ptr<browser::Page> page_;
    std::vector<std::string> lines_;
};

TEST_F(SelectionPages, PressesTheWantedRowsOwnControlOnly) {
    struct Case {
        const char* name;
        std::string rows;
        bool cart;
        // Compared as a whole list: where {"r3"} is expected, no press, a press of "c3" and a
        // second press of "r3" all fail.
        std::vector<std::string> pressed;
    } cases[] = {
        {"labelled buttons",
         row(1, "星屑の庭 2", "星影社", button("c2", "カートに入れる") + button("r2", "予約")) +
             row(2, "星屑の庭 3", "星影社", button("c3", "カートに入れる") + button("r3", "予約")),
         false,
         {"r3"}},
        {"labelled buttons, to the cart",
         row(1, "星屑の庭 3", "星影社", button("c3", "カートに入れる") + button("r3", "予約")),
         true,
         {"c3"}},
        {"label-less buttons: the reservation is the last",
         row(1, "星屑の庭 3", "星影社", image_button("c3") + " " + image_button("r3")),
         false,
         {"r3"}},
        {"label-less buttons: the cart is the first",
         row(1, "星屑の庭 3", "星影社", image_button("c3") + " " + image_button("r3")),
         true,
         {"c3"}},
        {"one volume listed twice in nested rows counts once",
         "<tr><td colspan=\"7\"><table>" + row(1, "星屑の庭 3", "星影社", button("r3a", "予約")) +
             "</table></td></tr>" + row(2, "星屑の庭 3", "星影社", button("r3b", "予約")),
         false,
         {"r3a"}},
    };
    for (const auto& c : cases) {
        show(page_of(c.rows));
        CandidateItem item = wanted(3);
        EXPECT_FALSE(select(item, c.cart).empty()) << c.name << "\n" << joined(lines_);
        EXPECT_EQ(pressed(), c.pressed) << c.name;
    }
}

TEST_F(SelectionPages, NeverPressesWhatItMustNot) {
    // Starts exactly like the wanted title, so a match on the beginning alone would press this
    // row.
    const std::string long_title = "星屑の庭 3 " + std::string(100000, 'x');
    const std::string long_label(10000, 'a');
    std::string many_rows;
    // A thousand rows, ten times a long result page. Five thousand took a busy machine past the
    // selection's limit for one script, and the scripts given up kept the page busy past the
    // test's own reading of it.
    for (int i = 1; i <= 1000; ++i) {
        // The volumes run from 101 to 1100. Many contain the digit 3, such as 103 for i = 3, but
        // none is volume 3.
        many_rows += row(i, "星屑の庭 " + std::to_string(100 + i), "星影社", button("o" + std::to_string(i), "予約"));
    }
    // Holds a whole page rather than rows, because the broken markup cannot go through page_of and
    // has to set up window.pressed itself. Several cases are near misses: volume 13 ends in the
    // wanted digit, and two publishers offering volume 3 leave the choice open, so neither is
    // pressed.
    struct Case {
        const char* name;
        std::string html;
    } cases[] = {
        {"cancel, delete, view-cart and status controls of the wanted row",
         page_of(row(1,
                     "星屑の庭 3",
                     "星影社",
                     button("x1", "取消") + button("x2", "予約削除") + button("x3", "カートを見る") +
                         button("x4", "予約状況")))},
        {"two publishers of the wanted volume",
         page_of(row(1, "星屑の庭 3", "星影社", button("a", "予約")) +
                 row(2, "星屑の庭 3", "月光社", button("b", "予約")))},
        {"another edition", page_of(row(1, "星屑の庭 新装版 3", "星影社", button("a", "予約")))},
        {"another volume", page_of(row(1, "星屑の庭 13", "星影社", button("a", "予約")))},
        {"a 100 KB title", page_of(row(1, long_title, "星影社", button("a", "予約")))},
        {"a 10,000-character label", page_of(row(1, "星屑の庭 3", "星影社", button("a", "予約" + long_label)))},
        {"1,000 rows of other volumes", page_of(many_rows)},
        {"broken markup",
         "<html><body><script>window.pressed=[];</script><table><tr><td>1<td>図書<td>星屑の庭 13<td>"
         "ジャンプ コミックス<td>x<td>y<td>" +
             button("a", "予約") + "<tr><td>2</table></div></span>"},
        {"scripts that throw",
         page_of(row(1, "星屑の庭 4", "星影社", button("a", "予約")),
                 "<script>throw new Error('broken page');</script><script>Array.prototype.some = null;</script>")},
    };
    for (const auto& c : cases) {
        show(c.html);
        CandidateItem item = wanted(3);
        EXPECT_EQ(select(item), "") << c.name;
        // An empty result alone would not reveal a control pressed before the selection gave up,
        // so the page's own record is checked as well.
        EXPECT_TRUE(pressed().empty()) << c.name << ": " << testing::PrintToString(pressed());
    }
}

TEST_F(SelectionPages, AHitOutsideAnyTableIsJudgedByTheBlockAroundItsControl) {
    // The div is the smallest block holding both a title and its button, and it stands in for the
    // table row.
    const auto hit = [](const std::string& title, const std::string& id) {
        return "<div class=\"hit\"><span>" + title + "</span> <span>ジャンプ コミックス</span> <span>星影社</span> " +
               button(id, "予約する") + "</div>\n";
    };
    // All three hits share the "results" block, so judging by that outer block would mix their
    // titles. Only r3's own div names volume 3 without "新装版": r2 fails on the volume and n3 on the
    // edition.
    show("<html><body><script>window.pressed = [];</script><div id=\"results\">" + hit("星屑の庭 2", "r2") +
         hit("星屑の庭 3", "r3") + hit("星屑の庭 新装版 3", "n3") + "</div></body></html>");
    CandidateItem item = wanted(3);
    EXPECT_FALSE(select(item).empty()) << joined(lines_);
    EXPECT_EQ(pressed(), std::vector<std::string>{"r3"});
}

// The wanted row after a thousand others, ten times a long result page: the whole table is read,
// however long. Five thousand rows took a busy machine past the selection's own limit for one
// script, which no real result page comes near.
TEST_F(SelectionPages, AnAcceptedRowAfterAThousandOthersIsFound) {
    std::string rows;
    for (int i = 1; i <= 1000; ++i) {
        // For i = 3 this gives "月影の港 3", the right volume of another series, so the number alone
        // must not decide.
        rows += row(i, "月影の港 " + std::to_string(i), "月光社", button("o" + std::to_string(i), "予約"));
    }
    // Placed last, as row 1001, so a reading that stopped early would miss it.
    rows += row(1001, "星屑の庭 3", "星影社", button("r3", "予約"));
    show(page_of(rows));
    CandidateItem item = wanted(3);
    EXPECT_FALSE(select(item).empty());
    EXPECT_EQ(pressed(), std::vector<std::string>{"r3"});
}

} // namespace
} // namespace shelfwise
