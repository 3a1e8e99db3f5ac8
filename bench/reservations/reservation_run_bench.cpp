// SPDX-License-Identifier: GPL-3.0-or-later
// Prints two figures of the reservation run:
// 1. planning: grouping 500 candidates, and the whole run of the engine's rules (assignment to
//    10 cards, slots, deferrals, outcomes, summary) against an in-memory site that answers at
//    once; median of 51 runs (target < 10 ms);
// 2. a run of 10 candidates over 3 cards of the demo library site, time per candidate beyond
//    the fixed pauses (recorded, not slept) and the browser start; median of 3 runs.

#include "timed_browser_launcher.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <demo_opac_process.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include <reservations/reservation_run.h>
#include <site/scraper.h>

namespace {

using namespace shelfwise;
using nlohmann::json;
using namespace shelfwise::bench;

// Every search finds its volume and every application shows on the list at once.
class InstantSite final : public ReservationRunSite {
public:
    // The lists are taken by value, so the applications of a run grow this site's own copy and
    // leave the caller's lists as they were. The outer index is the card's position in the run,
    // the inner lists hold titles.
    explicit InstantSite(std::vector<std::vector<std::string>> lists) : lists_(std::move(lists)) {}
    void begin_run(const std::string&) override {}
    CandidateSafetySettings safety_settings() const override { return {}; }
    bool ensure_browser() override { return true; }
    void start_browser() override {}
    void close_browser() noexcept override {}
    // The index is kept unchecked and later used directly on lists_, so the caller must stay below
    // the number of lists handed to the constructor, ten in this benchmark.
    void open_card(const json&, int index) override { card_ = static_cast<std::size_t>(index); }
    void close_card() noexcept override {}
    void login(const json&) override {}
    // Both arguments are ignored: the answer is the list of the card opened last, so open_card has
    // to come before any read. Titles that apply added during the run are part of it.
    std::vector<ReservationRecord> read_reservations(const std::string&, int) override {
        std::vector<ReservationRecord> records;
        for (const auto& title : lists_[card_]) {
            records.push_back({{"書名", title}});
        }
        return records;
    }
    // The item is remembered because submit_single gets no item of its own and applies for
    // whatever was searched last. The returned title is built from the item, so it is not empty
    // and the engine sees a hit.
    std::string search_and_select(CandidateItem& item, bool) override {
        selected_ = {item};
        return title(item);
    }
    bool submit_single(const json&) override { return apply(selected_); }
    // An ordered application brings its items along, so the remembered selection plays no part
    // here.
    bool submit_ordered(const std::vector<CandidateItem>& items, const json&) override { return apply(items); }
    // All pairs handed in come back as confirmed without a look at the list. The titles are read
    // after the application and therefore already hold the new entries.
    CandidateVerification verify(const std::string& card,
                                 int index,
                                 const std::vector<std::pair<CandidateItem, std::string>>& pairs) override {
        CandidateVerification result;
        for (const auto& record : read_reservations(card, index)) {
            result.titles.push_back(record.at("書名"));
        }
        result.confirmed = pairs;
        return result;
    }
    // An exact comparison is enough here, since applied entries were written by the same title
    // function. The starting entries such as "既存 0" never equal a candidate's title, so they take
    // up places without counting as duplicates.
    bool matches_existing_title(const CandidateItem& item, const std::string& t) override { return t == title(item); }
    std::string search_query(const CandidateItem& item) const override { return item.keyword1; }
    void audit(const std::string&, const std::string&, const json&) override {}

private:
    // Search, application and comparison share this one spelling, series name, blank, volume, as
    // in "シリーズ4 12". If one of them built its title differently, applied volumes would no longer
    // be recognised.
    static std::string title(const CandidateItem& item) {
        return item.series_name + " " + std::to_string(item.target_volume);
    }
    bool apply(const std::vector<CandidateItem>& items) {
        for (const auto& item : items) {
            lists_[card_].push_back(title(item));
        }
        return true;
    }
    std::vector<std::vector<std::string>> lists_;
    std::size_t card_ = 0;
    std::vector<CandidateItem> selected_;
};

void planning_figures() {
    // The fixed seed gives the same candidates on each start, which keeps figures from different
    // builds comparable.
    std::mt19937 rng(7);
    std::vector<CandidateItem> items;
    // The size is tested between rows, not between volumes, so a row of three can overshoot. Four
    // rows in sequence give 3 + 1 + 1 + 1 = 6 items: rows 4 to 335 make 498, and row 336 brings
    // the list to 501.
    for (int row = 4; items.size() < 500; ++row) {
        const int count = row % 4 == 0 ? 3 : 1;
        const int start = static_cast<int>(rng() % 30) + 1;
        for (int v = start; v < start + count; ++v) {
            CandidateItem item;
            item.row = row;
            item.series_key = "series-" + std::to_string(row);
            item.series_name = "シリーズ" + std::to_string(row);
            item.keyword1 = item.series_name;
            item.target_volume = v;
            item.expected_series = "ジャンプ コミックス";
            // Rows with several volumes form an ordered group whose key comes from the row number,
            // so the volumes of one row share it and no two rows do. Single volumes keep the
            // default group fields.
            if (count > 1) {
                item.order_group = "row-" + std::to_string(row);
                item.order_group_size = count;
            }
            if (row % 7 == 0) {
                // The remainder 0 to 9 always names one of the ten cards built below: row 7
                // prefers 3000001007, row 14 prefers 3000001004.
                item.preferred_user = "300000" + std::to_string(1000 + row % 10);
            }
            items.push_back(std::move(item));
        }
    }
    // Cuts the 501 items down to the 500 named in the printed heading, which drops the last volume
    // of row 336.
    items.resize(500);
    json users = json::array();
    std::vector<std::vector<std::string>> lists;
    // Card c starts with c entries, 45 over all ten. With the 15 per card of the printed heading,
    // 105 places are left for 500 candidates, so the run has to go through its full-card and
    // deferral rules as well.
    for (int c = 0; c < 10; ++c) {
        users.push_back({{"card_number", "300000" + std::to_string(1000 + c)}, {"password", "x"}});
        lists.emplace_back();
        for (int n = 0; n < c; ++n) {
            lists.back().push_back("既存 " + std::to_string(n));
        }
    }

    std::vector<double> grouping, runs;
    for (int round = 0; round < 51; ++round) {
        auto start = clock_type::now();
        const auto groups = reservation_run::group_candidate_items(items);
        grouping.push_back(ms_since(start));
        // Checked after the clock was read, so the test costs the figure nothing, while an empty
        // grouping cannot pass as a fast one.
        if (groups.empty()) {
            std::abort();
        }
        // Each round needs a new site, because the previous run filled up its lists. The copy is
        // made before the clock restarts and stays out of the figure.
        InstantSite site(lists);
        int outcomes = 0;
        start = clock_type::now();
        run_candidate_reservations(
            site,
            users,
            items,
            [](const std::string&) {},
            [&outcomes](const CandidateItem&, const std::string&, const std::string&, const std::string&) {
                ++outcomes;
            });
        runs.push_back(ms_since(start));
        // The run must report at least one outcome per candidate. The test allows more than 500,
        // so a candidate may be reported more than once.
        if (outcomes < 500) {
            std::abort();
        }
    }
    std::printf("reservation planning, 500 candidates over 10 cards (15 per card), median of 51 runs\n");
    std::printf("  grouping: %.3f ms\n", median(grouping));
    std::printf("  whole run of the rules against an instant site (assignment, slots, deferrals, outcomes, summary): "
                "%.2f ms (target < 10 ms)\n",
                median(runs));
}

int demo_site_figures() {
    // mkdtemp replaces the six X characters inside this string, so it must be a writable buffer,
    // and folder holds the real path from then on.
    std::string folder = (std::filesystem::temp_directory_path() / "reservation-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        return 1;
    }
    ::setenv("LOCALAPPDATA", folder.c_str(), 1);
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);

    json catalog = json::array();
    std::vector<CandidateItem> items;
    // Each volume goes into the catalogue and the candidate list alike, so all ten can be found.
    // They carry no order group and are therefore single candidates.
    for (int v = 1; v <= 10; ++v) {
        catalog.push_back({{"id", "B" + std::to_string(100 + v)},
                           {"title", "星屑の庭 " + std::to_string(v)},
                           {"series", "ジャンプ コミックス"},
                           {"author", "宮下 そら"},
                           {"publisher", "星雲社"}});
        CandidateItem item;
        item.row = 4;
        item.series_key = "星屑の庭";
        item.series_name = "星屑の庭";
        item.keyword1 = "星屑の庭";
        item.keyword2 = item.edition_label = item.expected_series = "ジャンプ コミックス";
        item.target_volume = v;
        item.volume_filter = std::to_string(v);
        items.push_back(item);
    }
    auto fillers = [](int count) {
        json list = json::array();
        for (int n = 1; n <= count; ++n) {
            list.push_back(
                {{"id", std::to_string(900000 + n)}, {"title", "古い手帳 " + std::to_string(n)}, {"status", "取置中"}});
        }
        return list;
    };
    // Twelve reservations on the first two cards: three volumes go to each, four to the third.
    const json fixture = {
        {"library_name", "ベンチ市立図書館"},
        {"cards",
         json::array({{{"card_number", "2000000011"}, {"password", "b1"}, {"reservations", fillers(12)}},
                      {{"card_number", "2000000022"}, {"password", "b2"}, {"reservations", fillers(12)}},
                      {{"card_number", "2000000033"}, {"password", "b3"}}})},
        {"catalog", catalog}};
    const auto fixture_path = std::filesystem::path(folder) / "fixture.json";
    // The unnamed stream is closed at the end of this statement, so the fixture is complete on
    // disk before a site process is started on it.
    std::ofstream(fixture_path) << fixture.dump();
    const json users = json::array({{{"card_number", "2000000011"}, {"password", "b1"}},
                                    {{"card_number", "2000000022"}, {"password", "b2"}},
                                    {{"card_number", "2000000033"}, {"password", "b3"}}});

    std::vector<double> per_candidate, paused_total;
    // Site process and scraper are made anew in each round, so that the reservations of one round
    // do not stand on the cards of the next.
    for (int round = 0; round < 3; ++round) {
        demo_opac::DemoOpacOptions options;
        options.fixture_path = fixture_path.string();
        demo_opac::DemoOpacProcess site(options);
        OPACScraper scraper(nlohmann::ordered_json{{"target_url", site.login_url()}});
        double launch_ms = 0;
        scraper.set_browser_launcher(timed_browser_launcher(launch_ms));
        // The callback adds up the pauses and returns at once. The measured total therefore holds
        // no pause time and just the browser start is taken off later.
        double paused_ms = 0;
        scraper.set_reservation_timing(
            1.0, [&paused_ms](std::chrono::milliseconds ms) { paused_ms += static_cast<double>(ms.count()); });
        int reserved = 0;
        const auto start = clock_type::now();
        run_candidate_reservations(
            scraper,
            users,
            items,
            [](const std::string&) {},
            [&reserved](const CandidateItem&, const std::string& status, const std::string&, const std::string&) {
                reserved += status == "予約済" ? 1 : 0;
            });
        const double total = ms_since(start);
        // A round that reserved fewer did less work and its time would look too good, so the
        // benchmark ends with a failure status instead of printing it.
        if (reserved != 10) {
            std::fprintf(stderr, "unexpected run: %d of 10 reserved\n", reserved);
            return 1;
        }
        // A total of 2300 ms with a browser start of 300 ms gives 200 ms for each of the ten
        // candidates. Opening the cards and signing in are spread over them too.
        per_candidate.push_back((total - launch_ms) / 10.0);
        paused_total.push_back(paused_ms);
    }
    std::printf("reservation run of 10 candidates over 3 cards (demo site, no latency), median of 3 runs\n");
    std::printf("  per candidate beyond the browser start and the fixed pauses (%.0f ms of pauses recorded per run, "
                "not slept): %.0f ms\n",
                median(paused_total),
                median(per_candidate));
    // The overload with an error code does not throw, so a folder that cannot be removed leaves
    // the figures and the exit status alone.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}

} // namespace

int main() {
    planning_figures();
    return demo_site_figures();
}
