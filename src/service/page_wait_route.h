// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The site automation keeps the callback that receives its page-wait notices beyond one call: a
// run's callback refers to the run's front end, which is gone when the run is over. A run routes
// the notices to its own log for as long as it lasts and then takes the route away again, so a
// later operation of the same scraper never calls into a finished run's front end. The progress
// callback is routed the same way.

#include <site/scraper.h>

namespace shelfwise {

class PageWaitRoute {
public:
    PageWaitRoute(OPACScraper& scraper, LogCallback log, ProgressCallback progress = {}) : scraper_(scraper) {
        scraper_.page_wait_callback = std::move(log);
        scraper_.progress_callback = std::move(progress);
    }
    ~PageWaitRoute() {
        scraper_.page_wait_callback = nullptr;
        scraper_.progress_callback = nullptr;
    }
    PageWaitRoute(const PageWaitRoute&) = delete;
    PageWaitRoute& operator=(const PageWaitRoute&) = delete;

private:
    OPACScraper& scraper_;
};

} // namespace shelfwise
