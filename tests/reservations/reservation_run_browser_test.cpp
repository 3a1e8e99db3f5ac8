// SPDX-License-Identifier: GPL-3.0-or-later
// The reservation run end to end: a real headless browser against the demo library site, two
// cards, and the site's own ledger of what it received as the judge of what was applied for.

#include "../site/site_test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>
#include <tuple>

#include <reservations/reservation_guard.h>
#include <reservations/reservation_run.h>
#include <site/scraper.h>

namespace shelfwise::site_test {
namespace {

using nlohmann::ordered_json;

// Log lines name a card by its last four digits, so the expected texts below contain 0011 and
// 0028. The two numbers must keep different endings, or those checks could not tell the cards
// apart.
const std::string FIRST = "1000300011";
const std::string SECOND = "1000300028";
const std::string EDITION = "ジャンプ コミックス";

json book(const std::string& id, const std::string& title, const std::string& series) {
    return {{"id", id}, {"title", title}, {"series", series}, {"author", "宮下 そら"}, {"publisher", "星雲社"}};
}

// `first_count` filler reservations on the first card (waiting, of a series nobody asks for).
json fixture(int first_count, int second_count = 0, const json& first_extra = json::array()) {
    // The prefix keeps the ids of the two cards apart: with "71" the first filler is 71101 and the
    // fifteenth 71115, while the second card's start at 72101. A count of 0 gives an empty list.
    auto fillers = [](int count, const std::string& prefix) {
        json list = json::array();
        for (int n = 1; n <= count; ++n) {
            list.push_back({{"id", prefix + std::to_string(100 + n)},
                            {"title", "古い手帳 " + std::to_string(n)},
                            {"status", "取置中"},
                            {"pickup_deadline", "+5d"}});
        }
        return list;
    };
    json first = fillers(first_count, "71");
    for (const auto& extra : first_extra) {
        first.push_back(extra);
    }
    json catalog = json::array();
    // Volumes 1 to 8 of both series exist, with ids S101 to S108 and T101 to T108. A test that
    // expects a reservation has to ask for a volume in this range.
    for (int v = 1; v <= 8; ++v) {
        catalog.push_back(book("S" + std::to_string(100 + v), "星屑の庭 " + std::to_string(v), EDITION));
        catalog.push_back(book("T" + std::to_string(100 + v), "青の航路 " + std::to_string(v), EDITION));
    }
    // Numbers and passwords here must match those in users(), since that is what the run signs in
    // with.
    return {
        {"today", "2026-12-20"},
        {"library_name", "テスト市立図書館"},
        {"cards",
         json::array(
             {{{"card_number", FIRST}, {"password", "pw-first"}, {"reservations", first}},
              {{"card_number", SECOND}, {"password", "pw-second"}, {"reservations", fillers(second_count, "72")}}})},
        {"catalog", catalog}};
}

// Builds one volume to apply for. The series name also serves as key and first search word, and
// the edition as second search word, label and expected series, so a test can clear one of them
// without touching the others.
CandidateItem wanted(const std::string& series, int volume, int row, int group_size = 1) {
    CandidateItem item;
    item.row = row;
    item.series_key = series;
    item.series_name = series;
    item.keyword1 = series;
    item.keyword2 = EDITION;
    item.edition_label = EDITION;
    item.expected_series = EDITION;
    item.target_volume = volume;
    item.volume_filter = std::to_string(volume);
    // Items of one row share a group name, such as "row-4". The size is only stated here: the
    // caller has to create that many items with the same row and size. Single items keep the
    // defaults of both group fields.
    if (group_size > 1) {
        item.order_group = "row-" + std::to_string(row);
        item.order_group_size = group_size;
    }
    return item;
}

// One call of the candidate callback, with the item reduced to its label, such as "星屑の庭 3巻".
// outcome() looks updates up by that label.
struct Update {
    std::string label;
    std::string status;
    std::string title;
    std::string user;
};

// The site is started once for the suite, while scraper, log lines, updates and launch count
// belong to the single test. Each test starts from a freshly loaded site fixture, and may call
// load() or make_scraper() again before it runs anything.
class ReservationRunTest : public SiteLogSuite {
protected:
    static void SetUpTestSuite() { start_site_and_folder("reservation-run"); }
    static void TearDownTestSuite() { stop_site_and_folder(); }

    void SetUp() override { load(fixture(0)); }

    // Also replaces the scraper with one of default settings. A test that needs its own settings
    // or timing must therefore apply them after its last load().
    void load(const json& site_fixture) {
        admin_post(*site_, "/__admin/fixture", site_fixture);
        make_scraper(ordered_json::object());
    }

    void make_scraper(ordered_json settings) {
        settings["target_url"] = site_->login_url();
        scraper_ = std::make_unique<OPACScraper>(settings);
        scraper_->set_page_timing(8000, 10000);
        // The requested first argument is ignored and true is passed instead. Each start is
        // counted and its process id noted, so tests can check how often a browser was needed and
        // kill the one that is running.
        scraper_->set_browser_launcher([this](bool, int slow_mo_ms) {
            ++launches_;
            auto browser = launch_browser(true, slow_mo_ms);
            browser_pid_ = browser->pid();
            return browser;
        });
        // Waits that run out are a tenth as long, the verification's pauses between reads too;
        // a pause after a click still gives the page a moment to move on.
        scraper_->set_reservation_timing(0.1, [](std::chrono::milliseconds ms) {
            // A tenth of the asked pause, capped at 100 ms: 500 ms becomes 50 ms, and 3000 ms
            // becomes 100 ms rather than 300.
            std::this_thread::sleep_for(std::min(ms / 10, std::chrono::milliseconds(100)));
        });
    }

    // The order matters: the tests expect the first entry to be used before the second, and
    // users()[0] gives a run with the first card alone.
    static json users() {
        return json::array(
            {{{"card_number", FIRST}, {"password", "pw-first"}}, {{"card_number", SECOND}, {"password", "pw-second"}}});
    }

    void run(const std::vector<CandidateItem>& items,
             const json& cards = users(),
             const std::optional<ReservationSnapshot>& snapshot = std::nullopt) {
        // 15 is the limit of reservations per card. The filler counts in the tests are chosen
        // against it: 15 leaves no slot, 13 leaves two.
        run_candidate_reservations(*scraper_, cards, items, logger(), updater(), 15, snapshot);
    }

    LogCallback logger() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    CandidateUpdateCallback updater() {
        // Appends without the lock that logger() takes, so updates_ is to be read after the run
        // has returned.
        return [this](const CandidateItem& item,
                      const std::string& status,
                      const std::string& title,
                      const std::string& user) {
            updates_.push_back({CandidateMatcher::_candidate_label(item), status, title, user});
        };
    }

    // The last status reported for the volume, with its card.
    std::pair<std::string, std::string> outcome(const std::string& label) const {
        // Searched from the end because a volume can be reported several times and the tests judge
        // the final status. A volume never reported gives "(none)", which no expected status
        // equals.
        for (auto it = updates_.rbegin(); it != updates_.rend(); ++it) {
            if (it->label == label) {
                return {it->status, it->user};
            }
        }
        return {"(none)", ""};
    }

    // An unknown card gives an empty object, so the callers' defaults turn it into no applications
    // and zero logins instead of an exception.
    static json card_state(const std::string& number) {
        const json state = admin_state(*site_); // kept: the loop below reads into it
        for (const auto& card : state["cards"]) {
            if (card["card_number"] == number) {
                return card;
            }
        }
        return json::object();
    }
    // (kind, title, outcome) of every application the site received for the card.
    static std::vector<std::tuple<std::string, std::string, std::string>> applications(const std::string& number) {
        std::vector<std::tuple<std::string, std::string, std::string>> out;
        // value() returns a copy, so the loop does not depend on the temporary card state. The
        // entries keep the order of the site's list, which the tests compare as well.
        for (const auto& entry : card_state(number).value("applications", json::array())) {
            out.emplace_back(entry.value("kind", ""), entry.value("title", ""), entry.value("outcome", ""));
        }
        return out;
    }
    static int logins(const std::string& number) { return card_state(number).value("login_count", 0); }

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The id of the last run, from its opening line "[run_id=...] ...".
    std::string run_id() {
        const std::string mark = "[run_id=";
        std::string id;
        for (const auto& line : lines()) {
            // rfind with position 0 is a prefix test. The mark has 8 characters, so "[run_id=ab12]
            // ..." has its bracket at 12 and yields 4 characters, "ab12". Later matches overwrite
            // earlier ones, which leaves the id of the last run, or an empty string if there was
            // none.
            if (line.rfind(mark, 0) == 0 && line.find(']') != std::string::npos) {
                id = line.substr(mark.size(), line.find(']') - mark.size());
            }
        }
        return id;
    }
    std::vector<std::string> audit_events() {
        std::vector<std::string> events;
        for (const auto& record : audit_records(run_id())) {
            events.push_back(record.value("event", ""));
        }
        return events;
    }

    std::unique_ptr<OPACScraper> scraper_;
    int launches_ = 0;
    // Atomic because the launcher writes it on the run's side while the watcher thread of the
    // browser-loss test reads it. Zero means that no browser has been started yet.
    std::atomic<platform::ProcessId> browser_pid_{0};
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<Update> updates_;
};

using Applications = std::vector<std::tuple<std::string, std::string, std::string>>;

TEST_F(ReservationRunTest, FullFirstCardSendsEveryGroupToTheSecond) {
    load(fixture(15));
    run({wanted("星屑の庭", 3, 4), wanted("青の航路", 2, 5)});

    EXPECT_TRUE(has_line(lines(), "ID末尾0011は予約上限15件に達しています。次のID末尾0028へ切り替えます。"))
        << joined(lines());
    EXPECT_TRUE(applications(FIRST).empty());
    EXPECT_EQ(applications(SECOND),
              (Applications{{"single", "星屑の庭 3", "reserved"}, {"single", "青の航路 2", "reserved"}}));
    EXPECT_EQ(outcome("星屑の庭 3巻"), std::make_pair(std::string("予約済"), SECOND));
    EXPECT_EQ(outcome("青の航路 2巻"), std::make_pair(std::string("予約済"), SECOND));
    EXPECT_TRUE(has_line(lines(), "予約結果: 成功 2冊 / 既予約 0冊 / 未完了 0冊"));
    EXPECT_TRUE(has_line(lines(), "予約できた本: 星屑の庭 3巻、青の航路 2巻"));
    // One browser serves both cards; changing the card does not start another.
    EXPECT_EQ(launches_, 1);
    const auto events = audit_events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "candidate_reservation_run_completed"), 1);
    // The full card counts as finished too, although nothing was applied for with it.
    EXPECT_EQ(std::count(events.begin(), events.end(), "reservation_user_finished"), 2);
    // The run's log callback does not outlive the run as the route of page-wait notices.
    EXPECT_FALSE(scraper_->run().log);
}

TEST_F(ReservationRunTest, OrderedGroupTooBigForTheFirstCardGoesFirstToTheNext) {
    // With 13 reservations a group of three would reach 16, above the limit of 15, while a single
    // volume reaches 14. The group must stay whole, so none of its volumes may appear on the first
    // card.
    load(fixture(13));
    // The group of three does not fit into the first card's two slots; the single after it does.
    run({wanted("星屑の庭", 4, 4, 3),
         wanted("星屑の庭", 5, 4, 3),
         wanted("星屑の庭", 6, 4, 3),
         wanted("青の航路", 1, 5)});

    EXPECT_TRUE(has_line_starting(lines(), "3冊をまとめて予約すると上限15件を超えるため")) << joined(lines());
    EXPECT_EQ(applications(FIRST), (Applications{{"single", "青の航路 1", "reserved"}}));
    EXPECT_EQ(applications(SECOND),
              (Applications{{"ordered", "星屑の庭 4", "reserved"},
                            {"ordered", "星屑の庭 5", "reserved"},
                            {"ordered", "星屑の庭 6", "reserved"}}));
    for (const char* label : {"星屑の庭 4巻", "星屑の庭 5巻", "星屑の庭 6巻"}) {
        EXPECT_EQ(outcome(label), std::make_pair(std::string("予約済"), SECOND)) << label;
    }
    EXPECT_EQ(outcome("青の航路 1巻"), std::make_pair(std::string("予約済"), FIRST));
}

TEST_F(ReservationRunTest, DeferredGroupsWithoutAnotherCardEndWithoutSlots) {
    load(fixture(13));
    std::vector<CandidateItem> items = {
        wanted("星屑の庭", 4, 4, 3), wanted("星屑の庭", 5, 4, 3), wanted("星屑の庭", 6, 4, 3)};
    // These three form a second group, "row-5", tied to the first card. Neither group fits into
    // its two slots, and the two differ only in whether a card was named.
    for (int v = 1; v <= 3; ++v) {
        auto item = wanted("青の航路", v, 5, 3);
        item.preferred_user = FIRST;
        items.push_back(item);
    }
    // Only the first card is passed, so there is no later card to which a postponed group could
    // go.
    run(items, json::array({users()[0]}));

    EXPECT_TRUE(applications(FIRST).empty());
    // Without a named card the status carries no user; the group tied to a card gets a status of
    // its own and that card's number.
    EXPECT_EQ(outcome("星屑の庭 5巻"), std::make_pair(std::string("予約枠不足"), std::string()));
    EXPECT_EQ(outcome("青の航路 2巻"), std::make_pair(std::string("指定ユーザー予約枠不足"), FIRST));
    EXPECT_TRUE(has_line(lines(), "予約枠が不足したため、未処理の候補が残りました。"));
}

TEST_F(ReservationRunTest, OrderedGroupWithAVolumeAlreadyReadyIsNotSearched) {
    // No fillers, so the shortage of slots plays no part: the only reservation is volume 4, one of
    // the two volumes asked for.
    load(fixture(0, 0, json::array({{{"id", "719999"}, {"title", "星屑の庭 4"}, {"status", "取置中"}}})));
    run({wanted("星屑の庭", 4, 4, 2), wanted("星屑の庭", 5, 4, 2)});

    EXPECT_EQ(outcome("星屑の庭 4巻"), std::make_pair(std::string("予約済のため対象外"), FIRST));
    EXPECT_EQ(outcome("星屑の庭 5巻"), std::make_pair(std::string("予約未実行（順番予約の対象巻不足）"), FIRST));
    const json state = admin_state(*site_);
    const json& counts = state["request_counts"];
    // The sum covers search form, result page and cart for both cards, so zero shows that the
    // group was dropped before any search, not after a failed one.
    EXPECT_EQ(counts.value("search_form", 0) + counts.value("result", 0) + counts.value("cart_add", 0), 0);
    EXPECT_TRUE(applications(FIRST).empty());
    EXPECT_TRUE(applications(SECOND).empty());
}

TEST_F(ReservationRunTest, EverythingFilteredBeforeTheBrowserStarts) {
    // Strict matching refuses an item without an edition even though items without one are
    // allowed; a group naming an unknown card is refused without any sign-in.
    make_scraper(
        {{"enable_strict_candidate_series_matching", true}, {"allow_reservation_without_expected_series", true}});
    auto without_edition = wanted("星屑の庭", 3, 4);
    // Only expected_series is emptied. The edition label and second search word stay set, which
    // shows that the refusal depends on this field.
    without_edition.expected_series.clear();
    auto unknown_card = wanted("青の航路", 2, 5);
    unknown_card.preferred_user = "9999000099";
    run({without_edition, unknown_card});

    EXPECT_EQ(outcome("星屑の庭 3巻"),
              std::make_pair(std::string("版・叢書未設定のため自動予約対象外"), std::string()));
    EXPECT_EQ(outcome("青の航路 2巻"), std::make_pair(std::string("指定ユーザー未登録"), std::string("9999000099")));
    EXPECT_EQ(launches_, 0);
    EXPECT_EQ(logins(FIRST) + logins(SECOND), 0);
    // The log masks the card number to its last four digits, while the update checked above
    // carries it in full.
    EXPECT_TRUE(has_line(lines(), "指定ユーザーが登録されていないため未実行: ***0099"));
    EXPECT_TRUE(has_line(lines(), "予約結果: 成功 0冊 / 既予約 0冊 / 未完了 2冊"));
    EXPECT_FALSE(has_line_starting(lines(), "予約できた本"));
    EXPECT_TRUE(has_line(
        lines(),
        "予約できなかった本: 星屑の庭 3巻（版・叢書未設定のため自動予約対象外）、青の航路 2巻（指定ユーザー未登録）"));
    const auto events = audit_events();
    // A run that ends before the browser starts closes with this event and not with the one a full
    // run writes.
    EXPECT_EQ(std::count(events.begin(), events.end(), "candidate_reservation_completed"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "candidate_reservation_run_completed"), 0);
}

TEST_F(ReservationRunTest, CompletionNeverShownButListShowsItAtTheSecondRead) {
    admin_post(*site_,
               "/__admin/scenario",
               {{"reserve_outcome", "silent"}, {"reserve_done_alert", ""}, {"reflect_after_reads", 2}});
    // The wait for a completion that never comes is the slow part; shortened here.
    scraper_->set_page_wait_limit(OPACScraper::PageWait::submission_result, 1500);
    // Both values are set by the same call, so the pause function has to be given again to change
    // the factor from 0.1 to 0.03.
    scraper_->set_reservation_timing(0.03, [](std::chrono::milliseconds ms) {
        std::this_thread::sleep_for(std::min(ms / 10, std::chrono::milliseconds(100)));
    });
    run({wanted("星屑の庭", 3, 4)}, json::array({users()[0]}));

    EXPECT_TRUE(has_line(lines(), "完了表示を確認できないため、予約状況一覧で実登録を確認します")) << joined(lines());
    EXPECT_TRUE(has_line(lines(), "予約状況一覧への反映を再確認します"));
    EXPECT_EQ(outcome("星屑の庭 3巻"), std::make_pair(std::string("予約済"), FIRST));
    // Exactly one application shows that the missing completion led to reading the list again, not
    // to applying a second time.
    EXPECT_EQ(applications(FIRST), (Applications{{"single", "星屑の庭 3", "reserved"}}));
}

TEST_F(ReservationRunTest, GuardSnapshotSavesTheSignInOfAFullCard) {
    // The guard reads both cards; a waiting volume of 青の航路 on the second card holds that series.
    json site_fixture = fixture(15);
    site_fixture["cards"][1]["reservations"] =
        json::array({{{"id", "720001"}, {"title", "青の航路 1"}, {"status", "予約中"}}});
    load(site_fixture);
    std::vector<std::string> held;
    const auto [allowed, snapshot] = check_all_cards(
        *scraper_,
        users(),
        {wanted("星屑の庭", 3, 4), wanted("青の航路", 2, 5)},
        logger(),
        [&](const CandidateItem& item, const std::string& status, const std::string&, const std::string&) {
            held.push_back(CandidateMatcher::_candidate_label(item) + " " + status);
        });
    EXPECT_EQ(held, (std::vector<std::string>{"青の航路 2巻 予約待ちのため保留"}));
    // These must hold before going on, since at() below throws for a card missing from the
    // snapshot.
    ASSERT_EQ(allowed.size(), 1u);
    ASSERT_EQ(snapshot.size(), 2u);
    EXPECT_EQ(snapshot.at(FIRST).size(), 15u);
    EXPECT_EQ(logins(FIRST), 1);

    run(allowed, users(), snapshot);
    EXPECT_TRUE(has_line(lines(), "ユーザー 1: ID末尾0011 は直前取得結果を利用 （予約15冊、再確認省略）"))
        << joined(lines());
    EXPECT_EQ(logins(FIRST), 1); // no second sign-in for the full card
    // One sign-in for the guard and one for the run: the second card still has slots, so its
    // snapshot does not spare it the visit.
    EXPECT_EQ(logins(SECOND), 2);
    EXPECT_EQ(applications(SECOND), (Applications{{"single", "星屑の庭 3", "reserved"}}));
    EXPECT_EQ(outcome("星屑の庭 3巻"), std::make_pair(std::string("予約済"), SECOND));
    EXPECT_EQ(launches_, 2); // one for the guard, one for the run
}

TEST_F(ReservationRunTest, BrowserLostDuringASearchSendsTheRestToTheNextCard) {
    // The first card's result page is held until the browser has been killed under it.
    admin_post(*site_, "/__admin/scenario?card=" + FIRST, {{"slow_ms", {{"result", 20000}}}});
    std::atomic<bool> stop{false};
    std::atomic<bool> killed{false};
    std::thread watcher([&] {
        while (!stop && !killed) {
            // An admin request that fails is dropped and tried again at the next poll. An
            // exception leaving the thread function would end the whole test program.
            try {
                const json state = admin_state(*site_);
                for (const auto& request : state["request_log"]) {
                    // The process id is checked against 0 because kill() with 0 signals the
                    // caller's own process group, which would include the test itself.
                    if (request.value("page", "") == "result" && request.value("card", "") == FIRST &&
                        browser_pid_ != 0) {
                        // The delay is lifted before the kill. If this request throws, the browser
                        // is still alive and the next poll repeats both steps.
                        admin_post(*site_, "/__admin/scenario?card=" + FIRST, {{"slow_ms", {{"result", 0}}}});
                        ::kill(browser_pid_, SIGKILL);
                        // Ends the polling after one kill, so the browser started as a replacement
                        // is left alone.
                        killed = true;
                        break;
                    }
                }
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    run({wanted("星屑の庭", 3, 4), wanted("青の航路", 2, 5)});
    // Lets the watcher end even if it never saw the result page. The join has to come before the
    // assertion, because an early return would destroy a running thread that holds references to
    // local variables.
    stop = true;
    watcher.join();
    ASSERT_TRUE(killed);

    EXPECT_EQ(outcome("星屑の庭 3巻"), std::make_pair(std::string("検索失敗"), FIRST)) << joined(lines());
    EXPECT_TRUE(has_line_starting(lines(), "ユーザー ID末尾0011 の予約処理に失敗しました: "));
    EXPECT_TRUE(
        has_line(lines(), "⚠️ ブラウザとの接続が切れたため、ブラウザを起動し直します"));
    EXPECT_EQ(outcome("青の航路 2巻"), std::make_pair(std::string("予約済"), SECOND));
    EXPECT_TRUE(applications(FIRST).empty());
    // The volume whose search was cut off stays failed and is not tried on the second card; only
    // the one not yet begun moves on.
    EXPECT_EQ(applications(SECOND), (Applications{{"single", "青の航路 2", "reserved"}}));
    EXPECT_EQ(launches_, 2);
}

TEST_F(ReservationRunTest, GuardEndsAtACardThatCannotSignIn) {
    json site_fixture = fixture(0);
    site_fixture["cards"][1]["refuse_logins"] = 5;
    load(site_fixture);
    int reported = 0;
    EXPECT_THROW(check_all_cards(*scraper_,
                                 users(),
                                 {wanted("星屑の庭", 3, 4)},
                                 logger(),
                                 [&](const CandidateItem&, const std::string&, const std::string&, const std::string&) {
                                     ++reported;
                                 }),
                 std::exception);
    // The first card was read without trouble, yet no item is reported: the failure of a later
    // card ends the guard with an exception and without partial results.
    EXPECT_EQ(reported, 0);
    EXPECT_EQ(launches_, 1);
    EXPECT_EQ(logins(FIRST), 1);
    EXPECT_TRUE(applications(FIRST).empty());
    EXPECT_TRUE(has_line(lines(), "続巻の予約前確認：カード 2/2"));
}

} // namespace
} // namespace shelfwise::site_test
