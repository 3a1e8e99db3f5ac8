// SPDX-License-Identifier: GPL-3.0-or-later
// The reservation run's rules that need no site: grouping, preferred cards, slots, labels and the
// summary of results.

#include "reservation_run.h"

#include <algorithm>

#include <foundation/messages.h>
#include <foundation/text.h>
#include <workbook/series_analysis.h>
#include <workbook/series_title_normalizer.h>

namespace shelfwise::reservation_run {

// Works out the rules of a run from the values handed in: how items form groups, which volumes
// count as held, how many slots remain, and how statuses and labels read. Held titles go through
// HeldVolumes::add, which parses them into series, edition and volume, and holds() later compares
// an item with those parsed entries; title_names_volume takes the same path for a single title.
// CandidateRunSummary ranks its three lists: reserved beats already reserved, which beats not
// done. A key therefore stands in at most one list, whatever the order of the record calls, and
// lines() turns the lists into text through chunked_summary_lines.
std::vector<std::vector<CandidateItem>> group_candidate_items(const std::vector<CandidateItem>& items) {
    std::vector<std::vector<CandidateItem>> groups;
    // Stores indexes, not references, because a push_back on groups may move its elements.
    std::vector<std::pair<std::string, std::size_t>> group_of_order; // order_group -> index in groups
    for (const auto& item : items) {
        if (item.order_group.empty()) {
            groups.push_back({item});
            continue;
        }
        auto known = std::find_if(group_of_order.begin(), group_of_order.end(), [&](const auto& entry) {
            return entry.first == item.order_group;
        });
        if (known == group_of_order.end()) {
            // The size is read before the push_back, so it is the index the new group is about to
            // get; with the two lines swapped it would point one past it.
            group_of_order.emplace_back(item.order_group, groups.size());
            groups.push_back({item});
        } else {
            groups[known->second].push_back(item);
        }
    }
    for (auto& group : groups) {
        // Sorting waits until the groups are complete and leaves their own order alone. Volumes
        // A3, B1, A2 with order groups A and B give [A2, A3], [B1]: A stays first because A3 came
        // first.
        std::stable_sort(group.begin(), group.end(), [](const CandidateItem& a, const CandidateItem& b) {
            return a.target_volume < b.target_volume;
        });
    }
    return groups;
}

namespace {

// Splits at the first bar: "a|b|c" gives "a" and "b|c". A key without a bar gets an empty edition,
// which editions_agree accepts against any other.
std::pair<std::string, std::string> split_series_key(const std::string& key) {
    const auto bar = key.find('|');
    if (bar == std::string::npos) {
        return {key, {}};
    }
    return {key.substr(0, bar), key.substr(bar + 1)};
}

// Only two different, non-empty, non-generic editions disagree.
bool editions_agree(const std::string& a, const std::string& b) {
    return a.empty() || b.empty() || a == b || SeriesAnalysis::_is_generic_edition_key(a) ||
           SeriesAnalysis::_is_generic_edition_key(b);
}

} // namespace

void HeldVolumes::add(const std::string& title) {
    const auto info = SeriesAnalysis::_series_info(title, true);
    // Both optionals are checked here because the volume is dereferenced below. A repeated title
    // just adds an equal entry, which does not change what holds() answers.
    if (!info || !info->volume) {
        return;
    }
    auto [base, edition] = split_series_key(info->key);
    // The display name passes through the same key function that holds() applies to the item's
    // series name; the two must stay the same for the keys to be comparable.
    volumes_.push_back(
        {std::move(base), std::move(edition), series_title_comparison_key(info->display_name), *info->volume});
}

void HeldVolumes::add(const std::vector<std::string>& titles) {
    for (const auto& title : titles) {
        add(title);
    }
}

bool HeldVolumes::holds(const CandidateItem& item) const {
    // An item without a positive target volume is never held, even if a title was parsed as volume
    // 0.
    if (volumes_.empty() || item.target_volume <= 0) {
        return false;
    }
    // Plain references, not structured bindings: Debian's clang (the fuzz build) cannot capture
    // those in the lambda below.
    const auto split = split_series_key(item.series_key);
    const auto& base = split.first;
    const auto& edition = split.second;
    const std::string display_key = series_title_comparison_key(item.series_name);
    return std::any_of(volumes_.begin(), volumes_.end(), [&](const Volume& v) {
        // Either key is enough to match the series. The empty checks matter: two empty keys are
        // equal and would otherwise make unrelated series match.
        const bool same_series =
            (!base.empty() && v.base == base) || (!display_key.empty() && v.display_key == display_key);
        // A held entry with base "x", volume 5 and no edition covers an item "x|y" of volume 5,
        // but not one of volume 6.
        return v.volume == item.target_volume && same_series && editions_agree(v.edition, edition);
    });
}

bool title_names_volume(const std::string& title, const CandidateItem& item) {
    HeldVolumes held;
    held.add(title);
    return held.holds(item);
}

bool is_ordered_candidate_group(const std::vector<CandidateItem>& group) {
    return group.size() > 1 && !group.front().order_group.empty();
}

std::string preferred_candidate_user(const std::vector<CandidateItem>& group) {
    std::string found;
    for (const auto& item : group) {
        // Names are compared after trimming, so "A", "" and "A " still agree on "A", while "A" and
        // "B" end the search with an empty result.
        const std::string user = text::strip(item.preferred_user);
        if (user.empty() || user == found) {
            continue;
        }
        if (!found.empty()) {
            return {}; // two different cards named: the group goes by registration order
        }
        found = user;
    }
    return found;
}

// With a limit of 15, 13 reservations leave 2 slots; 17 would give -2 and are raised to 0.
int available_candidate_slots(int current_count, int limit) {
    return std::max(0, limit - current_count);
}

std::string search_error_status(const std::string& message) {
    // The first match decides: a message containing both texts is reported as TOO_MANY_HITS. Both
    // searches are case-sensitive, and whatever matches neither becomes SEARCH_FAILED.
    if (message.find("1000") != std::string::npos) {
        return to_text(CandidateStatus::TOO_MANY_HITS);
    }
    if (message.find("Timeout") != std::string::npos) {
        return to_text(CandidateStatus::SEARCH_TIMEOUT);
    }
    return to_text(CandidateStatus::SEARCH_FAILED);
}

std::string assignment_labels(const std::vector<CandidateItem>& items) {
    std::string out;
    const std::size_t shown = std::min<std::size_t>(3, items.size());
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) {
            out += "、";
        }
        out += CandidateMatcher::_candidate_label(items[i]);
    }
    // Five items give three labels and "、ほか2冊"; three items give no suffix, and an empty list
    // gives an empty string.
    if (items.size() > 3) {
        out += "、ほか" + std::to_string(items.size() - 3) + "冊";
    }
    return out;
}

void ensure_candidate_id(CandidateItem& item) {
    // An id of nothing but whitespace counts as missing; an existing id is kept as it is,
    // untrimmed.
    if (text::strip(item.candidate_id).empty()) {
        item.candidate_id = make_candidate_id(item.series_key, item.target_volume, item.row);
    }
}

std::vector<std::string> chunked_summary_lines(const std::string& title, const std::vector<std::string>& values) {
    constexpr std::size_t CHUNK = 8;
    std::vector<std::string> lines;
    // 17 values make three lines of 8, 8 and 1, each starting with the title. No values make no
    // line, which is how empty lists drop out of lines().
    for (std::size_t start = 0; start < values.size(); start += CHUNK) {
        std::string line = title + ": ";
        for (std::size_t i = start; i < std::min(values.size(), start + CHUNK); ++i) {
            if (i > start) {
                line += "、";
            }
            line += values[i];
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// --- summary -------------------------------------------------------------------------------------

CandidateRunSummary::Entries::iterator CandidateRunSummary::find(Entries& entries, const Key& key) {
    return std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == key; });
}

bool CandidateRunSummary::contains(const Entries& entries, const Key& key) {
    return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == key; });
}

void CandidateRunSummary::put(Entries& entries, const Key& key, const std::string& value) {
    if (auto it = find(entries, key); it != entries.end()) {
        it->second = value; // a key keeps its first place, as an ordered map would
    } else {
        entries.emplace_back(key, value);
    }
}

// A missing key is no error, so the record methods call this without checking first.
void CandidateRunSummary::erase(Entries& entries, const Key& key) {
    if (auto it = find(entries, key); it != entries.end()) {
        entries.erase(it);
    }
}

std::vector<std::string> CandidateRunSummary::values(const Entries& entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const auto& entry : entries) {
        out.push_back(entry.second);
    }
    return out;
}

// Success outranks the other outcomes, so the key is removed from both other lists and counted
// once.
void CandidateRunSummary::record_success(const CandidateItem& item) {
    const Key key{item.series_key, item.target_volume};
    put(reserved_, key, CandidateMatcher::_candidate_label(item));
    erase(already_, key);
    erase(not_done_, key);
}

void CandidateRunSummary::record_already_reserved(const CandidateItem& item) {
    const Key key{item.series_key, item.target_volume};
    // A volume this run reserved may turn up later as already reserved; it then stays a success.
    if (!contains(reserved_, key)) {
        put(already_, key, CandidateMatcher::_candidate_label(item));
    }
    erase(not_done_, key);
}

void CandidateRunSummary::record_failure(const CandidateItem& item, const std::string& reason) {
    const Key key{item.series_key, item.target_volume};
    // A failure never replaces a better outcome. A second failure of the same key replaces the
    // reason but keeps the key's place in the list.
    if (contains(reserved_, key) || contains(already_, key)) {
        return;
    }
    put(not_done_, key, CandidateMatcher::_candidate_label(item) + "（" + reason + "）");
}

std::vector<std::string> CandidateRunSummary::lines() const {
    // The result line comes first and is present even when all three lists are empty.
    std::vector<std::string> out{
        messages::reservation_result_line(reserved_.size(), already_.size(), not_done_.size())};
    // The pairs hold pointers to the member lists, so the lists are not copied to loop over them.
    for (const auto& [title, entries] :
         {std::pair<std::string_view, const Entries*>{messages::RESERVED_BOOKS, &reserved_},
          {messages::ALREADY_RESERVED_BOOKS, &already_},
          {messages::NOT_RESERVED_BOOKS, &not_done_}}) {
        for (auto& line : chunked_summary_lines(std::string(title), values(*entries))) {
            out.push_back(std::move(line));
        }
    }
    return out;
}

} // namespace shelfwise::reservation_run
