// SPDX-License-Identifier: GPL-3.0-or-later
// The manager window closed the ways a person closes it, also at awkward moments (while it loads,
// while an extension runs, twice in a row, by the window manager while the plan dialog is open),
// and the main window below it taking a person's input afterwards: a click on a tab switches it
// and 今すぐ取得 starts a fetch that reaches the demo library site. Only clicks and key presses on
// controls found by objectName.

#include "person_support.h"

#include <QPointer>
#include <atomic>
#include <thread>

namespace shelfwise::app {
namespace {

using namespace person;

enum class CloseWay { CLOSE_BUTTON, TITLE_BAR };

TEST(PersonManagerClose, MainWindowTakesInputAfterEachWayOfClosing) {
    ManagerSite at;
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
    main_window_takes_input(app, at.site);
    EXPECT_TRUE(main.dialogs->shown.empty()) << main.dialogs->shown[0].text;
}

TEST(PersonManagerClose, WhileItLoadsAndTwiceInARow) {
    ManagerSite at;
    std::atomic<bool> loading{false}, may_load{false};
    AppOptions options = headless_options();
    options.manager_hooks.before_load = [&] {
        loading = true;
        while (!may_load)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    testing::WindowUnderTest main(std::move(options));
    ShelfwiseApp& app = *main.app;
    app.show();
    click(control(&app, "execute_candidate_button"));
    QWidget* manager = window_named("library_manager");
    ASSERT_NE(manager, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(loading.load(), 5000);

    // Both ways of closing are held off while the load runs, and say why.
    click(control(manager, "manager_close"));
    close_by_title_bar(manager);
    ASSERT_EQ(main.dialogs->shown.size(), 2u);
    for (const auto& d : main.dialogs->shown)
        EXPECT_EQ(d.text, "処理が完了するまでお待ちください。");
    EXPECT_TRUE(manager->isVisible());
    may_load = true;
    QTRY_COMPARE_WITH_TIMEOUT(
        text_of(manager, "manager_status"), std::string("保存済みのExcel・設定を読み込みました。"), 20000);

    // Two closes at once: the second finds the window already going.
    QPointer<QWidget> going(manager);
    close_by_title_bar(manager);
    if (going)
        close_by_title_bar(going);
    QTRY_VERIFY_WITH_TIMEOUT(window_named("library_manager") == nullptr, 5000);
    // And 閉じる pressed twice: the second press lands on the main window below.
    manager = open_manager_by_click(app);
    ASSERT_NE(manager, nullptr);
    QWidget* close_button = control(manager, "manager_close");
    const QPoint on_screen = close_button->mapToGlobal(close_button->rect().center());
    click(close_button);
    QTest::mouseClick(app.windowHandle(), Qt::LeftButton, {}, app.mapFromGlobal(on_screen));
    QTRY_VERIFY_WITH_TIMEOUT(window_named("library_manager") == nullptr, 5000);
    EXPECT_EQ(main.dialogs->shown.size(), 2u) << main.dialogs->shown.back().text;

    main_window_takes_input(app, at.site);
}

TEST(PersonManagerClose, WhileAnExtensionRuns) {
    ManagerSite at;
    testing::WindowUnderTest main(headless_options());
    ShelfwiseApp& app = *main.app;
    app.show();
    QWidget* manager = open_manager_by_click(app);
    ASSERT_NE(manager, nullptr);
    click(control(manager, "tab_button_2"));
    auto* loans = control<CellColorTree>(manager, "list_貸出中");
    QTRY_VERIFY_WITH_TIMEOUT(loans->isVisible(), 5000);
    ASSERT_TRUE(click_cell(loans, "title", "古書店の猫 3", "pick"));
    main.dialogs->answers.push_back(Answer::YES);
    click(control(manager, "manager_action"));
    ASSERT_EQ(main.dialogs->shown.size(), 1u);
    EXPECT_EQ(main.dialogs->shown[0].title, "貸出延長の確認");
    EXPECT_FALSE(control<QPushButton>(&app, "execute_button")->isEnabled()) << "the main window waits for the run";

    click(control(manager, "manager_close"));
    close_by_title_bar(manager);
    ASSERT_EQ(main.dialogs->shown.size(), 3u);
    EXPECT_EQ(main.dialogs->shown[1].text, "処理が完了するまでお待ちください。");
    EXPECT_EQ(main.dialogs->shown[2].text, "処理が完了するまでお待ちください。");
    EXPECT_TRUE(manager->isVisible());

    QTRY_VERIFY_WITH_TIMEOUT(main.dialogs->shown.size() == 4u, 60000);
    EXPECT_EQ(main.dialogs->shown[3].title, "貸出延長の結果");
    EXPECT_EQ(received(at.site, "extend_confirm"), 1) << "one extension sent";
    QTRY_COMPARE_WITH_TIMEOUT(
        text_of(manager, "manager_status"), std::string("保存済みのExcel・設定を読み込みました。"), 20000);
    click(control(manager, "manager_close"));
    QTRY_VERIFY_WITH_TIMEOUT(window_named("library_manager") == nullptr, 5000);
    main_window_takes_input(app, at.site);
}

TEST(PersonManagerClose, ByTheWindowManagerWhileThePlanDialogIsOpen) {
    ManagerSite at;
    testing::WindowUnderTest main(headless_options());
    ShelfwiseApp& app = *main.app;
    app.show();
    QWidget* manager = open_manager_by_click(app);
    ASSERT_NE(manager, nullptr);
    ASSERT_TRUE(click_cell(control<CellColorTree>(manager, "list_予約候補"), "title", "星屑の庭", "pick"));
    QTRY_COMPARE_WITH_TIMEOUT(text_of(manager, "manager_action"), std::string("予約実行（1冊）"), 5000);

    // The window manager closes the manager window under the open plan, which is then accepted.
    bool plan_shown = false;
    Script script;
    script.in_dialog("reservation_plan_dialog", {}, [&](QWidget*) {
        plan_shown = true;
        close_by_title_bar(manager);
    });
    script.then(
        "the plan gone or still there",
        [] { return true; },
        [] {
            QWidget* plan = QApplication::activeModalWidget();
            if (plan && plan->objectName() == "reservation_plan_dialog")
                click(control(plan, "plan_accept"));
        });
    click(control(manager, "manager_action"));
    QTRY_VERIFY2_WITH_TIMEOUT(script.done(), script.waiting_for().c_str(), 10000);
    EXPECT_TRUE(plan_shown);
    QTRY_VERIFY_WITH_TIMEOUT(window_named("library_manager") == nullptr && !QApplication::activeModalWidget(), 5000);
    EXPECT_FALSE(app.runs().reservation_flow_active()) << "no run for a plan of a window that went";
    main_window_takes_input(app, at.site);
    EXPECT_TRUE(card_state(at.site, CARD_1)["applications"].empty());
    EXPECT_TRUE(card_state(at.site, CARD_2)["applications"].empty());
    EXPECT_EQ(received(at.site, "reserve_done") + received(at.site, "order_done"), 0);
}

} // namespace
} // namespace shelfwise::app
