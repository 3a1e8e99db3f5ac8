// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Internals shared by the files of the candidate match rules: what the rules derive once from a
// candidate's words and from one site text, and the decision over both.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <foundation/text.h>
#include <site/candidate_match.h>

namespace shelfwise::candidate_match_detail {

// What the rules derive from an item's words. It is the same for every text judged against the
// item, so it is made once per distinct set of words and shared.
struct ItemProfile {
    std::string candidate_series;          // series_name, or keyword1, trimmed
    std::string candidate_key;             // comparison key of candidate_series
    std::string folded_series;             // prepared candidate_series, case-folded and trimmed
    std::unique_ptr<text::Regex> compact;  // the words of the series with optional white space between
    std::unique_ptr<text::Regex> flexible; // the series' flexible pattern, or none when its key is empty
    std::uint32_t edition_words = 0;  // markers among keyword1, keyword2, series_name, edition_label, reference_title
    std::string subseries_words_key;  // key of series_name, keyword1, keyword2, reference_title
    std::string expected_edition_key; // edition key of edition_label, or expected_series
    bool expects_edition = false;     // edition_label or expected_series is not empty
    std::unique_ptr<text::Regex> record_start; // where a record of keyword1 begins in a result block
};

// What the rules read from one site text.
struct TextProfile {
    std::string prepared;          // _normalize_candidate_text
    std::string title;             // prepared, case-folded and trimmed
    std::string key;               // comparison key
    std::uint32_t edition_markers; // markers the text holds
};

// The profile of an item's words, made once per distinct set of words and shared (thread-safe).
std::shared_ptr<const ItemProfile> profile_of(const CandidateItem& item);
TextProfile profile_text(std::string_view value);
// The edition markers a text holds, one bit per entry of CandidateMatcher::EDITION_MARKERS.
std::uint32_t edition_markers_in(std::string_view s);

CandidateMatchDecision
decide(const CandidateItem& item, const ItemProfile& p, std::string_view existing, const TextProfile& t);
bool subseries_conflict(const CandidateItem& item, const ItemProfile& p, const std::string& prepared);

std::string edition_key(std::string_view value);
std::string first_code_points(std::string_view s, long count);

} // namespace shelfwise::candidate_match_detail
