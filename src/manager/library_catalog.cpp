// SPDX-License-Identifier: GPL-3.0-or-later
#include "manager/library_catalog.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <tuple>

#include <foundation/errors.h>
#include <foundation/text.h>
#include <platform/platform.h>
#include <xlsx/xlsx.h>

namespace shelfwise::catalog {

namespace ch = std::chrono;

namespace {

// Loads a workbook into one catalog of candidates, loans, reservations and reading history, with a
// sheet's title deciding how it is read. Dates from cells and texts go through parse_datetime,
// which returns an absent value instead of failing, so callers choose their own fallback. In the
// history and loan sheets a card is written once and carried down to the rows below it, which
// makes the order of checks inside those loops matter. The labels, due styles and the loader take
// today as an optional argument and ask the clock when it is absent.
const text::Regex& datetime_pattern() {
    static const text::Regex pattern(
        "([0-9]{4})[-/]([0-9]{1,2})[-/]([0-9]{1,2})(?:\\s+([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?)?");
    return pattern;
}

// A group that took no part in the match counts as 0, so a date without a time means midnight. The
// pattern allows at most four digits, which keeps stoi in range.
int group_int(const text::Match& m, std::size_t i) {
    return m.has(i) ? std::stoi(m.group(i)) : 0;
}

std::optional<LocalDateTime> make_datetime(int y, int mo, int d, int h, int mi, int s) {
    const CalendarDate date{ch::year{y}, ch::month{static_cast<unsigned>(mo)}, ch::day{static_cast<unsigned>(d)}};
    // ok() refuses days the calendar does not have, such as 2023/2/29, before the date is turned
    // into a day count.
    if (!date.ok() || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    return ch::local_days{date} + ch::hours{h} + ch::minutes{mi} + ch::seconds{s};
}

std::string text_of(const xlsx::CellValue& v) {
    return v.to_display_text();
}

std::string slash_date(LocalDateTime when) {
    return format_datetime(when, "%Y/%m/%d");
}

// Positive when to is the later date. The conversion to sys_days is needed because calendar dates
// have no day difference of their own.
long days_between(CalendarDate from, CalendarDate to) {
    return (ch::sys_days{to} - ch::sys_days{from}).count();
}

CalendarDate today_or(std::optional<CalendarDate> today) {
    return today ? *today : date_of(local_now());
}

std::string cell(const xlsx::Worksheet& sheet, int row, int col) {
    return text::strip(sheet.value(row, col).to_display_text());
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

} // namespace

std::optional<LocalDateTime> parse_datetime(const xlsx::CellValue& value) {
    const xlsx::CellValue v = value.cached();
    if (v.is_date_time()) {
        const auto& dt = v.as_date_time();
        return make_datetime(dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second);
    }
    // Bare numbers and truth values are refused here, so their display text is never searched for
    // a date.
    if (v.is_empty() || v.is_boolean() || v.is_number())
        return std::nullopt;
    return parse_datetime(text_of(v));
}

std::optional<LocalDateTime> parse_datetime(std::string_view value) {
    // The date may stand anywhere inside a longer text. Only the first match is tried: if it is no
    // real date, a later one in the same text is not looked for.
    const auto m = datetime_pattern().search(value);
    if (!m)
        return std::nullopt;
    return make_datetime(
        group_int(*m, 1), group_int(*m, 2), group_int(*m, 3), group_int(*m, 4), group_int(*m, 5), group_int(*m, 6));
}

LocalDateTime months_before(LocalDateTime when, int months) {
    if (months < 1 || months > 24)
        throw ValueError(HISTORY_MONTHS_MESSAGE);
    const ch::local_days day_start = ch::floor<ch::days>(when);
    const CalendarDate date{day_start};
    // Months are counted from year 0 so that going back over a year's end needs no special case.
    // 2024/1 less one month is 2024 * 12 + 0 - 1 = 24287, which divides into year 2023 and
    // remainder 11, December.
    const int index =
        static_cast<int>(date.year()) * 12 + static_cast<int>(static_cast<unsigned>(date.month())) - 1 - months;
    const ch::year year{index / 12};
    const ch::month month{static_cast<unsigned>(index % 12 + 1)};
    const unsigned last = static_cast<unsigned>(ch::year_month_day_last{year, ch::month_day_last{month}}.day());
    // The day is cut to the target month's length: 2024/3/31 less one month becomes 2024/2/29. The
    // time of day is kept.
    const unsigned day = std::min(static_cast<unsigned>(date.day()), last);
    return ch::local_days{CalendarDate{year, month, ch::day{day}}} + (when - day_start);
}

std::string format_datetime(LocalDateTime when, const char* format) {
    const ch::local_days day_start = ch::floor<ch::days>(when);
    const CalendarDate d{day_start};
    const ch::hh_mm_ss<ch::seconds> t{when - day_start};
    std::string out;
    char buf[8];
    for (const char* p = format; *p; ++p) {
        // A percent sign at the very end is copied as it is, which also keeps the step below from
        // passing the terminator.
        if (*p != '%' || !p[1]) {
            out += *p;
            continue;
        }
        ++p;
        switch (*p) {
        case 'Y':
            std::snprintf(buf, sizeof buf, "%04d", static_cast<int>(d.year()));
            break;
        case 'm':
            std::snprintf(buf, sizeof buf, "%02u", static_cast<unsigned>(d.month()));
            break;
        case 'd':
            std::snprintf(buf, sizeof buf, "%02u", static_cast<unsigned>(d.day()));
            break;
        case 'H':
            std::snprintf(buf, sizeof buf, "%02d", static_cast<int>(t.hours().count()));
            break;
        case 'M':
            std::snprintf(buf, sizeof buf, "%02d", static_cast<int>(t.minutes().count()));
            break;
        case 'S':
            std::snprintf(buf, sizeof buf, "%02d", static_cast<int>(t.seconds().count()));
            break;
        default:
            // Unknown letters come out unchanged with their percent sign, so "%%" stays two
            // characters, unlike strftime.
            buf[0] = '%', buf[1] = *p, buf[2] = 0;
        }
        out += buf;
    }
    return out;
}

LocalDateTime local_now() {
    const std::time_t t = ch::system_clock::to_time_t(ch::system_clock::now());
    const std::tm tm = platform::local_time(t);
    // A leap second can arrive as 60, which make_datetime refuses; the cap keeps the dereference
    // valid.
    return *make_datetime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, std::min(tm.tm_sec, 59));
}

CalendarDate date_of(LocalDateTime when) {
    return CalendarDate{ch::floor<ch::days>(when)};
}

// Years are counted as 365 days and months as 30, both rounded down: 59 days is one month, 364
// days is twelve months and 365 days is one year. A date after today gets a label asking for a
// check instead of a negative age.
std::string age_label(const std::optional<LocalDateTime>& when, std::optional<CalendarDate> today) {
    if (!when)
        return "日付不明";
    const long d = days_between(date_of(*when), today_or(today));
    if (d < 0)
        return "日付要確認";
    if (d >= 365)
        return "約" + std::to_string(d / 365) + "年前";
    if (d >= 30)
        return "約" + std::to_string(d / 30) + "か月前";
    if (d == 0)
        return "今日";
    return std::to_string(d) + "日前";
}

std::optional<CellAppearance> loan_due_style(const xlsx::CellValue& due, std::optional<CalendarDate> today) {
    const auto when = parse_datetime(due);
    if (!when)
        return std::nullopt;
    // Negative once the loan is overdue, so overdue, due today and due tomorrow share the bold
    // style. Two or three days left gives the same colour without bold, and anything later gets no
    // style.
    const long d = days_between(today_or(today), date_of(*when));
    if (d <= 1)
        return CellAppearance{"#c01823", "Meiryo", 10, true};
    if (d <= 3)
        return CellAppearance{"#c01823", "Meiryo", 10, false};
    return std::nullopt;
}

std::optional<CellAppearance> loan_due_style(std::string_view due, std::optional<CalendarDate> today) {
    return loan_due_style(xlsx::CellValue::text(std::string(due)), today);
}

bool is_ready_for_pickup(std::string_view status) {
    for (std::string_view word : {"取置", "取り置き", "取りおき", "確保"}) {
        if (status.find(word) != std::string_view::npos)
            return true;
    }
    return false;
}

bool is_tick_text(std::string_view value) {
    // NFKC and lower-casing let full-width forms such as "１" and "ＹＥＳ" pass. The whole text has to
    // equal a tick, so "10" is not one.
    const std::string v = text::lower(text::strip(text::nfkc(value)));
    for (std::string_view tick : {"対象", "1", "☑", "○", "✔", "✓", "yes", "true"}) {
        if (v == tick)
            return true;
    }
    return false;
}

// A stored boolean settles the question, even false over a ticked cell. The sheet's columns count
// only when there is no such value, and a tick in either one is enough.
bool candidate_checked(const CandidateEntry& entry, const CatalogPreferences& preferences) {
    if (const auto* settings = preferences.series(entry.key)) {
        auto it = settings->find("checked");
        if (it != settings->end() && it->is_boolean())
            return it->get<bool>();
    }
    for (const char* header : {"予約する", "今回予約"}) {
        auto it = entry.values.find(header);
        if (it != entry.values.end() && is_tick_text(text_of(it->second)))
            return true;
    }
    return false;
}

// Walks the sheet from top to bottom, where a readable date in column 5 opens a batch and a card
// in column 1 holds until the next one. Rows with the same normalized title, card and due date
// become one entry, whose observations count the rows and whose first and last span their batches.
std::vector<HistoryEntry>
read_history(const xlsx::Worksheet& sheet, std::optional<CalendarDate> since, std::optional<CalendarDate> until) {
    std::vector<HistoryEntry> entries;
    std::map<std::tuple<std::string, std::string, std::string>, std::size_t> index;
    std::optional<LocalDateTime> batch;
    std::string card;
    for (std::size_t r = 0; r < sheet.rows().size(); ++r) {
        const xlsx::Row& row = sheet.rows()[r];
        const int n = static_cast<int>(r) + 1;
        if (row.cells.empty() || row.cells.back().col < 3)
            continue;
        const std::string title = cell(sheet, n, 3);
        if (title.empty() || title == "書名")
            continue;
        if (auto t = parse_datetime(sheet.value(n, 5))) {
            batch = t;
            // A new batch must not inherit the card of the one before. The row's own card is read
            // after this, so it survives the reset.
            card.clear();
        }
        if (const std::string a = cell(sheet, n, 1); !a.empty())
            card = a;
        // The window is tested only after batch and card are updated, since a skipped row may
        // still carry the values that later rows depend on. A row without a batch is dropped when
        // since is given, but until alone lets it through.
        if (since && (!batch || date_of(*batch) < *since))
            continue;
        if (until && batch && date_of(*batch) > *until)
            continue;
        const xlsx::CellValue& due_value = sheet.value(n, 4);
        const auto due_time = parse_datetime(due_value);
        // One date format makes "2024-5-3" and "2024/05/03" the same key; a text that is no date
        // is kept as written.
        const std::string due = due_time ? slash_date(*due_time) : cell(sheet, n, 4);
        const std::string form = normalize_search(title);
        auto key = std::make_tuple(form, card, due);
        auto it = index.find(key);
        if (it == index.end()) {
            // The map holds positions, not pointers, because the vector may move its entries as it
            // grows.
            index.emplace(std::move(key), entries.size());
            entries.push_back(HistoryEntry{title, card, due, batch, batch, 1, text::to_u32(form)});
            continue;
        }
        HistoryEntry& e = entries[it->second];
        ++e.observations;
        if (batch) {
            if (!e.first || *batch < *e.first)
                e.first = batch;
            if (!e.last || *batch > *e.last)
                e.last = batch;
        }
    }
    // Most recently first seen comes first, then the latest last sighting. Entries without a batch
    // go to the end and keep their sheet order through the stable sort.
    std::stable_sort(entries.begin(), entries.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
        if (a.first.has_value() != b.first.has_value())
            return a.first.has_value();
        if (!a.first)
            return false;
        if (*a.first != *b.first)
            return *a.first > *b.first;
        return a.last.value_or(*a.first) > b.last.value_or(*b.first);
    });
    return entries;
}

std::vector<HistoryEntry> search_history(const std::vector<HistoryEntry>& entries, std::string_view query) {
    const PreparedQuery prepared = prepare_query(query);
    std::vector<HistoryEntry> out;
    for (const auto& e : entries) {
        // An entry without a stored search form has it worked out from its title here, so entries
        // built without one can be searched too.
        const bool match = e.search_form.empty()
                               ? fuzzy_matches_search_form(prepared, text::to_u32(normalize_search(e.title)))
                               : fuzzy_matches_search_form(prepared, e.search_form);
        if (match)
            out.push_back(e);
    }
    return out;
}

Catalog load_catalog(const std::filesystem::path& workbook_path, std::optional<CalendarDate> today) {
    Catalog catalog;
    const LocalDateTime now = today ? LocalDateTime{ch::local_days{*today}} : local_now();
    // 24 is the longest span months_before accepts; history_months from the preferences plays no
    // part in this limit.
    const LocalDateTime since = months_before(now, 24);
    catalog.history_since = slash_date(since);
    const xlsx::Workbook workbook = xlsx::read_file(workbook_path, xlsx::ReadMode::ValuesOnly);

    if (const xlsx::Worksheet* sheet = workbook.find_sheet("予約候補")) {
        // Row 3 holds the headers and data begins in row 4. Values are stored by header text, so
        // when a header appears twice the column further right wins.
        std::map<int, std::string> headers;
        for (int c = 1; c <= sheet->max_column(); ++c) {
            const std::string h = cell(*sheet, 3, c);
            if (!h.empty())
                headers[c] = h;
        }
        for (int r = 4; r <= sheet->max_row(); ++r) {
            CandidateEntry entry;
            entry.row = r;
            for (const auto& [c, h] : headers)
                entry.values[h] = sheet->value(r, c).cached();
            auto text = [&](const char* h) {
                auto it = entry.values.find(h);
                return it == entry.values.end() ? std::string() : text::strip(text_of(it->second));
            };
            const std::string name = text("シリーズ名");
            if (name.empty() || name == "書名")
                continue;
            entry.key = text("シリーズキー");
            if (entry.key.empty())
                entry.key = name + "|" + text("版・叢書");
            catalog.candidates.push_back(std::move(entry));
        }
    }

    for (std::size_t i = 0; i < workbook.sheet_count(); ++i) {
        const xlsx::Worksheet& sheet = workbook.sheet(i);
        const std::string& title = sheet.title();
        // Titles are told apart by their endings, and the history test has to finish with the
        // sheet before the others are tried. The candidate sheet ends in 候補, so it is not taken
        // for a reservation sheet.
        if (ends_with(title, "読書履歴")) {
            auto part = read_history(sheet, date_of(since), date_of(now));
            catalog.history.insert(catalog.history.end(), part.begin(), part.end());
            continue;
        }
        const bool reservations = ends_with(title, "予約");
        if (!reservations && !ends_with(title, "近日返却分") && !ends_with(title, "貸出"))
            continue;
        std::string card;
        for (int r = 1; r <= sheet.max_row(); ++r) {
            const xlsx::Row* row = sheet.find_row(r);
            if (!row || std::all_of(row->cells.begin(), row->cells.end(), [](const xlsx::Cell& c) {
                    return text::strip(c.value.to_display_text()).empty();
                }))
                continue;
            if (r == 1) {
                if (auto t = parse_datetime(sheet.value(1, 1)))
                    catalog.captured = format_datetime(*t, "%Y/%m/%d %H:%M");
            }
            if (r <= 2)
                continue;
            // The card is remembered before the row can be skipped, so a row that yields no entry,
            // such as a cancelled reservation, still passes its card on.
            if (const std::string a = cell(sheet, r, 1); !a.empty())
                card = a;
            const std::string item = cell(sheet, r, reservations ? 3 : 2);
            if (item.empty() || item == "書名")
                continue;
            if (reservations) {
                const std::string status = cell(sheet, r, 4);
                if (status.find("取消") != std::string::npos)
                    continue;
                catalog.reservations.push_back({item, card, status, cell(sheet, r, 5), cell(sheet, r, 6), {}});
            } else {
                const auto due = parse_datetime(sheet.value(r, 3));
                catalog.loans.push_back(
                    {item, card, due ? slash_date(*due) : cell(sheet, r, 3), due ? *due : LocalDateTime::max(), {}});
            }
        }
    }
    // Earliest due first, then card and title by natural key, so a card ending in 2 comes before
    // one ending in 10.
    std::stable_sort(catalog.loans.begin(), catalog.loans.end(), [](const LoanEntry& a, const LoanEntry& b) {
        if (a.date != b.date)
            return a.date < b.date;
        const auto ka = natural_key(a.card), kb = natural_key(b.card);
        if (ka != kb)
            return ka < kb;
        return natural_key(a.title) < natural_key(b.title);
    });
    std::stable_sort(catalog.reservations.begin(),
                     catalog.reservations.end(),
                     [](const ReservationEntry& a, const ReservationEntry& b) {
                         const auto ka = natural_key(a.card), kb = natural_key(b.card);
                         if (ka != kb)
                             return ka < kb;
                         return natural_key(a.title) < natural_key(b.title);
                     });
    return catalog;
}

} // namespace shelfwise::catalog
