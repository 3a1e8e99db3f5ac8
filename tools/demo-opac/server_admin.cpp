// SPDX-License-Identifier: GPL-3.0-or-later
// The admin endpoints tests use to switch scenarios and to look at the site's state.
#include "server.h"

#include <httplib.h>
#include <stdexcept>

namespace shelfwise::demo_opac {

namespace {

using nlohmann::json;

void send_json(httplib::Response& res, const json& body, int status = 200) {
    res.status = status;
    res.set_content(body.dump(2), "application/json; charset=UTF-8");
}

void send_error(httplib::Response& res, int status, const std::string& message) {
    send_json(res, json{{"error", message}}, status);
}

// Parses the request body as a JSON object; answers 400 and returns false otherwise.
bool parse_body(const httplib::Request& req, httplib::Response& res, json& out) {
    try {
        out = json::parse(req.body);
    } catch (const json::exception& e) {
        send_error(res, 400, std::string("body is not JSON: ") + e.what());
        return false;
    }
    if (!out.is_object()) {
        send_error(res, 400, "body must be a JSON object");
        return false;
    }
    return true;
}

} // namespace

void DemoServer::install_admin_routes() {
    auto& http = *http_;

    http.Get("/__admin/state", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex_);
        json body = state_to_json(state_);
        body["session_count"] = sessions_.size();
        send_json(res, body);
    });

    http.Get("/__admin/scenario", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex_);
        json cards = json::object();
        for (const auto& c : state_.cards) {
            cards[c.card_number] = c.scenario;
        }
        send_json(res,
                  json{{"global", state_.scenario},
                       {"effective", scenario_to_json(effective_scenario(nullptr))},
                       {"cards", cards}});
    });

    // Merges the body into the global scenario, or into one card's (?card=NUMBER). A patch
    // that names an unknown switch or value is refused as a whole.
    http.Post("/__admin/scenario", [this](const httplib::Request& req, httplib::Response& res) {
        json patch;
        if (!parse_body(req, res, patch)) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string number = req.get_param_value("card");
        Card* card = number.empty() ? nullptr : state_.find_card(number);
        if (!number.empty() && card == nullptr) {
            send_error(res, 404, "no such card: " + number);
            return;
        }
        json global = state_.scenario;
        json own = card != nullptr ? card->scenario : json::object();
        merge_scenario_json(card != nullptr ? own : global, patch);
        json merged = global;
        merge_scenario_json(merged, own);
        try {
            const Scenario effective = scenario_from_json(merged);
            state_.scenario = global;
            if (card != nullptr) {
                card->scenario = own;
            }
            send_json(res, json{{"effective", scenario_to_json(effective)}});
        } catch (const std::invalid_argument& e) {
            send_error(res, 400, e.what());
        }
    });

    // Sets a card's failure counters and cart: {"refuse_logins": N, "fail_pages": {"usrlend": N},
    // "cart": ["B0101", ...]} (the cart is replaced as a whole).
    http.Post("/__admin/card", [this](const httplib::Request& req, httplib::Response& res) {
        json body;
        if (!parse_body(req, res, body)) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        Card* card = state_.find_card(req.get_param_value("card"));
        if (card == nullptr) {
            send_error(res, 404, "no such card: " + req.get_param_value("card"));
            return;
        }
        try {
            for (const auto& [key, value] : body.items()) {
                if (key == "refuse_logins") {
                    card->refuse_logins = value.get<int>();
                } else if (key == "fail_pages") {
                    for (const auto& [page, n] : value.items()) {
                        card->fail_pages[page] = n.get<int>();
                    }
                } else if (key == "cart") {
                    std::vector<std::string> cart = value.get<std::vector<std::string>>();
                    for (const auto& id : cart) {
                        if (state_.find_item(id) == nullptr) {
                            send_error(res, 400, "cart names an unknown title: " + id);
                            return;
                        }
                    }
                    card->cart = std::move(cart);
                } else {
                    send_error(res, 400, "unknown card field: " + key);
                    return;
                }
            }
        } catch (const json::exception& e) {
            send_error(res, 400, e.what());
            return;
        }
        send_json(res,
                  json{{"refuse_logins", card->refuse_logins}, {"fail_pages", card->fail_pages}, {"cart", card->cart}});
    });

    // Replaces the whole site with another fixture; sessions are dropped.
    http.Post("/__admin/fixture", [this](const httplib::Request& req, httplib::Response& res) {
        json fixture;
        if (!parse_body(req, res, fixture)) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            reload(fixture);
        } catch (const std::invalid_argument& e) {
            send_error(res, 400, e.what());
            return;
        }
        send_json(res, json{{"cards", state_.cards.size()}});
    });

    // Back to the fixture last loaded; sessions are dropped.
    http.Post("/__admin/reset", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex_);
        reload(fixture_);
        send_json(res, json{{"cards", state_.cards.size()}});
    });

    http.Post("/__admin/shutdown", [this](const httplib::Request&, httplib::Response& res) {
        send_json(res, json{{"stopping", true}});
        // Closing the listening socket does not wait for this worker, which still sends the answer.
        stop();
    });
}

} // namespace shelfwise::demo_opac
