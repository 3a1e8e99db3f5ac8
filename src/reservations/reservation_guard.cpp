// SPDX-License-Identifier: GPL-3.0-or-later
// The waiting-series guard: every card's reservation list, and the candidates held back by it.

#include "reservation_guard.h"

#include <algorithm>
#include <map>
#include <tuple>

#include <foundation/errors.h>
#include <foundation/messages.h>
#include <manager/library_catalog.h>
#include <workbook/series_analysis.h>
#include <workbook/series_title_normalizer.h>

namespace shelfwise {

using nlohmann::json;

namespace {

// Signs in card by card, reduces the reservation lists to the keys of the series still waiting,
// and splits the candidates by those keys. read_all_card_reservations builds the snapshot,
// waiting_series_keys condenses it, and filter_waiting_series divides the candidates.
// preview_waiting_series joins these steps without reporting, and check_all_cards adds the status
// updates and log lines on top of it. No state outlives a call, apart from what the site object
// itself holds.
std::string card_number_of(const json& card) {
    if (card.is_object()) {
        if (const auto it = card.find("card_number"); it != card.end()) {
            if (it->is_string()) {
                return it->get<std::string>();
            }
            // A number stored unquoted, such as 1234, becomes the text "1234", so both spellings
            // give the same snapshot key.
            if (it->is_number()) {
                return it->dump();
            }
        }
    }
    return {};
}

// A missing field reads as empty text, so a record without 予約状況 passes the cancelled test as not
// cancelled.
std::string member(const ReservationRecord& record, const char* key) {
    const auto it = record.find(key);
    return it == record.end() ? std::string() : it->second;
}

// Whatever the log callback throws is swallowed here, so a failing log cannot end the reading or
// the reporting. An empty callback is skipped.
void emit(const LogCallback& log, const std::string& line) {
    try {
        if (log) {
            log(line);
        }
    } catch (...) {
    }
}

// Closing sits in destructors so that an exception from sign-in or reading still releases the
// session. The card's closer lives inside the loop body and the browser's outside it, so the card
// is closed first.
struct BrowserCloser {
    ReservationRunSite& site;
    ~BrowserCloser() { site.close_browser(); }
};
struct CardCloser {
    ReservationRunSite& site;
    ~CardCloser() { site.close_card(); }
};

// The card whose list shows the item's volume (not cancelled), or empty.
std::string card_holding(const ReservationSnapshot& snapshot, const CandidateItem& item) {
    for (const auto& [card, records] : snapshot) {
        for (const auto& record : records) {
            // Unlike is_waiting_reservation, this also accepts a volume that is ready for pickup.
            // The first match in the snapshot's order decides the card.
            if (member(record, "予約状況").find("取消") == std::string::npos &&
                reservation_run::title_names_volume(member(record, "書名"), item)) {
                return card;
            }
        }
    }
    return {};
}

} // namespace

bool is_waiting_reservation(const ReservationRecord& record) {
    const std::string status = member(record, "予約状況");
    return status.find("取消") == std::string::npos && !catalog::is_ready_for_pickup(status);
}

std::set<std::string> waiting_series_keys(const ReservationSnapshot& snapshot) {
    std::set<std::string> keys;
    for (const auto& [card, records] : snapshot) {
        for (const auto& record : records) {
            if (!is_waiting_reservation(record)) {
                continue;
            }
            const auto info = SeriesAnalysis::_series_info(member(record, "書名"), true);
            if (!info) {
                continue;
            }
            // Both sides of the comparison pass through series_title_comparison_key: the name
            // taken from the list here, the candidate's series_name in filter_waiting_series.
            // Changing only one side would stop them from meeting.
            const std::string key = series_title_comparison_key(info->display_name);
            if (!key.empty()) {
                keys.insert(key);
            }
        }
    }
    return keys;
}

std::pair<std::vector<CandidateItem>, std::vector<CandidateItem>>
filter_waiting_series(const std::vector<CandidateItem>& candidates, const ReservationSnapshot& snapshot) {
    const std::set<std::string> waiting = waiting_series_keys(snapshot);
    std::vector<CandidateItem> allowed;
    std::vector<CandidateItem> held;
    std::map<std::string, std::string> key_of; // the volumes of a row share their series
    for (const auto& item : candidates) {
        // A want-list title is no series: the run's own check of what the family holds judges it.
        if (item.wanted) {
            allowed.push_back(item);
            continue;
        }
        auto known = key_of.find(item.series_name);
        // The key is worked out once for each distinct series_name, so volumes 5, 6 and 7 of one
        // series cost a single normalization.
        if (known == key_of.end()) {
            known = key_of.emplace(item.series_name, series_title_comparison_key(item.series_name)).first;
        }
        const std::string& key = known->second;
        // A series name that yields an empty key is never held back by this test, since no empty
        // key enters the waiting set either.
        if (!key.empty() && waiting.count(key) > 0) {
            held.push_back(item);
        } else {
            allowed.push_back(item);
        }
    }
    // An ordered group goes on whole or not at all.
    std::set<std::string> held_groups;
    // The groups are collected before the allowed items are gone through again, so a member listed
    // ahead of the held one is caught too. With group "A" on a held item, every allowed item of
    // "A" moves over, including a want-list title that skipped the key test.
    for (const auto& item : held) {
        if (!item.order_group.empty()) {
            held_groups.insert(item.order_group);
        }
    }
    std::vector<CandidateItem> kept;
    for (auto& item : allowed) {
        if (!item.order_group.empty() && held_groups.count(item.order_group) > 0) {
            // One pass is enough: a moved item belongs to a group already in held_groups, so it
            // cannot pull in another group.
            held.push_back(std::move(item));
        } else {
            kept.push_back(std::move(item));
        }
    }
    return {std::move(kept), std::move(held)};
}

ReservationSnapshot read_all_card_reservations(ReservationRunSite& site,
                                               const json& cards,
                                               const LogCallback& log,
                                               const ProgressCallback& progress) {
    // Anything but a JSON array counts as no cards, and the refusal below comes before a browser
    // is started.
    const std::vector<json> card_list = cards.is_array() ? cards.get<std::vector<json>>() : std::vector<json>{};
    if (card_list.empty()) {
        throw AppError(GUARD_NO_CARDS_MESSAGE);
    }
    ReservationSnapshot snapshot;
    site.start_browser();
    BrowserCloser browser_closer{site};
    for (std::size_t i = 0; i < card_list.size(); ++i) {
        emit(log, messages::guard_card_check_line(i + 1, card_list.size()));
        const std::string card_number = card_number_of(card_list[i]);
        const CardProgress step(progress, static_cast<int>(i) + 1, static_cast<int>(card_list.size()));
        CardCloser card_closer{site}; // also after a half-opened session
        site.open_card(card_list[i], static_cast<int>(i));
        step(RunStep::SIGN_IN);
        site.login(card_list[i]);
        step(RunStep::RESERVATIONS);
        // Entries are keyed by card number, so a repeated number keeps only the later list. An
        // exception in this loop discards the lists read so far, and the caller never gets a
        // partial snapshot.
        snapshot[card_number] = site.read_reservations(card_number, static_cast<int>(i));
    }
    return snapshot;
}

WaitingGuardResult preview_waiting_series(ReservationRunSite& site,
                                          const json& cards,
                                          const std::vector<CandidateItem>& candidates,
                                          const LogCallback& log,
                                          const ProgressCallback& progress) {
    WaitingGuardResult result;
    result.snapshot = read_all_card_reservations(site, cards, log, progress);
    // The snapshot must be filled before this line, because the filter reads it from the result.
    std::tie(result.allowed, result.held_back) = filter_waiting_series(candidates, result.snapshot);
    return result;
}

std::pair<std::vector<CandidateItem>, ReservationSnapshot> check_all_cards(ReservationRunSite& site,
                                                                           const json& cards,
                                                                           const std::vector<CandidateItem>& candidates,
                                                                           const LogCallback& log,
                                                                           const CandidateUpdateCallback& update,
                                                                           const ProgressCallback& progress) {
    // A failed reading throws here, before any candidate's status has been updated.
    WaitingGuardResult result = preview_waiting_series(site, cards, candidates, log, progress);
    for (const auto& item : result.held_back) {
        // The waiting reservation may be this very volume (a run stopped after the site took it):
        // its outcome is then that it is reserved, on the card that holds it.
        const std::string holder = card_holding(result.snapshot, item);
        // The update callback is optional, but the log line below is written either way. Unlike
        // the log, an exception from update is passed on to the caller.
        if (update) {
            if (holder.empty()) {
                update(item, to_text(CandidateStatus::WAITING_SERIES), "", "");
            } else {
                update(item, to_text(CandidateStatus::ALREADY_RESERVED), "", holder);
            }
        }
        emit(log, "予約が残るため保留：" + item.series_name + " " + std::to_string(item.target_volume) + "巻");
    }
    return {std::move(result.allowed), std::move(result.snapshot)};
}

} // namespace shelfwise
