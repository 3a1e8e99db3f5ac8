// SPDX-License-Identifier: GPL-3.0-or-later
// SiteSession: waiting for page states, navigating once, and opening the login form.

#include "site_reachability.h"
#include "site_session.h"

#include <browser/driver_errors.h>
#include <foundation/debug_logger.h>
#include <foundation/errors.h>

namespace shelfwise {

namespace {

using clock = std::chrono::steady_clock;
using nlohmann::json;

long long ms_until(clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
}

// Python's notion of an empty result: null, false, 0, "", [] and {} mean "not yet".
bool is_truthy(const json& value) {
    if (value.is_null()) {
        return false;
    }
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_number()) {
        return value.get<double>() != 0.0;
    }
    if (value.is_string() || value.is_array() || value.is_object()) {
        return !value.empty();
    }
    return true;
}

std::string notice_line(const std::string& description) {
    return "表示待機中: " + description + "（読み込みが遅いため待っています）";
}

// The screen for a time-out message: where the page is; before its first document the address
// it was asked to open.
std::string screen_of(const browser::Page& page, const std::string& requested) {
    const std::string current = page.url();
    if (current.empty() || current.rfind("about:", 0) == 0) {
        return SiteSession::_screen_name(requested);
    }
    return SiteSession::_screen_name(current);
}

} // namespace

json SiteSession::_wait_for_opac_state(browser::Page& page,
                                       const std::string& script,
                                       const json& arg,
                                       const std::string& description,
                                       std::optional<clock::time_point> deadline_given,
                                       const LogCallback& log,
                                       const ReadyCheck& ready_check) {
    const auto start = clock::now();
    const auto deadline = deadline_given.value_or(start + std::chrono::milliseconds(settings_.page_ready_timeout_ms()));
    const auto notice_at = start + std::chrono::milliseconds(settings_.page_wait_notice_ms());
    bool notice_logged = false;
    std::string pending;
    while (clock::now() < deadline) {
        if (ready_check) {
            json ready = ready_check();
            if (is_truthy(ready)) {
                return ready;
            }
        }
        const int events_seen = page.document_events();
        // Without a box to look out for between looks, the page itself looks again the moment
        // its document changes, for one tick; a box needs a look from here between two.
        bool waited_in_page = false;
        try {
            const long long left = ms_until(deadline);
            // The page's wait ends a little before the deadline, so that its last value, with
            // what it says of a pending list, comes back in time.
            const int in_page_ms =
                ready_check
                    ? 0
                    : static_cast<int>(std::clamp<long long>(left - 100, 0, SiteSettings::PAGE_POLL_INTERVAL_MS));
            const int limit = static_cast<int>(
                std::max<long long>(1, std::min<long long>(SiteSettings::PAGE_EVALUATE_LIMIT_MS + in_page_ms, left)));
            json value = ready_check ? page.evaluate(script, arg, limit)
                                     : page.evaluate_until(script, arg, in_page_ms, "_opac_pending", limit);
            waited_in_page = in_page_ms > 0;
            if (value.is_object() && value.contains("_opac_pending") && is_truthy(value["_opac_pending"])) {
                const json& state = value["_opac_pending"];
                pending = state.is_string() ? state.get<std::string>() : state.dump();
            } else if (is_truthy(value)) {
                return value;
            }
        } catch (const TimeoutError&) {
            // a slow evaluation is one more "not yet"
        } catch (const std::exception& e) {
            if (!_is_page_transition_error(e)) {
                throw;
            }
        }
        if (!notice_logged && clock::now() >= notice_at) {
            notice_logged = true;
            _log_page_wait(notice_line(description), log);
        }
        const long long left = ms_until(deadline);
        if (left <= 0) {
            break;
        }
        if (waited_in_page) {
            continue; // the page has had its tick
        }
        // The tick is the most the page is left unchecked: a document that commits, is parsed or
        // finishes loading meanwhile is looked at at once, as the state wanted is usually there.
        page.wait_for_document_event(events_seen,
                                     static_cast<int>(std::min<long long>(SiteSettings::PAGE_POLL_INTERVAL_MS, left)));
    }
    // A box that came while the last evaluation was held up (a page's alerts block its scripts)
    // came in time: look once more at what needs no round trip to the page.
    if (ready_check) {
        json ready = ready_check();
        if (is_truthy(ready)) {
            return ready;
        }
    }
    const std::string detail = pending.empty() ? std::string() : "、状態: " + pending;
    throw PageTimeoutError(description + "の表示を待ちましたが確認できませんでした（最大" +
                           std::to_string(SiteSettings::PAGE_READY_TIMEOUT_SECONDS) +
                           "秒、画面: " + _screen_name(page.url()) + detail + "）");
}

void SiteSession::_goto_opac_page(browser::Page& page,
                                  const std::string& url,
                                  const std::string& description,
                                  clock::time_point deadline,
                                  const std::atomic<bool>* cancel) {
    if (cancel == nullptr) {
        cancel = run_.cancel;
    }
    const int limit = static_cast<int>(std::max<long long>(1, ms_until(deadline)));
    auto navigation = page.start_navigation(url, {browser::WaitUntil::commit, limit, nullptr});
    // Leaving early (a cancel, a failing log callback) must not leave the navigation running.
    struct StopOnExit {
        std::shared_ptr<browser::Navigation> navigation;
        bool finished = false;
        ~StopOnExit() {
            if (!finished) {
                navigation->cancel();
            }
        }
    } guard{navigation};
    auto wait_step = [&](int ms) {
        const auto until = clock::now() + std::chrono::milliseconds(ms);
        while (true) {
            const long long left = ms_until(until);
            if (navigation->wait_for(static_cast<int>(std::clamp<long long>(left, 0, 50)))) {
                return true;
            }
            if (cancel && cancel->load()) {
                navigation->cancel();
                guard.finished = true;
                navigation->get(); // CancelledError
            }
            if (clock::now() >= until) {
                return false;
            }
        }
    };
    if (!wait_step(settings_.page_wait_notice_ms())) {
        _log_page_wait(notice_line(description));
    }
    wait_step(std::max(limit, 1) + 1000);
    guard.finished = true;
    try {
        navigation->get();
    } catch (const TimeoutError&) {
        throw PageTimeoutError(description + "の読み込みが完了しませんでした（最大" +
                               std::to_string(SiteSettings::PAGE_READY_TIMEOUT_SECONDS) +
                               "秒、画面: " + screen_of(page, url) + "）");
    } catch (const browser::CancelledError&) {
        throw;
    } catch (const browser::NavigationError& e) {
        if (const auto unreachable = unreachable_site_message(e.what(), url)) {
            write_debug_log(std::string("site unreachable: ") + e.what());
            throw SiteUnreachableError(*unreachable);
        }
        if (!_is_page_transition_error(e)) {
            throw;
        }
    } catch (const std::exception& e) {
        if (!_is_page_transition_error(e)) {
            throw;
        }
    }
}

const std::string& SiteSession::login_form_script() {
    static const std::string script = R"JS((arg) => {
  const rendered = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const anyRendered = (selector) => [...document.querySelectorAll(selector)].some(rendered);
  if (document.body && anyRendered(arg.user_selector) && anyRendered(arg.password_selector)) {
    if (!arg.bootstrap) return 'form_ready';
    const controls = [...document.querySelectorAll('input, button')];
    const ready = controls.some((el) => rendered(el) && !el.disabled &&
      [el.value, el.getAttribute('alt'), el.innerText || el.textContent].some((t) => String(t || '').includes('ログイン')));
    if (ready) return 'form_ready';
  }
  if (arg.bootstrap && location.pathname.endsWith('/WOpacEsSchCmpdDispAction.do')) return 'bootstrap_redirect';
  return null;
})JS";
    return script;
}

void SiteSession::_open_login_form(browser::Page& page,
                                   const std::string& login_url,
                                   const std::string& user_selector,
                                   const std::string& password_selector) {
    std::string path = login_url;
    if (const auto cut = path.find_first_of("?#"); cut != std::string::npos) {
        path.erase(cut);
    }
    const std::string bootstrap_page = "/OpacInitLoginAction.do";
    const bool bootstrap =
        path.size() >= bootstrap_page.size() &&
        path.compare(path.size() - bootstrap_page.size(), bootstrap_page.size(), bootstrap_page) == 0;
    const json arg = {
        {"user_selector", user_selector}, {"password_selector", password_selector}, {"bootstrap", bootstrap}};
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const auto deadline = clock::now() + std::chrono::milliseconds(settings_.page_ready_timeout_ms());
        _goto_opac_page(page, login_url, "ログイン画面", deadline);
        const json state = _wait_for_opac_state(page, login_form_script(), arg, "ログイン入力欄", deadline);
        if (state == "form_ready") {
            return;
        }
        if (attempt == 1) {
            _log_page_wait("初回アクセスで検索画面に転送されたため、同じセッションでログイン画面を開き直します");
        }
    }
    throw AppError("ログイン画面を開き直しても検索画面に転送されました。図書館サイトの接続状態を確認してください。");
}

} // namespace shelfwise
