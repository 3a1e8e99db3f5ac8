// SPDX-License-Identifier: GPL-3.0-or-later
// The reservation run over all cards. The rules are here once; the site is reached only through
// ReservationRunSite, so the model test drives exactly this code.
//
// The run's safety rests on three habits: a volume counts as reserved only when the card's own
// list shows it after the application; a card is left at the first result that could not be
// confirmed (its count is no longer known, and nothing more is applied for on the last card);
// and a group taken out for a card is finished there, so no volume is applied for twice.

#include "reservation_run.h"

#include <iostream>
#include <map>

#include <foundation/debug_logger.h>
#include <foundation/errors.h>
#include <foundation/messages.h>
#include <foundation/text.h>
#include <workbook/want_list.h>

namespace shelfwise {

using nlohmann::json;
using reservation_run::CandidateRunSummary;

namespace {

using Group = std::vector<CandidateItem>;
// A group waiting for a card, with its preferred card worked out once.
struct PendingGroup {
    Group items;
    // Card number the group asks for, or empty when it may go to whichever card has room. It is
    // compared with the trimmed card_id, and it stays with the group through a deferral, so a
    // later card cannot take a group that names another one.
    std::string preferred;
};
using FoundPair = std::pair<CandidateItem, std::string>;

// An exception of the caller's update callback. Being no std::exception, it passes the card's
// error handling untouched and leaves the run as it was thrown.
struct UpdateCallbackFailure {
    // Holds the callback's own exception so that run can rethrow it with its original type. The
    // handlers in run_card, search_group and submit_and_verify catch std::exception only, which is
    // why this struct must not derive from it: otherwise a failing callback would be booked as a
    // card or search failure and the run would go on.
    std::exception_ptr error;
};

// AppError carries its own kind, which goes into the audit fields; other exceptions share the one
// word "Exception". The dynamic_cast on a pointer gives null on a mismatch instead of throwing, so
// this can be called inside a catch block without raising a second error.
std::string error_kind(const std::exception& e) {
    if (const auto* app = dynamic_cast<const AppError*>(&e)) {
        return app->kind();
    }
    return "Exception";
}

// Accepts the number as a JSON string or as a JSON number, so "1234" and 1234 both give 1234 as
// text. A user that is no object, lacks the key or holds another type gives an empty string, not
// an error. The value is not trimmed here; callers that compare cards strip it themselves.
std::string card_number_of(const json& user) {
    if (user.is_object()) {
        if (const auto it = user.find("card_number"); it != user.end()) {
            if (it->is_string()) {
                return it->get<std::string>();
            }
            if (it->is_number()) {
                return it->dump();
            }
        }
    }
    return {};
}

std::string last_four(const std::string& card_number) {
    // A number of four characters or fewer is returned whole, so "123" stays "123" and "1234567"
    // becomes "4567".
    return text::length(card_number) <= 4 ? card_number : text::slice_from(card_number, -4);
}

// "series N巻", or a want-list title as the family wrote it.
std::string label_of(const CandidateItem& item) {
    return item.wanted ? item.wanted->title : item.series_name + " " + std::to_string(item.target_volume) + "巻";
}

// A want-list title reserved on some card is waiting there, which the family may not know.
std::string already_reserved_status(const CandidateItem& item) {
    // Both branches mean the same outcome and are both counted with record_already_reserved; just
    // the wording passed to the update callback differs for want-list items.
    return item.wanted ? std::string(want_status::RESERVED_ON_A_CARD) : to_text(CandidateStatus::ALREADY_RESERVED);
}

// Requires item.wanted to be set, since it is dereferenced without a check; both callers test it
// first. A title matches on the wanted title or on listed_title, and the latter is skipped when
// empty so that an empty name is never compared with the list.
bool any_title_names(const std::vector<std::string>& titles, const CandidateItem& item) {
    return std::any_of(titles.begin(), titles.end(), [&](const std::string& title) {
        return want_title_on_list(item.wanted->title, title) ||
               (!item.wanted->listed_title.empty() && want_title_on_list(item.wanted->listed_title, title));
    });
}

// Used by work_on_card to decide whether a snapshot may stand in for a fresh read of the
// reservation list. One item with an order_group is enough to mark the whole group.
bool has_order_group(const PendingGroup& group) {
    for (const auto& item : group.items) {
        if (!item.order_group.empty()) {
            return true;
        }
    }
    return false;
}

// Keeps the order of the pairs, which is the order in which search_group found the items.
// submit_ordered receives this list, so sorting or regrouping here would change what it is given
// as the sequence.
std::vector<CandidateItem> items_of(const std::vector<FoundPair>& pairs) {
    std::vector<CandidateItem> items;
    items.reserve(pairs.size());
    for (const auto& pair : pairs) {
        items.push_back(pair.first);
    }
    return items;
}

// Closes the card session or the browser on every way out, an escaping callback error included.
struct CardCloser {
    ReservationRunSite* site = nullptr;
    // Runs during stack unwinding too, when UpdateCallbackFailure leaves the card. Destructors are
    // noexcept by default, so an exception escaping from close_card here would terminate the
    // process instead of reaching the handlers in run_card.
    ~CardCloser() {
        if (site) {
            site->close_card();
        }
    }
};
struct BrowserCloser {
    ReservationRunSite* site = nullptr;
    ~BrowserCloser() {
        if (site) {
            site->close_browser();
        }
    }
};

// The state of the card being worked on.
struct CardRun {
    std::size_t index = 0; // from 0
    // Points into Engine::users_, which is filled in the constructor and not changed afterwards.
    // Adding or removing users during a run could reallocate that vector and leave this pointer
    // dangling.
    const json* user = nullptr;
    std::string card_number; // as registered
    std::string card_id;     // trimmed, for comparisons
    std::string tail;        // last four characters of the trimmed number
    // One entry per record on the card, with an empty string for a record that has no title. The
    // size is what the slot count is worked out from, so entries must not be dropped just because
    // their title is missing.
    std::vector<std::string> existing_titles;
    // Recomputed from existing_titles and the limit after confirmed reservations, not counted down
    // by hand. work_on_card stops taking groups when it reaches zero.
    int free_slots = 0;
    // Groups too large for the slots left on this card. They are kept out of pending_ while the
    // card is worked on, because the loop in work_on_card would otherwise pick the same group
    // again without end; run_card puts them back once the card is done.
    std::vector<PendingGroup> deferred;
    CardProgress step;
};

// Holds the state of one run: pending_ is the queue of groups, and the held volumes and titles
// grow as cards are read. run filters the items, then run_card takes the cards one after another,
// and finish gives an outcome to what is still queued. The log, update and recent members are
// references to the caller's objects, so an Engine must not outlive the call that made it. An
// instance serves one run, as nothing resets its counters or flags.
class Engine {
public:
    Engine(ReservationRunSite& site,
           const json& users,
           const LogCallback& log,
           const CandidateUpdateCallback& update,
           int max_per_user,
           const std::optional<ReservationSnapshot>& recent,
           ProgressCallback progress,
           const FamilyHoldings& holdings)
        : site_(site), log_(log), update_(update), limit_(max_per_user), recent_(recent),
          progress_(std::move(progress)) {
        // Anything but an array leaves users_ empty. The card loop then has nothing to visit, and
        // groups that are still pending are reported by finish.
        if (users.is_array()) {
            for (const auto& user : users) {
                users_.push_back(user);
            }
        }
        on_loan_.add(holdings.loans);
        read_recently_.add(holdings.history);
        reserved_anywhere_.add(holdings.reservations);
        loan_titles_ = holdings.loans;
        // Assigned before the snapshot is read, since add_reserved appends to this list; in the
        // reverse order the assignment would wipe the snapshot's titles.
        reserved_titles_ = holdings.reservations;
        if (recent_) {
            for (const auto& [card, records] : *recent_) {
                add_reserved(records);
            }
        }
    }

    void run(std::vector<CandidateItem> items);

private:
    void emit(const std::string& line) const;
    void report(const CandidateItem& item,
                const std::string& status,
                const std::string& title = {},
                const std::string& user_id = {});
    void audit(const char* level, const char* event, json fields) { site_.audit(level, event, fields); }

    void filter_and_assign(std::vector<CandidateItem>& items);
    // Reports the items the family holds and answers the others.
    std::vector<CandidateItem> refuse_held(std::vector<CandidateItem> items);
    void add_reserved(const std::vector<ReservationRecord>& records);
    void run_card(std::size_t index);
    void work_on_card(CardRun& card);
    // False when the card is to be left.
    bool process_group(CardRun& card, const PendingGroup& pending);
    std::vector<FoundPair> search_group(const CardRun& card, std::vector<CandidateItem>& fresh, bool ordered);
    bool submit_and_verify(CardRun& card, const std::vector<FoundPair>& found, bool ordered);
    void finish();
    // 保存: the run's last outcomes go to the caller now.
    void report_saving() const;

    ReservationRunSite& site_;
    std::vector<json> users_;
    const LogCallback& log_;
    const CandidateUpdateCallback& update_;
    int limit_;
    // The optional snapshot of lists read shortly before, keyed by card number. It serves twice:
    // the constructor adds its titles to the family's reservations, and work_on_card may use a
    // card's entry in place of reading the list again.
    const std::optional<ReservationSnapshot>& recent_;
    ProgressCallback progress_;

    // Filled at the start of run, before items are refused or held back. Because it keeps the
    // original size, process_group can tell that a set has lost a volume even when the remaining
    // items look complete among themselves.
    std::map<std::string, int> order_group_members_; // items of each order_group given to the run
    reservation_run::HeldVolumes on_loan_;
    reservation_run::HeldVolumes read_recently_;
    reservation_run::HeldVolumes reserved_anywhere_; // on any card, as last read
    // The same as titles, for the want list's titles, which are no series volumes.
    std::vector<std::string> loan_titles_;
    std::vector<std::string> reserved_titles_;
    CandidateRunSummary summary_;
    // Groups still waiting for a card, in the order they will be tried. A group leaves the queue
    // when a card takes it and returns only through that card's deferred list.
    std::vector<PendingGroup> pending_;
    // Set when an application could not be confirmed on the last card, where no further card can
    // take over. On earlier cards the run moves on and this stays false.
    bool stopped_unconfirmed_ = false;
    // Set once a card ends with an exception and never cleared, even if later cards work. finish
    // then avoids telling the user that leftovers failed for lack of slots.
    bool card_failed_ = false;
};

void Engine::emit(const std::string& line) const {
    // A failing log callback never ends the run.
    try {
        if (log_) {
            log_(line);
        } else {
            std::cout << line << std::endl;
        }
    } catch (...) {
    }
}

void Engine::report(const CandidateItem& item,
                    const std::string& status,
                    const std::string& title,
                    const std::string& user_id) {
    if (!update_) {
        return;
    }
    // The wrapping keeps the exception object itself, so the caller gets back exactly what its
    // callback threw. Call sites inside catch blocks for std::exception are covered as well,
    // because the wrapper leaves those blocks like any new exception.
    try {
        update_(item, status, title, user_id);
    } catch (...) {
        throw UpdateCallbackFailure{std::current_exception()};
    }
}

// Drives the whole run. Failures of a single card are absorbed in run_card; what can leave here is
// the caller's own callback error, a missing browser, a failed browser start, or a failure outside
// the card handling. Taking items by value matters, since ids are written into them and
// filter_and_assign keeps pointers to them.
void Engine::run(std::vector<CandidateItem> items) {
    const std::string run_id = create_run_id("reserve");
    site_.begin_run(run_id);

    json ids = json::array();
    for (auto& item : items) {
        // Done before the first audit entry, so that the start event and the later entries about
        // an item can be joined by the same candidate_id.
        reservation_run::ensure_candidate_id(item);
        ids.push_back(item.candidate_id);
        if (!item.order_group.empty()) {
            ++order_group_members_[item.order_group];
        }
    }
    audit("INFO",
          "candidate_reservation_started",
          {{"candidate_count", items.size()}, {"user_count", users_.size()}, {"candidate_ids", ids}});
    emit(messages::run_id_line(run_id, "予約候補の処理を開始します"));

    try {
        filter_and_assign(items);
        // With nothing left to apply for, the run ends without preparing or starting a browser.
        // The items were already reported during filtering, so just the summary remains to be
        // given.
        if (pending_.empty()) {
            report_saving();
            for (const auto& line : summary_.lines()) {
                emit(line);
            }
            audit("INFO",
                  "candidate_reservation_completed",
                  {{"success_count", summary_.success_count()},
                   {"already_reserved_count", summary_.already_reserved_count()},
                   {"failed_count", summary_.failed_count()}});
            return;
        }

        emit(messages::card_assignment_rule_line(limit_));
        if (!site_.ensure_browser()) {
            audit("ERROR",
                  "candidate_reservation_failed",
                  {{"step", "browser_setup"}, {"reason", "browser_install_failed"}});
            throw AppError(BROWSER_INSTALL_FAILED_MESSAGE);
        }
        try {
            site_.start_browser();
        } catch (const std::exception& e) {
            audit("ERROR",
                  "candidate_reservation_failed",
                  {{"step", "browser_setup"},
                   {"reason", "browser_launch_failed"},
                   {"error_type", error_kind(e)},
                   {"error", text::slice(e.what(), 0, 300)}});
            throw;
        }
        {
            // The inner scope ends before finish is called, so the browser is closed before the
            // leftovers and the summary are reported. If an exception escapes from the loop, the
            // browser is closed on that way out too.
            BrowserCloser closer{&site_};
            // Each card is visited at most once, in the order of the users list, and the loop ends
            // early when the queue is empty. A group deferred by the last card therefore stays in
            // pending_ for finish.
            for (std::size_t i = 0; i < users_.size() && !pending_.empty(); ++i) {
                run_card(i);
            }
        }
        finish();
    } catch (const UpdateCallbackFailure& failure) {
        std::rethrow_exception(failure.error);
    }
}

// Refuses unsafe items, removes what the family already holds, groups the rest and fills pending_.
// Items that do not reach pending_ are reported and counted here, so finish must not see them
// again. The held check comes before the grouping, which means a group may arrive at a card
// smaller than the family entered it.
void Engine::filter_and_assign(std::vector<CandidateItem>& items) {
    const CandidateSafetySettings settings = site_.safety_settings();
    std::vector<CandidateItem> allowed;
    // Pointers into the caller's vector, valid because items is not changed in this method;
    // allowed holds copies that may be moved from freely.
    std::vector<const CandidateItem*> refused;
    for (const auto& item : items) {
        const std::string expected = text::strip(item.expected_series);
        // A want-list title names no edition: its ISBN or its exact title is what keeps it safe.
        const bool may_reserve =
            item.wanted || !expected.empty() ||
            (settings.allow_reservation_without_expected_series && !settings.enable_strict_candidate_series_matching);
        // An item without a want-list entry and without an expected series passes when the setting
        // allows it and strict matching is off. With the setting on and strict matching also on it
        // is refused: strict matching wins. Passing this way is still audited as WARN.
        const char* reason = !expected.empty() ? "execution_ready"
                             : may_reserve     ? "expected_series_not_set_but_allowed"
                                               : "expected_series_not_set";
        audit(may_reserve && !expected.empty() ? "INFO" : "WARN",
              "candidate_execution_context",
              {{"candidate_id", item.candidate_id},
               {"search_query", site_.search_query(item)},
               {"target_title", item.series_name},
               {"target_volume", item.target_volume},
               {"expected_series", expected},
               {"expected_author", item.expected_author},
               {"expected_publisher", item.expected_publisher},
               {"reason", reason},
               {"reservation_allowed", may_reserve}});
        if (may_reserve) {
            allowed.push_back(item);
        } else {
            refused.push_back(&item);
        }
    }

    allowed = refuse_held(std::move(allowed));
    const auto groups = reservation_run::group_candidate_items(allowed);
    int ordered_sets = 0;
    for (const auto& group : groups) {
        ordered_sets += reservation_run::is_ordered_candidate_group(group) ? 1 : 0;
    }
    emit(messages::reservation_targets_line(items.size(), ordered_sets));

    for (const CandidateItem* item : refused) {
        report(*item, to_text(CandidateStatus::WITHOUT_EDITION));
        summary_.record_failure(*item, to_text(CandidateStatus::WITHOUT_EDITION));
        audit("WARN",
              "candidate_skipped",
              {{"candidate_id", item->candidate_id},
               {"reason", "expected_series_required"},
               {"step", "pre_search_safety_filter"}});
        emit("版・叢書が未設定のため自動予約しません: " + CandidateMatcher::_candidate_label(*item));
    }

    // Trimmed like CardRun::card_id, so a group accepted here can also be matched with its card in
    // work_on_card. If the two were prepared differently, a group could be queued for a card that
    // never picks it.
    std::vector<std::string> card_ids;
    for (const auto& user : users_) {
        card_ids.push_back(text::strip(card_number_of(user)));
    }
    for (const auto& group : groups) {
        const std::string preferred = reservation_run::preferred_candidate_user(group);
        // A group that names an unregistered card is dropped now, with an outcome for each of its
        // items. Left in the queue it would match no card and would end in finish with a message
        // about missing slots.
        if (preferred.empty() || std::find(card_ids.begin(), card_ids.end(), preferred) != card_ids.end()) {
            pending_.push_back({group, preferred});
            continue;
        }
        for (const auto& item : group) {
            report(item, to_text(CandidateStatus::PREFERRED_USER_UNKNOWN), {}, preferred);
            summary_.record_failure(item, to_text(CandidateStatus::PREFERRED_USER_UNKNOWN));
            audit("WARN",
                  "candidate_skipped",
                  {{"candidate_id", item.candidate_id},
                   {"reason", "preferred_user_not_registered"},
                   {"step", "user_assignment"}});
        }
        // Card numbers appear in progress lines only masked.
        emit("指定ユーザーが登録されていないため未実行: " + mask_user_id(preferred));
    }
}

void Engine::add_reserved(const std::vector<ReservationRecord>& records) {
    for (const auto& record : records) {
        const auto title = record.find("書名");
        const auto status = record.find("予約状況");
        // A record without a status counts as reserved, which is the cautious reading. A status
        // that contains 取消 anywhere marks a cancelled reservation, and its volume stays open for a
        // new application.
        if (title != record.end() && (status == record.end() || status->second.find("取消") == std::string::npos)) {
            reserved_anywhere_.add(title->second);
            reserved_titles_.push_back(title->second);
        }
    }
}

// Returns the items still to be applied for. Want-list items are compared by title with loans and
// reservations, and not with the reading history; series volumes go through the three HeldVolumes.
// Just the reserved case counts as already reserved in the summary, while a loan or a recent
// reading is recorded as a failure with its status.
std::vector<CandidateItem> Engine::refuse_held(std::vector<CandidateItem> items) {
    std::vector<CandidateItem> kept;
    for (auto& item : items) {
        std::string status;
        bool already = false;
        if (item.wanted) {
            if (any_title_names(loan_titles_, item)) {
                status = to_text(CandidateStatus::ON_LOAN);
            } else if (any_title_names(reserved_titles_, item)) {
                status = want_status::RESERVED_ON_A_CARD;
                already = true;
            }
        } else {
            // The first match decides, in the order loan, reservation, recent reading: a volume
            // both on loan and in the history is reported as on loan. The explicit empty optional
            // at the end gives the whole chain the type optional, so that no match can be
            // expressed.
            const std::optional<CandidateStatus> held = on_loan_.holds(item) ? CandidateStatus::ON_LOAN
                                                        : reserved_anywhere_.holds(item)
                                                            ? CandidateStatus::ALREADY_RESERVED
                                                        : read_recently_.holds(item) ? CandidateStatus::READ_RECENTLY
                                                                                     : std::optional<CandidateStatus>();
            if (held) {
                status = to_text(*held);
                already = *held == CandidateStatus::ALREADY_RESERVED;
            }
        }
        if (status.empty()) {
            kept.push_back(std::move(item));
            continue;
        }
        emit(std::string("家族が借りている・予約している・最近読んだ巻のため除外: ") + label_of(item) + "（" + status +
             "）");
        report(item, status);
        if (already) {
            summary_.record_already_reserved(item);
        } else {
            summary_.record_failure(item, status);
        }
        audit("WARN",
              "candidate_skipped",
              {{"candidate_id", item.candidate_id},
               {"reason", "held_by_family"},
               {"step", "family_holdings_check"},
               {"status", status}});
    }
    return kept;
}

// Works one card from opening to closing and keeps a card's failure from ending the run. Groups
// the card never took remain in pending_, so after a failed login the next card sees the same
// queue. The card's own deferred groups are put back even after such a failure.
void Engine::run_card(std::size_t index) {
    CardRun card;
    card.index = index;
    card.user = &users_[index];
    card.card_number = card_number_of(*card.user);
    card.card_id = text::strip(card.card_number);
    card.tail = last_four(card.card_id);
    // Counted from 1 for progress, log lines and audit entries, while the site calls receive the
    // index from 0. The first card is position 1 and index 0.
    const int position = static_cast<int>(index) + 1;
    card.step = CardProgress(progress_, position, static_cast<int>(users_.size()));

    CardCloser closer{&site_}; // also after a half-opened session
    try {
        site_.open_card(*card.user, static_cast<int>(index));
        work_on_card(card);
    } catch (const std::exception& e) {
        card_failed_ = true;
        emit("ユーザー ID末尾" + card.tail + " の予約処理に失敗しました: " + e.what());
        audit("ERROR",
              "reservation_user_failed",
              {{"user_index", position},
               {"user_id", card.card_number},
               {"step", "candidate_processing"},
               {"error_type", error_kind(e)},
               {"error", text::slice(e.what(), 0, 300)}});
    }
    // Deferred groups are tried first on the next card.
    pending_.insert(pending_.begin(), card.deferred.begin(), card.deferred.end());
    audit("INFO",
          "reservation_user_finished",
          {{"user_index", position}, {"user_id", card.card_number}, {"pending_group_count", pending_.size()}});
}

// Learns how many slots the card has, then feeds it groups until the slots or the suitable groups
// run out, or until process_group says to leave. Exceptions pass to run_card.
void Engine::work_on_card(CardRun& card) {
    const int position = static_cast<int>(card.index) + 1;
    const std::vector<ReservationRecord>* cached = nullptr;
    if (recent_) {
        // The snapshot is looked up by the number as registered first and by the trimmed one
        // second, so a stray space in the registration does not lose the entry.
        auto it = recent_->find(card.card_number);
        if (it == recent_->end()) {
            it = recent_->find(card.card_id);
        }
        // One ordered group anywhere in the queue forces a fresh read for this card, even if
        // another group will be handled first. A set applied for in sequence must not rest on a
        // list that may have changed since the snapshot.
        const bool ordered_pending = std::any_of(pending_.begin(), pending_.end(), has_order_group);
        if (it != recent_->end() && !ordered_pending) {
            cached = &it->second;
        }
    }

    std::vector<ReservationRecord> fresh_records;
    if (cached) {
        emit("ユーザー " + std::to_string(position) + ": ID末尾" + card.tail + " は直前取得結果を利用 （予約" +
             std::to_string(cached->size()) + "冊、再確認省略）");
    } else {
        emit("ユーザー " + std::to_string(position) + ": ID末尾" + card.tail + " で予約枠を確認中");
        card.step(RunStep::SIGN_IN);
        site_.login(*card.user);
        card.step(RunStep::RESERVATIONS);
        fresh_records = site_.read_reservations(card.card_number, static_cast<int>(card.index));
        // Makes this card's reservations known for the rest of the run, so a volume found here is
        // skipped on later cards as well. A cached list needs no such step, because the
        // constructor already added the snapshot.
        add_reserved(fresh_records);
    }
    const auto& records = cached ? *cached : fresh_records;
    audit("INFO",
          "reservation_user_started",
          {{"user_index", position},
           {"user_id", card.card_number},
           {"existing_reservation_count", records.size()},
           {"cached_snapshot_used", cached != nullptr}});

    for (const auto& record : records) {
        const auto title = record.find("書名");
        card.existing_titles.push_back(title == record.end() ? std::string() : title->second);
    }
    card.free_slots = reservation_run::available_candidate_slots(static_cast<int>(card.existing_titles.size()), limit_);
    emit(messages::reservation_count_line(card.existing_titles.size(), limit_, card.free_slots));

    if (card.free_slots == 0) {
        std::string line = "ID末尾" + card.tail + "は予約上限" + std::to_string(limit_) + "件に達しています。";
        if (card.index + 1 < users_.size()) {
            line += "次のID末尾" + last_four(text::strip(card_number_of(users_[card.index + 1]))) + "へ切り替えます。";
        } else {
            line += "次の登録ユーザーはいません。";
        }
        emit(line);
        return;
    }
    // The fresh read signed in above. With a snapshot the sign-in is put off until the card is
    // known to have room, which spares a full card the login altogether.
    if (cached) {
        card.step(RunStep::SIGN_IN);
        site_.login(*card.user);
    }

    // Each pass takes one group out of the queue, so the loop ends. With a free group X, a group Y
    // naming this card and a group Z naming another one, the order is Y, then X; Z matches neither
    // search, and the method returns with Z still queued.
    while (!pending_.empty() && card.free_slots > 0) {
        // A group that names this card comes first, then the groups free to go anywhere.
        auto chosen = std::find_if(pending_.begin(), pending_.end(), [&](const PendingGroup& group) {
            return group.preferred == card.card_id;
        });
        if (chosen == pending_.end()) {
            chosen = std::find_if(
                pending_.begin(), pending_.end(), [](const PendingGroup& group) { return group.preferred.empty(); });
        }
        if (chosen == pending_.end()) {
            return;
        }
        // Moved into a local before the erase, which destroys the element that chosen refers to.
        // From here on the queue no longer knows the group, so process_group must give its items
        // an outcome or defer them.
        const PendingGroup group = std::move(*chosen);
        pending_.erase(chosen);
        if (!process_group(card, group)) {
            return;
        }
    }
}

// Takes one group through the reserved check, the slot check, the ordered-set check, the search
// and the submission. True means the card can take another group, also when this one was skipped,
// deferred or not found.
bool Engine::process_group(CardRun& card, const PendingGroup& pending) {
    const Group& group = pending.items;
    std::vector<CandidateItem> fresh;
    for (const auto& item : group) {
        // On this card by the site's own decision, or on any card of the family.
        const bool reserved =
            std::any_of(card.existing_titles.begin(),
                        card.existing_titles.end(),
                        [&](const std::string& title) { return site_.matches_existing_title(item, title); }) ||
            (item.wanted ? any_title_names(reserved_titles_, item) : reserved_anywhere_.holds(item));
        if (!reserved) {
            fresh.push_back(item);
            continue;
        }
        emit("予約済みのため除外: " + label_of(item));
        report(item, already_reserved_status(item), {}, card.card_number);
        summary_.record_already_reserved(item);
        audit("WARN",
              "candidate_skipped",
              {{"candidate_id", item.candidate_id},
               {"reason", "already_reserved"},
               {"step", "existing_reservation_check"},
               {"user_id", card.card_number}});
    }
    if (fresh.empty()) {
        return true;
    }

    // A group is never split between cards. With three volumes left and two free slots, all three
    // wait for the next card. Just fresh is deferred, so items already reported as reserved are
    // not reported a second time there.
    if (static_cast<int>(fresh.size()) > card.free_slots) {
        card.deferred.push_back({fresh, pending.preferred});
        emit(messages::held_for_next_card_line(fresh.size(), limit_));
        return true;
    }

    const std::string& preferred = pending.preferred;
    emit(messages::card_assignment_line(card.tail, reservation_run::assignment_labels(fresh), !preferred.empty()));

    const bool ordered = !group.front().order_group.empty();
    if (ordered) {
        // A stated size of 0 or less means none was given, and the group's own size is used
        // instead. Reading front() is fine here, because fresh is not empty and its items came
        // from group.
        const int expected_size =
            group.front().order_group_size > 0 ? group.front().order_group_size : static_cast<int>(group.size());
        // Measured against the whole group as it came in as well, so a group whose stated size
        // is wrong, or that lost a volume before it was deferred, is still never applied for in part.
        const int whole = order_group_members_[group.front().order_group];
        const int count = static_cast<int>(fresh.size());
        // If three volumes were given and one is already reserved, count is 2 and whole is 3, so
        // nothing is applied for, even when the stated size says 2. A set of one volume is refused
        // as well, since there is no sequence to keep.
        if (count != expected_size || expected_size < 2 || count != whole) {
            for (const auto& item : fresh) {
                report(item, to_text(CandidateStatus::ORDERED_INCOMPLETE), {}, card.card_number);
                summary_.record_failure(item, "順番予約の対象巻不足");
            }
            emit("既予約または選択解除の巻があるため、順番予約の一部だけを申し込みません。");
            return true;
        }
    }

    const std::vector<FoundPair> found = search_group(card, fresh, ordered);
    if (found.empty()) {
        return true;
    }
    // The volumes that were not found already got their outcome in search_group, so just the found
    // ones are reported here. They are already selected in this session; leaving the card keeps a
    // later group from being submitted together with them.
    if (ordered && found.size() < fresh.size()) {
        for (const auto& [item, title] : found) {
            report(item, to_text(CandidateStatus::ORDERED_PARTLY_FOUND), title, card.card_number);
            summary_.record_failure(item, "受取順対象の一部不足");
        }
        emit(
            "受取順を指定する対象巻がすべて見つからないため、カート内の一部資料を予約せず次の登録ユーザーへ進みます。");
        return false;
    }
    return submit_and_verify(card, found, ordered);
}

// Returns the found items with their selected titles, in the order of fresh. Items that fail or
// are not found are reported and recorded here, so the caller must not record them again. One
// failed search does not stop the others, except when the page is gone.
std::vector<FoundPair> Engine::search_group(const CardRun& card, std::vector<CandidateItem>& fresh, bool ordered) {
    std::vector<FoundPair> found;
    card.step(RunStep::SEARCH);
    // Taken by non-const reference, because search_and_select may leave its reason in
    // _last_search_failure_status, which is read below when no title comes back. A copy in the
    // loop would lose that reason.
    for (auto& item : fresh) {
        std::string title;
        try {
            title = site_.search_and_select(item, ordered);
        } catch (const std::exception& e) {
            const std::string message = e.what();
            const std::string status = reservation_run::search_error_status(message);
            emit(messages::search_error_line(label_of(item), message));
            report(item, status, {}, card.card_number);
            summary_.record_failure(item, status);
            audit("ERROR",
                  "candidate_reservation_failed",
                  {{"candidate_id", item.candidate_id},
                   {"step", "search"},
                   {"reason", status},
                   {"error_type", error_kind(e)},
                   {"error", text::slice(message, 0, 300)},
                   {"user_id", card.card_number}});
            // Without its page every later search of this card would fail the same way; the
            // groups still pending go to the next card instead, which gets a browser of its own.
            if (dynamic_cast<const TargetClosedError*>(&e) != nullptr) {
                throw;
            }
            continue;
        }
        if (title.empty()) {
            const std::string status = item._last_search_failure_status.empty() ? to_text(CandidateStatus::NOT_FOUND)
                                                                                : item._last_search_failure_status;
            report(item, status, {}, card.card_number);
            summary_.record_failure(item, status);
            audit("WARN",
                  "candidate_skipped",
                  {{"candidate_id", item.candidate_id},
                   {"reason", status},
                   {"step", "candidate_selection"},
                   {"user_id", card.card_number}});
            continue;
        }
        found.emplace_back(item, title);
    }
    return found;
}

// Applies for the selected volumes and lets the reservation list decide what counts. The site's
// answer chooses the wording and the refused case, but even a positive answer is no success until
// verify finds the title. Returns true when no item was left unconfirmed.
bool Engine::submit_and_verify(CardRun& card, const std::vector<FoundPair>& found, bool ordered) {
    // A submission that fails outright may still have reached the site, so its items are verified
    // like any unconfirmed application before the card is given up.
    bool site_confirmed = false;
    std::exception_ptr submit_error;
    card.step(RunStep::SUBMIT);
    try {
        site_confirmed = ordered ? site_.submit_ordered(items_of(found), *card.user) : site_.submit_single(*card.user);
    } catch (const std::exception&) {
        submit_error = std::current_exception();
    }
    // The site is asked about a refusal only after a submission that returned false normally.
    // After an exception its last answer may say nothing about this press, so that case is treated
    // as unconfirmed.
    const bool refused = !site_confirmed && !submit_error && site_.last_submission_refused();
    if (refused) {
        emit("サイトが申込みを受け付けませんでした（既に予約されている、上限などの理由）。予約状況一覧を確認します");
    } else if (!site_confirmed) {
        emit(messages::check_list_for_unconfirmed_line());
    }

    CandidateVerification verification;
    bool list_failed = false;
    card.step(RunStep::CONFIRM);
    try {
        verification = site_.verify(card.card_number, static_cast<int>(card.index), found);
    } catch (const std::exception& e) {
        emit(std::string("予約状況一覧での確認に失敗しました: ") + e.what());
        list_failed = true;
        // An unreadable list puts all found items into unconfirmed, with no titles. They then go
        // through the same reporting as missing ones, with a status that names the list as the
        // cause, and the card is left.
        verification = CandidateVerification{{}, found, {}};
    }

    if (refused) {
        // The site said no to this press: a volume on the list was reserved before it (by another
        // run, by hand), and is that, never this run's reservation.
        for (const auto& [item, title] : verification.confirmed) {
            emit("既に予約されていたため今回の予約には数えません: " + label_of(item));
            report(item, already_reserved_status(item), title, card.card_number);
            summary_.record_already_reserved(item);
            audit("INFO",
                  "candidate_skipped",
                  {{"candidate_id", item.candidate_id},
                   {"reason", "already_reserved"},
                   {"step", "submission_refused"},
                   {"selected_title", title},
                   {"user_id", card.card_number}});
        }
        // Emptied so that the next loop does not report and count the same items again as new
        // reservations. Items missing from the list stay in unconfirmed and are still reported as
        // failures below.
        verification.confirmed.clear();
    }
    for (const auto& [item, title] : verification.confirmed) {
        emit(item.wanted ? messages::reserved_now_line(item.wanted->title)
                         : messages::reserved_now_line(item.series_name, item.target_volume));
        report(item, to_text(CandidateStatus::RESERVED), title, card.card_number);
        summary_.record_success(item);
        audit("INFO",
              "candidate_reservation_completed",
              {{"candidate_id", item.candidate_id},
               {"selected_title", title},
               {"user_id", card.card_number},
               {"verification", "reservation_list_match"}});
    }
    // Added for the whole family at once, so a group handled later, on this card or another, skips
    // a volume that is now on this list.
    reserved_anywhere_.add(verification.titles);
    reserved_titles_.insert(reserved_titles_.end(), verification.titles.begin(), verification.titles.end());
    // The condition also guards against a failed read: titles is empty then, and copying it would
    // make a card with reservations look free.
    if (!verification.confirmed.empty()) {
        card.existing_titles = verification.titles;
        card.free_slots =
            reservation_run::available_candidate_slots(static_cast<int>(card.existing_titles.size()), limit_);
    }

    if (!verification.unconfirmed.empty()) {
        const std::string& status =
            to_text(list_failed ? CandidateStatus::LIST_UNREADABLE : CandidateStatus::NOT_REFLECTED);
        for (const auto& [item, title] : verification.unconfirmed) {
            report(item, status, title, card.card_number);
            summary_.record_failure(item, status);
            audit("ERROR",
                  "candidate_reservation_failed",
                  {{"candidate_id", item.candidate_id},
                   {"step", "post_submit_verification"},
                   {"reason", list_failed ? "reservation_list_fetch_failed" : "reservation_list_not_reflected"},
                   {"user_id", card.card_number}});
        }
        if (card.index + 1 < users_.size()) {
            emit("予約成立を確認できないため、確認結果を記録し、次の登録ユーザーで後続候補の処理を続けます。");
        } else {
            stopped_unconfirmed_ = true;
            emit("予約成立を確認できないため、確認結果を記録しました。後続候補を安全に処理できる登録ユーザーが残ってい"
                 "ません。");
        }
    }
    if (submit_error) {
        // Thrown after the reporting, so that the outcomes are not lost. run_card catches it, sets
        // card_failed_ and goes on with the next card, even if the list confirmed all items.
        std::rethrow_exception(submit_error); // ends the card; its items have their outcomes
    }
    return verification.unconfirmed.empty();
}

void Engine::report_saving() const {
    const int cards = static_cast<int>(users_.size());
    report_progress(progress_, RunProgress{cards, cards, RunStep::SAVE});
}

// Gives the groups no card took their final status and then prints the summary. An unconfirmed
// stop outranks a failed card, and both outrank missing slots: if the last card's submission
// throws and its items stay unconfirmed, both flags are set and the first one decides.
void Engine::finish() {
    report_saving();
    const CandidateStatus left_status = stopped_unconfirmed_ ? CandidateStatus::LEFT_AFTER_UNCONFIRMED
                                        : card_failed_       ? CandidateStatus::LEFT_AFTER_CARD_FAILURE
                                                             : CandidateStatus::NO_FREE_SLOT;
    for (const auto& group : pending_) {
        // Without a stop, what was left had no room: on the requested card, or on any.
        const bool no_room = left_status == CandidateStatus::NO_FREE_SLOT;
        const std::string& status =
            to_text(no_room && !group.preferred.empty() ? CandidateStatus::PREFERRED_USER_FULL : left_status);
        for (const auto& item : group.items) {
            // The user id is the requested card, or empty for a group that named none, since no
            // card actually worked on these items.
            report(item, status, {}, group.preferred);
            summary_.record_failure(item, status);
        }
    }
    if (!pending_.empty()) {
        emit(stopped_unconfirmed_ ? "申込み成立を確認できない候補があったため、未処理の候補が残りました。"
             : card_failed_ ? "ログインまたは画面取得に失敗したユーザーがあり、未処理の候補が残りました。予約枠不足かは"
                              "確認できていません。"
                            : "予約枠が不足したため、未処理の候補が残りました。");
    }
    for (const auto& line : summary_.lines()) {
        emit(line);
    }
    audit("INFO",
          "candidate_reservation_run_completed",
          {{"success_count", summary_.success_count()},
           {"already_reserved_count", summary_.already_reserved_count()},
           {"failed_count", summary_.failed_count()},
           {"pending_group_count", pending_.size()}});
}

} // namespace

// The sole entry point. The Engine lives for this one statement, so the references it keeps to
// log, update and recent_reservations are valid throughout. It copies the users and holdings, and
// the caller's own item vector is not altered unless it was moved in.
void run_candidate_reservations(ReservationRunSite& site,
                                const json& users,
                                std::vector<CandidateItem> items,
                                const LogCallback& log,
                                const CandidateUpdateCallback& update,
                                int max_per_user,
                                const std::optional<ReservationSnapshot>& recent_reservations,
                                const ProgressCallback& progress,
                                const FamilyHoldings& holdings) {
    Engine(site, users, log, update, max_per_user, recent_reservations, progress, holdings).run(std::move(items));
}

} // namespace shelfwise
