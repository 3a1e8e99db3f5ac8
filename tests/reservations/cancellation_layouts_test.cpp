// SPDX-License-Identifier: GPL-3.0-or-later
// Model-based test of the cancellation rules: a seeded generator of reservation-list layouts
// (ordered sets, repeated titles and numbers, disabled, missing and faulty controls, cancelled
// rows) drawn as static pages in one browser, read by read_rows_on_page and planned by
// select_plan, then changed the way a site changes between the two stages and carried through the
// presses that may_press allows. The expectations come from the model, not from the code under
// test. A failing layout prints its seed; SHELFWISE_LAYOUT_SEED replays one.

#include "blank_page_suite.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <browser/browser.h>
#include <foundation/errors.h>
#include <reservations/reservation_cancellation.h>
#include <site/browser_launcher.h>

namespace shelfwise {
namespace {

using nlohmann::json;

constexpr int LAYOUTS = 400;

struct ModelRow {
    std::string id;
    std::string title;             // canonical: no white space, ASCII digits, so exact_title leaves it alone
    int set = -1;                  // index of its ordered set, -1 for a plain reservation
    std::string control = "input"; // input | button | disabled | none
    std::string onclick;           // empty: yoykCancel('<id>')
    bool wrong_call = false;       // onclick is not the call of the row's own number
    bool cancelled = false;
    bool link = true;
};

struct Layout {
    std::vector<ModelRow> rows;
    bool numbered = true; // rows carry data-yoycod
};

bool digits_only(const std::string& id) {
    if (id.empty() || id.size() > 20) {
        return false;
    }
    for (char c : id) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool enabled(const ModelRow& r) {
    return !r.cancelled && (r.control == "input" || r.control == "button");
}

std::string own_call(const ModelRow& r) {
    return "yoykCancel('" + r.id + "')";
}

std::string escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The list as a site draws it: ┌ │ └ in the number cell of an ordered set's rows.
std::string render(const Layout& layout) {
    std::string html = "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"></head><body><h2>予約状況一覧</h2>"
                       "<table class=\"list\"><tr><th>No.</th><th>書名</th><th>予約状態</th><th>取消</th></tr>";
    const auto& rows = layout.rows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ModelRow& r = rows[i];
        std::string mark;
        if (r.set >= 0) {
            const bool prev = i > 0 && rows[i - 1].set == r.set;
            const bool next = i + 1 < rows.size() && rows[i + 1].set == r.set;
            mark = !prev && next ? "┌" : prev && next ? "│" : prev ? "└" : "";
        }
        html += layout.numbered ? "<tr data-yoycod=\"" + escape(r.id) + "\">" : "<tr>";
        html += "<td>" + mark + std::to_string(i + 1) + "</td>";
        html += r.link ? "<td><a href=\"#\">" + escape(r.title) + "</a></td>" : "<td>" + escape(r.title) + "</td>";
        html += std::string("<td>") + (r.cancelled ? "取消済" : "予約中") + "</td><td>";
        const std::string onclick = escape(r.onclick.empty() ? own_call(r) : r.onclick);
        if (!r.cancelled && r.control == "input") {
            html += "<input type=\"button\" value=\"取消\" onclick=\"" + onclick + "\">";
        } else if (!r.cancelled && r.control == "button") {
            html += "<button type=\"button\" onclick=\"" + onclick + "\">取消</button>";
        } else if (!r.cancelled && r.control == "disabled") {
            html += "<input type=\"button\" value=\"取消\" onclick=\"" + onclick + "\" disabled>";
        }
        html += "</td></tr>";
    }
    return html + "</table></body></html>";
}

// The model's set members of a row, in list order (the row alone outside a set).
std::vector<std::string> members(const Layout& layout, const ModelRow& row) {
    if (row.set < 0) {
        return {row.id};
    }
    std::vector<std::string> out;
    for (const auto& r : layout.rows) {
        if (r.set == row.set) {
            out.push_back(r.id);
        }
    }
    return out;
}

// What reading and planning must answer for the layout: the plan's numbers, or the message.
struct Expected {
    std::vector<std::string> plan;
    std::string message;
};

Expected expected_plan(const Layout& layout, const std::vector<std::pair<std::string, std::string>>& targets) {
    // targets: (title as given, canonical title)
    const auto& rows = layout.rows;
    if (!layout.numbered && !rows.empty()) {
        return {{}, CANCEL_NO_NUMBERS_MESSAGE};
    }
    std::set<std::string> ids;
    for (const auto& r : rows) {
        if (!ids.insert(r.id).second) {
            return {{}, CANCEL_DUPLICATE_NUMBER_MESSAGE};
        }
    }
    for (const auto& r : rows) {
        if (!digits_only(r.id)) {
            return {{}, CANCEL_NUMBER_FORMAT_MESSAGE};
        }
        if (enabled(r) && r.wrong_call) {
            return {{}, CANCEL_CONTROL_MISMATCH_MESSAGE};
        }
    }
    std::set<std::string> chosen;
    for (const auto& [given, canonical] : targets) {
        const ModelRow* found = nullptr;
        const ModelRow* cancelled = nullptr;
        int count = 0;
        for (const auto& r : rows) {
            if (r.link && !canonical.empty() && r.title == canonical) {
                if (r.cancelled) {
                    cancelled = &r;
                } else {
                    found = &r;
                    ++count;
                }
            }
        }
        // Cancelled already: said, and the rest of its ordered set planned.
        if (count == 0 && cancelled) {
            for (const auto& id : members(layout, *cancelled)) {
                chosen.insert(id);
            }
            continue;
        }
        if (count != 1 || !enabled(*found)) {
            return {{}, given + CANCEL_NOT_UNIQUE_SUFFIX};
        }
        for (const auto& id : members(layout, *found)) {
            chosen.insert(id);
        }
    }
    Expected out;
    for (const auto& r : rows) {
        if (chosen.count(r.id) && !r.cancelled) {
            if (!enabled(r)) {
                return {{}, CANCEL_SET_NOT_CANCELLABLE_MESSAGE};
            }
            out.plan.push_back(r.id);
        }
    }
    return out;
}

class LayoutGenerator {
public:
    explicit LayoutGenerator(unsigned seed) : random_(seed) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    bool chance(int percent) { return pick(100) < percent; }

    Layout layout() {
        Layout l;
        const int n = pick(11);
        int next_set = 0;
        int id = 300000 + pick(1000) * 10;
        for (int i = 0; i < n;) {
            const int run = chance(35) ? 2 + pick(3) : 1;
            const int set = run > 1 ? next_set++ : -1;
            const int series = pick(6);
            for (int k = 0; k < run && i < n; ++k, ++i) {
                ModelRow r;
                r.id = std::to_string(id += 1 + pick(3));
                // A small pool of titles, so that a title is sometimes reserved twice.
                r.title = "星" + std::to_string(series) + "の" + std::to_string(run > 1 ? k + 1 : pick(3) + 1) + "巻";
                r.set = set;
                const int c = pick(100);
                r.control = c < 78 ? "input" : c < 88 ? "button" : c < 95 ? "disabled" : "none";
                r.cancelled = chance(8);
                r.link = !chance(3);
                l.rows.push_back(r);
            }
        }
        // A set cut short by the end of the list to one row is a plain reservation.
        for (auto& r : l.rows) {
            if (r.set >= 0 && members(l, r).size() == 1) {
                r.set = -1;
            }
        }
        // The faults real lists show, each now and then.
        if (!l.rows.empty()) {
            ModelRow& r = l.rows[static_cast<std::size_t>(pick(static_cast<int>(l.rows.size())))];
            const int fault = pick(100);
            if (fault < 4) {
                r.id = l.rows[0].id; // two rows with one number (or none when it is the first)
            } else if (fault < 7) {
                r.id = r.id.substr(0, 3) + "A" + r.id.substr(4);
            } else if (fault < 9) {
                r.id = std::string(40, '9');
            } else if (fault < 13) {
                r.onclick = "yoykCancel('" + l.rows.back().id + "')"; // maybe another row's number
                r.wrong_call = l.rows.back().id != r.id;
            } else if (fault < 15) {
                r.onclick = own_call(r) + ";alert(\"x\")";
                r.wrong_call = true;
            } else if (fault < 17) {
                r.onclick = "javascript:yoykCancel(\"" + r.id + "\");"; // a harmless spelling
            } else if (fault < 19) {
                l.numbered = false;
            }
        }
        return l;
    }

    // The title as a user might type it: full-width digits, spaces in between.
    std::string variant(const std::string& canonical) {
        std::string out;
        for (std::size_t i = 0; i < canonical.size(); ++i) {
            const char c = canonical[i];
            if (c >= '0' && c <= '9' && chance(50)) {
                out += "\xEF\xBC";
                out += static_cast<char>(0x90 + (c - '0'));
            } else {
                out += c;
            }
            const bool boundary =
                i + 1 >= canonical.size() || (static_cast<unsigned char>(canonical[i + 1]) & 0xC0) != 0x80;
            if (boundary && chance(5)) {
                out += chance(50) ? " " : "\xE3\x80\x80";
            }
        }
        return out;
    }

    std::vector<std::pair<std::string, std::string>> targets(const Layout& l) {
        std::vector<std::pair<std::string, std::string>> out;
        const int n = 1 + pick(2);
        for (int i = 0; i < n; ++i) {
            if (l.rows.empty() || chance(8)) {
                out.push_back({"星9の9巻", "星9の9巻"});
                continue;
            }
            const std::string& t = l.rows[static_cast<std::size_t>(pick(static_cast<int>(l.rows.size())))].title;
            out.push_back({variant(t), t});
        }
        return out;
    }

private:
    std::mt19937 random_;
};

// One change a site makes between the two stages; answers the planned sets it touches.
std::set<int>
change_between_stages(LayoutGenerator& g, Layout& l, const std::vector<std::string>& plan, std::string& what) {
    std::set<int> touched;
    const auto planned_row = [&]() -> ModelRow* {
        std::vector<ModelRow*> rows;
        for (auto& r : l.rows) {
            if (std::find(plan.begin(), plan.end(), r.id) != plan.end()) {
                rows.push_back(&r);
            }
        }
        return rows.empty() ? nullptr : rows[static_cast<std::size_t>(g.pick(static_cast<int>(rows.size())))];
    };
    // A set is named by its index; a plain reservation by -2 - its position in the plan.
    const auto key_of = [&](const ModelRow& r) {
        return r.set >= 0 ? r.set : -2 - static_cast<int>(std::find(plan.begin(), plan.end(), r.id) - plan.begin());
    };
    ModelRow* r = planned_row();
    const int kind = std::max(0, g.pick(9) - 2); // a third of the plans meet an unchanged list
    if (r == nullptr || kind == 0) {
        what = "nothing";
        return touched;
    }
    touched.insert(key_of(*r));
    switch (kind) {
    case 1:
        what = "renamed " + r->id;
        r->title += "改";
        break;
    case 2:
        what = "disabled " + r->id;
        r->control = "disabled";
        break;
    case 3:
        what = "cancelled elsewhere " + r->id;
        r->cancelled = true;
        break;
    case 4: {
        what = "removed " + r->id;
        const std::string gone = r->id;
        l.rows.erase(std::remove_if(l.rows.begin(), l.rows.end(), [&](const ModelRow& x) { return x.id == gone; }),
                     l.rows.end());
        break;
    }
    case 5: {
        // A new reservation joins the row's set (or makes a set with a plain one).
        what = "joined by a new row next to " + r->id;
        ModelRow added;
        added.id = "399999";
        added.title = "新しい巻";
        if (r->set < 0) {
            r->set = 1000;
        }
        added.set = r->set;
        const auto at = std::find_if(l.rows.begin(), l.rows.end(), [&](const ModelRow& x) { return x.id == r->id; });
        l.rows.insert(at + 1, added);
        break;
    }
    default:
        what = "left its set " + r->id;
        r->set = r->set >= 0 ? 2000 : r->set; // a plain one stays plain: no change
        if (r->set < 0) {
            touched.clear();
            what = "nothing";
        }
        break;
    }
    return touched;
}

class CancellationLayouts : public testing::BlankPageSuite {
protected:
    static std::vector<ReservationRow> read(const Layout& l) {
        static const std::string show = "(arg) => { document.open(); document.write(arg.html); document.close(); }";
        page_->evaluate(show, json{{"html", render(l)}});
        return read_rows_on_page(*page_, !l.rows.empty());
    }
};

TEST_F(CancellationLayouts, GeneratedListsNeverLeadToAPressOutsideTheUnchangedPlan) {
    const char* replay = std::getenv("SHELFWISE_LAYOUT_SEED");
    const unsigned first = replay ? static_cast<unsigned>(std::strtoul(replay, nullptr, 10)) : 20261221u;
    const int count = replay ? 1 : LAYOUTS;
    int planned = 0, refused = 0, pressed_total = 0, stopped = 0;
    for (int n = 0; n < count; ++n) {
        const unsigned seed = first + static_cast<unsigned>(n);
        SCOPED_TRACE("seed " + std::to_string(seed));
        LayoutGenerator g(seed);
        Layout layout = g.layout();
        const auto targets = g.targets(layout);
        const Expected expected = expected_plan(layout, targets);

        // Stage one.
        std::vector<CancellationPlanEntry> plan;
        std::string message;
        try {
            std::vector<CancellationTarget> wanted;
            for (const auto& t : targets) {
                wanted.push_back({"1000200030", t.first});
            }
            plan = select_plan(read(layout), wanted, "1000200030");
        } catch (const AppError& e) {
            message = e.what();
        }
        std::vector<std::string> plan_ids;
        for (const auto& e : plan) {
            plan_ids.push_back(e.id);
        }
        ASSERT_EQ(message, expected.message);
        ASSERT_EQ(plan_ids, expected.plan);
        if (plan.empty()) {
            ++refused;
            continue;
        }
        ++planned;
        // Every planned row can be cancelled, its control calls its own number, and its set is whole.
        for (const auto& e : plan) {
            ASSERT_TRUE(e.enabled && !e.cancelled);
            ASSERT_TRUE(is_cancel_call_for(e.action, e.id));
            for (const auto& m : e.group) {
                const bool cancelled_before = std::any_of(layout.rows.begin(),
                                                          layout.rows.end(),
                                                          [&](const ModelRow& r) { return r.id == m && r.cancelled; });
                ASSERT_TRUE(cancelled_before || std::find(plan_ids.begin(), plan_ids.end(), m) != plan_ids.end());
            }
        }

        // Between the stages, then stage two: the presses may_press allows, the site cancelling
        // each pressed row.
        std::string what;
        const Layout before = layout;
        if (replay) {
            std::cout << render(layout) << std::endl;
        }
        const std::set<int> touched = change_between_stages(g, layout, plan_ids, what);
        SCOPED_TRACE("change: " + what);
        // Which set (or plain reservation) each planned row was in before the change.
        std::map<std::string, int> key_of;
        for (std::size_t i = 0; i < plan.size(); ++i) {
            key_of[plan[i].id] = -2 - static_cast<int>(i);
        }
        for (const auto& r : before.rows) {
            if (key_of.count(r.id) && r.set >= 0) {
                key_of[r.id] = r.set;
            }
        }
        std::set<std::string> done;
        std::vector<std::string> pressed;
        for (const auto& entry : plan) {
            bool press = false;
            try {
                press = may_press(read(layout), entry, plan, done);
            } catch (const AppError&) {
                ++stopped;
                break;
            }
            if (!press) {
                continue;
            }
            pressed.push_back(entry.id);
            for (auto& r : layout.rows) {
                if (r.id == entry.id) {
                    r.cancelled = true; // the site marks it; a removed row reads the same way
                }
            }
            const auto after = read(layout);
            const bool active = std::any_of(
                after.begin(), after.end(), [&](const ReservationRow& r) { return r.id == entry.id && !r.cancelled; });
            ASSERT_FALSE(active);
            done.insert(entry.id);
        }
        pressed_total += static_cast<int>(pressed.size());
        for (const auto& id : pressed) {
            ASSERT_NE(std::find(plan_ids.begin(), plan_ids.end(), id), plan_ids.end()) << id;
            ASSERT_FALSE(touched.count(key_of.at(id))) << "pressed " << id << " of a changed set";
        }
        if (touched.empty()) {
            ASSERT_EQ(pressed, plan_ids) << "an unchanged plan is carried out whole";
        }
    }
    std::cout << "layouts: " << count << ", planned " << planned << ", refused " << refused << ", presses "
              << pressed_total << ", executions stopped by a change " << stopped << std::endl;
    if (!replay) {
        EXPECT_GT(planned, count / 5);
        EXPECT_GT(refused, count / 10);
        EXPECT_GT(stopped, count / 20);
    }
}

} // namespace
} // namespace shelfwise
