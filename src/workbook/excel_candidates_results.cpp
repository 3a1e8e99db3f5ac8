// SPDX-License-Identifier: GPL-3.0-or-later
// Candidate results: one volume's outcome written back into its row, the reset of failed
// searches, and the manager window's settings written into the sheet.

#include "excel_candidates_detail.h"
#include "excel_internal.h"

#include <set>

#include <foundation/errors.h>
#include <foundation/text.h>

namespace shelfwise {

using namespace candidate_detail;

namespace {

constexpr const char* NO_SHEET_MESSAGE = "予約候補シートがありません。今すぐ取得で作成してください。";

// Throws when the sheet is missing, so callers can use the reference without a test of their own.
xlsx::Worksheet& candidate_sheet_of(xlsx::Workbook& workbook) {
    xlsx::Worksheet* sheet = workbook.find_sheet(ExcelManager::CANDIDATE_SHEET_NAME);
    if (!sheet)
        throw AppError(NO_SHEET_MESSAGE);
    return *sheet;
}

// Returns 0 for a heading that is not there. Real columns start at 1, so callers can test the
// result as a condition or hand it straight to put.
int column_of(const std::map<std::string, int>& headers, const char* h) {
    auto it = headers.find(h);
    return it == headers.end() ? 0 : it->second;
}

// Column 0 is skipped silently, which lets callers write to optional columns without checking each
// one.
void put(xlsx::Worksheet& sheet, int row, int col, const std::string& v) {
    if (col)
        sheet.set_value(row, col, xlsx::CellValue::text(v));
}

// Adds a column after the last one with its heading in row 3, styled like the 状態 heading.
int add_column(xlsx::Worksheet& sheet, std::map<std::string, int>& headers, const std::string& header) {
    // The last column is taken from the headings map, not from the sheet's extent: with the
    // rightmost heading in column 7 the new one goes into 8.
    int last = 0;
    for (const auto& [h, c] : headers)
        last = std::max(last, c);
    const int col = last + 1;
    sheet.set_value(3, col, xlsx::CellValue::text(header));
    if (const int status = column_of(headers, "状態"))
        sheet.set_style(3, col, sheet.style(3, status));
    // The map is updated with the sheet, so later lookups, and a further added column, see the new
    // one.
    headers[header] = col;
    return col;
}

} // namespace

// The order matters: the library name is set first, then a given path replaces the manager's
// current one, and only then is the lock tested and the file loaded. The replaced path and file
// name stay set in the manager after the call.
std::unique_ptr<xlsx::Workbook>
ExcelManager::open_candidate_workbook(const std::string& library_name,
                                      const std::optional<std::filesystem::path>& workbook_path,
                                      const char* locked_message) {
    set_library_name(library_name, false);
    if (workbook_path) {
        excel_path = *workbook_path;
        current_filename = excel_detail::path_text(workbook_path->filename());
    }
    // Tested before loading, so an open file is reported with the caller's message before any edit
    // is made.
    if (file_is_locked(excel_path))
        throw PermissionError(locked_message);
    return _load_workbook_for_edit();
}

// Stores the outcome of one volume in the row's JSON, then derives the row's status and users from
// the stored outcomes of the whole current batch, not from this report alone. All edits are made
// in memory and saved once at the end, so an exception on the way saves nothing.
void ExcelManager::update_candidate_result(const std::string& library_name,
                                           int row,
                                           const std::string& reported_status,
                                           const std::string& result_title,
                                           const std::string& user_id,
                                           int target_volume) {
    // Whatever follows 対象巻なし in a report, the sheet keeps the bare status.
    const std::optional<CandidateStatus> reported = from_text(reported_status);
    // A text that from_text does not recognise is kept as reported.
    const std::string status = reported && stored_form(*reported) == CandidateStatus::NO_VOLUME
                                   ? to_text(CandidateStatus::NO_VOLUME)
                                   : reported_status;
    set_library_name(library_name, false);
    auto workbook = _load_workbook_for_edit();
    xlsx::Worksheet* sheet = &candidate_sheet_of(*workbook);
    auto headers = read_headers(*sheet);
    auto value = [&](const char* h) {
        const int c = column_of(headers, h);
        return c ? cell_string(*sheet, row, c) : std::string();
    };
    const std::string current_titles = _normalize_candidate_result_titles(value("図書館結果タイトル"));
    std::string titles;
    // A reservation adds its title to those already in the cell. Any other report replaces them,
    // unless it brings no title, in which case the old ones stay.
    if (reported == CandidateStatus::RESERVED)
        titles = _merge_candidate_result_titles(current_titles, result_title);
    else
        titles =
            _normalize_text(result_title).empty() ? current_titles : _normalize_candidate_result_titles(result_title);

    nlohmann::ordered_json outcomes = parse_outcomes(value("巻別予約結果"));
    // The batch is validated before anything changes, so a bad number saves nothing.
    const int start = _candidate_positive_integer(value("次に予約する巻"));
    const std::string count_text = _normalize_text(value("予約冊数"));
    // An empty cell means one volume; only a filled cell has to pass as a number.
    const int count = count_text.empty() ? 1 : _candidate_positive_integer(count_text, 10);

    const std::string now_text = format_minutes(to_local(now()));
    nlohmann::ordered_json outcome = nlohmann::ordered_json::object();
    outcome["status"] = status;
    outcome["user_id"] = user_id;
    outcome["processed_at"] = now_text;
    // The search words and the prefix as they stand in the row now, normalised and in this fixed
    // order, so the outcome carries the search it came from.
    outcome["search_signature"] = nlohmann::ordered_json::array({_normalize_text(value("検索ワード1")),
                                                                 _normalize_text(value("検索ワード2")),
                                                                 _normalize_text(value("巻しぼり込み接頭辞"))});
    // Keyed by the volume number as text: a second report for the same volume replaces the first,
    // and the other volumes keep theirs.
    outcomes[std::to_string(target_volume)] = outcome;

    // A sheet without this column gets it here. It is hidden on each update, so it is hidden again
    // even if someone has shown it.
    int outcome_col = column_of(headers, "巻別予約結果");
    if (!outcome_col)
        outcome_col = add_column(*sheet, headers, "巻別予約結果");
    sheet->set_column_hidden(outcome_col, true);
    put(*sheet, row, outcome_col, dump_outcomes(outcomes));

    // The batch is start to start + count - 1: start 3 and count 2 look at volumes 3 and 4. An
    // outcome for a volume outside that range is stored but does not affect the row's status or
    // users.
    int complete = 0;
    bool all_not_found = true;
    std::vector<std::string> details, users;
    for (int v = start; v < start + count; ++v) {
        const std::string s = outcome_status(outcomes, v);
        complete += is_done_status(s) ? 1 : 0;
        all_not_found = all_not_found && from_text(s) == CandidateStatus::NO_VOLUME;
        details.push_back(volume_detail(v, s));
        auto it = outcomes.find(std::to_string(v));
        // The cell's JSON may lack the user or hold another type, so each step is tested before
        // the text is read. Each user is listed once, in the order of the volumes.
        if (it != outcomes.end() && it->is_object() && it->contains("user_id") && (*it)["user_id"].is_string()) {
            const std::string u = (*it)["user_id"].get<std::string>();
            if (!u.empty() && std::find(users.begin(), users.end(), u) == users.end())
                users.push_back(u);
        }
    }
    std::string row_status;
    // The order of the cases matters. With count 3 and two volumes done, the text is built from 2,
    // 3 and the joined details; with none done, the details stand alone. A single volume shows its
    // own status, and a batch wholly without matches shows that status once instead of repeating
    // it per volume.
    if (complete == count) {
        row_status = to_text(CandidateStatus::RESERVED);
    } else if (count == 1 || all_not_found) {
        const std::string first = outcome_status(outcomes, start);
        // For a single volume whose outcome is not stored yet, for example when the report was for
        // another volume, the row shows the unprocessed status.
        row_status = first.empty() ? to_text(CandidateStatus::UNPROCESSED) : first;
    } else {
        std::string joined;
        for (std::size_t i = 0; i < details.size(); ++i)
            joined += (i ? " / " : "") + details[i];
        row_status = complete > 0 ? partly_reserved_text(complete, count, joined) : joined;
    }
    std::string executed;
    for (std::size_t i = 0; i < users.size(); ++i)
        executed += (i ? " / " : "") + users[i];

    if (const int c = column_of(headers, "状態"))
        set_row_status(*sheet, row, c, row_status);
    put(*sheet, row, column_of(headers, "図書館結果タイトル"), titles);
    // The user goes into 実行ユーザー where the sheet has it, otherwise into 割当ユーザー; with neither, put
    // gets column 0 and writes nothing.
    put(*sheet,
        row,
        column_of(headers, "実行ユーザー") ? column_of(headers, "実行ユーザー") : column_of(headers, "割当ユーザー"),
        executed);
    put(*sheet, row, column_of(headers, "最終処理日時"), now_text);
    sheet->set_row_height(row, CANDIDATE_ROW_HEIGHT);
    _save_workbook_safely(*workbook, "candidate_result");
}

// Prepares the given rows for a new search: outcomes that are neither done nor unconfirmed are
// removed, then the row's status is set from what is left. The file is saved once, after all rows.
void ExcelManager::reset_candidate_search_results(const std::string& library_name,
                                                  const std::vector<int>& rows,
                                                  const std::optional<std::filesystem::path>& workbook_path) {
    auto workbook = open_candidate_workbook(library_name, workbook_path, "Excelを閉じてから再検索を設定してください。");
    xlsx::Worksheet* sheet = &candidate_sheet_of(*workbook);
    auto headers = read_headers(*sheet);
    const int status_col = column_of(headers, "状態");
    const int outcome_col = column_of(headers, "巻別予約結果");
    for (int row : rows) {
        // Headings stand in row 3 and data begins in row 4, so smaller row numbers are ignored.
        if (row < 4)
            continue;
        nlohmann::ordered_json kept = nlohmann::ordered_json::object();
        if (outcome_col) {
            const nlohmann::ordered_json outcomes = parse_outcomes(cell_string(*sheet, row, outcome_col));
            for (auto it = outcomes.begin(); it != outcomes.end(); ++it) {
                // An entry that is no object, or has no text as its status, is judged as if its
                // status were empty.
                const std::string s = it->is_object() && it->contains("status") && (*it)["status"].is_string()
                                          ? (*it)["status"].get<std::string>()
                                          : "";
                // Done and unconfirmed outcomes stay, since dropping them would lose the record of
                // volumes that are, or may be, reserved already.
                if (text_is_done(s) || text_is_unconfirmed(s))
                    kept[it.key()] = it.value();
            }
            // With nothing left the cell is emptied rather than filled with an empty object.
            if (kept.empty())
                sheet->set_value(row, outcome_col, xlsx::CellValue());
            else
                put(*sheet, row, outcome_col, dump_outcomes(kept));
        }
        if (!status_col)
            continue;
        const std::string status = _normalize_text(cell_string(*sheet, row, status_col));
        // These rows keep their status text, though their stored outcomes have already been
        // filtered above.
        if (from_text(status) == CandidateStatus::RESERVED || text_is_unconfirmed(status) || text_says_waiting(status))
            continue;
        // If volume 3 is done and volume 4 failed, 3 is kept and the row awaits a renewed search;
        // if nothing was kept, it goes back to not searched.
        set_row_status(*sheet,
                       row,
                       status_col,
                       to_text(kept.empty() ? CandidateStatus::NOT_SEARCHED : CandidateStatus::AWAITING_RESEARCH));
    }
    _save_workbook_safely(*workbook, "candidate_research");
}

// Checks the headings and the keys of the start volumes first, and only then edits row by row. A
// failed check throws before the first edit, so the file is not saved with half of the settings.
void ExcelManager::save_management_settings(const std::string& library_name,
                                            const std::map<std::string, ManagementSettings>& settings,
                                            const std::map<std::string, std::string>& starts,
                                            const std::optional<std::filesystem::path>& workbook_path) {
    auto workbook =
        open_candidate_workbook(library_name, workbook_path, "Excelを閉じてから、もう一度保存してください。");
    xlsx::Worksheet* sheet = &candidate_sheet_of(*workbook);
    auto headers = read_headers(*sheet);
    for (const char* h :
         {"検索ワード2", "シリーズキー", "予約ユーザー指定", "予約冊数", "検索ワード1", "次に予約する巻"}) {
        if (!column_of(headers, h))
            throw AppError("予約候補シートの列が不足しています。今すぐ取得で更新してください。");
    }
    const int key_col = column_of(headers, "シリーズキー");
    // Collected in a pass of its own, so that an unknown key in starts is found before any row is
    // written.
    std::set<std::string> keys;
    for (int row = 4; row <= sheet->max_row(); ++row)
        keys.insert(_normalize_text(cell_string(*sheet, row, key_col)));
    for (const auto& [key, start] : starts) {
        if (!keys.count(_normalize_text(key)))
            throw AppError("編集中の候補がExcelにありません。画面を開き直して確認してください。");
    }
    // Added only after the checks above. Rows without a value in it get the default in the loop
    // below.
    if (!column_of(headers, "候補区分")) {
        const int c = add_column(*sheet, headers, "候補区分");
        sheet->set_column_width(c, 14);
    }
    // Ticks go into 予約する, or into 今回予約 when the sheet has only that one.
    const int tick_col =
        column_of(headers, "予約する") ? column_of(headers, "予約する") : column_of(headers, "今回予約");
    // Set only when both tick columns exist. Where 今回予約 is the sole one it is the tick column
    // itself, and clearing it would wipe the tick just written.
    const int legacy_tick = column_of(headers, "予約する") ? column_of(headers, "今回予約") : 0;
    const int bench_col = column_of(headers, "候補区分");
    for (int row = 4; row <= sheet->max_row(); ++row) {
        const std::string key = _normalize_text(cell_string(*sheet, row, key_col));
        if (key.empty())
            continue;
        auto it = settings.find(key);
        if (it != settings.end()) {
            const ManagementSettings& s = it->second;
            // An unset optional leaves its cell alone, while a set false writes an empty text and
            // so removes the tick. The older column is cleared either way, so the two cannot
            // disagree.
            if (s.checked) {
                put(*sheet, row, tick_col, *s.checked ? "✓" : "");
                if (legacy_tick)
                    put(*sheet, row, legacy_tick, "");
            }
            if (s.keyword1)
                put(*sheet, row, column_of(headers, "検索ワード1"), *s.keyword1);
            if (s.keyword2)
                put(*sheet, row, column_of(headers, "検索ワード2"), *s.keyword2);
            if (s.count)
                excel_detail::put_count(*sheet, row, column_of(headers, "予約冊数"), *s.count);
            if (s.card)
                put(*sheet, row, column_of(headers, "予約ユーザー指定"), *s.card);
            if (s.bench)
                put(*sheet, row, bench_col, *s.bench ? "補欠" : "予約候補");
        }
        // Applies to each row with a key, with or without settings. It comes after the bench
        // setting, so a value just written is not overwritten.
        if (_normalize_text(cell_string(*sheet, row, bench_col)).empty())
            put(*sheet, row, bench_col, "予約候補");
        // Looked up separately from the settings, so a row can get a new start volume without any
        // other change.
        if (auto start = starts.find(key); start != starts.end())
            put(*sheet, row, column_of(headers, "次に予約する巻"), start->second);
    }
    _save_workbook_safely(*workbook, "management_settings");
}

} // namespace shelfwise
