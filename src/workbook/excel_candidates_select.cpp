// SPDX-License-Identifier: GPL-3.0-or-later
// Candidate selection: the ticked (or chosen) rows of the candidate sheet turned into one item per
// volume to reserve, with a reason for every row or volume left out.

#include "excel_candidates_detail.h"
#include "excel_internal.h"

#include <set>

#include <foundation/debug_logger.h>
#include <foundation/errors.h>
#include <foundation/text.h>
#include <workbook/series_title_normalizer.h>

namespace shelfwise {

using namespace candidate_detail;

namespace {

constexpr const char* BATCH_REASON = "順番予約の対象巻がそろわないため、まとまり全体を予約しません";
constexpr const char* RESEARCH_HINT = "（検索済み。再確認する場合は「再検索する」）";

// The row's state says its volume was reserved: all of its batch, or a part.
bool says_reserved(const std::string& status) {
    const auto s = from_text(status);
    return s && (*s == CandidateStatus::RESERVED || *s == CandidateStatus::PARTLY_RESERVED ||
                 *s == CandidateStatus::AWAITING_RESEARCH);
}

bool same_day(const std::string& processed, LocalDateTime now) {
    const auto t = SeriesAnalysis::_parse_datetime(SeriesAnalysis::_normalize_text(processed));
    return t && std::chrono::floor<std::chrono::days>(*t) == std::chrono::floor<std::chrono::days>(now);
}

std::string outcome_member(const nlohmann::ordered_json& outcomes, int volume, const char* member) {
    auto it = outcomes.find(std::to_string(volume));
    if (it == outcomes.end() || !it->is_object())
        return {};
    auto m = it->find(member);
    return m != it->end() && m->is_string() ? m->get<std::string>() : std::string();
}

// The search words an outcome was recorded with equal the row's words now (keyword 2 compared in
// execution form, so a selection that rewrote it does not count as a change).
bool same_signature(const nlohmann::ordered_json& outcomes, int volume, const std::vector<std::string>& now) {
    auto it = outcomes.find(std::to_string(volume));
    if (it == outcomes.end() || !it->is_object())
        return true;
    auto sig = it->find("search_signature");
    if (sig == it->end() || !sig->is_array() || sig->empty())
        return true;
    for (std::size_t i = 0; i < 3; ++i) {
        std::string saved = i < sig->size() && (*sig)[i].is_string() ? (*sig)[i].get<std::string>() : "";
        saved = SeriesAnalysis::_normalize_text(saved);
        std::string current = now[i];
        if (i == 1) {
            saved = SeriesAnalysis::_normalize_candidate_keyword2_for_execution(saved);
            current = SeriesAnalysis::_normalize_candidate_keyword2_for_execution(current);
        }
        if (saved != current)
            return false;
    }
    return true;
}

} // namespace

std::vector<CandidateItem> ExcelManager::get_selected_reservation_candidates(
    const std::string& library_name,
    bool persist_changes,
    const std::optional<std::vector<std::string>>& selected_keys,
    const std::optional<std::map<std::string, std::map<std::string, std::string>>>& overrides,
    const std::optional<std::filesystem::path>& workbook_path,
    xlsx::Workbook* preview_workbook) {
    if (preview_workbook && persist_changes)
        throw ValueError("プレビュー用ブックは保存できません。");
    if (!preview_workbook) {
        set_library_name(library_name, true);
        if (workbook_path) {
            excel_path = *workbook_path;
            current_filename = excel_detail::path_text(workbook_path->filename());
        }
    }
    last_skipped_reservation_candidates.clear();
    std::unique_ptr<xlsx::Workbook> loaded;
    if (!preview_workbook)
        loaded = _load_workbook_for_edit();
    xlsx::Workbook& workbook = preview_workbook ? *preview_workbook : *loaded;
    std::vector<CandidateItem> items;
    xlsx::Worksheet* sheet = workbook.find_sheet(CANDIDATE_SHEET_NAME);
    if (!sheet)
        return items;
    const auto headers = read_headers(*sheet);
    auto col = [&](const char* h) {
        auto it = headers.find(h);
        return it == headers.end() ? 0 : it->second;
    };
    if (persist_changes && col("図書館結果タイトル")) {
        for (int row = 4; row <= sheet->max_row(); ++row) {
            const std::string current = cell_string(*sheet, row, col("図書館結果タイトル"));
            const std::string tidy = _normalize_candidate_result_titles(current);
            if (tidy != current)
                sheet->set_value(row, col("図書館結果タイトル"), xlsx::CellValue::text(tidy));
        }
    }

    std::set<std::pair<std::string, int>> reserved;
    if (xlsx::Worksheet* list = excel_detail::find_sheet_with_suffix(workbook, "予約")) {
        for (int row = 3; row <= list->max_row(); ++row) {
            if (contains(cell_string(*list, row, 4), "取消"))
                continue;
            if (const auto info = _series_info(_normalize_text(cell_string(*list, row, 3))))
                reserved.emplace(info->key, *info->volume);
        }
    }
    const int tick_col = col("予約する") ? col("予約する") : col("今回予約");
    if (!tick_col)
        return items;
    std::set<std::string> wanted;
    if (selected_keys) {
        for (const auto& k : *selected_keys)
            wanted.insert(_normalize_text(k));
    }
    const int active_row =
        sheet->selection && sheet->selection->active_cell.row >= 4 ? sheet->selection->active_cell.row : 0;
    const LocalDateTime today = to_local(now());
    const std::string now_text = format_minutes(today);
    auto value = [&](int row, const char* h) { return col(h) ? cell_string(*sheet, row, col(h)) : std::string(); };
    auto put = [&](int row, const char* h, const std::string& v) {
        if (col(h))
            sheet->set_value(row, col(h), xlsx::CellValue::text(v));
    };
    auto set_status = [&](int row, const std::string& status, bool clear_titles) {
        if (!persist_changes)
            return;
        set_row_status(*sheet, row, col("状態"), status);
        if (clear_titles)
            put(row, "図書館結果タイトル", "");
        put(row, col("実行ユーザー") ? "実行ユーザー" : "割当ユーザー", "");
    };

    for (int row = 4; row <= sheet->max_row(); ++row) {
        const std::string key = _normalize_text(value(row, "シリーズキー"));
        const bool chosen = selected_keys ? wanted.count(key) > 0
                                          : _is_checked(cell_string(*sheet, row, tick_col)) || row == active_row;
        if (!chosen)
            continue;
        if (overrides) {
            if (auto it = overrides->find(key); it != overrides->end()) {
                for (const char* h : {"検索ワード2", "予約ユーザー指定", "予約冊数", "検索ワード1", "次に予約する巻"}) {
                    if (auto v = it->second.find(h); v != it->second.end() && col(h))
                        sheet->set_value(row, col(h), xlsx::CellValue::text(v->second));
                }
            }
        }
        std::string series_name = _normalize_text(value(row, "シリーズ名"));
        const std::string sheet_series_name = series_name;
        std::string series_key = key;
        const std::string status = _normalize_text(value(row, "状態"));
        std::string keyword1 = _normalize_text(value(row, "検索ワード1"));
        const std::string keyword2_cell = _normalize_text(value(row, "検索ワード2"));
        const std::string keyword2 = _normalize_candidate_keyword2_for_execution(keyword2_cell);
        if (persist_changes && keyword2 != keyword2_cell)
            put(row, "検索ワード2", keyword2);
        const std::string next =
            _normalize_text(col("次に予約する巻") ? value(row, "次に予約する巻") : value(row, "次巻候補"));
        const std::string reference = _normalize_text(value(row, "基準タイトル"));
        const std::string prefix = _normalize_text(value(row, "巻しぼり込み接頭辞"));
        const std::vector<std::string> signature{keyword1, keyword2_cell, prefix};
        bool volume_in_series = false;
        if (const auto collection = _series_field_volume_info(reference);
            collection && collection->volume && next == std::to_string(*collection->volume + 1)) {
            volume_in_series = true;
            series_name = collection->display_name;
            series_key = collection->key;
            if (series_titles_equivalent(keyword1, sheet_series_name))
                keyword1 = collection->display_name;
        }
        auto skip = [&](const std::string& volume, const std::string& reason, bool waiting = false) {
            last_skipped_reservation_candidates.push_back({row, sheet_series_name, volume, reason, waiting});
        };
        if (keyword1.empty() || next.empty()) {
            std::vector<std::string> missing;
            if (keyword1.empty())
                missing.push_back("検索ワード1");
            if (next.empty())
                missing.push_back("次に予約する巻");
            if (persist_changes) {
                set_status(row, to_text(CandidateStatus::SEARCH_WORDS_NEEDED), true);
                put(row, "最終処理日時", now_text);
            }
            skip(next, (missing.size() == 2 ? missing[0] + "・" + missing[1] : missing[0]) + "が未入力");
            continue;
        }
        if (text_says_waiting(status)) {
            skip(next, to_text(CandidateStatus::WAITING_SERIES) + "（取置中になるまで予約しません）", true);
            continue;
        }
        std::string preferred = _normalize_text(value(row, "予約ユーザー指定"));
        if (!col("予約ユーザー指定") && _normalize_text(value(row, "最終処理日時")).empty())
            preferred = _normalize_text(value(row, "割当ユーザー"));
        const nlohmann::ordered_json outcomes = parse_outcomes(value(row, "巻別予約結果"));
        const std::string processed = _normalize_text(value(row, "最終処理日時"));
        if (outcomes.empty()) {
            const std::string titles = _normalize_candidate_result_titles(value(row, "図書館結果タイトル"));
            if (text_is_nothing_found(status)) {
                skip(next, status + RESEARCH_HINT);
                continue;
            }
            if (!titles.empty() && says_reserved(status)) {
                skip(next,
                     "状態=予約済、図書館結果タイトルに" + next +
                         "巻の確認結果あり（次に予約する巻の更新は「今すぐ取得」）");
                continue;
            }
            if (text_is_unconfirmed(status) && same_day(processed, today)) {
                skip(next, "予約成立を確認できなかったため、本日は再実行しません（" + processed + "）");
                continue;
            }
        }
        int start = 0, count = 0;
        try {
            start = _candidate_positive_integer(next);
            const std::string count_text = _normalize_text(value(row, "予約冊数"));
            count = count_text.empty() ? 1 : _candidate_positive_integer(count_text, 10);
        } catch (const ValueError&) {
            if (persist_changes)
                set_status(row, to_text(CandidateStatus::INPUT_TO_CHECK), false);
            skip(next, "次に予約する巻は正の整数、予約冊数は1～10の整数で入力してください");
            continue;
        }
        if (count == 1 && reserved.count({series_key, start})) {
            set_status(row, to_text(CandidateStatus::ALREADY_RESERVED), true);
            skip(next, "既に予約シートに存在");
            continue;
        }
        const std::string edition = col("版・叢書") ? _normalize_text(value(row, "版・叢書")) : keyword2_cell;
        std::vector<CandidateItem> row_items;
        for (int v = start; v < start + count; ++v) {
            const std::string outcome = outcome_member(outcomes, v, "status");
            const std::string volume = std::to_string(v);
            if (text_is_nothing_found(outcome) && same_signature(outcomes, v, signature)) {
                skip(volume, volume + "巻：" + outcome + RESEARCH_HINT);
                continue;
            }
            if (is_done_status(outcome) || is_held_status(outcome) ||
                (text_is_unconfirmed(outcome) && same_day(outcome_member(outcomes, v, "processed_at"), today))) {
                skip(volume, "巻別結果: " + outcome);
                continue;
            }
            if (reserved.count({series_key, v})) {
                skip(volume, "既に予約シートに存在");
                continue;
            }
            CandidateItem item;
            item.row = row;
            item.series_key = series_key;
            item.series_name = series_name;
            item.volume_in_series = volume_in_series;
            item.edition_label = edition;
            item.reference_title = reference;
            item.target_volume = v;
            item.status = status;
            item.keyword1 = keyword1;
            item.keyword2 = keyword2;
            item.volume_filter = _candidate_volume_filter(keyword1, keyword2, prefix, v);
            item.order_group = count > 1 ? "row-" + std::to_string(row) : "";
            item.order_group_size = count;
            item.preferred_user = preferred;
            item.candidate_id = make_candidate_id(series_key, v, row);
            item.expected_series = edition;
            row_items.push_back(std::move(item));
        }
        if (count > 1 && static_cast<int>(row_items.size()) < count) {
            skip(std::to_string(start) + "～" + std::to_string(start + count - 1), BATCH_REASON);
            continue;
        }
        items.insert(items.end(), row_items.begin(), row_items.end());
    }
    if (persist_changes)
        _save_workbook_safely(workbook, "candidate_select");
    if (!preview_workbook) {
        std::map<std::string, int> reasons;
        for (const auto& s : last_skipped_reservation_candidates) {
            const std::string reason = _normalize_text(s.reason);
            ++reasons[reason.empty() ? "unknown" : reason];
        }
        write_audit_log("INFO",
                        "candidate_selection_completed",
                        audit_run_id,
                        {{"selected_count", items.size()},
                         {"skipped_count", last_skipped_reservation_candidates.size()},
                         {"skip_reasons", reasons}});
    }
    return items;
}

} // namespace shelfwise
