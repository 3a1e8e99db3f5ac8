// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "pages.h"
#include "scenario.h"
#include "sessions.h"
#include "state.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace shelfwise::demo_opac {

// The demo library site: one HTTP server holding the site's state, its sessions and the
// scenario switches. All pages live under /licsxp-opac/; the admin endpoints under /__admin/.
class DemoServer {
public:
    // Loads the fixture (throws std::invalid_argument on a malformed one). `today` anchors the
    // fixture's relative dates unless the fixture names its own day.
    DemoServer(nlohmann::json fixture, Date today);
    ~DemoServer();
    DemoServer(const DemoServer&) = delete;
    DemoServer& operator=(const DemoServer&) = delete;

    // Binds host:port (0 = any free port). Returns the port, or -1.
    int bind(const std::string& host, int port);
    // Serves until stop(); returns false when the server could not run.
    bool serve();
    // Ends serve() and wakes every request that is sleeping for a slowness switch.
    void stop();

    void set_request_logging(bool on) { log_requests_ = on; }

private:
    // Everything a page handler may use while the state lock is held.
    struct Scope {
        Scope(const httplib::Request& req, std::string page) : request(req), page_id(std::move(page)) {}
        const httplib::Request& request;
        std::string page_id;
        Session* session = nullptr;
        Card* card = nullptr;
        Scenario scenario;
        std::string set_cookie; // a new session's id, sent back as a cookie
        const SiteState* state = nullptr;
        PageContext context() const { return PageContext{scenario, *state, card, page_id}; }
    };
    using PageHandler = std::function<PageResult(Scope&)>;

    void install_routes();
    void install_admin_routes();
    void install_catalog_routes();
    void install_reservation_routes();
    void install_cancel_routes();
    void install_cart_routes();
    // Runs one page request: session and scenario, request record, failure switches, the
    // handler, then the slowness switches while writing the answer.
    void serve_page(const std::string& page_id,
                    const httplib::Request& req,
                    httplib::Response& res,
                    const PageHandler& handler,
                    bool needs_card);
    void
    write_page(const PageResult& page, const Scenario& scenario, const std::string& page_id, httplib::Response& res);

    // Cancellation: the changes a fixture schedules for a card's reservation list once it has been
    // read often enough, and the cancellation of one reservation with its ledger entry.
    void apply_reservation_changes(Scope& scope);
    PageResult cancel_reservation(Scope& scope, const std::string& id, const std::string& via);

    PageResult handle_login_form(Scope& scope, bool bootstrap);
    PageResult handle_login_submit(Scope& scope);
    // The press of 順番予約申込み: checks, the login asked again, or the ordered set on the list.
    PageResult handle_ordered_application(Scope& scope);
    PageResult handle_extend(Scope& scope);
    PageResult handle_extend_confirm(Scope& scope);
    // Extends the loan (or pretends to) and answers a copy of it as it stands afterwards.
    Loan apply_extension(Scope& scope, Loan& loan);
    std::string refusal_for(const Scope& scope, const Loan& loan) const;

    Scenario effective_scenario(const Card* card) const;
    void reload(const nlohmann::json& fixture);
    // Sleeps up to `ms`, returning early when the server stops.
    void pause(int ms);

    std::unique_ptr<httplib::Server> http_;
    mutable std::mutex mutex_; // guards everything below
    nlohmann::json fixture_;
    Date today_;
    SiteState state_;
    SessionStore sessions_;

    std::mutex stop_mutex_;
    std::condition_variable stop_cv_;
    bool stopping_ = false;
    bool log_requests_ = false;
};

} // namespace shelfwise::demo_opac
