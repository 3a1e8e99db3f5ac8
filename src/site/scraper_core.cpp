// SPDX-License-Identifier: GPL-3.0-or-later
// OPACScraper: construction and the run in progress.

#include "scraper.h"

namespace shelfwise {

OPACScraper::OPACScraper(nlohmann::ordered_json config, bool debug_mode) : settings_(std::move(config), debug_mode) {
    session().matcher()._audit_safety_settings_once();
}

OPACScraper::RunScope::RunScope(OPACScraper& scraper, RunContext run)
    : scraper_(scraper), session_(scraper.settings_, std::move(run)), previous_(scraper.session_) {
    scraper_.session_ = &session_;
}

OPACScraper::RunScope::~RunScope() {
    scraper_.session_ = previous_;
}

} // namespace shelfwise
