// SPDX-License-Identifier: GPL-3.0-or-later
// The reservation cart and ordered applications: the cart page, the receipt-order form, the
// application itself (which puts the ticked volumes on the reservation list as one ordered set in
// the chosen order) and the login the site may ask for after it. Every application that reaches
// the handler is written to the card's ledger, one entry per volume, whatever the site answers.
#include "catalog.h"
#include "ledger.h"
#include "pages_cart.h"
#include "server.h"

#include <algorithm>
#include <httplib.h>
#include <optional>
#include <set>

namespace shelfwise::demo_opac {

namespace {

std::vector<std::string> param_values(const httplib::Request& req, const std::string& name) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < req.get_param_value_count(name.c_str()); ++i) {
        out.push_back(req.get_param_value(name.c_str(), i));
    }
    return out;
}

// The cart entries named by `ids`, in cart order; ids that are not in the cart are left out.
std::vector<CartEntry> chosen_entries(const PageContext& ctx, const std::vector<std::string>& ids) {
    std::vector<CartEntry> out;
    for (const auto& e : cart_entries(ctx)) {
        if (std::find(ids.begin(), ids.end(), e.id) != ids.end()) {
            out.push_back(e);
        }
    }
    return out;
}

// The places chosen in the form, when they are exactly 1..N once each.
std::optional<std::vector<int>> chosen_places(const httplib::Request& req, const std::vector<CartEntry>& volumes) {
    std::vector<int> places;
    std::set<int> seen;
    for (const auto& v : volumes) {
        const std::string text = req.get_param_value(("order_" + v.id).c_str());
        if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        const int place = std::stoi(text);
        if (place < 1 || place > static_cast<int>(volumes.size()) || !seen.insert(place).second) {
            return std::nullopt;
        }
        places.push_back(place);
    }
    return places;
}

} // namespace

void DemoServer::install_cart_routes() {
    auto& http = *http_;
    http.Get("/licsxp-opac/WOpacCommonToYoyCartDispAction.do",
             [this](const httplib::Request& req, httplib::Response& res) {
                 serve_page(
                     "cart", req, res, [](Scope& s) { return render_cart_page(s.context(), ""); }, true);
             });
    http.Post("/licsxp-opac/WOpacCommonToYoyOrderDispAction.do",
              [this](const httplib::Request& req, httplib::Response& res) {
                  serve_page(
                      "order_form",
                      req,
                      res,
                      [](Scope& s) {
                          const auto volumes = chosen_entries(s.context(), param_values(s.request, "chk"));
                          if (volumes.empty()) {
                              return render_cart_page(s.context(), "予約する資料を選択してください。");
                          }
                          return render_order_form(s.context(), volumes, "");
                      },
                      true);
              });
    http.Post("/licsxp-opac/WOpacCommonToYoyOrderLoginAction.do",
              [this](const httplib::Request& req, httplib::Response& res) {
                  serve_page(
                      "order_login",
                      req,
                      res,
                      [](Scope& s) {
                          const auto volumes = chosen_entries(s.context(), param_values(s.request, "bibid"));
                          if (s.request.get_param_value("usrcardnumber") != s.card->card_number ||
                              s.request.get_param_value("j_password") != s.card->password) {
                              return render_order_login(
                                  s.context(), volumes, "利用者番号またはパスワードが正しくありません。");
                          }
                          s.session->reauthenticated = true;
                          // The form comes back as new: every place has to be chosen again.
                          return render_order_form(s.context(), volumes, "");
                      },
                      true);
              });
    http.Post("/licsxp-opac/WOpacCommonToYoyOrderCmpAction.do",
              [this](const httplib::Request& req, httplib::Response& res) {
                  serve_page(
                      "order_done", req, res, [this](Scope& s) { return handle_ordered_application(s); }, true);
              });
}

PageResult DemoServer::handle_ordered_application(Scope& s) {
    Card& card = *s.card;
    const std::vector<std::string> ids = param_values(s.request, "bibid");
    const std::vector<CartEntry> volumes = chosen_entries(s.context(), ids);
    // Presses are numbered per card, so that a test can tell one application from its repeat.
    long press = 1;
    for (const auto& a : card.applications) {
        if (a.contains("press")) {
            press = std::max(press, a["press"].get<long>() + 1);
        }
    }
    auto record = [&](const CartEntry& v, const std::string& outcome, int place, const std::string& message) {
        nlohmann::json& entry = record_application(state_, card, "ordered", v.id, v.title, outcome);
        entry["press"] = press;
        entry["order"] = place > 0 ? nlohmann::json(place) : nlohmann::json(nullptr);
        if (!message.empty()) {
            entry["message"] = message;
        }
        return &entry;
    };
    auto refuse_all = [&](const std::string& message) {
        for (const auto& v : volumes) {
            record(v, "refused", 0, message);
        }
        return render_order_refused(s.context(), message);
    };
    if (volumes.empty() || volumes.size() != ids.size()) {
        // Volumes that are not (or no longer) in the cart: the site knows nothing to apply for.
        for (const auto& id : ids) {
            record_application(state_, card, "ordered", id, "", "unknown_title")["press"] = press;
        }
        return render_order_refused(s.context(), "予約カートにない資料が指定されました。予約できません。");
    }
    if (s.scenario.ordered_reauth && !s.session->reauthenticated) {
        for (const auto& v : volumes) {
            record(v, "reauthentication", 0, "");
        }
        return render_order_login(s.context(), volumes, "");
    }
    const auto places = chosen_places(s.request, volumes);
    if (!places) {
        const std::string message = "受取順を選択してください。";
        for (const auto& v : volumes) {
            record(v, "refused", 0, message);
        }
        return render_order_form(s.context(), volumes, message);
    }
    if (s.scenario.ordered_dialogs == "error") {
        return refuse_all("エラーが発生しました。予約登録できません。");
    }
    for (const auto& v : volumes) {
        if (s.state->find_item(v.id) == nullptr) {
            return refuse_all("該当する書誌がありません。予約できません。");
        }
        if (has_active_title(card, v.title)) {
            return refuse_all("既に予約されています。予約できません。");
        }
    }
    if (active_reservations(card) + static_cast<int>(volumes.size()) > s.scenario.reservation_limit) {
        return refuse_all("予約件数が上限です。予約できません。");
    }
    std::vector<std::size_t> by_place(volumes.size());
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        by_place[static_cast<std::size_t>((*places)[i] - 1)] = i;
    }
    const std::string group = "G" + std::to_string(state_.last_seq + 1);
    std::vector<CartEntry> in_order;
    for (const std::size_t i : by_place) {
        const CartEntry& v = volumes[i];
        add_reservation(card, v.title, "中央図書館", group, s.scenario);
        (*record(v, "reserved", (*places)[i], ""))["set"] = group;
        card.cart.erase(std::remove(card.cart.begin(), card.cart.end(), v.id), card.cart.end());
        in_order.push_back(v);
    }
    return render_order_done(s.context(), in_order);
}

} // namespace shelfwise::demo_opac
