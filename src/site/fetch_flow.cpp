// SPDX-License-Identifier: GPL-3.0-or-later
// FetchFlow: the fetch run over every card of the active library, and the one-card sign-in check.

#include "fetch_flow.h"

#include "browser_launcher.h"
#include "scraper_support.h"

#include <cmath>
#include <cstdio>
#include <iostream>

#include <browser/driver_errors.h>
#include <foundation/debug_logger.h>
#include <foundation/errors.h>
#include <foundation/messages.h>
#include <foundation/text.h>

namespace shelfwise {

using nlohmann::json;
using scraper_support::last_four;

namespace {

// Fetches loans and reservations for one card after another in a shared browser, with a context
// and page of its own for each attempt. scrape_all_users() checks the preconditions, then calls
// _fetch_card_attempt() at most twice per card. Each attempt writes its outcome and counts into
// the shared Run, and a failed card is recorded there so that the later cards still get their
// turn. _finish_fetch_run() must come last, as it moves the records out of Run and judges the run
// as a whole. check_single_user() uses none of this state and starts its own browser.
const char* const ALL_USERS_FAILED_MESSAGE =
    "全てのユーザーのデータ取得に失敗しました。設定されたURLやネットワーク環境を確認してください。";
// Every card failed only because the site could not be reached: the cards were never tried.
const char* const SITE_UNREACHABLE_MESSAGE =
    "図書館のホームページに接続できなかったため、取得できませんでした。時間を置いてもう一度お試しください。";

// Takes the number as a string or as a JSON number, so 123 becomes "123". Anything else gives an
// empty string, with which the callers carry on.
std::string card_number_of(const json& card) {
    if (card.is_object() && card.contains("card_number")) {
        const json& value = card["card_number"];
        if (value.is_string()) {
            return value.get<std::string>();
        }
        if (value.is_number()) {
            return value.dump();
        }
    }
    return {};
}

// The kind is more than log text: the fetch compares it with "SiteUnreachableError" to choose its
// messages. Exceptions outside AppError all share the word "Exception".
std::string error_kind(const std::exception& e) {
    if (const auto* app = dynamic_cast<const AppError*>(&e)) {
        return app->kind();
    }
    return "Exception";
}

std::string one_decimal(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
    return buffer;
}

} // namespace

// What one card yielded. The success flag is needed beside the lists, because a card without loans
// or reservations leaves them empty just as a failed card does.
struct FetchFlow::CardOutcome {
    bool success = false;
    std::vector<LoanRecord> loans;
    std::vector<ReservationRecord> reservations;
};

// The state of one fetch run while it goes over the cards.
struct FetchFlow::Run {
    // Held by reference, so the context must outlive the run state.
    const RunContext& run;
    json card_list;
    int n = 0;
    ScrapeSummary summary;
    // One slot per card; card i, counted from 1, owns slot i - 1.
    std::vector<CardOutcome> outcomes;
    std::unique_ptr<browser::Browser> browser;
    int slow_mo = 0;
    // Starts true and turns false at the first card that finally fails for another cause. It has a
    // meaning only when every card has failed.
    bool every_failure_unreachable = true;
};

ScrapeResult FetchFlow::scrape_all_users(const json& cards, const std::string& target_url) {
    const RunContext& context = session_.run();
    // The values follow the member order of Run, so a member added or moved there needs the same
    // change here. Cards that are not an array count as an empty list.
    Run state{context, cards.is_array() ? cards : json::array(), 0, {}, {}, {}, 0, true};
    state.n = static_cast<int>(state.card_list.size());
    const int n = state.n;

    write_debug_log("scrape_all_users started. Users count: " + std::to_string(n));
    std::string library_name;
    const auto& config = session_.settings().config();
    if (config.is_object() && config.contains("library_name") && config["library_name"].is_string()) {
        library_name = config["library_name"].get<std::string>();
    }
    session_._audit("INFO", "scraping_started", {{"user_count", n}, {"library_name", library_name}});
    context.say(messages::run_id_line(context.run_id, "データ取得を開始します"));

    ScrapeResult result;
    result.run_id = context.run_id;
    // Tested before any browser work. This return and the next carry the run id and an error, with
    // no records and an untouched summary.
    if (text::strip(target_url).empty()) {
        session_._audit("ERROR", "scraping_failed", {{"step", "validation"}, {"reason", "target_url_missing"}});
        result.error = "図書館のURLが指定されていません";
        return result;
    }
    if (!ensure_browser_installed(context.log, browser_setup_from_config(config))) {
        session_._audit("ERROR", "scraping_failed", {{"step", "browser_setup"}, {"reason", "browser_install_failed"}});
        result.error = BROWSER_INSTALL_FAILED_MESSAGE;
        return result;
    }

    state.summary.total_users = n;
    // Kept in the state because a browser started again in the middle of the run needs the same
    // value.
    state.slow_mo = session_.settings().debug_mode() ? 500 : 0;
    // An exception from this launch is not caught here and ends the run, whereas one from a
    // relaunch inside an attempt counts against that card only.
    state.browser = session_.settings().launch_run_browser(true, state.slow_mo);
    context.say(messages::site_fetch_start_line(n));

    state.outcomes.resize(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
        for (int attempt = 1; attempt <= 2; ++attempt) {
            // True means the card is finished, whether it succeeded or finally failed. Only a
            // first attempt can return false, so the retry pause falls between two attempts and
            // never after the second.
            if (_fetch_card_attempt(state, i, attempt)) {
                break;
            }
            session_.settings().run_pause(RETRY_PAUSE_MS);
        }
        if (i < n) {
            session_.settings().run_pause(BETWEEN_CARDS_PAUSE_MS);
        }
    }
    // The records are already collected, so an error while closing must not cost the run its
    // result.
    try {
        if (state.browser) {
            state.browser->close();
        }
    } catch (...) {
    }
    state.browser.reset();
    return _finish_fetch_run(state, std::move(result));
}

// Makes one attempt at card i, counted from 1, and returns whether the card is finished. Whatever
// derives from std::exception during the fetch becomes a recorded failure instead of leaving the
// method.
bool FetchFlow::_fetch_card_attempt(Run& state, int i, int attempt) {
    const RunContext& run = state.run;
    const int n = state.n;
    ScrapeSummary& summary = state.summary;
    const json& card = state.card_list[static_cast<std::size_t>(i - 1)];
    const std::string card_number = card_number_of(card);
    const std::string tail = last_four(text::strip(card_number));
    const std::string position = std::to_string(i) + "/" + std::to_string(n);
    CardOutcome& outcome = state.outcomes[static_cast<std::size_t>(i - 1)];

    const auto report_progress = [&](RunStep step) { run.report(RunProgress{i, n, step, attempt}); };
    session_._audit(
        "INFO", "user_scraping_started", {{"user_index", i}, {"user_id", card_number}, {"attempt", attempt}});
    if (attempt == 2) {
        run.say("再処理中 (" + position + "): ID末尾" + tail + "（1回のみ）");
    }
    // Declared outside the try block, because the debug copy and the closing steps below still
    // need them after a failure.
    std::unique_ptr<browser::BrowserContext> context;
    std::unique_ptr<browser::Page> page;
    std::string failure;
    std::string failure_kind;
    last_known::Cause failure_cause = last_known::Cause::OTHER;
    try {
        // A browser that went away (it crashed or was ended from outside) would fail every
        // later card as well; the run starts a new one instead.
        if (!state.browser || !state.browser->is_connected()) {
            run.say("⚠️ ブラウザとの接続が切れたため、ブラウザを起動し直します");
            // Emptied before the launch, so that if the launch throws, the next attempt finds no
            // browser and tries again.
            state.browser.reset();
            state.browser = session_.settings().launch_run_browser(true, state.slow_mo);
        }
        context = state.browser->new_context({FETCH_USER_AGENT, 30000});
        page = context->new_page();
        // The next card's fresh context is made meanwhile; it touches no site.
        if (i < n) {
            state.browser->prepare_context({FETCH_USER_AGENT, 30000});
        }
        // The clock starts once the page exists, so the time reported covers sign-in and the two
        // lists but not a browser restart.
        const auto started = std::chrono::steady_clock::now();
        report_progress(RunStep::SIGN_IN);
        // Must come first: both lists are read through the page that was signed in here.
        session_._login(*page, card);
        report_progress(RunStep::LOANS);
        auto loans = session_._get_borrowed_books(*page, card_number, i - 1);
        report_progress(RunStep::RESERVATIONS);
        auto reservations = session_._get_reservations(*page, card_number, i - 1);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

        // Reached only when both lists were read. If the reservations fail, the loans read before
        // them are dropped and the card counts as failed.
        ++summary.success_count;
        if (attempt == 2) {
            ++summary.retry_success_count;
        }
        run.say("完了 (" + position + "): ID末尾" + tail + ", 貸出" + std::to_string(loans.size()) + "冊, 予約" +
                std::to_string(reservations.size()) + "冊 (所要時間: " + one_decimal(elapsed) + "秒)" +
                (attempt == 2 ? "（再処理成功）" : ""));
        // The log keeps two decimals and the message above one: 12.3456 seconds is logged as 12.35
        // and shown as 12.3.
        session_._audit("INFO",
                        "user_scraping_completed",
                        {{"user_index", i},
                         {"user_id", card_number},
                         {"borrowed_count", loans.size()},
                         {"reserved_count", reservations.size()},
                         {"history_count", "not_collected_separately"},
                         {"elapsed_seconds", std::round(elapsed * 100.0) / 100.0},
                         {"attempt", attempt}});
        // The lists are moved only now, because the message and the audit entry above still needed
        // their sizes.
        outcome.success = true;
        outcome.loans = std::move(loans);
        outcome.reservations = std::move(reservations);
    } catch (const std::exception& e) {
        // Copied out, since the exception is gone when this block ends and the retry decision
        // comes after it.
        failure = e.what();
        failure_kind = error_kind(e);
        failure_cause = SiteSession::_failure_cause(e);
    }

    // A list that loaded in a layout the program does not know reads no better a moment
    // later: a second attempt would only wait the whole page limit again, so the card
    // fails now. A slow page, by contrast, may answer the second time.
    const bool last_attempt = attempt == 2 || failure_cause == last_known::Cause::SITE_CHANGED;
    // Asks the success flag, not the failure text, which may be empty even for a real failure.
    if (!outcome.success) {
        const bool unreachable = failure_kind == "SiteUnreachableError";
        if (!last_attempt) {
            // Counts cards sent to a second attempt; those that then succeed are also in
            // retry_success_count.
            ++summary.retried_count;
            // The site being away is said once per card, when the retry has failed too.
            run.say(unreachable ? "⚠️ "
                                  "図書館のホームページに接続できなかったため、一度だけ再処理します "
                                  "(" +
                                      position + ")"
                                : "⚠️ エラー (" + position + "): " + failure + " / 一度だけ再処理します");
        } else {
            // Only the final failure of a card counts. A card that was unreachable at first and
            // then failed for another cause turns the flag false.
            state.every_failure_unreachable = state.every_failure_unreachable && unreachable;
            ++summary.failed_count;
            summary.failed_users.push_back({i, tail, failure, failure_cause});
            run.say("❌ エラー (" + position + "): " + failure);
            session_._audit("ERROR",
                            "user_scraping_failed",
                            {{"user_index", i},
                             {"user_id", card_number},
                             {"step", "fetch_user_data"},
                             {"error_type", failure_kind},
                             {"error", text::slice(failure, 0, 300)},
                             {"attempt", attempt}});
        }
        // Has to happen before the page is closed below. The page is null when the browser, the
        // context or the page itself could not be made.
        if (session_.settings().debug_mode() && page) {
            session_._debug_save_page(*page, "error_user" + std::to_string(i) + "_attempt" + std::to_string(attempt));
        }
    }
    // The page closes before its context, each in its own try block, so an error from the page
    // does not keep the context open. With a lost browser both may throw, and the card's outcome
    // must stand regardless.
    try {
        if (page) {
            page->close();
        }
    } catch (...) {
    }
    page.reset();
    try {
        if (context) {
            context->close();
        }
    } catch (...) {
    }
    context.reset();
    return outcome.success || last_attempt;
}

ScrapeResult FetchFlow::_finish_fetch_run(Run& state, ScrapeResult result) {
    const RunContext& run = state.run;
    const int n = state.n;
    const ScrapeSummary& summary = state.summary;
    // Joins the records in card order and moves them, leaving the lists in the run state used up.
    for (auto& outcome : state.outcomes) {
        if (!outcome.success) {
            continue;
        }
        for (auto& record : outcome.loans) {
            result.loans.push_back(std::move(record));
        }
        for (auto& record : outcome.reservations) {
            result.reservations.push_back(std::move(record));
        }
    }

    // Said once for the run, whichever cards met the changed pages.
    result.site_change_pages = session_.site_change_pages();
    result.site_change_notice = session_.site_change_notice();
    if (!result.site_change_notice.empty()) {
        run.say(result.site_change_notice);
    }
    run.say(messages::fetch_result_line(
        summary.success_count, n, summary.failed_count, summary.retried_count, summary.retry_success_count));
    if (!summary.failed_users.empty()) {
        std::string labels;
        for (const auto& failed : summary.failed_users) {
            if (!labels.empty()) {
                labels += ", ";
            }
            // Card 2 of 5 whose number ends in 1234 reads "2/5 ID末尾1234"; the full number is not
            // shown.
            labels += std::to_string(failed.index) + "/" + std::to_string(n) + " ID末尾" + failed.masked_id;
        }
        run.say("失敗ユーザー: " + labels);
    }
    result.summary = summary;
    // Without the test for n an empty card list would count as a total failure, since 0 failed
    // equals 0 cards. It ends as a completed run without records instead.
    if (n > 0 && summary.failed_count == n) {
        session_._audit(
            "ERROR",
            "scraping_failed",
            {{"step", "summary"}, {"reason", "all_users_failed"}, {"failed_user_count", summary.failed_count}});
        result.loans.clear();
        result.reservations.clear();
        // One card that failed for another cause is enough to choose the general message.
        result.error = state.every_failure_unreachable ? SITE_UNREACHABLE_MESSAGE : ALL_USERS_FAILED_MESSAGE;
        return result;
    }
    session_._audit("INFO",
                    "scraping_completed",
                    {{"borrowed_count", result.loans.size()},
                     {"reserved_count", result.reservations.size()},
                     {"history_count", "not_collected_separately"},
                     {"success_user_count", summary.success_count},
                     {"failed_user_count", summary.failed_count}});
    return result;
}

// Signs in with one card and fetches nothing. Returns true on success and otherwise puts the cause
// into failure, except that an unreachable site is thrown as SiteUnreachableError, which the
// caller has to expect.
bool FetchFlow::check_single_user(const json& card, std::string& failure) {
    const std::string tail = last_four(text::strip(card_number_of(card)));
    std::unique_ptr<browser::Browser> test_browser;
    failure.clear();
    try {
        test_browser = session_.settings().launch_run_browser(false, 0);
    } catch (const std::exception& e) {
        std::cout << "接続テスト: ブラウザを起動できませんでした: " << e.what() << std::endl;
        failure = std::string("ブラウザを起動できませんでした: ") + e.what();
        return false;
    }
    bool signed_in = false;
    // Holds the exception back until page, context and browser are closed; it is thrown again at
    // the end, with failure still empty.
    std::exception_ptr unreachable;
    try {
        auto context = test_browser->new_context({FETCH_USER_AGENT, 30000});
        auto page = context->new_page();
        try {
            session_._login(*page, card);
            signed_in = true;
            std::cout << "接続テスト成功: ID末尾" << tail << std::endl;
        } catch (const SiteUnreachableError&) {
            // Says nothing about the card: the caller keeps its recorded state.
            unreachable = std::current_exception();
        } catch (const std::exception& e) {
            std::cout << "接続テスト失敗: ID末尾" << tail << ": " << e.what() << std::endl;
            failure = e.what();
        }
        // Caught here so that an error while closing does not reach the outer handler, which would
        // report a page that could not be opened although the sign-in had its result.
        try {
            page->close();
            context->close();
        } catch (...) {
        }
    } catch (const std::exception& e) {
        std::cout << "接続テスト: ページを開けませんでした: " << e.what() << std::endl;
        failure = std::string("ページを開けませんでした: ") + e.what();
    }
    try {
        test_browser->close();
    } catch (...) {
    }
    if (unreachable) {
        std::rethrow_exception(unreachable);
    }
    return signed_in;
}

} // namespace shelfwise
