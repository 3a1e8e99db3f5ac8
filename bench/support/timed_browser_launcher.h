// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A browser launcher for a scraper that adds the time of each browser start to launch_ms, so
// that a benchmark can leave the start out of the figure it prints.

#include "bench_timing.h"

#include <site/browser_launcher.h>
#include <site/scraper.h>

namespace shelfwise::bench {

inline BrowserLaunchFunction timed_browser_launcher(double& launch_ms) {
    return [&launch_ms](bool headless, int slow_mo_ms) {
        const auto start = clock_type::now();
        auto browser = launch_browser(headless, slow_mo_ms);
        launch_ms += ms_since(start);
        return browser;
    };
}

} // namespace shelfwise::bench
