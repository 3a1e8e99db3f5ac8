// Single reservations: the confirmation page, the login the site may ask for again, and the
// answer after the confirm button, which puts the title on the card's reservation list.
#include "catalog.h"
#include "server.h"

#include <httplib.h>

namespace shelfwise::demo_opac {

namespace {

int active_reservations(const Card& card) {
    int n = 0;
    for (const auto& r : card.reservations) {
        n += is_cancelled_status(r.status) ? 0 : 1;
    }
    return n;
}

bool has_active_title(const Card& card, const std::string& title) {
    for (const auto& r : card.reservations) {
        if (r.title == title && !is_cancelled_status(r.status)) {
            return true;
        }
    }
    return false;
}

std::string next_reservation_id(const Card& card) {
    long highest = 700000;
    for (const auto& r : card.reservations) {
        try {
            highest = std::max(highest, std::stol(r.id));
        } catch (const std::exception&) {
        }
    }
    return std::to_string(highest + 1);
}

} // namespace

void DemoServer::install_reservation_routes() {
    auto& http = *http_;
    http.Get("/licsxp-opac/WOpacTifRsvCfmDispAction.do", [this](const httplib::Request& req, httplib::Response& res) {
        serve_page(
            "reserve_confirm",
            req,
            res,
            [](Scope& s) {
                const std::string bibid = s.request.get_param_value("bibid");
                const CatalogItem* item = s.state->find_item(bibid);
                if (item == nullptr) {
                    return render_reservation_refused(s.context(), "該当する書誌がありません。予約できません。");
                }
                if (s.scenario.reserve_reauth == "before_confirm" && !s.session->reauthenticated) {
                    return render_reservation_login(s.context(), bibid, "");
                }
                return render_reservation_confirm(s.context(), *item);
            },
            true);
    });
    http.Post("/licsxp-opac/WOpacTifRsvLoginAction.do", [this](const httplib::Request& req, httplib::Response& res) {
        serve_page(
            "reserve_login",
            req,
            res,
            [](Scope& s) {
                const std::string bibid = s.request.get_param_value("bibid");
                if (s.request.get_param_value("usrcardnumber") != s.card->card_number ||
                    s.request.get_param_value("j_password") != s.card->password) {
                    return render_reservation_login(
                        s.context(), bibid, "利用者番号またはパスワードが正しくありません。");
                }
                s.session->reauthenticated = true;
                return redirect_to("WOpacTifRsvCfmDispAction.do?bibid=" + url_encode(bibid));
            },
            true);
    });
    http.Post("/licsxp-opac/WOpacTifRsvCmpAction.do", [this](const httplib::Request& req, httplib::Response& res) {
        serve_page(
            "reserve_done",
            req,
            res,
            [](Scope& s) {
                const std::string bibid = s.request.get_param_value("bibid");
                const CatalogItem* item = s.state->find_item(bibid);
                if (item == nullptr) {
                    return render_reservation_refused(s.context(), "該当する書誌がありません。予約できません。");
                }
                if (s.scenario.reserve_reauth == "after_confirm" && !s.session->reauthenticated) {
                    return render_reservation_login(s.context(), bibid, "");
                }
                Card& card = *s.card;
                std::string refusal;
                if (s.scenario.reserve_outcome == "error") {
                    refusal = "システムの都合により予約できません。";
                } else if (has_active_title(card, item->title)) {
                    refusal = "既に予約されています。予約できません。";
                } else if (active_reservations(card) >= s.scenario.reservation_limit) {
                    refusal = "予約件数が上限です。予約できません。";
                }
                if (!refusal.empty()) {
                    card.events.push_back({{"action", "reservation_refused"}, {"bibid", bibid}, {"message", refusal}});
                    return render_reservation_refused(s.context(), refusal);
                }
                if (s.scenario.reserve_outcome != "not_reflected") {
                    Reservation r;
                    r.id = next_reservation_id(card);
                    r.title = item->title;
                    r.status = "予約中";
                    r.position = 1;
                    r.reserved = s.state->today;
                    r.place = s.request.get_param_value("uktkan") == "02" ? "北分館" : "中央図書館";
                    card.reservations.push_back(r);
                }
                card.events.push_back(
                    {{"action", s.scenario.reserve_outcome == "not_reflected" ? "claimed_reserved" : "reserved"},
                     {"bibid", bibid},
                     {"title", item->title}});
                return render_reservation_done(s.context(), *item, s.scenario.reserve_outcome != "silent");
            },
            true);
    });
}

} // namespace shelfwise::demo_opac
