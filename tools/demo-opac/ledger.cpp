// SPDX-License-Identifier: GPL-3.0-or-later
#include "ledger.h"

#include <algorithm>
#include <limits>

namespace shelfwise::demo_opac {

// Keeps a card's reservation rows and its record of applications, and prepares the dialog texts
// that go with them. Cancelled rows stay in the list, so the count and the duplicate check skip
// them by status, while the numbering of new rows still takes them into account. Rows and entries
// are appended to the card passed in, and the caller gets a reference to the stored one. The
// dialog functions only read the scenario.
int active_reservations(const Card& card) {
    return static_cast<int>(std::count_if(card.reservations.begin(), card.reservations.end(), [](const Reservation& r) {
        return !is_cancelled_status(r.status);
    }));
}

// Titles are compared as exact strings, and a cancelled reservation does not stop the title from
// being reserved again.
bool has_active_title(const Card& card, const std::string& title) {
    return std::any_of(card.reservations.begin(), card.reservations.end(), [&](const Reservation& r) {
        return r.title == title && !is_cancelled_status(r.status);
    });
}

namespace {

std::string next_reservation_id(const Card& card) {
    // The first id on a card without higher ones is 700001. Ids that do not parse as numbers are
    // passed over, so "700005" and "abc" lead to 700006.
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

Reservation& add_reservation(Card& card,
                             const std::string& title,
                             const std::string& place,
                             const std::string& group,
                             const Scenario& scenario) {
    Reservation r;
    r.id = next_reservation_id(card);
    r.title = title;
    r.status = "予約中";
    r.position = 1;
    r.place = place;
    r.group = group;
    const auto reads = card.page_reads.find("usrrsv");
    const long read = reads == card.page_reads.end() ? 0 : reads->second;
    // With 3 reads of "usrrsv" so far and reflect_after_reads 2, the row is due from read 5. Zero
    // or less sets the largest long, a read count that is not reached in practice.
    r.visible_from_read =
        scenario.reflect_after_reads <= 0 ? std::numeric_limits<long>::max() : read + scenario.reflect_after_reads;
    card.reservations.push_back(r);
    // This refers to the stored row and not to the local r, so changes made through it reach the
    // card.
    return card.reservations.back();
}

nlohmann::json& record_application(SiteState& state,
                                   Card& card,
                                   const std::string& kind,
                                   const std::string& bibid,
                                   const std::string& title,
                                   const std::string& outcome) {
    card.applications.push_back(
        {{"seq", state.next_seq()}, {"kind", kind}, {"bibid", bibid}, {"title", title}, {"outcome", outcome}});
    return card.applications.back();
}

std::string dialog_text(const Scenario& scenario, const std::string& message) {
    // An empty message means no dialog, and layout() relies on that, so no noise may be added to
    // it.
    if (message.empty()) {
        return message;
    }
    if (scenario.dialog_noise == "huge") {
        std::string text = message + "\n";
        // Whole sentences are added until the text has at least 102400 bytes, so it may run over
        // by part of one.
        while (text.size() < 100 * 1024) {
            text += "ご利用ありがとうございます。詳しくは予約状況一覧をご覧ください。";
        }
        return text;
    }
    if (scenario.dialog_noise == "control") {
        // The explicit length 6 is needed because the tail begins with a NUL, where a plain C
        // string would end at once.
        return std::string("\x07\x1b[31m") + message + std::string("\0\r\n\t\x08\x7f", 6);
    }
    return message;
}

std::vector<std::string> burst_alerts(const Scenario& scenario) {
    std::vector<std::string> out;
    // A burst of 2 yields texts numbered 1/2 and 2/2; zero or less yields none.
    for (int i = 1; i <= scenario.dialog_burst; ++i) {
        out.push_back(dialog_text(scenario,
                                  "お知らせ（" + std::to_string(i) + "/" + std::to_string(scenario.dialog_burst) +
                                      "）: 受取館の開館時間をご確認ください。"));
    }
    return out;
}

} // namespace shelfwise::demo_opac
