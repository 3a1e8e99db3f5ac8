// SPDX-License-Identifier: GPL-3.0-or-later
// Prints the time of one single reservation and of one ordered set of three through the cart on
// the demo library site with no artificial latency, beyond the fixed pauses (recorded instead of
// slept) and the waits (none runs out on these paths). Sign-in and navigation to the starting
// page are left out. Median of 5 runs each; the target is under 1 000 ms per submission.

#include "bench_timing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <demo_opac_process.h>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <site/scraper.h>

namespace {

using namespace shelfwise::bench;

// Times two reservation paths of the scraper against a local demo site process. The fixture is
// written to a temporary folder and handed to the site at start, then posted again at the top of
// each run, together with a filled cart, so that every run starts from the same state. Each run
// builds a fresh scraper, context and page on one shared browser, logs in, and then submits a
// single volume followed by the ordered set on that same page. Any submission that is not
// confirmed ends the program with 1, so the medians cover confirmed ones alone.
const char* const FIXTURE = R"({
  "library_name": "ベンチ市立図書館",
  "cards": [{"card_number": "2000000044", "password": "bench-4"}],
  "catalog": [
    {"id": "B1", "title": "星屑の庭 1", "series": "ジャンプ コミックス"},
    {"id": "B3", "title": "星屑の庭 3", "series": "ジャンプ コミックス"},
    {"id": "B4", "title": "星屑の庭 4", "series": "ジャンプ コミックス"},
    {"id": "B5", "title": "星屑の庭 5", "series": "ジャンプ コミックス"}
  ]
})";

// The volumes differ only in target_volume; the shared order_group ties them into one set.
// order_group_size is fixed at 3 and has to agree with the number of items main passes to the
// cart.
shelfwise::CandidateItem item(int volume) {
    shelfwise::CandidateItem i;
    i.row = 4;
    i.series_key = "星屑の庭";
    i.series_name = "星屑の庭";
    i.keyword1 = "星屑の庭";
    i.target_volume = volume;
    i.order_group = "row-4";
    i.order_group_size = 3;
    return i;
}

// A missing reply and a status other than 200 both count as failure; reply is tested first because
// it holds no response when the connection fails.
bool post(const shelfwise::demo_opac::DemoOpacProcess& site, const std::string& path, const std::string& body) {
    httplib::Client client("127.0.0.1", site.port());
    const auto reply = client.Post(path.c_str(), body, "application/json");
    return reply && reply->status == 200;
}

} // namespace

int main() {
    using namespace shelfwise;
    // mkdtemp replaces the X characters in place, so the string must be writable, and folder holds
    // the real path only after the call.
    std::string folder = (std::filesystem::temp_directory_path() / "submission-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        return 1;
    }
    ::setenv("LOCALAPPDATA", folder.c_str(), 1);
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    const auto fixture_path = std::filesystem::path(folder) / "fixture.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next line reads it.
    std::ofstream(fixture_path) << FIXTURE;
    std::ifstream in(fixture_path);
    const std::string fixture((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    demo_opac::DemoOpacOptions options;
    options.fixture_path = fixture_path.string();
    demo_opac::DemoOpacProcess site(options);
    const nlohmann::json user = {{"card_number", "2000000044"}, {"password", "bench-4"}};
    auto browser = launch_browser(true);

    std::vector<double> singles, ordered;
    int paused_single = 0, paused_ordered = 0;
    for (int run = 0; run < 5; ++run) {
        if (!post(site, "/__admin/fixture", fixture) ||
            !post(site, "/__admin/card?card=2000000044", R"({"cart": ["B3", "B4", "B5"]})")) {
            std::fprintf(stderr, "the demo site refused the fixture\n");
            return 1;
        }
        OPACScraper scraper(nlohmann::ordered_json{{"target_url", site.login_url()}});
        // The callback adds up the requested milliseconds without sleeping, so the clock leaves
        // them out and they are printed as a separate figure.
        int paused = 0;
        scraper.set_reservation_timing(
            1.0, [&paused](std::chrono::milliseconds ms) { paused += static_cast<int>(ms.count()); });
        auto context = browser->new_context({FETCH_USER_AGENT, 30000});
        auto page = context->new_page();
        scraper.session()._install_candidate_dialog_handler(*page, [](const std::string&) {});
        scraper.session()._login(*page, user);

        page->goto_url(site.base_url() + "WOpacTifRsvCfmDispAction.do?bibid=B1");
        // The clock starts once goto_url has returned, which keeps the navigation out of the
        // figure.
        auto start = clock_type::now();
        if (!scraper._submit_single_candidate_reservation(*page, user, [](const std::string&) {})) {
            std::fprintf(stderr, "the single submission was not confirmed\n");
            return 1;
        }
        singles.push_back(ms_since(start));
        paused_single = paused;

        // paused_single already holds the first total; without this reset the ordered figure would
        // include the single submission's pauses too.
        paused = 0;
        page->goto_url(site.base_url() + "WOpacMnuTopInitAction.do");
        start = clock_type::now();
        // Volumes 3, 4 and 5 correspond to B3, B4 and B5, which the card request put in the cart.
        if (!scraper._submit_ordered_candidate_cart(
                *page, {item(3), item(4), item(5)}, user, [](const std::string&) {})) {
            std::fprintf(stderr, "the ordered submission was not confirmed\n");
            return 1;
        }
        ordered.push_back(ms_since(start));
        paused_ordered = paused;
    }
    std::printf("reservation submission (demo site, no latency), median of 5 runs\n");
    std::printf("  single volume, confirmation page to completion: %.0f ms beyond %d ms of pauses (target < 1000 ms)\n",
                median(singles),
                paused_single);
    std::printf("  ordered set of three, cart to completion: %.0f ms beyond %d ms of pauses (target < 1000 ms)\n",
                median(ordered),
                paused_ordered);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
