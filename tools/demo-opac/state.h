// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dates.h"

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace shelfwise::demo_opac {

// One borrowed item of a card.
struct Loan {
    std::string id; // the site's loan code, used by the extension forms
    std::string title;
    Date lent;
    Date due;
    int extensions = 0;
    // Why the site refuses to extend: "" (it extends), "reserved" (another user waits for it)
    // or "already" (extended before; also reached through the scenario's max_extensions).
    std::string refuse;
    std::string refuse_at = "click";  // click | confirm: where the refusal is shown
    std::string control = "input";    // input | button | link | image | none
    bool fake_success = false;        // the site says "延長しました" but the due date stays
    bool vanish_after_extend = false; // the row is gone from the list after an extension
    // Once extended here, the site shows no due date for it: the result page says only
    // "延長しました。" and the list's 返却期限日 cell reads "延長手続中".
    bool hide_due_after_extend = false;
    bool extended_here = false;    // an extension of this fixture load moved the due date
    bool title_link = true;        // the title cell is a link to the detail page
    bool mybookshelf_link = false; // an extra "マイ本棚へ" link cell after the title
};

// One reservation of a card, in list order. A status of "取消", "取消済", "取消済み", "予約取消"
// or "キャンセル" marks a row that the list still shows but that no longer counts.
struct Reservation {
    std::string id; // the site's reservation number (data-yoycod)
    std::string title;
    std::string status = "予約中";
    int position = 0; // queue position; 0 shows an empty cell
    Date reserved;
    std::optional<Date> pickup_deadline;
    std::string deadline_format = "ymd"; // ymd | md
    std::string place = "中央図書館";
    std::string note;  // free text in the last column
    std::string group; // reservations with the same group form one ordered set, drawn with ┌│└
    bool title_link = true;
    bool cancel_enabled = true;
    std::string cancel_control = "input"; // input | button | none: the row's 取消 control
    std::string cancel_onclick;           // replaces the control's yoykCancel('ID') (a faulty site)
    // {"after_read": N, "title", "group", "status", "cancel_enabled", "remove"}: from the card's
    // (N+1)th read of the reservation list on, the row has these values (or is gone).
    nlohmann::json change;
    // The list shows the row from this read of the card's reservation list on (0: always), so
    // that a site slow to reflect a new reservation can be played.
    long visible_from_read = 0;
};

struct HistoryEntry {
    std::string title;
    Date lent;
    std::optional<Date> returned;
};

// One title of the catalogue, as the search result and detail pages show it.
struct CatalogItem {
    std::string id; // bibliographic id (bibid)
    std::string title;
    std::string series; // 叢書 / label, e.g. "ジャンプコミックス"
    std::string author;
    std::string publisher;
    std::string type = "図書";
    std::string year;
    std::string isbn; // as the detail page shows it (hyphens kept); empty for none. Rows show it only with the scenario's isbn_in_rows.
    // Row button labels on the result list; an empty label gives an image button without any
    // readable text.
    std::string reserve_label = "予約";
    std::string cart_label = "カートに入れる";
    bool cart_button = true;    // the result row has a cart control
    bool reserve_button = true; // the result row has a reservation control
    bool nested = false;        // the result row is drawn as a table nested in a one-cell row
    bool detail_actions = true; // the detail page shows its reserve and cart buttons
};

// A card and everything the site keeps for it, plus counters the admin state exposes.
struct Card {
    std::string card_number;
    std::string password;
    std::string name;
    std::vector<Loan> loans;
    std::vector<Reservation> reservations;
    std::vector<HistoryEntry> history;
    std::vector<std::string> cart;                      // catalogue ids put into the reservation cart, in order
    nlohmann::json scenario = nlohmann::json::object(); // overlays the global scenario once signed in

    // Failures still to come: the next `refuse_logins` sign-ins are refused, and the next
    // fail_pages[page] requests of that page answer with a system-error page.
    int refuse_logins = 0;
    std::map<std::string, int> fail_pages;

    int login_count = 0;
    int refused_login_count = 0;
    std::vector<nlohmann::json> events; // extension requests and their outcomes, in order

    // Every cart addition and every reservation application the site received, in arrival order
    // and never cut short (unlike the request log), so that a test can prove what was pressed.
    std::vector<nlohmann::json> cart_additions;
    std::vector<nlohmann::json> applications;
    std::vector<nlohmann::json> cancellations; // every cancellation request, applied or not
    // Requests of each page by this card since the fixture was loaded, failed ones included.
    std::map<std::string, long> page_reads;
};

struct RequestRecord {
    std::string method;
    std::string path;
    std::string page;
    std::string card; // signed-in card, or empty
};

// The whole site. Guarded by the server's mutex; pages read it under that lock.
struct SiteState {
    Date today;
    std::string library_name = "デモ市立図書館";
    nlohmann::json scenario = nlohmann::json::object();
    std::vector<Card> cards;
    std::vector<CatalogItem> catalog;

    std::map<std::string, int> request_counts; // page id -> requests served
    std::deque<RequestRecord> request_log;     // the latest requests, oldest first
    long last_seq = 0;                         // numbers the ledger entries of all cards in one order

    Card* find_card(const std::string& card_number);
    long next_seq() { return ++last_seq; }
    const CatalogItem* find_item(const std::string& id) const;
};

// Builds the state from a fixture (see the README for the schema). `today` anchors relative
// dates such as "+1d"; a fixture's own "today" wins when present. Throws std::invalid_argument
// with the offending field on malformed input.
SiteState load_fixture(const nlohmann::json& fixture, Date today);

// True for the status texts that mark a cancelled reservation.
bool is_cancelled_status(const std::string& status);

// The state as JSON for GET /__admin/state: dates as "yyyy/mm/dd".
nlohmann::json state_to_json(const SiteState& state);

} // namespace shelfwise::demo_opac
