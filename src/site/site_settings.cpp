// SPDX-License-Identifier: GPL-3.0-or-later

#include "site_settings.h"

#include "browser_launcher.h"
#include "scraper_support.h"

#include <algorithm>
#include <system_error>

#include <platform/platform.h>

namespace shelfwise {

// Keeps the limits, pauses and start-up hooks that runs read. The setters clamp or drop unusable
// values on the way in, so the const readers hand them out without checking again. An installed
// function replaces the built-in pause or browser launch; without one the default is used. The
// selector overrides are taken once, here, while launch_run_browser reads the configuration at
// each call, so a later set_config reaches the browser setup but not the selectors.
SiteSettings::SiteSettings(nlohmann::ordered_json config, bool debug_mode)
    : config_(std::move(config)), selectors_(nlohmann::ordered_json::object()), debug_mode_(debug_mode) {
    if (config_.is_object()) {
        const auto it = config_.find("selectors");
        // Anything but an object leaves the empty object from the initialiser list, so
        // selector_overrides() is an object either way.
        if (it != config_.end() && it->is_object()) {
            selectors_ = *it;
        }
    }
    if (debug_mode_) {
        try {
            // Page records show card numbers and loans: owner-only like the data folder.
            platform::create_private_directories("debug_screenshots");
        } catch (const std::system_error&) {
            // each record that cannot be saved says so when it is written
        }
    }
}

void SiteSettings::set_page_timing(int ready_timeout_ms, int notice_ms) {
    // At least 1 ms keeps a deadline later than its start; a notice time of 0 is allowed and makes
    // the notice due at once.
    page_ready_timeout_ms_ = std::max(ready_timeout_ms, 1);
    page_wait_notice_ms_ = std::max(notice_ms, 0);
}

void SiteSettings::set_page_wait_limit(PageWait wait, int limit_ms) {
    if (limit_ms <= 0) {
        page_wait_limits_.erase(wait);
    } else {
        page_wait_limits_[wait] = limit_ms;
    }
}

int SiteSettings::page_wait_limit_ms(PageWait wait, int fallback) const {
    const auto it = page_wait_limits_.find(wait);
    return it == page_wait_limits_.end() ? fallback : it->second;
}

void SiteSettings::set_reservation_timing(double wait_scale, RunPauseFunction pause) {
    reservation_wait_scale_ = std::max(0.0, wait_scale);
    reservation_pause_ = std::move(pause);
}

int SiteSettings::reservation_ms(int ms) const {
    // A scale of exactly 1.0 returns even values under 20 unchanged. With 0.5, 2500 becomes 1250,
    // while 30 would become 15 and is raised to 20.
    if (reservation_wait_scale_ == 1.0) {
        return ms;
    }
    // Never below one poll of the driver, so a shortened wait still looks at the page.
    return std::max(20, static_cast<int>(static_cast<double>(ms) * reservation_wait_scale_));
}

void SiteSettings::reservation_pause(int ms) const {
    // The length is passed on unscaled; the scale acts only in reservation_ms.
    if (reservation_pause_) {
        reservation_pause_(std::chrono::milliseconds(ms));
    } else {
        scraper_support::pause_ms(ms);
    }
}

std::unique_ptr<browser::Browser> SiteSettings::launch_run_browser(bool headless, int slow_mo_ms) const {
    if (browser_launcher_) {
        return browser_launcher_(headless, slow_mo_ms);
    }
    return launch_browser(headless, slow_mo_ms, {}, browser_setup_from_config(config_));
}

void SiteSettings::run_pause(int ms) const {
    if (run_pause_) {
        run_pause_(std::chrono::milliseconds(ms));
    } else {
        scraper_support::pause_ms(ms);
    }
}

} // namespace shelfwise
