// SPDX-License-Identifier: GPL-3.0-or-later
// Which candidates a reservation from the command line takes: the manager's stored settings laid
// over the sheet's, benched series left out, a stored tick stronger than the sheet's, and a
// selection that leaves the workbook as it was when it is not to be saved.

#include "../workbook/candidate_test_support.h"

#include <set>

#include <gtest/gtest.h>
#include <service/reservation_selection.h>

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

} // namespace
} // namespace shelfwise
