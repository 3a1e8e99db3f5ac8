// SPDX-License-Identifier: GPL-3.0-or-later
// SiteSession: signing one card in on the site's login page.

#include "page_controls.h"
#include "scraper_support.h"
#include "site_session.h"

#include <iostream>

#include <browser/driver_errors.h>
#include <foundation/errors.h>
#include <foundation/text.h>

namespace shelfwise {

using nlohmann::json;

using scraper_support::first_visible;
using scraper_support::last_four;

// Recognises the page after the submit. Argument: password_selector, error_selector, error_words.
// Results: null (not yet), {"result": "success"} or {"result": "failure", "message": ...}. A page
// that still shows a password field is never taken as signed in, whatever else it shows.
const std::string& SiteSession::login_result_script() {
    // The logout check comes before the error check, and a visible password field rules it out. It
    // waits until parsing is over, while an error text is accepted earlier. A logout control may
    // be an image, so alt and title are read as well as text and value. An error needs a visible
    // element holding one of the words: "パスワードが正しくありません" contains 正しく and gives a failure with
    // that text as message. The rendered test needs both halves, because an element with
    // visibility hidden still has client rectangles.
    static const std::string script = R"JS((arg) => {
  if (!document.body) return null;
  const rendered = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const passwordShown = [...document.querySelectorAll(arg.password_selector)].some(rendered);
  // A password field further down may not be parsed yet: signed in only on the whole page.
  if (!passwordShown && document.readyState !== 'loading') {
    const controls = document.querySelectorAll('a, button, input, img');
    for (const el of controls) {
      if (!rendered(el)) continue;
      const labels = [el.innerText || el.textContent, el.value, el.getAttribute('alt'), el.getAttribute('title')];
      if (labels.some((t) => typeof t === 'string' && t.includes('ログアウト'))) return { result: 'success' };
    }
  }
  for (const el of document.querySelectorAll(arg.error_selector)) {
    if (!rendered(el)) continue;
    const t = (el.innerText || '').trim();
    if (arg.error_words.some((w) => t.includes(w))) return { result: 'failure', message: t };
  }
  return null;
})JS";
    return script;
}

// Both fields are settled as one reading, so true stands for the pair. The caller must not submit
// after false.
bool SiteSession::_fill_sign_in_fields(const browser::Locator& card_field,
                                       const std::string& card_number,
                                       const browser::Locator& password_field,
                                       const std::string& password) {
    // The callback builds its reading afresh on every call, taking the wanted values from the
    // arguments and passing the controls through read_each before handing them over.
    const page_controls::Outcome outcome = page_controls::settle([&]() {
        page_controls::Reading reading;
        reading.controls = {
            {page_controls::Kind::field, card_field, card_number, "", true, "利用者番号欄"},
            {page_controls::Kind::field, password_field, password, "", true, "パスワード欄"},
        };
        page_controls::read_each(reading.controls);
        return reading;
    });
    return outcome.settled;
}

// Returns normally just for a recognised success; every other ending is an exception.
void SiteSession::_login(browser::Page& page, const json& card) {
    std::string login_url;
    // The type checks come first because get<std::string>() throws on a non-string value. A
    // missing or mistyped URL stays empty and meets the configuration error below.
    if (settings_.config().is_object() && settings_.config().contains("target_url") &&
        settings_.config()["target_url"].is_string()) {
        login_url = settings_.config()["target_url"].get<std::string>();
    }
    // Stripping serves the test alone: a URL of blanks is rejected, but an accepted one is opened
    // exactly as configured.
    if (text::strip(login_url).empty()) {
        throw AppError("図書館のURLが設定されていません");
    }
    // A card number stored as a JSON number, such as 12345678, is not a string and becomes empty
    // here; the password is read the same way.
    const std::string card_number = card.is_object() && card.contains("card_number") && card["card_number"].is_string()
                                        ? card["card_number"].get<std::string>()
                                        : std::string();
    const std::string password = card.is_object() && card.contains("password") && card["password"].is_string()
                                     ? card["password"].get<std::string>()
                                     : std::string();
    std::cout << "ログイン画面を開きます: " << login_url << std::endl;
    _open_login_form(page, login_url, LOGIN_USER_SELECTORS, LOGIN_PASSWORD_SELECTORS);

    // The fields are looked up after the form has been opened, and both must be visible before
    // anything is typed.
    const auto user_field = first_visible(page, LOGIN_USER_SELECTORS);
    const auto password_field = first_visible(page, LOGIN_PASSWORD_SELECTORS);
    if (!user_field || !password_field) {
        throw AppError("IDまたはパスワードの入力欄が画面上に表示されていません");
    }
    // The log gets last_four() of the card number, and the password is not printed.
    std::cout << "ID末尾" << last_four(card_number) << " でログインします" << std::endl;
    if (!_fill_sign_in_fields(*user_field, card_number, *password_field, password)) {
        throw AppError(
            "ログイン画面の入力欄に入れたカード番号とパスワードが画面に保たれないため、ログインを中止しました");
    }

    // The clock starts after the form is filled, so a slow login page does not shorten the wait
    // for the result. The click does count: with a limit of 10000 ms, a click taking 4000 ms
    // leaves 6000 ms until this deadline.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.page_ready_timeout_ms());
    // The submit is never waited for as a navigation: the result script below decides, and a
    // page that moves on under the click is the expected outcome.
    try {
        if (const auto button = first_visible(page, LOGIN_BUTTON_SELECTORS)) {
            button->click(settings_.page_ready_timeout_ms());
            std::cout << "ログインボタンを押しました" << std::endl;
        } else {
            password_field->press("Enter", settings_.page_ready_timeout_ms());
            std::cout << "ログインボタンがないためパスワード欄で Enter を押しました" << std::endl;
        }
    } catch (const std::exception& e) {
        // A transition error means the page moved on under the click or key press, so the result
        // is still awaited. Other errors mean the submit itself failed and are passed on.
        if (!_is_page_transition_error(e)) {
            throw;
        }
    }

    // The selectors go straight to querySelectorAll, so they must be valid CSS. The password
    // selector is the one used to find the field, so a login form shown again is not mistaken for
    // a signed-in page. The words match as substrings of the error text.
    const json arg = {
        {"password_selector", LOGIN_PASSWORD_SELECTORS},
        {"error_selector", LOGIN_ERROR_SELECTORS},
        {"error_words", {"間違", "正しく", "エラー", "失敗", "一致", "できません"}},
    };
    // Nothing here catches a failure of this wait, so it reaches the caller as it is, distinct
    // from a refusal by the site.
    const json result = _wait_for_opac_state(
        page, login_result_script(), arg, "ログイン後の画面", _page_wait_deadline(PageWait::login_result, deadline));
    if (result.is_object() && result.value("result", std::string()) == "success") {
        std::cout << "ログイン成功: ID末尾" << last_four(card_number) << std::endl;
        return;
    }
    // The message is the site's own error text, or empty when the result carries none.
    const std::string message = result.is_object() ? result.value("message", std::string()) : std::string();
    std::cout << "ログイン失敗: ID末尾" << last_four(card_number) << std::endl;
    // Its own exception type separates a refused card from the AppError cases above, which stop
    // before anything is submitted.
    throw LoginRefusedError("ログインエラー: " + message);
}

} // namespace shelfwise
