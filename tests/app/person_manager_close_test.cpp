// The manager window closed the ways a person closes it, and the main window below it taking a
// person's input afterwards: a click on a tab switches it and 今すぐ取得 starts a fetch that
// reaches the demo library site. Only clicks and key presses on controls found by objectName.

#include "manager_test_support.h"
#include "person_support.h"

#include <QLabel>
#include <QPushButton>
#include <httplib.h>

#include <site/browser_launcher.h>
#include <site/scraper.h>

namespace shelfwise::app {
namespace {

using namespace person;

AppOptions headless_options() {
    AppOptions options = testing::without_first_run_wizard();
    options.prepare_scraper = [](OPACScraper& scraper) {
        scraper.set_browser_launcher([](bool, int slow_mo_ms) { return launch_browser(true, slow_mo_ms); });
        scraper.set_run_pause([](std::chrono::milliseconds) {});
    };
    return options;
}

int logins_received(const demo_opac::DemoOpacProcess& site) {
    httplib::Client admin("127.0.0.1", site.port());
    const auto reply = admin.Get("/__admin/state");
    if (!reply)
        return -1;
    return nlohmann::json::parse(reply->body)["request_counts"].value("login_submit", 0);
}

void point_config_at(const std::string& url) {
    ConfigManager store;
    Config config = store.load_config();
    config["target_url"] = url;
    ASSERT_TRUE(store.save_config(config));
}

// The manager window opened by a click on 予約する, once its first load is shown.
QWidget* open_manager_by_click(ShelfwiseApp& app) {
    click(control(&app, "execute_candidate_button"));
    QWidget* manager = nullptr;
    const bool loaded = QTest::qWaitFor(
        [&manager] {
            manager = window_named("library_manager");
            auto* status = control<QLabel>(manager, "manager_status");
            return status && status->text() == "保存済みのExcel・設定を読み込みました。";
        },
        20000);
    return loaded ? manager : nullptr;
}

enum class CloseWay { CLOSE_BUTTON, TITLE_BAR };

TEST(PersonManagerClose, MainWindowTakesInputAfterEachWayOfClosing) {
    testing::ManagerData data;
    demo_opac::DemoOpacOptions site_options;
    site_options.fixture_path = testing::manager_fixture(data.folder.root()).string();
    demo_opac::DemoOpacProcess site(site_options);
    point_config_at(site.login_url());

    testing::WindowUnderTest main(headless_options());
    ShelfwiseApp& app = *main.app;
    app.show();
    auto* tabs = control<QTabWidget>(&app, "tabview");
    ASSERT_NE(tabs, nullptr);

    for (const CloseWay way : {CloseWay::CLOSE_BUTTON, CloseWay::TITLE_BAR, CloseWay::CLOSE_BUTTON}) {
        SCOPED_TRACE(way == CloseWay::CLOSE_BUTTON ? "閉じる" : "title bar");
        QWidget* manager = open_manager_by_click(app);
        ASSERT_NE(manager, nullptr);
        // While the manager is open, the main window below it is blocked.
        click_tab(tabs, "図書館設定");
        EXPECT_EQ(shown_tab(tabs), "実行");
        if (way == CloseWay::CLOSE_BUTTON)
            click(control(manager, "manager_close"));
        else
            close_by_title_bar(manager);
        QTRY_VERIFY_WITH_TIMEOUT(window_named("library_manager") == nullptr, 5000);

        click_tab(tabs, "図書館設定");
        QTRY_COMPARE_WITH_TIMEOUT(shown_tab(tabs), std::string("図書館設定"), 5000);
        click_tab(tabs, "実行");
        QTRY_COMPARE_WITH_TIMEOUT(shown_tab(tabs), std::string("実行"), 5000);
    }

    auto* fetch = control<QPushButton>(&app, "execute_button");
    ASSERT_TRUE(fetch->isEnabled());
    const int logins_before = logins_received(site);
    click(fetch);
    EXPECT_FALSE(fetch->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(fetch->isEnabled(), 120000);
    app._join_fetch_worker();
    EXPECT_EQ(logins_received(site), logins_before + 2) << "both cards signed in";
    EXPECT_EQ(app.status_label->text().toStdString(), "システムの状態：準備完了 ／ 対象：デモ市立図書館");
    EXPECT_TRUE(main.dialogs->shown.empty()) << main.dialogs->shown[0].text;
}

} // namespace
} // namespace shelfwise::app
