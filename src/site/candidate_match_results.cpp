// SPDX-License-Identifier: GPL-3.0-or-later
#include "site/candidate_match.h"

#include <atomic>
#include <vector>

#include <foundation/text.h>
#include <site/candidate_match_detail.h>
#include <workbook/series_title_normalizer.h>

namespace shelfwise {

using namespace candidate_match_detail;

namespace {

// Judges whether a text read from the site belongs to an item, and names the reason for the
// verdict. For a search hit the cells become metadata, the joined text is tested for foreign
// edition markers, decide() judges the series or title, and edition_matches() has the last word. A
// cart row goes through decide() as a whole and is then searched for the second keyword. Items
// with a wanted title leave both paths at once for _want_result_match_reason(). The safety flags
// are read from candidate_match_config() at each use and kept nowhere.
bool edition_matches(const ItemProfile& p,
                     bool strict,
                     const CandidateResultMetadata& metadata,
                     std::string_view fallback_text) {
    if (!p.expects_edition) {
        return true;
    }
    const std::string& expected_key = p.expected_edition_key;
    // Strict mode reads the series column alone and asks for equal keys. An item that expects an
    // edition but has an empty key fails here whatever the hit shows.
    if (strict) {
        return !expected_key.empty() && expected_key == edition_key(metadata.series);
    }
    // These two keys accept a hit without looking at its text; strict mode never gets this far.
    if (expected_key == "コミックス" || expected_key == "comics") {
        return true;
    }
    const std::string hit_key = edition_key(metadata.title + " " + metadata.series + " " + metadata.publisher + " " +
                                            std::string(fallback_text));
    // An empty hit shows no edition at all, so it cannot show the expected one.
    if (expected_key.empty() || hit_key.empty()) {
        return false;
    }
    // Containment in either direction is enough: an expected key "abc" accepts the hit keys "abcd"
    // and "ab". The test for empty keys must come first, because find() of an empty string
    // succeeds at position 0 and would accept every hit.
    return hit_key.find(expected_key) != std::string::npos || expected_key.find(hit_key) != std::string::npos;
}

} // namespace

// --- Search hits --------------------------------------------------------------------------------

std::string CandidateMatcher::_normalize_candidate_edition_key(std::string_view value) {
    return edition_key(value);
}

bool CandidateMatcher::_candidate_edition_matches(const CandidateItem& item,
                                                  const CandidateResultMetadata& metadata,
                                                  std::string_view fallback_text) const {
    return edition_matches(*profile_of(item), _strict_candidate_series_matching(), metadata, fallback_text);
}

// Cells count only as a full row of six or more. With five cells none is used: the first 240 code
// points of the text become the title, and series, author and publisher stay empty.
CandidateResultMetadata CandidateMatcher::_candidate_result_metadata(const std::vector<std::string>& cells,
                                                                     std::string_view fallback_text) {
    CandidateResultMetadata m;
    if (cells.size() >= 6) {
        m.title = text::collapse_whitespace(cells[2]);
        m.series = text::collapse_whitespace(cells[3]);
        m.author = text::collapse_whitespace(cells[4]);
        m.publisher = text::collapse_whitespace(cells[5]);
    } else {
        m.title = first_code_points(text::collapse_whitespace(fallback_text), 240);
    }
    return m;
}

// The tests run in a fixed order and the first that fails supplies the reason, so a hit with both
// a foreign edition marker and a wrong title reports EXCLUDED_EDITION_OR_SERIES.
std::pair<bool, std::string> CandidateMatcher::_candidate_result_match_reason(
    const CandidateItem& item, std::string_view text_value, const std::vector<std::string>& cells) const {
    if (item.wanted) {
        return _want_result_match_reason(item, text_value, cells);
    }
    const std::shared_ptr<const ItemProfile> p = profile_of(item);
    const CandidateResultMetadata metadata = _candidate_result_metadata(cells, text_value);
    const std::string whole(text_value);
    const std::string title_text = metadata.title.empty() ? whole : metadata.title;
    // The joined text as read; its profile holds its prepared form and the markers it carries.
    const TextProfile joined = profile_text(title_text + " " + metadata.series + " " + whole);
    // Keeps the marker bits the hit has and the item lacks: hit 0b101 against item 0b001 leaves
    // 0b100 and refuses the hit. A marker that only the item has does not refuse it here.
    if ((joined.edition_markers & ~p->edition_words) != 0) {
        return {false, EXCLUDED_EDITION_OR_SERIES};
    }
    std::string decide_on = title_text;
    std::string success = TITLE_AND_SUFFIX_VOLUME_MATCH;
    // A volume of a series is judged by the series column. When that is empty the whole text is
    // used, not the title cell.
    if (item.volume_in_series) {
        decide_on = metadata.series.empty() ? whole : metadata.series;
        success = SERIES_COLUMN_AND_SUFFIX_VOLUME_MATCH;
    }
    const CandidateMatchDecision d = decide(item, *p, decide_on, profile_text(decide_on));
    if (!d.matched) {
        // Two reasons of decide() are translated into the terms used for search hits; the others
        // pass unchanged.
        if (d.reason == SERIES_NOT_CONTAINED) {
            return {false, TITLE_NOT_MATCHED};
        }
        if (d.reason == CONFLICTING_EDITION) {
            return {false, EXCLUDED_EDITION_OR_SERIES};
        }
        return {false, d.reason};
    }
    // The joined text is handed over so that an edition standing outside the title, series and
    // publisher cells can still count. Strict mode does not read it.
    if (!edition_matches(*p, _strict_candidate_series_matching(), metadata, joined.prepared)) {
        return {false, EDITION_OR_IMPRINT_MISMATCH};
    }
    return {true, success};
}

bool CandidateMatcher::_candidate_result_matches(const CandidateItem& item, std::string_view text_value) const {
    return _candidate_result_match_reason(item, text_value).first;
}

void CandidateMatcher::_audit_candidate_result(const CandidateItem& item,
                                               std::string_view text_value,
                                               bool accepted,
                                               const std::string& reason,
                                               const std::vector<std::string>& cells) {
    const CandidateResultMetadata m = _candidate_result_metadata(cells, text_value);
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    fields["candidate_id"] = item.candidate_id;
    fields["extracted_title"] = m.title;
    // The volume is not read from the hit: an accepted hit is logged with the item's target
    // volume, a rejected one with an empty string.
    if (accepted) {
        fields["extracted_volume"] = item.target_volume;
    } else {
        fields["extracted_volume"] = "";
    }
    fields["extracted_series"] = m.series;
    fields["extracted_author"] = m.author;
    fields["extracted_publisher"] = m.publisher;
    fields["decision"] = accepted ? "accepted" : "rejected";
    fields["reason"] = reason;
    candidate_match_audit("DEBUG", "candidate_search_result_evaluated", fields);
}

bool CandidateMatcher::_candidate_cart_row_matches(const CandidateItem& item, std::string_view row_text) const {
    if (item.wanted) {
        return _want_result_match_reason(item, row_text, {}).first;
    }
    const std::shared_ptr<const ItemProfile> p = profile_of(item);
    // The decision prepares the row itself; it reads the row as given so that it sees every marker.
    const TextProfile row = profile_text(row_text);
    if (row.prepared.empty()) {
        return false;
    }
    if (!decide(item, *p, row_text, row).matched) {
        return false;
    }
    // The keyword is normalized before it is sought in the prepared row. One that is empty after
    // that asks for nothing more, and the verdict of decide() stands.
    const std::string keyword2 = _normalize_candidate_text(item.keyword2);
    return keyword2.empty() || row.prepared.find(keyword2) != std::string::npos;
}

// Chooses a short label from a text that may hold several records run together: the first record
// that matches the item on its own, cut to 180 code points.
std::string CandidateMatcher::_compact_candidate_result_title(const CandidateItem& item,
                                                              std::string_view text_value) const {
    const std::shared_ptr<const ItemProfile> p = profile_of(item);
    const std::string prepared = text::strip(_normalize_candidate_text(text_value));
    if (p->record_start) {
        const std::vector<text::Match> starts = p->record_start->find_all(prepared);
        for (std::size_t i = 0; i < starts.size(); ++i) {
            // A record runs to the start of the next one, the last to the end of the text. Starts
            // at 0, 40 and 90 in 120 bytes give 0–40, 40–90 and 90–120; text before the first
            // start belongs to no piece.
            const std::size_t begin = starts[i].start();
            const std::size_t end = i + 1 < starts.size() ? starts[i + 1].start() : prepared.size();
            const std::string piece = text::strip(std::string_view(prepared).substr(begin, end - begin));
            if (_candidate_result_matches(item, piece)) {
                return first_code_points(piece, 180);
            }
        }
    }
    // Also reached when no piece matched, so a returned label does not prove a match.
    return first_code_points(prepared, 180);
}

// --- Safety settings ----------------------------------------------------------------------------

CandidateSafetySettings CandidateMatcher::read_candidate_safety_settings(const nlohmann::ordered_json& config) {
    // The fallback applies only when the configuration is no object or lacks the key. A value that
    // is present but not a boolean gives false, even where the fallback is true: the string "true"
    // switches the flag off.
    auto flag = [&](const char* key, bool fallback) {
        if (!config.is_object()) {
            return fallback;
        }
        auto it = config.find(key);
        if (it == config.end()) {
            return fallback;
        }
        return it->is_boolean() && it->get<bool>();
    };
    CandidateSafetySettings s;
    s.enable_strict_candidate_series_matching = flag("enable_strict_candidate_series_matching", false);
    s.allow_ambiguous_single_candidate_reservation = flag("allow_ambiguous_single_candidate_reservation", false);
    s.allow_reservation_without_expected_series = flag("allow_reservation_without_expected_series", true);
    return s;
}

CandidateSafetySettings CandidateMatcher::_candidate_safety_settings() const {
    return read_candidate_safety_settings(candidate_match_config());
}

bool CandidateMatcher::_strict_candidate_series_matching() const {
    return _candidate_safety_settings().enable_strict_candidate_series_matching;
}

bool CandidateMatcher::_allow_ambiguous_single_candidate_reservation() const {
    return _candidate_safety_settings().allow_ambiguous_single_candidate_reservation;
}

bool CandidateMatcher::_allow_reservation_without_expected_series() const {
    return _candidate_safety_settings().allow_reservation_without_expected_series;
}

// Allowing an ambiguous single candidate has no effect unless strict series matching is on as
// well.
bool CandidateMatcher::_allow_ambiguous_candidate_selection() const {
    const CandidateSafetySettings s = _candidate_safety_settings();
    return s.enable_strict_candidate_series_matching && s.allow_ambiguous_single_candidate_reservation;
}

nlohmann::ordered_json CandidateMatcher::_safety_settings_audit_fields() const {
    const CandidateSafetySettings s = _candidate_safety_settings();
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    fields["enable_strict_candidate_series_matching"] = s.enable_strict_candidate_series_matching;
    fields["allow_ambiguous_single_candidate_reservation"] = s.allow_ambiguous_single_candidate_reservation;
    // Logged beside the raw flag, so that a log shows when the flag is set but has no effect.
    fields["effective_ambiguous_single_candidate_reservation"] =
        s.enable_strict_candidate_series_matching && s.allow_ambiguous_single_candidate_reservation;
    fields["allow_reservation_without_expected_series"] = s.allow_reservation_without_expected_series;
    fields["enable_ordered_candidate_auto_reservation"] = true;
    return fields;
}

void CandidateMatcher::_audit_safety_settings_once() {
    static std::atomic<bool> written{false};
    // exchange() returns the earlier value, so only one of several simultaneous callers goes on to
    // write. The flag is shared by every matcher in the process: a second one with other settings
    // writes nothing.
    if (written.exchange(true)) {
        return;
    }
    candidate_match_audit("INFO", "safety_settings", _safety_settings_audit_fields());
}

const nlohmann::ordered_json& CandidateMatcher::candidate_match_config() const {
    // Static because the method returns a reference, which must outlive the call. With this empty
    // object the three flags take their fallbacks: false, false and true.
    static const nlohmann::ordered_json empty = nlohmann::ordered_json::object();
    return empty;
}

void CandidateMatcher::candidate_match_audit(const std::string&, const std::string&, const nlohmann::ordered_json&) {}

} // namespace shelfwise
