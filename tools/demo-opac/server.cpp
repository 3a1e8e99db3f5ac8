// SPDX-License-Identifier: GPL-3.0-or-later
#include "server.h"

#include "catalog.h"
#include "html.h"

#include <algorithm>
#include <chrono>
#include <httplib.h>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace shelfwise::demo_opac {

namespace {

// Serves a make-believe library site over HTTP whose pages misbehave on demand, as JSON scenarios
// direct. Page routes hand a page id and a handler to serve_page, which finds the session and
// card, works out the scenario, runs the handler under mutex_, and then sleeps and writes the
// answer with the lock released. The site data and sessions are shared by the worker threads, so
// handlers work on them directly and must not lock mutex_ again. A second mutex guards the
// stopping flag, which also cuts short the sleeps. Bind must come before serve, and stop has to
// come from another thread while serve is blocking.
constexpr const char* HTML_TYPE = "text/html; charset=UTF-8";
constexpr std::size_t REQUEST_LOG_LIMIT = 500;

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return "";
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// An entry for the page wins over "*", even when it is 0. With {"*": 200, "menu": 0} and
// with_default set, "menu" gives 0 and "usrlend" gives 200; without with_default, "usrlend" gives
// 0.
int lookup_ms(const std::map<std::string, int>& map, const std::string& page_id, bool with_default) {
    auto it = map.find(page_id);
    if (it == map.end() && with_default) {
        it = map.find("*");
    }
    return it == map.end() ? 0 : it->second;
}

void plain_error(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content(message + "\n", "text/plain; charset=UTF-8");
}

} // namespace

// The fixture is loaded before the HTTP server exists, so a bad one throws before any route is
// installed. reload() reads today_, which is why the date is set in the initializer list.
DemoServer::DemoServer(nlohmann::json fixture, Date today) : today_(today) {
    reload(fixture);
    http_ = std::make_unique<httplib::Server>();
    // Slow pages hold a worker while they sleep; keep plenty, and let idle keep-alive connections
    // go quickly so that stopping never waits long.
    http_->new_task_queue = [] { return new httplib::ThreadPool(32); };
    http_->set_keep_alive_timeout(1);
    http_->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        if (log_requests_) {
            std::cerr << req.method << " " << req.path << " -> " << res.status << std::endl;
        }
    });
    install_routes();
    install_admin_routes();
}

DemoServer::~DemoServer() {
    stop();
}

// Returns the port in use, or -1 on failure. Port 0 lets the system pick a free one, so the caller
// has to take the number from the return value.
int DemoServer::bind(const std::string& host, int port) {
    if (port == 0) {
        return http_->bind_to_any_port(host);
    }
    return http_->bind_to_port(host, port) ? port : -1;
}

// Blocks until the server stops. A stop() that came first makes it return true at once, so an
// early shutdown counts as a normal end and not as a failed listen.
bool DemoServer::serve() {
    {
        std::lock_guard<std::mutex> lock(stop_mutex_);
        if (stopping_) {
            return true;
        }
    }
    return http_->listen_after_bind();
}

void DemoServer::stop() {
    {
        std::lock_guard<std::mutex> lock(stop_mutex_);
        // The flag is set under the same mutex that pause() waits with; otherwise a sleeper could
        // test it, miss the notification and sleep out its full time.
        stopping_ = true;
    }
    stop_cv_.notify_all();
    if (!http_) {
        return;
    }
    // The listener ignores a stop until its accept loop runs. A stop that comes right after the
    // READY line (a parent closing our input at once) would be lost, so wait for the loop first;
    // serve() itself returns at once when it starts after this point.
    for (int i = 0; i < 500 && !http_->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    http_->stop();
}

// Sleeps for ms, but returns early, or at once, when the server is stopping. The wait releases
// stop_mutex_, so many requests can pause side by side. Callers must not hold mutex_ here, or one
// slow page would hold up all the others.
void DemoServer::pause(int ms) {
    if (ms <= 0) {
        return;
    }
    std::unique_lock<std::mutex> lock(stop_mutex_);
    stop_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

// Loads and checks everything into a local state first and replaces the members last, so a fixture
// that throws leaves the running site as it was. It takes no lock itself: once requests are being
// served, the caller must hold mutex_.
void DemoServer::reload(const nlohmann::json& fixture) {
    SiteState fresh = load_fixture(fixture, today_);
    scenario_from_json(fresh.scenario); // refuse a fixture with a mistyped switch
    // Each card's overlay is checked merged with the global scenario, since that is the form
    // requests will use. The parsed results are thrown away; what matters is that a bad switch
    // throws here and not in the middle of a test.
    for (const auto& c : fresh.cards) {
        nlohmann::json merged = fresh.scenario;
        merge_scenario_json(merged, c.scenario);
        scenario_from_json(merged);
    }
    fixture_ = fixture;
    state_ = std::move(fresh);
    // Sessions name cards of the old state, so they go with it and everyone has to sign in again.
    sessions_.clear();
}

// The overlay is done on JSON and not on Scenario structs, because a struct cannot tell a key left
// out from one set to its default. A null in the card's scenario removes the global key: with a
// global extension_days of 7 and null on the card, the result is the default 14. The merge is
// parsed afresh on each call, so changes to either JSON apply from the next request.
Scenario DemoServer::effective_scenario(const Card* card) const {
    nlohmann::json merged = state_.scenario;
    if (card != nullptr) {
        merge_scenario_json(merged, card->scenario);
    }
    return scenario_from_json(merged);
}

// Runs one page request in steps: look up the early delay and log the request under the lock, wait
// unlocked, run the handler under the lock, wait unlocked again, then write. A handler may rely on
// scope.card being non-null only if its route passes needs_card as true.
void DemoServer::serve_page(const std::string& page_id,
                            const httplib::Request& req,
                            httplib::Response& res,
                            const PageHandler& handler,
                            bool needs_card) {
    PageResult page;
    Scenario scenario;
    std::string set_cookie;
    int wait_before = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Session* session = sessions_.find(req.get_header_value("Cookie"));
        Card* card = session != nullptr && !session->card.empty() ? state_.find_card(session->card) : nullptr;
        try {
            // The "*" entry works for slow_before_ms as well, so one setting can delay every
            // page's handler.
            wait_before = lookup_ms(effective_scenario(card).slow_before_ms, page_id, true);
        } catch (const std::invalid_argument& e) {
            plain_error(res, 500, e.what());
            return;
        }
        state_.request_counts[page_id] += 1;
        state_.request_log.push_back(RequestRecord{req.method, req.path, page_id, card ? card->card_number : ""});
        // Drops the oldest records, so the log holds the latest 500 requests. request_counts is
        // not cut back and keeps the full totals.
        while (state_.request_log.size() > REQUEST_LOG_LIMIT) {
            state_.request_log.pop_front();
        }
    }
    // The request is on record from its arrival; what the handler does (a reservation, a cart
    // addition) happens only after this wait.
    pause(wait_before);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Scope scope{req, page_id};
        scope.state = &state_;
        // Session and card are looked up a second time because the lock was released during the
        // wait. Another request may have signed the card out, or a reload replaced the state, and
        // pointers from the first block could then dangle.
        scope.session = sessions_.find(req.get_header_value("Cookie"));
        if (scope.session != nullptr && !scope.session->card.empty()) {
            scope.card = state_.find_card(scope.session->card);
        }
        try {
            scope.scenario = effective_scenario(scope.card);
        } catch (const std::invalid_argument& e) {
            plain_error(res, 500, e.what());
            return;
        }
        long read = 0;
        if (scope.card != nullptr) {
            // Reads are counted per card and page before the outcome is decided, so requests
            // answered with an error count too. With fail_reads {"usrlend": [2]}, the first read
            // works, the second fails and the third works again. Without a card, read stays 0 and
            // this switch has no effect.
            read = ++scope.card->page_reads[page_id];
        }
        const auto failing = scope.scenario.fail_reads.find(page_id);
        const bool fail_this_read =
            read > 0 && failing != scope.scenario.fail_reads.end() &&
            std::find(failing->second.begin(), failing->second.end(), read) != failing->second.end();
        if (needs_card && scope.card == nullptr) {
            page = redirect_to("OpacInitLoginAction.do");
        } else if (scope.card != nullptr && scope.card->fail_pages[page_id] > 0) {
            scope.card->fail_pages[page_id] -= 1;
            page = render_system_error_page(scope.context());
        } else if (fail_this_read) {
            page = render_system_error_page(scope.context());
        } else {
            page = handler(scope);
        }
        // Copied out because the waits and the writing below run without the lock, when scope's
        // pointers into the shared state may no longer be used.
        scenario = scope.scenario;
        set_cookie = scope.set_cookie;
    }
    // This delay comes after the handler, so its effects are already in place while the client
    // waits. The scenario was fixed before the handler ran: a sign-in is still timed by the
    // scenario from before it, and a logout by that of the card signing out.
    pause(lookup_ms(scenario.slow_ms, page_id, true));
    if (!set_cookie.empty()) {
        // Set before write_page so that redirects carry the cookie too; the first-visit redirect
        // depends on this to be recognised on the next request.
        res.set_header("Set-Cookie",
                       std::string(SessionStore::COOKIE_NAME) + "=" + set_cookie + "; Path=/licsxp-opac; HttpOnly");
    }
    write_page(page, scenario, page_id, res);
}

void DemoServer::write_page(const PageResult& page,
                            const Scenario& scenario,
                            const std::string& page_id,
                            httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    if (!page.location.empty()) {
        res.set_redirect(page.location, page.status);
        return;
    }
    res.status = page.status;
    // The "*" entry is not consulted here: a page is streamed in two parts only if it is named in
    // stream_pause_ms.
    const int stream_pause = lookup_ms(scenario.stream_pause_ms, page_id, false);
    const std::string marker = PAUSE_MARKER;
    const auto cut = page.html.find(marker);
    if (stream_pause <= 0 || cut == std::string::npos) {
        std::string html = page.html;
        if (cut != std::string::npos) {
            // The marker is an internal cut point, so it is taken out when the page goes out in
            // one piece.
            html.erase(cut, marker.size());
        }
        res.set_content(html, HTML_TYPE);
        return;
    }
    // Send the page in two pieces with a pause between: the browser has parsed the first part
    // (heading, table) while the document is still loading.
    auto first = std::make_shared<std::string>(page.html.substr(0, cut));
    auto rest = std::make_shared<std::string>(page.html.substr(cut + marker.size()));
    res.set_chunked_content_provider(HTML_TYPE,
                                     [this, first, rest, stream_pause](std::size_t, httplib::DataSink& sink) {
                                         sink.write(first->data(), first->size());
                                         // Uses pause() and not a plain sleep, so a stopping
                                         // server does not have to wait for a half-sent page.
                                         pause(stream_pause);
                                         sink.write(rest->data(), rest->size());
                                         sink.done();
                                         return true;
                                     });
}

void DemoServer::install_routes() {
    auto& http = *http_;
    http.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/licsxp-opac/OpacInitLoginAction.do");
    });
    http.Get("/licsxp-opac/OpacInitLoginAction.do", [this](const httplib::Request& req, httplib::Response& res) {
        serve_page(
            "login", req, res, [this](Scope& s) { return handle_login_form(s, true); }, false);
    });
    // The same form at an address that is not the LICS-XP entry point (no first-visit redirect).
    http.Get("/licsxp-opac/OpacLoginDispAction.do", [this](const httplib::Request& req, httplib::Response& res) {
        serve_page(
            "login", req, res, [this](Scope& s) { return handle_login_form(s, false); }, false);
    });
    http.Post("/licsxp-opac/OpacLoginAction.do", [this](const httplib::Request& req, httplib::Response& res) {
        serve_page(
            "login_submit", req, res, [this](Scope& s) { return handle_login_submit(s); }, false);
    });
    http.Get("/licsxp-opac/WOpacEsSchCmpdDispAction.do", [this](const httplib::Request& req, httplib::Response& res) {
        serve_page(
            "search", req, res, [](Scope& s) { return render_search_entry_page(s.context()); }, false);
    });
    http.Get("/licsxp-opac/WOpacMnuTopInitAction.do", [this](const httplib::Request& req, httplib::Response& res) {
        serve_page(
            "menu", req, res, [](Scope& s) { return render_menu_page(s.context()); }, true);
    });
    http.Get("/licsxp-opac/WOpacMnuTopToPwdLibraryAction.do",
             [this](const httplib::Request& req, httplib::Response& res) {
                 // One address serves several lists, so the page id is chosen from gamen; delays,
                 // failures and counts can then differ per list. A missing or unknown value draws
                 // the menu and is counted as "menu".
                 const std::string gamen = req.get_param_value("gamen");
                 if (gamen == "usrlend") {
                     serve_page(
                         "usrlend", req, res, [](Scope& s) { return render_loan_list(s.context()); }, true);
                 } else if (gamen == "usrrsv") {
                     serve_page(
                         "usrrsv",
                         req,
                         res,
                         [this](Scope& s) {
                             // Must run before the list is drawn, so that what it changes shows in
                             // this same read.
                             apply_reservation_changes(s);
                             return render_reservation_list(s.context());
                         },
                         true);
                 } else if (gamen == "usrhis") {
                     serve_page(
                         "usrhis", req, res, [](Scope& s) { return render_history_list(s.context()); }, true);
                 } else {
                     serve_page(
                         "menu", req, res, [](Scope& s) { return render_menu_page(s.context()); }, true);
                 }
             });
    http.Post("/licsxp-opac/WOpacUsrLendExtAction.do", [this](const httplib::Request& req, httplib::Response& res) {
        serve_page(
            "extend", req, res, [this](Scope& s) { return handle_extend(s); }, true);
    });
    http.Post("/licsxp-opac/WOpacUsrLendExtCmpAction.do", [this](const httplib::Request& req, httplib::Response& res) {
        serve_page(
            "extend_confirm", req, res, [this](Scope& s) { return handle_extend_confirm(s); }, true);
    });
    install_catalog_routes();
    install_reservation_routes();
    install_cancel_routes();
    install_cart_routes();
    http.Get("/licsxp-opac/OpacLogoutAction.do", [this](const httplib::Request& req, httplib::Response& res) {
        serve_page(
            "logout",
            req,
            res,
            [](Scope& s) {
                if (s.session != nullptr) {
                    // Only the card is removed. The session itself stays, so the browser keeps its
                    // cookie and a "once" redirect is not repeated at the next login.
                    s.session->card.clear();
                }
                s.card = nullptr;
                return render_logged_out_page(s.context());
            },
            false);
    });
    // The pattern admits letters, digits and underscores before .svg, so a name with a slash or a
    // further dot never reaches image_svg. An unknown name leaves an empty 404, which the error
    // handler below fills in.
    http.Get(R"(/licsxp-opac/img/([A-Za-z0-9_]+\.svg))", [](const httplib::Request& req, httplib::Response& res) {
        const std::string svg = image_svg(req.matches[1]);
        if (svg.empty()) {
            res.status = 404;
            return;
        }
        res.set_content(svg, "image/svg+xml");
    });
    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // Bodies already written, such as the plain-text messages, are left alone.
        if (res.status == 404 && res.body.empty()) {
            res.set_content("<!DOCTYPE html><html lang=\"ja\"><head><meta charset=\"UTF-8\"><title>404</title></head>"
                            "<body><p>お探しのページは見つかりません。</p></body></html>",
                            HTML_TYPE);
        }
    });
}

void DemoServer::install_catalog_routes() {
    auto& http = *http_;
    http.Get("/licsxp-opac/WOpacTifSchCmpdDispAction.do", [this](const httplib::Request& req, httplib::Response& res) {
        serve_page(
            "search_form", req, res, [](Scope& s) { return render_search_form(s.context()); }, false);
    });
    http.Get("/licsxp-opac/WOpacTifTilListDispAction.do", [this](const httplib::Request& req, httplib::Response& res) {
        serve_page(
            "result",
            req,
            res,
            [](Scope& s) {
                SearchQuery q;
                q.kw1 = s.request.get_param_value("kw1");
                q.kw2 = s.request.get_param_value("kw2");
                q.narrow = trimmed(s.request.get_param_value("add"));
                try {
                    // stoi throws on missing, non-numeric or too large text, which then means the
                    // first page; a negative number is raised to 0. So "20" starts at 20, while
                    // "-5" and "abc" start at 0.
                    q.start = std::max(0, std::stoi(s.request.get_param_value("startIndex")));
                } catch (const std::exception&) {
                    q.start = 0;
                }
                // With result_overflow on, the list page is needed to show its message, so the
                // shortcut to the detail page is skipped.
                if (s.scenario.single_hit_detail && !s.scenario.result_overflow) {
                    const auto hits = search_catalog(s.state->catalog, q);
                    if (hits.size() == 1) {
                        return redirect_to("WOpacTifTilDetailAction.do?bibid=" + url_encode(hits[0]->id));
                    }
                }
                return render_result_list(s.context(), q);
            },
            false);
    });
    http.Get("/licsxp-opac/WOpacTifTilDetailAction.do", [this](const httplib::Request& req, httplib::Response& res) {
        serve_page(
            "detail",
            req,
            res,
            [](Scope& s) {
                return render_detail_page(s.context(), s.state->find_item(s.request.get_param_value("bibid")));
            },
            false);
    });
    http.Post(
        "/licsxp-opac/WOpacCommonToYoyCartAddAction.do", [this](const httplib::Request& req, httplib::Response& res) {
            serve_page(
                "cart_add",
                req,
                res,
                [this](Scope& s) {
                    const std::string id = s.request.get_param_value("bibid");
                    const CatalogItem* item = s.state->find_item(id);
                    const bool fresh = std::find(s.card->cart.begin(), s.card->cart.end(), id) == s.card->cart.end();
                    if (item != nullptr && fresh) {
                        s.card->cart.push_back(id);
                    }
                    // Every attempt is recorded, including those that leave the cart unchanged. An
                    // unknown id is reported as unknown_title whether or not it is in the cart.
                    s.card->cart_additions.push_back({{"seq", state_.next_seq()},
                                                      {"bibid", id},
                                                      {"title", item != nullptr ? item->title : ""},
                                                      {"outcome",
                                                       item == nullptr ? "unknown_title"
                                                       : fresh         ? "added"
                                                                       : "already_in_cart"}});
                    // Only back to a catalogue page of this site.
                    const std::string back = s.request.get_param_value("back");
                    // rfind with position 0 tests for a prefix. The question mark is part of it,
                    // so a bare page name without a query also falls back to the search form.
                    const bool local = back.rfind("WOpacTifTilListDispAction.do?", 0) == 0 ||
                                       back.rfind("WOpacTifTilDetailAction.do?", 0) == 0;
                    return redirect_to(local ? back : "WOpacTifSchCmpdDispAction.do");
                },
                true);
        });
}

// A visitor without a session gets one here. With "once", that first visit is redirected and the
// next finds the session and shows the form; with "always", each visit through the entry address
// is redirected. login_views counts the forms drawn here, not the redirects.
PageResult DemoServer::handle_login_form(Scope& scope, bool bootstrap) {
    const std::string& redirect = scope.scenario.first_visit_redirect;
    if (scope.session == nullptr) {
        scope.session = &sessions_.create(scope.set_cookie);
        if (bootstrap && redirect != "off") {
            return redirect_to("WOpacEsSchCmpdDispAction.do");
        }
    } else if (bootstrap && redirect == "always") {
        return redirect_to("WOpacEsSchCmpdDispAction.do");
    }
    scope.session->login_views += 1;
    return render_login_page(scope.context(), "");
}

PageResult DemoServer::handle_login_submit(Scope& scope) {
    const LoginFieldNames names = login_field_names(scope.scenario.login_fields);
    const std::string number = trimmed(scope.request.get_param_value(names.card));
    const std::string password = scope.request.get_param_value(names.password);
    if (scope.session == nullptr) {
        scope.session = &sessions_.create(scope.set_cookie);
    }
    // The old card is signed out before anything is checked, so a failed attempt also ends an
    // existing sign-in.
    scope.session->card.clear();
    Card* card = number.empty() ? nullptr : state_.find_card(number);
    if (number.empty() || password.empty()) {
        return render_login_page(scope.context(), "ログインできません。利用者番号とパスワードを入力してください。");
    }
    // The card's own switches (for example a refused login for one card only) apply here.
    const Scenario card_scenario = effective_scenario(card);
    bool refused = card == nullptr || card->password != password || card_scenario.refuse_login;
    // The countdown is spent only on logins that would otherwise succeed. With refuse_logins at 2,
    // the first two correct logins are refused and the third works, however many wrong passwords
    // come in between.
    if (card != nullptr && !refused && card->refuse_logins > 0) {
        card->refuse_logins -= 1;
        refused = true;
    }
    if (refused) {
        if (card != nullptr) {
            card->refused_login_count += 1;
        }
        // The refusal is drawn from a copy of the scope, so the card's own form and error style
        // show while the request's scope keeps its scenario.
        Scope shown = scope;
        shown.scenario = card_scenario;
        return render_login_page(shown.context(), card_scenario.refuse_message);
    }
    scope.session->card = card->card_number;
    card->login_count += 1;
    return redirect_to("WOpacMnuTopInitAction.do");
}

// An empty string means the extension is allowed. The limit is compared with the extensions
// already made: at max_extensions 1, a loan with 0 passes and one with 1 is refused, and at 0
// every loan is refused.
std::string DemoServer::refusal_for(const Scope& scope, const Loan& loan) const {
    if (loan.refuse == "reserved") {
        return REFUSED_RESERVED_TEXT;
    }
    if (loan.refuse == "already" || loan.extensions >= scope.scenario.max_extensions) {
        return REFUSED_ALREADY_TEXT;
    }
    return "";
}

// Returns the loan as it stood after the extension, by value, because vanish_after_extend may
// delete the original. Callers must not use their reference or pointer to the loan afterwards.
// With fake_success the loan stays unchanged, and the event shows the same old and new date.
Loan DemoServer::apply_extension(Scope& scope, Loan& loan) {
    nlohmann::json event{{"loan", loan.id}, {"title", loan.title}, {"old_due", format_ymd(loan.due)}};
    if (!loan.fake_success) {
        // Counts from the later of due date and today, so an overdue loan still gets the full
        // period. With 14 days and today at day 103, a loan due on day 100 moves to 117 and one
        // due on day 110 to 124.
        loan.due = Date{std::max(loan.due.days, state_.today.days) + scope.scenario.extension_days};
        loan.extensions += 1;
        loan.extended_here = true;
    }
    event["action"] = loan.fake_success ? "claimed_extended" : "extended";
    event["new_due"] = format_ymd(loan.due);
    scope.card->events.push_back(event);
    const Loan copy = loan;
    if (loan.vanish_after_extend) {
        auto& loans = scope.card->loans;
        // Compares with copy.id because loan refers to an element of this very vector, which
        // remove_if overwrites as it shifts the others down.
        loans.erase(std::remove_if(loans.begin(), loans.end(), [&](const Loan& l) { return l.id == copy.id; }),
                    loans.end());
    }
    return copy;
}

namespace {

// The pointer leads into card.loans and is valid only until that vector changes.
Loan* find_loan(Card& card, const std::string& id) {
    for (auto& l : card.loans) {
        if (l.id == id) {
            return &l;
        }
    }
    return nullptr;
}

} // namespace

PageResult DemoServer::handle_extend(Scope& scope) {
    Loan* loan = find_loan(*scope.card, scope.request.get_param_value("lendcod"));
    if (loan == nullptr) {
        return render_extension_refused(scope.context(), "指定された資料は貸出中ではないため延長できません");
    }
    const std::string refusal = refusal_for(scope, *loan);
    scope.card->events.push_back({{"loan", loan->id}, {"title", loan->title}, {"action", "requested"}});
    // A loan with refuse_at "confirm" passes this step despite its refusal. The next test then
    // sends it to the confirmation page whatever the extension_flow, and handle_extend_confirm
    // refuses it there.
    if (!refusal.empty() && loan->refuse_at != "confirm") {
        scope.card->events.push_back({{"loan", loan->id}, {"action", "refused"}, {"message", refusal}});
        return render_extension_refused(scope.context(), refusal);
    }
    if (scope.scenario.extension_flow == "confirm" || !refusal.empty()) {
        return render_extension_confirm(scope.context(), *loan);
    }
    const Loan after = apply_extension(scope, *loan);
    if (scope.scenario.extension_flow == "direct") {
        return redirect_to("WOpacMnuTopToPwdLibraryAction.do?gamen=usrlend");
    }
    return render_extension_done(scope.context(), after);
}

PageResult DemoServer::handle_extend_confirm(Scope& scope) {
    Loan* loan = find_loan(*scope.card, scope.request.get_param_value("lendcod"));
    if (loan == nullptr) {
        return render_extension_refused(scope.context(), "指定された資料は貸出中ではないため延長できません");
    }
    // The refusal is worked out again, since the loan may have been extended after the
    // confirmation page was drawn; submitting that page twice must not extend beyond the limit.
    const std::string refusal = refusal_for(scope, *loan);
    if (!refusal.empty()) {
        scope.card->events.push_back({{"loan", loan->id}, {"action", "refused"}, {"message", refusal}});
        return render_extension_refused(scope.context(), refusal);
    }
    return render_extension_done(scope.context(), apply_extension(scope, *loan));
}

} // namespace shelfwise::demo_opac
