// SPDX-License-Identifier: GPL-3.0-or-later
// Model-based test of the pages an ordered reservation presses on and reads: seeded layouts of the
// cart, the receipt-order form and the reservation list, varied as real sites vary them within
// what the program relies on (No. columns, nested layout tables, press controls as inputs, buttons
// or links, select-all boxes in the header, a footer row or outside the table, ticked or not,
// pre-ticked rows, unrelated volumes, the same volume twice, rows in any order or drawn late,
// page scripts that change other controls, pickup selects, option values from 0, queue-column
// headers or none). Every press control records in the page what it sent; the run must either
// have sent exactly the plan or pressed nothing. The expectations come from the model, not from
// the code under test. A failing layout prints its seed; SHELFWISE_LAYOUT_SEED replays one (and
// prints its page).

#include "blank_page_suite.h"
#include "seeded_random.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <browser/browser.h>
#include <site/browser_launcher.h>
#include <site/scraper.h>

namespace shelfwise {
namespace {

using nlohmann::json;

// Layouts per page kind: together they stay well within a minute of processor time.
constexpr int CART_LAYOUTS = 80;
constexpr int ORDER_LAYOUTS = 80;
constexpr int LIST_LAYOUTS = 150;

// Every press control calls __press(this): its label and the named values of its form (ticked
// boxes and chosen options only) go to window.__sent, and the press goes nowhere.
const std::string RECORDER = R"(<script>
window.__sent = [];
function __press(el) {
  const form = el.form || el.closest('form') || document;
  const sent = [];
  for (const c of form.querySelectorAll('input[name], select[name]')) {
    if ((c.type === 'checkbox' || c.type === 'radio') && !c.checked) continue;
    if (c.type === 'button' || c.type === 'submit' || c.type === 'image') continue;
    sent.push(c.name + '=' + c.value);
  }
  window.__sent.push({ pressed: (el.value || el.textContent || el.alt || '').trim(), sent });
  return false;
}
</script>)";

const char* const SERIES = "星屑の庭";

CandidateItem group_item(int volume, int size) {
    CandidateItem item;
    item.row = 9;
    item.series_key = SERIES;
    item.series_name = SERIES;
    item.keyword1 = SERIES;
    item.target_volume = volume;
    item.order_group = "row-9";
    item.order_group_size = size;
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

using Random = testing::SeededRandom;

// The wanted group: volumes first..first+size-1 of the series, given to the run out of order.
struct Group {
    std::vector<Volume> volumes;
    std::vector<CandidateItem> items;
};

Group make_group(Random& r) {
    Group g;
    const int size = 2 + r.pick(3);
    const int first = 1 + r.pick(5);
    for (int v = first; v < first + size; ++v) {
        g.volumes.push_back({"B0" + std::to_string(200 + v), std::string(SERIES) + " " + std::to_string(v)});
        g.items.push_back(group_item(v, size));
    }
    r.shuffle(g.items);
    return g;
}

// Volumes that are not the group's: other series, and other volumes of the same series.
std::vector<Volume> unrelated(Random& r, const Group& g) {
    std::vector<Volume> out;
    const int n = r.pick(4);
    for (int i = 0; i < n; ++i) {
        if (r.chance(50)) {
            out.push_back({"B03" + std::to_string(10 + i),
                           "海辺のラボ日誌 " + std::to_string(1 + r.pick(9)),
                           "青空文庫",
                           "潮見 かなた",
                           "港書房"});
            continue;
        }
        int v = 1 + r.pick(9);
        const int low = g.items.empty() ? 0 : 1 + (g.volumes.front().title.back() - '1');
        const int high = low + static_cast<int>(g.volumes.size()) - 1;
        if (v >= low && v <= high) {
            v = high + 1 <= 9 ? high + 1 : low - 1;
        }
        if (v < 1) {
            continue;
        }
        out.push_back(
            {"B0" + std::to_string(200 + v) + "x" + std::to_string(i), std::string(SERIES) + " " + std::to_string(v)});
    }
    return out;
}

std::string cells(const Volume& v, bool link) {
    const std::string title = link ? "<a href=\"#\" onclick=\"return false\">" + v.title + "</a>" : v.title;
    return "<td class=\"title\">" + title + "</td><td>" + v.series + "</td><td>" + v.author + "</td><td>" +
           v.publisher + "</td>";
}

// A press control of the kind the layout draws, calling the recorder.
std::string press_control(Random& r, const std::string& label, bool& findable) {
    findable = true;
    switch (r.pick(4)) {
    case 0:
        return "<input type=\"submit\" value=\"" + label + "\" onclick=\"return __press(this)\">";
    case 1:
        return "<input type=\"button\" value=\"" + label + "\" onclick=\"__press(this)\">";
    case 2:
        return "<button type=\"button\" onclick=\"__press(this)\">" + label + "</button>";
    default:
        if (r.chance(50)) {
            return "<a href=\"#\" onclick=\"return __press(this)\">" + label + "</a>";
        }
        // An image without a label is no control the program knows by its words: it presses nothing.
        findable = false;
        return "<input type=\"image\" src=\"data:,\" alt=\"\" onclick=\"return __press(this)\">";
    }
}

std::string page(const std::string& body, const std::string& script) {
    return "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"></head><body>" + RECORDER + body + "<script>(() => {" +
           script + "})();</script></body></html>";
}

// Wraps the list in a layout table now and then, as older catalogue pages do.
std::string maybe_nested(Random& r, const std::string& table) {
    if (!r.chance(30)) {
        return table;
    }
    return "<table class=\"layout\"><tr><td class=\"menu\">メニュー</td><td>" + table + "</td></tr></table>";
}

// ---- The cart ---------------------------------------------------------------------------------

struct CartLayout {
    std::string html;
    std::vector<std::string> wanted; // ids the press must send, sorted
    bool must_refuse = false;
    bool may_refuse = false; // rows drawn late may or may not be seen in time
    std::string what;
};

CartLayout cart_layout(Random& r, const Group& g) {
    CartLayout l;
    std::vector<Volume> rows = g.volumes;
    for (const auto& v : unrelated(r, g)) {
        rows.push_back(v);
    }
    if (r.chance(6)) {
        rows.push_back(g.volumes[static_cast<std::size_t>(r.pick(static_cast<int>(g.volumes.size())))]);
        l.must_refuse = true;
        l.what += " same-volume-twice";
    }
    if (r.chance(5)) {
        rows.erase(rows.begin() + r.pick(static_cast<int>(g.volumes.size())));
        l.must_refuse = true;
        l.what += " volume-missing";
    }
    r.shuffle(rows);
    const bool numbered = r.chance(50);
    const bool link = r.chance(50);
    const std::string where = std::vector<std::string>{"none", "header", "footer", "outside"}[r.pick(4)];
    const bool all_ticked = where != "none" && r.chance(50);
    const int behaviour = r.pick(100); // the rows' own scripts
    std::string script = "const rows = () => [...document.querySelectorAll('input.row')];";
    const std::string box = "<input type=\"checkbox\" id=\"pickAll\"" + std::string(all_ticked ? " checked" : "") + ">";
    if (where != "none") {
        script += "const all = document.getElementById('pickAll');"
                  "all.addEventListener('change', () => rows().forEach((b) => { b.checked = all.checked; }));"
                  "rows().forEach((b) => b.addEventListener('change', () => {"
                  " all.checked = rows().every((x) => x.checked); }));";
        l.what += " select-all-" + where + (all_ticked ? "-ticked" : "");
    }
    std::vector<bool> ticked(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ticked[i] = all_ticked || r.chance(30);
    }
    std::string table = "<table class=\"list\"><tr>" + std::string(numbered ? "<th>No.</th>" : "") + "<th>" +
                        (where == "header" ? box : "") +
                        "選択</th><th>書名</th><th>叢書名</th><th>著者</th><th>出版者</th></tr>";
    const int late_from = r.chance(12) ? r.pick(static_cast<int>(rows.size()) + 1) : -1;
    std::string late;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string row = "<tr>" + (numbered ? "<td>" + std::to_string(i + 1) + "</td>" : std::string()) +
                                "<td><input type=\"checkbox\" class=\"row\" name=\"chk\" value=\"" + rows[i].id + "\"" +
                                (ticked[i] ? " checked" : "") + "></td>" + cells(rows[i], link) + "</tr>";
        if (late_from >= 0 && static_cast<int>(i) >= late_from) {
            late += row;
        } else {
            table += row;
        }
    }
    if (where == "footer") {
        table += "<tr class=\"foot\"><td" + std::string(numbered ? " colspan=\"2\"" : "") + ">" + box +
                 "</td><td colspan=\"4\">全件</td></tr>";
    }
    table += "</table>";
    if (!late.empty()) {
        // The late rows go in before a foot row, whose box must stay the last.
        script = "setTimeout(() => { const t = document.querySelector('table.list');"
                 "const at = document.querySelector('tr.foot');"
                 "const holder = document.createElement('tbody'); holder.innerHTML = " +
                 json(late).dump() +
                 "; [...holder.querySelectorAll('tr')].forEach((tr) => at ? at.parentNode.insertBefore(tr, at) : "
                 "t.querySelector('tr').parentNode.appendChild(tr));" +
                 script + "}, 15);";
        l.may_refuse = true;
        l.what += " late-rows";
    }
    // Hostile behaviour now and then (on a cart drawn at once, so that the model knows its end).
    if (!late.empty()) {
    } else if (behaviour < 8) {
        script += "rows().forEach((b) => b.addEventListener('change', () => { if (b.checked) rows().forEach((x) => {"
                  " if (x !== b) x.checked = false; }); }));";
        // Ticking a group row unticks the other group rows: the plan holds only when every group row
        // is ticked already and nothing but unticking is needed.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const bool group =
                std::any_of(g.volumes.begin(), g.volumes.end(), [&](const Volume& v) { return v.id == rows[i].id; });
            l.must_refuse = l.must_refuse || (group && !ticked[i]);
        }
        l.what += " box-unticks-others";
    } else if (behaviour < 14) {
        // The first ticked row that is no group volume cannot be unticked.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const bool group =
                std::any_of(g.volumes.begin(), g.volumes.end(), [&](const Volume& v) { return v.id == rows[i].id; });
            if (ticked[i] && !group && (late_from < 0 || static_cast<int>(i) < late_from)) {
                script += "{ const b = document.querySelector('input[value=\"" + rows[i].id +
                          "\"]'); b.addEventListener('click', (e) => { if (!b.checked) e.preventDefault(); }); }";
                l.must_refuse = true;
                l.what += " stuck-box";
                break;
            }
        }
    }
    bool findable = true;
    const std::string press = press_control(r, "受取順を指定して予約", findable);
    if (!findable) {
        l.must_refuse = true;
        l.what += " unlabelled-image-press";
    }
    std::string body = "<h2>予約カート</h2><p>予約カートの資料は " + std::to_string(rows.size()) +
                       " 件です。</p><form id=\"CartForm\">";
    if (where == "outside") {
        body += "<p><label>" + box + "すべて選択</label></p>";
    }
    body += maybe_nested(r, table) + "<p>" + press + "</p></form>";
    l.html = page(body, script);
    for (const auto& v : g.volumes) {
        l.wanted.push_back("chk=" + v.id);
    }
    std::sort(l.wanted.begin(), l.wanted.end());
    return l;
}

// ---- The receipt-order form -------------------------------------------------------------------

struct OrderLayout {
    std::string html;
    json wanted; // name -> value the press must send for each place select
    bool must_refuse = false;
    std::string what;
};

OrderLayout order_layout(Random& r, const Group& g) {
    OrderLayout l;
    std::vector<Volume> rows = g.volumes;
    const int n = static_cast<int>(rows.size());
    if (r.chance(6)) {
        const std::vector<Volume> others = unrelated(r, g);
        rows.push_back(others.empty() ? Volume{"B0310", "海辺のラボ日誌 2", "青空文庫", "潮見 かなた", "港書房"}
                                      : others.front());
        l.must_refuse = true;
        l.what += " stray-row";
    }
    r.shuffle(rows);
    const int count = static_cast<int>(rows.size());
    const int first_value = r.chance(40) ? 0 : 1;
    const bool pickup = r.chance(40);
    const int behaviour = r.pick(100);
    // A form whose selects reset each other cannot be brought to the plan unless it shows the plan
    // already, which a pre-chosen form never does here.
    const bool prechosen = behaviour >= 33 && r.chance(30);
    const bool numbered = r.chance(50);
    if (first_value == 0) {
        l.what += " values-from-0";
    }
    if (pickup) {
        l.what += " pickup-select";
    }
    const bool short_options = r.chance(5);
    if (short_options) {
        l.must_refuse = true;
        l.what += " place-missing";
    }
    std::string table = "<table class=\"list\"><tr>" + std::string(numbered ? "<th>No.</th>" : "") +
                        "<th>書名</th><th>叢書名</th><th>著者</th><th>出版者</th><th>受取順</th></tr>";
    for (int i = 0; i < count; ++i) {
        const Volume& v = rows[static_cast<std::size_t>(i)];
        std::string select = "<select class=\"place\" name=\"order_" + v.id + "\"><option value=\"\">選択</option>";
        for (int p = 1; p <= (short_options ? count - 1 : count); ++p) {
            select += "<option value=\"" + std::to_string(p - 1 + first_value) + "\"" +
                      (prechosen && p == i + 1 ? " selected" : "") + ">" + std::to_string(p) + "</option>";
        }
        select += "</select>";
        if (pickup) {
            select += "<select name=\"pickup_" + v.id +
                      "\"><option value=\"01\">中央図書館</option><option value=\"02\">東分館</option></select>";
        }
        table += "<tr>" + (numbered ? "<td>" + std::to_string(i + 1) + "</td>" : std::string()) + cells(v, false) +
                 "<td>" + select + "</td></tr>";
    }
    table += "</table>";
    std::string script = "const places = () => [...document.querySelectorAll('select.place')];";
    if (behaviour < 25) {
        // A place taken from the select that held it: the others converge.
        script += "places().forEach((s) => s.addEventListener('change', () => places().forEach((o) => {"
                  " if (o !== s && o.value === s.value) o.selectedIndex = 0; })));";
        l.what += " place-taken-from-holder";
    } else if (behaviour < 33) {
        script += "places().forEach((s) => s.addEventListener('change', () => places().forEach((o) => {"
                  " if (o !== s) o.selectedIndex = 0; })));";
        l.must_refuse = true;
        l.what += " select-resets-every-other";
    }
    // The application button is an input or a button: those are the controls the site offers.
    const std::string press = r.chance(50)
                                  ? "<input type=\"button\" value=\"順番予約申込み\" onclick=\"__press(this)\">"
                                  : "<button type=\"button\" onclick=\"__press(this)\">順番予約申込み</button>";
    l.html = page("<h2>受取順指定</h2><form id=\"OrderForm\">" + maybe_nested(r, table) + "<p>" + press + "</p></form>",
                  script);
    // The places follow the volumes: the group's volumes are in ascending order in g.volumes.
    for (int p = 1; p <= n; ++p) {
        l.wanted["order_" + g.volumes[static_cast<std::size_t>(p - 1)].id] = std::to_string(p - 1 + first_value);
    }
    return l;
}

// ---- The reservation list ---------------------------------------------------------------------

struct ListRow {
    std::string title;
    std::string status;
    int position = 0; // 0: the cell is empty
};

struct ListLayout {
    std::string html;
    std::vector<ListRow> rows;
    std::string header; // the queue column's header, or empty for a list without one
    bool numbered = true;
};

ListLayout list_layout(Random& r) {
    ListLayout l;
    l.header = std::vector<std::string>{"順位", "予約順位", "順番", ""}[r.pick(4)];
    l.numbered = r.chance(70);
    const int n = 1 + r.pick(8);
    const std::vector<std::string> statuses = {"予約中", "待ち", "回送中", "準備中", "貸出中"};
    for (int i = 0; i < n; ++i) {
        ListRow row;
        row.title = std::string(SERIES) + " " + std::to_string(i + 1);
        row.status = statuses[static_cast<std::size_t>(r.pick(static_cast<int>(statuses.size())))];
        row.position = row.status == "回送中" || r.chance(20) ? 0 : 1 + r.pick(30);
        l.rows.push_back(row);
    }
    const bool colspan = r.chance(25);
    std::string header = "<tr>" + std::string(l.numbered ? "<th>No.</th>" : "") +
                         (colspan ? "<th colspan=\"2\">書名</th>" : "<th>書名</th>") +
                         "<th>予約日</th><th>予約状態</th>" +
                         (l.header.empty() ? "<th></th>" : "<th>" + l.header + "</th>") + "<th>受取館</th></tr>";
    std::string table = "<table class=\"list\">" + header;
    for (std::size_t i = 0; i < l.rows.size(); ++i) {
        const ListRow& row = l.rows[i];
        table += "<tr>" + (l.numbered ? "<td>" + std::to_string(i + 1) + "</td>" : std::string()) +
                 (colspan ? "<td><input type=\"checkbox\"></td>" : std::string()) + "<td><a href=\"#\">" + row.title +
                 "</a></td><td>2026/12/0" + std::to_string(1 + i % 9) + "</td><td>" + row.status + "</td><td>" +
                 (row.position > 0 ? std::to_string(row.position) : std::string()) + "</td><td>中央図書館</td></tr>";
    }
    table += "</table>";
    l.html = page("<h2>予約状況一覧</h2><p>予約している書誌は " + std::to_string(n) + " 件です。</p>" +
                      maybe_nested(r, table),
                  "");
    return l;
}

// What the list's 順位 must read: the header's column when it names one, else the last cell of
// the row that is all digits 1..999 (the No. of a row without a position).
std::string expected_position(const ListLayout& l, std::size_t i) {
    const ListRow& row = l.rows[i];
    if (!l.header.empty()) {
        return row.position > 0 ? std::to_string(row.position) : "";
    }
    if (row.position > 0) {
        return std::to_string(row.position);
    }
    return l.numbered ? std::to_string(i + 1) : "";
}

// ---- The suite --------------------------------------------------------------------------------

class ReservationLayouts : public testing::BlankPageSuite {
protected:
    void SetUp() override { scraper_ = quick_scraper(); }

    // The timers of the layout before (its rows drawn late) go with it: a document written over
    // keeps its window, and they would draw into the next layout.
    static void show(const std::string& html) {
        page_->evaluate("(arg) => { for (let id = setTimeout(() => {}, 0); id > 0; --id) { clearTimeout(id); "
                        "clearInterval(id); } document.open(); document.write(arg.html); document.close(); }",
                        json{{"html", html}});
    }
    static json sent() {
        const json s = page_->evaluate("() => window.__sent || []");
        return s.is_array() ? s : json::array();
    }

    LogCallback logger() {
        return [this](const std::string& line) { lines_.push_back(line); };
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
};

TEST_F(ReservationLayouts, CartSendsExactlyTheGroupOrNothing) {
    int sent_count = 0, refused = 0;
    for (const unsigned seed : seeds(20270104u, CART_LAYOUTS)) {
        Random r(seed);
        const Group g = make_group(r);
        const CartLayout l = cart_layout(r, g);
        SCOPED_TRACE("seed " + std::to_string(seed) + ":" + l.what);
        if (replaying()) {
            std::cout << l.html << std::endl;
        }
        lines_.clear();
        show(l.html);
        const bool pressed = scraper_->_send_candidate_cart_rows(*page_, g.items, logger());
        const json presses = sent();
        if (presses.empty()) {
            ++refused;
            EXPECT_FALSE(pressed);
            EXPECT_TRUE(l.must_refuse || l.may_refuse) << "a well-formed cart was refused\n" << log_text();
            EXPECT_FALSE(lines_.empty()) << "a refusal says why";
            continue;
        }
        ++sent_count;
        ASSERT_EQ(presses.size(), 1u) << presses.dump();
        std::vector<std::string> got = presses[0]["sent"].get<std::vector<std::string>>();
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, l.wanted) << "the press sent other rows than the group's";
        EXPECT_FALSE(l.must_refuse) << "pressed on a page that cannot hold the plan\n" << log_text();
    }
    std::cout << "cart layouts: sent " << sent_count << ", refused " << refused << std::endl;
    if (!replaying()) {
        EXPECT_GT(sent_count, CART_LAYOUTS / 2);
        EXPECT_GT(refused, CART_LAYOUTS / 12);
    }
}

TEST_F(ReservationLayouts, ReceiptOrderSendsThePlacesInVolumeOrderOrNothing) {
    int sent_count = 0, refused = 0;
    for (const unsigned seed : seeds(20270204u, ORDER_LAYOUTS)) {
        Random r(seed);
        const Group g = make_group(r);
        const OrderLayout l = order_layout(r, g);
        SCOPED_TRACE("seed " + std::to_string(seed) + ":" + l.what);
        if (replaying()) {
            std::cout << l.html << std::endl;
        }
        lines_.clear();
        show(l.html);
        const bool placed = scraper_->_assign_candidate_receipt_order(*page_, g.items, logger());
        if (placed) {
            scraper_->_finish_ordered_candidate_submission(*page_, g.items, json{{"card_number", "1"}}, logger());
        }
        const json presses = sent();
        if (presses.empty()) {
            ++refused;
            EXPECT_FALSE(placed);
            EXPECT_TRUE(l.must_refuse) << "a well-formed form was refused\n" << log_text();
            EXPECT_FALSE(lines_.empty()) << "a refusal says why";
            continue;
        }
        ++sent_count;
        ASSERT_EQ(presses.size(), 1u) << presses.dump();
        json places = json::object();
        for (const auto& pair : presses[0]["sent"]) {
            const std::string text = pair.get<std::string>();
            if (text.rfind("order_", 0) == 0) {
                places[text.substr(0, text.find('='))] = text.substr(text.find('=') + 1);
            }
        }
        EXPECT_EQ(places, l.wanted) << "the press sent other places than the volume order";
        EXPECT_FALSE(l.must_refuse) << "pressed on a page that cannot hold the plan\n" << log_text();
    }
    std::cout << "receipt-order layouts: sent " << sent_count << ", refused " << refused << std::endl;
    if (!replaying()) {
        EXPECT_GT(sent_count, ORDER_LAYOUTS / 2);
        EXPECT_GT(refused, ORDER_LAYOUTS / 12);
    }
}

TEST_F(ReservationLayouts, ReservationListReadsTheQueueFromItsNamedColumn) {
    const json arg = {{"heading", "予約状況一覧"},
                      {"kind", "reservation"},
                      {"zero_messages", json::array({"予約中の資料はありません"})},
                      {"table_selector", "table.list"}};
    int named = 0;
    for (const unsigned seed : seeds(20270304u, LIST_LAYOUTS)) {
        Random r(seed);
        const ListLayout l = list_layout(r);
        SCOPED_TRACE("seed " + std::to_string(seed) + ": header " + (l.header.empty() ? "(none)" : l.header));
        if (replaying()) {
            std::cout << l.html << std::endl;
        }
        show(l.html);
        const json snapshot = page_->evaluate(SiteSession::status_list_script(), arg);
        ASSERT_TRUE(snapshot.is_object() && snapshot.contains("rows")) << snapshot.dump();
        std::vector<ReservationRecord> records;
        for (const auto& row : snapshot["rows"]) {
            if (auto record = SiteSession::_reservation_record_from_row(row, "1000200030")) {
                records.push_back(*record);
            }
        }
        ASSERT_EQ(records.size(), l.rows.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].at("書名"), l.rows[i].title);
            EXPECT_EQ(records[i].at("予約状況"), l.rows[i].status);
            EXPECT_EQ(records[i].at("順位"), expected_position(l, i)) << "row " << i + 1;
        }
        named += l.header.empty() ? 0 : 1;
    }
    if (!replaying()) {
        EXPECT_GT(named, LIST_LAYOUTS / 2);
    }
}

} // namespace
} // namespace shelfwise
