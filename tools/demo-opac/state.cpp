// SPDX-License-Identifier: GPL-3.0-or-later
#include "state.h"

#include <stdexcept>

namespace shelfwise::demo_opac {

namespace {

using nlohmann::json;

// Turns a JSON fixture into the SiteState the demo site runs on, and turns such a state back into
// JSON for inspection. load_fixture settles the current day first, then reads the catalogue and
// then the cards, because card dates count from that day and cart ids are looked up in the
// catalogue. The small field readers treat a missing key and an explicit null alike and return a
// default. The JSON written at the end is a report, not a fixture to load again: it leaves out the
// password, for example, and gives the catalogue only as a size.
std::string text_field(const json& obj, const char* key, const std::string& fallback = "") {
    if (!obj.contains(key) || obj[key].is_null()) {
        return fallback;
    }
    // Lets a fixture write 2024 as well as "2024" for fields such as year or id. A boolean,
    // fraction, list or object reaches the string conversion below and throws.
    if (obj[key].is_number_integer()) {
        return std::to_string(obj[key].get<long long>());
    }
    return obj[key].get<std::string>();
}

// An absent or null field yields the fallback unparsed, while text that does not parse is an error
// naming the key, so a typo never turns silently into the default.
Date date_field(const json& obj, const char* key, Date today, Date fallback) {
    if (!obj.contains(key) || obj[key].is_null()) {
        return fallback;
    }
    const std::string text = obj[key].get<std::string>();
    const auto date = parse_fixture_date(text, today);
    if (!date) {
        throw std::invalid_argument(std::string("bad date in field ") + key + ": " + text);
    }
    return *date;
}

std::optional<Date> optional_date_field(const json& obj, const char* key, Date today) {
    if (!obj.contains(key) || obj[key].is_null()) {
        return std::nullopt;
    }
    // Absent and null are already handled, so the last argument only fills the parameter and is
    // not returned.
    return date_field(obj, key, today, today);
}

// The type of the fallback picks the conversion: 0 reads an int, false reads a bool. A value that
// does not convert to it throws.
template <typename T> T value_or(const json& obj, const char* key, T fallback) {
    return obj.contains(key) && !obj[key].is_null() ? obj[key].get<T>() : fallback;
}

// The index is the loan's place in the card's list and supplies a missing id: the third loan,
// index 2, becomes "L3".
Loan loan_from_json(const json& j, Date today, std::size_t index) {
    Loan l;
    l.id = text_field(j, "id", "L" + std::to_string(index + 1));
    l.title = text_field(j, "title");
    // The order matters, as the default due date counts from the lent date just read. With neither
    // given, a loan is lent 14 days ago and due today; lent 20 days ago without a due date, it is
    // 6 days overdue.
    l.lent = date_field(j, "lent", today, Date{today.days - 14});
    l.due = date_field(j, "due", today, Date{l.lent.days + 14});
    l.extensions = value_or(j, "extensions", 0);
    l.refuse = text_field(j, "refuse");
    // Rejects an unknown word at load time, where the message can quote it. An absent field passes
    // as "", which means the loan can be extended.
    if (l.refuse != "" && l.refuse != "reserved" && l.refuse != "already") {
        throw std::invalid_argument("loan refuse must be \"\", \"reserved\" or \"already\": " + l.refuse);
    }
    l.refuse_at = text_field(j, "refuse_at", "click");
    l.control = text_field(j, "control", "input");
    if (l.control != "input" && l.control != "button" && l.control != "link" && l.control != "image" &&
        l.control != "none") {
        throw std::invalid_argument("loan control must be input, button, link, image or none: " + l.control);
    }
    l.fake_success = value_or(j, "fake_success", false);
    l.vanish_after_extend = value_or(j, "vanish_after_extend", false);
    l.hide_due_after_extend = value_or(j, "hide_due_after_extend", false);
    l.title_link = value_or(j, "title_link", true);
    l.mybookshelf_link = value_or(j, "mybookshelf_link", false);
    return l;
}

// A missing id comes from the list position: the first reservation gets 900001, the third 900003.
Reservation reservation_from_json(const json& j, Date today, std::size_t index) {
    Reservation r;
    r.id = text_field(j, "id", std::to_string(900001 + index));
    r.title = text_field(j, "title");
    r.status = text_field(j, "status", "予約中");
    r.position = value_or(j, "position", 0);
    r.reserved = date_field(j, "reserved", today, Date{today.days - 7});
    // Stays empty without a date, unlike the reserved date above, which falls back to 7 days ago.
    r.pickup_deadline = optional_date_field(j, "pickup_deadline", today);
    r.deadline_format = text_field(j, "deadline_format", "ymd");
    r.place = text_field(j, "place", "中央図書館");
    r.note = text_field(j, "note");
    r.group = text_field(j, "group");
    r.title_link = value_or(j, "title_link", true);
    r.cancel_enabled = value_or(j, "cancel_enabled", true);
    r.cancel_control = text_field(j, "cancel_control", "input");
    if (r.cancel_control != "input" && r.cancel_control != "button" && r.cancel_control != "none") {
        throw std::invalid_argument("reservation cancel_control must be input, button or none: " + r.cancel_control);
    }
    r.cancel_onclick = text_field(j, "cancel_onclick");
    // Copied as raw JSON, with its contents unchecked here. Leaving the key out and writing null
    // both give a null value.
    if (j.contains("change")) {
        r.change = j["change"];
    }
    return r;
}

// Missing ids run from B10001 in list order, so inserting an entry shifts the defaults after it,
// and carts that name those ids must follow.
CatalogItem item_from_json(const json& j, std::size_t index) {
    CatalogItem i;
    i.id = text_field(j, "id", "B" + std::to_string(10001 + index));
    i.title = text_field(j, "title");
    i.series = text_field(j, "series");
    i.author = text_field(j, "author");
    i.publisher = text_field(j, "publisher");
    i.type = text_field(j, "type", "図書");
    i.year = text_field(j, "year");
    i.isbn = text_field(j, "isbn");
    i.reserve_label = text_field(j, "reserve_label", "予約");
    i.cart_label = text_field(j, "cart_label", "カートに入れる");
    i.cart_button = value_or(j, "cart_button", true);
    i.reserve_button = value_or(j, "reserve_button", true);
    i.nested = value_or(j, "nested", false);
    i.detail_actions = value_or(j, "detail_actions", true);
    return i;
}

// Expects the day already settled by load_fixture, since each date of the card is read against it.
// The card number is the one field without a default, because the card is looked up by it.
Card card_from_json(const json& j, Date today) {
    Card c;
    c.card_number = text_field(j, "card_number");
    if (c.card_number.empty()) {
        throw std::invalid_argument("every card needs a card_number");
    }
    c.password = text_field(j, "password");
    c.name = text_field(j, "name", "利用者");
    if (j.contains("loans")) {
        // Loops by index because the position feeds the default id.
        for (std::size_t i = 0; i < j["loans"].size(); ++i) {
            c.loans.push_back(loan_from_json(j["loans"][i], today, i));
        }
    }
    if (j.contains("reservations")) {
        for (std::size_t i = 0; i < j["reservations"].size(); ++i) {
            c.reservations.push_back(reservation_from_json(j["reservations"][i], today, i));
        }
    }
    if (j.contains("history")) {
        for (const auto& h : j["history"]) {
            HistoryEntry e;
            e.title = text_field(h, "title");
            e.lent = date_field(h, "lent", today, Date{today.days - 30});
            e.returned = optional_date_field(h, "returned", today);
            c.history.push_back(e);
        }
    }
    if (j.contains("cart")) {
        // Entries must be JSON strings; a bare number throws here, unlike in text_field. Whether
        // the ids exist is checked in load_fixture, which has the catalogue.
        for (const auto& id : j["cart"]) {
            c.cart.push_back(id.get<std::string>());
        }
    }
    if (j.contains("scenario")) {
        c.scenario = j["scenario"];
    }
    c.refuse_logins = value_or(j, "refuse_logins", 0);
    if (j.contains("fail_pages")) {
        // Reads an object of page name to count, so {"x": 2} stores 2 under x; a count that is not
        // a number throws.
        for (const auto& [page, n] : j["fail_pages"].items()) {
            c.fail_pages[page] = n.get<int>();
        }
    }
    return c;
}

// Reports the stored due date even for a loan whose hide_due_after_extend is set, so the report
// can differ from what the site displays.
json loan_to_json(const Loan& l) {
    return json{{"id", l.id},
                {"title", l.title},
                {"lent", format_ymd(l.lent)},
                {"due", format_ymd(l.due)},
                {"extensions", l.extensions},
                {"refuse", l.refuse},
                {"control", l.control}};
}

json reservation_to_json(const Reservation& r) {
    // The cancelled flag is worked out from the status text on each call and is not stored. Rows
    // whose visible_from_read has not been reached are listed too. Both branches of the deadline
    // are wrapped in json to give the conditional one type.
    json j{{"id", r.id},
           {"title", r.title},
           {"status", r.status},
           {"position", r.position},
           {"reserved", format_ymd(r.reserved)},
           {"pickup_deadline", r.pickup_deadline ? json(format_ymd(*r.pickup_deadline)) : json(nullptr)},
           {"group", r.group},
           {"cancelled", is_cancelled_status(r.status)},
           {"visible_from_read", r.visible_from_read}};
    return j;
}

} // namespace

// Returns null for an unknown number. The pointer leads into the cards vector, so adding or
// removing cards can invalidate it.
Card* SiteState::find_card(const std::string& card_number) {
    for (auto& c : cards) {
        if (c.card_number == card_number) {
            return &c;
        }
    }
    return nullptr;
}

const CatalogItem* SiteState::find_item(const std::string& id) const {
    for (const auto& i : catalog) {
        if (i.id == id) {
            return &i;
        }
    }
    return nullptr;
}

// Compares the whole text: "予約中" is not cancelled, and neither is "取消" with anything added that is
// not listed here.
bool is_cancelled_status(const std::string& status) {
    return status == "取消" || status == "取消済" || status == "取消済み" || status == "予約取消" ||
           status == "キャンセル";
}

// Fills a local state and returns it only when complete, so a fixture that throws leaves no
// half-loaded state with the caller.
SiteState load_fixture(const json& fixture, Date today) {
    if (!fixture.is_object()) {
        throw std::invalid_argument("the fixture must be a JSON object");
    }
    SiteState state;
    try {
        state.today = today;
        if (fixture.contains("today") && !fixture["today"].is_null()) {
            const std::string text = fixture["today"].get<std::string>();
            // The fixture's own day may itself be relative to the argument: "+1d" makes the site's
            // day the one after it. From here on state.today counts, not the parameter.
            const auto d = parse_fixture_date(text, today);
            if (!d) {
                throw std::invalid_argument("bad date in field today: " + text);
            }
            state.today = *d;
        }
        state.library_name = text_field(fixture, "library_name", state.library_name);
        if (fixture.contains("scenario")) {
            state.scenario = fixture["scenario"];
        }
        if (fixture.contains("catalog")) {
            for (std::size_t i = 0; i < fixture["catalog"].size(); ++i) {
                state.catalog.push_back(item_from_json(fixture["catalog"][i], i));
            }
        }
        if (fixture.contains("cards")) {
            for (const auto& c : fixture["cards"]) {
                Card card = card_from_json(c, state.today);
                // Must run before the card is stored, or each card would find itself and count as
                // a duplicate.
                if (state.find_card(card.card_number) != nullptr) {
                    throw std::invalid_argument("card_number given twice: " + card.card_number);
                }
                // Needs the catalogue loaded above; read in the other order, every non-empty cart
                // would be refused.
                for (const auto& id : card.cart) {
                    if (state.find_item(id) == nullptr) {
                        throw std::invalid_argument("cart of card " + card.card_number +
                                                    " names an unknown title: " + id);
                    }
                }
                state.cards.push_back(std::move(card));
            }
        }
    } catch (const json::exception& e) {
        // Gives callers a single exception type for bad input. The std::invalid_argument errors
        // thrown above are not JSON exceptions and pass through with their own messages.
        throw std::invalid_argument(std::string("malformed fixture: ") + e.what());
    }
    return state;
}

json state_to_json(const SiteState& state) {
    // Starts as an explicit array, here and for the lists below, so that an empty list is written
    // as [] and not as null.
    json cards = json::array();
    for (const auto& c : state.cards) {
        json loans = json::array();
        for (const auto& l : c.loans) {
            loans.push_back(loan_to_json(l));
        }
        json reservations = json::array();
        for (const auto& r : c.reservations) {
            reservations.push_back(reservation_to_json(r));
        }
        json history = json::array();
        for (const auto& h : c.history) {
            // Each inner pair begins with a string, which makes the JSON library build an object
            // from the braces instead of a nested array.
            history.push_back({{"title", h.title},
                               {"lent", format_ymd(h.lent)},
                               {"returned", h.returned ? json(format_ymd(*h.returned)) : json(nullptr)}});
        }
        // The scenario is the card's own part, not merged with the global one, which is reported
        // separately at the top level.
        cards.push_back({{"card_number", c.card_number},
                         {"name", c.name},
                         {"loans", loans},
                         {"reservations", reservations},
                         {"history", history},
                         {"scenario", c.scenario},
                         {"refuse_logins", c.refuse_logins},
                         {"fail_pages", c.fail_pages},
                         {"login_count", c.login_count},
                         {"refused_login_count", c.refused_login_count},
                         {"cart", c.cart},
                         {"events", c.events},
                         {"cart_additions", c.cart_additions},
                         {"applications", c.applications},
                         {"cancellations", c.cancellations},
                         {"page_reads", c.page_reads}});
    }
    json log = json::array();
    for (const auto& r : state.request_log) {
        log.push_back({{"method", r.method}, {"path", r.path}, {"page", r.page}, {"card", r.card}});
    }
    return json{{"today", format_ymd(state.today)},
                {"library_name", state.library_name},
                {"scenario", state.scenario},
                {"cards", cards},
                {"catalog_size", state.catalog.size()},
                {"request_counts", state.request_counts},
                {"request_log", log}};
}

} // namespace shelfwise::demo_opac
