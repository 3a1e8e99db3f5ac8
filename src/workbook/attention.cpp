// SPDX-License-Identifier: GPL-3.0-or-later
#include "attention.h"

#include "excel_internal.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>

#include <foundation/text.h>
#include <manager/library_catalog.h>
#include <xlsx/workbook.h>
#include <xlsx/xlsx.h>

namespace shelfwise::attention {

namespace {

using excel_detail::Date;

// Turns loan and reservation records into the sorted lines of what needs doing, and reads from the
// workbook which loans were refused an extension. attention_lines words each record it keeps as an
// Item, sorts the items of both kinds together, then puts the heading and the failed cards in
// front. read_extension_refusals must run first, as its set of card and title pairs is what the
// loans are looked up in; both sides strip card and title alike, or no pair would match. An absent
// field reads as empty text, not as an error.
std::string value_of(const Record& record, const char* key) {
    const auto it = record.find(key);
    return it == record.end() ? std::string() : it->second;
}

// The slash form is tried first, then the catalogue's date-time parser, of whose result only the
// calendar day is kept. Text that neither can read gives nullopt, which the loans and the
// reservations treat differently.
std::optional<Date> read_date(const std::string& value) {
    if (auto d = excel_detail::parse_slash_date(value))
        return d;
    if (const auto when = catalog::parse_datetime(value)) {
        const catalog::CalendarDate day = catalog::date_of(*when);
        return Date{static_cast<int>(day.year()),
                    static_cast<int>(static_cast<unsigned>(day.month())),
                    static_cast<int>(static_cast<unsigned>(day.day()))};
    }
    return std::nullopt;
}

std::string month_day(const Date& d) {
    return std::to_string(d.month) + "/" + std::to_string(d.day);
}

std::string card_label(const std::string& card) {
    const std::string c = text::strip(card);
    if (c.empty())
        return {};
    // Only the last four characters are shown: 12345678 becomes （ID末尾5678）. A number of four
    // characters or fewer appears whole, and an empty one adds nothing to the line.
    return "（ID末尾" + (text::length(c) > 4 ? text::slice_from(c, -4) : c) + "）";
}

// The wording is finished before sorting; day, kind, refused and order are the sort keys, while
// card and from_last_read tie the line to a failed card.
struct Item {
    // Loans before pickups on the same day: a book that is due costs a fine, a missed pickup
    // only the place in the queue. Items without a date come last.
    std::optional<Date> day;
    int kind = 0; // 0 loan, 1 pickup
    bool refused = false;
    std::size_t order = 0; // input order among equals
    std::string line;
    std::string card;
    bool from_last_read = false; // from the card's last read, not this fetch
};

} // namespace

std::string readable_title(const std::string& title, std::size_t limit) {
    // The bytes are repaired before anything counts or cuts characters. Control characters become
    // spaces before the collapse, so a line break inside a title ends up as a single space and
    // cannot split the line.
    std::string cleaned = text::sanitize_utf8(title);
    for (char& c : cleaned) {
        // Where char is signed, the bytes of Japanese text are negative and would pass the test
        // below 0x20; the cast keeps them from being blanked.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            c = ' ';
    }
    cleaned = text::collapse_whitespace(cleaned);
    // The limit counts characters, not bytes, and the mark comes on top: with a limit of 40, a
    // title of 41 characters becomes 40 and "…".
    if (text::length(cleaned) > limit)
        cleaned = text::slice(cleaned, 0, static_cast<long>(limit)) + "…";
    return cleaned;
}

std::vector<std::string> attention_lines(const std::vector<LoanRecord>& loans,
                                         const std::vector<ReservationRecord>& reservations,
                                         const calendar::RefusedLoans& refused,
                                         std::chrono::system_clock::time_point now,
                                         const std::vector<last_known::FailedCard>& failed) {
    const Date today = excel_detail::local_date(now);
    const Date tomorrow = excel_detail::add_days(today, 1);
    std::vector<Item> items;
    for (const auto& loan : loans) {
        const auto due = read_date(value_of(loan, "返却日"));
        // A loan without a readable date is left out. There is no lower bound, so overdue loans
        // stay however old: if today is 10 May, 11 May is kept and 12 May is dropped.
        if (!due || *due > tomorrow)
            continue;
        const std::string card = text::strip(value_of(loan, "ログインID"));
        const std::string raw_title = value_of(loan, "書名");
        // The lookup uses the raw title, since one cut by readable_title would no longer equal the
        // title read from the sheet.
        const bool was_refused = refused.count({card, text::strip(raw_title)}) > 0;
        std::string line = "・";
        if (*due < today)
            line += "⚠️ 返却期限を過ぎています（" + month_day(*due) + "）: ";
        else if (*due == today)
            line += "⚠️ 今日が返却期限: ";
        else
            line += "明日が返却期限: ";
        line += readable_title(raw_title) + card_label(card) + last_known::read_at_mark(loan);
        if (was_refused)
            line += std::string(" ") + REFUSED_MARK;
        // items.size() is read before the item is added, so it numbers the items from 0, and the
        // numbering runs on through the reservations.
        items.push_back(
            {due, 0, was_refused, items.size(), std::move(line), card, loan.count(last_known::READ_AT_KEY) > 0});
    }
    for (const auto& reservation : reservations) {
        // Readiness alone decides here: unlike a loan, a waiting book is listed even if its
        // deadline is far off or missing.
        if (!catalog::is_ready_for_pickup(value_of(reservation, "予約状況")))
            continue;
        const std::string deadline_text = text::strip(value_of(reservation, "取置期限日"));
        const auto deadline = read_date(deadline_text);
        std::string line = "・";
        // Deadline text that cannot be read as a date is still shown, cleaned like a title, but
        // the item sorts with the undated ones.
        if (!deadline)
            line += deadline_text.empty() ? "取置中: " : "取置中（受取期限 " + readable_title(deadline_text) + "）: ";
        else if (*deadline < today)
            line += "⚠️ 受取期限を過ぎています（" + month_day(*deadline) + "）: ";
        else if (*deadline == today)
            line += "⚠️ 今日が受取期限: ";
        else if (*deadline == tomorrow)
            line += "明日が受取期限: ";
        else
            line += "取置中（受取期限 " + month_day(*deadline) + "）: ";
        line += readable_title(value_of(reservation, "書名")) + card_label(value_of(reservation, "ログインID")) +
                last_known::read_at_mark(reservation);
        items.push_back({deadline,
                         1,
                         false,
                         items.size(),
                         std::move(line),
                         text::strip(value_of(reservation, "ログインID")),
                         reservation.count(last_known::READ_AT_KEY) > 0});
    }
    if (items.empty() && failed.empty())
        return {};
    // The day outranks the kind: a pickup that ended yesterday comes before a loan due today, but
    // on the same day the loan is first. Among loans of one day the refused ones lead, and input
    // order settles the rest.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.day.has_value() != b.day.has_value())
            return a.day.has_value();
        if (a.day && *a.day != *b.day)
            return *a.day < *b.day;
        if (a.kind != b.kind)
            return a.kind < b.kind;
        if (a.refused != b.refused)
            return a.refused;
        return a.order < b.order;
    });
    std::vector<std::string> lines{ATTENTION_HEADING};
    for (const auto& card : failed) {
        const std::string number = text::strip(card.card);
        // True when at least one line below comes from this card's last read; lines read in this
        // fetch do not count. The number is stripped because item.card was.
        const bool shown = std::any_of(
            items.begin(), items.end(), [&](const Item& item) { return item.from_last_read && item.card == number; });
        lines.push_back(last_known::failed_card_sentence(card, shown));
    }
    for (auto& item : items)
        lines.push_back(std::move(item.line));
    return lines;
}

calendar::RefusedLoans read_extension_refusals(const std::filesystem::path& workbook_path) {
    calendar::RefusedLoans refused;
    try {
        std::error_code ec;
        // With an error code, a failing check counts as an absent file instead of throwing.
        if (!std::filesystem::exists(workbook_path, ec))
            return refused;
        const xlsx::Workbook workbook = xlsx::read_file(workbook_path, xlsx::ReadMode::ValuesOnly);
        const xlsx::Worksheet* sheet = excel_detail::find_sheet_with_suffix(workbook, "近日返却分");
        if (!sheet)
            return refused;
        const int rows = excel_detail::last_row(*sheet);
        const int cols = excel_detail::last_column(*sheet);
        // The header is looked for in the first ten rows, so rows above it are passed over; it is
        // the first row holding both 書名 and 返却日. Columns are then found by name, not by position.
        for (int header = 1; header <= std::min(10, rows); ++header) {
            std::map<std::string, int> columns;
            for (int col = 1; col <= cols; ++col) {
                // NFKC makes full-width and half-width spellings of a heading equal. If a heading
                // occurs twice, the column further right wins.
                const std::string t =
                    text::collapse_whitespace(text::nfkc(excel_detail::cell_text(*sheet, header, col)));
                if (!t.empty())
                    columns[t] = col;
            }
            if (!columns.count("書名") || !columns.count("返却日"))
                continue;
            if (!columns.count("延長結果"))
                return refused;
            const int card_col = columns.count("ログインID") ? columns["ログインID"] : 1;
            const int title_col = columns["書名"];
            const int status_col = columns["延長結果"];
            std::string card;
            for (int row = header + 1; row <= rows; ++row) {
                const std::string v = text::strip(excel_detail::cell_text(*sheet, row, card_col));
                // An empty ID cell belongs to the card above it: with 1234, empty, 5678 down the
                // column, the first two rows count for 1234. The card must be updated before the
                // status is tested, or a card's first row would be filed under the previous one.
                if (!v.empty())
                    card = v;
                if (text::strip(excel_detail::cell_text(*sheet, row, status_col)) == "延長不可")
                    refused.insert({card, text::strip(excel_detail::cell_text(*sheet, row, title_col))});
            }
            return refused;
        }
    } catch (const std::exception&) {
        // A workbook that cannot be read has no refusals to show; the fetch reports the file
        // itself when it writes it.
        refused.clear();
    }
    return refused;
}

} // namespace shelfwise::attention
