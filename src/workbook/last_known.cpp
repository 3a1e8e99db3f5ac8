// SPDX-License-Identifier: GPL-3.0-or-later
#include "last_known.h"

#include "excel_internal.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <system_error>

#include <nlohmann/json.hpp>

#include <foundation/card_digest.h>
#include <foundation/debug_logger.h>
#include <foundation/errors.h>
#include <foundation/json_read.h>
#include <foundation/path_utils.h>
#include <foundation/text.h>
#include <platform/platform.h>

namespace shelfwise::last_known {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// load() accepts only a file whose version equals this number, so raising it makes every stored
// file count as holding nothing until the next save.
constexpr int FORMAT_VERSION = 1;

// The store never holds a card number; a digest finds the card again. The number itself is in
// the configuration already, so the digest need not resist guessing.
std::string card_key(const std::string& card) {
    return card_digest("shelfwise-card", card);
}

// Local time to the minute, such as "2025-03-07 09:05". shown_time() parses exactly this shape, so
// the two have to change together.
std::string local_minute(std::chrono::system_clock::time_point when) {
    const std::tm tm = platform::local_time(std::chrono::system_clock::to_time_t(when));
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    return buf;
}

// A record as stored: every text key but the card number and the per-fetch running number.
json stored_record(const Record& record) {
    // Starts as an object, not null, so a record with no key left to store is still written as {}.
    // read_records() skips anything that isn't an object.
    json out = json::object();
    for (const auto& [key, value] : record)
        if (key != "ログインID" && key != "冊数" && key != READ_AT_KEY)
            out[key] = value;
    return out;
}

// Reads leniently: a value that is not an array gives no records, an item that is not an object is
// skipped, and a key whose value is not text is dropped. The length check comes before each item,
// so the result never exceeds MAX_RECORDS_PER_LIST however long the stored list is.
std::vector<Record> read_records(const json& list) {
    std::vector<Record> out;
    if (!list.is_array())
        return out;
    for (const auto& item : list) {
        if (out.size() >= MAX_RECORDS_PER_LIST)
            break;
        if (!item.is_object())
            continue;
        Record record;
        for (const auto& [key, value] : item.items())
            if (value.is_string() && key != "ログインID")
                record[key] = value.get<std::string>();
        out.push_back(std::move(record));
    }
    return out;
}

// The counterpart of stored_record(): puts back the card number and adds the time of the read,
// neither of which is stored with the record. The record is taken by value, so the store's own
// copy stays without them.
Record with_card(Record record, const std::string& card, const std::string& shown) {
    record["ログインID"] = card;
    record[READ_AT_KEY] = shown;
    return record;
}

} // namespace

fs::path Store::default_path() {
    return get_data_path(FILE_NAME);
}

// Gives an empty store when the file is absent or cannot be used; no standard exception raised
// while reading or parsing gets out. Entries of the wrong type inside a well-formed file are
// passed over one by one, so the others still load.
Store Store::load(const fs::path& path) {
    Store store;
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone counts as present and
    // goes on to the read below instead of passing for a first run.
    if (!fs::exists(fs::symlink_status(path, ec)))
        return store;
    try {
        const json root = parse_json_limited<json>(platform::read_file(path, MAX_FILE_BYTES), MAX_JSON_DEPTH);
        if (!root.is_object() || root.value("version", 0) != FORMAT_VERSION)
            throw ValueError("not in the expected form");
        const auto libraries = root.find("libraries");
        if (libraries == root.end() || !libraries->is_object())
            return store;
        for (const auto& [library, cards] : libraries->items()) {
            if (!cards.is_object())
                continue;
            for (const auto& [key, value] : cards.items()) {
                if (!value.is_object())
                    continue;
                Card card;
                card.fetched_at = text_member(value, "fetched_at");
                // A missing list is replaced by an empty array, so a card stored with only a
                // failure still loads.
                card.loans = read_records(value.value("loans", json::array()));
                card.reservations = read_records(value.value("reservations", json::array()));
                // The failure is set only when a name is stored; a name that is not known becomes
                // Cause::OTHER, so the card still counts as failed.
                if (const std::string failed = text_member(value, "failed"); !failed.empty())
                    card.failed = cause_from_name(failed);
                store.libraries_[library][key] = std::move(card);
            }
        }
    } catch (const std::exception& e) {
        // A file that is not ours to read, too large, too deep or damaged holds nothing we can
        // trust; the next save replaces it.
        write_debug_log(std::string("[WARN] last known card state ignored: ") + e.what());
        // The exception may come after some cards were already filled in; clearing them keeps the
        // result either complete or empty, never half a file.
        store.libraries_.clear();
    }
    return store;
}

// Writes the whole store, replacing what the file held, so anything dropped by keep_only() or
// keep_libraries() is gone after it. Errors are not caught here and reach the caller.
void Store::save(const fs::path& path) const {
    json libraries = json::object();
    for (const auto& [library, cards] : libraries_) {
        json stored = json::object();
        for (const auto& [key, card] : cards) {
            json loans = json::array();
            for (const auto& r : card.loans)
                loans.push_back(stored_record(r));
            json reservations = json::array();
            for (const auto& r : card.reservations)
                reservations.push_back(stored_record(r));
            json value = {{"fetched_at", card.fetched_at}, {"loans", loans}, {"reservations", reservations}};
            // The key is left out when the last fetch succeeded; load() takes its absence as no
            // failure.
            if (card.failed)
                value["failed"] = cause_name(*card.failed);
            stored[key] = std::move(value);
        }
        if (!stored.empty())
            libraries[library] = std::move(stored);
    }
    const json root = {{"version", FORMAT_VERSION}, {"libraries", libraries}};
    // dump() throws on text that is not valid UTF-8. It runs before the write is called, so in
    // that case the earlier file is left untouched.
    platform::write_private_file_atomically(path, root.dump(1) + "\n");
}

// Replaces all that was known of this card, even with empty lists, since a successful read that
// finds nothing means nothing is on loan or reserved. The lists may cover several cards; only this
// card's records are taken.
void Store::record_success(const std::string& library,
                           const std::string& card,
                           const std::vector<LoanRecord>& loans,
                           const std::vector<ReservationRecord>& reservations,
                           std::chrono::system_clock::time_point when) {
    const std::string number = text::strip(card);
    auto own = [&](const std::vector<Record>& records) {
        std::vector<Record> out;
        for (const auto& r : records) {
            const auto it = r.find("ログインID");
            // Both numbers are stripped before comparing, so " 123" and "123" are the same card. A
            // record without a card number belongs to no card and is left out.
            if (it != r.end() && text::strip(it->second) == number && out.size() < MAX_RECORDS_PER_LIST)
                out.push_back(r);
        }
        return out;
    };
    Card& state = libraries_[library][card_key(card)];
    state.fetched_at = local_minute(when);
    state.loans = own(loans);
    state.reservations = own(reservations);
    state.failed.reset();
}

// Sets only the cause: the loans, reservations and fetched_at of the last good read stay, and
// last_read() goes on returning them. A card not seen before gets an entry with an empty
// fetched_at, which marks it as never read.
void Store::record_failure(const std::string& library, const std::string& card, Cause cause) {
    libraries_[library][card_key(card)].failed = cause;
}

// Forgets the cards of one library that are not in the list. Stored keys are digests, so the given
// numbers are digested first and the digests compared. An empty list removes the library
// altogether.
void Store::keep_only(const std::string& library, const std::vector<std::string>& cards) {
    const auto it = libraries_.find(library);
    if (it == libraries_.end())
        return;
    std::set<std::string> keep;
    for (const auto& card : cards)
        keep.insert(card_key(card));
    std::erase_if(it->second, [&](const auto& entry) { return keep.count(entry.first) == 0; });
    if (it->second.empty())
        libraries_.erase(it);
}

void Store::keep_libraries(const std::set<std::string>& libraries) {
    std::erase_if(libraries_, [&](const auto& entry) { return libraries.count(entry.first) == 0; });
}

// Returns nothing for an unknown card and for one that has only ever failed, whose fetched_at is
// empty. A snapshot with empty lists is different: the card was read and had nothing. Looks up
// with find, as operator[] would add entries.
std::optional<Snapshot> Store::last_read(const std::string& library, const std::string& card) const {
    const auto lib = libraries_.find(library);
    if (lib == libraries_.end())
        return std::nullopt;
    const auto it = lib->second.find(card_key(card));
    if (it == lib->second.end() || it->second.fetched_at.empty())
        return std::nullopt;
    Snapshot snapshot;
    snapshot.fetched_at = it->second.fetched_at;
    const std::string shown = shown_time(snapshot.fetched_at);
    for (const auto& r : it->second.loans)
        snapshot.loans.push_back(with_card(r, card, shown));
    for (const auto& r : it->second.reservations)
        snapshot.reservations.push_back(with_card(r, card, shown));
    return snapshot;
}

// Empty both for a card the store does not know and for one whose latest recorded fetch succeeded.
std::optional<Cause> Store::failure(const std::string& library, const std::string& card) const {
    const auto lib = libraries_.find(library);
    if (lib == libraries_.end())
        return std::nullopt;
    const auto it = lib->second.find(card_key(card));
    return it == lib->second.end() ? std::nullopt : it->second.failed;
}

// Keeps the order of the given cards and leaves out those without a failure. Each entry's last is
// empty if the card was never read, which the functions below check before using it.
std::vector<FailedCard> Store::failed_cards(const std::string& library, const std::vector<std::string>& cards) const {
    std::vector<FailedCard> out;
    for (const auto& card : cards)
        if (const auto cause = failure(library, card))
            out.push_back({card, *cause, last_read(library, card)});
    return out;
}

// These names are written to the file by save(). Changing one makes files already stored read back
// as Cause::OTHER.
std::string cause_name(Cause cause) {
    switch (cause) {
    case Cause::SIGN_IN_REFUSED:
        return "sign_in_refused";
    case Cause::SITE_NOT_ANSWERING:
        return "site_not_answering";
    case Cause::SITE_CHANGED:
        return "site_changed";
    case Cause::OTHER:
        break;
    }
    return "other";
}

Cause cause_from_name(const std::string& name) {
    // OTHER is not in the list because it is the fallback; a new cause has to be added here as
    // well as in cause_name(), or it would come back as OTHER after a reload.
    for (const Cause c : {Cause::SIGN_IN_REFUSED, Cause::SITE_NOT_ANSWERING, Cause::SITE_CHANGED})
        if (cause_name(c) == name)
            return c;
    return Cause::OTHER;
}

std::string cause_text(Cause cause) {
    switch (cause) {
    case Cause::SIGN_IN_REFUSED:
        return "サインインが拒否されました";
    case Cause::SITE_NOT_ANSWERING:
        return "図書館のサイトが応答しませんでした";
    case Cause::SITE_CHANGED:
        return "図書館のページの作りが変わった可能性があります";
    case Cause::OTHER:
        break;
    }
    return "エラーが発生しました";
}

// Turns "2025-03-07 09:05" into "3月7日 9:05". Text of any other form, or with a month, day, hour or
// minute out of range, is returned unchanged.
std::string shown_time(const std::string& fetched_at) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    char tail = 0;
    // The last %c catches anything after the minute: "2025-03-07 09:05" fills five fields, while
    // "2025-03-07 09:05:30" fills six and is refused.
    if (std::sscanf(fetched_at.c_str(), "%4d-%2d-%2d %2d:%2d%c", &year, &month, &day, &hour, &minute, &tail) != 5 ||
        month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return fetched_at;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%d月%d日 %d:%02d", month, day, hour, minute);
    return buf;
}

// Empty for a record without READ_AT_KEY, so callers can append the result to any title without
// checking first.
std::string read_at_mark(const Record& record) {
    const auto it = record.find(READ_AT_KEY);
    if (it == record.end())
        return {};
    return "（前回取得: " + it->second + "）";
}

// has_items tells whether the caller has something to list for this card. It matters only when
// there is an earlier read; without one, the sentence says that nothing can be reported.
std::string failed_card_sentence(const FailedCard& failed, bool has_items) {
    std::string line =
        "カード " + mask_user_id(failed.card) + " を取得できませんでした（" + cause_text(failed.cause) + "）。";
    if (!failed.last)
        return line + "まだ一度も取得できていないため、このカードの貸出・予約はお知らせできません。";
    if (!has_items)
        return line + "前回取得時点（" + shown_time(failed.last->fetched_at) +
               "）では対応が必要なものはありませんでした。";
    return line + "以下は前回取得時点の情報です。";
}

// Adds the earlier records behind those already in the lists. They carry READ_AT_KEY from
// last_read(), which is what lets read_at_mark() tell them apart later.
void append_last_known(const std::vector<FailedCard>& failed,
                       std::vector<LoanRecord>& loans,
                       std::vector<ReservationRecord>& reservations) {
    for (const auto& card : failed) {
        if (!card.last)
            continue;
        loans.insert(loans.end(), card.last->loans.begin(), card.last->loans.end());
        reservations.insert(reservations.end(), card.last->reservations.begin(), card.last->reservations.end());
    }
}

std::vector<std::string> due_today_titles(const std::vector<FailedCard>& failed,
                                          std::chrono::system_clock::time_point now) {
    const excel_detail::Date today = excel_detail::local_date(now);
    std::vector<std::string> titles;
    for (const auto& card : failed) {
        if (!card.last)
            continue;
        for (const auto& loan : card.last->loans) {
            const auto due = loan.find("返却日");
            const auto title = loan.find("書名");
            if (due == loan.end() || title == loan.end() || excel_detail::parse_slash_date(due->second) != today)
                continue;
            // The title is cut before the mark is added, so a long title cannot push out the time
            // of the read.
            titles.push_back(text::slice(title->second, 0, 20) + read_at_mark(loan));
        }
    }
    return titles;
}

std::vector<ReservationRecord> held_reservations(const std::vector<FailedCard>& failed) {
    std::vector<ReservationRecord> held;
    for (const auto& card : failed) {
        if (!card.last)
            continue;
        // Looks for the word anywhere in the status, so a status with more text around it still
        // counts as held.
        for (const auto& r : card.last->reservations)
            if (const auto it = r.find("予約状況"); it != r.end() && it->second.find("取置") != std::string::npos)
                held.push_back(r);
    }
    return held;
}

// Expects lists.loans to be sorted by date already and keeps it so.
void add_to_catalog(catalog::Catalog& lists, const std::vector<FailedCard>& failed) {
    auto value = [](const Record& r, const char* key) {
        const auto it = r.find(key);
        return it == r.end() ? std::string() : it->second;
    };
    for (const auto& card : failed) {
        if (!card.last)
            continue;
        const std::string number = text::strip(card.card);
        const auto same_card = [&](const auto& entry) { return text::strip(entry.card) == number; };
        // One loan or reservation of the card already in the lists is enough to skip all its
        // earlier records, so old and current entries of a card are not mixed.
        if (std::any_of(lists.loans.begin(), lists.loans.end(), same_card) ||
            std::any_of(lists.reservations.begin(), lists.reservations.end(), same_card))
            continue;
        const std::string shown = shown_time(card.last->fetched_at);
        for (const auto& loan : card.last->loans) {
            const std::string due_text = value(loan, "返却日");
            const auto due = catalog::parse_datetime(due_text);
            catalog::LoanEntry entry{value(loan, "書名"),
                                     card.card,
                                     due ? catalog::format_datetime(*due, "%Y/%m/%d") : due_text,
                                     due ? *due : catalog::LocalDateTime::max(),
                                     shown};
            // upper_bound places a loan behind those with the same date: with 3/5 and 3/10 in the
            // list, another 3/5 goes between them.
            const auto at = std::upper_bound(
                lists.loans.begin(), lists.loans.end(), entry.date, [](const auto& date, const catalog::LoanEntry& e) {
                    return date < e.date;
                });
            lists.loans.insert(at, std::move(entry));
        }
        for (const auto& r : card.last->reservations) {
            // Cancelled reservations are left out; the rest are appended in stored order, without
            // sorting.
            if (value(r, "予約状況").find("取消") != std::string::npos)
                continue;
            lists.reservations.push_back(
                {value(r, "書名"), card.card, value(r, "予約状況"), value(r, "順位"), value(r, "取置期限日"), shown});
        }
    }
}

} // namespace shelfwise::last_known
