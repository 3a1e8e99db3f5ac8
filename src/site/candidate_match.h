// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The rules that judge whether a text from the library site (a reservation-list title, a search
// hit, a detail page's title line, a cart row) is the wanted volume of a candidate. They touch no
// page; only the logging and audit members have side effects, and those go through the hooks the
// site automation supplies. OPACScraper derives from CandidateMatcher, so the rules are its members.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <workbook/candidate_item.h>

namespace shelfwise {

using LogCallback = std::function<void(const std::string&)>;

// One judgement of a site text against a candidate.
struct CandidateMatchDecision {
    bool matched = false;
    std::string reason;           // reason code, see CandidateMatcher
    std::string candidate_series; // series_name, or keyword1 when that is empty, trimmed
    std::optional<int> candidate_volume;
    std::optional<int> existing_volume; // set for volume_mismatch and series_and_volume_match only
    std::string candidate_raw;          // _candidate_label of the item
    std::string existing_raw;           // the text as given
    std::string candidate_normalized;   // comparison key of candidate_series
    std::string existing_normalized;    // comparison key of the text
    std::optional<std::string> matched_series_text;
    std::string series_match_mode = "none"; // "exact", "compact", "generic" or "none"
};

// The cells of a search-result row that the rules look at.
struct CandidateResultMetadata {
    std::string title;
    std::string series;
    std::string author;
    std::string publisher;
};

// The three reservation safety settings, as read from the configuration.
struct CandidateSafetySettings {
    bool enable_strict_candidate_series_matching = false;
    bool allow_ambiguous_single_candidate_reservation = false;
    bool allow_reservation_without_expected_series = true;
};

class CandidateMatcher {
public:
    // Reason codes of a decision, in the order the checks run.
    static constexpr const char* INVALID_CANDIDATE_VOLUME = "invalid_candidate_volume";
    static constexpr const char* SERIES_NOT_CONTAINED = "series_not_contained";
    static constexpr const char* CONFLICTING_EDITION = "conflicting_edition";
    static constexpr const char* CONFLICTING_SUBSERIES = "conflicting_subseries";
    static constexpr const char* VOLUME_NOT_DETECTED = "volume_not_detected";
    static constexpr const char* VOLUME_MISMATCH = "volume_mismatch";
    static constexpr const char* SERIES_AND_VOLUME_MATCH = "series_and_volume_match";
    // Reasons of a search-hit judgement beyond the decision's own.
    static constexpr const char* TITLE_NOT_MATCHED = "title_not_matched";
    static constexpr const char* EXCLUDED_EDITION_OR_SERIES = "excluded_edition_or_series";
    static constexpr const char* EDITION_OR_IMPRINT_MISMATCH = "edition_or_imprint_mismatch";
    static constexpr const char* TITLE_AND_SUFFIX_VOLUME_MATCH = "title_and_suffix_volume_match";
    static constexpr const char* SERIES_COLUMN_AND_SUFFIX_VOLUME_MATCH = "series_column_and_suffix_volume_match";

    // Words naming an edition or spin-off that is never chosen unless the item's own words name it.
    static inline const std::vector<std::string> EDITION_MARKERS = {
        "KCDX",         "講談社文庫", "小学館文庫", "集英社文庫",        "ワイド版", "完全版", "文庫版", "愛蔵版",
        "新装版",       "カラー版",   "廉価版",     "コンビニ版",        "外伝",     "番外編", "特別編", "劇場版",
        "推理ファイル", "学習まんが", "公式ガイド", "キャラクターブック"};

    CandidateMatcher() = default;
    virtual ~CandidateMatcher() = default;
    CandidateMatcher(const CandidateMatcher&) = delete;
    CandidateMatcher& operator=(const CandidateMatcher&) = delete;

    // --- Text preparation ---------------------------------------------------------------------
    // NFKC, ideographic space to space, white space collapsed, then the canonical series form.
    // Case is kept.
    static std::string _normalize_candidate_text(std::string_view text);
    // The series comparison key of the text.
    static std::string _normalize_candidate_match_key(std::string_view text);
    // "{series_name} {target_volume}巻", trimmed; a want-list title is named by itself.
    static std::string _candidate_label(const CandidateItem& item);

    // --- Existing-title decision ----------------------------------------------------------------
    // Whether the text is the item's volume: the series at a title boundary (exact, compact or
    // generic), no unrequested edition marker, no unrequested words before the volume, and the
    // number right after the series equal to target_volume. Never fails on bad data.
    CandidateMatchDecision _candidate_existing_match_decision(const CandidateItem& item, std::string_view text) const;
    // Writes "[照合DEBUG] ..." lines: in normal mode for matches and the volume and conflict
    // reasons only, in debug mode for every decision with its texts. Nothing without a callback.
    void _log_candidate_match_decision(const CandidateMatchDecision& decision, const LogCallback& log) const;
    bool _candidate_matches_existing_title(const CandidateItem& item,
                                           std::string_view text,
                                           const LogCallback& log = {}) const;
    // An edition marker in the text that the item's words lack. A marker in parentheses that the
    // preparation would take for a reading ("(キャラクターブック)" after a kanji) counts too.
    bool _has_conflicting_candidate_edition(const CandidateItem& item, std::string_view text) const;
    bool _has_conflicting_subseries_between_title_and_volume(const CandidateItem& item, std::string_view text) const;

    // --- Search hits ----------------------------------------------------------------------------
    static std::string _normalize_candidate_edition_key(std::string_view text);
    // The hit shows the expected edition (edition_label, else expected_series). An empty hit never
    // shows a non-empty expectation.
    bool _candidate_edition_matches(const CandidateItem& item,
                                    const CandidateResultMetadata& metadata,
                                    std::string_view fallback_text) const;
    static CandidateResultMetadata _candidate_result_metadata(const std::vector<std::string>& cells,
                                                              std::string_view fallback_text);
    // (accepted, reason) for a search hit, its cells being running number, material type, title,
    // series, author, publisher (fewer cells: judged on the whole text).
    std::pair<bool, std::string> _candidate_result_match_reason(const CandidateItem& item,
                                                                std::string_view text,
                                                                const std::vector<std::string>& cells = {}) const;
    bool _candidate_result_matches(const CandidateItem& item, std::string_view text) const;
    void _audit_candidate_result(const CandidateItem& item,
                                 std::string_view text,
                                 bool accepted,
                                 const std::string& reason,
                                 const std::vector<std::string>& cells = {});
    // The row is the item's volume and holds the item's keyword2 (when it has one).
    bool _candidate_cart_row_matches(const CandidateItem& item, std::string_view row_text) const;
    // The title to record for an accepted hit, at most 180 characters.
    std::string _compact_candidate_result_title(const CandidateItem& item, std::string_view text) const;

    // --- Want-list titles ------------------------------------------------------------------------
    // A title of the want list (item.wanted) is judged by its ISBN when it has one, else by its
    // title in comparison form (equal) and its author (contained); the series rules above send
    // such an item here.
    static constexpr const char* WANT_ISBN_MATCH = "isbn_match";
    static constexpr const char* WANT_ISBN_NOT_SHOWN = "isbn_not_shown";
    static constexpr const char* WANT_ISBN_MISMATCH = "isbn_mismatch";
    static constexpr const char* WANT_TITLE_AND_AUTHOR_MATCH = "title_and_author_match";
    static constexpr const char* WANT_AUTHOR_NOT_CONTAINED = "author_not_contained";
    static constexpr const char* WANT_LIST_TITLE_MATCH = "want_list_title_match";
    static constexpr const char* WANT_LIST_TITLE_MISMATCH = "want_list_title_mismatch";
    std::pair<bool, std::string> _want_result_match_reason(const CandidateItem& item,
                                                           std::string_view text,
                                                           const std::vector<std::string>& cells) const;
    // A list title (loans, reservations) names the wanted title.
    CandidateMatchDecision _want_existing_match_decision(const CandidateItem& item, std::string_view text) const;

    // --- Safety settings ------------------------------------------------------------------------
    // A setting is on only when its stored value is exactly the boolean true; a missing key takes
    // its default (strict off, ambiguous off, without-expected-series on).
    static CandidateSafetySettings read_candidate_safety_settings(const nlohmann::ordered_json& config);
    CandidateSafetySettings _candidate_safety_settings() const;
    bool _strict_candidate_series_matching() const;
    bool _allow_ambiguous_single_candidate_reservation() const;
    bool _allow_reservation_without_expected_series() const;
    // True only when strict matching and ambiguous selection are both on.
    bool _allow_ambiguous_candidate_selection() const;
    // The fields of the safety_settings audit record.
    nlohmann::ordered_json _safety_settings_audit_fields() const;
    // Writes the safety_settings record through candidate_match_audit, once per process; later
    // calls (from later instances) write nothing. Call it at the end of the derived constructor,
    // where the hooks already dispatch to the derived class.
    void _audit_safety_settings_once();

protected:
    // The live configuration the safety settings are read from. The default is an empty object,
    // so every setting takes its default.
    virtual const nlohmann::ordered_json& candidate_match_config() const;
    // Debug mode writes every decision with its raw and normalised texts.
    virtual bool candidate_match_debug_mode() const { return false; }
    // One audit record (level, event, fields); the site automation adds the run id.
    virtual void
    candidate_match_audit(const std::string& level, const std::string& event, const nlohmann::ordered_json& fields);
};

} // namespace shelfwise
