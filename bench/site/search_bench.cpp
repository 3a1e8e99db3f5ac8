// SPDX-License-Identifier: GPL-3.0-or-later
// Prints the time of one catalogue search on the demo library site with no artificial latency:
// the wanted volume on the fourth result page of 35 hits (no narrowing, so every page is walked),
// beyond the mandated pauses (recorded instead of slept). Median of 5 searches. Then the pure
// parts of the search (result count, page address, detail title line) per call.

#include "bench_timing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <demo_opac_process.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <site/scraper.h>

namespace {

using namespace shelfwise::bench;

// Gives the mean over all calls, including the cost of calling f: 40 ms for 20000 calls is 2 us
// each. The number of calls must be above zero.
template <class F> double us_per_call(int calls, F&& f) {
    const auto start = clock_type::now();
    for (int i = 0; i < calls; ++i) {
        f();
    }
    return ms_since(start) * 1000.0 / calls;
}

} // namespace

int main() {
    using namespace shelfwise;
    using nlohmann::json;
    std::string folder = (std::filesystem::temp_directory_path() / "search-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        return 1;
    }
    ::setenv("LOCALAPPDATA", folder.c_str(), 1);
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    json catalog = json::array();
    // At ten hits a page, volumes 31 to 35 fall on the fourth page, which is where the wanted
    // volume 34 lies.
    for (int v = 1; v <= 35; ++v) {
        catalog.push_back({{"id", "S" + std::to_string(100 + v)},
                           {"title", "星屑の庭 " + std::to_string(v)},
                           {"series", "ジャンプ コミックス"},
                           {"publisher", "星影社"}});
    }
    // The disabled button takes away the short way to the wanted volume; with narrowing the search
    // could end without walking the pages.
    const json fixture = {{"library_name", "ベンチ市立図書館"},
                          {"scenario", {{"narrow_button_disabled", true}}},
                          {"cards", json::array({{{"card_number", "2000000011"}, {"password", "bench-1"}}})},
                          {"catalog", catalog}};
    const auto fixture_path = std::filesystem::path(folder) / "fixture.json";
    std::ofstream(fixture_path) << fixture.dump();
    demo_opac::DemoOpacOptions options;
    options.fixture_path = fixture_path.string();
    demo_opac::DemoOpacProcess site(options);

    OPACScraper scraper(nlohmann::ordered_json{{"target_url", site.login_url()}});
    int paused_ms = 0;
    scraper.set_reservation_timing(
        1.0, [&paused_ms](std::chrono::milliseconds ms) { paused_ms += static_cast<int>(ms.count()); });
    // Browser, page and sign-in are set up once and reused, so the timed part holds the search
    // alone.
    auto browser = launch_browser(true);
    auto context = browser->new_context();
    auto page = context->new_page();
    scraper.session()._login(*page, {{"card_number", "2000000011"}, {"password", "bench-1"}});
    std::vector<double> beyond;
    for (int run = 0; run < 5; ++run) {
        // The item is built anew for each run because the search writes to it, for instance the
        // failure status read below, and nothing should carry over.
        CandidateItem item;
        item.row = 4;
        item.series_key = item.series_name = item.keyword1 = "星屑の庭";
        item.keyword2 = item.edition_label = item.expected_series = "ジャンプ コミックス";
        item.target_volume = 34;
        item.volume_filter = "34";
        item.candidate_id = "bench";
        scraper.set_candidate_rehearsal(true); // the same judging, nothing reserved
        // Reset before each search, so the figure printed after the first run leaves out whatever
        // the sign-in may have paused.
        paused_ms = 0;
        const auto start = clock_type::now();
        const std::string title = scraper._search_and_select_candidate(*page, item, false, [](const std::string&) {});
        const double total = ms_since(start);
        // An empty title means that no volume was selected. Such a search may have stopped early,
        // so its time is not used and the benchmark fails with the recorded status.
        if (title.empty()) {
            std::fprintf(stderr, "the search found nothing: %s\n", item._last_search_failure_status.c_str());
            return 1;
        }
        beyond.push_back(total);
        if (run == 0) {
            std::printf("pauses of one search (recorded, not slept): %d ms\n", paused_ms);
        }
    }
    std::printf("one search, wanted volume on page 4 of 35 hits (demo site, no latency), median of 5\n");
    std::printf("  time beyond the mandated pauses: %.0f ms (target < 1000 ms)\n", median(beyond));

    // The parsing calls below need no full candidate. Series and volume 3 are set to agree with
    // the title line of the detail text, so the successful path is measured.
    CandidateItem item;
    item.series_name = item.keyword1 = "星屑の庭";
    item.target_volume = 3;
    // The count is written in full-width digits with a full-width comma, and a second figure
    // before 件 follows it, so the call has to normalise the digits and take 1234 rather than 10.
    const std::string count_text = "検索結果一覧\n該当件数は １，２３４ 件です。（1～10件目を表示）\n";
    const std::string url =
        "http://127.0.0.1:8080/licsxp-opac/WOpacTifTilListDispAction.do?kw1=a&kw2=&startIndex=0&listcnt=10";
    const std::string detail =
        "書誌詳細\n書誌の詳細です。\n書名\t星屑の庭 3\n叢書名\tジャンプ コミックス\n著者\t星野 一郎\n";
    std::printf("  result count: %.2f us a call\n",
                us_per_call(20000, [&] { (void)OPACScraper::_extract_result_count(count_text); }));
    // Start index 30 is the fourth page at ten hits each, the same page that the timed search ends
    // on.
    std::printf("  result page address: %.2f us a call\n", us_per_call(20000, [&] {
                    (void)OPACScraper::_candidate_results_page_url(
                        url, 30, "WOpacTifTilListDispAction.do?kw1=a&startIndex=30&listcnt=10");
                }));
    // Fewer calls than for the other two: at the target of 50 us, 2000 calls take 100 ms, which is
    // long enough for a steady mean.
    std::printf("  detail title line: %.2f us a call (target < 50 us each)\n",
                us_per_call(2000, [&] { (void)scraper._candidate_detail_title_from_text(item, detail); }));
    // Errors go into ec instead of being thrown, so a leftover folder does not turn a finished
    // benchmark into a failure.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
