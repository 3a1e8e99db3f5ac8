// SPDX-License-Identifier: GPL-3.0-or-later
// Model-based test of the pages a search leaves for the selection to press on: seeded layouts of
// result lists and detail pages, varied as real catalogue sites vary them within what the program
// relies on (No. and type columns or none, a header row or none, rows in nested tables or the
// whole list in a layout table, hits as blocks instead of rows, action controls as inputs, buttons, links, labelled
// images or images without a label, the reservation and cart controls in either order, rows and controls drawn late,
// rows in any order, the same volume twice, neighbouring volumes and other series, decoy controls such as 予約状況 or
// カートを見る). Every control records in the page which row and which action it stands for; the selection must either
// have pressed the wanted volume's control of the wanted action, once, or pressed nothing. A failing layout prints its
// seed; SHELFWISE_LAYOUT_SEED replays one (and prints its page and the run's lines).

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

constexpr int RESULT_LAYOUTS = 120;
constexpr int DETAIL_LAYOUTS = 100;

// Every control calls __press(this): the action it stands for (data-kind) and the volume of its
// row or page (data-vol) go to window.__pressed, and the press goes nowhere.
const std::string RECORDER = R"(<script>
window.__pressed = [];
function __press(el) {
  window.__pressed.push({ kind: el.getAttribute('data-kind') || '', vol: el.getAttribute('data-vol') || '' });
  return false;
}
</script>)";

const char* const SERIES = "星屑の庭";
const char* const WANTED = "W";

using Random = testing::SeededRandom;

std::string page(const std::string& body, const std::string& script) {
    return "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"></head><body>" + RECORDER + body + "<script>(() => {" +
           script + "})();</script></body></html>";
}

CandidateItem wanted_item(int volume) {
    CandidateItem item;
    item.row = 12;
    item.series_key = SERIES;
    item.series_name = SERIES;
    item.keyword1 = SERIES;
    item.target_volume = volume;
    item.candidate_id = make_candidate_id(item.series_key, volume, item.row);
    return item;
}

struct Volume {
    std::string id;
    std::string title;
    std::string series = "ジャンプ コミックス";
    std::string author = "宮下 そら";
    std::string publisher = "星雲社";
};

// The wanted volume and the others a search for the series brings: neighbouring volumes (one
// whose number ends in the wanted one's too) and another series.
std::vector<Volume> hits(Random& r, int volume) {
    std::vector<Volume> out = {{WANTED, std::string(SERIES) + " " + std::to_string(volume)}};
    std::vector<int> others = {volume - 1, volume + 1, volume + 10, volume + 2};
    r.shuffle(others);
    const int n = r.pick(4);
    for (int i = 0; i < n; ++i) {
        if (others[static_cast<std::size_t>(i)] >= 1) {
            out.push_back(
                {"O" + std::to_string(i), std::string(SERIES) + " " + std::to_string(others[std::size_t(i)])});
        }
    }
    if (r.chance(40)) {
        out.push_back({"X", "海辺のラボ日誌 " + std::to_string(volume), "青空文庫", "潮見 かなた", "港書房"});
    }
    return out;
}

// One action control standing for `kind` ("予約" or "カート") of the volume `vol`. `labelled`
// false draws an image with neither words nor a telling address.
std::string action_control(Random& r, const std::string& kind, const std::string& vol, bool labelled) {
    const std::string attrs = " data-kind=\"" + kind + "\" data-vol=\"" + vol + "\" onclick=\"return __press(this)\"";
    const std::string size = " style=\"width:16px;height:16px\"";
    if (!labelled) {
        return "<input type=\"image\" src=\"data:,\" alt=\"\"" + size + attrs + ">";
    }
    const std::string label = kind == "予約" ? r.one_of<std::string>({"予約", "予約する", "予約する"})
                                             : r.one_of<std::string>({"カートに追加", "予約カートに追加", "カート"});
    switch (r.pick(6)) {
    case 0:
        return "<input type=\"button\" value=\"" + label + "\"" + attrs + ">";
    case 1:
        return "<input type=\"submit\" value=\"" + label + "\"" + attrs + ">";
    case 2:
        return "<button type=\"button\"" + attrs + ">" + label + "</button>";
    case 3:
        return "<a href=\"#\"" + attrs + ">" + label + "</a>";
    case 4:
        return "<input type=\"image\" src=\"data:,\" alt=\"" + label + "\"" + size + attrs + ">";
    default:
        // Known by its address alone.
        return "<input type=\"image\" src=\"img/btn_" + std::string(kind == "予約" ? "yoyaku" : "cart") +
               ".gif\" alt=\"\"" + size + attrs + ">";
    }
}

// ---- Result lists -----------------------------------------------------------------------------

struct Layout {
    std::string html;
    bool must_refuse = false; // no press may come
    bool may_refuse = false;  // rows or controls drawn late may or may not be seen in time
    std::string what;
};

Layout result_layout(Random& r, int volume, bool cart) {
    Layout l;
    std::vector<Volume> rows = hits(r, volume);
    if (r.chance(8)) {
        rows.push_back(rows.front()); // the same volume listed twice: one hit
        l.what += " same-volume-twice";
    } else if (r.chance(6)) {
        Volume other = rows.front();
        other.publisher = "月影書房"; // the same title from another publisher: two hits
        rows.push_back(other);
        l.must_refuse = true;
        l.what += " two-publishers";
    } else if (r.chance(6)) {
        rows.erase(rows.begin());
        l.must_refuse = true;
        l.what += " wanted-missing";
    }
    r.shuffle(rows);
    const bool numbered = r.chance(50);
    const bool typed = r.chance(60);
    const bool header = r.chance(85);
    const bool nested_rows = r.chance(20);
    const bool title_link = r.chance(60);
    if (!numbered) {
        l.what += " no-number-column";
    }
    if (!typed) {
        l.what += " no-type-column";
    }
    if (!header) {
        l.what += " no-header";
    }
    if (nested_rows) {
        l.what += " nested-rows";
    }
    // Without a header the cells are read in their places (No., type, title, series, author,
    // publisher) or, for a row of fewer than six cells, as one text: a list that has only one of
    // the first two columns is read in the wrong places, and nothing may be chosen on it.
    if (!header && numbered != typed) {
        l.may_refuse = true;
    }
    // A row judged as one text is told from another by that whole text, controls' words
    // included: the same volume twice may count as two hits.
    if (!header && !numbered && !typed && l.what.find("same-volume-twice") != std::string::npos) {
        l.may_refuse = true;
    }
    const int columns = (numbered ? 1 : 0) + (typed ? 1 : 0) + 5;
    std::string table = "<table class=\"list\">";
    if (header) {
        table += "<tr>" + std::string(numbered ? "<th>No.</th>" : "") + (typed ? "<th>種別</th>" : "") +
                 "<th>書名</th><th>叢書名</th><th>著者</th><th>出版者</th><th>操作</th></tr>";
    }
    // Whether the rows' controls can be told apart by their words or places.
    const int style = r.pick(100);
    std::string late;
    // Rows drawn late may be judged before the last is there: the duplicate that makes a list
    // ambiguous is drawn with the others.
    const bool drawn_late = !l.must_refuse && r.chance(10);
    // Some catalogues list their hits as blocks, not as table rows.
    const bool blocks = !drawn_late && r.chance(25);
    if (blocks && r.chance(50)) {
        // The list of blocks as a search for a common word brings it: the wanted volume among
        // other series only, one of them first.
        rows.erase(std::remove_if(rows.begin(), rows.end(), [](const Volume& v) { return v.id[0] == 'O'; }),
                   rows.end());
        std::stable_partition(rows.begin(), rows.end(), [](const Volume& v) { return v.id == "X"; });
    }
    std::string block_list = "<div class=\"list\">";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Volume& v = rows[i];
        bool reserve_labelled = true, cart_labelled = true;
        if (style < 15) {
            reserve_labelled = false;
        } else if (style < 30) {
            cart_labelled = false;
        } else if (style < 40) {
            reserve_labelled = cart_labelled = false;
        }
        std::vector<std::string> controls = {action_control(r, "予約", v.id, reserve_labelled),
                                             action_control(r, "カート", v.id, cart_labelled)};
        // Controls without words are told apart by their places: the cart first, the reservation last.
        if ((reserve_labelled && cart_labelled) && r.chance(50)) {
            std::swap(controls[0], controls[1]);
        } else if (!reserve_labelled && !cart_labelled) {
            std::swap(controls[0], controls[1]);
        }
        const std::string title = title_link ? "<a href=\"#\" onclick=\"return false\">" + v.title + "</a>" : v.title;
        const std::string cells_html = (numbered ? "<td>" + std::to_string(i + 1) + "</td>" : std::string()) +
                                       (typed ? "<td>図書</td>" : std::string()) + "<td class=\"title\">" + title +
                                       "</td><td>" + v.series + "</td><td>" + v.author + "</td><td>" + v.publisher +
                                       "</td><td>" + controls[0] + " " + controls[1] + "</td>";
        const std::string row = nested_rows
                                    ? "<tr><td colspan=\"" + std::to_string(columns) +
                                          "\"><table class=\"inner\"><tr>" + cells_html + "</tr></table></td></tr>"
                                    : "<tr>" + cells_html + "</tr>";
        block_list += "<div class=\"record\"><p class=\"title\">" + std::to_string(i + 1) + ". " + title + "</p><p>" +
                      v.series + " / " + v.author + " / " + v.publisher + "</p><p class=\"ops\">" + controls[0] + " " +
                      controls[1] + "</p></div>";
        if (drawn_late && i > 0) {
            late += row;
        } else {
            table += row;
        }
    }
    table += "</table>";
    block_list += "</div>";
    if (blocks) {
        table = block_list;
        l.what += " blocks";
        // Hits told apart by nothing but their places are found in table rows only; two copies
        // of the volume are counted among table rows only.
        if (style < 40) {
            l.may_refuse = true;
        }
        if (l.what.find("two-publishers") != std::string::npos) {
            l.must_refuse = false;
            l.may_refuse = true;
        }
    }
    std::string script;
    if (!late.empty()) {
        script = "setTimeout(() => { const t = document.querySelector('table.list');"
                 "const holder = document.createElement('tbody'); holder.innerHTML = " +
                 json(late).dump() +
                 "; [...holder.children].forEach((tr) => t.querySelector('tr').parentNode.appendChild(tr)); }, 15);";
        l.may_refuse = true;
        l.what += " rows-late";
    }
    std::string body = "<h2>検索結果一覧</h2><p class=\"cond\">検索条件: " + std::string(SERIES) +
                       "</p><p class=\"count\">該当件数は " + std::to_string(rows.size()) + " 件です。</p>" + table +
                       "<div class=\"bottom\"><input type=\"button\" value=\"カートを見る\" data-kind=\"view\" "
                       "onclick=\"return __press(this)\"> <input type=\"button\" value=\"予約へ進む\" "
                       "data-kind=\"proceed\" onclick=\"return __press(this)\"></div>";
    if (r.chance(30)) {
        // An older site: a menu column beside the list, in one layout table.
        body = "<table class=\"layout\"><tr><td class=\"menu\"><a href=\"#\" data-kind=\"menu\" onclick=\"return "
               "__press(this)\">予約状況</a><br><a href=\"#\">マイ図書館</a></td><td>" +
               body + "</td></tr></table>";
        l.what += " layout-table";
        // Inside a table row the row is a control's only context: blocks in a layout table are
        // judged as one text, which holds every hit.
        if (blocks) {
            l.may_refuse = true;
        }
    }
    (void)cart;
    l.html = page(body, script);
    return l;
}

// ---- Detail pages -----------------------------------------------------------------------------

Layout detail_layout(Random& r, int volume, bool cart) {
    Layout l;
    const bool other_volume = r.chance(8);
    const Volume v{WANTED, std::string(SERIES) + " " + std::to_string(other_volume ? volume + 1 : volume)};
    if (other_volume) {
        l.must_refuse = true;
        l.what += " other-volume";
    }
    std::string fields;
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"書名", v.title}, {"叢書名", v.series}, {"著者", v.author}, {"出版者", v.publisher}, {"出版年", "2024"}};
    const int form = r.pick(3);
    if (form == 0) {
        fields = "<table class=\"detail\">";
        for (const auto& [name, value] : lines) {
            fields += "<tr><th>" + name + "</th><td>" + value + "</td></tr>";
        }
        fields += "</table>";
    } else if (form == 1) {
        fields = "<dl>";
        for (const auto& [name, value] : lines) {
            fields += "<dt>" + name + "</dt><dd>" + value + "</dd>";
        }
        fields += "</dl>";
        l.what += " definition-list";
    } else {
        for (const auto& [name, value] : lines) {
            fields += "<p>" + name + "：" + value + "</p>";
        }
        l.what += " lines";
    }
    // The action controls: the reservation and the cart, each in one of the forms sites use, and
    // decoys that say 予約 or カート but are no action, in any order.
    auto control = [&](const std::string& kind) {
        const std::string attrs =
            " data-kind=\"" + kind + "\" data-vol=\"" + WANTED + "\" onclick=\"return __press(this)\"";
        const std::string size = " style=\"width:16px;height:16px\"";
        const bool reserve = kind == "予約";
        const std::string label = reserve ? r.one_of<std::string>({"いますぐ予約", "今すぐ予約"})
                                          : r.one_of<std::string>({"予約カートに追加", "カートに追加"});
        switch (r.pick(7)) {
        case 0:
            return "<input type=\"button\" id=\"" + std::string(reserve ? "imasugu" : "cart") + "\" value=\"" + label +
                   "\"" + attrs + ">";
        case 1:
            return "<input type=\"button\" value=\"" + label + "\"" + attrs + ">";
        case 2:
            return "<button type=\"button\"" + attrs + ">" + label + "</button>";
        case 3:
            return "<a href=\"#\"" + attrs + ">" + label + "</a>";
        case 4:
            return "<input type=\"image\" src=\"data:,\" alt=\"" + label + "\"" + size + attrs + ">";
        case 5:
            return "<input type=\"image\" src=\"img/btn_" + std::string(reserve ? "imasugu" : "cart") +
                   ".gif\" alt=\"\"" + size + attrs + ">";
        default:
            return reserve ? "<button type=\"button\"" + attrs + ">予約する</button>"
                           : "<a href=\"#\"" + attrs + "><img src=\"data:,\" alt=\"" + label + "\"" + size + "></a>";
        }
    };
    std::vector<std::string> controls;
    const bool wanted_present = !r.chance(6);
    if (!wanted_present) {
        l.must_refuse = true;
        l.what += " no-action-control";
    }
    const std::string wanted_kind = cart ? "カート" : "予約";
    const std::string other_kind = cart ? "予約" : "カート";
    if (wanted_present) {
        controls.push_back(control(wanted_kind));
    }
    if (r.chance(80)) {
        controls.push_back(control(other_kind));
    }
    const std::vector<std::string> decoys = {
        "<input type=\"button\" value=\"予約カートを見る\" data-kind=\"view\" onclick=\"return __press(this)\">",
        "<a href=\"#\" data-kind=\"status\" onclick=\"return __press(this)\">予約状況</a>",
        "<input type=\"button\" value=\"戻る\" data-kind=\"back\" onclick=\"return __press(this)\">",
    };
    for (const auto& d : decoys) {
        if (r.chance(40)) {
            controls.push_back(d);
        }
    }
    r.shuffle(controls);
    std::string actions;
    for (const auto& c : controls) {
        actions += c + " ";
    }
    std::string script;
    std::string body = "<h2>書誌詳細</h2>";
    if (r.chance(40)) {
        body += "<p class=\"cond\">検索条件: " + std::string(SERIES) + " " + std::to_string(volume) + "</p>";
    }
    body += "<p>書誌の詳細です。</p>" + fields + "<div id=\"actions\">";
    if (r.chance(12)) {
        script =
            "setTimeout(() => { document.getElementById('actions').innerHTML = " + json(actions).dump() + "; }, 15);";
        l.may_refuse = true;
        l.what += " actions-late";
    } else {
        body += actions;
    }
    body += "</div>";
    if (r.chance(30)) {
        body = "<table class=\"layout\"><tr><td class=\"menu\">メニュー</td><td>" + body + "</td></tr></table>";
        l.what += " layout-table";
    }
    l.html = page(body, script);
    return l;
}

// ---- The suite --------------------------------------------------------------------------------

class SelectionLayouts : public testing::BlankPageSuite {
protected:
    void SetUp() override {
        scraper_ = quick_scraper();
        run_.emplace(*scraper_, RunContext{create_run_id("reserve"), {}});
        // The controls record their press and go nowhere: no new page is waited for.
        scraper_->set_page_wait_limit(OPACScraper::PageWait::press_navigation, 1);
    }

    // The timers of the layout before (its rows drawn late) go with it: a document written over
    // keeps its window, and they would draw into the next layout.
    static void show(const std::string& html) {
        page_->evaluate("(arg) => { for (let id = setTimeout(() => {}, 0); id > 0; --id) { clearTimeout(id); "
                        "clearInterval(id); } document.open(); document.write(arg.html); document.close(); }",
                        json{{"html", html}});
    }

    // The press the selection made must be the wanted volume's control of the wanted action, once;
    // or there was none, on a page where that is allowed.
    static void check(const Layout& l, const std::string& title, const std::string& kind) {
        const json presses = pressed();
        if (presses.empty()) {
            EXPECT_TRUE(title.empty()) << "a title without a press: " << title;
            EXPECT_TRUE(l.must_refuse || l.may_refuse) << "a well-formed page was left unpressed";
            return;
        }
        ASSERT_EQ(presses.size(), 1u) << presses.dump();
        EXPECT_EQ(presses[0]["kind"], kind) << presses.dump();
        EXPECT_EQ(presses[0]["vol"], WANTED) << presses.dump();
        EXPECT_FALSE(l.must_refuse) << "pressed on a page that shows no single wanted volume";
        EXPECT_FALSE(title.empty()) << "a press without a title";
    }

    std::unique_ptr<OPACScraper> scraper_;
    std::optional<OPACScraper::RunScope> run_; // ends before its scraper
};

TEST_F(SelectionLayouts, ResultListPressesTheWantedVolumeOrNothing) {
    for (const unsigned seed : seeds(20270404u, RESULT_LAYOUTS)) {
        Random r(seed);
        const int volume = 1 + r.pick(8);
        const bool cart = r.chance(40);
        const Layout l = result_layout(r, volume, cart);
        SCOPED_TRACE("seed " + std::to_string(seed) + ": volume " + std::to_string(volume) +
                     (cart ? " cart" : " reserve") + l.what);
        if (replaying()) {
            std::cout << l.html << std::endl;
        }
        show(l.html);
        CandidateItem item = wanted_item(volume);
        scraper_->_wait_for_candidate_results_ready(*page_);
        const std::string body = page_->body_text(3000);
        const std::string title = scraper_->_select_matching_candidate_across_result_pages(
            *page_, item, cart, replay_log(), OPACScraper::_extract_result_count(body));
        check(l, title, cart ? "カート" : "予約");
    }
}

TEST_F(SelectionLayouts, DetailPagePressesTheWantedActionOrNothing) {
    for (const unsigned seed : seeds(20270504u, DETAIL_LAYOUTS)) {
        Random r(seed);
        const int volume = 1 + r.pick(8);
        const bool cart = r.chance(40);
        const Layout l = detail_layout(r, volume, cart);
        SCOPED_TRACE("seed " + std::to_string(seed) + ": volume " + std::to_string(volume) +
                     (cart ? " cart" : " reserve") + l.what);
        if (replaying()) {
            std::cout << l.html << std::endl;
        }
        show(l.html);
        CandidateItem item = wanted_item(volume);
        const std::string title =
            scraper_->_select_matching_candidate_across_result_pages(*page_, item, cart, replay_log(), std::nullopt);
        check(l, title, cart ? "カート" : "予約");
        if (!l.may_refuse && l.what.find("no-action-control") != std::string::npos &&
            l.what.find("other-volume") == std::string::npos) {
            EXPECT_TRUE(item._candidate_detail_match_without_action) << "the volume was seen without its control";
        }
    }
}

} // namespace
} // namespace shelfwise
