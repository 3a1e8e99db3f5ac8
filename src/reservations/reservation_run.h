// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The reservation run over all cards: which group of candidates goes to which card, when a card
// is full or left, how every outcome is reported and summed up. The engine is written against
// ReservationRunSite (site/reservation_run_site.h), the handful of site operations it needs per
// card, so the same rules run against the real site and against the in-memory site of the model
// test.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <site/candidate_match.h>
#include <site/reservation_run_site.h>
#include <site/scraper.h>
#include <workbook/candidate_item.h>
#include <workbook/candidate_status.h>

namespace shelfwise {

// ==== The run ====================================================================================

// Reserves the items over the cards ({card_number, password (decrypted)}, registration order),
// at most max_per_user per card, every outcome through `update`. A volume the family holds is
// never applied for: on loan or read in the history window (`holdings`, reported 貸出中のため対象外
// or 既読のため対象外), or reserved on any card (`holdings`, the recent lists, every list the run
// reads; 予約済のため対象外); an ordered group that loses a volume so goes nowhere. Fails with a message only when
// no browser can be provided; an exception of `update` is passed on unchanged. `progress` hears
// each card's steps as they begin (サインイン and 予約一覧 unless the recent list serves, 検索 for
// each group searched, 申込み, 確認) and 保存 when the last outcomes are written.
void run_candidate_reservations(ReservationRunSite& site,
                                const nlohmann::json& users,
                                std::vector<CandidateItem> items,
                                const LogCallback& log,
                                const CandidateUpdateCallback& update = {},
                                int max_per_user = 15,
                                const std::optional<ReservationSnapshot>& recent_reservations = std::nullopt,
                                const ProgressCallback& progress = {},
                                const FamilyHoldings& holdings = {});

// The same run on the scraper's own site operations: one browser for the run, a fresh context
// and page per card.
void run_candidate_reservations(OPACScraper& scraper,
                                const nlohmann::json& users,
                                std::vector<CandidateItem> items,
                                const LogCallback& log,
                                const CandidateUpdateCallback& update = {},
                                int max_per_user = 15,
                                const std::optional<ReservationSnapshot>& recent_reservations = std::nullopt,
                                const ProgressCallback& progress = {},
                                const FamilyHoldings& holdings = {});

// ==== The rules on their own =====================================================================
namespace reservation_run {

// Groups in the order of first appearance: one group per non-empty order_group, one per other
// item; inside a group by target_volume (ties keep their order).
std::vector<std::vector<CandidateItem>> group_candidate_items(const std::vector<CandidateItem>& items);
// More than one item and the first has an order_group.
bool is_ordered_candidate_group(const std::vector<CandidateItem>& group);
// The one distinct non-empty preferred_user (trimmed) of the group, else empty.
std::string preferred_candidate_user(const std::vector<CandidateItem>& group);
// limit - current_count, never below 0.
int available_candidate_slots(int current_count, int limit = 15);
// The status of a search that failed with this message.
std::string search_error_status(const std::string& message);
// The first three labels joined by "、", then "、ほか{n}冊" for the rest.
std::string assignment_labels(const std::vector<CandidateItem>& items);
// Whether a title of a list the family has names the item's volume: the title's series (its
// comparison key, or the display name's) and volume are the item's, and its edition, when it
// names one, is the item's or a generic one. Titles without a volume name none.
bool title_names_volume(const std::string& title, const CandidateItem& item);

// The volumes named by a growing list of titles, each title analysed once.
class HeldVolumes {
public:
    void add(const std::string& title);
    void add(const std::vector<std::string>& titles);
    bool holds(const CandidateItem& item) const;

private:
    struct Volume {
        std::string base;
        std::string edition;
        std::string display_key;
        int volume = 0;
    };
    std::vector<Volume> volumes_;
};

// Derives the candidate id when the item has none.
void ensure_candidate_id(CandidateItem& item);
// "{title}: " and the values joined by "、", eight values a line.
std::vector<std::string> chunked_summary_lines(const std::string& title, const std::vector<std::string>& values);

// The run's three result lists, keyed by (series_key, target_volume) in the order first recorded.
class CandidateRunSummary {
public:
    void record_success(const CandidateItem& item);
    void record_already_reserved(const CandidateItem& item);
    void record_failure(const CandidateItem& item, const std::string& reason);

    std::size_t success_count() const { return reserved_.size(); }
    std::size_t already_reserved_count() const { return already_.size(); }
    std::size_t failed_count() const { return not_done_.size(); }

    // "予約結果: ..." and the non-empty lists in chunks of eight.
    std::vector<std::string> lines() const;

private:
    using Key = std::pair<std::string, int>;
    using Entries = std::vector<std::pair<Key, std::string>>;
    static Entries::iterator find(Entries& entries, const Key& key);
    static bool contains(const Entries& entries, const Key& key);
    static void put(Entries& entries, const Key& key, const std::string& value);
    static void erase(Entries& entries, const Key& key);
    static std::vector<std::string> values(const Entries& entries);

    Entries reserved_;
    Entries already_;
    Entries not_done_;
};

} // namespace reservation_run

} // namespace shelfwise
