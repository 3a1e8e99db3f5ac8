// SPDX-License-Identifier: GPL-3.0-or-later
#include "manager_rules.h"

#include <algorithm>
#include <set>

#include <foundation/text.h>
#include <workbook/candidate_status.h>

namespace shelfwise::app {
namespace {

// Turns candidate cells, series settings and skipped records into the short texts and maps used by
// the manager window. The functions keep no changing state between calls, so each works from its
// arguments alone. candidate_blocked supplies the first check of reservation_issue, and
// candidate_state takes such an advisory together with a row's joined exclusion reasons and picks
// one text by priority. management_settings_of prepares the stored JSON for the workbook write
// during a reload.
bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr clamps the length, so a text shorter than the prefix compares unequal instead of
    // reading past its end.
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

bool candidate_blocked(const catalog::CandidateEntry& entry) {
    const std::string reserved = candidate_text(entry, "現在の予約状況");
    // An empty cell decides nothing and leaves the answer to 状態. The 待ち test also blocks a cell
    // that passes as ready but still mentions a waiting volume.
    if (!reserved.empty() && (!catalog::is_ready_for_pickup(reserved) || contains(reserved, "待ち")))
        return true;
    return text_says_waiting(candidate_text(entry, "状態"));
}

std::string reservation_issue(const catalog::CandidateEntry& entry, const catalog::CandidateSettings& setting) {
    if (candidate_blocked(entry))
        return "予約待ちの巻あり（取置後に予約可・チェック保持）";
    if (candidate_text(entry, "次に予約する巻").empty())
        return "開始巻未設定（巻なし本は対象外）";
    if (text::strip(setting.keyword1).empty())
        return "検索用タイトル1が未入力";
    return {};
}

std::string candidate_state(const catalog::CandidateEntry& entry,
                            bool ticked,
                            const std::string& reasons,
                            const std::string& issue) {
    const std::string state = candidate_text(entry, "状態");
    // Tested first, so a row without volumes shows this even when it is ticked and has exclusion
    // reasons.
    if (const auto status = from_text(state); status && stored_form(*status) == CandidateStatus::NO_VOLUME)
        return to_text(CandidateStatus::NO_VOLUME);
    if (ticked && !reasons.empty())
        return reasons;
    // Matches the opening words of the advisory in reservation_issue to drop its bracketed note;
    // both wordings must change together.
    if (starts_with(issue, "開始巻未設定"))
        return "開始巻未設定";
    if (!issue.empty())
        return issue;
    if (!state.empty())
        return state;
    return "書誌照合前";
}

std::string volumes(std::string_view cell) {
    static const text::Regex numbered("([0-9]+)\\s*巻");
    // Normalising turns full-width digits into ASCII, so "３巻" matches the pattern too.
    const std::string normalised = text::nfkc(cell);
    std::set<long long> numbers;
    for (const auto& m : numbered.find_all(normalised)) {
        const std::string digits = m.group(1);
        // A number too long to be a volume is still a mention of one; its value does not matter.
        numbers.insert(digits.size() > 15 ? 999999999999999LL : std::stoll(digits));
    }
    if (numbers.empty())
        return text::strip(cell).empty() ? "—" : "あり";
    const long long first = *numbers.begin();
    const long long last = *numbers.rbegin();
    // The set is sorted and free of duplicates, so the span equals the count only without gaps: 3,
    // 4, 5 gives 5-3+1 = 3 and "3〜5巻", while 3, 5 gives 3 against 2 and is listed as "3・5巻".
    if (numbers.size() > 1 && last - first + 1 == static_cast<long long>(numbers.size()))
        return std::to_string(first) + "〜" + std::to_string(last) + "巻";
    std::string out;
    for (long long n : numbers) {
        if (!out.empty())
            out += "・";
        out += std::to_string(n);
    }
    return out + "巻";
}

std::map<int, std::string> exclusion_reasons_by_row(const std::vector<SkippedCandidate>& skipped) {
    std::map<int, std::vector<std::string>> reasons;
    for (const SkippedCandidate& s : skipped) {
        // This creates the row's entry even when the reason is empty; the join below leaves such
        // rows out of the result.
        auto& list = reasons[s.row];
        if (!s.reason.empty() && std::find(list.begin(), list.end(), s.reason) == list.end())
            list.push_back(s.reason);
    }
    std::map<int, std::string> joined;
    for (const auto& [row, list] : reasons) {
        std::string text;
        for (const auto& r : list)
            text += (text.empty() ? "" : "／") + r;
        if (!text.empty())
            joined[row] = text;
    }
    return joined;
}

std::map<std::string, std::string> candidate_overrides(const catalog::CandidateSettings& setting,
                                                       const std::string& start_volume) {
    return {{"予約冊数", setting.count},
            {"予約ユーザー指定", setting.card},
            {"次に予約する巻", start_volume},
            {"検索ワード1", setting.keyword1},
            {"検索ワード2", setting.keyword2}};
}

std::map<std::string, ManagementSettings> management_settings_of(const nlohmann::ordered_json& series) {
    std::map<std::string, ManagementSettings> out;
    if (!series.is_object())
        return out;
    for (auto it = series.begin(); it != series.end(); ++it) {
        if (!it->is_object())
            continue;
        ManagementSettings s;
        const auto& v = *it;
        // A missing or non-boolean flag keeps the default of ManagementSettings.
        if (auto m = v.find("checked"); m != v.end() && m->is_boolean())
            s.checked = m->get<bool>();
        if (auto m = v.find("bench"); m != v.end() && m->is_boolean())
            s.bench = m->get<bool>();
        if (auto m = v.find("keyword1"); m != v.end())
            s.keyword1 = catalog::stored_setting_text(*m);
        if (auto m = v.find("keyword2"); m != v.end())
            s.keyword2 = catalog::stored_setting_text(*m);
        if (auto m = v.find("count"); m != v.end())
            s.count = catalog::stored_setting_text(*m);
        if (auto m = v.find("card"); m != v.end())
            s.card = catalog::stored_setting_text(*m);
        out[it.key()] = s;
    }
    return out;
}

std::string error_text(const std::exception& e) {
    const std::string text = e.what();
    // Never returns an empty string: finish_worker takes an empty error as success, so an
    // exception without a message would otherwise go unreported.
    return text.empty() ? std::string("不明なエラーが発生しました。") : text;
}

} // namespace shelfwise::app
