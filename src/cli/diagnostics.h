// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The two diagnostics of the command line: the title analysis of one catalogue title and the
// existing-title decision of one site text against a candidate. Pure functions.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shelfwise::cli {

// What `match` is given; the volume stays text so that a non-number can be reported as such.
struct MatchRequest {
    std::string series;
    std::string volume;
    std::string keyword1;
    std::string keyword2;
    std::string edition;
    std::string reference;
    std::string text;
};

// The series record of the title (titles without a volume allowed) under its stored keys, or
// null when the title gives none.
nlohmann::ordered_json title_analysis_json(std::string_view title);

// The decision's fields in their order; absent volumes and an absent matched text are null.
nlohmann::ordered_json match_decision_json(const MatchRequest& request);

// One line of UTF-8 JSON, non-ASCII characters as they are; invalid bytes become U+FFFD.
std::string json_line(const nlohmann::ordered_json& value);

} // namespace shelfwise::cli
