// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics.h"

#include <charconv>

#include <site/candidate_match.h>
#include <workbook/series_analysis.h>

namespace shelfwise::cli {

namespace {

// Puts the program's title analysis and candidate matching into JSON, so that a decision can be
// looked at without a run. title_analysis_json passes one title to SeriesAnalysis;
// match_decision_json builds a CandidateItem from the request's words and asks CandidateMatcher
// about the given text. Both return ordered JSON, which json_line turns into one line of text.
nlohmann::ordered_json optional_json(const std::optional<int>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// A whole number written in decimal digits (after normalisation, so full-width digits count).
std::optional<int> whole_number(std::string_view text) {
    const std::string normalized = SeriesAnalysis::_normalize_text(text);
    if (normalized.empty())
        return std::nullopt;
    int value = 0;
    const char* first = normalized.data();
    const char* last = first + normalized.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    // from_chars stops at the first character that is no digit, so the end check refuses "12a"; a
    // number too large for int sets ec and is refused as well.
    if (ec != std::errc() || end != last)
        return std::nullopt;
    return value;
}

} // namespace

nlohmann::ordered_json title_analysis_json(std::string_view title) {
    const auto info = SeriesAnalysis::_series_info(title, true);
    // A title without series information becomes JSON null, not an empty object.
    return info ? series_info_to_json(*info) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json match_decision_json(const MatchRequest& request) {
    // The candidate as the candidate sheet would hand it to the engine: normalised words,
    // keyword 2 in its execution form, the edition as both label and expectation.
    CandidateItem item;
    item.series_name = SeriesAnalysis::_normalize_text(request.series);
    item.keyword1 = SeriesAnalysis::_normalize_text(request.keyword1);
    item.keyword2 = SeriesAnalysis::_normalize_candidate_keyword2_for_execution(request.keyword2);
    item.edition_label = SeriesAnalysis::_normalize_text(request.edition);
    item.expected_series = item.edition_label;
    item.reference_title = SeriesAnalysis::_normalize_text(request.reference);
    const std::optional<int> volume = whole_number(request.volume);
    // The matcher needs some number, so 0 stands in when the volume is not a whole number; the
    // comparison still runs with it.
    item.target_volume = volume.value_or(0);

    const CandidateMatcher matcher;
    CandidateMatchDecision d = matcher._candidate_existing_match_decision(item, request.text);
    if (!volume)
        d.candidate_volume.reset();

    // The keys are printed in the order they are added here, not sorted by name.
    nlohmann::ordered_json j;
    j["matched"] = d.matched;
    j["reason"] = d.reason;
    j["candidate_series"] = d.candidate_series;
    j["candidate_volume"] = optional_json(d.candidate_volume);
    j["existing_volume"] = optional_json(d.existing_volume);
    j["candidate_raw"] = d.candidate_raw;
    j["existing_raw"] = d.existing_raw;
    j["candidate_normalized"] = d.candidate_normalized;
    j["existing_normalized"] = d.existing_normalized;
    j["matched_series_text"] =
        d.matched_series_text ? nlohmann::ordered_json(*d.matched_series_text) : nlohmann::ordered_json(nullptr);
    j["series_match_mode"] = d.series_match_mode;
    return j;
}

std::string json_line(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace shelfwise::cli
