// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The saved rows of a previous candidate sheet looked up by the parts of their keys: which saved
// row a series of the new sheet takes its ticks, counts and results from, and whether a ticked or
// benched row that the current data no longer produce has found the series it was upgraded to.
// A sheet of thousands of series is matched in time proportional to its rows, not to the product
// of old and new rows.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <workbook/excel_manager.h>

namespace shelfwise::candidate_detail {

// "base|edition" split at the first "|" without copying; edition is absent without a bar.
struct KeyParts {
    std::string_view base;
    std::optional<std::string_view> edition;
};
KeyParts key_parts(std::string_view key);

class SavedCandidates {
public:
    struct Entry {
        const std::string* key;
        const CandidateSavedRow* row;
        std::string base;
        std::optional<std::string> edition;
        bool generic_edition = false; // コミックス or COMICS, which a more specific edition may replace
    };

    // Observes state, which must outlive this index.
    explicit SavedCandidates(const CandidateState& state);
    SavedCandidates(const SavedCandidates&) = delete;
    SavedCandidates& operator=(const SavedCandidates&) = delete;

    // In the order of the state's keys.
    const std::vector<Entry>& entries() const { return entries_; }

    // The saved row of a generic edition may be upgraded to the current series: the same base under
    // another key, and either the base (or display name) has only this series (single), or the
    // saved reference title derives this series' key and the saved keyword 2 names a generic
    // edition or this series' own.
    bool upgrades_to(std::size_t entry, const SeriesInfo& current, bool single) const;

    // The saved state of a series of the new sheet; single when no other series shares its display
    // name. Empty when no saved row, or more than one, fits.
    CandidateSavedRow match(const SeriesInfo& info, bool single) const;

private:
    using Lists = std::map<std::string, std::vector<std::size_t>, std::less<>>;

    struct Derived {
        bool reference_known = false;
        std::optional<std::string> reference_key; // key of the saved 基準タイトル's series (a volume required)
        bool keyword_known = false;
        std::string keyword_edition; // edition key of the saved 検索ワード2
    };

    const std::optional<std::string>& reference_key(std::size_t entry) const;
    const std::string& keyword_edition(std::size_t entry) const;
    // Saved rows by the key of the numbered collection their 基準タイトル names; made on first use,
    // since only series counted within a collection ask for it.
    const Lists& by_collection() const;

    const CandidateState& state_;
    std::vector<Entry> entries_;
    Lists by_base_;
    Lists by_shorter_base_; // rows whose base is the listed base followed by digits
    mutable std::vector<Derived> derived_;
    mutable std::optional<Lists> by_collection_;
};

} // namespace shelfwise::candidate_detail
