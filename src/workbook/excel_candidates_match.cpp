// SPDX-License-Identifier: GPL-3.0-or-later
// Saved candidate rows by base, by digits-extended base and by collection, and the matching of a
// new sheet's series to them.

#include "excel_candidates_match.h"

#include "excel_candidates_detail.h"

#include <algorithm>

namespace shelfwise::candidate_detail {

namespace {

// The lengths at which s splits into a non-empty head and a tail of ASCII digits only.
std::vector<std::size_t> digit_cuts(std::string_view s) {
    // Walks back from the end over the digits: "abc12" stops at 3 and gives the cuts 3 and 4, that
    // is the heads "abc" and "abc1".
    std::size_t first_digit = s.size();
    while (first_digit > 0 && s[first_digit - 1] >= '0' && s[first_digit - 1] <= '9')
        --first_digit;
    std::vector<std::size_t> cuts;
    // Starting at 1 or later keeps the head non-empty, so "123" gives 1 and 2. An empty text, or
    // one without trailing digits, gives no cuts.
    for (std::size_t k = std::max<std::size_t>(first_digit, 1); k < s.size(); ++k)
        cuts.push_back(k);
    return cuts;
}

// An absent edition equals only another absent one: the keys "a" and "a|" differ, because the
// second has an edition that is present but empty.
bool same_edition(const std::optional<std::string>& saved, const std::optional<std::string_view>& current) {
    if (!saved || !current)
        return !saved && !current;
    return *saved == *current;
}

// Appends without looking for repeats, so an index can arrive from several lists; match sorts and
// removes the duplicates afterwards.
void add_listed(const std::map<std::string, std::vector<std::size_t>, std::less<>>& lists,
                std::string_view key,
                std::vector<std::size_t>& out) {
    if (auto it = lists.find(key); it != lists.end())
        out.insert(out.end(), it->second.begin(), it->second.end());
}

} // namespace

// Both parts are views into the caller's text and must not outlive it. Only the first bar splits:
// "a|b|c" gives the base "a" and the edition "b|c".
KeyParts key_parts(std::string_view key) {
    const auto bar = key.find('|');
    if (bar == std::string_view::npos)
        return {key, std::nullopt};
    return {key.substr(0, bar), key.substr(bar + 1)};
}

// One pass fills the entries and both base lists. What needs the analysis of a saved title or
// keyword is left to the lazy getters, so it costs nothing for rows that are never asked about.
SavedCandidates::SavedCandidates(const CandidateState& state) : state_(state) {
    entries_.reserve(state.size());
    for (const auto& [key, row] : state) {
        const KeyParts parts = key_parts(key);
        Entry e{&key, &row, std::string(parts.base), std::nullopt, false};
        if (parts.edition) {
            e.edition = std::string(*parts.edition);
            e.generic_edition = SeriesAnalysis::_is_generic_edition_key(*parts.edition);
        }
        // Taken before the push_back below, so it is the position the entry will have. Indices are
        // added in rising order, which keeps each list sorted in the order of the state's keys.
        const std::size_t index = entries_.size();
        by_base_[e.base].push_back(index);
        // A saved base "abc12" is listed under "abc" and "abc1", so a current base "abc" finds it
        // with one lookup instead of a scan of all rows.
        for (const std::size_t cut : digit_cuts(e.base))
            by_shorter_base_[e.base.substr(0, cut)].push_back(index);
        entries_.push_back(std::move(e));
    }
    // Runs parallel to the entries and is not resized again, so references returned by the lazy
    // getters stay valid as long as the index does.
    derived_.resize(entries_.size());
}

// Analyses the saved title once and remembers the answer even when there is no key, which is why
// the known flag is separate from the optional. This and the other lazy getters write to mutable
// members, so calls on one object from several threads need a lock around them.
const std::optional<std::string>& SavedCandidates::reference_key(std::size_t entry) const {
    Derived& d = derived_[entry];
    if (!d.reference_known) {
        if (auto info =
                SeriesAnalysis::_series_info(SeriesAnalysis::_normalize_text(entries_[entry].row->get("基準タイトル"))))
            d.reference_key = std::move(info->key);
        d.reference_known = true;
    }
    return d.reference_key;
}

const std::string& SavedCandidates::keyword_edition(std::size_t entry) const {
    Derived& d = derived_[entry];
    if (!d.keyword_known) {
        d.keyword_edition = SeriesAnalysis::_edition_key(entries_[entry].row->get("検索ワード2"));
        d.keyword_known = true;
    }
    return d.keyword_edition;
}

// Indices are added in rising order, so each list is sorted, as the binary search in match
// requires. Rows whose title yields no collection are left out.
const SavedCandidates::Lists& SavedCandidates::by_collection() const {
    if (!by_collection_) {
        by_collection_.emplace();
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (auto collection = SeriesAnalysis::_series_field_volume_info(
                    SeriesAnalysis::_normalize_text(entries_[i].row->get("基準タイトル"))))
                (*by_collection_)[collection->key].push_back(i);
        }
    }
    return *by_collection_;
}

// The comparisons of stored values come first; the saved title and keyword are analysed only when
// the series is not the single one.
bool SavedCandidates::upgrades_to(std::size_t entry, const SeriesInfo& current, bool single) const {
    const Entry& e = entries_[entry];
    const KeyParts parts = key_parts(current.key);
    // The last test keeps a row from being an upgrade of itself, so match can offer the exact row
    // too without merging it twice.
    if (!e.generic_edition || e.base != parts.base || *e.key == current.key)
        return false;
    if (single)
        return true;
    const auto& reference = reference_key(entry);
    if (!reference || *reference != current.key)
        return false;
    const std::string& keyword = keyword_edition(entry);
    // When the current key has no edition, only a generic keyword passes.
    return SeriesAnalysis::_is_generic_edition_key(keyword) || (parts.edition && keyword == *parts.edition);
}

// Tries three steps in falling order of certainty: the exact key, then for a single series the
// bare base without an edition, and last the rows that fit by upgrade, collection or trailing
// digits, where the fit must be unique.
CandidateSavedRow SavedCandidates::match(const SeriesInfo& info, bool single) const {
    const KeyParts parts = key_parts(info.key);
    const auto same_base = by_base_.find(parts.base);
    if (auto exact = state_.find(info.key); exact != state_.end()) {
        // Rows of a generic edition that this series replaces add their ticks and counts, oldest
        // key first.
        CandidateSavedRow merged = exact->second;
        // The merge goes into a copy, so the observed state stays unchanged and a later call
        // starts from the same rows.
        if (same_base != by_base_.end()) {
            for (const std::size_t i : same_base->second) {
                if (upgrades_to(i, info, single))
                    ExcelManager::_merge_candidate_state(*entries_[i].row, merged);
            }
        }
        return merged;
    }
    if (single) {
        if (auto bare = state_.find(std::string(parts.base)); bare != state_.end())
            return bare->second;
    }
    // Every row that can fit is on one of these lists: a generic edition under the same base, a
    // row of the same collection, or a base that differs by trailing digits either way.
    std::vector<std::size_t> listed;
    add_listed(by_base_, parts.base, listed);
    if (info.volume_in_series) {
        add_listed(by_collection(), info.key, listed);
    } else {
        add_listed(by_shorter_base_, parts.base, listed);
        for (const std::size_t cut : digit_cuts(parts.base))
            add_listed(by_base_, parts.base.substr(0, cut), listed);
    }
    // A row can be listed both under its base and under its collection. Left in twice, it would be
    // counted as two fits and the result would come out empty.
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    const CandidateSavedRow* found = nullptr;
    int compatible = 0;
    for (const std::size_t i : listed) {
        const Entry& e = entries_[i];
        bool ok = false;
        // With different editions only an upgrade can fit, and that demands an equal base; a base
        // differing by digits is therefore accepted only within the same edition.
        if (!same_edition(e.edition, parts.edition)) {
            ok = upgrades_to(i, info, single);
        } else if (info.volume_in_series) {
            const auto& collections = by_collection();
            const auto it = collections.find(info.key);
            ok = it != collections.end() && std::binary_search(it->second.begin(), it->second.end(), i);
        } else {
            const std::string base(parts.base);
            // Tested in both directions, because either the saved base or the current one may be
            // the longer.
            ok = is_base_with_digits(e.base, base) || is_base_with_digits(base, e.base);
        }
        if (ok) {
            ++compatible;
            found = e.row;
        }
    }
    // With two or more fits nothing is chosen: an empty row is returned rather than the ticks and
    // counts of what may be another series.
    return compatible == 1 ? *found : CandidateSavedRow{};
}

} // namespace shelfwise::candidate_detail
