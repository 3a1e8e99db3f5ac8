// SPDX-License-Identifier: GPL-3.0-or-later
// Model-based test of the reservation run stopped at any step and run again: a seeded household
// (cards with loans and reservations, a reading history, ticked candidate rows in a real
// workbook) goes through the real selection, the waiting-series guard, the engine and the real
// outcome writes, against an in-memory site whose ledger records every application. Each run
// stops at a crash point drawn from the seed (before or after a press, a sheet write or a
// verification read), like a process killed there; fetches, pick-ups and returns happen between
// runs. Checked against the ledger: no volume applied for twice, none applied for that the family
// held at that moment, and after each fetch every volume the site holds is accounted for in the
// candidate sheet (its outcome says it is done, or the row has moved past it).
//
// A reservation is picked up, and a loan returned, only after a fetch has seen it, as in life,
// where the library's ready notice comes days later and starts a fetch, and a loan lasts weeks.
//
// Replay one scenario: SHELFWISE_CRASH_SEED=<seed> ./reservations_model_tests
// More scenarios:     SHELFWISE_CRASH_SCENARIOS=<count> ./reservations_model_tests

#include "temp_data_folder.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <reservations/reservation_guard.h>
#include <reservations/reservation_run.h>
#include <workbook/excel_manager.h>
#include <xlsx/xlsx.h>

namespace shelfwise {
namespace {

using nlohmann::json;
using Book = std::pair<std::string, int>; // (series, volume)

const std::vector<std::string> SERIES = {"海辺のラボ日誌", "星屑の庭", "青の航路", "月影の探偵", "風車の町"};
const std::string LIBRARY = "中央図書館";

std::string title_of(const Book& book) {
    return book.first + " " + std::to_string(book.second);
}

// Thrown at a crash point; no std::exception, so no handler of the run takes it for a failure.
struct Crash {};

struct Card {
    std::string number;
    std::string password;
    std::vector<std::pair<Book, std::string>> reservations; // with 予約状況
    std::vector<Book> loans;
};

class CrashSite final : public ReservationRunSite {
public:
    CrashSite(std::vector<Card>& cards, std::mt19937& rng) : cards_(cards), rng_(rng) {}

    std::vector<std::string> violations;
    std::map<Book, int> ledger;   // applications the site took
    std::set<Book> read_by_fetch; // on loan at some fetch: the history sheet shows them
    std::set<Book> seen_by_fetch; // reservations a fetch has seen
    long crash_at = -1;           // the step that stops the run; -1: none
    long steps = 0;

    void step() {
        if (++steps == crash_at) {
            throw Crash{};
        }
    }
    bool held(const Book& book) const {
        if (read_by_fetch.count(book)) {
            return true;
        }
        for (const auto& card : cards_) {
            if (std::count(card.loans.begin(), card.loans.end(), book) ||
                std::any_of(card.reservations.begin(), card.reservations.end(), [&](const auto& r) {
                    return r.first == book;
                })) {
                return true;
            }
        }
        return false;
    }

    void begin_run(const std::string&) override {}
    CandidateSafetySettings safety_settings() const override {
        CandidateSafetySettings s;
        s.allow_reservation_without_expected_series = true;
        return s;
    }
    bool ensure_browser() override { return true; }
    void start_browser() override {}
    void close_browser() noexcept override {}
    void open_card(const json&, int index) override {
        current_ = static_cast<std::size_t>(index);
        cart_.clear();
        selected_.reset();
    }
    void close_card() noexcept override {}
    void login(const json& user) override {
        if (user.value("password", "") != cards_.at(current_).password) {
            throw AppError("利用者番号またはパスワードが正しくありません。");
        }
    }
    std::vector<ReservationRecord> read_reservations(const std::string& number, int) override {
        std::vector<ReservationRecord> records;
        for (const auto& [book, status] : cards_.at(current_).reservations) {
            records.push_back({{"ログインID", number}, {"書名", title_of(book)}, {"予約状況", status}});
        }
        return records;
    }
    std::string search_and_select(CandidateItem& item, bool add_to_cart) override {
        const Book book{item.series_name, item.target_volume};
        if (book.second > 12) { // the catalogue ends here
            item._last_search_failure_status = "対象巻なし（未刊・所蔵なし・シリーズ最終巻の可能性）";
            return {};
        }
        if (add_to_cart) {
            cart_.push_back(book);
        } else {
            selected_ = book;
        }
        return title_of(book);
    }
    bool submit_single(const json&) override {
        step();
        if (selected_) {
            apply({*selected_});
        }
        selected_.reset();
        step();
        return std::uniform_int_distribution<int>(0, 3)(rng_) > 0; // a slow completion page now and then
    }
    bool submit_ordered(const std::vector<CandidateItem>&, const json&) override {
        step();
        apply(cart_);
        cart_.clear();
        step();
        return true;
    }
    CandidateVerification verify(const std::string& number,
                                 int index,
                                 const std::vector<std::pair<CandidateItem, std::string>>& pairs) override {
        step();
        CandidateVerification result;
        for (const auto& record : read_reservations(number, index)) {
            result.titles.push_back(record.at("書名"));
        }
        step();
        for (const auto& pair : pairs) {
            const bool shown = std::count(result.titles.begin(), result.titles.end(), pair.second) > 0;
            (shown ? result.confirmed : result.unconfirmed).push_back(pair);
        }
        return result;
    }
    bool matches_existing_title(const CandidateItem& item, const std::string& title) override {
        return title == title_of({item.series_name, item.target_volume});
    }
    std::string search_query(const CandidateItem& item) const override { return item.keyword1; }
    void audit(const std::string&, const std::string&, const json&) override {}

private:
    void apply(const std::vector<Book>& books) {
        for (const auto& book : books) {
            if (held(book)) {
                violations.push_back("applied for a volume the family holds: " + title_of(book));
            }
            if (++ledger[book] > 1) {
                violations.push_back("applied for twice: " + title_of(book));
            }
        }
        for (const auto& book : books) {
            cards_.at(current_).reservations.push_back({book, "予約中"});
        }
    }

    std::vector<Card>& cards_;
    std::mt19937& rng_;
    std::size_t current_ = 0;
    std::vector<Book> cart_;
    std::optional<Book> selected_;
};

class Household {
public:
    explicit Household(unsigned seed) : rng_(seed), site_(cards_, rng_) {
        excel_.set_clock([this] { return clock_; });
        const int card_count = pick(1, 3);
        for (int i = 0; i < card_count; ++i) {
            cards_.push_back({"2000" + std::to_string(1001 + i * 11), "pw" + std::to_string(i), {}, {}});
        }
    }

    std::string describe;
    int crashes = 0;
    std::size_t applications() const { return site_.ledger.size(); }

    std::vector<std::string> run() {
        // A history (fetched while on loan, then returned), and what is out now.
        std::map<std::string, int> last_read;
        for (const auto& series : SERIES) {
            const int read = pick(1, 4);
            last_read[series] = read;
            for (int v = 1; v <= read; ++v) {
                card(pick(0, static_cast<int>(cards_.size()) - 1)).loans.push_back({series, v});
            }
        }
        fetch();
        for (auto& c : cards_) {
            c.loans.clear();
        }
        for (const auto& series : SERIES) {
            if (chance(0.3)) {
                card(0).loans.push_back({series, last_read[series] + 1});
            }
            if (chance(0.3)) {
                card(pick(0, static_cast<int>(cards_.size()) - 1))
                    .reservations.push_back({{series, last_read[series] + 2}, chance(0.5) ? "取置中" : "予約中"});
            }
        }
        fetch();
        std::map<std::string, ManagementSettings> settings;
        for (const auto& key : candidate_keys()) {
            ManagementSettings s;
            s.checked = true;
            s.count = std::to_string(chance(0.4) ? pick(2, 3) : 1);
            settings[key] = s;
        }
        excel_.save_management_settings(LIBRARY, settings);

        const int runs = pick(2, 5);
        for (int r = 0; r < runs && site_.violations.empty(); ++r) {
            if (chance(0.3)) {
                edit_a_start();
            }
            reserve(r);
            if (chance(0.7) || r + 1 == runs) {
                fetch();
                check_sheet();
            }
            pass_time();
        }
        return site_.violations;
    }

private:
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    Card& card(int i) { return cards_.at(static_cast<std::size_t>(i)); }
    void tick_clock() { clock_ += std::chrono::minutes(7); }

    json users() const {
        json list = json::array();
        for (const auto& c : cards_) {
            list.push_back({{"card_number", c.number}, {"password", c.password}});
        }
        return list;
    }

    void fetch() {
        tick_clock();
        std::vector<LoanRecord> loans;
        std::vector<ReservationRecord> reservations;
        std::vector<std::string> order;
        for (const auto& c : cards_) {
            order.push_back(c.number);
            for (const auto& book : c.loans) {
                loans.push_back({{"ログインID", c.number}, {"書名", title_of(book)}, {"返却日", "2031/1/20"}});
                site_.read_by_fetch.insert(book);
            }
            for (const auto& [book, status] : c.reservations) {
                reservations.push_back({{"ログインID", c.number},
                                        {"書名", title_of(book)},
                                        {"予約状況", status},
                                        {"順位", ""},
                                        {"取置期限日", ""}});
                site_.seen_by_fetch.insert(book);
            }
        }
        excel_.update_excel(loans, reservations, order, LIBRARY);
        describe += " fetch";
    }

    xlsx::Worksheet& candidate_sheet(xlsx::Workbook& book) { return book.sheet(ExcelManager::CANDIDATE_SHEET_NAME); }
    static int column(const xlsx::Worksheet& sheet, const std::string& header) {
        for (int c = 1; c <= sheet.max_column(); ++c) {
            if (sheet.value(3, c).to_display_text() == header) {
                return c;
            }
        }
        return 0;
    }

    std::vector<std::string> candidate_keys() {
        auto book = xlsx::read_file(excel_.get_read_path(LIBRARY));
        const auto& sheet = candidate_sheet(book);
        std::vector<std::string> keys;
        for (int r = 4; r <= sheet.max_row(); ++r) {
            keys.push_back(sheet.value(r, column(sheet, "シリーズキー")).to_display_text());
        }
        return keys;
    }

    // The user points a row back at a volume, maybe one the family holds.
    void edit_a_start() {
        const auto keys = candidate_keys();
        if (keys.empty()) {
            return;
        }
        const std::string key = keys[static_cast<std::size_t>(pick(0, static_cast<int>(keys.size()) - 1))];
        ManagementSettings s;
        s.count = "1";
        const std::string start = std::to_string(pick(1, 6));
        excel_.save_management_settings(LIBRARY, {{key, s}}, {{key, start}});
        describe += " start(" + key + "=" + start + ")";
    }

    void reserve(int run) {
        tick_clock();
        const auto items = excel_.get_selected_reservation_candidates(LIBRARY, true);
        // Crash points counted over the whole run; one drawn past the run's steps lets it end.
        site_.steps = 0;
        site_.crash_at = chance(0.25) ? -1 : pick(1, 24);
        describe += " run" + std::to_string(run) + "(" + std::to_string(items.size()) + " items, crash at " +
                    std::to_string(site_.crash_at) + ")";
        const CandidateUpdateCallback update = [this](const CandidateItem& item,
                                                      const std::string& status,
                                                      const std::string& title,
                                                      const std::string& user) {
            site_.step();
            excel_.update_candidate_result(LIBRARY, item.row, status, title, user, item.target_volume);
            site_.step();
        };
        const LogCallback log = [](const std::string&) {};
        try {
            const FamilyHoldings holdings = excel_.family_holdings(LIBRARY);
            auto [allowed, snapshot] = check_all_cards(site_, users(), items, log, update);
            run_candidate_reservations(site_, users(), allowed, log, update, 15, snapshot, {}, holdings);
        } catch (const Crash&) {
            describe += "!";
            ++crashes;
        }
    }

    // Every volume the site holds from a run is done in the sheet, or behind the row's next volume.
    void check_sheet() {
        auto book = xlsx::read_file(excel_.get_read_path(LIBRARY));
        const auto& sheet = candidate_sheet(book);
        for (const auto& [applied, count] : site_.ledger) {
            if (!site_.held(applied)) {
                continue;
            }
            int row = 0;
            for (int r = 4; r <= sheet.max_row(); ++r) {
                if (sheet.value(r, column(sheet, "シリーズ名")).to_display_text() == applied.first) {
                    row = r;
                }
            }
            if (row == 0) {
                site_.violations.push_back("no candidate row for " + title_of(applied));
                continue;
            }
            const std::string next = sheet.value(row, column(sheet, "次に予約する巻")).to_display_text();
            const std::string outcomes = sheet.value(row, column(sheet, "巻別予約結果")).to_display_text();
            std::string status;
            if (!outcomes.empty()) {
                const json parsed = json::parse(outcomes);
                status = parsed.value(std::to_string(applied.second), json::object()).value("status", "");
            }
            const bool done =
                status == to_text(CandidateStatus::RESERVED) || status == to_text(CandidateStatus::ALREADY_RESERVED);
            const bool behind = !next.empty() && std::stoi(next) > applied.second;
            if (!done && !behind) {
                site_.violations.push_back("after the fetch " + title_of(applied) + " is planned again (next " + next +
                                           ", outcome '" + status + "')");
            }
        }
    }

    // Days go by: reservations become ready and are picked up, loans go back.
    void pass_time() {
        for (auto& c : cards_) {
            std::vector<std::pair<Book, std::string>> kept;
            for (auto& [book, status] : c.reservations) {
                if (site_.seen_by_fetch.count(book) && status == "取置中" && chance(0.5)) {
                    c.loans.push_back(book);
                    continue;
                }
                if (status == "予約中" && chance(0.5)) {
                    status = "取置中";
                }
                kept.push_back({book, status});
            }
            c.reservations = kept;
            std::erase_if(c.loans, [&](const Book& book) { return site_.read_by_fetch.count(book) && chance(0.2); });
        }
    }

    testing::TempDataFolder folder_{"shelfwise-crash"};
    std::mt19937 rng_;
    std::vector<Card> cards_;
    CrashSite site_;
    ExcelManager excel_;
    std::chrono::system_clock::time_point clock_ = std::chrono::system_clock::now();
};

struct Totals {
    std::size_t applications = 0;
    int crashes = 0;
};

std::vector<std::string> run_household(unsigned seed, std::string* trace = nullptr, Totals* totals = nullptr) {
    Household household(seed);
    auto violations = household.run();
    if (trace) {
        *trace = household.describe;
    }
    if (totals) {
        totals->applications += household.applications();
        totals->crashes += household.crashes;
    }
    return violations;
}

TEST(ReservationCrashModel, RunsStoppedAtAnyStepNeverApplyTwiceNorForHeldVolumes) {
    if (const char* one = std::getenv("SHELFWISE_CRASH_SEED")) {
        const unsigned seed = static_cast<unsigned>(std::strtoul(one, nullptr, 10));
        std::string trace;
        const auto violations = run_household(seed, &trace);
        std::cout << "seed " << seed << ":" << trace << "\n";
        for (const auto& v : violations) {
            ADD_FAILURE() << v;
        }
        return;
    }
    unsigned count = 40;
    if (const char* n = std::getenv("SHELFWISE_CRASH_SCENARIOS")) {
        count = static_cast<unsigned>(std::strtoul(n, nullptr, 10));
    }
    int failures = 0;
    Totals totals;
    for (unsigned seed = 1; seed <= count && failures < 3; ++seed) {
        std::string trace;
        const auto violations = run_household(seed, &trace, &totals);
        if (!violations.empty()) {
            ++failures;
            ADD_FAILURE() << "seed " << seed << " (replay with SHELFWISE_CRASH_SEED=" << seed
                          << "): " << violations.front() << " (" << violations.size() << " in all)\n " << trace;
        }
    }
    // The households must reach the site and be stopped there, or the properties say nothing.
    EXPECT_GT(totals.applications, count);
    EXPECT_GT(totals.crashes, static_cast<int>(count));
}

} // namespace
} // namespace shelfwise
