// SPDX-License-Identifier: GPL-3.0-or-later
// 自動延長 as a person switches it on: a tick and the days in 図書館設定, saved, then 今すぐ取得.
// The demo site's ledger says what was asked for; the log says what the family is told; the
// workbook, read back, holds the dates the site gives after the extensions.

#include "person_support.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <fstream>

#include <service/loan_extension.h>

#include <manager/library_catalog.h>

namespace shelfwise::app {
namespace {

using namespace person;
using nlohmann::json;

const std::string LIBRARY = "自動延長市立図書館";

// Card 1: due today (extended), due in two days but reserved by another user (refused), due in
// five days (beyond the days), due tomorrow at the site's most extensions (延長回数 1/1, never
// pressed). Card 2: due tomorrow (extended).
json fixture() {
    const json loans_1 = json::array({
        json{{"id", "A0"}, {"title", "今日返す本"}, {"lent", "-14d"}, {"due", "+0d"}},
        json{{"id", "AR"}, {"title", "予約ありの本"}, {"lent", "-12d"}, {"due", "+2d"}, {"refuse", "reserved"}},
        json{{"id", "A5"}, {"title", "五日後の本"}, {"lent", "-9d"}, {"due", "+5d"}},
        json{{"id", "AM"}, {"title", "上限の本"}, {"lent", "-20d"}, {"due", "+1d"}, {"extensions", 1}},
    });
    const json loans_2 = json::array({json{{"id", "B1"}, {"title", "明日返す本"}, {"lent", "-13d"}, {"due", "+1d"}}});
    return json{{"library_name", LIBRARY},
                {"scenario", {{"extension_count_column", true}, {"max_extensions", 1}}},
                {"cards",
                 json::array({json{{"card_number", CARD_1}, {"password", "auto-pass-1"}, {"loans", loans_1}},
                              json{{"card_number", CARD_2}, {"password", "auto-pass-2"}, {"loans", loans_2}}})}};
}

void write_config(const std::string& url) {
    ConfigManager store;
    Config config = store.load_config();
    Config profile = config["libraries"][0];
    profile["name"] = LIBRARY;
    profile["target_url"] = url;
    profile["users"] = Config::array();
    store.replace_library_profile(config, config.value("library_name", std::string()), profile);
    store.add_user(config, CARD_1, "auto-pass-1");
    store.add_user(config, CARD_2, "auto-pass-2");
    for (auto& card : config["users"]) {
        card["connection_status"] = "verified";
        card["last_status"] = "success";
    }
    ASSERT_TRUE(store.save_config(config));
}

// What a person does with the wheel to bring a control of the tab into sight.
void scroll_to(QWidget* w) {
    ASSERT_NE(w, nullptr);
    for (QWidget* up = w->parentWidget(); up; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up)) {
            area->ensureWidgetVisible(w);
            return;
        }
    }
}

// Requests and extensions of one loan in the site's ledger.
std::pair<int, int>
asked_and_extended(const demo_opac::DemoOpacProcess& site, const std::string& card, const std::string& loan) {
    int asked = 0;
    int extended = 0;
    for (const auto& e : card_state(site, card).value("events", json::array())) {
        if (e.value("loan", "") != loan)
            continue;
        asked += e.value("action", "") == "requested";
        extended += e.value("action", "") == "extended";
    }
    return {asked, extended};
}

TEST(PersonAutoExtend, SwitchedOnInTheLibrarySettingsAFetchExtendsTheLoansDueSoon) {
    testing::TempDataFolder folder("shelfwise-person-auto-extend");
    const auto fixture_file = folder.root() / "auto-extend-fixture.json";
    std::ofstream(fixture_file) << fixture().dump(2);
    demo_opac::DemoOpacOptions site_options;
    site_options.fixture_path = fixture_file.string();
    demo_opac::DemoOpacProcess site(site_options);
    write_config(site.login_url());

    testing::WindowUnderTest main(headless_options());
    ShelfwiseApp& app = *main.app;
    app.show();
    auto* tabs = control<QTabWidget>(&app, "tabview");
    click_tab(tabs, "図書館設定");
    QTRY_COMPARE_WITH_TIMEOUT(shown_tab(tabs), std::string("図書館設定"), 5000);
    auto* on = control<QCheckBox>(&app, "auto_extend_switch");
    ASSERT_NE(on, nullptr);
    EXPECT_FALSE(on->isChecked()); // off until the family switches it on
    EXPECT_EQ(control<QLineEdit>(&app, "auto_extend_days_entry")->text().toStdString(), "2");
    scroll_to(on);
    click(on);
    QTRY_VERIFY_WITH_TIMEOUT(on->isChecked(), 5000);
    scroll_to(control(&app, "auto_extend_days_entry"));
    type_into(control(&app, "auto_extend_days_entry"), "２"); // as a Japanese input method types it
    click(control(&app, "save_user_button"));
    QTRY_COMPARE_WITH_TIMEOUT(text_of(&app, "save_feedback_label"), std::string("設定を保存しました"), 10000);
    {
        ConfigManager store;
        const Config stored = store.load_config();
        const auto settings = loan_extension::auto_settings(stored);
        EXPECT_TRUE(settings.enabled);
        EXPECT_EQ(settings.due_within_days, 2);
    }

    click_tab(tabs, "実行");
    QTRY_COMPARE_WITH_TIMEOUT(shown_tab(tabs), std::string("実行"), 5000);
    auto* fetch = control<QPushButton>(&app, "execute_button");
    QTRY_VERIFY_WITH_TIMEOUT(fetch->isEnabled(), 5000);
    click(fetch);
    QTRY_VERIFY_WITH_TIMEOUT(logged(app, "カレンダーファイルを保存しました"), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(fetch->isEnabled(), 30000);

    // The ledger: the loans due within two days that could be extended were, once each.
    EXPECT_EQ(asked_and_extended(site, CARD_1, "A0"), std::make_pair(1, 1));
    EXPECT_EQ(asked_and_extended(site, CARD_1, "AR"), std::make_pair(1, 0));
    EXPECT_EQ(asked_and_extended(site, CARD_1, "A5"), std::make_pair(0, 0));
    EXPECT_EQ(asked_and_extended(site, CARD_1, "AM"), std::make_pair(0, 0));
    EXPECT_EQ(asked_and_extended(site, CARD_2, "B1"), std::make_pair(1, 1));

    // What the family reads under 【いま対応が必要なこと】.
    std::string log;
    for (const auto& line : testing::shown_lines(app))
        log += line + "\n";
    EXPECT_TRUE(logged(app, "【いま対応が必要なこと】")) << log;
    EXPECT_TRUE(logged(app, "・自動延長しました: 今日返す本（ID末尾0030）")) << log;
    EXPECT_TRUE(logged(app, "・自動延長しました: 明日返す本（ID末尾0047）")) << log;
    EXPECT_TRUE(
        logged(app, "・自動延長できません（返却期限の更新なし（予約あり・延長済みなど））: 予約ありの本（ID末尾0030）"))
        << log;
    EXPECT_TRUE(logged(app, "・明日が返却期限: 上限の本（ID末尾0030） ※延長できません")) << log;
    EXPECT_FALSE(logged(app, "五日後の本（ID末尾0030） 返却期限")) << log;

    // The workbook holds the site's dates after the extensions.
    std::map<std::string, std::string> site_due;
    const json state = site_state(site);
    for (const auto& c : state["cards"])
        for (const auto& loan : c["loans"])
            site_due[loan["title"].get<std::string>()] = loan["due"].get<std::string>();
    const auto catalog = catalog::load_catalog(folder.data() / ExcelManager::filename_for_library(LIBRARY));
    ASSERT_EQ(catalog.loans.size(), 5u);
    for (const auto& loan : catalog.loans)
        EXPECT_EQ(loan.due, site_due[loan.title]) << loan.title;
}

} // namespace
} // namespace shelfwise::app
