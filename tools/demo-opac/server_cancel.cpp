// SPDX-License-Identifier: GPL-3.0-or-later
// Reservation cancellation: the confirmation page behind a row's 取消 control, the cancellation
// itself with the site's ledger of every one it received, and the changes a fixture schedules
// for a card's list (a row renamed, regrouped or cancelled elsewhere between two reads).
#include "pages_cancel.h"
#include "server.h"

#include <httplib.h>

namespace shelfwise::demo_opac {

namespace {

// Cancelled rows are passed over, so a repeated cancellation finds nothing once its row counts as
// cancelled. The result points into the card's own vector and holds only until a row is added or
// erased.
Reservation* find_active(Card& card, const std::string& id) {
    for (auto& r : card.reservations) {
        if (r.id == id && !is_cancelled_status(r.status)) {
            return &r;
        }
    }
    return nullptr;
}

} // namespace

// A change fires only once the card's count of "usrrsv" reads exceeds its after_read: with
// after_read 1 it waits for a count of 2, and without that key a count of 1 is enough. A page
// never read counts as 0.
void DemoServer::apply_reservation_changes(Scope& scope) {
    if (scope.card == nullptr) {
        return;
    }
    Card& card = *scope.card;
    const auto reads = card.page_reads.find("usrrsv");
    const long read = reads == card.page_reads.end() ? 0 : reads->second;
    auto& list = card.reservations;
    // The index moves on inside the body, because an erase shifts the next row into the same slot
    // and that row must be looked at too.
    for (std::size_t i = 0; i < list.size();) {
        Reservation& r = list[i];
        if (!r.change.is_object() || read <= r.change.value("after_read", 0L)) {
            ++i;
            continue;
        }
        // Copied before the original is cleared, since the values are still needed below. Clearing
        // it makes each change apply once, however often the list is read later.
        const nlohmann::json change = r.change;
        r.change = nullptr;
        if (change.value("remove", false)) {
            list.erase(list.begin() + static_cast<long>(i));
            continue;
        }
        // Keys the change leaves out keep the row's present value.
        r.title = change.value("title", r.title);
        r.group = change.value("group", r.group);
        r.status = change.value("status", r.status);
        r.cancel_enabled = change.value("cancel_enabled", r.cancel_enabled);
        ++i;
    }
}

// Needs a card in the scope, which the route ensures by asking for one. A request for an id with
// no active row still gets a ledger entry, with an empty title.
PageResult DemoServer::cancel_reservation(Scope& scope, const std::string& id, const std::string& via) {
    Card& card = *scope.card;
    Reservation* r = find_active(card, id);
    if (r == nullptr) {
        card.cancellations.push_back(
            {{"seq", state_.next_seq()}, {"id", id}, {"title", ""}, {"via", via}, {"outcome", "not_found"}});
        return render_cancel_refused(scope.context(), "指定された予約は取消できません。");
    }
    // Taken as a copy because the row may be erased before the answer page is rendered.
    const std::string title = r->title;
    const std::string& outcome = scope.scenario.cancel_outcome;
    // The outcome "stays" is logged as "ignored" and leaves the row untouched, yet the visitor
    // still gets the page saying the cancellation is done. The ledger is what tells the two apart.
    card.cancellations.push_back({{"seq", state_.next_seq()},
                                  {"id", id},
                                  {"title", title},
                                  {"via", via},
                                  {"outcome", outcome == "stays" ? "ignored" : outcome}});
    if (outcome == "marked") {
        r->status = "取消済";
    } else if (outcome == "removed") {
        // Subtracting the start of the array turns the pointer into an index, 2 for the third row.
        // After the erase r must not be used.
        card.reservations.erase(card.reservations.begin() + (r - card.reservations.data()));
    }
    return render_cancel_done(scope.context(), title);
}

void DemoServer::install_cancel_routes() {
    auto& http = *http_;
    http.Get("/licsxp-opac/WOpacUsrRsvCancelDispAction.do",
             [this](const httplib::Request& req, httplib::Response& res) {
                 serve_page(
                     "cancel_confirm",
                     req,
                     res,
                     [](Scope& s) {
                         // Only looks the row up: a refusal here leaves no ledger entry, unlike
                         // one in cancel_reservation.
                         const std::string id = s.request.get_param_value("yoycod");
                         Reservation* r = find_active(*s.card, id);
                         if (r == nullptr) {
                             return render_cancel_refused(s.context(), "指定された予約は取消できません。");
                         }
                         return render_cancel_confirm(s.context(), *r);
                     },
                     true);
             });
    // The confirmation form posts here; the dialog and direct flows come by GET.
    const auto cancel = [this](const httplib::Request& req, httplib::Response& res) {
        serve_page(
            "cancel_done",
            req,
            res,
            [this](Scope& s) {
                const std::string via = s.request.get_param_value("via");
                return cancel_reservation(s, s.request.get_param_value("yoycod"), via.empty() ? "unknown" : via);
            },
            true);
    };
    http.Get("/licsxp-opac/WOpacUsrRsvCancelAction.do", cancel);
    http.Post("/licsxp-opac/WOpacUsrRsvCancelAction.do", cancel);
}

} // namespace shelfwise::demo_opac
