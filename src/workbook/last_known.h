// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What each card showed the last time it was read. The loan and reservation sheets hold only the
// cards that succeeded in the latest fetch, so a card whose sign-in failed today would vanish from
// everything the family looks at, its book due today included. The program's own outputs (the
// calendar, the "what to do now" lines, the result mail and the manager window) fall back to the
// card's last successful read instead, marked with when that was.
//
// The store is one owner-only JSON file in the data folder, replaced atomically. It holds no
// password and no card number: a card is found by a digest of its number, and the records lose
// their ログインID on the way in and get it back from the caller on the way out. Nothing of it is
// ever written into the workbook's sheets.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <manager/library_catalog.h>
#include <workbook/excel_manager.h>

namespace shelfwise::last_known {

// Why a card could not be read in a fetch; the advice given to the family depends on it.
enum class Cause {
    SIGN_IN_REFUSED,    // the site refused the card number or password
    SITE_NOT_ANSWERING, // the site could not be reached or did not answer in time
    SITE_CHANGED,       // a signed-in list no longer looks as the program reads it
    OTHER,
};

inline constexpr const char* FILE_NAME = "last_known_cards.json";
// Far above what any household's cards hold (a card's lists are a few dozen rows); a larger file
// is not ours and is ignored rather than read into memory.
inline constexpr std::size_t MAX_FILE_BYTES = 4 * 1024 * 1024;
inline constexpr int MAX_JSON_DEPTH = 8;
inline constexpr std::size_t MAX_RECORDS_PER_LIST = 2000;

// The key a last-known record carries beside the site's keys: when its card was last read, as
// "1月3日 9:00". Records without it are from this fetch.
inline constexpr const char* READ_AT_KEY = "前回取得";

// One card's last successful read. The records carry ログインID (the caller's card number) and
// READ_AT_KEY.
struct Snapshot {
    std::string fetched_at; // local time "%Y-%m-%d %H:%M"
    std::vector<LoanRecord> loans;
    std::vector<ReservationRecord> reservations;
};

// A card that failed in this fetch, as the outputs show it.
struct FailedCard {
    std::string card; // card number
    Cause cause = Cause::OTHER;
    std::optional<Snapshot> last; // absent: the card was never read successfully
};

// The store's content. Not safe for concurrent use; runs that write it hold the run lock.
class Store {
public:
    // The file in the data folder.
    static std::filesystem::path default_path();

    // Reads the file. A missing file gives an empty store; a file that is not a regular file, is
    // larger than MAX_FILE_BYTES, nested deeper than MAX_JSON_DEPTH or not in this form is
    // ignored (one debug line) and replaced at the next save.
    static Store load(const std::filesystem::path& path);
    // Writes owner-only and atomically; throws the file system's error.
    void save(const std::filesystem::path& path) const;

    // After a successful read of the card: its lists (records of other cards are left out) and
    // the time of the read. Clears a recorded failure.
    void record_success(const std::string& library,
                        const std::string& card,
                        const std::vector<LoanRecord>& loans,
                        const std::vector<ReservationRecord>& reservations,
                        std::chrono::system_clock::time_point when);
    // After a failed read: the last successful read stays, marked as failed since then.
    void record_failure(const std::string& library, const std::string& card, Cause cause);
    // Forgets every card of the library that is not among cards, and every library whose name is
    // not among libraries (deleted cards and profiles leave nothing behind).
    void keep_only(const std::string& library, const std::vector<std::string>& cards);
    void keep_libraries(const std::set<std::string>& libraries);

    // The card's last successful read, or absent.
    std::optional<Snapshot> last_read(const std::string& library, const std::string& card) const;
    // The cause of the card's failure when its latest fetch failed, else absent.
    std::optional<Cause> failure(const std::string& library, const std::string& card) const;
    // Cards of the list whose latest fetch failed, in the list's order.
    std::vector<FailedCard> failed_cards(const std::string& library, const std::vector<std::string>& cards) const;

private:
    struct Card {
        std::string fetched_at;
        std::vector<Record> loans;
        std::vector<Record> reservations;
        std::optional<Cause> failed;
    };
    // library -> card digest -> state
    std::map<std::string, std::map<std::string, Card>> libraries_;
};

// The stored name of a cause and back (unknown names read as OTHER).
std::string cause_name(Cause cause);
Cause cause_from_name(const std::string& name);

// The reason in the sentence naming a failed card, e.g. "サインインが拒否されました".
std::string cause_text(Cause cause);

// "（前回取得: 1月3日 9:00）" for a last-known record, empty for a current one.
std::string read_at_mark(const Record& record);
// "1月3日 9:00" from "2027-01-03 09:00"; the text itself when it does not read.
std::string shown_time(const std::string& fetched_at);

// The sentence that opens "what to do now" for a failed card: "カード ***0047 を取得できませんでし
// た（理由）。" and what follows from it (its last read follows, or there is none).
std::string failed_card_sentence(const FailedCard& failed, bool has_items);

// The records of this fetch with those of the failed cards' last reads appended (each failed card's
// loans, then its reservations), for the outputs that show what is due.
void append_last_known(const std::vector<FailedCard>& failed,
                       std::vector<LoanRecord>& loans,
                       std::vector<ReservationRecord>& reservations);

// The result mail's lists from the failed cards' last reads, as the workbook update gives them for
// this fetch: titles of loans due on now's local date cut to 20 characters (each followed by its
// mark), and reservations whose 予約状況 contains 取置 (still carrying READ_AT_KEY).
std::vector<std::string> due_today_titles(const std::vector<FailedCard>& failed,
                                          std::chrono::system_clock::time_point now);
std::vector<ReservationRecord> held_reservations(const std::vector<FailedCard>& failed);

// The failed cards' last reads as rows of the manager window's lists, with read_at set: loans
// among the workbook's by due date, reservations after them. A card the catalog has rows of is
// left out: the workbook is newer than a store that could not be saved.
void add_to_catalog(catalog::Catalog& catalog, const std::vector<FailedCard>& failed);

} // namespace shelfwise::last_known
