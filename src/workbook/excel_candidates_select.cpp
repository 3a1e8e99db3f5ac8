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

// Recorded once for a batch that comes up short, next to the reasons already recorded for its
// single volumes.
constexpr const char* BATCH_REASON = "順番予約の対象巻がそろわないため、まとまり全体を予約しません";
constexpr const char* RESEARCH_HINT = "（検索済み。再確認する場合は「再検索する」）";

// The row's state says its volume was reserved: all of its batch, or a part.
bool says_reserved(const std::string& status) {
    // A text that from_text does not map to a status counts as not reserved, so free text in the
    // cell never passes here. AWAITING_RESEARCH counts as reserved too.
    const auto s = from_text(status);
    return s && (*s == CandidateStatus::RESERVED || *s == CandidateStatus::PARTLY_RESERVED ||
                 *s == CandidateStatus::AWAITING_RESEARCH);
}

// Compares local calendar days, not a 24-hour span: 23:50 yesterday and 00:10 today are different
// days. A text that does not parse as a time gives false, so it holds nothing back.
bool same_day(const std::string& processed, LocalDateTime now) {
    const auto t = SeriesAnalysis::_parse_datetime(SeriesAnalysis::_normalize_text(processed));
    return t && std::chrono::floor<std::chrono::days>(*t) == std::chrono::floor<std::chrono::days>(now);
}

// Outcomes are keyed by the volume number as text, such as "12". A missing volume, an entry that
// is no object and a member that is no string all give an empty string, which callers treat as no
// outcome.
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
    // Without an entry or a recorded signature there is nothing to show that the words changed, so
    // the outcome keeps counting as current.
    auto it = outcomes.find(std::to_string(volume));
    if (it == outcomes.end() || !it->is_object())
        return true;
    auto sig = it->find("search_signature");
    if (sig == it->end() || !sig->is_array() || sig->empty())
        return true;
    // The three places are keyword 1, keyword 2 and the volume filter prefix, in the order
    // read_row fills them. The caller's vector is indexed unchecked and must hold all three. A
    // shorter saved signature is padded with empty text, so one saved with two words still matches
    // a row whose prefix is empty.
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

// ---- The selection's stages over the sheet --------------------------------------------------

using SA = SeriesAnalysis;

// The candidate sheet as the selection reads and marks it.
class SelectionSheet {
public:
    // The header map is read once here, so columns must not be moved or renamed while this object
    // is in use.
    SelectionSheet(xlsx::Worksheet& sheet, bool persist_changes)
        : sheet(sheet), persist_changes(persist_changes), headers_(read_headers(sheet)) {}

    // Sheet columns count from 1, so 0 stands for a header the sheet does not have. Callers test
    // the result as a condition before they use it as a column.
    int col(const char* header) const {
        auto it = headers_.find(header);
        return it == headers_.end() ? 0 : it->second;
    }
    std::string value(int row, const char* header) const {
        return col(header) ? cell_string(sheet, row, col(header)) : std::string();
    }
    // Writes regardless of persist_changes; the callers test that flag themselves. A header that
    // is absent makes the call do nothing, so sheets with fewer columns still work.
    void put(int row, const char* header, const std::string& v) {
        if (col(header))
            sheet.set_value(row, col(header), xlsx::CellValue::text(v));
    }
    // Does nothing when changes are not kept, so callers need not check first. The user cell is
    // emptied along with the status because it names who produced the earlier result; a sheet
    // without 実行ユーザー has 割当ユーザー emptied instead.
    void set_status(int row, const std::string& status, bool clear_titles) {
        if (!persist_changes)
            return;
        set_row_status(sheet, row, col("状態"), status);
        if (clear_titles)
            put(row, "図書館結果タイトル", "");
        put(row, col("実行ユーザー") ? "実行ユーザー" : "割当ユーザー", "");
    }

    xlsx::Worksheet& sheet;
    const bool persist_changes;

private:
    const std::map<std::string, int> headers_;
};

// What one run of the selection shares across rows.
struct Selection {
    // Holds references to the manager and the sheet wrapper, so it must not outlive the call that
    // builds it.
    ExcelManager& manager;
    SelectionSheet& sheet;
    std::set<std::pair<std::string, int>> reserved; // series key and volume of the reservation list
    // Taken once per run, so a run that passes midnight judges all of its rows by the same day.
    LocalDateTime today;
    std::string now_text;
};

// One chosen row's words, the series taken from its reference title when that is a volume of a
// numbered collection.
struct ChosenRow {
    int row = 0;
    // The name as the sheet shows it, used when reporting a skipped row. series_name and
    // series_key may be replaced by those of the collection, and the items carry these.
    std::string sheet_series_name;
    std::string series_name;
    std::string series_key;
    std::string status;
    std::string keyword1;
    std::string keyword2_cell;
    std::string keyword2; // in execution form
    std::string next;
    std::string reference;
    std::string prefix;
    bool volume_in_series = false;
    // The words an outcome's search signature is compared with: keyword 1 as the sheet gives it.
    std::vector<std::string> signature;
};

// Appends to the manager's list, which get_selected_reservation_candidates clears at the start of
// a run and counts at its end. The waiting flag sets rows held back by a pending volume apart from
// the other reasons.
void skip(
    Selection& s, const ChosenRow& r, const std::string& volume, const std::string& reason, bool waiting = false) {
    s.manager.last_skipped_reservation_candidates.push_back({r.row, r.sheet_series_name, volume, reason, waiting});
}

// Goes over all data rows, chosen or not, since rows 1 to 3 are notes and headers. A cell is
// written only when its normalised text differs.
void tidy_result_titles(SelectionSheet& sheet) {
    if (!sheet.persist_changes || !sheet.col("図書館結果タイトル"))
        return;
    for (int row = 4; row <= sheet.sheet.max_row(); ++row) {
        const std::string current = cell_string(sheet.sheet, row, sheet.col("図書館結果タイトル"));
        const std::string tidy = ExcelManager::_normalize_candidate_result_titles(current);
        if (tidy != current)
            sheet.sheet.set_value(row, sheet.col("図書館結果タイトル"), xlsx::CellValue::text(tidy));
    }
}

// Pairs use the same series key as the candidate rows, so one lookup tells whether a volume is
// already reserved. Without a reservation sheet the set is empty and blocks nothing.
std::set<std::pair<std::string, int>> reserved_volumes(xlsx::Workbook& workbook) {
    std::set<std::pair<std::string, int>> reserved;
    if (xlsx::Worksheet* list = excel_detail::find_sheet_with_suffix(workbook, "予約")) {
        for (int row = 3; row <= list->max_row(); ++row) {
            // A cancelled reservation leaves its volume open to be reserved again.
            if (contains(cell_string(*list, row, 4), "取消"))
                continue;
            if (const auto info = SA::_series_info(SA::_normalize_text(cell_string(*list, row, 3))))
                reserved.emplace(info->key, *info->volume);
        }
    }
    return reserved;
}

// Writes the values into the cells, so read_row and the later stages see them as if typed into the
// sheet; it must therefore run before read_row. The write happens whatever persist_changes says,
// which changes the workbook in memory. Headers outside these five are ignored.
void apply_overrides(SelectionSheet& sheet, int row, const std::map<std::string, std::string>& values) {
    for (const char* h : {"検索ワード2", "予約ユーザー指定", "予約冊数", "検索ワード1", "次に予約する巻"}) {
        if (auto v = values.find(h); v != values.end() && sheet.col(h))
            sheet.sheet.set_value(row, sheet.col(h), xlsx::CellValue::text(v->second));
    }
}

// The row's words; keyword 2 is written back in execution form when changes are kept.
ChosenRow read_row(SelectionSheet& sheet, int row, const std::string& key) {
    ChosenRow r;
    r.row = row;
    r.series_name = SA::_normalize_text(sheet.value(row, "シリーズ名"));
    r.sheet_series_name = r.series_name;
    r.series_key = key;
    r.status = SA::_normalize_text(sheet.value(row, "状態"));
    r.keyword1 = SA::_normalize_text(sheet.value(row, "検索ワード1"));
    // Kept apart from the execution form because the signature and the fallback edition label use
    // the cell's own text.
    r.keyword2_cell = SA::_normalize_text(sheet.value(row, "検索ワード2"));
    r.keyword2 = SA::_normalize_candidate_keyword2_for_execution(r.keyword2_cell);
    if (sheet.persist_changes && r.keyword2 != r.keyword2_cell)
        sheet.put(row, "検索ワード2", r.keyword2);
    // The presence of the column decides, not its content: an empty 次に予約する巻 cell stays empty and
    // leads to the missing-volume reason, even when 次巻候補 holds a number.
    r.next = SA::_normalize_text(sheet.col("次に予約する巻") ? sheet.value(row, "次に予約する巻")
                                                             : sheet.value(row, "次巻候補"));
    r.reference = SA::_normalize_text(sheet.value(row, "基準タイトル"));
    r.prefix = SA::_normalize_text(sheet.value(row, "巻しぼり込み接頭辞"));
    // Taken before keyword 1 may be replaced below. Outcomes are compared with the sheet's words,
    // so taking it later would make an unchanged row look changed.
    r.signature = {r.keyword1, r.keyword2_cell, r.prefix};
    // The row moves to the collection only if the wanted volume directly follows the reference
    // title's. With a reference at volume 12 the next volume must read "13"; with "14" the row
    // keeps its own series name and key.
    if (const auto collection = SA::_series_field_volume_info(r.reference);
        collection && collection->volume && r.next == std::to_string(*collection->volume + 1)) {
        r.volume_in_series = true;
        r.series_name = collection->display_name;
        r.series_key = collection->key;
        // Keyword 1 follows the collection only while it still amounts to the sheet's series name.
        // Other search words entered in the row are left alone.
        if (series_titles_equivalent(r.keyword1, r.sheet_series_name))
            r.keyword1 = collection->display_name;
    }
    return r;
}

// Left out for missing search words or volume (marked when changes are kept), or while a volume
// of the series waits for pickup.
bool lacks_words_or_waits(Selection& s, const ChosenRow& r) {
    // The first gate of select_row. Passing it guarantees that keyword 1 and the volume text are
    // not empty, though the volume may still be no number; volumes_asked checks that.
    if (r.keyword1.empty() || r.next.empty()) {
        std::vector<std::string> missing;
        if (r.keyword1.empty())
            missing.push_back("検索ワード1");
        if (r.next.empty())
            missing.push_back("次に予約する巻");
        if (s.sheet.persist_changes) {
            s.sheet.set_status(r.row, to_text(CandidateStatus::SEARCH_WORDS_NEEDED), true);
            s.sheet.put(r.row, "最終処理日時", s.now_text);
        }
        // With both missing the reason reads "検索ワード1・次に予約する巻が未入力".
        skip(s, r, r.next, (missing.size() == 2 ? missing[0] + "・" + missing[1] : missing[0]) + "が未入力");
        return true;
    }
    // The status cell is left as it is, because the series is still waiting. The true at the end
    // marks the skip as a wait rather than an input problem.
    if (text_says_waiting(r.status)) {
        skip(s, r, r.next, to_text(CandidateStatus::WAITING_SERIES) + "（取置中になるまで予約しません）", true);
        return true;
    }
    return false;
}

// A row without volume outcomes whose last search found nothing, whose reservation was
// confirmed, or whose application went unconfirmed today is not tried again.
bool settled_without_outcomes(Selection& s, const ChosenRow& r, const std::string& processed) {
    // The titles are normalised before the test for emptiness, so the decision rests on the same
    // form that tidy_result_titles writes.
    const std::string titles =
        ExcelManager::_normalize_candidate_result_titles(s.sheet.value(r.row, "図書館結果タイトル"));
    if (text_is_nothing_found(r.status)) {
        skip(s, r, r.next, r.status + RESEARCH_HINT);
        return true;
    }
    // A reserved status alone does not settle the row; result titles must be there too. Without
    // them the row goes on to the checks against the reservation list.
    if (!titles.empty() && says_reserved(r.status)) {
        skip(s,
             r,
             r.next,
             "状態=予約済、図書館結果タイトルに" + r.next + "巻の確認結果あり（次に予約する巻の更新は「今すぐ取得」）");
        return true;
    }
    // Holds for the day of processing. From the next day on the row may be tried again.
    if (text_is_unconfirmed(r.status) && same_day(processed, s.today)) {
        skip(s, r, r.next, "予約成立を確認できなかったため、本日は再実行しません（" + processed + "）");
        return true;
    }
    return false;
}

// The first volume and the count asked for; absent (the row marked and left out) for input that
// is no whole number in range.
std::optional<std::pair<int, int>> volumes_asked(Selection& s, const ChosenRow& r) {
    // Both numbers are parsed in one try block, so a bad volume and a bad count give the same
    // reason. An empty count means 1; "0", "11" or a word is rejected. The result titles are kept,
    // since the status change passes false for clearing them.
    try {
        const int start = ExcelManager::_candidate_positive_integer(r.next);
        const std::string count_text = SA::_normalize_text(s.sheet.value(r.row, "予約冊数"));
        const int count = count_text.empty() ? 1 : ExcelManager::_candidate_positive_integer(count_text, 10);
        return std::pair{start, count};
    } catch (const ValueError&) {
        if (s.sheet.persist_changes)
            s.sheet.set_status(r.row, to_text(CandidateStatus::INPUT_TO_CHECK), false);
        skip(s, r, r.next, "次に予約する巻は正の整数、予約冊数は1～10の整数で入力してください");
        return std::nullopt;
    }
}

// One item per volume of the batch that its outcome and the reservation list leave open.
std::vector<CandidateItem> volume_items(Selection& s,
                                        const ChosenRow& r,
                                        const nlohmann::ordered_json& outcomes,
                                        int start,
                                        int count,
                                        const std::string& preferred) {
    const std::string edition =
        s.sheet.col("版・叢書") ? SA::_normalize_text(s.sheet.value(r.row, "版・叢書")) : r.keyword2_cell;
    std::vector<CandidateItem> row_items;
    // The end is exclusive: start 5 and count 3 cover volumes 5, 6 and 7.
    for (int v = start; v < start + count; ++v) {
        const std::string outcome = outcome_member(outcomes, v, "status");
        const std::string volume = std::to_string(v);
        // A volume that was not found is searched again as soon as a search word differs from
        // those recorded with the outcome. With the same words the old answer stands.
        if (text_is_nothing_found(outcome) && same_signature(outcomes, v, r.signature)) {
            skip(s, r, volume, volume + "巻：" + outcome + RESEARCH_HINT);
            continue;
        }
        // Done and held volumes stay out whatever the search words are now. An unconfirmed one
        // stays out only on the day it was processed, as in settled_without_outcomes.
        if (is_done_status(outcome) || is_held_status(outcome) ||
            (text_is_unconfirmed(outcome) && same_day(outcome_member(outcomes, v, "processed_at"), s.today))) {
            skip(s, r, volume, "巻別結果: " + outcome);
            continue;
        }
        // The key may be the collection's, set by read_row, so the lookup follows the series the
        // volume is reserved under.
        if (s.reserved.count({r.series_key, v})) {
            skip(s, r, volume, "既に予約シートに存在");
            continue;
        }
        CandidateItem item;
        item.row = r.row;
        item.series_key = r.series_key;
        item.series_name = r.series_name;
        item.volume_in_series = r.volume_in_series;
        item.edition_label = edition;
        item.reference_title = r.reference;
        item.target_volume = v;
        item.status = r.status;
        item.keyword1 = r.keyword1;
        item.keyword2 = r.keyword2;
        item.volume_filter = SA::_candidate_volume_filter(r.keyword1, r.keyword2, r.prefix, v);
        // Items of one batch share a group such as "row-7", which ties them together as one order.
        // A single volume has an empty group and a size of 1.
        item.order_group = count > 1 ? "row-" + std::to_string(r.row) : "";
        item.order_group_size = count;
        item.preferred_user = preferred;
        item.candidate_id = make_candidate_id(r.series_key, v, r.row);
        item.expected_series = edition;
        row_items.push_back(std::move(item));
    }
    return row_items;
}

// The items of one chosen row, or none with the reasons recorded.
std::vector<CandidateItem> select_row(Selection& s, const ChosenRow& r) {
    // The checks run from cheap to specific: missing words or a waiting series, then a settled
    // row, then the numbers, then the volumes. Each check that fails has recorded its reason
    // before it returns, so an empty result here needs no further report.
    if (lacks_words_or_waits(s, r))
        return {};
    std::string preferred = SA::_normalize_text(s.sheet.value(r.row, "予約ユーザー指定"));
    // On a sheet without a column for the requested user, 割当ユーザー is read as the request, but only
    // while the row has no processing time. After processing the same cell names the user who
    // carried it out.
    if (!s.sheet.col("予約ユーザー指定") && SA::_normalize_text(s.sheet.value(r.row, "最終処理日時")).empty())
        preferred = SA::_normalize_text(s.sheet.value(r.row, "割当ユーザー"));
    const nlohmann::ordered_json outcomes = parse_outcomes(s.sheet.value(r.row, "巻別予約結果"));
    const std::string processed = SA::_normalize_text(s.sheet.value(r.row, "最終処理日時"));
    // With outcomes per volume the row's overall status is not decisive; volume_items judges each
    // volume instead.
    if (outcomes.empty() && settled_without_outcomes(s, r, processed))
        return {};
    const auto asked = volumes_asked(s, r);
    if (!asked)
        return {};
    const auto [start, count] = *asked;
    // A single volume in the reservation list also updates the row's status, because it speaks for
    // the whole row. A batch goes on to volume_items, which records a reason per volume.
    if (count == 1 && s.reserved.count({r.series_key, start})) {
        s.sheet.set_status(r.row, to_text(CandidateStatus::ALREADY_RESERVED), true);
        skip(s, r, r.next, "既に予約シートに存在");
        return {};
    }
    std::vector<CandidateItem> row_items = volume_items(s, r, outcomes, start, count, preferred);
    // A batch is reserved whole or not at all. If volumes 5 to 7 are asked for and 6 is already
    // held, the items for 5 and 7 are dropped and the list gains a reason for 6 and one for "5～7".
    if (count > 1 && static_cast<int>(row_items.size()) < count) {
        skip(s, r, std::to_string(start) + "～" + std::to_string(start + count - 1), BATCH_REASON);
        return {};
    }
    return row_items;
}

} // namespace

// Opens the workbook or takes the caller's preview, picks the chosen rows, applies overrides and
// passes each row through read_row and select_row. The items come back in sheet order, and the
// reasons for everything left out are in last_skipped_reservation_candidates.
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
        // Assigned after set_library_name, so a path given by the caller is the one that stands.
        if (workbook_path) {
            excel_path = *workbook_path;
            current_filename = excel_detail::path_text(workbook_path->filename());
        }
    }
    last_skipped_reservation_candidates.clear();
    // Owns the workbook when it is loaded here and must live as long as the reference below. A
    // preview stays with the caller.
    std::unique_ptr<xlsx::Workbook> loaded;
    if (!preview_workbook)
        loaded = _load_workbook_for_edit();
    xlsx::Workbook& workbook = preview_workbook ? *preview_workbook : *loaded;
    std::vector<CandidateItem> items;
    xlsx::Worksheet* found = workbook.find_sheet(CANDIDATE_SHEET_NAME);
    if (!found)
        return items;
    SelectionSheet sheet(*found, persist_changes);
    tidy_result_titles(sheet);
    Selection selection{*this, sheet, reserved_volumes(workbook), to_local(now()), {}};
    // Without either tick column the function returns before saving and before the audit entry,
    // even if keys were passed in.
    const int tick_col = sheet.col("予約する") ? sheet.col("予約する") : sheet.col("今回予約");
    if (!tick_col)
        return items;
    // Both the given keys and the sheet's keys are normalised, so differences that normalising
    // removes do not stop a match.
    std::set<std::string> wanted;
    if (selected_keys) {
        for (const auto& k : *selected_keys)
            wanted.insert(_normalize_text(k));
    }
    // A cursor in the notes or headers gives 0, which no data row can equal.
    const int active_row =
        found->selection && found->selection->active_cell.row >= 4 ? found->selection->active_cell.row : 0;
    selection.now_text = format_minutes(selection.today);

    for (int row = 4; row <= found->max_row(); ++row) {
        const std::string key = _normalize_text(sheet.value(row, "シリーズキー"));
        // When keys are given they alone decide, and an empty list chooses nothing. Otherwise a
        // row is chosen by its tick or by the cursor standing on it.
        const bool chosen = selected_keys ? wanted.count(key) > 0
                                          : _is_checked(cell_string(*found, row, tick_col)) || row == active_row;
        if (!chosen)
            continue;
        // The lookup uses the normalised key, so the caller's map must be keyed in that form.
        if (overrides) {
            if (auto it = overrides->find(key); it != overrides->end())
                apply_overrides(sheet, row, it->second);
        }
        const std::vector<CandidateItem> row_items = select_row(selection, read_row(sheet, row, key));
        items.insert(items.end(), row_items.begin(), row_items.end());
    }
    // One save after the loop covers all status and keyword changes of the run.
    if (persist_changes)
        _save_workbook_safely(workbook, "candidate_select");
    // A preview leaves no audit entry. Otherwise the skips are counted by reason text, so reasons
    // that name a volume or a time are counted separately.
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
