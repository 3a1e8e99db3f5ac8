// SPDX-License-Identifier: GPL-3.0-or-later
// Which candidates a reservation takes: the manager's stored settings laid over the sheet's,
// benched series left out, a stored tick stronger than the sheet's, the window's own ticks in
// place of the stored ones, and a selection that leaves the workbook as it was when it is not to
// be saved. Then what refuses a reservation before it starts, in the order it is asked.

#include "../workbook/candidate_test_support.h"

#include <fcntl.h>
#include <set>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/file.h>

#include <foundation/config_manager.h>
#include <manager/library_catalog.h>
#include <reservations/reservation_precheck.h>
#include <reservations/reservation_selection.h>

namespace shelfwise {
namespace {

using testing::CANDIDATE_LIB;

class TickedCandidateSelection : public testing::CandidateTest {};

TEST_F(TickedCandidateSelection, StoredSettingsDecideWhatIsTakenAndHow) {
    fetch({testing::loan("1001", "星屑の庭 3", "2024/5/15"),
           testing::loan("1001", "風の測量士 2", "2024/5/15"),
           testing::loan("2002", "海辺のラボ日誌 5", "2024/5/15"),
           testing::loan("2002", "古書店の猫 1", "2024/5/15")});
    // Ticked in the sheet: 海辺のラボ日誌 (untick stored later) and 古書店の猫.
    em.save_management_settings(CANDIDATE_LIB,
                                {{"海辺のラボ日誌", testing::ticked()}, {"古書店の猫", testing::ticked()}});
    catalog::CatalogPreferences preferences(em.excel_path);
    preferences.update({{"checked", true}, {"count", 2}, {"card", "2002"}}, "星屑の庭");
    preferences.update({{"checked", true}}, "風の測量士");
    preferences.update({{"bench", true}}, "風の測量士");
    preferences.update({{"checked", false}}, "海辺のラボ日誌");
    const std::string before = testing::file_bytes(em.excel_path);

    const TickedCandidates ticked = select_ticked_candidates(em, CANDIDATE_LIB, false);
    EXPECT_EQ(std::set<std::string>(ticked.series_keys.begin(), ticked.series_keys.end()),
              (std::set<std::string>{"星屑の庭", "古書店の猫"}));
    std::map<std::string, std::vector<int>> volumes;
    for (const auto& item : ticked.items) {
        volumes[item.series_name].push_back(item.target_volume);
        if (item.series_name == "星屑の庭") {
            EXPECT_EQ(item.preferred_user, "2002");
            EXPECT_FALSE(item.order_group.empty());
            EXPECT_EQ(item.order_group_size, 2);
        } else {
            EXPECT_EQ(item.preferred_user, "");
            EXPECT_TRUE(item.order_group.empty());
        }
    }
    EXPECT_EQ(volumes, (std::map<std::string, std::vector<int>>{{"星屑の庭", {4, 5}}, {"古書店の猫", {2}}}));
    EXPECT_EQ(testing::file_bytes(em.excel_path), before) << "a selection that is not saved wrote the workbook";

    // Nothing ticked: nothing selected, and the selection itself is not run.
    preferences.update({{"checked", false}}, "星屑の庭");
    preferences.update({{"checked", false}}, "古書店の猫");
    const TickedCandidates none = select_ticked_candidates(em, CANDIDATE_LIB, true);
    EXPECT_TRUE(none.series_keys.empty());
    EXPECT_TRUE(none.items.empty());
    EXPECT_EQ(testing::file_bytes(em.excel_path), before);
}

TEST_F(TickedCandidateSelection, TheWindowsTicksAndStartVolumesInMemoryDecide) {
    fetch({testing::loan("1001", "星屑の庭 3", "2024/5/15"),
           testing::loan("1001", "風の測量士 2", "2024/5/15"),
           testing::loan("2002", "古書店の猫 1", "2024/5/15")});
    // Stored: 星屑の庭 ticked, 風の測量士 ticked and benched; the window ticks 古書店の猫 and
    // 風の測量士 instead, and has typed 6 as 古書店の猫's start volume without saving it.
    catalog::CatalogPreferences preferences(em.excel_path);
    preferences.update({{"checked", true}}, "星屑の庭");
    preferences.update({{"checked", true}, {"bench", true}}, "風の測量士");
    catalog::Catalog book = catalog::load_catalog(em.excel_path);
    for (auto& entry : book.candidates)
        if (entry.key == "古書店の猫")
            entry.values["次に予約する巻"] = xlsx::CellValue::number(6);
    const std::set<std::string> window_ticks = {"古書店の猫", "風の測量士"};
    const TickTest in_memory = [&](const catalog::CandidateEntry& e) { return window_ticks.count(e.key) > 0; };

    const TickedSeries series = ticked_series(book.candidates, preferences, in_memory);
    EXPECT_EQ(series.keys, std::vector<std::string>{"古書店の猫"}) << "the stored tick or a benched one was taken";
    ASSERT_EQ(series.overrides.count("古書店の猫"), 1u);
    EXPECT_EQ(series.overrides.at("古書店の猫").at("次に予約する巻"), "6");
    const TickedCandidates ticked = select_ticked_candidates(em, CANDIDATE_LIB, series, em.excel_path, false);
    ASSERT_EQ(ticked.items.size(), 1u);
    EXPECT_EQ(ticked.items[0].series_name, "古書店の猫");
    EXPECT_EQ(ticked.items[0].target_volume, 6);
}

class ReservationStartCheck : public testing::CandidateTest {};

TEST_F(ReservationStartCheck, TheFirstUnmetConditionRefuses) {
    const Config verified = {{"card_number", "1001"}, {"connection_status", "ok"}, {"last_status", "success"}};
    Config unverified = verified;
    unverified["last_status"] = "failure";
    const Config ready = {{"target_url", "https://opac.example/login"}, {"users", Config::array({verified})}};
    const auto with = [&ready](const char* key, const Config& value) {
        Config c = ready;
        c[key] = value;
        return c;
    };
    fetch({testing::loan("1001", "星屑の庭 3", "2024/5/15")});
    const std::filesystem::path missing = em.excel_path.parent_path() / "none.xlsx";
    struct Case {
        const char* what;
        Config config;
        std::filesystem::path workbook;
        std::optional<ReservationRefusal> refusal;
    };
    const std::vector<Case> cases = {
        {"ready", ready, em.excel_path, std::nullopt},
        {"no site", with("target_url", ""), em.excel_path, ReservationRefusal::NO_SITE},
        {"blank site", with("target_url", "  "), em.excel_path, ReservationRefusal::NO_SITE},
        {"site checked before cards", Config{{"users", Config::array()}}, missing, ReservationRefusal::NO_SITE},
        {"no cards", with("users", Config::array()), em.excel_path, ReservationRefusal::NO_CARDS},
        {"an unverified card",
         with("users", Config::array({verified, unverified})),
         missing,
         ReservationRefusal::UNVERIFIED_CARDS},
        {"nothing fetched", ready, missing, ReservationRefusal::NO_WORKBOOK},
    };
    ConfigManager manager;
    for (const Case& c : cases) {
        const ReservationPrecheck check =
            check_reservation_start(manager, c.config, em, CANDIDATE_LIB, c.workbook, true);
        EXPECT_EQ(check.refusal, c.refusal) << c.what;
        if (!c.refusal) {
            ASSERT_EQ(check.users.size(), 1u) << c.what;
            EXPECT_EQ(check.users[0]["card_number"], "1001");
        }
    }

    // A workbook another program holds refuses a run that writes it, not a rehearsal.
    const int fd = ::open(em.excel_path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const auto held = check_reservation_start(manager, ready, em, CANDIDATE_LIB, em.excel_path, true).refusal;
    const auto rehearsal = check_reservation_start(manager, ready, em, CANDIDATE_LIB, em.excel_path, false).refusal;
    ::close(fd);
    EXPECT_EQ(held, ReservationRefusal::WORKBOOK_HELD);
    EXPECT_EQ(rehearsal, std::nullopt);
}

} // namespace
} // namespace shelfwise
