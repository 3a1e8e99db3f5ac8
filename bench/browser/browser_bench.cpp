// SPDX-License-Identifier: GPL-3.0-or-later
// Prints: browser start to the first ready login form on the demo site (median of 10 runs), the
// median round trip of a page evaluation and of a locator query, and our resident memory.

#include "bench_timing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <demo_opac_process.h>
#include <fstream>
#include <string>
#include <vector>

#include <site/scraper.h>

namespace {

using namespace shelfwise::bench;

// Returns everything after the colon, leading blanks and unit included, which is why the final
// printf puts no space after VmRSS and VmHWM. A key that is not found gives "?".
std::string status_value(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            return line.substr(line.find(':') + 1);
        }
    }
    return "?";
}

} // namespace

int main() {
    using namespace shelfwise;
    demo_opac::DemoOpacOptions options;
    options.fixture_path = demo_opac::DemoOpacProcess::fixture("sample.json");
    demo_opac::DemoOpacProcess site(options);
    OPACScraper scraper(nlohmann::ordered_json{{"target_url", site.login_url()}});
    // A named object, so the scope lasts until main returns; the callback passed in discards its
    // messages.
    const OPACScraper::RunScope quiet(scraper, {{}, [](const std::string&) {}});
    // Each selector is a comma-separated list and matches an element that fits any one of its
    // alternatives.
    const char* card = "input[name=\"userid\"], input[name=\"username\"], input[name=\"usercd\"], input#UserIdInput, "
                       "input#usrcardnumber";
    const char* password = "input[name=\"password\"], input[name=\"j_password\"], input#PasswordInput, input#password";

    std::vector<double> starts;
    for (int run = 0; run < 10; ++run) {
        // Each run times a new browser, context and page up to the return of _open_login_form, so
        // nothing is carried over in an open browser from the run before.
        const auto start = clock_type::now();
        auto browser = launch_browser(true);
        auto context = browser->new_context({FETCH_USER_AGENT, 30000});
        auto page = context->new_page();
        scraper.session()._open_login_form(*page, site.login_url(), card, password);
        starts.push_back(ms_since(start));
        // Page, then context, then browser at the end of the loop body: each is released before
        // the object it was made from. The time is already stored, so this teardown is not
        // counted.
        page.reset();
        context.reset();
    }

    // One browser and one loaded page serve all 300 rounds, which keeps start-up and page loading
    // out of both round-trip figures.
    auto browser = launch_browser(true);
    auto context = browser->new_context({FETCH_USER_AGENT, 30000});
    auto page = context->new_page();
    scraper.session()._open_login_form(*page, site.login_url(), card, password);
    std::vector<double> evaluations;
    std::vector<double> queries;
    for (int i = 0; i < 300; ++i) {
        auto start = clock_type::now();
        // The script only adds one to its argument, so nearly all the time measured is the trip to
        // the page and back.
        page->evaluate("(a) => a + 1", i);
        evaluations.push_back(ms_since(start));
        start = clock_type::now();
        page->locator(card).count();
        queries.push_back(ms_since(start));
    }

    // min_element and max_element scan the whole list, so they do not need it sorted.
    std::printf("browser start to ready login form (demo site, sample fixture with its first-visit redirect and "
                "delayed login button), median of 10: %.1f ms (min %.1f, max %.1f)\n",
                median(starts),
                *std::min_element(starts.begin(), starts.end()),
                *std::max_element(starts.begin(), starts.end()));
    std::printf("evaluation round trip, median of 300: %.3f ms\n", median(evaluations));
    std::printf("locator count round trip, median of 300: %.3f ms\n", median(queries));
    std::printf("resident memory of this process: VmRSS%s, peak VmHWM%s\n",
                status_value("VmRSS").c_str(),
                status_value("VmHWM").c_str());
    return 0;
}
