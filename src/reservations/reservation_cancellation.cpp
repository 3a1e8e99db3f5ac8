// SPDX-License-Identifier: GPL-3.0-or-later
// reservation_cancellation: the two stages. Preparation signs in and reads; execution presses,
// trusting nothing from preparation but the numbers and titles: each press is preceded by a fresh
// read of the list and followed by another, and only the second read decides the outcome.

#include "reservation_cancellation.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include <browser/browser.h>
#include <foundation/debug_logger.h>
#include <foundation/errors.h>
#include <foundation/text.h>
#include <site/page_controls.h>
#include <site/scraper.h>

namespace shelfwise {

using nlohmann::json;

namespace {

// A press that leads nowhere (a dismissed confirm box, a site that ignores it) is waited out for
// this long before the list is read again; scaled for tests by the reservation timing.
constexpr int PRESS_SETTLE_MS = 10000;
// Once the press has brought a new document, how long its DOM content may take.
constexpr int NEXT_DOCUMENT_MS = 15000;
constexpr int POLL_MS = 20;
constexpr int CANCEL_PAGE_TIMEOUT_MS = 30000;

const char* const LIST_CONTROL_SELECTOR = "input[onclick*=\"yoykCancel\"], button[onclick*=\"yoykCancel\"]";
const char* const FORM_BUTTON_SELECTOR =
    "button, input[type=\"submit\"], input[type=\"button\"], input[type=\"image\"], [role=\"button\"]";

struct KnownCard {
    std::string number;
    json card;
    int position = 0;
};

void emit(const LogCallback& log, const std::string& line) {
    try {
        if (log) {
            log(line);
        } else {
            std::cout << line << std::endl;
        }
    } catch (...) {
    }
}

std::string trimmed_card_number(const json& card) {
    if (!card.is_object()) {
        return {};
    }
    const auto it = card.find("card_number");
    return it != card.end() && it->is_string() ? text::strip(it->get<std::string>()) : std::string();
}

// The cards by trimmed number in list order; a repeated number keeps its first entry.
std::vector<KnownCard> known_cards(const json& cards) {
    std::vector<KnownCard> known;
    if (!cards.is_array()) {
        return known;
    }
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const std::string number = trimmed_card_number(cards[i]);
        const bool repeated =
            std::any_of(known.begin(), known.end(), [&](const KnownCard& k) { return k.number == number; });
        if (!number.empty() && !repeated) {
            known.push_back({number, cards[i], static_cast<int>(i)});
        }
    }
    return known;
}

const KnownCard* find_card(const std::vector<KnownCard>& known, const std::string& number) {
    const std::string wanted = text::strip(number);
    for (const auto& k : known) {
        if (k.number == wanted) {
            return &k;
        }
    }
    return nullptr;
}

std::string last_four(const std::string& number) {
    return text::length(number) <= 4 ? number : text::slice_from(number, -4);
}

// One context and page for a card, closed whatever happens.
class CardSession {
public:
    CardSession(browser::Browser& run_browser) {
        context_ = run_browser.new_context({FETCH_USER_AGENT, CANCEL_PAGE_TIMEOUT_MS});
        page_ = context_->new_page();
        page_->set_default_timeout(CANCEL_PAGE_TIMEOUT_MS);
    }
    ~CardSession() {
        try {
            if (page_) {
                page_->close();
            }
            page_.reset();
            if (context_) {
                context_->close();
            }
        } catch (...) {
        }
    }
    CardSession(const CardSession&) = delete;
    CardSession& operator=(const CardSession&) = delete;
    browser::Page& page() { return *page_; }

private:
    std::unique_ptr<browser::BrowserContext> context_;
    std::unique_ptr<browser::Page> page_;
};

std::unique_ptr<browser::Browser> start_browser(OPACScraper& scraper, const LogCallback& log) {
    const BrowserSetup setup = browser_setup_from_config(scraper.config());
    if (!ensure_browser_installed(log, setup)) {
        throw AppError(BROWSER_INSTALL_FAILED_MESSAGE);
    }
    return scraper.launch_run_browser(true);
}

void close_browser(std::unique_ptr<browser::Browser>& run_browser) {
    try {
        if (run_browser) {
            run_browser->close();
        }
    } catch (...) {
    }
    run_browser.reset();
}

// ---- pressing ---------------------------------------------------------------------------------

// The document shown now: its time origin (a new document has a new one), whether its DOM content
// is loaded, and whether it has started to leave since watch_departure() marked it.
struct DocumentState {
    std::string origin; // empty while the page is between documents
    bool ready = false;
    bool leaving = false;
};

DocumentState document_state(browser::Page& page) {
    static const std::string script = R"JS(() => ({
  origin: String(performance.timeOrigin),
  ready: document.readyState !== 'loading',
  leaving: window.__shelfwiseCancelLeaving === true,
}))JS";
    try {
        const json state = page.evaluate(script, nullptr, 3000);
        if (state.is_object()) {
            return {state.value("origin", std::string()), state.value("ready", false), state.value("leaving", false)};
        }
    } catch (const std::exception&) {
        // the page is moving on; not readable yet
    }
    return {};
}

// Marks the current document so that a navigation the press starts is seen at once, long before
// the next document arrives; answers the document's time origin.
std::string watch_departure(browser::Page& page) {
    static const std::string script = R"JS(() => {
  const leave = () => { window.__shelfwiseCancelLeaving = true; };
  window.__shelfwiseCancelLeaving = false;
  window.addEventListener('beforeunload', leave);
  if (window.navigation && window.navigation.addEventListener) window.navigation.addEventListener('navigate', leave);
  return String(performance.timeOrigin);
})JS";
    const json origin = page.evaluate(script, nullptr, 3000);
    return origin.is_string() ? origin.get<std::string>() : std::string();
}

// After a press: waits until another document has its DOM content. A press that led nowhere (a
// dismissed confirm box, a site that ignores it) is waited out for `settle_ms`; once the page has
// started to leave, the next document gets the full load time. Running out is no failure: the
// next read of the list decides.
void wait_after_press(browser::Page& page, const std::string& before, int settle_ms) {
    using clock = std::chrono::steady_clock;
    const auto settle_deadline = clock::now() + std::chrono::milliseconds(settle_ms);
    const auto load_deadline = clock::now() + std::chrono::milliseconds(NEXT_DOCUMENT_MS);
    bool moving = false;
    while (true) {
        const DocumentState now = document_state(page);
        if (!now.origin.empty() && now.origin != before) {
            if (now.ready) {
                return;
            }
            moving = true;
        }
        moving = moving || now.origin.empty() || now.leaving;
        if (clock::now() >= (moving ? load_deadline : settle_deadline)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
    }
}

void click_control(const browser::Locator& control) {
    try {
        control.click();
    } catch (const std::exception& e) {
        // the page moving on under the click is the expected outcome
        if (!SiteSession::_is_page_transition_error(e)) {
            throw;
        }
    }
}

// The index, among the page's yoykCancel controls, of the one inside the row with this number;
// -1 unless that row has exactly one.
int list_control_index(browser::Page& page, const std::string& number) {
    static const std::string script = R"JS((arg) => {
  const rows = [...document.querySelectorAll('tr[data-yoycod]')].filter((tr) => tr.getAttribute('data-yoycod') === arg.number);
  if (rows.length !== 1) return -1;
  const all = [...document.querySelectorAll(arg.selector)];
  const inside = [];
  all.forEach((el, i) => { if (rows[0].contains(el)) inside.push(i); });
  return inside.length === 1 ? inside[0] : -1;
})JS";
    const json index = page.evaluate(script, json{{"number", number}, {"selector", LIST_CONTROL_SELECTOR}});
    return index.is_number_integer() ? index.get<int>() : -1;
}

// On a confirmation page: the index, among the page's buttons, of the one final button of the one
// form that holds this reservation number; -1 when the page is not that unambiguous.
int confirmation_button_index(browser::Page& page, const std::string& number) {
    static const std::string script = R"JS((arg) => {
  const forms = [...document.querySelectorAll('form')].filter((f) =>
    [...f.querySelectorAll('input[name="yoycod"]')].some((input) => input.value === arg.number));
  if (forms.length !== 1) return -1;
  const squeeze = (s) => String(s || '').replace(/\s+/g, ' ').trim();
  const nameOf = (el) => {
    const label = el.getAttribute('aria-label');
    if (label !== null && squeeze(label) !== '') return squeeze(label);
    if (el.tagName === 'INPUT') {
      return squeeze((el.type || '').toLowerCase() === 'image' ? el.getAttribute('alt') : el.value);
    }
    return squeeze(el.innerText || el.textContent);
  };
  const named = [];
  [...document.querySelectorAll(arg.selector)].forEach((el, i) => {
    if (forms[0].contains(el) && arg.names.includes(nameOf(el))) named.push(i);
  });
  return named.length === 1 ? named[0] : -1;
})JS";
    const json index = page.evaluate(
        script, json{{"number", number}, {"selector", FORM_BUTTON_SELECTOR}, {"names", CANCEL_CONFIRM_BUTTON_NAMES}});
    return index.is_number_integer() ? index.get<int>() : -1;
}

std::string page_text(browser::Page& page) {
    try {
        return page.body_text(5000);
    } catch (const std::exception&) {
        return {};
    }
}

// Whether the control found for this reservation is still the one the page shows for it, read
// back by the rule every press follows: the choice is bound to the number, and a page that moved
// it (a row redrawn, a form rebuilt) is never pressed on.
bool still_bound(const browser::Locator& target, int found, const std::function<int()>& find_again) {
    const page_controls::Outcome outcome = page_controls::settle([&]() {
        page_controls::Reading reading;
        reading.controls.push_back({page_controls::Kind::fixed,
                                    target,
                                    "bound",
                                    find_again() == found ? "bound" : "moved",
                                    false,
                                    "取消の対象"});
        return reading;
    });
    return outcome.settled;
}

// Presses the row's cancel control and, on a confirmation page bound to this number, its one
// final button. Throws only for a control that cannot be told apart or a page that went away.
void press_cancel(OPACScraper& scraper, browser::Page& page, const std::string& number) {
    const int control = list_control_index(page, number);
    const browser::Locator list_control = page.locator(LIST_CONTROL_SELECTOR).nth(control);
    if (control < 0 || !still_bound(list_control, control, [&]() { return list_control_index(page, number); })) {
        throw AppError(CANCEL_CONTROL_NOT_UNIQUE_MESSAGE);
    }
    const std::string list_document = watch_departure(page);
    click_control(list_control);
    wait_after_press(page, list_document, scraper.session()._reservation_ms(PRESS_SETTLE_MS));

    const std::string text = page_text(page);
    if (text.find("確認") == std::string::npos || text.find("取消") == std::string::npos) {
        return;
    }
    const int button = confirmation_button_index(page, number);
    const browser::Locator confirm = page.locator(FORM_BUTTON_SELECTOR).nth(button);
    if (button < 0 || !still_bound(confirm, button, [&]() { return confirmation_button_index(page, number); })) {
        return;
    }
    const std::string confirm_document = watch_departure(page);
    click_control(confirm);
    wait_after_press(page, confirm_document, scraper.session()._reservation_ms(PRESS_SETTLE_MS));
}

const ReservationRow* row_with(const std::vector<ReservationRow>& rows, const std::string& number) {
    for (const auto& row : rows) {
        if (row.id == number) {
            return &row;
        }
    }
    return nullptr;
}

bool still_active(const std::vector<ReservationRow>& rows, const std::string& number) {
    return std::any_of(
        rows.begin(), rows.end(), [&](const ReservationRow& r) { return r.id == number && !r.cancelled; });
}

CancellationResult result_of(const CancellationPlanEntry& entry, const std::string& result) {
    return CancellationResult{entry, result};
}

} // namespace

bool may_press(const std::vector<ReservationRow>& rows,
               const CancellationPlanEntry& entry,
               const std::vector<CancellationPlanEntry>& card_plan,
               const std::set<std::string>& cancelled_here) {
    const ReservationRow* current = row_with(rows, entry.id);
    if (current == nullptr || current->cancelled) {
        return false;
    }
    if (exact_title(current->title) != exact_title(entry.title) || !current->enabled) {
        throw AppError(CANCEL_ROW_CHANGED_MESSAGE);
    }
    // Besides the entry's own row, its whole ordered set must still be the one the user
    // confirmed, less what this run has cancelled: a set is cancelled as a whole or not touched.
    std::map<std::string, const CancellationPlanEntry*> planned;
    for (const auto& e : card_plan) {
        planned.emplace(e.id, &e);
    }
    std::set<std::string> now;
    for (const auto& number : current->group) {
        const ReservationRow* member = row_with(rows, number);
        if (member != nullptr && !member->cancelled) {
            if (!planned.count(number)) {
                throw AppError(CANCEL_SET_CHANGED_MESSAGE);
            }
            now.insert(number);
        }
    }
    // A member that was cancelled before preparation is in no plan; it must stay cancelled.
    std::set<std::string> expected{entry.id};
    for (const auto& number : entry.group) {
        if (planned.count(number) && !cancelled_here.count(number)) {
            expected.insert(number);
        }
    }
    if (now != expected) {
        throw AppError(CANCEL_SET_CHANGED_MESSAGE);
    }
    // Every member the site still lists is still in the set: a row that left it is a change.
    for (const auto& number : entry.group) {
        if (row_with(rows, number) != nullptr &&
            std::find(current->group.begin(), current->group.end(), number) == current->group.end()) {
            throw AppError(CANCEL_SET_CHANGED_MESSAGE);
        }
    }
    for (const auto& number : now) {
        const ReservationRow* member = row_with(rows, number);
        if (exact_title(member->title) != exact_title(planned.at(number)->title) || !member->enabled) {
            throw AppError(CANCEL_ROW_CHANGED_MESSAGE);
        }
    }
    return true;
}

std::vector<CancellationPlanEntry> prepare_cancellations(OPACScraper& scraper,
                                                         const json& cards,
                                                         const std::vector<CancellationTarget>& targets,
                                                         const LogCallback& log,
                                                         const ProgressCallback& progress) {
    const std::vector<KnownCard> known = known_cards(cards);
    if (targets.empty()) {
        throw AppError(CANCEL_UNKNOWN_CARD_MESSAGE);
    }
    // The cards of the targets in the order of their first appearance, each with its targets.
    std::vector<std::pair<const KnownCard*, std::vector<CancellationTarget>>> by_card;
    for (const auto& target : targets) {
        const KnownCard* card = find_card(known, target.card);
        if (card == nullptr) {
            throw AppError(CANCEL_UNKNOWN_CARD_MESSAGE);
        }
        auto it = std::find_if(by_card.begin(), by_card.end(), [&](const auto& p) { return p.first == card; });
        if (it == by_card.end()) {
            by_card.push_back({card, {}});
            it = by_card.end() - 1;
        }
        it->second.push_back(target);
    }

    const OPACScraper::RunScope run(scraper, {create_run_id("cancel"), {}});
    std::vector<CancellationPlanEntry> plan;
    std::unique_ptr<browser::Browser> run_browser = start_browser(scraper, log);
    try {
        int position = 0;
        for (const auto& [card, card_targets] : by_card) {
            const CardProgress step(progress, ++position, static_cast<int>(by_card.size()));
            emit(log, "予約取消の確認中: ID末尾" + last_four(card->number));
            CardSession session(*run_browser);
            step(RunStep::SIGN_IN);
            scraper.session()._login(session.page(), card->card);
            step(RunStep::RESERVATIONS);
            const auto rows = read_rows(scraper, session.page(), card->position);
            std::vector<std::string> already;
            const auto card_plan = select_plan(rows, card_targets, card->number, &already);
            for (const auto& title : already) {
                emit(log, "[INFO] 既に取り消し済みのため対象外: ID末尾" + last_four(card->number) + " " + title);
            }
            plan.insert(plan.end(), card_plan.begin(), card_plan.end());
        }
    } catch (...) {
        close_browser(run_browser);
        throw;
    }
    close_browser(run_browser);
    return plan;
}

std::vector<CancellationResult> execute_cancellations(OPACScraper& scraper,
                                                      const json& cards,
                                                      const std::vector<CancellationPlanEntry>& plan,
                                                      const LogCallback& log,
                                                      const ProgressCallback& progress) {
    const std::vector<KnownCard> known = known_cards(cards);
    std::vector<std::string> card_order;
    for (const auto& entry : plan) {
        const std::string number = text::strip(entry.card);
        if (std::find(card_order.begin(), card_order.end(), number) == card_order.end()) {
            card_order.push_back(number);
        }
    }

    const OPACScraper::RunScope run(scraper, {create_run_id("cancel"), {}});
    std::vector<CancellationResult> results;
    if (plan.empty()) {
        return results;
    }
    std::unique_ptr<browser::Browser> run_browser;
    std::string browser_error;
    try {
        run_browser = start_browser(scraper, log);
    } catch (const std::exception& e) {
        browser_error = e.what();
    }

    int position = 0;
    for (const auto& number : card_order) {
        const CardProgress step(progress, ++position, static_cast<int>(card_order.size()));
        std::vector<CancellationPlanEntry> entries;
        for (const auto& entry : plan) {
            if (text::strip(entry.card) == number) {
                entries.push_back(entry);
            }
        }
        std::size_t done = 0;
        try {
            const KnownCard* card = find_card(known, number);
            if (card == nullptr) {
                throw AppError(CANCEL_UNKNOWN_CARD_MESSAGE);
            }
            if (!run_browser) {
                throw AppError(browser_error);
            }
            emit(log, "予約取消を実行中: ID末尾" + last_four(number));
            CardSession session(*run_browser);
            browser::Page& page = session.page();
            step(RunStep::SIGN_IN);
            scraper.session()._login(page, card->card);
            // Whatever the site asks in a box from here on is answered with Cancel: only the
            // confirmation form bound to the number is ever confirmed.
            page.set_dialog_policy(browser::DialogAction::dismiss);

            std::set<std::string> cancelled_here;
            bool stopped = false;
            for (; done < entries.size(); ++done) {
                const CancellationPlanEntry& entry = entries[done];
                if (stopped) {
                    results.push_back(result_of(entry, CANCEL_RESULT_SKIPPED));
                    continue;
                }
                const CardProgress entry_step =
                    step.entry(static_cast<int>(done) + 1, static_cast<int>(entries.size()));
                entry_step(RunStep::RESERVATIONS);
                if (!may_press(read_rows(scraper, page, card->position), entry, entries, cancelled_here)) {
                    results.push_back(result_of(entry, CANCEL_RESULT_NOT_ACTIVE));
                    emit(log, "予約取消: " + entry.title + " - " + CANCEL_RESULT_NOT_ACTIVE);
                    continue;
                }

                scraper.session()._audit("INFO",
                                         "reservation_cancel_submit",
                                         {{"user_id", number}, {"reservation_id", entry.id}, {"title", entry.title}});
                entry_step(RunStep::SUBMIT);
                press_cancel(scraper, page, entry.id);

                entry_step(RunStep::CONFIRM);
                const auto after = read_rows(scraper, page, card->position);
                const bool confirmed = !still_active(after, entry.id);
                const std::string result = confirmed ? CANCEL_RESULT_DONE : CANCEL_RESULT_UNCONFIRMED;
                scraper.session()._audit(confirmed ? "INFO" : "WARN",
                                         "reservation_cancel_result",
                                         {{"user_id", number}, {"reservation_id", entry.id}, {"result", result}});
                results.push_back(result_of(entry, result));
                emit(log, "予約取消: " + entry.title + " - " + result);
                if (confirmed) {
                    cancelled_here.insert(entry.id);
                } else {
                    // The list no longer matches what the user confirmed: nothing more on this card.
                    stopped = true;
                }
            }
        } catch (const std::exception& e) {
            const std::string error = e.what();
            emit(log, "予約取消を中断しました（ID末尾" + last_four(number) + "）: " + error);
            for (; done < entries.size(); ++done) {
                results.push_back(result_of(entries[done], CANCEL_RESULT_ERROR_PREFIX + error));
            }
        }
    }
    close_browser(run_browser);
    return results;
}

} // namespace shelfwise
