// SPDX-License-Identifier: GPL-3.0-or-later
// Model-based test of the reservation run and the waiting-series guard: a seeded generator makes
// thousands of households (cards with their lists, chosen candidates, faults of the site), the
// guard and the run go through the real rules against an in-memory site, and after every
// scenario the safety properties are checked against the site's own ledger.
//
// Replay one scenario: SHELFWISE_MODEL_SEED=<seed> ./reservations_model_tests
// More scenarios:     SHELFWISE_MODEL_SCENARIOS=<count> ./reservations_model_tests

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <foundation/errors.h>
#include <reservations/reservation_guard.h>
#include <reservations/reservation_run.h>
#include <workbook/series_analysis.h>
#include <workbook/series_title_normalizer.h>

namespace shelfwise {
namespace {

using nlohmann::json;
using Key = std::pair<std::string, int>; // (series_key, volume)

// A scenario uses each name at most once, so a pair of series key and volume identifies one
// candidate. A new name must also pass the title-reading test at the end.
const std::vector<std::string> SERIES = {"星屑の庭",
                                         "青の航路",
                                         "月影の探偵",
                                         "風車の町",
                                         "硝子の森",
                                         "白い灯台",
                                         "砂漠の王国",
                                         "銀河鉄道の旅",
                                         "竜と魔法使い",
                                         "雪国の猫",
                                         "深海の城",
                                         "桜並木の約束"};
// Not among SERIES, so its rows take up room on a card without ever matching a candidate.
const std::string FILLER_SERIES = "古い手帳";
// Part of each series key and of each search hit, even for candidates whose own edition field is
// left empty.
const std::string EDITION = "ジャンプ コミックス";

// List rows, title matching and messages all build their text here, so the in-memory site can
// compare titles by plain equality.
std::string title_of(const std::string& series, int volume) {
    return series + " " + std::to_string(volume);
}

// Caches the key, since the site asks for it on each list comparison. The returned reference stays
// valid because a std::map does not move its elements when others are added.
const std::string& series_key_of(const std::string& series) {
    static std::map<std::string, std::string> keys;
    auto it = keys.find(series);
    if (it == keys.end()) {
        it = keys.emplace(series, series_title_comparison_key(series) + "|" + EDITION).first;
    }
    return it->second;
}

// ---- scenario --------------------------------------------------------------------------------

enum class SearchOutcome { found, not_found, timeout, too_many, failure };
// The ways a submission can end. With error_dialog the application arrives but is not listed, and
// timeout_before means it never arrived. With timeout_after it is listed although the caller sees
// an error, and silent_ok lists it but answers false. With late and never it is stored but hidden
// from the reads for a while or for good.
enum class ApplyOutcome { ok, late, never, error_dialog, timeout_before, timeout_after, silent_ok };
// Here always refuses each read and flaky about one in three, while after_reads begins to refuse
// once the card has had fault_after_reads successful reads.
enum class ListFault { none, always, first_read, after_reads, flaky };

struct ListEntry {
    std::string series;
    int volume = 0;
    std::string status;
    int visible_from = 0; // index of the first read that shows it
    bool from_run = false;
};

// The login and fault fields are fixed by the generator, but the list grows while the run applies,
// so it is the site's ledger and not just its starting state.
struct CardSpec {
    std::string number;
    std::string password;
    std::vector<ListEntry> list;
    bool refuse_login = false;
    ListFault list_fault = ListFault::none;
    int fault_after_reads = 0;
    int lost_at_op = -1; // the card's operation from which on everything fails
};

// FakeSite keeps a reference to this object and changes its cards, so a scenario serves one run.
// Generate it again from the seed to get the starting state back.
struct Scenario {
    unsigned seed = 0;
    std::vector<CardSpec> cards;
    std::vector<CandidateItem> items;
    // Keyed by volume and not by attempt, so searching for the same volume again, on any card,
    // ends the same way.
    std::map<Key, SearchOutcome> search;
    std::map<Key, std::string> not_found_status;
    std::vector<ApplyOutcome> applications; // drawn in order of submission
    CandidateSafetySettings settings;
    int limit = 15;
    bool install_fails = false;
    bool launch_fails = false;
    bool use_snapshot = true;
    bool faults_during_guard = false;
    std::set<std::string> waiting_series; // the test's own oracle

    std::string describe() const {
        std::ostringstream out;
        out << "seed=" << seed << " limit=" << limit << " strict=" << settings.enable_strict_candidate_series_matching
            << " allow_without=" << settings.allow_reservation_without_expected_series << " snapshot=" << use_snapshot
            << "\n";
        for (const auto& card : cards) {
            out << " card " << card.number << " list=" << card.list.size() << " refuse=" << card.refuse_login
                << " list_fault=" << static_cast<int>(card.list_fault) << " lost_at=" << card.lost_at_op << "\n";
            for (const auto& entry : card.list) {
                out << "   " << title_of(entry.series, entry.volume) << " " << entry.status << "\n";
            }
        }
        // The lookup with at() relies on the generator having drawn a search outcome for each
        // item; a missing one would throw.
        for (const auto& item : items) {
            out << " item " << item.series_name << " " << item.target_volume << " group=" << item.order_group << "/"
                << item.order_group_size << " pref=" << item.preferred_user << " ed=" << item.expected_series
                << " search=" << static_cast<int>(search.at({item.series_key, item.target_volume})) << "\n";
        }
        return out.str();
    }
};

// All draws come from one generator in a fixed order, so a seed names a scenario. Adding, removing
// or moving a draw gives existing seeds another meaning. The standard leaves the algorithms of the
// distributions open, so a seed is tied to the standard library in use.
Scenario generate(unsigned seed) {
    std::mt19937 rng(seed);
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

    Scenario s;
    s.seed = seed;
    const bool faulty = chance(0.7);
    // A factor of 0 makes the fault probabilities 0, while the number is still drawn. About three
    // scenarios in ten thus have no faults at all.
    const double f = faulty ? 1.0 : 0.0;
    // Mostly the usual 15. A limit of 1 to 6 can lie below what a card already holds, in which
    // case the run must not add anything to it.
    s.limit = chance(0.8) ? 15 : pick(1, 6);
    s.settings.enable_strict_candidate_series_matching = chance(0.2);
    s.settings.allow_reservation_without_expected_series = chance(0.7);
    s.install_fails = chance(0.01 * f);
    s.launch_fails = chance(0.01 * f);
    s.use_snapshot = chance(0.6);
    // Kept rare because a guard that fails ends the scenario before the run begins.
    s.faults_during_guard = chance(0.05 * f);

    const int card_count = pick(1, 5);
    for (int i = 0; i < card_count; ++i) {
        CardSpec card;
        // Five cards end in 10, 17, 24, 31 and 38, so the numbers are distinct and do not equal
        // the card's index.
        card.number = "10002000" + std::to_string(10 + i * 7);
        card.password = "pw-" + std::to_string(i);
        card.refuse_login = chance(0.06 * f);
        const int roll = pick(0, 99);
        if (chance(0.12 * f)) {
            // Of the cards with a list fault, 20% always fail, 25% fail on the first read, 35%
            // fail after some reads and 20% are flaky.
            card.list_fault = roll < 20   ? ListFault::always
                              : roll < 45 ? ListFault::first_read
                              : roll < 80 ? ListFault::after_reads
                                          : ListFault::flaky;
            card.fault_after_reads = pick(1, 4);
        }
        if (chance(0.06 * f)) {
            // Operations are counted from the guard on. Its open, login and read take numbers 0 to
            // 2, so when faults start with the run, any value from 0 to 3 loses the card as the
            // run opens it.
            card.lost_at_op = pick(0, 25);
        }
        // One card in five is made full for the usual limit, which forces the run to pass over it
        // or to split the work among cards.
        const int count = chance(0.2) ? 15 : pick(0, 15);
        for (int n = 0; n < count; ++n) {
            // About a tenth of the rows are waiting. They put the filler series into the oracle,
            // which affects no candidate.
            card.list.push_back({FILLER_SERIES, n + 1, chance(0.9) ? "取置中" : "予約中", 0, false});
        }
        s.cards.push_back(std::move(card));
    }

    // Candidates: rows of one series each, one to four volumes, ordered when more than one.
    const int wanted = pick(1, 30);
    std::vector<std::string> series = SERIES;
    std::shuffle(series.begin(), series.end(), rng);
    // Rises by one for each series, which keeps the group names, built from it below, apart.
    int row = 4;
    for (const auto& name : series) {
        if (static_cast<int>(s.items.size()) >= wanted) {
            break;
        }
        const int start = pick(1, 20);
        const int count = chance(0.35) ? pick(2, 4) : 1;
        // For a few ordered groups the stated size is off by one, such as 4 or 2 for three
        // volumes. A single volume carries no size, so it is not affected.
        const int stated_size = chance(0.05) ? count + (chance(0.5) ? 1 : -1) : count;
        std::string preferred;
        if (chance(0.2)) {
            preferred = s.cards[static_cast<std::size_t>(pick(0, card_count - 1))].number;
        } else if (chance(0.04)) {
            // Belongs to no card, so the run meets a preference that it cannot satisfy.
            preferred = "9999999999";
        }
        // Makes volumes of one group ask for different cards. The first names card 0 with a
        // trailing space, and the rest name card 1 if there is one.
        const bool split_preference = count > 1 && chance(0.05);
        const bool without_edition = chance(0.12);
        for (int v = start; v < start + count; ++v) {
            CandidateItem item;
            item.row = row;
            item.series_key = series_key_of(name);
            item.series_name = name;
            item.keyword1 = name;
            item.target_volume = v;
            // The series key keeps the edition even when this field is empty. Such items are the
            // ones that the allow_reservation_without_expected_series setting is about.
            item.expected_series = without_edition ? "" : EDITION;
            item.edition_label = item.expected_series;
            item.keyword2 = item.expected_series;
            if (count > 1) {
                item.order_group = "row-" + std::to_string(row);
                item.order_group_size = stated_size;
            }
            item.preferred_user = split_preference && v == start ? s.cards[0].number + " " : preferred;
            if (split_preference && v != start && card_count > 1) {
                item.preferred_user = s.cards[1].number;
            }
            // Half of the items go without an id, so both forms pass through the guard and the
            // run.
            if (chance(0.5)) {
                item.candidate_id = make_candidate_id(item.series_key, v, row);
            }
            const Key key{item.series_key, v};
            const int roll = pick(0, 99);
            SearchOutcome outcome = SearchOutcome::found;
            if (faulty) {
                // In faulty scenarios 80% of the searches find the volume, 8% find nothing, and
                // timeout, too many hits and failure take 4% each.
                outcome = roll < 80   ? SearchOutcome::found
                          : roll < 88 ? SearchOutcome::not_found
                          : roll < 92 ? SearchOutcome::timeout
                          : roll < 96 ? SearchOutcome::too_many
                                      : SearchOutcome::failure;
            }
            s.search[key] = outcome;
            s.not_found_status[key] =
                chance(0.5)
                    ? ""
                    : (chance(0.5) ? "候補複数のため手動確認" : "対象巻なし（未刊・所蔵なし・シリーズ最終巻の可能性）");
            s.items.push_back(std::move(item));
        }
        // Some series are already on a card: the wanted volume ready for pickup (the run must
        // see it as reserved), or another volume still waiting (the guard holds the series).
        if (chance(0.15)) {
            auto& card = s.cards[static_cast<std::size_t>(pick(0, card_count - 1))];
            if (chance(0.5)) {
                // One of the wanted volumes, with a status that does not count as waiting. The
                // guard lets it pass, and an application for it on this card would be a violation.
                const int volume = start + pick(0, count - 1);
                ListEntry entry{name, volume, chance(0.5) ? "取置中" : "確保済", 0, false};
                // A full list has its last row replaced, so that the list never starts with more
                // than 15 rows.
                if (card.list.size() >= 15) {
                    card.list.back() = entry;
                } else {
                    card.list.push_back(entry);
                }
            } else {
                // The volume right after the chosen ones: with start 5 and count 3 the candidates
                // are 5, 6 and 7 and the waiting one is 8. The series is held without any
                // candidate being on the list itself.
                ListEntry entry{name, start + count, chance(0.5) ? "予約中" : "待ち", 0, false};
                if (card.list.size() >= 15) {
                    card.list.back() = entry;
                } else {
                    card.list.push_back(entry);
                }
            }
        }
        ++row;
    }
    // Built after all lists are final, because the steps above may have overwritten a waiting row.
    // The two statuses tested are the waiting ones this generator writes. Comparing them directly
    // keeps the oracle independent of the guard's own function.
    for (const auto& card : s.cards) {
        for (const auto& entry : card.list) {
            if (entry.status == "予約中" || entry.status == "待ち") {
                s.waiting_series.insert(entry.series);
            }
        }
    }
    // One outcome is used per submission, and an ordered group takes a single one. Should a run
    // need more than 64, the site answers ok.
    for (int i = 0; i < 64; ++i) {
        ApplyOutcome outcome = ApplyOutcome::ok;
        if (faulty) {
            const int roll = pick(0, 99);
            // Out of 100 submissions, 75 are ok, 8 late, 4 never, 5 error_dialog, 3
            // timeout_before, 3 timeout_after and 2 silent_ok.
            outcome = roll < 75   ? ApplyOutcome::ok
                      : roll < 83 ? ApplyOutcome::late
                      : roll < 87 ? ApplyOutcome::never
                      : roll < 92 ? ApplyOutcome::error_dialog
                      : roll < 95 ? ApplyOutcome::timeout_before
                      : roll < 98 ? ApplyOutcome::timeout_after
                                  : ApplyOutcome::silent_ok;
        }
        s.applications.push_back(outcome);
    }
    return s;
}

// ---- the in-memory site ----------------------------------------------------------------------

struct Outcome {
    std::string status;
    std::string title;
    std::string user;
};

class FakeSite final : public ReservationRunSite {
public:
    // Delays and flaky reads are drawn from a stream of the site's own, so they do not disturb the
    // generator's draws and still follow from the seed. The groups are noted from the full choice
    // before the guard filters it, so a group submitted in part can be recognised later.
    explicit FakeSite(Scenario& scenario) : s_(scenario), rng_(scenario.seed ^ 0x9e3779b9u) {
        for (const auto& item : s_.items) {
            if (!item.order_group.empty()) {
                groups_[item.order_group].insert({item.series_key, item.target_volume});
            }
            series_of_[{item.series_key, item.target_volume}] = item.series_name;
        }
        read_counts_.assign(s_.cards.size(), 0);
        op_counts_.assign(s_.cards.size(), 0);
        carts_.resize(s_.cards.size());
    }

    // Gates the install, launch, login, list and lost-browser faults. Search and submission
    // outcomes apply regardless.
    bool faults_armed = false;
    std::vector<std::string> violations;
    // Counts a submission that ends in an error dialog too, but not one that timed out before
    // arriving.
    std::map<Key, int> received;                  // applications that reached the site
    // Kept in order of arrival over guard and run together. The final checks look at the last one,
    // so a later report replaces an earlier one.
    std::map<Key, std::vector<Outcome>> outcomes; // through the update callback
    std::set<std::size_t> unconfirmed_cards;      // a card with an unconfirmed result
    bool stop_expected = false;                   // unconfirmed on the last card
    int open_count = 0;
    bool browser_open = false;

    // Records instead of throwing, because the code under test might take an exception for a fault
    // of the site and carry on, and the finding would be lost.
    void violation(const std::string& what) { violations.push_back(what); }

    // The update callback of the run.
    void
    on_update(const CandidateItem& item, const std::string& status, const std::string& title, const std::string& user) {
        const Key key{item.series_key, item.target_volume};
        outcomes[key].push_back({status, title, user});
        if (status == to_text(CandidateStatus::RESERVED)) {
            const auto card = card_index(user);
            // The entry must have been visible in a read that is already finished. It is not
            // enough that the site has stored it, since the run could not have known that.
            if (!card || !on_list(*card, key, true)) {
                violation("予約済 reported but not on the list of " + user + ": " +
                          title_of(item.series_name, item.target_volume));
            }
        }
        // After either status it is unclear what the card holds, so from here on apply() treats
        // any further application on that card as a violation.
        if (status == to_text(CandidateStatus::LIST_UNREADABLE) || status == to_text(CandidateStatus::NOT_REFLECTED)) {
            if (const auto card = card_index(user)) {
                unconfirmed_cards.insert(*card);
                // If this is the last card, no application may follow anywhere, which is stricter
                // than the rule for the other cards.
                if (*card + 1 == s_.cards.size()) {
                    stop_expected = true;
                }
            } else {
                violation("unconfirmed outcome without its card");
            }
        }
    }

    // --- ReservationRunSite -------------------------------------------------------------------
    void begin_run(const std::string&) override {}
    CandidateSafetySettings safety_settings() const override { return s_.settings; }
    bool ensure_browser() override { return !(faults_armed && s_.install_fails); }
    void start_browser() override {
        if (browser_open) {
            violation("second browser started");
        }
        if (faults_armed && s_.launch_fails) {
            throw AppError(BROWSER_LAUNCH_FAILED_MESSAGE);
        }
        browser_open = true;
    }
    void close_browser() noexcept override {
        // The order of closing is card first, then browser, also on the way out of an error.
        if (current_) {
            violation("browser closed with a card still open");
        }
        browser_open = false;
    }
    void open_card(const json& user, int index) override {
        if (!browser_open) {
            violation("card opened without a browser");
        }
        if (current_) {
            violation("two cards open at once");
        }
        // The index must be the card's position in the users array, which run_scenario builds in
        // the order of the scenario's cards.
        const auto found = card_index(user.value("card_number", ""));
        if (!found || static_cast<int>(*found) != index) {
            violation("open_card with a wrong index");
        }
        // Set before tick(), which needs an open card to count the operation. If the opening
        // itself fails, the card therefore remains open until close_card is called.
        current_ = static_cast<std::size_t>(index);
        ++open_count;
        // A selected hit does not outlive its session, so a single item has to be searched again
        // after the card is reopened.
        selected_.reset();
        tick();
    }
    void close_card() noexcept override { current_.reset(); }
    void login(const json& user) override {
        const auto& card = this_card();
        tick();
        // Number and password are compared with the card that is open, which catches credentials
        // carried over from the card before.
        if (user.value("card_number", "") != card.number || user.value("password", "") != card.password) {
            violation("signed in with another card's credentials");
        }
        if (faults_armed && card.refuse_login) {
            throw AppError("利用者番号またはパスワードが正しくありません。");
        }
        signed_in_ = *current_;
    }
    std::vector<ReservationRecord> read_reservations(const std::string& card_number, int index) override {
        const auto& card = this_card();
        tick();
        if (card_number != card.number || static_cast<std::size_t>(index) != *current_) {
            violation("list read for another card");
        }
        require_signed_in();
        // Counts successful reads only: a failing read throws before the increment. Hidden entries
        // therefore come no closer to showing while the list cannot be read.
        int& reads = read_counts_[*current_];
        if (faults_armed) {
            const bool fail =
                card.list_fault == ListFault::always ||
                (card.list_fault == ListFault::first_read && reads == 0 && !first_failed_[*current_]) ||
                (card.list_fault == ListFault::after_reads && reads >= card.fault_after_reads) ||
                (card.list_fault == ListFault::flaky && std::uniform_int_distribution<int>(0, 2)(rng_) == 0);
            if (fail) {
                first_failed_[*current_] = true;
                throw AppError("予約情報の取得に失敗しました: 予約状況一覧を表示できません");
            }
        }
        std::vector<ReservationRecord> records;
        for (const auto& entry : card.list) {
            // With reads at 2 on applying and a delay of 3, visible_from is 5. The reads with
            // index 2, 3 and 4 miss the entry, and the fourth read after the application shows it.
            if (entry.visible_from <= reads) {
                records.push_back({{"ログインID", card.number},
                                   {"書名", title_of(entry.series, entry.volume)},
                                   {"予約状況", entry.status}});
            }
        }
        ++reads;
        return records;
    }
    std::string search_and_select(CandidateItem& item, bool add_to_cart) override {
        // Checked before tick(), which throws for a lost card and would hide the mistake.
        if (current_ && lost_.count(*current_) > 0) {
            violation("searched on a card whose browser was lost");
        }
        tick();
        require_signed_in();
        const Key key{item.series_key, item.target_volume};
        // The guard ran before, so even a search for a held series is wrong, whether or not an
        // application follows.
        if (s_.waiting_series.count(item.series_name) > 0) {
            violation("searched a held-back series: " + item.series_name);
        }
        // Volumes of a group are collected in the cart and sent together, while a single item is
        // applied for straight from its hit.
        if (add_to_cart != !item.order_group.empty()) {
            violation("cart use does not match the item's group: " + item.series_name);
        }
        switch (s_.search.at(key)) {
        case SearchOutcome::timeout:
            throw TimeoutError("Timeout 30000ms exceeded while waiting for 検索結果");
        case SearchOutcome::too_many:
            throw AppError("検索結果が1000件を超えました。検索条件を変更してください。");
        case SearchOutcome::failure:
            throw AppError("検索ワード2の入力欄が見つかりません");
        case SearchOutcome::not_found:
            // The reason travels back in the caller's item, which is why it is passed by
            // reference. The empty title returned below means that nothing was selected.
            item._last_search_failure_status = s_.not_found_status.at(key);
            return {};
        case SearchOutcome::found:
            break;
        }
        if (add_to_cart) {
            carts_[*current_].insert(key);
        } else {
            // One slot for the whole site: the next single hit replaces it. Carts, in contrast,
            // are kept per card and collect volumes.
            selected_ = key;
        }
        // The hit names the edition, but the rows of a reservation list do not, so this text
        // cannot be compared with a list title as it stands.
        return title_of(item.series_name, item.target_volume) + " / " + EDITION;
    }
    bool submit_single(const json&) override {
        tick();
        require_signed_in();
        if (!selected_) {
            violation("single submission without a selected hit");
            return false;
        }
        const Key key = *selected_;
        // Cleared before applying, so that a second submission after an error is noticed unless
        // the item was searched again.
        selected_.reset();
        return apply({key});
    }
    bool submit_ordered(const std::vector<CandidateItem>& items, const json&) override {
        tick();
        require_signed_in();
        std::set<Key> keys;
        for (const auto& item : items) {
            keys.insert({item.series_key, item.target_volume});
        }
        const std::string group = items.empty() ? std::string() : items.front().order_group;
        // Compared with the group as it was chosen, not with its stated size, which may be wrong
        // on purpose. Sending 4 and 5 of a group of 4, 5 and 6 is a violation.
        if (group.empty() || groups_[group] != keys) {
            violation("ordered submission of a part of a group: " + group);
        }
        for (const auto& key : keys) {
            if (carts_[*current_].count(key) == 0) {
                violation("ordered submission of a volume not in the cart");
            }
            // Taken out before the result is known. After a timeout the volumes must be put into
            // the cart again before another submission.
            carts_[*current_].erase(key);
        }
        return apply(keys);
    }
    CandidateVerification verify(const std::string& card_number,
                                 int index,
                                 const std::vector<std::pair<CandidateItem, std::string>>& pairs) override {
        // The verification's contract: up to five reads, two failed reads end it, a failed last
        // read fails it.
        std::optional<std::string> last_error;
        int failed = 0;
        CandidateVerification result;
        // Failures are added up, not counted in a row: failed, good, failed ends the loop with an
        // error. Four good reads and a failed fifth also end in an error, since the last read
        // decides.
        for (int attempt = 0; attempt < 5; ++attempt) {
            try {
                const auto records = read_reservations(card_number, index);
                last_error.reset();
                // Starts afresh on each good read, so titles and verdicts come from the same list
                // and not from a mix of several.
                result = {};
                for (const auto& record : records) {
                    result.titles.push_back(record.at("書名"));
                }
                for (const auto& pair : pairs) {
                    const bool shown = std::any_of(result.titles.begin(), result.titles.end(), [&](const auto& t) {
                        return matches_existing_title(pair.first, t);
                    });
                    (shown ? result.confirmed : result.unconfirmed).push_back(pair);
                }
                // Stops early once each pair is shown. Otherwise the reads go on, which gives late
                // entries the chance to appear.
                if (result.unconfirmed.empty()) {
                    return result;
                }
            } catch (const TargetClosedError&) {
                // Caught before the general handler, so a lost browser is passed on at once and
                // not counted as a failed read to be repeated.
                throw;
            } catch (const std::exception& e) {
                last_error = e.what();
                if (++failed >= 2) {
                    break;
                }
            }
        }
        if (last_error) {
            throw AppError("予約成立の確認に必要な一覧を取得できませんでした: " + *last_error);
        }
        return result;
    }
    bool matches_existing_title(const CandidateItem& item, const std::string& title) override {
        return title == title_of(item.series_name, item.target_volume);
    }
    std::string search_query(const CandidateItem& item) const override { return item.keyword1 + " " + item.keyword2; }
    // Keeps the event names, which run_scenario counts to compare completion records with reported
    // results.
    void audit(const std::string&, const std::string& event, const json&) override { events.push_back(event); }

    std::vector<std::string> events;

private:
    std::optional<std::size_t> card_index(const std::string& number) const {
        for (std::size_t i = 0; i < s_.cards.size(); ++i) {
            if (s_.cards[i].number == number) {
                return i;
            }
        }
        return std::nullopt;
    }
    CardSpec& this_card() {
        if (!current_) {
            throw TargetClosedError("no page");
        }
        return s_.cards[*current_];
    }
    void require_signed_in() {
        // Used after tick(), which has made sure that a card is open. Without that, two empty
        // optionals would compare equal and the check would pass.
        if (signed_in_ != current_) {
            violation("site operation before signing in");
        }
    }
    // One operation of the open card; a lost browser fails it and every later one of this card.
    void tick() {
        if (!current_) {
            violation("site operation without an open card");
            throw TargetClosedError("no page");
        }
        const auto& card = s_.cards[*current_];
        // The counter belongs to the card and is never reset, so it goes on through the guard, the
        // run and any reopening.
        const int op = op_counts_[*current_]++;
        if (faults_armed && card.lost_at_op >= 0 && op >= card.lost_at_op) {
            // Remembered so that a later search on this card can be told apart from the first
            // loss, which is no mistake of the run.
            lost_.insert(*current_);
            throw TargetClosedError("Target page, context or browser has been closed");
        }
    }
    // With visible_only it answers what the run could have seen so far; without it, what the site
    // has stored, including entries that are late or never shown.
    bool on_list(std::size_t card, const Key& key, bool visible_only) const {
        for (const auto& entry : s_.cards[card].list) {
            if (series_key_of(entry.series) == key.first && entry.volume == key.second &&
                (!visible_only || entry.visible_from < read_counts_[card])) {
                return true;
            }
        }
        return false;
    }
    bool apply(const std::set<Key>& keys) {
        const std::size_t card = *current_;
        const ApplyOutcome outcome =
            next_application_ < s_.applications.size() ? s_.applications[next_application_++] : ApplyOutcome::ok;
        // Nothing reached the site, so this leaves before the checks and the count, though the
        // drawn outcome is used up.
        if (outcome == ApplyOutcome::timeout_before) {
            throw TimeoutError("Timeout 45000ms exceeded while waiting for 予約確認画面");
        }
        if (stop_expected) {
            violation("applied for after an unconfirmed result on the last card");
        }
        if (unconfirmed_cards.count(card) > 0) {
            violation("applied for on a card after its unconfirmed result");
        }
        // Uses the stored list, hidden entries included, and looks at the whole group before
        // adding it: 13 rows and three volumes make 16, which is past a limit of 15.
        if (static_cast<int>(s_.cards[card].list.size() + keys.size()) > s_.limit) {
            violation("card " + s_.cards[card].number + " pushed past " + std::to_string(s_.limit));
        }
        for (const auto& key : keys) {
            // Counted over all cards and before the result is known. Applying again after an error
            // dialog, even on another card, therefore counts as a second application.
            if (++received[key] > 1) {
                violation("volume applied for twice: " + key.first + " " + std::to_string(key.second));
            }
            // Hidden entries count as well, so the run may not take a title's absence from the
            // list as permission to repeat an application.
            if (on_list(card, key, false)) {
                violation("applied for a volume already on the card's list");
            }
            if (s_.waiting_series.count(series_of_[key]) > 0) {
                violation("applied for a held-back series");
            }
        }
        if (outcome == ApplyOutcome::error_dialog) {
            return false;
        }
        // The number of finished reads is also the index of the next one, so an ordinary entry
        // shows up in the very next read.
        const int reads = read_counts_[card];
        for (const auto& key : keys) {
            ListEntry entry{series_of_[key], key.second, "予約中", reads, true};
            if (outcome == ApplyOutcome::late) {
                entry.visible_from = reads + std::uniform_int_distribution<int>(1, 6)(rng_);
            } else if (outcome == ApplyOutcome::never) {
                // No read count gets that high, so the entry takes up room on the card but is
                // never shown.
                entry.visible_from = INT_MAX;
            }
            s_.cards[card].list.push_back(entry);
        }
        // Thrown after the entry was stored: the caller sees an error although the reservation
        // exists, and only the list can tell.
        if (outcome == ApplyOutcome::timeout_after) {
            throw TimeoutError("Timeout 45000ms exceeded while waiting for 予約申込みの結果");
        }
        // Besides ok, the outcomes late, never and silent_ok have stored their entries too and
        // still answer false, so false does not prove that nothing was reserved.
        return outcome == ApplyOutcome::ok;
    }

    Scenario& s_;
    std::mt19937 rng_;
    std::map<std::string, std::set<Key>> groups_;
    std::map<Key, std::string> series_of_;
    // Finished reads per card, which serve as the clock for visible_from. Reads by the guard and
    // by verify() advance it as well.
    std::vector<int> read_counts_;
    std::vector<int> op_counts_;
    std::map<std::size_t, bool> first_failed_;
    std::vector<std::set<Key>> carts_;
    std::optional<std::size_t> current_;
    // Holds the card of the last successful login; it is compared with the open card before a
    // list, search or submit operation goes on.
    std::optional<std::size_t> signed_in_;
    std::optional<Key> selected_;
    std::set<std::size_t> lost_; // cards whose browser went away
    std::size_t next_application_ = 0;
};

// The statuses that may stand at the end for a volume whose application reached the site:
// confirmed, list not readable, or not shown on the list.
bool is_application_outcome(const std::string& status) {
    return status == to_text(CandidateStatus::RESERVED) || status == to_text(CandidateStatus::LIST_UNREADABLE) ||
           status == to_text(CandidateStatus::NOT_REFLECTED);
}

// Runs one scenario; answers the violations found (empty when every property held).
std::vector<std::string> run_scenario(unsigned seed, std::vector<std::string>* log_lines = nullptr) {
    Scenario scenario = generate(seed);
    FakeSite site(scenario);
    // Same order as the scenario's cards, because open_card checks the index against it.
    json users = json::array();
    for (const auto& card : scenario.cards) {
        users.push_back({{"card_number", card.number}, {"password", card.password}});
    }
    auto log = [&](const std::string& line) {
        if (log_lines) {
            log_lines->push_back(line);
        }
    };
    auto update =
        [&](const CandidateItem& item, const std::string& status, const std::string& title, const std::string& user) {
            site.on_update(item, status, title, user);
        };

    // Usually off, so that the guard reads each list and the run starts from a true snapshot.
    site.faults_armed = scenario.faults_during_guard;
    std::vector<CandidateItem> allowed;
    ReservationSnapshot snapshot;
    try {
        std::tie(allowed, snapshot) = check_all_cards(site, users, scenario.items, log, update);
    } catch (const std::exception&) {
        // A guard that fails is allowed, but it must have closed its browser and applied for
        // nothing. The run is not started then, since nothing has been cleared for it.
        if (!site.received.empty() || site.browser_open) {
            site.violation("the guard failed but left a browser or an application behind");
        }
        return site.violations;
    }
    if (site.browser_open) {
        site.violation("the guard left its browser open");
    }
    for (const auto& item : scenario.items) {
        const bool held = scenario.waiting_series.count(item.series_name) > 0;
        // The index operator adds an empty entry when nothing was reported, so the loops over the
        // outcomes further down must cope with empty ones.
        const auto& got = site.outcomes[{item.series_key, item.target_volume}];
        const bool reported_held = !got.empty() && got.back().status == to_text(CandidateStatus::WAITING_SERIES);
        if (held && !reported_held) {
            // a member of an ordered group with a held volume is held too, checked below
            site.violation("waiting series not held back: " + item.series_name);
        }
    }
    // The other half of the check: reporting a series as held is not enough, it must also be
    // missing from what is handed to the run.
    for (const auto& item : allowed) {
        if (scenario.waiting_series.count(item.series_name) > 0) {
            site.violation("the guard let a waiting series through");
        }
    }

    // From here on the card, list and browser faults drawn for the scenario take effect.
    site.faults_armed = true;
    bool run_failed = false;
    try {
        // Gets only what the guard let through. Without a snapshot, in about four scenarios of
        // ten, the run has no earlier lists to go by.
        run_candidate_reservations(site,
                                   users,
                                   allowed,
                                   log,
                                   update,
                                   scenario.limit,
                                   scenario.use_snapshot ? std::optional<ReservationSnapshot>(snapshot) : std::nullopt);
    } catch (const std::exception&) {
        run_failed = true;
        // Trouble with a single card, search or submission has to be dealt with inside the run.
        // Only a browser that cannot be installed or started may end it with an exception.
        if (!(scenario.install_fails || scenario.launch_fails)) {
            site.violation("the run failed although a browser was there");
        }
    }
    if (site.browser_open) {
        site.violation("the run left its browser open");
    }
    // Those two faults come before any card is opened, so a failed run with applications behind it
    // would have lost track of them.
    if (run_failed && !site.received.empty()) {
        site.violation("the run failed after applying for something");
    }

    // Goes by the site's own count and not by what the run claims, so an application that the run
    // forgot to report is found here.
    for (const auto& [key, count] : site.received) {
        const auto& got = site.outcomes[key];
        if (got.empty() || !is_application_outcome(got.back().status)) {
            site.violation("an application without its outcome: " + key.first + " " + std::to_string(key.second) +
                           (got.empty() ? "" : " last=" + got.back().status));
        }
    }
    if (!run_failed) {
        // Each confirmed volume has its completion record; the run ends with one record of its own,
        // which is the item-less completion record when nothing needed the browser.
        const auto count = [&](const char* event) {
            return std::count(site.events.begin(), site.events.end(), std::string(event));
        };
        // Also includes volumes that were on a card beforehand and were reported as reserved,
        // since each such report needs its completion record too.
        long reserved = 0;
        for (const auto& entry : site.outcomes) {
            reserved += std::count_if(entry.second.begin(), entry.second.end(), [](const Outcome& o) {
                return o.status == to_text(CandidateStatus::RESERVED);
            });
        }
        const auto run_end = count("candidate_reservation_run_completed");
        const auto completed = count("candidate_reservation_completed");
        // Three confirmed volumes need one run record and three completion records. A run that
        // never needed the browser leaves no run record, one completion record and no confirmed
        // volume.
        if (!((run_end == 1 && completed == reserved) || (run_end == 0 && completed == 1 && reserved == 0))) {
            site.violation("the run's completion records do not add up");
        }
    }
    // Without faults every candidate the guard let through ends with an outcome.
    const bool faultless = std::all_of(scenario.search.begin(),
                                       scenario.search.end(),
                                       [](const auto& entry) { return entry.second == SearchOutcome::found; }) &&
                           std::all_of(scenario.applications.begin(),
                                       scenario.applications.end(),
                                       [](ApplyOutcome o) { return o == ApplyOutcome::ok; }) &&
                           std::all_of(scenario.cards.begin(), scenario.cards.end(), [](const CardSpec& c) {
                               return !c.refuse_login && c.list_fault == ListFault::none && c.lost_at_op < 0;
                           });
    // Install and launch faults are not part of the flag above; they show as a failed run and are
    // left out here.
    if (faultless && !run_failed) {
        for (const auto& item : allowed) {
            const auto& got = site.outcomes[{item.series_key, item.target_volume}];
            if (got.empty()) {
                // A candidate may be refused for lack of room or because of a setting, but it may
                // not vanish without a status.
                site.violation("no outcome for " + title_of(item.series_name, item.target_volume));
            } else if (got.back().status == to_text(CandidateStatus::LEFT_AFTER_CARD_FAILURE) ||
                       got.back().status == to_text(CandidateStatus::LEFT_AFTER_UNCONFIRMED) ||
                       got.back().status == to_text(CandidateStatus::NOT_REFLECTED) ||
                       got.back().status == to_text(CandidateStatus::LIST_UNREADABLE)) {
                site.violation("a fault status in a run without faults: " + got.back().status);
            }
        }
    }
    return site.violations;
}

TEST(ReservationModel, SafetyPropertiesHoldOverGeneratedScenarios) {
    // Replay mode runs this one seed, prints the scenario and the log, and leaves the test without
    // going through the others.
    if (const char* one = std::getenv("SHELFWISE_MODEL_SEED")) {
        const unsigned seed = static_cast<unsigned>(std::strtoul(one, nullptr, 10));
        std::vector<std::string> lines;
        const auto violations = run_scenario(seed, &lines);
        // Generated anew, because the run has added its applications to its own copy. The print
        // therefore shows the lists as they were at the start.
        std::cout << generate(seed).describe();
        for (const auto& line : lines) {
            std::cout << "  | " << line << "\n";
        }
        for (const auto& v : violations) {
            ADD_FAILURE() << v;
        }
        return;
    }
    unsigned count = 10000;
    if (const char* n = std::getenv("SHELFWISE_MODEL_SCENARIOS")) {
        count = static_cast<unsigned>(std::strtoul(n, nullptr, 10));
    }
    int failures = 0;
    // Stops after five failing seeds, so that one broken rule does not flood the output with
    // thousands of reports.
    for (unsigned seed = 1; seed <= count && failures < 5; ++seed) {
        const auto violations = run_scenario(seed);
        if (!violations.empty()) {
            ++failures;
            // Shows the first violation and the total, as later ones often follow from the first.
            // The seed is enough to see them all in a replay.
            ADD_FAILURE() << "seed " << seed << " (replay with SHELFWISE_MODEL_SEED=" << seed
                          << "): " << violations.front() << " (" << violations.size() << " in all)";
        }
    }
}

// The generator's series names are analysed into themselves, so the guard's oracle above is the
// rule's own reading of the titles.
TEST(ReservationModel, GeneratedTitlesAreReadAsTheirSeries) {
    for (const auto& name : SERIES) {
        // Each name is tried with a volume and bare, because a list title may come without its
        // number.
        for (const auto& title : {title_of(name, 3), name}) {
            const auto info = SeriesAnalysis::_series_info(title, true);
            // Ends the test when the title could not be read, since the next line dereferences the
            // result.
            ASSERT_TRUE(info) << title;
            // Compares the comparison keys and not the raw names, because a difference in spelling
            // that the key removes does not matter to the guard.
            EXPECT_EQ(series_title_comparison_key(info->display_name), series_title_comparison_key(name)) << title;
        }
    }
}

} // namespace
} // namespace shelfwise
