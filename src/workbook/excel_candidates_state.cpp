// SPDX-License-Identifier: GPL-3.0-or-later
// Candidate sheet: reading the saved rows, canonical keys and merging, number checks, outcome
// texts and result titles.

#include "excel_candidates_detail.h"
#include "excel_internal.h"

#include <set>

#include <foundation/errors.h>
#include <foundation/json_read.h>
#include <foundation/text.h>
#include <manager/catalog_preferences.h>
#include <workbook/series_title_normalizer.h>

namespace shelfwise {

using namespace candidate_detail;

namespace candidate_detail {

// Maps normalized header text to its column number. Lookups must therefore pass the header in
// normalized form. A row that does not exist gives an empty map, which callers see as every header
// missing.
std::map<std::string, int> read_headers(const xlsx::Worksheet& sheet, int row) {
    std::map<std::string, int> headers;
    const xlsx::Row* r = sheet.find_row(row);
    if (!r)
        return headers;
    for (const auto& cell : r->cells) {
        const std::string h = SeriesAnalysis::_normalize_text(cell.value.to_display_text());
        // emplace leaves an existing entry alone, so when two columns carry the same header the
        // first one met in the row is used.
        if (!h.empty())
            headers.emplace(h, cell.col);
    }
    return headers;
}

// Date cells are written out here as year/month/day hour:minute, dropping seconds, and other cells
// use their display text. format_minutes produces the same layout, so keep the two in step.
std::string cell_string(const xlsx::Worksheet& sheet, int row, int col) {
    const xlsx::CellValue v = sheet.value(row, col).cached();
    if (v.is_date_time()) {
        const auto& d = v.as_date_time();
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d", d.year, d.month, d.day, d.hour, d.minute);
        return buf;
    }
    return v.to_display_text();
}

// A header that is absent from the sheet reads as an empty string, the same as a blank cell, so
// sheets lacking a column can still be read.
std::string header_cell(const xlsx::Worksheet& sheet,
                        const std::map<std::string, int>& headers,
                        int row,
                        const std::string& header) {
    auto it = headers.find(header);
    return it == headers.end() ? std::string() : cell_string(sheet, row, it->second);
}

// Cuts at the first bar only: "a|b|c" becomes "a" and "b|c". A key without a bar has no edition at
// all, while "a|" has an empty one, and _canonical_candidate_state_key keeps that difference.
std::pair<std::string, std::optional<std::string>> split_key(const std::string& key) {
    const auto bar = key.find('|');
    if (bar == std::string::npos)
        return {key, std::nullopt};
    return {key.substr(0, bar), key.substr(bar + 1)};
}

bool is_generic_edition(const std::optional<std::string>& edition) {
    return edition && SeriesAnalysis::_is_generic_edition_key(*edition);
}

// True when key is base followed by one or more ASCII digits: "abc12" matches base "abc", but
// "abc" itself and "abc12x" do not. An empty base is refused, since otherwise a key made of digits
// alone would match it.
bool is_base_with_digits(const std::string& key, const std::string& base) {
    if (base.empty() || key.size() <= base.size() || key.compare(0, base.size(), base) != 0)
        return false;
    for (std::size_t i = base.size(); i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9')
            return false;
    }
    return true;
}

nlohmann::ordered_json parse_outcomes(const std::string& raw) {
    const std::string t = text::strip(raw);
    if (t.empty())
        return nlohmann::ordered_json::object();
    nlohmann::ordered_json j;
    try {
        j = parse_json_limited<nlohmann::ordered_json>(t);
    } catch (const nlohmann::json::exception&) {
        throw ValueError(OUTCOME_INVALID_MESSAGE);
    } catch (const ValueError&) {
        throw ValueError(OUTCOME_INVALID_MESSAGE);
    }
    if (!j.is_object())
        throw ValueError(OUTCOME_INVALID_MESSAGE);
    return j;
}

// Writes JSON on one line with a space after each comma and colon, as in {"1": {"status": "x"}}.
// The library's compact dump leaves those spaces out, so containers are walked recursively here
// and dump handles just the keys and scalars. Members keep their insertion order.
std::string dump_outcomes(const nlohmann::ordered_json& v) {
    if (v.is_object()) {
        std::string out = "{";
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += ", ";
            first = false;
            out += nlohmann::ordered_json(it.key()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            out += ": " + dump_outcomes(it.value());
        }
        return out + "}";
    }
    if (v.is_array()) {
        std::string out = "[";
        for (std::size_t i = 0; i < v.size(); ++i)
            out += (i ? ", " : "") + dump_outcomes(v[i]);
        return out + "]";
    }
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Outcomes are keyed by the volume as plain decimal text, so volume 3 is found under "3" and not
// "03". A missing entry, an entry that is not an object and a status that is not a string all give
// an empty string.
std::string outcome_status(const nlohmann::ordered_json& outcomes, int volume) {
    auto it = outcomes.find(std::to_string(volume));
    if (it == outcomes.end() || !it->is_object())
        return {};
    auto s = it->find("status");
    return s != it->end() && s->is_string() ? s->get<std::string>() : std::string();
}

bool is_done_status(const std::string& status) {
    return text_is_done(status);
}

bool is_held_status(const std::string& status) {
    return text_is_held(status);
}

// Accepts a real date cell or text that _parse_datetime understands. Plain numbers and other cell
// types give no value. Unlike cell_string, this keeps the seconds.
std::optional<LocalDateTime> cell_datetime(const xlsx::CellValue& value) {
    const xlsx::CellValue v = value.cached();
    if (v.is_date_time()) {
        const auto& d = v.as_date_time();
        const CalendarDate date{std::chrono::year{d.year},
                                std::chrono::month{static_cast<unsigned>(d.month)},
                                std::chrono::day{static_cast<unsigned>(d.day)}};
        // Converting an impossible date such as February 30 to a day count would not give that
        // date back, so it is rejected before the arithmetic.
        if (!date.ok())
            return std::nullopt;
        return std::chrono::local_days{date} + std::chrono::hours{d.hour} + std::chrono::minutes{d.minute} +
               std::chrono::seconds{d.second};
    }
    if (!v.is_text())
        return std::nullopt;
    return SeriesAnalysis::_parse_datetime(v.as_text());
}

std::string format_minutes(LocalDateTime when) {
    // floor rounds toward the earlier day even for times before 1970, where a plain cast would
    // round toward zero and leave a negative time of day.
    const auto day = std::chrono::floor<std::chrono::days>(when);
    const CalendarDate d{day};
    const std::chrono::hh_mm_ss<std::chrono::seconds> t{when - day};
    char buf[32];
    std::snprintf(buf,
                  sizeof buf,
                  "%04d/%02u/%02u %02d:%02d",
                  static_cast<int>(d.year()),
                  static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()),
                  static_cast<int>(t.hours().count()),
                  static_cast<int>(t.minutes().count()));
    return buf;
}

// Rebuilds the broken-down local time as a LocalDateTime, in whole seconds. tm counts years from
// 1900 and months from 0, hence the two offsets.
LocalDateTime to_local(std::chrono::system_clock::time_point t) {
    const std::tm tm = excel_detail::local_tm(t);
    const CalendarDate date{std::chrono::year{tm.tm_year + 1900},
                            std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                            std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
    // tm_sec can be 60 on a leap second. Capping it at 59 stops 23:59:60 from rolling over into
    // the next day.
    return std::chrono::local_days{date} + std::chrono::hours{tm.tm_hour} + std::chrono::minutes{tm.tm_min} +
           std::chrono::seconds{std::min(tm.tm_sec, 59)};
}

bool starts_with(const std::string& s, const std::string& prefix) {
    // Searching backwards from position 0 can match only at the very start, so the rest of the
    // string is not scanned.
    return s.rfind(prefix, 0) == 0;
}

bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Turns a JSON value into the text a cell would show, so values from preferences compare like
// those read from the sheet. Null becomes empty, and objects and arrays come out as compact JSON.
std::string json_cell_text(const nlohmann::ordered_json& value) {
    if (value.is_null())
        return {};
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_boolean())
        return value.get<bool>() ? "TRUE" : "FALSE";
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // A float with no fractional part loses its decimals: 3.0 becomes "3", while 2.5 falls
        // through to dump and stays "2.5".
        if (d == static_cast<double>(static_cast<long long>(d)))
            return std::to_string(static_cast<long long>(d));
    }
    return value.dump();
}

void style_data_cell(xlsx::Worksheet& sheet, int row, int col) {
    // Starts from the cell's current style so that fills, fonts and other borders survive; just
    // the bottom border, wrapping and vertical alignment change.
    xlsx::Style style = sheet.style(row, col);
    style.borders.bottom = xlsx::BorderSide{xlsx::BorderStyle::Thin, "D9E2F3"};
    style.alignment.wrap_text = true;
    style.alignment.vertical = xlsx::VerticalAlignment::Center;
    sheet.set_style(row, col, style);
}

void set_row_status(xlsx::Worksheet& sheet, int row, int col, const std::string& status) {
    sheet.set_value(row, col, xlsx::CellValue::text(status));
    ExcelManager::_apply_candidate_status_style(sheet, row, col);
}

} // namespace candidate_detail

std::string CandidateSavedRow::get(const std::string& header) const {
    auto it = values.find(header);
    return it == values.end() ? std::string() : it->second;
}

// Accepts whole numbers, including the "12.0" form a numeric cell may produce, and throws
// ValueError for everything else. "0012" gives 12, "12.5" and "0" fail as not positive, and "51"
// with a maximum of 50 fails as out of range.
int ExcelManager::_candidate_positive_integer(const std::string& value, std::optional<int> maximum) {
    static const text::Regex whole("^([0-9]+)(?:\\.0+)?$");
    const std::string t = _normalize_text(value);
    const auto m = whole.match(t);
    std::string digits = m ? m->group(1) : std::string();
    // Leading zeros go before the length is checked, so a long but small number such as
    // "000000000012" still passes. Zero itself ends up with no digits and is refused below.
    const auto nz = digits.find_first_not_of('0');
    digits = nz == std::string::npos ? std::string() : digits.substr(nz);
    if (!m || digits.empty())
        throw ValueError("正の整数を入力してください");
    // At most nine digits reach stoi, which keeps it from overflowing. The length test must stay
    // first, because the maximum test already calls stoi.
    if (digits.size() > 9 || (maximum && std::stoi(digits) > *maximum))
        throw ValueError("入力値が範囲外です");
    return std::stoi(digits);
}

// Builds the key under which sheet rows and saved preferences for one series meet. Both sources
// must go through here with their first keyword, or the same series would appear twice. The
// edition part is carried over unchanged.
std::string ExcelManager::_canonical_candidate_state_key(const std::string& key, const std::string& keyword1) {
    auto [base, edition] = split_key(key);
    base = series_title_comparison_key(base);
    const std::string keyword_key = series_title_comparison_key(keyword1);
    // When the keyword's comparison key is the base plus trailing digits, the longer form wins:
    // base "abc" with keyword "abc12" is filed under "abc12". This keeps a title that ends in a
    // number apart from the one without it.
    if (is_base_with_digits(keyword_key, base))
        base = keyword_key;
    return edition ? base + "|" + *edition : base;
}

// Carries user input from an earlier row into a later one with the same canonical key. A tick set
// in either row stays set, while the count and user fields are copied only where the later row is
// blank. Everything else, including bench, stays as the later row has it.
void ExcelManager::_merge_candidate_state(const CandidateSavedRow& older, CandidateSavedRow& newer) {
    for (const char* tick : {"予約する", "今回予約", "継続候補"}) {
        if (_is_checked(older.get(tick)) && !_is_checked(newer.get(tick)))
            newer.values[tick] = older.get(tick);
    }
    for (const char* fill : {"予約冊数", "予約ユーザー指定", "割当ユーザー"}) {
        if (!_normalize_text(older.get(fill)).empty() && _normalize_text(newer.get(fill)).empty())
            newer.values[fill] = older.get(fill);
    }
}

// Collects the saved rows by canonical key, then lays the saved preferences over them. Without a
// sheet, or without the key column, the result is empty and the preferences are not consulted.
CandidateState ExcelManager::_read_candidate_state(const xlsx::Worksheet* sheet,
                                                   const catalog::CatalogPreferences* preferences) const {
    CandidateState state;
    if (!sheet || sheet->max_row() < 3)
        return state;
    const auto headers = read_headers(*sheet);
    if (!headers.count("シリーズキー"))
        return state;
    for (int row = 4; row <= sheet->max_row(); ++row) {
        const std::string key = _normalize_text(header_cell(*sheet, headers, row, "シリーズキー"));
        if (key.empty())
            continue;
        CandidateSavedRow saved;
        for (const auto& [h, col] : headers)
            saved.values[h] = cell_string(*sheet, row, col);
        saved.bench = _normalize_text(saved.get("候補区分")) == "補欠";
        const std::string canonical = _canonical_candidate_state_key(key, saved.get("検索ワード1"));
        auto it = state.find(canonical);
        if (it != state.end()) {
            // The row further down counts as the newer one. It first takes over the earlier row's
            // input and then replaces it, so the merge has to run before saved is moved from.
            _merge_candidate_state(it->second, saved);
            it->second = std::move(saved);
        } else {
            state.emplace(canonical, std::move(saved));
        }
    }
    if (!preferences)
        return state;
    const auto series = preferences->data.find("series");
    if (series == preferences->data.end() || !series->is_object())
        return state;
    for (auto it = series->begin(); it != series->end(); ++it) {
        const nlohmann::ordered_json& settings = it.value();
        if (!settings.is_object())
            continue;
        // source, when it is an object, holds a saved copy of the row's cells by header. It
        // supplies the keyword for the canonical key and the values for rebuilding a row the sheet
        // no longer has.
        const nlohmann::ordered_json* source =
            settings.contains("source") && settings["source"].is_object() ? &settings["source"] : nullptr;
        const std::string keyword1 =
            source && source->contains("検索ワード1") ? json_cell_text((*source)["検索ワード1"]) : "";
        const std::string canonical = _canonical_candidate_state_key(it.key(), keyword1);
        // Keeps three cases apart: true, false and not set. An explicit false overrides the sheet,
        // whereas a missing or non-boolean member leaves the sheet's value alone.
        auto flag = [&](const char* name) -> std::optional<bool> {
            auto f = settings.find(name);
            if (f == settings.end() || !f->is_boolean())
                return std::nullopt;
            return f->get<bool>();
        };
        auto found = state.find(canonical);
        if (found == state.end()) {
            // A series absent from the sheet is brought back only if its cells were saved and it
            // is benched or checked. Other entries are skipped, so old preferences do not fill the
            // list with unselected series.
            if (!source || !(flag("bench").value_or(false) || flag("checked").value_or(false)))
                continue;
            CandidateSavedRow restored;
            // Headers are normalized as read_headers does, so that get finds restored values under
            // the same names as sheet values.
            for (auto s = source->begin(); s != source->end(); ++s)
                restored.values[_normalize_text(s.key())] = json_cell_text(s.value());
            restored.bench = _normalize_text(restored.get("候補区分")) == "補欠";
            found = state.emplace(canonical, std::move(restored)).first;
        }
        CandidateSavedRow& row = found->second;
        if (auto checked = flag("checked")) {
            row.values["予約する"] = *checked ? "✓" : "";
            // The saved choice replaces both tick columns, so a leftover mark here cannot
            // contradict it. The count test avoids adding the column to rows that never had it.
            if (row.values.count("今回予約"))
                row.values["今回予約"] = "";
        }
        const std::pair<const char*, const char*> replaced[] = {{"count", "予約冊数"},
                                                                {"card", "予約ユーザー指定"},
                                                                {"keyword1", "検索ワード1"},
                                                                {"keyword2", "検索ワード2"}};
        for (const auto& [member, header] : replaced) {
            // Presence alone decides: a member saved as null or as an empty string blanks the cell
            // text, while an absent member keeps it.
            if (settings.contains(member))
                row.values[header] = json_cell_text(settings[member]);
        }
        // Applied last so that it overrides the flag derived from 候補区分. The text stored under that
        // header is not changed.
        if (auto bench = flag("bench"))
            row.bench = *bench;
    }
    return state;
}

// Returns one record per line, in order of first appearance, with duplicates removed regardless of
// case. Records that run together on one line are separated first.
std::string ExcelManager::_normalize_candidate_result_titles(const std::string& value) {
    // Matches the empty position before a number followed by 図書 and white space, so cutting there
    // loses no text. The lookbehind stops a cut inside a number: "12 図書 " is cut before the 1, not
    // also before the 2.
    static const text::Regex record_start("(?<![0-9])(?=[0-9]+ *図書\\s)");
    std::vector<std::string> records;
    std::set<std::string> seen;
    std::string line;
    std::size_t pos = 0;
    const std::string unified = text::sanitize_utf8(value);
    while (pos <= unified.size()) {
        std::size_t end = unified.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = unified.size();
        std::string l = unified.substr(pos, end - pos);
        // Stepping past the end is what finishes the loop after the last line. A CR LF pair yields
        // an empty line in between, which is skipped below.
        pos = end + 1;
        // The ideographic space is white space to collapse_whitespace as well.
        l = text::collapse_whitespace(l);
        if (l.empty())
            continue;
        // Cuts are byte offsets, with the start and end of the line as outer bounds. "1 図書 A 2 図書
        // B" gives 0, 11 and 21, hence the records "1 図書 A" and "2 図書 B". A match at 0 is left out
        // because that bound is already present.
        std::vector<std::size_t> cuts{0};
        for (const auto& m : record_start.find_all(l)) {
            if (m.start() > 0)
                cuts.push_back(m.start());
        }
        cuts.push_back(l.size());
        for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
            const std::string record = text::strip(l.substr(cuts[i], cuts[i + 1] - cuts[i]));
            if (record.empty() || !seen.insert(text::casefold(record)).second)
                continue;
            records.push_back(record);
        }
    }
    std::string out;
    for (const auto& r : records)
        out += (out.empty() ? "" : "\n") + r;
    return out;
}

// Newly found records replace old ones for the same volume. With volumes 1 and 2 saved and 2 and 3
// added, the result is the old 1 followed by the new 2 and 3. Old records without a recognizable
// volume are kept.
std::string ExcelManager::_merge_candidate_result_titles(const std::string& current, const std::string& added) {
    static const text::Regex record_head("^[0-9]+ *図書\\s+");
    auto split = [](const std::string& s) {
        std::vector<std::string> out;
        std::size_t pos = 0;
        // The empty check matters because an empty string would otherwise produce one empty
        // record, and the test for no new records would fail.
        while (pos <= s.size() && !s.empty()) {
            std::size_t end = s.find('\n', pos);
            if (end == std::string::npos)
                end = s.size();
            out.push_back(s.substr(pos, end - pos));
            pos = end + 1;
        }
        return out;
    };
    const auto old_records = split(_normalize_candidate_result_titles(current));
    const auto new_records = split(_normalize_candidate_result_titles(added));
    if (new_records.empty())
        return _normalize_candidate_result_titles(current);
    auto volume_of = [&](const std::string& record) {
        // The leading record number is removed first so that it cannot be taken for the volume: "5
        // 図書 Foo 3" is examined as "Foo 3".
        return _extract_volume_number(record_head.replace_all(record, ""));
    };
    std::set<int> volumes;
    for (const auto& r : new_records) {
        if (auto v = volume_of(r))
            volumes.insert(*v);
    }
    std::vector<std::string> merged;
    for (const auto& r : old_records) {
        auto v = volume_of(r);
        if (!v || !volumes.count(*v))
            merged.push_back(r);
    }
    merged.insert(merged.end(), new_records.begin(), new_records.end());
    // Each list is already free of duplicates, but a record without a volume can occur in both.
    // The old copy comes first and is the one that stays.
    std::set<std::string> seen;
    std::string out;
    for (const auto& r : merged) {
        if (!seen.insert(text::casefold(r)).second)
            continue;
        out += (out.empty() ? "" : "\n") + r;
    }
    return out;
}

} // namespace shelfwise
