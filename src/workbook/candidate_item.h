// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One volume to reserve, handed from the candidate sheet to the reservation engine.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shelfwise {

struct CandidateItem {
    int row = 0;                    // sheet row of the candidate (4 or more); results are reported against it
    std::string series_key;         // the row's シリーズキー, or the collection key for a numbered collection
    std::string series_name;        // normalised シリーズ名, or the collection name for a numbered collection
    bool volume_in_series = false;  // the volume is the next number of a numbered collection
    std::string edition_label;      // normalised 版・叢書
    std::string reference_title;    // normalised 基準タイトル
    int target_volume = 0;          // the volume to reserve; 0 or less when none could be read
    std::string status;             // the row's normalised 状態 at selection
    std::string keyword1;           // normalised 検索ワード1
    std::string keyword2;           // normalised 検索ワード2 in execution form
    std::string volume_filter;      // narrowing word for this volume
    std::string order_group;        // "row-{row}" when the row asks for more than one volume, else empty
    int order_group_size = 0;       // the row's 予約冊数
    std::string preferred_user;     // card number to use, or empty for automatic assignment
    std::string candidate_id;       // see make_candidate_id
    std::string expected_series;    // same value as edition_label
    std::string expected_author;    // always empty
    std::string expected_publisher; // always empty

    // Transient keys the catalogue search leaves in the item, telling why nothing was chosen.
    bool _candidate_match_ambiguous = false;             // several distinct accepted hits on one page
    bool _candidate_detail_match_without_action = false; // detail page of the volume, no action pressed
    bool _candidate_result_pages_incomplete = false;     // the result pages could not all be examined
    std::string _last_search_failure_status;             // the failure status of a search without a hit

    // A title of the want list instead of a series volume: searched by its ISBN, or by its title
    // and author, and judged by them alone. `row` is then the row of the want-list sheet.
    struct Wanted {
        std::string title;
        std::string author;
        std::string isbn13;       // empty when the row gives none
        std::string listed_title; // the catalogue's title of the chosen hit, when its page or row named it
    };
    std::optional<Wanted> wanted;
};

// What the family holds, as the workbook's last fetch shows it: the titles on loan and on
// reservation on any card, and the titles read within the history window of the candidate sheet.
// The reservation run never applies for a volume named here, whatever a candidate row says.
struct FamilyHoldings {
    std::vector<std::string> loans;
    std::vector<std::string> reservations; // not cancelled
    std::vector<std::string> history;
};

// The first 12 lower-case hexadecimal digits of SHA-256 over "{series_key}|{target_volume}|{row}"
// (UTF-8). Stable for the same three values, so audit records of different runs can be joined.
std::string make_candidate_id(std::string_view series_key, int target_volume, int row);

// The record under the keys the engine exchanges, in the order of the record above.
nlohmann::ordered_json candidate_item_to_json(const CandidateItem& item);

// Reads a record written by candidate_item_to_json or built by hand. Missing keys keep their
// defaults. Whole numbers may also be given as text of one ("3") or as a float without a
// fraction; a value that is no whole number (such as "x" or 3.5) reads as 0, which every rule
// treats as "no volume".
CandidateItem candidate_item_from_json(const nlohmann::ordered_json& j);

} // namespace shelfwise
