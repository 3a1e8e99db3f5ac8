// SPDX-License-Identifier: GPL-3.0-or-later
#include "library_calendar.h"

#include "excel_internal.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string_view>

#include <foundation/card_digest.h>
#include <foundation/debug_logger.h>
#include <foundation/text.h>
#include <manager/library_catalog.h>
#include <platform/platform.h>
#include <workbook/last_known.h>

namespace shelfwise::calendar {

namespace {

namespace ch = std::chrono;
using excel_detail::Date;

// Counts octets, not characters, and leaves out the CRLF. The blank that opens a continuation line
// counts towards it.
constexpr std::size_t MAX_LINE_OCTETS = 75;

// A missing key reads as an empty string, so a record without the column and one with a blank cell
// are treated alike.
std::string value_of(const Record& record, const char* key) {
    const auto it = record.find(key);
    return it == record.end() ? std::string() : it->second;
}

// The site writes dates as year/month/day; a workbook edited by hand may hold "2024-05-20".
std::optional<Date> read_date(const std::string& value) {
    // The site's own form is tried first. Only when it does not read is the value parsed as a date
    // and time, of which just the day is kept.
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

std::string two(int n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

std::string ical_date(const Date& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", d.year, d.month, d.day);
    return buf;
}

std::string shown_date(const Date& d) {
    return std::to_string(d.year) + "/" + two(d.month) + "/" + two(d.day);
}

// The system clock counts from the epoch in UTC, so the trailing Z is right without any time zone
// conversion. 09:05:07 UTC on 20 May 2024 gives 20240520T090507Z.
std::string utc_stamp(ch::system_clock::time_point now) {
    const auto seconds = ch::floor<ch::seconds>(now);
    const auto day = ch::floor<ch::days>(seconds);
    const ch::year_month_day ymd{day};
    // What is left after taking off midnight is the time of day. Flooring, unlike a plain cast,
    // also keeps it from going negative for times before 1970.
    const ch::hh_mm_ss<ch::seconds> t{seconds - day};
    char buf[32];
    std::snprintf(buf,
                  sizeof buf,
                  "%04d%02u%02uT%02d%02d%02dZ",
                  static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()),
                  static_cast<int>(t.hours().count()),
                  static_cast<int>(t.minutes().count()),
                  static_cast<int>(t.seconds().count()));
    return buf;
}

// A title as one line of text: a title with stray breaks or tabs must not break the line
// structure of a description, and the same book must give the same UID whatever its spacing.
std::string one_line(const std::string& value) {
    std::string cleaned = text::sanitize_utf8(value);
    for (char& c : cleaned) {
        const auto u = static_cast<unsigned char>(c);
        // Working byte by byte cannot damage a Japanese character: every byte of a multi-byte
        // UTF-8 sequence is 0x80 or above. Controls become blanks before the collapse, so "A\tB"
        // and "A  B" both end as "A B".
        if (u < 0x20 || u == 0x7F)
            c = ' ';
    }
    return text::collapse_whitespace(cleaned);
}

// The kind and the day stand readable in the UID, while library and title go in only through the
// digest. Changing the key's layout gives every event a new UID, and calendars that already hold
// the events would no longer match them.
std::string uid_for(const std::string& library_name, const char* kind, const Date& day, const std::string& title) {
    // The separator keeps neighbouring parts from running together. It cannot occur inside library
    // or title, because both callers pass text that one_line has cleared of control characters.
    const std::string key = library_name + '\x1f' + kind + '\x1f' + ical_date(day) + '\x1f' + title;
    return std::string(kind) + "-" + ical_date(day) + "-" + short_digest(key) + "@shelfwise";
}

struct DueBook {
    std::string title;
    std::string card;
    bool refused = false;
    std::string mark; // when the book is known from its card's last read only
};

// One event's worth of reservations: the same cleaned title and the same deadline, with each card
// listed once in the order it was met.
struct Pickup {
    std::string title;
    std::vector<std::string> cards;
    std::string mark;
};

// Builds one bullet of a description: title, masked cards in brackets, last-read mark, then the
// note that the book must go back. The full card number never reaches the calendar file, only what
// mask_user_id gives.
std::string
book_line(const std::string& title, const std::vector<std::string>& cards, bool refused, const std::string& mark) {
    std::string line = "・" + title;
    std::string masked;
    for (const auto& card : cards) {
        const std::string m = mask_user_id(card);
        // A card that masks to nothing adds no separator, and when no card is left the brackets
        // are dropped too.
        if (m.empty())
            continue;
        masked += (masked.empty() ? "" : "、") + m;
    }
    if (!masked.empty())
        line += "（" + masked + "）";
    line += mark;
    if (refused)
        line += "　※延長不可・要返却";
    return line;
}

// TEXT escaping of a value that is valid UTF-8 already (every part of the file has been through
// one_line or the text functions, which never give invalid sequences).
std::string escape_valid_text(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 16);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case ';':
            out += "\\;";
            break;
        case ',':
            out += "\\,";
            break;
        case '\r':
            // CRLF is one line break, so its second half is skipped here and gives a single \n. A
            // lone CR gives one as well.
            if (i + 1 < value.size() && value[i + 1] == '\n')
                ++i;
            out += "\\n";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            // The cast matters: where char is signed, the bytes of Japanese text are negative and
            // would pass as control characters, turning each into a blank.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                out += ' ';
            else
                out += c;
        }
    }
    return out;
}

// Collects the file's content lines, each folded as it is added. Values given to line go out
// unescaped, so it suits only dates, UIDs and fixed keywords; anything holding a title or library
// name must go through text.
class Writer {
public:
    void line(const std::string& name, const std::string& value) { out_ += fold_line(name + ":" + value); }
    void text(const std::string& name, const std::string& value) { line(name, escape_valid_text(value)); }
    // Moves the text out, so this is the last call on a Writer.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

void write_event(Writer& w,
                 const std::string& uid,
                 const std::string& stamp,
                 const Date& day,
                 const std::string& summary,
                 const std::string& description,
                 const std::string& reminder) {
    w.line("BEGIN", "VEVENT");
    w.line("UID", uid);
    w.line("DTSTAMP", stamp);
    w.line("LAST-MODIFIED", stamp);
    w.line("DTSTART;VALUE=DATE", ical_date(day));
    // The end date of an all-day event is exclusive: a book due on 20 May starts on the 20th and
    // ends on the 21st, which shows as one day.
    w.line("DTEND;VALUE=DATE", ical_date(excel_detail::add_days(day, 1)));
    w.text("SUMMARY", summary);
    w.text("DESCRIPTION", description);
    // Keeps the event from marking the family's day as busy.
    w.line("TRANSP", "TRANSPARENT");
    w.line("BEGIN", "VALARM");
    w.line("ACTION", "DISPLAY");
    // Six hours before the start of the day: 18:00 the evening before.
    w.line("TRIGGER;RELATED=START", "-PT6H");
    // The reminder texts passed in say 明日, which holds only while the alarm goes off on the
    // evening before. Change the trigger and the wording together.
    w.text("DESCRIPTION", reminder);
    w.line("END", "VALARM");
    w.line("END", "VEVENT");
}

} // namespace

std::string calendar_filename_for_library(const std::string& library_name) {
    std::string name = ExcelManager::filename_for_library(library_name);
    const std::string workbook_suffix = ExcelManager::DEFAULT_FILENAME;
    // The size is checked first because the unsigned subtraction would otherwise wrap and compare
    // would throw. A name without the workbook's ending is kept whole and the calendar's name is
    // added to it.
    if (name.size() >= workbook_suffix.size() &&
        name.compare(name.size() - workbook_suffix.size(), workbook_suffix.size(), workbook_suffix) == 0)
        name.resize(name.size() - workbook_suffix.size());
    return name + CALENDAR_FILENAME;
}

std::filesystem::path calendar_path(const std::filesystem::path& workbook_path, const std::string& library_name) {
    // A path made straight from a std::string is read in the platform's narrow encoding, which on
    // Windows need not be UTF-8, so a Japanese library name needs the conversion.
    return workbook_path.parent_path() / excel_detail::path_from_utf8(calendar_filename_for_library(library_name));
}

std::string escape_text(const std::string& value) {
    return escape_valid_text(text::sanitize_utf8(value));
}

std::string fold_line(const std::string& line) {
    std::string out;
    out.reserve(line.size() + line.size() / 64 * 3 + 2);
    std::size_t start = 0; // first octet not yet copied
    std::size_t used = 0;  // octets on the current physical line
    std::size_t i = 0;
    while (i < line.size()) {
        // The octets of one character stay together: the lead byte tells how many follow.
        const auto lead = static_cast<unsigned char>(line[i]);
        // A stray continuation byte counts as a character of its own, and the next line cuts a
        // sequence that runs past the end, so i never passes the line's size.
        std::size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        n = std::min(n, line.size() - i);
        // The break goes before the character that would not fit. "SUMMARY:" takes 8 octets and 22
        // three-octet characters bring the line to 74, so the 23rd starts the next line.
        if (used + n > MAX_LINE_OCTETS) {
            out.append(line, start, i - start);
            out += "\r\n ";
            start = i;
            // The blank just written already uses one octet, leaving 74 for text.
            used = 1;
        }
        used += n;
        i += n;
    }
    // Copies what follows the last break. An empty line comes out as CRLF alone.
    out.append(line, start, line.size() - start);
    out += "\r\n";
    return out;
}

std::string build_library_calendar(const std::string& library_name,
                                   const std::vector<LoanRecord>& loans,
                                   const std::vector<ReservationRecord>& reservations,
                                   const RefusedLoans& refused,
                                   std::chrono::system_clock::time_point now) {
    // Grouping by day makes one event of all loans due together, and the map writes the events in
    // day order whatever the order of the records.
    std::map<Date, std::vector<DueBook>> due_days;
    for (const auto& loan : loans) {
        const auto day = read_date(value_of(loan, "返却日"));
        if (!day)
            continue;
        const std::string raw_title = value_of(loan, "書名");
        const std::string card = text::strip(value_of(loan, "ログインID"));
        // Looked up with the title only stripped, as the loan sheet holds it. The one_line form
        // may differ in inner spacing and would miss the entry.
        const bool was_refused = refused.count({card, text::strip(raw_title)}) > 0;
        due_days[*day].push_back({one_line(raw_title), card, was_refused, last_known::read_at_mark(loan)});
    }
    // One event per title and day: the same book held for two cards is one trip to the library.
    std::map<std::pair<Date, std::string>, Pickup> pickups;
    for (const auto& reservation : reservations) {
        if (!catalog::is_ready_for_pickup(value_of(reservation, "予約状況")))
            continue;
        const auto day = read_date(value_of(reservation, "取置期限日"));
        if (!day)
            continue;
        const std::string title = one_line(value_of(reservation, "書名"));
        // The first reservation for a day and title creates the entry and later ones join it. The
        // key uses the cleaned title, so copies that differ only in spacing still meet.
        Pickup& pickup = pickups[{*day, title}];
        pickup.title = title;
        const std::string card = text::strip(value_of(reservation, "ログインID"));
        if (std::find(pickup.cards.begin(), pickup.cards.end(), card) == pickup.cards.end())
            pickup.cards.push_back(card);
        // A pickup has one mark for all its cards, the first that is not empty.
        if (pickup.mark.empty())
            pickup.mark = last_known::read_at_mark(reservation);
    }

    // Cleaned once and used for both the prefix and the UIDs, so stray spacing in the name does
    // not change an event's identity.
    const std::string library = one_line(library_name);
    const std::string prefix = library.empty() ? std::string() : "【" + library + "】";
    const std::string stamp = utc_stamp(now);
    Writer w;
    w.line("BEGIN", "VCALENDAR");
    w.line("VERSION", "2.0");
    w.line("PRODID", "-//Shelfwise//Library Calendar//JA");
    w.line("CALSCALE", "GREGORIAN");
    w.line("METHOD", "PUBLISH");
    w.text("X-WR-CALNAME", prefix + "図書館の期限");

    for (auto& [day, books] : due_days) {
        // Books that cannot be extended come first, then the rest by card. The stable sort keeps a
        // card's books in the order of the loan records.
        std::stable_sort(books.begin(), books.end(), [](const DueBook& a, const DueBook& b) {
            if (a.refused != b.refused)
                return a.refused;
            return a.card < b.card;
        });
        const std::string count = std::to_string(books.size()) + "冊";
        std::string description = prefix + "返却期限 " + shown_date(day) + "（" + count + "）";
        for (const auto& book : books)
            description += "\n" + book_line(book.title, {book.card}, book.refused, book.mark);
        // The title is left empty because a day has just one due event. Its UID thus stays the
        // same when a book is added or returned, and only the count and the list change.
        write_event(w,
                    uid_for(library, "due", day, ""),
                    stamp,
                    day,
                    "返却期限 " + count,
                    description,
                    "明日が返却期限です（" + count + "）");
    }
    for (const auto& [key, pickup] : pickups) {
        const Date& day = key.first;
        const std::string description = prefix + "取置中の予約（受取期限 " + shown_date(day) + "）\n" +
                                        book_line(pickup.title, pickup.cards, false, pickup.mark);
        // The cards are not part of the UID, so a second card joining the pickup updates the same
        // event.
        write_event(w,
                    uid_for(library, "pickup", day, pickup.title),
                    stamp,
                    day,
                    "取置期限 " + pickup.title,
                    description,
                    "明日が取置期限です: " + pickup.title);
    }
    w.line("END", "VCALENDAR");
    return w.take();
}

std::filesystem::path write_library_calendar(const std::filesystem::path& workbook_path,
                                             const std::string& library_name,
                                             const std::vector<LoanRecord>& loans,
                                             const std::vector<ReservationRecord>& reservations,
                                             const RefusedLoans& refused,
                                             std::chrono::system_clock::time_point now) {
    const std::filesystem::path path = calendar_path(workbook_path, library_name);
    // The whole text is built before the write begins, so an error while building leaves an
    // existing calendar file as it was.
    platform::write_private_file_atomically(path,
                                            build_library_calendar(library_name, loans, reservations, refused, now));
    return path;
}

} // namespace shelfwise::calendar
