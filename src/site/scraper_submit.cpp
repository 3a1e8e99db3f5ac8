// SPDX-License-Identifier: GPL-3.0-or-later
// OPACScraper: a single volume's reservation from its confirmation page to the site's answer,
// the login the site may ask for again on the way, and the check against the reservation list
// that alone decides whether a volume counts as reserved.
//
// An application must never go out twice by accident. Every press of a control that may send one
// is a single attempt (an error after the press never leads on to another control), waiting for a
// result never presses anything, and after a re-authentication the confirm button is pressed once
// more at most.

#include "reservation_support.h"
#include "scraper.h"
#include "scraper_support.h"

#include <iostream>

#include <foundation/errors.h>
#include <foundation/messages.h>
#include <foundation/text.h>

namespace shelfwise {

using nlohmann::json;
namespace rs = reservation_support;

namespace {

using clock = std::chrono::steady_clock;

// Two alternative selectors for one field. The same string finds the box to fill and goes to the
// page scripts as card_selector, so finding the login form and filling it always look at the same
// elements.
const char* const REAUTH_CARD_FIELDS = "input#usrcardnumber, input[name=\"username\"]";
const char* const REAUTH_PASSWORD_FIELDS = "input#password, input[name=\"j_password\"]";
const char* const REAUTH_LOGIN_BUTTONS = "input[value=\"ログイン\"], button:has-text(\"ログイン\")";
const char* const RESULT_ERROR_SELECTORS = ".error, #error, .msg_error, .error_msg, font[color=\"red\"]";
constexpr int REAUTH_CLICK_LIMIT_MS = 45000;
constexpr int RESULT_WAIT_MS = 45000;

// Labels that name the confirmation in full stand before the bare 確定 and 申込. 予約する is left out on
// purpose: it sits in INTERMEDIATE_BUTTONS, which is tried only after this list has pressed
// nothing and the page has been recognised as an intermediate one.
const std::vector<std::string> CONFIRM_BUTTONS = {
    "input[value*=\"予約を確定\"]",
    "button:has-text(\"予約を確定\")",
    "a:has-text(\"予約を確定\")",
    "input[alt*=\"予約を確定\"]",
    "input[title*=\"予約を確定\"]",
    "input[src*=\"kakutei\"]",
    "input[src*=\"kettei\"]",
    "input[value*=\"確定\"]",
    "button:has-text(\"確定\")",
    "a:has-text(\"確定\")",
    "input[value*=\"申込\"]",
    "button:has-text(\"申込\")",
    "a:has-text(\"申込\")",
};

// CONFIRMATION_READY_SCRIPT accepts 予約する as well, so a page that offers only these controls also
// ends the first wait and can then be advanced.
const std::vector<std::string> INTERMEDIATE_BUTTONS = {
    "input[value=\"予約する\"]",
    "input[value*=\"予約する\"]",
    "button:has-text(\"予約する\")",
    "a:has-text(\"予約する\")",
};

// The visibility rule of the driver's locators: a layout box and not visibility:hidden.
const std::string SHOWN_FUNCTION =
    "const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';\n";

// The confirmation page is ready once a control that may confirm is shown. An image button
// named by nothing but its picture (kakutei, kettei) is one of the confirm buttons too, so it
// counts here as well; otherwise its page would be waited for until the limit.
const std::string CONFIRMATION_READY_SCRIPT = "(arg) => {\n" + SHOWN_FUNCTION + R"JS(
  if (!document.body) return null;
  const words = ['確定', '申込', '予約する'];
  for (const el of document.querySelectorAll('input, button, a')) {
    if (!shown(el)) continue;
    const texts = [el.tagName === 'A' ? '' : el.value, el.innerText || el.textContent,
                   el.getAttribute('alt'), el.getAttribute('title')];
    if (texts.some((t) => typeof t === 'string' && words.some((w) => t.includes(w)))) return 'confirmation';
    const src = el.tagName === 'INPUT' ? el.getAttribute('src') || '' : '';
    if (src.includes('kakutei') || src.includes('kettei')) return 'confirmation';
  }
  const body = document.body.innerText || '';
  if ([...document.querySelectorAll(arg.card_selector)].some(shown) && body.includes('ログイン認証')) return 'login';
  return null;
})JS";

// Both the card field and the phrase ログイン認証 must be present, so a card number box on some other
// page does not count as a login request. The field only has to exist here; it is not tested for
// being shown.
const std::string REAUTH_REQUIRED_SCRIPT = R"JS((arg) => {
  const body = document.body ? document.body.innerText || '' : '';
  return document.querySelector(arg.card_selector) !== null && body.includes('ログイン認証');
})JS";

// Signed in again: the login form has gone and a reservation page has been parsed.
const std::string REAUTH_DONE_SCRIPT = "(arg) => {\n" + SHOWN_FUNCTION + R"JS(
  if (!document.body || document.readyState === 'loading') return null;
  if ([...document.querySelectorAll(arg.card_selector)].some(shown)) return null;
  return (document.body.innerText || '').includes('予約') ? 'ready' : null;
})JS";

// The order of the tests decides. A success phrase anywhere in the page text wins over a login
// form, and that wins over an error. Error words count only inside a shown element matched by
// error_selector, so できません in ordinary guidance text is not taken for a refusal. With none of
// these found the script returns null, which means no result yet.
const std::string RESULT_SCRIPT = "(arg) => {\n" + SHOWN_FUNCTION + R"JS(
  if (!document.body) return null;
  const body = document.body.innerText || '';
  if (arg.success_words.some((w) => body.includes(w))) return 'success';
  if ([...document.querySelectorAll(arg.card_selector)].some(shown) && body.includes('ログイン認証')) {
    return 'reauthentication';
  }
  for (const el of document.querySelectorAll(arg.error_selector)) {
    if (!shown(el)) continue;
    const t = el.innerText || '';
    if (arg.error_words.some((w) => t.includes(w))) return 'error';
  }
  return null;
})JS";

// Labels of the page's controls; a page with thousands of links is cut short.
const std::string ACTION_LABELS_SCRIPT = R"JS(() => [...document.querySelectorAll('input, button, a')]
  .slice(0, 5000)
  .map((el) => [el.tagName === 'A' ? '' : el.value, el.innerText || el.textContent, el.getAttribute('title'),
                el.getAttribute('alt'), el.getAttribute('aria-label'), el.getAttribute('name'), el.id]
    .filter((t) => typeof t === 'string' && t !== '').join(' ')))JS";

// An empty callback sends the line to standard output instead.
void emit(const LogCallback& log, const std::string& line) {
    try {
        if (log) {
            log(line);
        } else {
            std::cout << line << std::endl;
        }
    } catch (...) {
        // a failing log line never stops a submission half-way
    }
}

// Unlike the card number, which text_member strips, the password is returned exactly as stored,
// because blanks at its ends may belong to it. A missing or non-string entry gives an empty
// string.
std::string password_of(const json& user) {
    if (user.is_object()) {
        const auto it = user.find("password");
        if (it != user.end() && it->is_string()) {
            return it->get<std::string>();
        }
    }
    return {};
}

// The first visible match, else the first match.
browser::Locator preferred(const browser::Locator& matches) {
    if (auto visible = scraper_support::first_visible(matches)) {
        return *visible;
    }
    // Callers check count() first, since this fallback is returned without asking whether any
    // match exists.
    return matches.first();
}

} // namespace

// The address is checked first because it settles the question without running a script in the
// page. A std::exception while reading the page counts as "not required", so
// _reauthenticate_reservation then returns true and its caller goes on.
bool OPACScraper::_reservation_reauthentication_required(browser::Page& page) {
    try {
        if (page.url().find("OpacInitLoginAction") != std::string::npos) {
            return true;
        }
        const json found = page.evaluate(
            REAUTH_REQUIRED_SCRIPT, json{{"card_selector", REAUTH_CARD_FIELDS}}, SiteSettings::PAGE_EVALUATE_LIMIT_MS);
        return found.is_boolean() && found.get<bool>();
    } catch (const std::exception&) {
        return false;
    }
}

// Returns true both when no login was asked for and when the login succeeded, so callers can run
// it before any step without checking first. False means the login could not be completed. The
// fields are filled, the button is pressed once, and then the wait looks for the form to
// disappear.
bool OPACScraper::_reauthenticate_reservation(browser::Page& page, const json& user, const LogCallback& log) {
    if (!_reservation_reauthentication_required(page)) {
        return true;
    }
    try {
        const browser::Locator cards = page.locator(REAUTH_CARD_FIELDS);
        const browser::Locator passwords = page.locator(REAUTH_PASSWORD_FIELDS);
        if (cards.count() == 0 || passwords.count() == 0) {
            emit(log, "予約確定用のログイン入力欄が見つかりませんでした");
            return false;
        }
        // A false result means the boxes did not keep what was entered, so the function leaves
        // before the login button is looked for and no incomplete login is sent.
        if (!SiteSession::_fill_sign_in_fields(preferred(cards),
                                               scraper_support::text_member(user, "card_number"),
                                               preferred(passwords),
                                               password_of(user))) {
            emit(log, "予約確定用のログイン入力欄に入れた内容が画面に保たれないため、ログインを中止しました");
            return false;
        }
    } catch (const TargetClosedError&) {
        // A closed page must reach the caller as such; the general handler below would turn it
        // into a mere "fields not found" and a false result.
        throw;
    } catch (const std::exception&) {
        emit(log, "予約確定用のログイン入力欄が見つかりませんでした");
        return false;
    }
    // An error during the search leaves this empty, so a failed lookup and a missing button end in
    // the same check below.
    std::optional<browser::Locator> button;
    try {
        const browser::Locator buttons = page.locator(REAUTH_LOGIN_BUTTONS);
        if (buttons.count() > 0) {
            button = preferred(buttons);
        }
    } catch (const TargetClosedError&) {
        throw;
    } catch (const std::exception&) {
    }
    if (!button) {
        emit(log, "予約確定用のログインボタンが見つかりませんでした");
        return false;
    }
    try {
        button->click(REAUTH_CLICK_LIMIT_MS);
    } catch (const TargetClosedError&) {
        throw;
    } catch (const std::exception& e) {
        // The click itself can start the navigation, which may surface as an exception although
        // the login was sent. Such an error leads on to the wait; any other one means the login
        // failed.
        if (!SiteSession::_is_page_transition_error(e)) {
            emit(log, "予約確定用の再認証に失敗しました");
            return false;
        }
    }
    // The time is taken after the click, so the up to 45 seconds the click may use are not charged
    // to the wait for the page that follows.
    const auto deadline = session()._page_wait_deadline(
        PageWait::reauthentication, clock::now() + std::chrono::milliseconds(settings_.page_ready_timeout_ms()));
    try {
        session()._wait_for_opac_state(
            page, REAUTH_DONE_SCRIPT, json{{"card_selector", REAUTH_CARD_FIELDS}}, "再認証後の予約画面", deadline, log);
    } catch (const PageTimeoutError&) {
        emit(log, "予約確定用の再認証に失敗しました");
        return false;
    }
    return true;
}

// Returns true only if an intermediate page was recognised and one of its buttons pressed. False
// leaves the caller with no confirm button to press, which it reports as a failure.
bool OPACScraper::_advance_single_reservation_intermediate_page(browser::Page& page, const LogCallback& log) {
    // Unreadable text becomes an empty string and an unreadable address stays empty, so either one
    // alone can still identify the page: with no text at all, an address containing ToyCart is
    // enough.
    const std::string body = rs::page_text_or(page, 3000, "");
    std::string url;
    try {
        url = page.url();
    } catch (const std::exception&) {
    }
    const bool intermediate = body.find("予約候補") != std::string::npos ||
                              body.find("予約カート") != std::string::npos ||
                              body.find("予約確認") != std::string::npos || url.find("ToyCart") != std::string::npos;
    if (!intermediate) {
        return false;
    }
    // The mark has to be set before the press. Set afterwards, it could land on the new document,
    // and the wait below could not tell that page from the old one.
    const std::string mark = rs::mark_document(page);
    if (!rs::press_first_visible(page, INTERMEDIATE_BUTTONS)) {
        return false;
    }
    session()._reservation_pause(1000);
    emit(log, "単冊予約の確認画面へ進みます");
    rs::await_next_document(page, mark, session()._reservation_ms(15000));
    rs::wait_for_dom_content(page, 15000);
    session()._reservation_pause(1000);
    return true;
}

// Returns the word from RESULT_SCRIPT, the text of the dialog class if a dialog decided, or an
// empty string if the time ran out. Empty means the outcome is unknown, not that the site refused.
std::string OPACScraper::_wait_for_single_submission_result(browser::Page& page, const LogCallback& log) {
    // The page text is searched for each phrase as an unbroken run, so variants need their own
    // entries: 予約申込みを受け付け does not contain 予約を受け付け, and 出来ました and できました are both listed.
    static const json arg = {
        {"success_words",
         {"予約を受け付け",
          "予約しました",
          "予約完了",
          "予約申込みを受け付け",
          "予約登録出来ました",
          "予約登録できました"}},
        {"card_selector", REAUTH_CARD_FIELDS},
        {"error_selector", RESULT_ERROR_SELECTORS},
        {"error_words", {"エラー", "できません", "失敗", "上限"}},
    };
    // A completion or refusal box decides before anything the page shows.
    const SiteSession::ReadyCheck dialog_decides = [this]() -> json {
        const std::optional<DialogClass> status = session().candidate_dialogs().status();
        // A dialog of any other class, or none, gives a null value, which leaves the decision to
        // the page script.
        return status == DialogClass::SUCCESS || status == DialogClass::REFUSAL ? json(to_text(*status)) : json();
    };
    // A wait that ends when the result shows: never cut with the other waits of a test, or a busy
    // machine's slow page reads as no result.
    const auto deadline = clock::now() + std::chrono::milliseconds(
                                             settings_.page_wait_limit_ms(PageWait::submission_result, RESULT_WAIT_MS));
    try {
        const json result =
            session()._wait_for_opac_state(page, RESULT_SCRIPT, arg, "予約申込みの結果", deadline, log, dialog_decides);
        return result.is_string() ? result.get<std::string>() : std::string();
    } catch (const PageTimeoutError& e) {
        emit(log, e.what());
        return {};
    }
}

void OPACScraper::_log_visible_reservation_actions(browser::Page& page, const LogCallback& log) {
    try {
        const json labels = page.evaluate(ACTION_LABELS_SCRIPT, nullptr, SiteSettings::PAGE_EVALUATE_LIMIT_MS);
        std::vector<std::string> texts;
        if (labels.is_array()) {
            for (const auto& label : labels) {
                if (label.is_string()) {
                    texts.push_back(label.get<std::string>());
                }
            }
        }
        emit(log, rs::visible_actions_line(texts));
    } catch (const std::exception&) {
        // a diagnostic line only
    }
}

// An address that cannot be read stays empty, so the line with the page text is still logged.
void OPACScraper::_log_unconfirmed_submission_page(browser::Page& page,
                                                   const std::string& page_text,
                                                   const LogCallback& log) {
    std::string url;
    try {
        url = page.url();
    } catch (const std::exception&) {
    }
    emit(log, rs::unconfirmed_page_line(url, page_text));
}

// Returns true only when the result is success and no refusal was seen. After a false result,
// last_submission_refused_ tells a refusal by the site (true) from an attempt that stopped early
// or whose outcome is unknown (false).
bool OPACScraper::_submit_single_candidate_reservation(browser::Page& page, const json& user, const LogCallback& log) {
    // Both are cleared before anything else, so a dialog or refusal from an earlier volume cannot
    // decide this one, and each early return below leaves the refusal flag false.
    session().candidate_dialogs().reset();
    last_submission_refused_ = false;
    const std::string card_number = scraper_support::text_member(user, "card_number");
    session()._audit(
        "INFO", "reservation_step", {{"step", "reservation_confirmation_started"}, {"user_id", card_number}});

    // The wait also ends when a login form appears. Its result is not needed, because
    // _reauthenticate_reservation checks for the login itself.
    try {
        session()._wait_for_opac_state(page,
                                       CONFIRMATION_READY_SCRIPT,
                                       json{{"card_selector", REAUTH_CARD_FIELDS}},
                                       "予約確認画面",
                                       clock::now() + std::chrono::milliseconds(settings_.page_ready_timeout_ms()),
                                       log);
    } catch (const PageTimeoutError& e) {
        emit(log, e.what());
        return false;
    }
    if (!_reauthenticate_reservation(page, user, log)) {
        session()._audit(
            "ERROR",
            "reservation_failed",
            {{"step", "reauthentication"}, {"reason", "reauthentication_failed"}, {"user_id", card_number}});
        return false;
    }

    // True says only that a control was pressed, not that the site accepted anything; that is left
    // to _wait_for_single_submission_result.
    auto press_confirm = [&]() {
        if (!rs::press_first_visible(page, CONFIRM_BUTTONS)) {
            return false;
        }
        session()._reservation_pause(1000);
        return true;
    };
    bool pressed = press_confirm();
    // The intermediate page is tried only when the first call pressed nothing, so at most one call
    // of press_confirm succeeds before the first wait for a result.
    if (!pressed && _advance_single_reservation_intermediate_page(page, log)) {
        // Leaving the intermediate page can lead to a login form, so this is checked again before
        // the confirm button is looked for.
        if (!_reauthenticate_reservation(page, user, log)) {
            return false;
        }
        pressed = press_confirm();
    }
    if (!pressed) {
        emit(log, "予約確定ボタンを押せませんでした");
        session()._audit(
            "ERROR",
            "reservation_failed",
            {{"step", "confirm_button_click"}, {"reason", "confirm_button_not_found"}, {"user_id", card_number}});
        _log_visible_reservation_actions(page, log);
        return false;
    }
    session()._audit("INFO", "reservation_step", {{"step", "confirm_button_clicked"}, {"user_id", card_number}});

    std::string result = _wait_for_single_submission_result(page, log);
    // The site answered the press with a login form, so the confirmation is pressed again after
    // signing in. This is not a loop: if the second wait reports reauthentication too, the code
    // falls through to the unconfirmed ending and returns false.
    if (result == "reauthentication") {
        if (!_reauthenticate_reservation(page, user, log)) {
            return false;
        }
        if (!press_confirm()) {
            emit(log, "再認証後の予約確定ボタンを押せませんでした");
            _log_visible_reservation_actions(page, log);
            return false;
        }
        result = _wait_for_single_submission_result(page, log);
    }
    // The status is read only after this wait, because a dialog still being handled could turn an
    // apparent success into a refusal.
    session().candidate_dialogs().wait_until_answered(clock::now() +
                                                      std::chrono::milliseconds(session()._reservation_ms(5000)));

    const std::optional<DialogClass> dialog_status = session().candidate_dialogs().status();
    // Either source is enough. If the page shows 予約しました but the dialog was a REFUSAL, the flag
    // becomes true and the success branch below is not taken.
    last_submission_refused_ = result == "error" || dialog_status == DialogClass::REFUSAL;
    if (result == "success" && !last_submission_refused_) {
        session()._audit("INFO",
                         "reservation_step",
                         {{"step", "reservation_completed"},
                          {"user_id", card_number},
                          {"dialog_status", dialog_status ? to_text(*dialog_status) : ""}});
        return true;
    }
    const std::string body = rs::page_text_or(page, 3000, "結果画面の読み取りが完了していません");
    _log_unconfirmed_submission_page(page, body, log);
    session()._audit("WARN",
                     "reservation_completion_unconfirmed",
                     {{"step", "completion_confirmation"},
                      {"reason", "success_not_confirmed"},
                      {"user_id", card_number},
                      {"dialog_status", dialog_status ? to_text(*dialog_status) : ""}});
    return false;
}

// Reads the reservation list up to five times, with a pause before each repeat, and returns at
// once when every pair is matched. Otherwise it returns the latest successful read with its
// confirmed and unconfirmed pairs. It throws AppError if the last read made had failed, so an
// unreadable list is never reported as unconfirmed volumes. With no pairs, the first successful
// read is returned.
CandidateVerification
OPACScraper::_verify_candidate_reservations(browser::Page& page,
                                            const std::string& card_number,
                                            int card_index,
                                            const std::vector<std::pair<CandidateItem, std::string>>& pairs,
                                            const LogCallback& log) {
    CandidateVerification last_good;
    std::string last_error;
    bool last_failed = false;
    int failed_reads = 0;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        if (attempt > 1) {
            session()._reservation_pause(3000);
            emit(log, std::string(messages::LIST_RECHECK));
        }
        std::vector<ReservationRecord> records;
        try {
            records = session()._get_reservations(page, card_number, card_index);
        } catch (const std::exception& e) {
            last_error = e.what();
            last_failed = true;
            ++failed_reads;
            emit(log, "予約状況一覧を取得できませんでした。申込みを繰り返さず確認を続けます: " + last_error);
            // Failures are counted over all attempts and a good read between them does not reset
            // the count: failure, good read, failure ends the loop at the third attempt.
            if (failed_reads >= 2) {
                break;
            }
            continue;
        }
        // A good read cancels an earlier failure, so one failed read followed by a good one does
        // not lead to the exception after the loop.
        last_failed = false;
        last_error.clear();
        // Each attempt starts from an empty result, so the outcome reflects a single state of the
        // list and nothing is merged across reads.
        CandidateVerification read;
        for (const auto& record : records) {
            // A record without 書名 adds an empty title, which keeps one title per record in the
            // list's order.
            const auto it = record.find("書名");
            read.titles.push_back(it == record.end() ? std::string() : it->second);
        }
        for (const auto& pair : pairs) {
            bool found = false;
            for (const auto& title : read.titles) {
                if (session().matcher()._candidate_matches_existing_title(pair.first, title, log)) {
                    found = true;
                    break;
                }
            }
            (found ? read.confirmed : read.unconfirmed).push_back(pair);
        }
        if (read.unconfirmed.empty()) {
            return read;
        }
        // Kept in case no later read confirms everything; a newer read replaces it.
        last_good = std::move(read);
    }
    if (last_failed) {
        throw AppError("予約成立の確認に必要な一覧を取得できませんでした: " + last_error);
    }
    return last_good;
}

} // namespace shelfwise
