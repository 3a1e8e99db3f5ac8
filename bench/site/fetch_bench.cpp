// Prints the time of a fetch run over three cards of the demo library site with no artificial
// latency: the whole run, the browser start, and per card the time beyond the mandated pauses
// (the 3-second pauses between cards are recorded instead of slept). Median of 5 runs.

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

using clock_type = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double ms_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

const char* const FIXTURE = R"({
  "library_name": "ベンチ市立図書館",
  "cards": [
    {"card_number": "2000000011", "password": "bench-1",
     "loans": [{"id": "L1", "title": "星屑の庭 3", "due": "+7d"}, {"id": "L2", "title": "風の測量士 2", "due": "+3d"}],
     "reservations": [{"id": "800101", "title": "星屑の庭 5", "status": "取置中", "pickup_deadline": "+6d"},
                      {"id": "800102", "title": "海辺のラボ日誌 6", "status": "予約中", "position": 2}]},
    {"card_number": "2000000022", "password": "bench-2",
     "loans": [{"id": "L3", "title": "古書店の猫 1", "due": "+10d"}],
     "reservations": [{"id": "800201", "title": "月の港 7", "status": "待ち", "position": 5}]},
    {"card_number": "2000000033", "password": "bench-3", "loans": [], "reservations": []}
  ]
})";

} // namespace

int main() {
    using namespace shelfwise;
    // Logs go to a throw-away data folder.
    std::string folder = (std::filesystem::temp_directory_path() / "fetch-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        return 1;
    }
    ::setenv("LOCALAPPDATA", folder.c_str(), 1);
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    const auto fixture_path = std::filesystem::path(folder) / "fixture.json";
    std::ofstream(fixture_path) << FIXTURE;

    demo_opac::DemoOpacOptions options;
    options.fixture_path = fixture_path.string();
    demo_opac::DemoOpacProcess site(options);
    const nlohmann::json cards = nlohmann::json::array({{{"card_number", "2000000011"}, {"password", "bench-1"}},
                                                        {{"card_number", "2000000022"}, {"password", "bench-2"}},
                                                        {{"card_number", "2000000033"}, {"password", "bench-3"}}});

    std::vector<double> totals;
    std::vector<double> launches;
    std::vector<double> per_card;
    for (int run = 0; run < 5; ++run) {
        OPACScraper scraper(nlohmann::ordered_json{{"target_url", site.login_url()}});
        double launch_ms = 0;
        scraper.set_browser_launcher([&launch_ms](bool headless, int slow_mo_ms) {
            const auto start = clock_type::now();
            auto browser = launch_browser(headless, slow_mo_ms);
            launch_ms = ms_since(start);
            return browser;
        });
        int paused_ms = 0;
        scraper.set_run_pause(
            [&paused_ms](std::chrono::milliseconds ms) { paused_ms += static_cast<int>(ms.count()); });
        const auto start = clock_type::now();
        const auto result = scraper.scrape_all_users(cards, site.login_url(), [](const std::string&) {});
        const double total = ms_since(start);
        if (!result.error.empty() || result.loans.size() != 3 || paused_ms != 6000) {
            std::fprintf(stderr, "unexpected run: %s\n", result.error.c_str());
            return 1;
        }
        totals.push_back(total);
        launches.push_back(launch_ms);
        per_card.push_back((total - launch_ms) / 3.0);
    }
    std::printf("fetch of 3 cards (demo site, no latency), median of 5 runs\n");
    std::printf("  whole run without the 2 x 3 s pauses between cards: %.0f ms\n", median(totals));
    std::printf("  of which browser start: %.0f ms\n", median(launches));
    std::printf(
        "  per card beyond the mandated pauses (sign-in, loans, reservations, context): %.0f ms (target < 1500 ms)\n",
        median(per_card));

    // Where a card's time goes: the steps of one card on their own, median of 5.
    {
        OPACScraper scraper(nlohmann::ordered_json{{"target_url", site.login_url()}});
        auto browser = launch_browser(true);
        std::vector<double> contexts, logins, loans, reservations;
        for (int run = 0; run < 5; ++run) {
            auto start = clock_type::now();
            auto context = browser->new_context({FETCH_USER_AGENT, 30000});
            auto page = context->new_page();
            contexts.push_back(ms_since(start));
            start = clock_type::now();
            scraper._login(*page, cards[0]);
            logins.push_back(ms_since(start));
            start = clock_type::now();
            scraper._get_borrowed_books(*page, "2000000011", 0);
            loans.push_back(ms_since(start));
            start = clock_type::now();
            scraper._get_reservations(*page, "2000000011", 0);
            reservations.push_back(ms_since(start));
        }
        std::printf("  steps of one card: context and page %.0f ms, sign-in %.0f ms, loan list %.0f ms, "
                    "reservation list %.0f ms\n",
                    median(contexts),
                    median(logins),
                    median(loans),
                    median(reservations));
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
