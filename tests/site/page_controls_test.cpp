// SPDX-License-Identifier: GPL-3.0-or-later
// The set / read back / press rule on pages whose own scripts change other controls when one
// changes: select-all boxes, boxes that untick the others or cannot be unticked, a page that goes
// away while ticking, selects that reset their neighbours, fields that reformat or clear each
// other. The pages are static, drawn in one shared browser; every press control records what it
// sent in the page instead of leaving it, so a test reads what would have reached the site.

#include "blank_page_suite.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <browser/browser.h>
#include <site/browser_launcher.h>
#include <site/page_controls.h>
#include <site/scraper.h>

namespace shelfwise {
namespace {

using nlohmann::json;

// Every control that would send something calls __press(this): the control's label and every
// named value of its form (ticked boxes and chosen options only) go to window.__sent, and the
// press goes nowhere.
const std::string RECORDER = R"(<script>
window.__sent = [];
function __press(el) {
  const form = el.form || el.closest('form') || document;
  const sent = [];
  for (const c of form.querySelectorAll('input[name], select[name]')) {
    if ((c.type === 'checkbox' || c.type === 'radio') && !c.checked) continue;
    if (c.type === 'button' || c.type === 'submit') continue;
    sent.push(c.name + '=' + c.value);
  }
  window.__sent.push({ pressed: el.value || el.textContent, sent });
  return false;
}
</script>)";

CandidateItem group_item(int volume) {
    CandidateItem item;
    item.row = 9;
    item.series_key = "星屑の庭";
    item.series_name = "星屑の庭";
    item.keyword1 = "星屑の庭";
    item.target_volume = volume;
    item.order_group = "row-9";
    item.order_group_size = 3;
    item.candidate_id = make_candidate_id(item.series_key, volume, item.row);
    return item;
}

struct Volume {
    std::string id;
    std::string title;
};
const std::vector<Volume> GROUP = {{"B0203", "星屑の庭 3"}, {"B0204", "星屑の庭 4"}, {"B0205", "星屑の庭 5"}};
const Volume OTHER = {"B0302", "海辺のラボ日誌 2"};

std::string volume_cells(const Volume& v) {
    return "<td>" + v.title + "</td><td>ジャンプ コミックス</td><td>宮下 そら</td><td>星雲社</td>";
}

// A cart: `head` goes into the header row's first cell, `rows` are the volumes, `foot` is a
// further row, `script` the page's own behaviour.
std::string cart_page(const std::vector<Volume>& rows,
                      bool ticked,
                      const std::string& head,
                      const std::string& foot,
                      const std::string& script) {
    std::string html = "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"></head><body>" + RECORDER +
                       "<h2>予約カート</h2><form id=\"CartForm\"><table class=\"list\"><tr><th>" + head +
                       "選択</th><th>書名</th><th>叢書名</th><th>著者</th><th>出版者</th></tr>";
    for (const auto& v : rows) {
        html += "<tr><td><input type=\"checkbox\" class=\"row\" name=\"chk\" value=\"" + v.id + "\"" +
                (ticked ? " checked" : "") + "></td>" + volume_cells(v) + "</tr>";
    }
    html += foot +
            "</table><p><input type=\"submit\" value=\"受取順を指定して予約\" onclick=\"return __press(this)\">"
            "</p></form><script>(() => {" +
            script + "})();</script></body></html>";
    return html;
}

const std::string ROW_BOXES = "const rows = () => [...document.querySelectorAll('input.row')];";

class PageControls : public testing::BlankPageSuite {
protected:
    void SetUp() override { scraper_ = quick_scraper(); }

    static void show(const std::string& html) {
        static const std::string script = "(arg) => { document.open(); document.write(arg.html); document.close(); }";
        page_->evaluate(script, json{{"html", html}});
    }
    // What the page's press controls sent, in order (empty when nothing was pressed).
    static json sent() {
        const json s = page_->evaluate("() => window.__sent || []");
        return s.is_array() ? s : json::array();
    }
    LogCallback logger() {
        return [this](const std::string& line) { lines_.push_back(line); };
    }
    bool logged_starting(const std::string& prefix) const {
        for (const auto& l : lines_) {
            if (l.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }
    std::string log_text() const {
        std::string out;
        for (const auto& l : lines_) {
            out += l + "\n";
        }
        return out;
    }

    std::unique_ptr<OPACScraper> scraper_;
    std::vector<std::string> lines_;
    const std::vector<CandidateItem> group_ = {group_item(5), group_item(3), group_item(4)};
};

json sent_group(const std::string& label) {
    json sent = json::array();
    for (const auto& v : GROUP) {
        sent.push_back("chk=" + v.id);
    }
    return json::array({{{"pressed", label}, {"sent", sent}}});
}

TEST_F(PageControls, CartScriptsThatChangeOtherBoxes) {
    const std::vector<Volume> cart = {GROUP[2], OTHER, GROUP[0], GROUP[1]};
    std::vector<Volume> big;
    for (int i = 0; i < 197; ++i) {
        big.push_back({"X" + std::to_string(1000 + i), "暮らしの歳時記 " + std::to_string(i + 1)});
    }
    big.insert(big.begin() + 50, GROUP[0]);
    big.insert(big.begin() + 120, GROUP[1]);
    big.push_back(GROUP[2]);
    // The usual select-all script: the box sets every row, a row sets the box to "all ticked".
    const std::string select_all = ROW_BOXES + R"(
      const all = document.getElementById('all');
      all.addEventListener('change', () => rows().forEach((b) => { b.checked = all.checked; }));
      rows().forEach((b) => b.addEventListener('change', () => { all.checked = rows().every((x) => x.checked); }));)";
    // A foot row whose box names nothing and ticks or unticks every row, now or two seconds later
    // (a later page of the test is left alone).
    const std::string foot = "<tr><td><input type=\"checkbox\" id=\"foot\" checked></td><td>（一覧の全件）</td></tr>";
    const std::string foot_now = ROW_BOXES + "const foot = document.getElementById('foot'); foot.addEventListener("
                                             "'change', () => rows().forEach((b) => { b.checked = foot.checked; }));";
    const std::string foot_later =
        ROW_BOXES + "const foot = document.getElementById('foot'); foot.addEventListener('change', () => {"
                    "const v = foot.checked, page = window.__sent; setTimeout(() => { if (window.__sent === page) "
                    "rows().forEach((b) => { b.checked = v; }); }, 2000); });";
    struct Case {
        const char* name;
        std::string html;
        const char* refusal; // empty: the group is sent
    };
    const std::vector<Case> cases = {
        {"select-all in the header, every row ticked",
         cart_page(cart, true, "<input type=\"checkbox\" id=\"all\" checked>", "", select_all),
         ""},
        {"select-all in the header, nothing ticked",
         cart_page(cart, false, "<input type=\"checkbox\" id=\"all\">", "", select_all),
         ""},
        {"a select-all row at the foot of a cart that holds the group alone",
         cart_page(GROUP, false, "", "<tr><td><input type=\"checkbox\" id=\"all\"></td><td>全件</td></tr>", select_all),
         ""},
        {"a foot box that sets every row at once", cart_page(cart, true, "", foot, foot_now), ""},
        {"a foot box that sets every row two seconds later", cart_page(cart, true, "", foot, foot_later), ""},
        {"200 rows under a ticked select-all box",
         cart_page(big, true, "<input type=\"checkbox\" id=\"all\" checked>", "", select_all),
         ""},
        {"a box that unticks the others",
         cart_page(cart,
                   false,
                   "",
                   "",
                   ROW_BOXES + "rows().forEach((b) => b.addEventListener('change', () => {"
                               "if (b.checked) rows().forEach((x) => { if (x !== b) x.checked = false; }); }));"),
         "カートのチェックが画面に保たれないため申し込みを中止しました"},
        {"a box that cannot be unticked",
         cart_page(cart,
                   true,
                   "",
                   "",
                   "const b = document.querySelector('input[value=\"B0302\"]');"
                   "b.addEventListener('click', (e) => { if (!b.checked) e.preventDefault(); });"),
         "カートのチェックが画面に保たれないため申し込みを中止しました"},
        {"a page that goes away while ticking",
         cart_page(cart,
                   true,
                   "",
                   "",
                   "document.querySelector('input[value=\"B0302\"]').addEventListener('change', () => {"
                   "document.open(); document.write('<p>別の画面</p>'); document.close(); });"),
         "カートに全対象巻がそろっていないため申し込みを中止しました"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines_.clear();
        show(c.html);
        const bool pressed = scraper_->_send_candidate_cart_rows(*page_, group_, logger());
        const std::string refusal = c.refusal;
        EXPECT_EQ(pressed, refusal.empty()) << log_text();
        if (refusal.empty()) {
            json got = sent();
            for (auto& press : got) {
                std::sort(press["sent"].begin(), press["sent"].end());
            }
            EXPECT_EQ(got, sent_group("受取順を指定して予約"));
        } else {
            EXPECT_EQ(sent(), json::array()) << "nothing is pressed";
            EXPECT_TRUE(logged_starting(refusal)) << log_text();
        }
    }
}

// A select-all box that redraws the rows two seconds after a row changed it: the press must wait
// until the page has shown that change, and then send the group, or send nothing and say why.
TEST_F(PageControls, SelectAllThatAppliesItsChangeLate) {
    const std::vector<Volume> cart = {GROUP[2], OTHER, GROUP[0], GROUP[1]};
    // A row that changes the box's "all ticked" state tells the box; the box applies its state to
    // every row two seconds later (`keeps_ticked`: the box stays ticked whatever the rows say, and
    // every change of a row tells it). Whether a change is still to come is noted at the press.
    const auto late = [](bool keeps_ticked) {
        return ROW_BOXES +
               "const all = document.getElementById('all'); window.__pending = 0;"
               "const press = window.__press; window.__press = (el) => {"
               " window.__pending_at_press = window.__pending; return press(el); };"
               "all.addEventListener('change', () => { ++window.__pending; const page = window.__sent;"
               " setTimeout(() => { if (window.__sent !== page) return;"
               " rows().forEach((b) => { b.checked = all.checked; }); --window.__pending; }, 2000); });"
               "rows().forEach((b) => b.addEventListener('change', () => {"
               " const v = " +
               std::string(keeps_ticked ? "true" : "rows().every((x) => x.checked)") + "; if (all.checked === v && !" +
               (keeps_ticked ? "true" : "false") +
               ") return; all.checked = v; all.dispatchEvent(new Event('change')); }));";
    };
    struct Case {
        const char* name;
        std::string html;
        const char* refusal; // empty: the group is sent
    };
    const std::vector<Case> cases = {
        {"the box unticks every row late, then keeps still",
         cart_page(cart, true, "<input type=\"checkbox\" id=\"all\" checked>", "", late(false)),
         ""},
        {"the box ticks every row again after each change",
         cart_page(cart, true, "<input type=\"checkbox\" id=\"all\" checked>", "", late(true)),
         "カートのチェックが画面に保たれないため申し込みを中止しました"},
    };
    // The page's own delay, not the shortened waits of the other tests.
    scraper_->set_page_wait_limit(OPACScraper::PageWait::late_change, 2500);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines_.clear();
        show(c.html);
        const bool pressed = scraper_->_send_candidate_cart_rows(*page_, group_, logger());
        const std::string refusal = c.refusal;
        EXPECT_EQ(pressed, refusal.empty()) << log_text();
        if (refusal.empty()) {
            json got = sent();
            for (auto& press : got) {
                std::sort(press["sent"].begin(), press["sent"].end());
            }
            EXPECT_EQ(got, sent_group("受取順を指定して予約"));
            EXPECT_EQ(page_->evaluate("() => window.__pending_at_press"), 0) << "pressed before the page settled";
        } else {
            EXPECT_EQ(sent(), json::array()) << "nothing is pressed";
            EXPECT_TRUE(logged_starting(refusal)) << log_text();
        }
    }
}

// A receipt-order form: the group's rows in the page order 5, 3, 4, each with a place select
// whose option values start at `first_value`; `extra` cells go into every row, `more` rows after.
std::string order_page(int first_value, const std::string& extra, const std::string& more, const std::string& script) {
    std::string html = "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"></head><body>" + RECORDER +
                       "<h2>受取順指定</h2><form id=\"OrderForm\"><table class=\"list\"><tr><th>書名</th><th>叢書名"
                       "</th><th>著者</th><th>出版者</th><th>受取順</th></tr>";
    for (const auto& v : {GROUP[2], GROUP[0], GROUP[1]}) {
        html += "<tr>" + volume_cells(v) + "<td><select class=\"place\" name=\"order_" + v.id +
                "\"><option value=\"\">選択</option>";
        for (int p = 1; p <= 3; ++p) {
            html += "<option value=\"" + std::to_string(p - 1 + first_value) + "\">" + std::to_string(p) + "</option>";
        }
        html += "</select>" + extra + "</td></tr>";
    }
    html += more + "</table><p><input type=\"button\" value=\"順番予約申込み\" onclick=\"__press(this)\"></p></form>" +
            "<script>(() => { const places = () => [...document.querySelectorAll('select.place')];" + script +
            "})();</script></body></html>";
    return html;
}

TEST_F(PageControls, ReceiptOrderSelectsThatResetTheirNeighbours) {
    const std::string pickup =
        "<select name=\"pickup\"><option value=\"01\">中央図書館</option><option value=\"02\">東分館</option></select>";
    struct Case {
        const char* name;
        std::string html;
        json sent;           // what the press sent; null: nothing pressed
        const char* refusal; // the line when nothing is pressed
    };
    const json in_order = {"order_B0205=3", "order_B0203=1", "order_B0204=2"};
    const std::vector<Case> cases = {
        {"a select that takes its place from the one holding it",
         order_page(1,
                    "",
                    "",
                    "places().forEach((s, i) => { s.selectedIndex = i + 1; s.addEventListener('change', () => "
                    "places().forEach((o) => { if (o !== s && o.value === s.value) o.selectedIndex = 0; })); });"),
         in_order,
         ""},
        {"values numbered from 0 beside a pickup library select",
         order_page(0, pickup, "", ""),
         {"order_B0205=2", "pickup=01", "order_B0203=0", "pickup=01", "order_B0204=1", "pickup=01"},
         ""},
        {"a select that resets every other",
         order_page(1,
                    "",
                    "",
                    "places().forEach((s) => s.addEventListener('change', () => "
                    "places().forEach((o) => { if (o !== s) o.selectedIndex = 0; })));"),
         nullptr,
         "受取順の選択が画面に保たれないため申し込みを中止しました"},
        {"a volume the group does not hold offers the places too",
         order_page(1,
                    "",
                    "<tr>" + volume_cells(OTHER) +
                        "<td><select class=\"place\" name=\"order_B0302\"><option>1</option><option>2</option>"
                        "<option>3</option></select></td></tr>",
                    ""),
         nullptr,
         "受取順の画面に申し込む予定のない資料が含まれているため申し込みを中止しました"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines_.clear();
        show(c.html);
        const bool placed = scraper_->_assign_candidate_receipt_order(*page_, group_, logger());
        if (placed) {
            scraper_->_finish_ordered_candidate_submission(*page_, group_, json{{"card_number", "1"}}, logger());
        }
        if (c.sent.is_null()) {
            EXPECT_FALSE(placed);
            EXPECT_EQ(sent(), json::array()) << "nothing is pressed";
            EXPECT_TRUE(logged_starting(c.refusal)) << log_text();
        } else {
            EXPECT_TRUE(placed) << log_text();
            EXPECT_EQ(sent(), json::array({{{"pressed", "順番予約申込み"}, {"sent", c.sent}}}));
        }
    }
}

TEST_F(PageControls, SignInFieldsHoldWhatWasTypedOrNothingIsPressed) {
    const auto page = [](const std::string& script) {
        return "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"></head><body><input id=\"usrcardnumber\">"
               "<input type=\"password\" id=\"password\"><script>(() => { const card = "
               "document.getElementById('usrcardnumber'); const pw = document.getElementById('password');" +
               script + "})();</script></body></html>";
    };
    struct Case {
        const char* name;
        std::string script;
        bool holds;
    };
    const std::vector<Case> cases = {
        {"plain fields", "", true},
        {"the password emptied whenever the card number changes",
         "card.addEventListener('input', () => { pw.value = ''; });",
         true},
        {"the card number reformatted in groups of four",
         "card.addEventListener('input', () => { card.value = card.value.replace(/-/g, '').replace(/(\\d{4})(?=\\d)/g, "
         "'$1-'); });",
         false},
        {"each field empties the other",
         "card.oninput = () => { pw.value = ''; }; pw.oninput = () => { card.value = ''; };",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        show(page(c.script));
        const bool held = SiteSession::_fill_sign_in_fields(
            page_->locator("#usrcardnumber"), "1000200030", page_->locator("#password"), "pw ☆ 1");
        EXPECT_EQ(held, c.holds);
        if (c.holds) {
            EXPECT_EQ(page_->locator("#usrcardnumber").input_value(), "1000200030");
            EXPECT_EQ(page_->locator("#password").input_value(), "pw ☆ 1");
        }
    }
}

} // namespace
} // namespace shelfwise
