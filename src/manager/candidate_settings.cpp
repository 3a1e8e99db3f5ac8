// SPDX-License-Identifier: GPL-3.0-or-later
#include "candidate_settings.h"

#include <foundation/text.h>

namespace shelfwise::catalog {

// Works out a candidate's settings in two layers: the row's cells give the starting values, then
// members stored in the preferences under the entry's key replace them one by one. Both layers are
// brought to text, so a stored number and a typed cell end up in the same form. The override map
// is filled from that merged result, so it agrees with what effective_settings reports.
std::string candidate_text(const CandidateEntry& entry, const std::string& header) {
    const auto it = entry.values.find(header);
    return it == entry.values.end() ? std::string() : text::strip(it->second.to_display_text());
}

std::string stored_setting_text(const nlohmann::ordered_json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null())
        return {};
    return value.dump();
}

CandidateSettings effective_settings(const CandidateEntry& entry, const CatalogPreferences& preferences) {
    CandidateSettings s;
    // A blank or absent cell leaves the struct's default of "1" in place.
    if (std::string count = candidate_text(entry, "予約冊数"); !count.empty())
        s.count = count;
    s.card = candidate_text(entry, "予約ユーザー指定");
    s.bench = candidate_text(entry, "候補区分") == "補欠";
    s.keyword1 = candidate_text(entry, "検索ワード1");
    s.keyword2 = candidate_text(entry, "検索ワード2");
    const nlohmann::ordered_json* stored = preferences.series(entry.key);
    if (!stored || !stored->is_object())
        return s;
    // Presence alone decides: a stored null or empty text clears the sheet's value, while a
    // missing member keeps it.
    if (const auto it = stored->find("count"); it != stored->end())
        s.count = stored_setting_text(*it);
    if (const auto it = stored->find("card"); it != stored->end())
        s.card = stored_setting_text(*it);
    // A stored value that is no boolean is passed over and the sheet's answer stands.
    if (const auto it = stored->find("bench"); it != stored->end() && it->is_boolean())
        s.bench = it->get<bool>();
    if (const auto it = stored->find("keyword1"); it != stored->end())
        s.keyword1 = stored_setting_text(*it);
    if (const auto it = stored->find("keyword2"); it != stored->end())
        s.keyword2 = stored_setting_text(*it);
    return s;
}

std::map<std::string, std::string> candidate_overrides(const CandidateEntry& entry,
                                                       const CatalogPreferences& preferences) {
    const CandidateSettings s = effective_settings(entry, preferences);
    return {{"予約冊数", s.count},
            {"予約ユーザー指定", s.card},
            {"次に予約する巻", candidate_text(entry, "次に予約する巻")},
            {"検索ワード1", s.keyword1},
            {"検索ワード2", s.keyword2}};
}

} // namespace shelfwise::catalog
