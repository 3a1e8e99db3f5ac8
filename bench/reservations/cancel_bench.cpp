// SPDX-License-Identifier: GPL-3.0-or-later
// Prints the time of cancelling an ordered set of three on the demo library site with no
// artificial latency: preparation (sign-in, one list read) and execution (sign-in, and per
// reservation a read, the press, the confirmation page and a read), each including the start of
// its own browser as the stages do. The waits that only run out when a press leads nowhere are
// set to zero; the normal flow never meets them. Median of 7 runs; the target is 1.5 s for both.

#include "timed_browser_launcher.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <demo_opac_process.h>
#include <filesystem>
#include <httplib.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include <reservations/reservation_cancellation.h>
#include <site/scraper.h>

namespace {

using namespace shelfwise::bench;

const char* const FIXTURE = R"({
  "cards": [{"card_number": "2000000044", "password": "bench-4",
    "reservations": [
      {"id": "810101", "title": "雨の図鑑"},
      {"id": "810102", "title": "星屑の庭 5", "group": "S"},
      {"id": "810103", "title": "星屑の庭 6", "group": "S"},
      {"id": "810104", "title": "星屑の庭 7", "group": "S"},
      {"id": "810105", "title": "森の歌"}]}]
})";

} // namespace

int main() {
    using namespace shelfwise;
    std::string folder = (std::filesystem::temp_directory_path() / "cancel-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        return 1;
    }
    ::setenv("LOCALAPPDATA", folder.c_str(), 1);
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);

    demo_opac::DemoOpacProcess site{demo_opac::DemoOpacOptions{}};
    httplib::Client admin("127.0.0.1", site.port());
    const nlohmann::json cards = nlohmann::json::array({{{"card_number", "2000000044"}, {"password", "bench-4"}}});

    std::vector<double> prepare_ms, execute_ms, per_reservation_ms, launch_prepare_ms, launch_execute_ms;
    for (int run = 0; run < 7; ++run) {
        auto reply = admin.Post("/__admin/fixture", FIXTURE, "application/json");
        if (!reply || reply->status != 200) {
            std::fprintf(stderr, "the demo site refused the fixture\n");
            return 1;
        }
        OPACScraper scraper(nlohmann::ordered_json{{"target_url", site.login_url()}});
        scraper.set_reservation_timing(0.0, [](std::chrono::milliseconds) {});
        double launch_ms = 0;
        scraper.set_browser_launcher(timed_browser_launcher(launch_ms));

        auto start = clock_type::now();
        const auto plan =
            prepare_cancellations(scraper, cards, {{"2000000044", "星屑の庭 6"}}, [](const std::string&) {});
        prepare_ms.push_back(ms_since(start));
        launch_prepare_ms.push_back(launch_ms);
        launch_ms = 0;

        start = clock_type::now();
        const auto results = execute_cancellations(scraper, cards, plan, [](const std::string&) {});
        execute_ms.push_back(ms_since(start));
        launch_execute_ms.push_back(launch_ms);
        per_reservation_ms.push_back(execute_ms.back() / static_cast<double>(std::max<std::size_t>(1, plan.size())));
        const bool all_done = results.size() == 3 && std::all_of(results.begin(), results.end(), [](const auto& r) {
                                  return r.result == CANCEL_RESULT_DONE;
                              });
        if (!all_done) {
            std::fprintf(stderr, "run %d: the set was not cancelled\n", run + 1);
            return 1;
        }
    }
    // Where the time of one read goes: sign-in and a list read on an open browser, the page polls
    // of the site layer (every 0.5 s until the page is recognised) included.
    std::vector<double> login_ms, read_ms, browser_ms;
    for (int run = 0; run < 3; ++run) {
        const auto start = clock_type::now();
        auto browser = launch_browser(true);
        auto context = browser->new_context({});
        auto page = context->new_page();
        page.reset();
        context.reset();
        browser->close();
        browser_ms.push_back(ms_since(start));
    }
    {
        OPACScraper scraper(nlohmann::ordered_json{{"target_url", site.login_url()}});
        auto browser = launch_browser(true);
        for (int run = 0; run < 5; ++run) {
            auto context = browser->new_context({});
            auto page = context->new_page();
            auto start = clock_type::now();
            scraper.session()._login(*page, cards[0]);
            login_ms.push_back(ms_since(start));
            start = clock_type::now();
            read_rows(scraper, *page, 0);
            read_ms.push_back(ms_since(start));
            page->close();
            context->close();
        }
        browser->close();
    }
    const double prepare = median(prepare_ms);
    const double execute = median(execute_ms);
    std::printf("cancel an ordered set of three, demo site, no latency, median of %zu runs\n", prepare_ms.size());
    std::printf("  preparation (browser start, sign-in, one list read):      %8.1f ms\n", prepare);
    std::printf("  execution (browser start, sign-in, 3 x read/press/read):  %8.1f ms  (%.1f ms per reservation)\n",
                execute,
                median(per_reservation_ms));
    std::printf("  of which browser starts: preparation %.1f ms, execution %.1f ms\n",
                median(launch_prepare_ms),
                median(launch_execute_ms));
    std::printf("  one sign-in %.1f ms, one list read (read_rows) %.1f ms, on an open browser\n",
                median(login_ms),
                median(read_ms));
    std::printf("  both stages:                                              %8.1f ms  (target < 1500 ms: %s)\n",
                prepare + execute,
                prepare + execute < 1500 ? "met" : "NOT met");
    std::printf("  a browser started, given a context and a page, and closed: %.1f ms\n", median(browser_ms));
    // Each stage starts and closes its own browser and signs in once; what is left is the
    // cancellation's own work: its list reads, presses and confirmation pages.
    const double overhead = median(browser_ms) + median(login_ms);
    std::printf("  beyond browser and sign-in: preparation %.1f ms, execution %.1f ms, both %.1f ms"
                " (target < 1500 ms: %s)\n",
                prepare - overhead,
                execute - overhead,
                prepare + execute - 2 * overhead,
                prepare + execute - 2 * overhead < 1500 ? "met" : "NOT met");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
