// SPDX-License-Identifier: GPL-3.0-or-later
// OPACScraper: construction, shared state, addresses, selector overrides and audit records.

#include "scraper.h"
#include "scraper_support.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include <foundation/debug_logger.h>
#include <foundation/text.h>
#include <platform/platform.h>

namespace shelfwise {

OPACScraper::OPACScraper(nlohmann::ordered_json config, bool debug_mode)
    : config_(std::move(config)), selectors_(nlohmann::ordered_json::object()), debug_mode_(debug_mode) {
    if (config_.is_object()) {
        const auto it = config_.find("selectors");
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
    _audit_safety_settings_once();
}

OPACScraper::RunScope::RunScope(OPACScraper& scraper, RunContext run)
    : scraper_(scraper), run_(std::move(run)), previous_(scraper.run_) {
    scraper_.run_ = &run_;
}

OPACScraper::RunScope::~RunScope() {
    scraper_.run_ = previous_;
}

const RunContext& OPACScraper::run() const {
    static const RunContext outside_every_run;
    return run_ ? *run_ : outside_every_run;
}

void OPACScraper::set_page_timing(int ready_timeout_ms, int notice_ms) {
    page_ready_timeout_ms_ = std::max(ready_timeout_ms, 1);
    page_wait_notice_ms_ = std::max(notice_ms, 0);
}

void OPACScraper::set_page_wait_limit(PageWait wait, int limit_ms) {
    if (limit_ms <= 0) {
        page_wait_limits_.erase(wait);
    } else {
        page_wait_limits_[wait] = limit_ms;
    }
}

Deadline OPACScraper::_page_wait_deadline(PageWait wait, Deadline step_deadline) const {
    const auto it = page_wait_limits_.find(wait);
    if (it == page_wait_limits_.end()) {
        return step_deadline;
    }
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(it->second);
}

int OPACScraper::_page_wait_limit_ms(PageWait wait, int fallback) const {
    const auto it = page_wait_limits_.find(wait);
    return it == page_wait_limits_.end() ? fallback : it->second;
}

void OPACScraper::set_reservation_timing(double wait_scale, RunPauseFunction pause) {
    reservation_wait_scale_ = std::max(0.0, wait_scale);
    reservation_pause_ = std::move(pause);
}

int OPACScraper::_reservation_ms(int ms) const {
    if (reservation_wait_scale_ == 1.0) {
        return ms;
    }
    // Never below one poll of the driver, so a shortened wait still looks at the page.
    return std::max(20, static_cast<int>(static_cast<double>(ms) * reservation_wait_scale_));
}

void OPACScraper::_reservation_pause(int ms) const {
    if (reservation_pause_) {
        reservation_pause_(std::chrono::milliseconds(ms));
    } else {
        scraper_support::pause_ms(ms);
    }
}

std::string OPACScraper::_get_base_url() const {
    std::string target;
    if (config_.is_object()) {
        const auto it = config_.find("target_url");
        if (it != config_.end() && it->is_string()) {
            target = it->get<std::string>();
        }
    }
    const std::string marker = "licsxp-opac";
    if (const auto at = target.find(marker); at != std::string::npos) {
        return target.substr(0, at) + marker + "/";
    }
    if (const auto query = target.find('?'); query != std::string::npos) {
        target.erase(query);
    }
    if (const auto slash = target.rfind('/'); slash != std::string::npos) {
        target.erase(slash + 1);
    }
    return target;
}

std::string OPACScraper::_get_selector(const std::string& key, const std::string& default_value) const {
    const auto it = selectors_.find(key);
    if (it != selectors_.end() && it->is_string() && !it->get<std::string>().empty()) {
        return it->get<std::string>();
    }
    return default_value;
}

std::vector<std::string> OPACScraper::_get_selector_list(const std::string& key,
                                                         const std::vector<std::string>& defaults) const {
    const auto it = selectors_.find(key);
    if (it == selectors_.end()) {
        return defaults;
    }
    if (it->is_string()) {
        return it->get<std::string>().empty() ? defaults : std::vector<std::string>{it->get<std::string>()};
    }
    if (!it->is_array() || it->empty()) {
        return defaults;
    }
    std::vector<std::string> values;
    for (const auto& item : *it) {
        if (item.is_string()) {
            values.push_back(item.get<std::string>());
        }
    }
    return values.empty() ? defaults : values;
}

void OPACScraper::_log_page_wait(const std::string& message, const LogCallback& log) const {
    if (log) {
        log(message);
    } else if (run().log) {
        run().log(message);
    } else {
        std::cout << message << std::endl;
    }
    write_debug_log(message);
}

bool OPACScraper::_is_page_transition_error(const std::string& error_text) {
    const std::string lowered = text::lower(error_text);
    for (const char* words : {"execution context was destroyed",
                              "cannot find context",
                              "most likely because of a navigation",
                              "frame was detached",
                              "net::err_aborted",
                              "interrupted by another navigation",
                              // this driver's word for a command cut off by the page moving on
                              "inspected target navigated or closed"}) {
        if (lowered.find(words) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool OPACScraper::_is_page_transition_error(const std::exception& error) {
    return _is_page_transition_error(std::string(error.what()));
}

std::string OPACScraper::_screen_name(const std::string& url) {
    std::string path = url;
    if (const auto cut = path.find_first_of("?#"); cut != std::string::npos) {
        path.erase(cut);
    }
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void OPACScraper::_audit(const std::string& level, const std::string& event, const nlohmann::json& fields) const {
    write_audit_log(level, event, run().run_id, fields.is_object() ? fields : nlohmann::json::object());
}

void OPACScraper::candidate_match_audit(const std::string& level,
                                        const std::string& event,
                                        const nlohmann::ordered_json& fields) {
    try {
        _audit(
            level, event, nlohmann::json::parse(fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    } catch (const std::exception&) {
        // an audit record never fails the caller
    }
}

std::string OPACScraper::_masked_user(const nlohmann::json& card_or_number) {
    if (card_or_number.is_object()) {
        const auto it = card_or_number.find("card_number");
        return mask_user_id_value(it == card_or_number.end() ? nlohmann::json() : *it);
    }
    return mask_user_id_value(card_or_number);
}

} // namespace shelfwise
