// SPDX-License-Identifier: GPL-3.0-or-later
// Single reservations: the confirmation page (and the page some sites show before it), the login
// the site may ask for again, and the answer after the confirm button, which puts the title on
// the card's reservation list. Every press of the confirm button that reaches the handler is
// written to the card's ledger, whatever the site answers.
#include "catalog.h"
#include "ledger.h"
#include "server.h"

#include <httplib.h>

namespace shelfwise::demo_opac {

// The three routes form one flow tied together by the session's reauthenticated flag: the
// confirmation page, a login that redirects back to it, and the confirm press. All of them ask
// serve_page for a card, so the handlers use s.card without checking it.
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
                // Any setting but "off" shows the extra page first. step=confirm gets past it;
                // without that parameter the visitor would meet the same page again.
                if (s.scenario.reserve_intermediate != "off" && s.request.get_param_value("step") != "confirm") {
                    return render_reservation_intermediate(s.context(), *item);
                }
                // Asked after the intermediate page, and only until the session has logged in
                // again once.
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
                // Both values must match the session's own card, so another card's valid login is
                // turned down as well.
                if (s.request.get_param_value("usrcardnumber") != s.card->card_number ||
                    s.request.get_param_value("j_password") != s.card->password) {
                    return render_reservation_login(
                        s.context(), bibid, "利用者番号またはパスワードが正しくありません。");
                }
                // Set before the redirect, so that the confirmation page it leads to does not ask
                // for the login again. The redirect carries step=confirm to skip the intermediate
                // page. When the login was asked after the confirm press, nothing has been
                // reserved yet and the button has to be pressed a second time.
                s.session->reauthenticated = true;
                return redirect_to("WOpacTifRsvCfmDispAction.do?bibid=" + url_encode(bibid) + "&step=confirm");
            },
            true);
    });
    http.Post("/licsxp-opac/WOpacTifRsvCmpAction.do", [this](const httplib::Request& req, httplib::Response& res) {
        serve_page(
            "reserve_done",
            req,
            res,
            [this](Scope& s) {
                const std::string bibid = s.request.get_param_value("bibid");
                const CatalogItem* item = s.state->find_item(bibid);
                Card& card = *s.card;
                if (item == nullptr) {
                    // The title stays empty because there is no catalogue item to take it from.
                    record_application(state_, card, "single", bibid, "", "unknown_title");
                    return render_reservation_refused(s.context(), "該当する書誌がありません。予約できません。");
                }
                // Comes before the refusal checks, so a press that would be refused anyway still
                // gets the login first. Such a reservation leaves two ledger entries:
                // "reauthentication", then the result of the second press.
                if (s.scenario.reserve_reauth == "after_confirm" && !s.session->reauthenticated) {
                    record_application(state_, card, "single", bibid, item->title, "reauthentication");
                    return render_reservation_login(s.context(), bibid, "");
                }
                // The first matching reason wins, and a forced error hides the other two. The
                // limit counts reservations already held: with a limit of 10, a card holding 9 may
                // add one more and a card holding 10 is refused.
                std::string refusal;
                if (s.scenario.reserve_outcome == "error") {
                    refusal = s.scenario.reserve_error_message;
                } else if (has_active_title(card, item->title)) {
                    refusal = "既に予約されています。予約できません。";
                } else if (active_reservations(card) >= s.scenario.reservation_limit) {
                    refusal = "予約件数が上限です。予約できません。";
                }
                if (!refusal.empty()) {
                    // The message is added through the entry record_application hands back, so it
                    // lands in the ledger itself.
                    record_application(state_, card, "single", bibid, item->title, "refused")["message"] = refusal;
                    card.events.push_back({{"action", "reservation_refused"}, {"bibid", bibid}, {"message", refusal}});
                    return render_reservation_refused(s.context(), refusal);
                }
                // With "not_reflected" the visitor sees the same success page but the list gains
                // no row; the ledger and the event say "claimed_reserved" instead.
                const bool reflected = s.scenario.reserve_outcome != "not_reflected";
                if (reflected) {
                    // Pickup code "02" selects 北分館; any other value, or none, means 中央図書館. The
                    // empty group marks a reservation outside any ordered set.
                    add_reservation(card,
                                    item->title,
                                    s.request.get_param_value("uktkan") == "02" ? "北分館" : "中央図書館",
                                    "",
                                    s.scenario);
                }
                record_application(
                    state_, card, "single", bibid, item->title, reflected ? "reserved" : "claimed_reserved");
                card.events.push_back({{"action", reflected ? "reserved" : "claimed_reserved"},
                                       {"bibid", bibid},
                                       {"title", item->title}});
                // Under "silent" the title is reserved and recorded as usual; only the flag given
                // to the answer page changes.
                return render_reservation_done(s.context(), *item, s.scenario.reserve_outcome != "silent");
            },
            true);
    });
}

} // namespace shelfwise::demo_opac
