// SPDX-License-Identifier: GPL-3.0-or-later
// Candidate sheet regeneration: series gathered from the history window, the loans and the
// reservations, saved rows matched and carried over, and the sheet written anew.

#include "excel_candidates_detail.h"
#include "excel_candidates_history.h"
#include "excel_candidates_match.h"
#include "excel_internal.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>

#include <foundation/debug_logger.h>
#include <foundation/errors.h>
#include <foundation/text.h>
#include <manager/catalog_preferences.h>
#include <manager/library_catalog.h>
#include <workbook/series_title_normalizer.h>

namespace shelfwise {

using namespace candidate_detail;
namespace ch = std::chrono;

namespace {

// One series of the new sheet, with the evidence gathered for it.
struct Aggregate {
    SeriesInfo info;
    std::vector<int> recent; // volumes read in the history window, with repeats
    std::vector<std::string> loans;
    std::vector<std::string> reservations;
    bool blocked = false;
    std::string blocking_status;
    std::set<std::string> seen;
    std::set<int> held; // volumes on loan, on reservation or read in the window
};

// Evidence lines without case-insensitive duplicates; seen holds the folded lines of both lists
// under a prefix per list, so many loans never compare line by line.
void add_evidence(std::vector<std::string>& list, std::set<std::string>& seen, char kind, const std::string& line) {
    if (seen.insert(kind + text::casefold(line)).second)
        list.push_back(line);
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? separator : "") + parts[i];
    return out;
}

void take_fields(SeriesInfo& target, const SeriesInfo& record) {
    const std::string imprint = target.imprint;
    target = record;
    if (target.imprint.empty())
        target.imprint = imprint;
}

std::string short_title(const std::string& title) {
    if (text::length(title) <= 28)
        return title;
    return text::slice(title, 0, 27) + "…";
}

std::string short_date(const xlsx::CellValue& value) {
    std::optional<CalendarDate> date;
    const xlsx::CellValue v = value.cached();
    if (v.is_date_time()) {
        const auto& d = v.as_date_time();
        date = SeriesAnalysis::_parse_date(CalendarDate{
            ch::year{d.year}, ch::month{static_cast<unsigned>(d.month)}, ch::day{static_cast<unsigned>(d.day)}});
    } else {
        date = SeriesAnalysis::_parse_date(v.to_display_text());
    }
    if (date)
        return std::to_string(static_cast<unsigned>(date->month())) + "/" +
               std::to_string(static_cast<unsigned>(date->day()));
    const std::string t = SeriesAnalysis::_normalize_text(v.to_display_text());
    static const text::Regex pair("(?<![0-9])([0-9]{1,2})[/-]([0-9]{1,2})(?![0-9])");
    if (const auto m = pair.search(t))
        return std::to_string(std::stoi(m->group(1))) + "/" + std::to_string(std::stoi(m->group(2)));
    return t;
}

std::string short_status(const std::string& status) {
    if (contains(status, "取消"))
        return "取消";
    if (contains(status, "取置") || contains(status, "確保"))
        return "取置中";
    if (contains(status, "待"))
        return "待ち";
    return status;
}

std::string volume_or_title(const SeriesInfo& info) {
    return info.volume ? std::to_string(*info.volume) + "巻" : short_title(info.title);
}

// 最近履歴: the volumes as compressed ranges ("1-3巻, 5巻").
std::string compress_recent(std::vector<int> volumes) {
    std::sort(volumes.begin(), volumes.end());
    volumes.erase(std::unique(volumes.begin(), volumes.end()), volumes.end());
    std::string out;
    for (std::size_t i = 0; i < volumes.size();) {
        std::size_t last = i;
        while (last + 1 < volumes.size() && volumes[last + 1] == volumes[last] + 1)
            ++last;
        if (!out.empty())
            out += ", ";
        out += std::to_string(volumes[i]);
        if (last != i)
            out += "-" + std::to_string(volumes[last]);
        out += "巻";
        i = last + 1;
    }
    return out;
}

std::optional<int> whole_number(const std::string& value) {
    try {
        return ExcelManager::_candidate_positive_integer(value);
    } catch (const ValueError&) {
        return std::nullopt;
    }
}

xlsx::Worksheet& sheet_named(xlsx::Workbook& workbook, const std::string& name, const std::string& suffix) {
    if (xlsx::Worksheet* sheet = workbook.find_sheet(name))
        return *sheet;
    return ExcelManager::_find_output_sheet(workbook, suffix);
}

xlsx::Style note_style(const std::string& color, bool bold, const std::string& fill) {
    xlsx::Style s;
    s.font.bold = bold;
    s.font.color = color;
    if (!fill.empty())
        s.fill = xlsx::Fill{xlsx::FillPattern::Solid, fill, fill};
    s.alignment.wrap_text = true;
    s.alignment.vertical = xlsx::VerticalAlignment::Center;
    return s;
}

} // namespace

int ExcelManager::_update_candidate_sheet(xlsx::Workbook& workbook,
                                          const std::string& history_name,
                                          const std::string& loan_name,
                                          const std::string& reservation_name,
                                          bool /*reset_search_titles: the defaults are always written*/) {
    xlsx::Worksheet& history = sheet_named(workbook, history_name, "読書履歴");
    xlsx::Worksheet& loans = sheet_named(workbook, loan_name, "近日返却分");
    xlsx::Worksheet& reservations = sheet_named(workbook, reservation_name, "予約");
    const catalog::CatalogPreferences preferences(excel_path);
    const int months = preferences.history_months();

    // What the old sheet and the reservation summary tell.
    xlsx::Worksheet* old = workbook.find_sheet(CANDIDATE_SHEET_NAME);
    std::string focus_title;
    if (old && old->max_row() >= 4 && old->selection && old->selection->active_cell.row >= 4)
        focus_title = _normalize_text(cell_string(*old, old->selection->active_cell.row, 3));
    const CandidateState state = _read_candidate_state(old, &preferences);
    const auto snapshot = cell_datetime(reservations.value(1, 1));

    // The history window and the titles read in it.
    HistoryWindow window(history);
    const LocalDateTime anchor = window.latest_fetch() ? *window.latest_fetch() : to_local(now());
    const CalendarDate cutoff = catalog::date_of(catalog::months_before(anchor, months));
    const std::vector<WindowTitle>& recent_titles = window.read(cutoff, candidate_analysis_threads);

    // Series from the history, the loans and the reservations. A loan is seen by every fetch
    // while it is out, so the same titles come back many times: each is analysed once.
    std::unordered_map<std::string, std::optional<SeriesInfo>> analysed[2];
    auto series_of = [&](const std::string& title, bool allow_without_volume) -> const std::optional<SeriesInfo>& {
        auto& cache = analysed[allow_without_volume ? 1 : 0];
        auto it = cache.find(title);
        if (it == cache.end())
            it = cache.emplace(title, _series_info(title, allow_without_volume)).first;
        return it->second;
    };
    std::map<std::string, Aggregate> series;
    CandidateGenerationSummary summary;
    summary.history_source_count = static_cast<int>(recent_titles.size());
    {
        // A series takes the fields of its highest-ranked record (the latest of equal ranks) and
        // the latest imprint that was not empty; they are copied once, after the whole window.
        struct Taken {
            Aggregate* aggregate;
            const SeriesInfo* record;
            const std::string* imprint;
        };
        std::unordered_map<std::string_view, Taken> taken;
        for (const WindowTitle& w : recent_titles) {
            const std::optional<SeriesInfo>& info = w.info ? *w.info : series_of(*w.title, false);
            if (!info) {
                ++summary.skipped_count;
                ++summary.skip_reasons["series_parse_failed"];
                continue;
            }
            auto it = taken.find(info->key);
            if (it == taken.end()) {
                auto made = series.try_emplace(info->key).first;
                it = taken.emplace(made->first, Taken{&made->second, &*info, nullptr}).first;
            } else if (info->series_rank >= it->second.record->series_rank) {
                it->second.record = &*info;
            }
            if (!info->imprint.empty() && it->second.record == &*info)
                it->second.imprint = &info->imprint;
            it->second.aggregate->recent.push_back(*info->volume);
            it->second.aggregate->held.insert(*info->volume);
        }
        for (const auto& [key, t] : taken) {
            t.aggregate->info = *t.record;
            if (t.imprint)
                t.aggregate->info.imprint = *t.imprint;
        }
    }
    auto update_by_rank = [](Aggregate& a, const SeriesInfo& record) {
        if (!a.info.volume || (record.volume && record.series_rank >= a.info.series_rank))
            take_fields(a.info, record);
    };
    for (int row = 2; row <= loans.max_row(); ++row) {
        const std::string title = _normalize_text(cell_string(loans, row, 2));
        if (title.empty() || title == "書名")
            continue;
        const auto& info = series_of(title, true);
        if (!info)
            continue;
        std::string line = volume_or_title(*info);
        if (!loans.value(row, 3).is_empty())
            line += " 返却" + short_date(loans.value(row, 3));
        auto [it, created] = series.try_emplace(info->key, Aggregate{*info, {}, {}, {}, false, {}, {}, {}});
        add_evidence(it->second.loans, it->second.seen, 'l', line);
        if (info->volume)
            it->second.held.insert(*info->volume);
        if (!created)
            update_by_rank(it->second, *info);
    }
    std::string card;
    for (int row = 2; row <= reservations.max_row(); ++row) {
        const std::string title = _normalize_text(cell_string(reservations, row, 3));
        if (title == "書名")
            continue;
        if (const std::string a = _normalize_text(cell_string(reservations, row, 1)); !a.empty() && a != "ログインID")
            card = a;
        const std::string status = _normalize_text(cell_string(reservations, row, 4));
        if (title.empty() || contains(status, "取消"))
            continue;
        const auto& info = series_of(title, true);
        if (!info)
            continue;
        std::string line = volume_or_title(*info);
        const std::string brief = short_status(status);
        if (!brief.empty())
            line += " " + brief;
        const std::string rank = _normalize_text(cell_string(reservations, row, 5));
        const bool has_pickup_date = !_normalize_text(cell_string(reservations, row, 6)).empty();
        if (brief == "待ち" && !rank.empty())
            line += "(" + rank + "番)";
        else if (brief == "取置中" && has_pickup_date)
            line += "(" + short_date(reservations.value(row, 6)) + "まで)";
        else if (has_pickup_date)
            line += " 期限" + short_date(reservations.value(row, 6));
        if (!card.empty())
            line += " ID" + text::slice_from(card, -4);
        auto [it, created] = series.try_emplace(info->key, Aggregate{*info, {}, {}, {}, false, {}, {}, {}});
        add_evidence(it->second.reservations, it->second.seen, 'v', line);
        if (info->volume)
            it->second.held.insert(*info->volume);
        if (!created)
            update_by_rank(it->second, *info);
        if (!catalog::is_ready_for_pickup(status)) {
            it->second.blocked = true;
            it->second.blocking_status = status;
        }
    }

    // Ticked or benched rows the current data no longer produce.
    const SavedCandidates saved_rows(state);
    {
        std::map<std::string_view, std::vector<const SeriesInfo*>, std::less<>> series_by_base;
        std::set<std::string> display_keys;
        for (const auto& [key, a] : series) {
            series_by_base[key_parts(key).base].push_back(&a.info);
            display_keys.insert(text::casefold(a.info.display_name));
        }
        std::vector<Aggregate> kept;
        for (std::size_t entry = 0; entry < saved_rows.entries().size(); ++entry) {
            const SavedCandidates::Entry& e = saved_rows.entries()[entry];
            const std::string& key = *e.key;
            const CandidateSavedRow& saved = *e.row;
            const bool ticked = _is_checked(saved.get("予約する")) || _is_checked(saved.get("今回予約")) ||
                                _is_checked(saved.get("継続候補"));
            if (!(ticked || saved.bench) || series.count(key))
                continue;
            const std::string& base = e.base;
            if (!e.edition && display_keys.count(key))
                continue;
            if (e.generic_edition) {
                int upgrades = 0;
                if (auto same_base = series_by_base.find(base); same_base != series_by_base.end()) {
                    const bool single = same_base->second.size() == 1;
                    for (const SeriesInfo* current : same_base->second) {
                        if (saved_rows.upgrades_to(entry, *current, single))
                            ++upgrades;
                    }
                }
                if (upgrades == 1)
                    continue;
            }
            const std::string reference = _normalize_text(saved.get("基準タイトル"));
            if (const auto collection = _series_field_volume_info(reference);
                collection && series.count(collection->key))
                continue;
            const auto volume = whole_number(saved.get("最終確認巻"));
            if (!volume)
                continue;
            Aggregate a;
            a.info.key = key;
            a.info.display_name = _normalize_text(saved.get("シリーズ名"));
            if (a.info.display_name.empty())
                a.info.display_name = base;
            a.info.volume = *volume;
            a.info.series_rank = *volume;
            a.info.edition_label = _normalize_text(saved.get("版・叢書"));
            if (a.info.edition_label.empty())
                a.info.edition_label = _normalize_text(saved.get("検索ワード2"));
            a.info.volume_filter_prefix = _normalize_text(saved.get("巻しぼり込み接頭辞"));
            a.info.title = reference;
            const auto reference_info = _series_info(reference);
            a.info.imprint = reference_info && !reference_info->imprint.empty()
                                 ? reference_info->imprint
                                 : _normalize_text(saved.get("版・叢書"));
            kept.push_back(std::move(a));
        }
        for (auto& a : kept)
            series.emplace(a.info.key, std::move(a));
    }

    // The new sheet.
    const int old_active = static_cast<int>(workbook.active_sheet_index());
    const std::string active_title =
        workbook.sheet_count() ? workbook.sheet(static_cast<std::size_t>(old_active)).title() : "";
    if (old)
        workbook.remove_sheet(CANDIDATE_SHEET_NAME);
    xlsx::Worksheet& sheet = workbook.create_sheet(CANDIDATE_SHEET_NAME, 0);
    if (!active_title.empty() && active_title != CANDIDATE_SHEET_NAME && workbook.find_sheet(active_title))
        workbook.set_active_sheet(active_title);
    const xlsx::CellRange note1{{1, 1}, {1, CANDIDATE_COLUMN_COUNT}};
    const xlsx::CellRange note2{{2, 1}, {2, CANDIDATE_COLUMN_COUNT}};
    sheet.set_value(
        1,
        1,
        xlsx::CellValue::text("最新の読書履歴から" + std::to_string(months) + "か月分（" +
                              catalog::format_datetime(ch::local_days{cutoff}, "%Y/%m/%d") + "〜" +
                              catalog::format_datetime(anchor, "%Y/%m/%d") +
                              "）と現在の貸出・予約状況が対象です。チェック済み作品・補欠は履歴範囲を過ぎても"
                              "保持します。予約する本はアプリの予約候補一覧で選択してください。"));
    sheet.set_value(
        2,
        1,
        xlsx::CellValue::text("チェックは手動で外すまで保持します。予約待ちの巻がある作品は取置になるまで続巻"
                              "の予約を保留します。複数巻は同じカードで順番予約します。結果はM列以降で確認でき"
                              "ます。"));
    sheet.set_style(1, 1, note_style("1F4E78", true, "D9EAF7"));
    sheet.set_style(2, 1, note_style("666666", false, ""));
    sheet.merge_cells(note1);
    sheet.merge_cells(note2);
    xlsx::Style header_style = note_style("FFFFFF", true, "2F75B5");
    header_style.alignment.horizontal = xlsx::HorizontalAlignment::Center;
    for (int c = 0; c < CANDIDATE_COLUMN_COUNT; ++c) {
        sheet.set_value(3, c + 1, xlsx::CellValue::text(CANDIDATE_HEADERS[c]));
        sheet.set_style(3, c + 1, header_style);
    }

    // Rows in order of display name and edition.
    struct Ordered {
        std::string name;    // case-folded display name
        std::string edition; // case-folded edition label
        const Aggregate* aggregate;
    };
    std::vector<Ordered> ordered;
    ordered.reserve(series.size());
    std::map<std::string, int> base_counts;
    for (const auto& [key, a] : series) {
        ordered.push_back({text::casefold(a.info.display_name), text::casefold(a.info.edition_label), &a});
        ++base_counts[ordered.back().name];
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const Ordered& x, const Ordered& y) {
        if (x.name != y.name)
            return x.name < y.name;
        return x.edition < y.edition;
    });
    int row = 4;
    int focus_row = 0;
    for (const Ordered& o : ordered) {
        const Aggregate* a = o.aggregate;
        const SeriesInfo& info = a->info;
        const CandidateSavedRow saved = saved_rows.match(info, base_counts.at(o.name) == 1);
        const std::string tick = _is_checked(saved.get("予約する")) || _is_checked(saved.get("今回予約")) ? "✓" : "";
        std::string next = info.volume ? std::to_string(*info.volume + 1) : "";
        const nlohmann::ordered_json outcomes = parse_outcomes(saved.get("巻別予約結果"));
        const std::string saved_next =
            _normalize_text(saved.get("次に予約する巻").empty() ? saved.get("次巻候補") : saved.get("次に予約する巻"));
        const std::string saved_count = _normalize_text(saved.get("予約冊数"));
        if (!outcomes.empty()) {
            const auto start = whole_number(saved_next);
            std::optional<int> count = saved_count.empty() ? std::optional<int>(1) : whole_number(saved_count);
            if (start && count && *count <= 10) {
                // A volume the family holds is done whatever its outcome says: a run stopped
                // between the site's answer and the sheet's write leaves outcomes behind that
                // would otherwise keep the row on volumes the family already has.
                bool any = false, unfinished = false;
                for (int v = *start; v < *start + *count; ++v) {
                    const std::string s = outcome_status(outcomes, v);
                    any = any || !s.empty();
                    unfinished = unfinished || !(is_done_status(s) || is_held_status(s) || a->held.count(v));
                }
                if (any && unfinished)
                    next = std::to_string(*start);
            }
        }
        const CandidateSearchDefaults words = _candidate_search_defaults(info);
        const bool same_target = !saved_next.empty() && saved_next == next;
        std::string saved_status = _normalize_text(saved.get("状態"));
        if (same_target && !outcomes.empty() &&
            (text_says_waiting(saved_status) || from_text(saved_status) == CandidateStatus::NOT_SEARCHED)) {
            const int start = _candidate_positive_integer(next);
            const int count = saved_count.empty() ? 1 : _candidate_positive_integer(saved_count, 10);
            int complete = 0;
            bool any = false;
            std::vector<std::string> details;
            for (int v = start; v < start + count; ++v) {
                const std::string s = outcome_status(outcomes, v);
                any = any || !s.empty();
                complete += is_done_status(s) ? 1 : 0;
                details.push_back(volume_detail(v, s));
            }
            if (any) {
                if (complete == count)
                    saved_status = to_text(CandidateStatus::RESERVED);
                else if (complete > 0)
                    saved_status = partly_reserved_text(complete, count, join(details, " / "));
                else
                    saved_status = join(details, " / ");
            }
        }
        std::string state_text(to_text(!words.keyword1.empty() && !next.empty()
                                           ? CandidateStatus::NOT_SEARCHED
                                           : CandidateStatus::SEARCH_WORDS_NEEDED));
        if (a->blocked)
            state_text = to_text(CandidateStatus::WAITING_SERIES);
        const std::string result_titles = saved.get("図書館結果タイトル");
        const std::string processed = _normalize_text(saved.get("最終処理日時"));
        const bool has_time = !processed.empty();
        std::string requested = _normalize_text(saved.get("予約ユーザー指定"));
        if (requested.empty() && !has_time)
            requested = _normalize_text(saved.get("割当ユーザー"));
        std::string executed = _normalize_text(saved.get("実行ユーザー"));
        if (executed.empty() && has_time)
            executed = _normalize_text(saved.get("割当ユーザー"));
        bool untrusted = false;
        if (from_text(saved_status) == CandidateStatus::RESERVED) {
            const auto processed_at = _parse_datetime(processed);
            const bool trusted = !_normalize_text(result_titles).empty() && !executed.empty() && has_time &&
                                 processed_at && (!snapshot || *processed_at >= *snapshot);
            untrusted = !trusted;
            if (untrusted && same_target) {
                ++summary.stale_confirmation_count;
                write_audit_log("WARN",
                                "candidate_stale_confirmation_reset",
                                audit_run_id,
                                {{"series_name", info.display_name},
                                 {"target_volume", next},
                                 {"processed_at", saved.get("最終処理日時")},
                                 {"reservation_snapshot_at", snapshot ? format_minutes(*snapshot) : ""},
                                 {"reason",
                                  processed_at && snapshot ? "newer_reservation_snapshot_missing_target"
                                                           : "confirmation_evidence_incomplete"}});
            }
        }
        const bool preserve = same_target && !saved_status.empty() &&
                              from_text(saved_status) != CandidateStatus::NOT_SEARCHED &&
                              !text_says_waiting(saved_status) && !untrusted;
        std::string titles_cell, executed_cell, processed_cell;
        if (!a->blocked && preserve) {
            // The text as reported (full-width brackets and all); comparisons use the normalised form.
            state_text =
                saved_status == _normalize_text(saved.get("状態")) ? text::strip(saved.get("状態")) : saved_status;
            titles_cell = _normalize_candidate_result_titles(result_titles);
            executed_cell = executed;
            processed_cell = saved.get("最終処理日時");
        }
        const std::string values[CANDIDATE_COLUMN_COUNT] = {tick,
                                                            state_text,
                                                            info.display_name,
                                                            info.edition_label.empty() ? info.imprint
                                                                                       : info.edition_label,
                                                            info.volume ? std::to_string(*info.volume) : "",
                                                            next,
                                                            join(a->reservations, "\n"),
                                                            join(a->loans, "\n"),
                                                            compress_recent(a->recent),
                                                            words.keyword1,
                                                            words.keyword2,
                                                            saved_count.empty() ? "1" : saved_count,
                                                            titles_cell,
                                                            requested,
                                                            executed_cell,
                                                            processed_cell,
                                                            words.volume_filter_prefix,
                                                            info.key,
                                                            info.title.empty() ? saved.get("基準タイトル") : info.title,
                                                            outcomes.empty() ? "" : saved.get("巻別予約結果"),
                                                            saved.bench ? "補欠" : "予約候補"};
        for (int c = 0; c < CANDIDATE_COLUMN_COUNT; ++c) {
            if (c == 11)
                excel_detail::put_count(sheet, row, c + 1, values[c]);
            else if (!values[c].empty())
                sheet.set_value(row, c + 1, xlsx::CellValue::text(values[c]));
            style_data_cell(sheet, row, c + 1);
        }
        _apply_candidate_status_style(sheet, row, 2);
        if (!focus_row && !focus_title.empty() && text::casefold(focus_title) == text::casefold(info.display_name))
            focus_row = row;
        ++row;
    }
    const int last = row - 1;
    const int data_rows = last - 3;

    // Widths, hidden columns, heights, validations, filter, panes.
    static const double widths[] = {12, 22, 56, 24, 12, 14, 52, 42, 22, 44, 26, 12, 60, 18, 18, 20, 16, 18, 18};
    for (int c = 0; c < 19; ++c)
        sheet.set_column_width(c + 1, widths[c]);
    sheet.set_column_width(1, _cm_to_column_width(1.0));
    sheet.set_column_width(4, _cm_to_column_width(2.5));
    for (int c : {17, 18, 19, 20})
        sheet.set_column_hidden(c, true);
    sheet.default_row_height = CANDIDATE_ROW_HEIGHT;
    for (int r = 1; r <= std::max(last, 3); ++r)
        sheet.set_row_height(r, CANDIDATE_ROW_HEIGHT);
    if (data_rows > 0) {
        xlsx::DataValidation tick;
        tick.type = xlsx::ValidationType::List;
        tick.ranges = {xlsx::CellRange{{4, 1}, {last, 1}}};
        tick.formula1 = "\"✓\"";
        tick.allow_blank = true;
        xlsx::DataValidation count;
        count.type = xlsx::ValidationType::Whole;
        count.op = xlsx::ValidationOperator::Between;
        count.ranges = {xlsx::CellRange{{4, 12}, {last, 12}}};
        count.formula1 = "1";
        count.formula2 = "10";
        count.allow_blank = false;
        count.error_style = xlsx::ValidationErrorStyle::Stop;
        count.error_title = "予約冊数を確認してください";
        count.error_message = "1から10までの整数を入力してください。";
        sheet.data_validations = {tick, count};
        sheet.auto_filter = xlsx::CellRange{{3, 1}, {last, CANDIDATE_COLUMN_COUNT}};
    }
    sheet.freeze_panes = xlsx::CellRef{4, 4};

    // Focus on the remembered series.
    if (focus_row) {
        const xlsx::CellRef ref{focus_row, 3};
        sheet.selection = xlsx::Selection{ref, {xlsx::CellRange{ref, ref}}};
        sheet.top_left_cell = xlsx::CellRef{std::max(1, focus_row - 2), 1};
    }
    _apply_candidate_focus(workbook, focus_title, reservations.title(), loans.title());

    // Summary and audit.
    summary.candidate_count = data_rows;
    last_candidate_generation_summary = summary;
    write_audit_log("INFO",
                    "candidate_generation_completed",
                    audit_run_id,
                    {{"candidate_count", summary.candidate_count},
                     {"history_source_count", summary.history_source_count},
                     {"stale_confirmation_count", summary.stale_confirmation_count},
                     {"skipped_count", summary.skipped_count},
                     {"skip_reasons", summary.skip_reasons}});
    return data_rows;
}

} // namespace shelfwise
