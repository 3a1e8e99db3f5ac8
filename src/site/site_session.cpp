// SPDX-License-Identifier: GPL-3.0-or-later
// SiteSession: addresses, selector overrides, waiting notices, failure kinds and audit records.

#include "site_session.h"

#include "scraper_support.h"

#include <iostream>

#include <browser/driver_errors.h>
#include <foundation/debug_logger.h>
#include <foundation/errors.h>
#include <foundation/text.h>

namespace shelfwise {

// Gives the flows of a run their base address, selectors, deadlines and waiting notices, and sorts
// their failures into causes. Addresses and selectors are looked up in settings_ at each call
// rather than kept here, so the settings object must stay alive as long as the session. Audit
// records, the matcher's included, go through _audit, which stamps them with the run id held at
// that moment.
SiteSession::SiteSession(const SiteSettings& settings, RunContext run) : settings_(settings), run_(std::move(run)) {}

Deadline SiteSession::_page_wait_deadline(PageWait wait, Deadline step_deadline) const {
    const int limit = settings_.page_wait_limit_ms(wait, 0);
    // A positive limit counts from this call and replaces the step's deadline outright; it is not
    // capped by it. Zero, the fallback passed above, keeps the step's deadline.
    return limit > 0 ? deadline_in_ms(limit) : step_deadline;
}

std::string SiteSession::_get_base_url() const {
    std::string target;
    const auto& config = settings_.config();
    if (config.is_object()) {
        const auto it = config.find("target_url");
        if (it != config.end() && it->is_string()) {
            target = it->get<std::string>();
        }
    }
    // With the marker present, everything after it is dropped: "/licsxp-opac/a/b.do?x=1" ends as
    // "/licsxp-opac/". The result ends in a slash, so a page name can be appended directly.
    const std::string marker = "licsxp-opac";
    if (const auto at = target.find(marker); at != std::string::npos) {
        return target.substr(0, at) + marker + "/";
    }
    // The query must go before the last slash is sought, since a slash inside a parameter would
    // otherwise be the cut point. "/app/login.do?next=/x" becomes "/app/login.do" and then
    // "/app/". A missing target_url leaves the result empty.
    if (const auto query = target.find('?'); query != std::string::npos) {
        target.erase(query);
    }
    if (const auto slash = target.rfind('/'); slash != std::string::npos) {
        target.erase(slash + 1);
    }
    return target;
}

std::string SiteSession::_get_selector(const std::string& key, const std::string& default_value) const {
    const auto& selectors = settings_.selector_overrides();
    const auto it = selectors.find(key);
    if (it != selectors.end() && it->is_string() && !it->get<std::string>().empty()) {
        return it->get<std::string>();
    }
    return default_value;
}

std::vector<std::string> SiteSession::_get_selector_list(const std::string& key,
                                                         const std::vector<std::string>& defaults) const {
    const auto& selectors = settings_.selector_overrides();
    const auto it = selectors.find(key);
    if (it == selectors.end()) {
        return defaults;
    }
    // A plain string counts as a list of one, so a single message need not be wrapped in an array.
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
    // Entries that are not text are skipped: ["A", 5] gives just "A", while [5] leaves nothing and
    // falls back to the defaults.
    return values.empty() ? defaults : values;
}

void SiteSession::_log_page_wait(const std::string& message, const LogCallback& log) const {
    if (log) {
        log(message);
    } else if (run_.log) {
        run_.log(message);
    } else {
        std::cout << message << std::endl;
    }
    write_debug_log(message);
}

bool SiteSession::_is_page_transition_error(const std::string& error_text) {
    // The text is lowered before the search, so the fragments in the list must be written in lower
    // case or they can never match.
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

bool SiteSession::_is_page_transition_error(const std::exception& error) {
    return _is_page_transition_error(std::string(error.what()));
}

last_known::Cause SiteSession::_failure_cause(const std::exception& error) {
    using last_known::Cause;
    if (dynamic_cast<const LoginRefusedError*>(&error))
        return Cause::SIGN_IN_REFUSED;
    if (dynamic_cast<const SiteLayoutError*>(&error))
        return Cause::SITE_CHANGED;
    if (dynamic_cast<const SiteUnreachableError*>(&error) || dynamic_cast<const PageTimeoutError*>(&error) ||
        dynamic_cast<const TimeoutError*>(&error))
        return Cause::SITE_NOT_ANSWERING;
    // Navigation errors carry their reason only in the text, so they are told apart by it:
    // "net::ERR_NAME_NOT_RESOLVED" counts as the site not answering, while "net::ERR_ABORTED"
    // falls through to OTHER.
    if (dynamic_cast<const browser::NavigationError*>(&error)) {
        // A navigation the network refused; one replaced by the page's own move is no outage.
        const std::string text = error.what();
        if (text.find("net::ERR_") != std::string::npos && text.find("net::ERR_ABORTED") == std::string::npos)
            return Cause::SITE_NOT_ANSWERING;
    }
    return Cause::OTHER;
}

std::string SiteSession::_screen_name(const std::string& url) {
    std::string path = url;
    // Cutting the query and fragment first keeps a slash inside them from being taken for the
    // path's last one. "/app/List.do?back=/x" gives "List.do"; an address ending in a slash gives
    // an empty name.
    if (const auto cut = path.find_first_of("?#"); cut != std::string::npos) {
        path.erase(cut);
    }
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void SiteSession::_audit(const std::string& level, const std::string& event, const nlohmann::json& fields) const {
    // The default argument is a JSON null, not an object, so it is replaced here by an empty
    // object; the same happens to an array or a scalar.
    write_audit_log(level, event, run_.run_id, fields.is_object() ? fields : nlohmann::json::object());
}

void SiteSession::Matcher::candidate_match_audit(const std::string& level,
                                                 const std::string& event,
                                                 const nlohmann::ordered_json& fields) {
    try {
        // The matcher's ordered JSON is converted to the plain kind by writing it out and parsing
        // it again. The replace handler turns invalid UTF-8 into replacement characters, where the
        // default handler would throw and the record would be lost.
        session_._audit(
            level, event, nlohmann::json::parse(fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    } catch (const std::exception&) {
        // an audit record never fails the caller
    }
}

std::string SiteSession::_masked_user(const nlohmann::json& card_or_number) {
    if (card_or_number.is_object()) {
        const auto it = card_or_number.find("card_number");
        // A map without a card number passes null to the masking, so none of its other members,
        // such as a password, can reach the result.
        return mask_user_id_value(it == card_or_number.end() ? nlohmann::json() : *it);
    }
    return mask_user_id_value(card_or_number);
}

} // namespace shelfwise
