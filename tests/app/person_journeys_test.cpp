// SPDX-License-Identifier: GPL-3.0-or-later
// The window as a person walks through it, each journey one test against one start of the demo
// library site: first start to the lists, a reservation from the manager window to the end of
// its run, an extension and a cancellation, and the main window closed by its title bar. Only
// clicks and key presses on controls found by objectName; what is checked is what a person sees
// and what the site received (its ledger).

#include "person_support.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include <workbook/excel_manager.h>
#include <xlsx/xlsx.h>

namespace shelfwise::app {
namespace {

using namespace person;
using nlohmann::json;

TEST(PersonJourney, FirstStartThroughTheWizardAndCardCheckToTheLists) {
    testing::TempDataFolder folder("shelfwise-person-first-start");
    demo_opac::DemoOpacOptions site_options;
    site_options.fixture_path = demo_opac::DemoOpacProcess::fixture("sample.json");
    demo_opac::DemoOpacProcess site(site_options);

    // What the person types into each of the wizard's four dialogs.
    Script script;
    const auto answer = [&script](const std::string& heading, const std::string& typed) {
        script.in_dialog(
            "setup_dialog",
            [heading](QWidget* d) { return text_of(d, "setup_heading") == heading; },
            [typed](QWidget* d) {
                type_into(control(d, "setup_entry"), typed);
                click(control(d, "setup_submit_button"));
            });
    };
    answer("図書館名", "デモ市立図書館");
    answer("図書館ログイン用URL", site.login_url());
    answer("カード番号", "１０００ ２０００ ３０"); // as a Japanese input method types it
    answer("パスワード", "demo-pass-1");

    AppOptions options = headless_options();
    options.first_run_wizard = true;
    testing::WindowUnderTest main(std::move(options));
    ShelfwiseApp& app = *main.app;
    app.show();
    QTRY_VERIFY2_WITH_TIMEOUT(script.done(), script.waiting_for().c_str(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!main.dialogs->shown.empty(), 5000);
    EXPECT_EQ(main.dialogs->shown.back().title, "セットアップ完了");
    auto* tabs = control<QTabWidget>(&app, "tabview");
    EXPECT_EQ(shown_tab(tabs), "図書館設定");
    auto* cards = control<QListWidget>(&app, "user_listbox");
    ASSERT_EQ(cards->count(), 1);
    EXPECT_NE(cards->item(0)->text().toStdString().find("0030"), std::string::npos)
        << cards->item(0)->text().toStdString();
    EXPECT_FALSE(control<QPushButton>(&app, "execute_button")->isEnabled());

    // The card check: asked whether to check every card, answered yes.
    main.dialogs->answers.push_back(Answer::YES);
    click(control(&app, "test_all_button"));
    QTRY_VERIFY_WITH_TIMEOUT(logged(app, "接続確認完了") || logged(app, "全ユーザーの接続確認が完了しました"), 60000);
    EXPECT_TRUE(logged(app, "✅ ***0030: 接続成功"));
    EXPECT_EQ(received(site, "login_submit"), 1);
    EXPECT_EQ(shown_tab(tabs), "実行");
    EXPECT_EQ(text_of(&app, "status_label"), "システムの状態：準備完了 ／ 対象：デモ市立図書館");

    // 今すぐ取得, then the lists of what it read.
    auto* fetch = control<QPushButton>(&app, "execute_button");
    ASSERT_TRUE(fetch->isEnabled());
    click(fetch);
    QTRY_VERIFY_WITH_TIMEOUT(logged(app, "取得データを保存しました"), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(fetch->isEnabled(), 10000);
    EXPECT_EQ(received(site, "usrlend"), 1);
    QWidget* manager = open_manager_by_click(app);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(text_of(manager, "tab_button_2"), "貸出中 4");
    // The candidate tabs' hint goes with them.
    const std::string hint = "編集・移動する作品は行を選択してください。予約する作品は□をチェックしてください。";
    click(control(manager, "tab_button_1"));
    QTRY_COMPARE_WITH_TIMEOUT(text_of(manager, "manager_status"), hint, 5000);
    click(control(manager, "tab_button_2"));
    QTRY_COMPARE_WITH_TIMEOUT(text_of(manager, "manager_status"), std::string(), 5000);
    auto* loans = control<CellColorTree>(manager, "list_貸出中");
    QTRY_VERIFY_WITH_TIMEOUT(loans->isVisible(), 5000);
    EXPECT_EQ(loans->row_count(), 4);
    testing::save_screenshot(*manager, "person_first_start_loans");
    click(control(manager, "manager_close"));
    QTRY_VERIFY_WITH_TIMEOUT(window_named("library_manager") == nullptr, 5000);
    ASSERT_EQ(main.dialogs->shown.size(), 2u) << main.dialogs->shown.back().text;
    EXPECT_EQ(main.dialogs->shown[1].kind, "yes_no");
}

TEST(PersonJourney, ReservationFromTheManagerToTheEndOfItsRun) {
    ManagerSite at;
    testing::WindowUnderTest main(headless_options());
    ShelfwiseApp& app = *main.app;
    app.show();
    QWidget* manager = open_manager_by_click(app);
    ASSERT_NE(manager, nullptr);
    auto* candidates = control<CellColorTree>(manager, "list_予約候補");
    EXPECT_EQ(text_of(manager, "manager_action"), "予約実行（0冊）");

    // Tick 星屑の庭, select its row, two volumes on the second card.
    ASSERT_TRUE(click_cell(candidates, "title", "星屑の庭", "pick"));
    QTRY_COMPARE_WITH_TIMEOUT(text_of(manager, "manager_action"), std::string("予約実行（1冊）"), 5000);
    ASSERT_TRUE(click_cell(candidates, "title", "星屑の庭", "title"));
    QTRY_COMPARE_WITH_TIMEOUT(text_of(manager, "manager_status"), std::string("編集対象：星屑の庭"), 5000);
    type_into(control(manager, "editor_count"), "2");
    key(manager, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(text_of(manager, "manager_action"), std::string("予約実行（2冊）"), 5000);
    auto* card = control<QComboBox>(manager, "editor_card");
    click(card);
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget() != nullptr, 5000);
    key(QApplication::activePopupWidget(), Qt::Key_Down);
    key(QApplication::activePopupWidget(), Qt::Key_Down);
    key(QApplication::activePopupWidget(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(card->currentText().toStdString(), CARD_2, 5000);

    // 予約実行: the plan as the person reads it, then 予約を実行.
    std::string heading;
    std::vector<std::string> plan;
    Script script;
    script.in_dialog("reservation_plan_dialog", {}, [&heading, &plan](QWidget* d) {
        heading = text_of(d, "plan_heading");
        auto* list = control<QTreeWidget>(d, "plan_list");
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            plan.push_back(list->topLevelItem(i)->text(0).toStdString() + " / " +
                           list->topLevelItem(i)->text(1).toStdString());
        testing::save_screenshot(*d, "person_plan_dialog");
        click(control(d, "plan_accept"));
    });
    click(control(manager, "manager_action"));
    QTRY_VERIFY_WITH_TIMEOUT(script.done(), 10000);
    EXPECT_EQ(heading, "予約対象 2冊（1作品）");
    EXPECT_EQ(plan, std::vector<std::string>{"【順番予約・同じカード】星屑の庭  6巻 → 7巻（2冊） / " + CARD_2});

    // The manager window gives way to the run, which ends with a fetch.
    QTRY_VERIFY_WITH_TIMEOUT(window_named("library_manager") == nullptr, 5000);
    auto* reserve = control<QPushButton>(&app, "execute_candidate_button");
    EXPECT_FALSE(reserve->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(logged(app, "予約処理が完了しました。結果を予約候補シートに記録しました。"), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(reserve->isEnabled() && control<QPushButton>(&app, "execute_button")->isEnabled(), 120000);
    const json second = card_state(at.site, CARD_2);
    const std::string applied = second["applications"].dump() + second["cart_additions"].dump();
    EXPECT_NE(applied.find("星屑の庭 6"), std::string::npos) << applied;
    EXPECT_NE(applied.find("星屑の庭 7"), std::string::npos) << applied;
    EXPECT_TRUE(card_state(at.site, CARD_1)["applications"].empty());
    for (const auto& d : main.dialogs->shown)
        EXPECT_NE(d.kind, "error") << d.title << ": " << d.text;

    main_window_takes_input(app, at.site);
}

// Titles typed into the want list with no series ticked: the manager window still starts a
// run, which applies for the title the catalogue holds and not for the one on loan.
TEST(PersonJourney, TheWantListAloneIsReservedFromTheManager) {
    ManagerSite at;
    {
        ExcelManager excel;
        excel.set_library_name(testing::MANAGER_LIBRARY, false);
        auto book = excel._load_workbook_for_edit();
        auto& sheet = book->sheet(std::string("【") + testing::MANAGER_LIBRARY + "】読みたい本");
        sheet.set_value(2, 1, xlsx::CellValue::text("海辺のラボ日誌 7"));
        sheet.set_value(3, 1, xlsx::CellValue::text("はじめての天体観測"));
        excel._save_workbook_safely(*book, "test");
    }
    testing::WindowUnderTest main(headless_options());
    ShelfwiseApp& app = *main.app;
    app.show();
    QWidget* manager = open_manager_by_click(app);
    ASSERT_NE(manager, nullptr);
    auto* action = control<QPushButton>(manager, "manager_action");
    EXPECT_EQ(text_of(manager, "manager_action"), "予約実行（0冊＋読みたい本）");
    EXPECT_TRUE(action->isEnabled());

    std::string heading;
    std::string want_line;
    Script script;
    script.in_dialog("reservation_plan_dialog", {}, [&heading, &want_line](QWidget* d) {
        heading = text_of(d, "plan_heading");
        want_line = text_of(d, "plan_want_list");
        click(control(d, "plan_accept"));
    });
    click(action);
    QTRY_VERIFY_WITH_TIMEOUT(script.done(), 10000);
    EXPECT_EQ(heading, "予約対象 0冊（0作品）");
    EXPECT_EQ(want_line, "読みたい本シートの予約待ちの行も、この実行で検索して予約します。");

    QTRY_VERIFY_WITH_TIMEOUT(window_named("library_manager") == nullptr, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(logged(app, "読みたい本: 予約 1冊 / 予約しない 1冊 / 次回へ 0冊"), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(logged(app, "予約処理が完了しました。結果を予約候補シートに記録しました。"), 120000);
    const json first = card_state(at.site, CARD_1);
    ASSERT_EQ(first["applications"].size(), 1u) << first["applications"].dump();
    EXPECT_EQ(first["applications"][0]["title"], "海辺のラボ日誌 7");
    EXPECT_TRUE(card_state(at.site, CARD_2)["applications"].empty());
    for (const auto& d : main.dialogs->shown)
        EXPECT_NE(d.kind, "error") << d.title << ": " << d.text;
}

TEST(PersonJourney, ExtensionAndCancellationFromTheManager) {
    ManagerSite at;
    testing::WindowUnderTest main(headless_options());
    ShelfwiseApp& app = *main.app;
    app.show();
    QWidget* manager = open_manager_by_click(app);
    ASSERT_NE(manager, nullptr);

    // 貸出中: tick 古書店の猫 3 and extend it (the question answered yes).
    click(control(manager, "tab_button_2"));
    auto* loans = control<CellColorTree>(manager, "list_貸出中");
    QTRY_VERIFY_WITH_TIMEOUT(loans->isVisible(), 5000);
    ASSERT_TRUE(click_cell(loans, "title", "古書店の猫 3", "pick"));
    auto* action = control<QPushButton>(manager, "manager_action");
    QTRY_VERIFY_WITH_TIMEOUT(action->isEnabled(), 5000);
    main.dialogs->answers.push_back(Answer::YES);
    const std::size_t shown_before = main.dialogs->shown.size();
    click(action);
    QTRY_VERIFY_WITH_TIMEOUT(main.dialogs->shown.size() >= shown_before + 2, 60000);
    EXPECT_EQ(main.dialogs->shown[shown_before].title, "貸出延長の確認");
    EXPECT_EQ(main.dialogs->shown[shown_before + 1].title, "貸出延長の結果");
    EXPECT_NE(main.dialogs->shown[shown_before + 1].text.find("古書店の猫 3："), std::string::npos)
        << main.dialogs->shown[shown_before + 1].text;
    EXPECT_EQ(received(at.site, "extend_confirm"), 1) << "one extension sent";
    QTRY_COMPARE_WITH_TIMEOUT(
        text_of(manager, "manager_status"), std::string("保存済みのExcel・設定を読み込みました。"), 20000);

    // 予約中: tick one reservation and cancel it (the final question answered yes); the window
    // then closes by itself for the fetch.
    click(control(manager, "tab_button_3"));
    auto* reservations = control<CellColorTree>(manager, "list_予約中");
    QTRY_VERIFY_WITH_TIMEOUT(reservations->isVisible(), 5000);
    const std::string title =
        reservations->list_model()
            ->data(reservations->list_model()->index(0, reservations->list_model()->column_of("title")),
                   CellColorModel::ValueRole)
            .toString()
            .toStdString();
    ASSERT_TRUE(click_cell(reservations, "title", title, "pick"));
    QTRY_VERIFY_WITH_TIMEOUT(action->isEnabled(), 5000);
    main.dialogs->answers.push_back(Answer::YES);
    click(action);
    QTRY_VERIFY_WITH_TIMEOUT(window_named("library_manager") == nullptr, 60000);
    bool asked = false, told = false;
    for (const auto& d : main.dialogs->shown) {
        asked = asked || d.title == "予約取消の最終確認";
        told = told || (d.title == "予約取消の結果" && d.text.find(title) != std::string::npos);
    }
    EXPECT_TRUE(asked);
    EXPECT_TRUE(told);
    EXPECT_EQ(received(at.site, "cancel_done"), 1) << "one cancellation sent";
    // The fetch starts only once the closed window's events are through, so 実行 is enabled for a
    // moment before it: its own saved line is what shows it ran.
    QTRY_VERIFY_WITH_TIMEOUT(logged(app, "取得データを保存しました"), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(control<QPushButton>(&app, "execute_button")->isEnabled(), 120000);

    main_window_takes_input(app, at.site);
}

TEST(PersonJourney, MainWindowClosedByItsTitleBarEndsTheEventLoop) {
    ManagerSite at;
    testing::WindowUnderTest main(headless_options());
    ShelfwiseApp& app = *main.app;
    app.show();
    QWidget* manager = open_manager_by_click(app);
    ASSERT_NE(manager, nullptr);
    close_by_title_bar(manager);
    QTRY_VERIFY_WITH_TIMEOUT(window_named("library_manager") == nullptr, 5000);

    bool ran_out = false;
    QTimer::singleShot(0, &app, [&app] { close_by_title_bar(&app); });
    // A deadline, not a pause: the loop ends long before unless the close is refused.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&ran_out] {
        ran_out = true;
        QApplication::quit();
    });
    deadline.start(20000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(ran_out) << "the event loop went on after the close";
    EXPECT_FALSE(app.isVisible());
    EXPECT_TRUE(logged(app, "ウィンドウを閉じています..."));
}

} // namespace
} // namespace shelfwise::app
