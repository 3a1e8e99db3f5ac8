// SPDX-License-Identifier: GPL-3.0-or-later
#include "reservation_selection.h"

#include <foundation/text.h>
#include <manager/catalog_preferences.h>
#include <manager/library_catalog.h>

namespace shelfwise {

namespace {

// The same reading of a row as the manager window's (app/manager_rules): trimmed cell texts,
// then the stored members.
std::string sheet_text(const catalog::CandidateEntry& entry, const std::string& header) {
    // A header the row lacks gives empty text, just like a cell that strips to nothing, so callers
    // test for emptiness only.
    const auto it = entry.values.find(header);
    return it == entry.values.end() ? std::string() : text::strip(it->second.to_display_text());
}

// A stored member as the text a sheet cell would hold.
std::string setting_text(const nlohmann::ordered_json& value) {
    // Text is taken as it is because dump() would wrap it in quotes: a stored "2" and a stored
    // number 2 both come out as 2. Null becomes empty text.
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null())
        return {};
    return value.dump();
}

struct EffectiveSettings {
    std::string count;
    std::string card;
    std::string keyword1;
    std::string keyword2;
    bool bench = false;
};

// The sheet's values first, then every member the manager stored for the series.
EffectiveSettings effective_settings(const catalog::CandidateEntry& entry,
                                     const catalog::CatalogPreferences& preferences) {
    EffectiveSettings s;
    // A blank count means one copy. The default belongs to the sheet's value alone; a stored count
    // read further down replaces it as it stands.
    const std::string count = sheet_text(entry, "予約冊数");
    s.count = count.empty() ? std::string(1, '1') : count;
    s.card = sheet_text(entry, "予約ユーザー指定");
    s.keyword1 = sheet_text(entry, "検索ワード1");
    s.keyword2 = sheet_text(entry, "検索ワード2");
    s.bench = sheet_text(entry, "候補区分") == "補欠";
    // A member's presence decides, not its content: a stored empty keyword1 clears the sheet's
    // 検索ワード1, while an absent one leaves it alone. A series with nothing stored keeps the sheet's
    // values throughout.
    if (const auto* stored = preferences.series(entry.key); stored && stored->is_object()) {
        if (const auto it = stored->find("count"); it != stored->end())
            s.count = setting_text(*it);
        if (const auto it = stored->find("card"); it != stored->end())
            s.card = setting_text(*it);
        if (const auto it = stored->find("keyword1"); it != stored->end())
            s.keyword1 = setting_text(*it);
        if (const auto it = stored->find("keyword2"); it != stored->end())
            s.keyword2 = setting_text(*it);
        // Only a real boolean counts here; anything else leaves the reading of 候補区分 in force. A
        // stored false takes a 補欠 row off the bench.
        if (const auto it = stored->find("bench"); it != stored->end() && it->is_boolean())
            s.bench = it->get<bool>();
    }
    return s;
}

} // namespace

TickedCandidates select_ticked_candidates(ExcelManager& excel, const std::string& library_name, bool persist) {
    TickedCandidates result;
    // The path is fixed once and used for the catalogue, the preferences and the final selection,
    // so that all three speak of the same workbook.
    result.workbook_path = excel.get_read_path(library_name);
    const catalog::Catalog book = catalog::load_catalog(result.workbook_path);
    const catalog::CatalogPreferences preferences(result.workbook_path);

    CandidateOverrides overrides;
    for (const auto& entry : book.candidates) {
        if (!catalog::candidate_checked(entry, preferences))
            continue;
        const EffectiveSettings s = effective_settings(entry, preferences);
        // A ticked row on the bench drops out before the selection sees it, so it enters neither
        // series_keys nor the overrides.
        if (s.bench)
            continue;
        result.series_keys.push_back(entry.key);
        overrides[entry.key] = {{"予約冊数", s.count},
                                {"予約ユーザー指定", s.card},
                                {"次に予約する巻", sheet_text(entry, "次に予約する巻")},
                                {"検索ワード1", s.keyword1},
                                {"検索ワード2", s.keyword2}};
    }
    // With nothing ticked the selection, the one step that is given persist, is not called. The
    // caller gets the path and empty lists.
    if (result.series_keys.empty())
        return result;
    result.items = excel.get_selected_reservation_candidates(
        library_name, persist, result.series_keys, overrides, result.workbook_path);
    // The skipped rows are a member of the manager object, not part of the return value, so they
    // are copied out right after the call.
    result.skipped = excel.last_skipped_reservation_candidates;
    return result;
}

} // namespace shelfwise
