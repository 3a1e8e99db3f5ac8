// SPDX-License-Identifier: GPL-3.0-or-later
// The manager window's actions against the demo library site in headless Chromium: the plan
// confirmation and the reservation run it hands to the main window (the site's ledger says what
// was applied for), a declined plan, and the two-stage cancellation followed by a fetch.
// Screenshots of the plan dialog and of the finished run are saved as artefacts.

#include "manager_test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <fcntl.h>
#include <httplib.h>
#include <thread>
#include <unistd.h>

#include <service/run_lock.h>
#include <sys/file.h>

#include <app/manager_rules.h>
#include <app/manager_window.h>
#include <manager/catalog_preferences.h>
#include <xlsx/xlsx.h>

namespace shelfwise::app {
namespace {

using nlohmann::json;

const std::string CARD_1 = "1000200030";
const std::string CARD_2 = "1000200047";

std::string cell_text(CellColorTree* list, int row, const std::string& column) {
    auto* model = list->list_model();
    return model->data(model->index(row, model->column_of(column)), CellColorModel::ValueRole).toString().toStdString();
}

int row_with(CellColorTree* list, const std::string& column, const std::string& text) {
    for (int r = 0; r < list->row_count(); ++r)
        if (cell_text(list, r, column) == text)
            return r;
    return -1;
}

bool logged(const ShelfwiseApp& app, const std::string& part) {
    for (const auto& line : testing::shown_lines(app))
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

// What the plan dialog showed, read while it is open.
struct PlanSeen {
    bool shown = false;
    std::string heading;
    std::vector<std::pair<std::string, std::string>> lines;
};

// Answers the next plan dialog with its accept or cancel button, after reading and photographing it.
void answer_plan_dialog(PlanSeen& seen, bool accept, const std::string& screenshot = {}) {
    QTimer::singleShot(0, [&seen, accept, screenshot] {
        // The dialog opens once the click's handler runs; look for it until it does.
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [timer, &seen, accept, screenshot] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal->objectName() != "reservation_plan_dialog")
                return;
            timer->stop();
            timer->deleteLater();
            seen.shown = true;
            seen.heading = modal->findChild<QLabel*>("plan_heading")->text().toStdString();
            auto* list = modal->findChild<QTreeWidget*>("plan_list");
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                seen.lines.emplace_back(list->topLevelItem(i)->text(0).toStdString(),
                                        list->topLevelItem(i)->text(1).toStdString());
            if (!screenshot.empty())
                testing::save_screenshot(*modal, screenshot);
            modal->findChild<QPushButton*>(accept ? "plan_accept" : "plan_cancel")->click();
        });
        timer->start(10);
    });
}

class ManagerActionsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new testing::TempDataFolder("shelfwise-manager-actions-site");
        demo_opac::DemoOpacOptions options;
        options.fixture_path = testing::manager_fixture(folder_->root()).string();
        fixture_ = json::parse(std::ifstream(options.fixture_path));
        site_ = new demo_opac::DemoOpacProcess(options);
    }

    static void load_site_fixture(const json& fixture) {
        httplib::Client client(site_->origin());
        auto reply = client.Post("/__admin/fixture", fixture.dump(), "application/json");
        ASSERT_TRUE(reply && reply->status == 200) << (reply ? reply->body : std::string("no answer"));
    }
    static void TearDownTestSuite() {
        delete site_;
        delete folder_;
        site_ = nullptr;
        folder_ = nullptr;
    }

    void SetUp() override {
        // The suite's own fixture, also after a test that loaded another one.
        load_site_fixture(fixture_);
        // The data folder's cards, now at this site.
        ConfigManager store;
        Config config = store.load_config();
        config["target_url"] = site_->login_url();
        ASSERT_TRUE(store.save_config(config));
    }

    static AppOptions options() {
        AppOptions o = testing::without_first_run_wizard();
        o.prepare_scraper = [](OPACScraper& scraper) {
            scraper.set_browser_launcher([](bool, int slow_mo_ms) { return launch_browser(true, slow_mo_ms); });
            scraper.set_run_pause([](std::chrono::milliseconds) {});
            scraper.set_reservation_timing(0.1, [](std::chrono::milliseconds) {});
        };
        return o;
    }

    static json card_state(const std::string& card) {
        httplib::Client client(site_->origin());
        auto reply = client.Get("/__admin/state");
        if (!reply)
            return json::object();
        const json state = json::parse(reply->body);
        for (const auto& c : state.at("cards"))
            if (c["card_number"] == card)
                return c;
        ADD_FAILURE() << "no card " << card << " in " << state.dump().substr(0, 400);
        return json::object();
    }

    std::string key_of(const std::string& series) const {
        for (const auto& c : catalog::load_catalog(data.workbook).candidates)
            if (candidate_text(c, "シリーズ名") == series)
                return c.key;
        ADD_FAILURE() << "no candidate " << series;
        return {};
    }

    static LibraryManagerWindow* open_manager(ShelfwiseApp& app) {
        app._open_library_manager();
        LibraryManagerWindow* w = app.library_manager();
        if (!w || !QTest::qWaitFor([w] { return !w->busy; }, 20000))
            return nullptr;
        w->resize(1240, 720);
        return w;
    }

    // Selects the series' row on 予約候補, which fills the editor.
    static void select_series(LibraryManagerWindow* w, const std::string& series) {
        CellColorTree* list = w->lists.at("予約候補");
        const int row = row_with(list, "title", series);
        ASSERT_GE(row, 0) << series;
        list->setCurrentIndex(list->list_model()->index(row, 1));
        ASSERT_EQ(w->editor_key, std::optional<std::string>(series));
    }

    // The run and the fetch after it are over: neither the reservation flow nor a run is active.
    static bool wait_until_idle(ShelfwiseApp& app, int ms = 240000) {
        return QTest::qWaitFor([&app] { return !app.runs().reservation_flow_active() && !app.runs().is_running(); },
                               ms);
    }

    testing::ManagerData data;
    static testing::TempDataFolder* folder_;
    static demo_opac::DemoOpacProcess* site_;
    static json fixture_;
};

testing::TempDataFolder* ManagerActionsTest::folder_ = nullptr;
demo_opac::DemoOpacProcess* ManagerActionsTest::site_ = nullptr;
json ManagerActionsTest::fixture_;

TEST_F(ManagerActionsTest, ConfirmedPlanIsAppliedForAsPreviewed) {
    // 星屑の庭 asks for two volumes on the second card; 海辺のラボ日誌 is ticked although its
    // volume 6 still waits, so the plan leaves it out.
    {
        catalog::CatalogPreferences prefs(data.workbook);
        prefs.update({{"checked", true}}, key_of("星屑の庭"));
        prefs.update({{"checked", true}}, key_of("海辺のラボ日誌"));
    }
    // A history search still running when the window gives way to the run: its result must
    // find the window gone and be dropped.
    std::atomic<bool> search_waiting{false}, search_may_go{false};
    AppOptions o = options();
    o.manager_hooks.before_search = [&](const std::string&) {
        search_waiting = true;
        while (!search_may_go)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    testing::WindowUnderTest main(std::move(o));
    ShelfwiseApp& app = *main.app;
    app.show();
    LibraryManagerWindow* w = open_manager(app);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->action_button->text().toStdString(), "予約実行（1冊）");
    select_series(w, "星屑の庭");
    EXPECT_EQ(w->status_line->text().toStdString(), "編集対象：星屑の庭");
    w->count_entry->setText("2");
    QTest::keyClick(w->count_entry, Qt::Key_Return);
    EXPECT_EQ(w->status_line->text().toStdString(),
              "アプリに保存しました。Excelへ反映する場合は「保存して再読込み」を押してください。");
    EXPECT_EQ(w->action_button->text().toStdString(), "予約実行（2冊）") << "the preview follows the edit";
    ASSERT_TRUE(w->action_button->isEnabled());
    // The card is chosen but not yet committed when the run is asked for: the press commits it,
    // and the plan and the run both have it.
    w->card_choice->setCurrentText(QString::fromStdString(CARD_2));

    w->search_entry->setText("星屑");
    w->search();
    ASSERT_TRUE(QTest::qWaitFor([&] { return search_waiting.load(); }, 5000));

    PlanSeen seen;
    answer_plan_dialog(seen, true, "manager_plan_confirmation");
    w->perform_action();
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.heading, "予約対象 2冊（1作品）");
    ASSERT_EQ(seen.lines.size(), 1u);
    EXPECT_EQ(seen.lines[0].first, "【順番予約・同じカード】星屑の庭  6巻 → 7巻（2冊）");
    EXPECT_EQ(seen.lines[0].second, CARD_2);
    // The manager window gives way to the run in the main window.
    EXPECT_TRUE(QTest::qWaitFor([&app] { return app.library_manager() == nullptr; }, 5000));
    EXPECT_TRUE(app.runs().is_running());
    EXPECT_FALSE(app.run_tab().execute_candidate_button->isEnabled()) << "予約する during the run";
    {
        const catalog::CatalogPreferences stored(data.workbook);
        EXPECT_EQ(stored.series(key_of("星屑の庭"))->value("card", ""), CARD_2);
    }
    search_may_go = true;
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(10000)) << "the late search result is dropped";
    // No second manager window while the run goes on.
    main.dialogs->shown.clear();
    app._open_library_manager();
    EXPECT_EQ(app.library_manager(), nullptr);
    ASSERT_EQ(main.dialogs->shown.size(), 1u);
    EXPECT_EQ(main.dialogs->shown[0].text, "取得・予約処理の完了までお待ちください。");
    main.dialogs->shown.clear();

    ASSERT_TRUE(wait_until_idle(app));
    EXPECT_TRUE(logged(app, "予約処理を開始します（対象: 2冊）"));
    EXPECT_TRUE(logged(app, "予約処理が完了しました。結果を予約候補シートに記録しました。"));
    EXPECT_TRUE(logged(app, "予約結果を反映するため、続けて今すぐ取得を実行します。"));
    for (const auto& d : main.dialogs->shown)
        EXPECT_NE(d.kind, "error") << d.title << ": " << d.text;
    EXPECT_TRUE(app.run_tab().execute_candidate_button->isEnabled()) << "予約する after the run";

    // The site's ledger: both volumes on the second card, in order, nothing on the first.
    const json second = card_state(CARD_2);
    const std::string applied = second["applications"].dump() + second["cart_additions"].dump();
    EXPECT_NE(applied.find("星屑の庭 6"), std::string::npos) << applied;
    EXPECT_NE(applied.find("星屑の庭 7"), std::string::npos) << applied;
    EXPECT_LT(applied.find("星屑の庭 6"), applied.find("星屑の庭 7")) << applied;
    EXPECT_TRUE(card_state(CARD_1)["applications"].empty()) << card_state(CARD_1)["applications"].dump();
    EXPECT_EQ(applied.find("海辺のラボ日誌"), std::string::npos) << applied;

    // The fetch afterwards wrote the new reservations into the workbook.
    const catalog::Catalog after = catalog::load_catalog(data.workbook);
    int new_reservations = 0;
    for (const auto& r : after.reservations)
        if (r.card == CARD_2 && r.title.find("星屑の庭") != std::string::npos)
            ++new_reservations;
    EXPECT_EQ(new_reservations, 2);
    // Each outcome reached the candidate sheet while the manager window was gone.
    json outcomes;
    for (const auto& c : after.candidates)
        if (candidate_text(c, "シリーズ名") == "星屑の庭")
            outcomes = json::parse(candidate_text(c, "巻別予約結果"), nullptr, false);
    for (const char* volume : {"6", "7"}) {
        ASSERT_TRUE(outcomes.contains(volume)) << outcomes.dump();
        EXPECT_EQ(outcomes[volume].value("status", ""), "予約済") << outcomes.dump();
        EXPECT_EQ(outcomes[volume].value("user_id", ""), CARD_2) << outcomes.dump();
    }
    app.resize(1000, 760);
    testing::save_screenshot(app, "manager_reservation_finished");
}

TEST_F(ManagerActionsTest, DecliningThePlanSendsNothing) {
    {
        catalog::CatalogPreferences prefs(data.workbook);
        prefs.update({{"checked", true}}, key_of("星屑の庭"));
    }
    testing::WindowUnderTest main(options());
    ShelfwiseApp& app = *main.app;
    app.show();
    LibraryManagerWindow* w = open_manager(app);
    ASSERT_NE(w, nullptr);
    // An invalid count still in the editor when the run is asked for: said so, nothing planned.
    select_series(w, "星屑の庭");
    w->count_entry->clear();
    QTest::keyClicks(w->count_entry, "12");
    w->perform_action();
    ASSERT_EQ(main.dialogs->shown.size(), 1u);
    EXPECT_EQ(main.dialogs->shown[0].title, "設定の保存");
    EXPECT_EQ(main.dialogs->shown[0].text, "予約冊数は1〜10の整数で指定してください。");
    EXPECT_EQ(catalog::CatalogPreferences(data.workbook).series(key_of("星屑の庭"))->value("count", 0), 0);
    // A start volume typed but not yet committed is what the plan shows, and what the selection
    // wrote into the workbook; so is the one typed for a series outside the plan, which would
    // otherwise go with the window.
    main.dialogs->shown.clear();
    w->count_entry->setText("1");
    w->start_entry->setText("7");
    select_series(w, "風の測量士");
    w->start_entry->setText("9");
    PlanSeen seen;
    answer_plan_dialog(seen, false);
    w->perform_action();
    ASSERT_TRUE(seen.shown);
    EXPECT_TRUE(main.dialogs->shown.empty()) << main.dialogs->shown[0].text;
    EXPECT_EQ(seen.heading, "予約対象 1冊（1作品）");
    ASSERT_EQ(seen.lines.size(), 1u);
    EXPECT_EQ(seen.lines[0].first, "星屑の庭  7巻");
    EXPECT_EQ(seen.lines[0].second, "自動割当");
    std::map<std::string, std::string> starts;
    for (const auto& c : catalog::load_catalog(data.workbook).candidates)
        starts[candidate_text(c, "シリーズ名")] = candidate_text(c, "次に予約する巻");
    EXPECT_EQ(starts["星屑の庭"], "7");
    EXPECT_EQ(starts["風の測量士"], "9");
    QTest::qWait(50);
    EXPECT_EQ(app.library_manager(), w) << "the window stays open";
    EXPECT_FALSE(app.runs().is_running());
    EXPECT_FALSE(app.runs().reservation_flow_active());
    EXPECT_FALSE(app.runs().has_run_lock()) << "the lock taken for the plan's selection is let go";
    for (const auto& card : {CARD_1, CARD_2}) {
        EXPECT_TRUE(card_state(card)["applications"].empty());
        EXPECT_TRUE(card_state(card)["cart_additions"].empty());
    }
    w->close_window(true);
    QTest::qWait(20);
}

TEST_F(ManagerActionsTest, CancellationConfirmedTwiceThenFetched) {
    testing::WindowUnderTest main(options());
    ShelfwiseApp& app = *main.app;
    app.show();
    LibraryManagerWindow* w = open_manager(app);
    ASSERT_NE(w, nullptr);
    w->show_tab("予約中");
    CellColorTree* list = w->lists.at("予約中");
    const int row = row_with(list, "title", "月面植物図鑑 上");
    ASSERT_GE(row, 0);
    w->toggle("予約中", QString::number(row));
    EXPECT_EQ(w->action_button->text().toStdString(), "選択1冊を取消確認");

    // Declined at the final question: nothing cancelled, the tick kept.
    main.dialogs->answers = {Answer::NO};
    QTest::mouseClick(w->action_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !main.dialogs->shown.empty() && !w->busy; }, 120000));
    ASSERT_EQ(main.dialogs->shown.back().title, "予約取消の最終確認");
    EXPECT_EQ(main.dialogs->shown.back().text,
              "月面植物図鑑 上\nカードID " + CARD_2 +
                  "\n\n上記の予約を取り消しますか？取消後に続巻の予約は行いません。");
    EXPECT_TRUE(card_state(CARD_2)["cancellations"].empty());
    EXPECT_EQ(w->cancelling.size(), 1u);
    {
        // The question as the product's message box shows it, for the help page.
        QMessageBox box(QMessageBox::Question,
                        QString::fromStdString(main.dialogs->shown.back().title),
                        QString::fromStdString(main.dialogs->shown.back().text),
                        QMessageBox::NoButton,
                        w);
        box.addButton("はい", QMessageBox::YesRole);
        box.addButton("いいえ", QMessageBox::NoRole);
        box.show();
        testing::save_screenshot(box, "manager_cancellation_confirmation");
    }
    EXPECT_FALSE(app.runs().is_running());

    // Confirmed: cancelled on the site, the result shown, the window gone and a fetch started.
    main.dialogs->shown.clear();
    main.dialogs->answers = {Answer::YES};
    QTest::mouseClick(w->action_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&app] { return app.library_manager() == nullptr; }, 120000));
    ASSERT_GE(main.dialogs->shown.size(), 2u);
    EXPECT_EQ(main.dialogs->shown[1].title, "予約取消の結果");
    EXPECT_EQ(main.dialogs->shown[1].text.rfind("月面植物図鑑 上: ", 0), 0u) << main.dialogs->shown[1].text;
    EXPECT_NE(card_state(CARD_2)["cancellations"].dump().find("月面植物図鑑 上"), std::string::npos)
        << card_state(CARD_2).dump();
    EXPECT_TRUE(QTest::qWaitFor([&app] { return app.runs().is_running(); }, 5000)) << "the fetch runs";
    ASSERT_TRUE(wait_until_idle(app));
    for (const auto& r : catalog::load_catalog(data.workbook).reservations)
        EXPECT_NE(r.title, "月面植物図鑑 上") << "the fetch rewrote the reservation list";
}

TEST_F(ManagerActionsTest, EditorRefusesBadInputAndKeepsTheStoredSettings) {
    testing::WindowUnderTest main(options());
    ShelfwiseApp& app = *main.app;
    app.show();
    LibraryManagerWindow* w = open_manager(app);
    ASSERT_NE(w, nullptr);
    select_series(w, "星屑の庭");
    const auto stored_count = [&] {
        const catalog::CatalogPreferences prefs(data.workbook);
        const auto* series = prefs.series(key_of("星屑の庭"));
        return series && series->contains("count") ? series->at("count").dump() : std::string("none");
    };
    // Typing 12 and pausing: the timer's quiet commit stores nothing and says nothing.
    w->count_entry->clear();
    QTest::keyClicks(w->count_entry, "12");
    QTest::qWait(700);
    EXPECT_TRUE(main.dialogs->shown.empty()) << main.dialogs->shown[0].text;
    EXPECT_EQ(stored_count(), "none");
    // Return says why.
    const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
        {{"", "12"}, "予約冊数は1〜10の整数で指定してください。"},
        {{"", "11"}, "予約冊数は1〜10の整数で指定してください。"},
        {{"", "0"}, "予約冊数は1〜10の整数で指定してください。"},
        {{"0", "1"}, "開始巻は1以上を指定してください。"},
        {{"", "３"}, "予約冊数には整数を入力してください（入力: ３）。"},
        {{"六", "1"}, "開始巻には整数を入力してください（入力: 六）。"},
        {{"", ""}, "予約冊数には整数を入力してください。"},
    };
    for (const auto& [fields, message] : cases) {
        main.dialogs->shown.clear();
        w->start_entry->setText(QString::fromStdString(fields.first));
        w->count_entry->setText(QString::fromStdString(fields.second));
        QTest::keyClick(w->count_entry, Qt::Key_Return);
        ASSERT_EQ(main.dialogs->shown.size(), 1u) << fields.first << "/" << fields.second;
        EXPECT_EQ(main.dialogs->shown[0].title, "設定の保存");
        EXPECT_EQ(main.dialogs->shown[0].text, message);
        EXPECT_EQ(stored_count(), "none");
    }
    // A valid count is stored at the timer's quiet commit; the list shows it.
    main.dialogs->shown.clear();
    w->start_entry->setText("6");
    w->count_entry->clear();
    QTest::keyClicks(w->count_entry, "3");
    EXPECT_TRUE(QTest::qWaitFor([&] { return stored_count() == "3"; }, 5000));
    EXPECT_TRUE(main.dialogs->shown.empty());
    CellColorTree* list = w->lists.at("予約候補");
    EXPECT_EQ(cell_text(list, row_with(list, "title", "星屑の庭"), "count"), "3");
    // Each edit selected only the edited series again; the plan it left is the one a selection
    // over every candidate makes.
    const auto plan_text = [](const std::vector<CandidateItem>& items) {
        std::string text;
        for (const auto& i : items)
            text += std::to_string(i.row) + ":" + std::to_string(i.target_volume) + ":" + i.candidate_id + ":" +
                    i.preferred_user + ":" + std::to_string(i.order_group_size) + "\n";
        return text;
    };
    const std::string edited_plan = plan_text(w->selection_items);
    const auto edited_reasons = w->exclusion_reasons;
    EXPECT_NE(edited_plan.find(":3\n"), std::string::npos) << edited_plan;
    w->preview_cache.clear();
    ASSERT_TRUE(w->preview_reservations());
    EXPECT_EQ(plan_text(w->selection_items), edited_plan);
    EXPECT_EQ(w->exclusion_reasons, edited_reasons);

    // A preferences file that cannot be written: the failure is shown, the memory stays as it was.
    // (a folder in the file's place: the test may run as root, whom permissions do not stop)
    const auto prefs_file = w->prefs->path;
    const auto kept = prefs_file.string() + ".kept";
    std::filesystem::rename(prefs_file, kept);
    std::filesystem::create_directory(prefs_file);
    w->count_entry->setText("4");
    QTest::keyClick(w->count_entry, Qt::Key_Return);
    std::filesystem::remove(prefs_file);
    std::filesystem::rename(kept, prefs_file);
    ASSERT_EQ(main.dialogs->shown.size(), 1u);
    EXPECT_EQ(main.dialogs->shown[0].title, "設定の保存");
    EXPECT_EQ(stored_count(), "3");
    EXPECT_EQ(cell_text(list, row_with(list, "title", "星屑の庭"), "count"), "3");
    w->close_window(true);
    QTest::qWait(20);
}

TEST_F(ManagerActionsTest, SecondPressAndVanishedWorkbookStartNoRun) {
    {
        catalog::CatalogPreferences prefs(data.workbook);
        prefs.update({{"checked", true}}, key_of("星屑の庭"));
    }
    testing::WindowUnderTest main(options());
    ShelfwiseApp& app = *main.app;
    app.show();
    LibraryManagerWindow* w = open_manager(app);
    ASSERT_NE(w, nullptr);
    // While the plan dialog is open, a second press plans nothing; the workbook then goes away
    // before the confirmation.
    int second_dialogs = -1;
    QTimer::singleShot(0, [&] {
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [&, timer] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal->objectName() != "reservation_plan_dialog")
                return;
            timer->stop();
            timer->deleteLater();
            w->perform_action();
            second_dialogs = static_cast<int>(QApplication::topLevelWidgets().count(modal));
            std::filesystem::rename(data.workbook, data.workbook.string() + ".away");
            modal->findChild<QPushButton*>("plan_accept")->click();
        });
        timer->start(10);
    });
    QTest::mouseClick(w->action_button, Qt::LeftButton);
    EXPECT_EQ(second_dialogs, 1);
    ASSERT_EQ(main.dialogs->shown.size(), 1u);
    EXPECT_EQ(main.dialogs->shown[0].kind, "error");
    EXPECT_EQ(main.dialogs->shown[0].title, "予約");
    EXPECT_NE(main.dialogs->shown[0].text.find("先に「今すぐ取得」"), std::string::npos);
    EXPECT_FALSE(app.runs().is_running());
    EXPECT_FALSE(app.runs().reservation_flow_active());
    EXPECT_EQ(app.library_manager(), w) << "the window stays open";
    EXPECT_TRUE(card_state(CARD_1)["applications"].empty());
    EXPECT_TRUE(card_state(CARD_2)["applications"].empty());
    std::filesystem::rename(data.workbook.string() + ".away", data.workbook);
    w->close_window(true);
    QTest::qWait(20);
}

TEST_F(ManagerActionsTest, ExtensionChecksAsksAndShowsEachResult) {
    testing::WindowUnderTest main(options());
    ShelfwiseApp& app = *main.app;
    app.show();
    LibraryManagerWindow* w = open_manager(app);
    ASSERT_NE(w, nullptr);
    w->show_tab("貸出中");
    CellColorTree* list = w->lists.at("貸出中");
    const int row = row_with(list, "title", "古書店の猫 3");
    ASSERT_GE(row, 0);
    w->toggle("貸出中", QString::number(row));
    EXPECT_EQ(w->action_button->text().toStdString(), "選択1冊を延長");
    const int logins_before = card_state(CARD_2)["login_count"].get<int>();

    // Held by the spreadsheet program: asked to close it, the site untouched.
    {
        const int fd = ::open(data.workbook.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_SH), 0);
        QTest::mouseClick(w->action_button, Qt::LeftButton);
        ::close(fd);
    }
    ASSERT_EQ(main.dialogs->shown.size(), 1u);
    EXPECT_EQ(main.dialogs->shown[0].title, "貸出延長");
    EXPECT_EQ(main.dialogs->shown[0].text, "返却期限を保存するため、Excelを閉じてください。");
    // Declined: nothing sent.
    main.dialogs->shown.clear();
    main.dialogs->answers = {Answer::NO};
    QTest::mouseClick(w->action_button, Qt::LeftButton);
    ASSERT_EQ(main.dialogs->shown.size(), 1u);
    EXPECT_EQ(main.dialogs->shown[0].title, "貸出延長の確認");
    EXPECT_EQ(main.dialogs->shown[0].text, "古書店の猫 3（ID末尾0047）\n\n選択した本の貸出期間を延長しますか？");
    EXPECT_FALSE(w->busy);
    EXPECT_EQ(card_state(CARD_2)["login_count"].get<int>(), logins_before);

    // Confirmed for three books of the second card: one extended as usual, one whose row leaves
    // the list afterwards, and 古書店の猫 3, which the site extends without ever showing the new date.
    json fixture = fixture_;
    for (auto& card : fixture["cards"])
        for (auto& loan : card["loans"]) {
            if (loan["id"] == "L205")
                loan["hide_due_after_extend"] = true;
            if (loan["id"] == "L202")
                loan["vanish_after_extend"] = true;
        }
    load_site_fixture(fixture);
    for (const char* title : {"風の測量士 2", "風の測量士 3"})
        w->toggle("貸出中", QString::number(row_with(list, "title", title)));
    EXPECT_EQ(w->action_button->text().toStdString(), "選択3冊を延長");
    // 星屑の庭 has a start volume typed in the editor, not yet in the workbook.
    w->show_tab("予約候補");
    select_series(w, "星屑の庭");
    w->start_entry->setText("9");
    ASSERT_TRUE(w->commit_editor());
    ASSERT_EQ(w->start_overrides.count(key_of("星屑の庭")), 1u);
    w->show_tab("貸出中");
    const int months_stored = w->prefs->history_months();
    const std::string kept_due = cell_text(list, row_with(list, "title", "古書店の猫 3"), "due");
    main.dialogs->shown.clear();
    main.dialogs->answers = {Answer::YES};
    QTest::mouseClick(w->action_button, Qt::LeftButton);
    EXPECT_TRUE(w->busy);
    EXPECT_TRUE(app.runs().is_running()) << "a network operation holds the main window";

    // While it runs, the months choice and 再検索する are out of reach; called anyway, they
    // store nothing: the choice snaps back, the start volume stays out of the workbook.
    EXPECT_FALSE(w->months_choice->isEnabled());
    w->show_tab("予約候補");
    EXPECT_FALSE(w->research_button->isEnabled());
    w->months_choice->setCurrentIndex(months_stored == 1 ? 5 : 0);
    w->save_months();
    EXPECT_EQ(w->months_choice->currentIndex() + 1, months_stored);
    CellColorTree* candidates = w->lists.at("予約候補");
    candidates->setCurrentIndex(candidates->list_model()->index(row_with(candidates, "title", "星屑の庭"), 1));
    w->reset_search_results();
    w->show_tab("貸出中");

    ASSERT_TRUE(QTest::qWaitFor([&] { return main.dialogs->shown.size() >= 2 && !w->busy; }, 120000));
    EXPECT_EQ(main.dialogs->shown[1].title, "貸出延長の結果");
    std::string new_due;
    const json second_card = card_state(CARD_2);
    for (const auto& loan : second_card["loans"])
        if (loan["title"] == "風の測量士 2")
            new_due = loan["due"].get<std::string>();
    // In the order of the window's loan list (due date, then card).
    EXPECT_EQ(main.dialogs->shown[1].text,
              "風の測量士 2：延長完了（返却期限 " + new_due +
                  "）\n"
                  "風の測量士 3：延長確認要（貸出一覧で更新後の返却期限を確認できませんでした）\n"
                  "古書店の猫 3：延長不可（返却期限の更新なし（予約あり・延長済みなど））");
    EXPECT_TRUE(w->extending.empty());
    EXPECT_FALSE(app.runs().is_running());
    EXPECT_EQ(main.dialogs->shown.size(), 2u) << main.dialogs->shown.back().text;

    // The loan sheet records each outcome; only the extended book has a new due date.
    const xlsx::Workbook book = xlsx::read_file(data.workbook, xlsx::ReadMode::Editable);
    const xlsx::Worksheet* loans = nullptr;
    for (std::size_t i = 0; i < book.sheet_count(); ++i)
        if (book.sheet(i).title().ends_with("近日返却分"))
            loans = &book.sheet(i);
    ASSERT_NE(loans, nullptr);
    std::map<std::string, int> column;
    int header = 0;
    for (int r = 1; r <= 10 && !header; ++r)
        for (int c = 1; c <= loans->max_column(); ++c)
            if (loans->value(r, c).to_display_text() == "書名")
                header = r;
    ASSERT_GT(header, 0);
    for (int c = 1; c <= loans->max_column(); ++c)
        column[loans->value(header, c).to_display_text()] = c;
    ASSERT_TRUE(column.count("延長結果") && column.count("延長メモ") && column.count("返却日"));
    struct Recorded {
        std::string status, memo, due, fill;
    };
    std::map<std::string, Recorded> recorded;
    for (int r = header + 1; r <= loans->max_row(); ++r) {
        const std::string title = loans->value(r, column["書名"]).to_display_text();
        if (!loans->value(r, column["延長結果"]).is_empty())
            recorded[title] = {loans->value(r, column["延長結果"]).to_display_text(),
                               loans->value(r, column["延長メモ"]).to_display_text(),
                               loans->value(r, column["返却日"]).to_display_text(),
                               loans->style(r, column["延長結果"]).fill.fg_color};
    }
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded["風の測量士 2"].status, "延長完了");
    EXPECT_EQ(recorded["風の測量士 2"].due, new_due);
    EXPECT_EQ(recorded["風の測量士 3"].status, "延長確認要");
    EXPECT_EQ(recorded["風の測量士 3"].memo, "貸出一覧で更新後の返却期限を確認できませんでした");
    EXPECT_EQ(recorded["風の測量士 3"].fill, "FCE4D6");
    EXPECT_EQ(recorded["古書店の猫 3"].status, "延長不可");
    EXPECT_EQ(recorded["古書店の猫 3"].memo, "返却期限の更新なし（予約あり・延長済みなど）");
    EXPECT_EQ(recorded["古書店の猫 3"].fill, "E5E7EB");
    // The window reloaded: its list keeps the due date of the book without a new one.
    EXPECT_EQ(recorded["古書店の猫 3"].due, kept_due);
    EXPECT_EQ(cell_text(list, row_with(list, "title", "古書店の猫 3"), "due"), kept_due);
    EXPECT_EQ(cell_text(list, row_with(list, "title", "風の測量士 2"), "due"), new_due);

    // Neither the months choice nor 再検索する wrote anything meanwhile.
    EXPECT_EQ(catalog::CatalogPreferences(data.workbook).history_months(), months_stored);
    for (const auto& c : catalog::load_catalog(data.workbook).candidates) {
        if (c.key == key_of("星屑の庭")) {
            EXPECT_NE(candidate_text(c, "次に予約する巻"), "9");
        }
    }
    w->close_window(true);
    QTest::qWait(20);
}

TEST_F(ManagerActionsTest, WindowClosedDuringAnExtensionLeavesTheRunAndItsRecordIntact) {
    testing::WindowUnderTest main(options());
    ShelfwiseApp& app = *main.app;
    app.show();
    LibraryManagerWindow* w = open_manager(app);
    ASSERT_NE(w, nullptr);
    w->show_tab("貸出中");
    CellColorTree* list = w->lists.at("貸出中");
    w->toggle("貸出中", QString::number(row_with(list, "title", "古書店の猫 3")));
    main.dialogs->answers = {Answer::YES};
    QTest::mouseClick(w->action_button, Qt::LeftButton);
    ASSERT_TRUE(w->busy);
    // Closing is refused while the site is being asked.
    main.dialogs->shown.clear();
    EXPECT_FALSE(w->close());
    ASSERT_EQ(main.dialogs->shown.size(), 1u);
    EXPECT_EQ(main.dialogs->shown[0].title, "処理中");
    EXPECT_EQ(main.dialogs->shown[0].text, "処理が完了するまでお待ちください。");
    EXPECT_EQ(app.library_manager(), w);
    // Forced closed all the same (the process going down): the extension goes on to its end and
    // records its outcome; the result, arriving for a window that is gone, is dropped, and the
    // main window leaves its processing state.
    w->close_window(true);
    EXPECT_EQ(app.library_manager(), nullptr);
    EXPECT_TRUE(app.runs().is_running());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.runs().is_running(); }, 120000));
    EXPECT_TRUE(app.run_tab().execute_button->isEnabled());
    EXPECT_FALSE(app.runs().has_run_lock());
    EXPECT_EQ(main.dialogs->shown.size(), 1u) << main.dialogs->shown.back().title;
    const json second = card_state(CARD_2);
    EXPECT_NE(second["events"].dump().find("\"extended\""), std::string::npos) << second["events"].dump();
    bool recorded = false;
    for (const auto& loan : catalog::load_catalog(data.workbook).loans)
        recorded = recorded || (loan.title == "古書店の猫 3" && loan.due.size() == 10 &&
                                second["loans"].dump().find(loan.due) != std::string::npos);
    EXPECT_TRUE(recorded) << "the workbook holds the site's new due date";
    // The main window opens a fresh manager window afterwards.
    app._open_library_manager();
    ASSERT_NE(app.library_manager(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !app.library_manager()->busy; }, 20000));
    app.library_manager()->close_window(true);
    QTest::qWait(20);
}

TEST_F(ManagerActionsTest, BenchBothWaysInOneWriteAndAFailedWriteMovesNone) {
    testing::WindowUnderTest main(options());
    ShelfwiseApp& app = *main.app;
    app.show();
    LibraryManagerWindow* w = open_manager(app);
    ASSERT_NE(w, nullptr);
    CellColorTree* candidates = w->lists.at("予約候補");
    const int before = w->count_of("予約候補");
    ASSERT_GE(before, 2);
    const auto select_first_two = [](CellColorTree* list) {
        list->selectionModel()->select(list->list_model()->index(0, 1),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        list->selectionModel()->select(list->list_model()->index(1, 1),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    const std::string first = cell_text(candidates, 0, "title");
    const std::string second = cell_text(candidates, 1, "title");

    // A failing write: neither moves.
    select_first_two(candidates);
    const auto prefs_file = w->prefs->path;
    const auto kept = prefs_file.string() + ".kept";
    const bool had_file = std::filesystem::exists(prefs_file);
    if (had_file)
        std::filesystem::rename(prefs_file, kept);
    std::filesystem::create_directory(prefs_file);
    w->bench_button->click();
    std::filesystem::remove(prefs_file);
    if (had_file)
        std::filesystem::rename(kept, prefs_file);
    ASSERT_EQ(main.dialogs->shown.size(), 1u);
    EXPECT_EQ(main.dialogs->shown[0].title, "補欠の保存");
    EXPECT_EQ(w->count_of("予約候補"), before);

    // Moved together, and back from 補欠 with the action button.
    main.dialogs->shown.clear();
    select_first_two(candidates);
    w->bench_button->click();
    EXPECT_TRUE(main.dialogs->shown.empty());
    EXPECT_EQ(w->status_line->text().toStdString(), "2作品を補欠へ移しました。設定は自動保存済みです。");
    EXPECT_EQ(w->count_of("予約候補"), before - 2);
    {
        const catalog::CatalogPreferences stored(data.workbook);
        EXPECT_EQ(stored.series(key_of(first))->at("bench"), true);
        EXPECT_EQ(stored.series(key_of(second))->at("bench"), true);
    }
    w->show_tab("補欠");
    CellColorTree* bench = w->lists.at("補欠");
    EXPECT_GE(row_with(bench, "title", first), 0);
    bench->selectAll();
    const int benched = w->count_of("補欠");
    EXPECT_EQ(w->action_button->text().toStdString(), "選択した作品を候補に戻す");
    QTest::mouseClick(w->action_button, Qt::LeftButton);
    EXPECT_EQ(w->status_line->text().toStdString(),
              std::to_string(benched) + "作品を予約候補へ移しました。設定は自動保存済みです。");
    EXPECT_EQ(w->count_of("補欠"), 0);
    w->close_window(true);
    QTest::qWait(20);
}

TEST_F(ManagerActionsTest, AnotherProcessRunKeepsTheWindowAndSendsNothing) {
    {
        catalog::CatalogPreferences prefs(data.workbook);
        prefs.update({{"checked", true}}, key_of("星屑の庭"));
    }
    testing::WindowUnderTest main(options());
    ShelfwiseApp& app = *main.app;
    app.show();
    LibraryManagerWindow* w = open_manager(app);
    ASSERT_NE(w, nullptr);
    auto other_run = RunLock::try_acquire(); // as a scheduled shelfwise-cli holds it
    ASSERT_NE(other_run, nullptr);
    const auto workbook_bytes = [&] {
        std::ifstream in(data.workbook, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = workbook_bytes();
    // Refused before any plan: the plan's selection would write the workbook under that run.
    QTest::mouseClick(w->action_button, Qt::LeftButton);
    EXPECT_EQ(workbook_bytes(), before);
    ASSERT_EQ(main.dialogs->shown.size(), 1u);
    EXPECT_EQ(main.dialogs->shown[0].title, "予約");
    EXPECT_EQ(main.dialogs->shown[0].text, "取得・予約処理の完了までお待ちください。");
    EXPECT_EQ(app.library_manager(), w);
    EXPECT_FALSE(app.runs().is_running());
    EXPECT_TRUE(app.run_tab().execute_candidate_button->isEnabled());
    EXPECT_TRUE(card_state(CARD_1)["applications"].empty());
    EXPECT_TRUE(card_state(CARD_2)["applications"].empty());

    // Nor do 再検索する and 保存して再読込み write the workbook under the other run; a start
    // volume typed meanwhile stays in the window and reaches the workbook once the run is over.
    const auto stored_start = [&] {
        for (const auto& c : catalog::load_catalog(data.workbook).candidates)
            if (c.key == key_of("星屑の庭"))
                return candidate_text(c, "次に予約する巻");
        return std::string("none");
    };
    const std::string start_before = stored_start();
    ASSERT_NE(start_before, "9");
    select_series(w, "星屑の庭");
    w->start_entry->setText("9");
    main.dialogs->shown.clear();
    w->research_button->click();
    w->reload_button->click();
    ASSERT_EQ(main.dialogs->shown.size(), 2u);
    EXPECT_EQ(main.dialogs->shown[0].title, "再検索の設定");
    EXPECT_EQ(main.dialogs->shown[0].text, "取得・予約処理の完了までお待ちください。");
    EXPECT_EQ(main.dialogs->shown[1].title, "予約・貸出管理");
    EXPECT_EQ(main.dialogs->shown[1].text, "取得・予約処理の完了までお待ちください。");
    EXPECT_FALSE(w->busy);
    EXPECT_EQ(stored_start(), start_before);
    EXPECT_EQ(w->start_overrides.count(key_of("星屑の庭")), 1u) << "the edit was committed, not dropped";
    other_run.reset();
    w->reload_button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->busy; }, 20000));
    EXPECT_EQ(stored_start(), "9");
    EXPECT_FALSE(app.runs().has_run_lock()) << "the save let the run lock go";
    EXPECT_EQ(main.dialogs->shown.size(), 2u) << main.dialogs->shown.back().text;
    w->close_window(true);
    QTest::qWait(20);
}

TEST_F(ManagerActionsTest, ExtensionWhileAnotherProcessRunsAsksNothingOfTheSite) {
    testing::WindowUnderTest main(options());
    ShelfwiseApp& app = *main.app;
    app.show();
    LibraryManagerWindow* w = open_manager(app);
    ASSERT_NE(w, nullptr);
    w->show_tab("貸出中");
    CellColorTree* list = w->lists.at("貸出中");
    const int row = row_with(list, "title", "古書店の猫 3");
    ASSERT_GE(row, 0);
    w->toggle("貸出中", QString::number(row));
    const auto other_run = RunLock::try_acquire(); // as a scheduled shelfwise-cli holds it
    ASSERT_NE(other_run, nullptr);
    main.dialogs->answers = {Answer::YES};
    const int sign_ins_before = card_state(CARD_1).value("login_count", 0) + card_state(CARD_2).value("login_count", 0);
    QTest::mouseClick(w->action_button, Qt::LeftButton);
    QTest::qWait(200);
    EXPECT_FALSE(w->busy);
    EXPECT_FALSE(app.runs().is_running());
    ASSERT_FALSE(main.dialogs->shown.empty());
    EXPECT_EQ(main.dialogs->shown.back().text, "取得・予約処理の完了までお待ちください。");
    EXPECT_EQ(card_state(CARD_1).value("login_count", 0) + card_state(CARD_2).value("login_count", 0), sign_ins_before);
    w->close_window(true);
    QTest::qWait(20);
}

TEST_F(ManagerActionsTest, ExtensionThatCannotBeRecordedSaysSoAndKeepsTheWindowsList) {
    testing::WindowUnderTest main(options());
    ShelfwiseApp& app = *main.app;
    app.show();
    LibraryManagerWindow* w = open_manager(app);
    ASSERT_NE(w, nullptr);
    w->show_tab("貸出中");
    CellColorTree* list = w->lists.at("貸出中");
    const int row = row_with(list, "title", "古書店の猫 3");
    ASSERT_GE(row, 0);
    w->toggle("貸出中", QString::number(row));
    main.dialogs->answers = {Answer::YES};
    QTest::mouseClick(w->action_button, Qt::LeftButton);
    ASSERT_TRUE(w->busy);
    // The spreadsheet program takes the workbook while the site is being asked.
    const int fd = ::open(data.workbook.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    const bool done = QTest::qWaitFor([&] { return main.dialogs->shown.size() >= 2 && !w->busy; }, 120000);
    ::close(fd);
    ASSERT_TRUE(done);
    const std::string& text = main.dialogs->shown[1].text;
    EXPECT_EQ(main.dialogs->shown[1].title, "貸出延長の結果");
    EXPECT_NE(text.find("\n\nExcelへの保存に失敗しました："), std::string::npos) << text;
    EXPECT_NE(text.find("\nExcelを閉じて「今すぐ取得」で最新の返却期限を取得してください。"), std::string::npos)
        << text;
    EXPECT_TRUE(w->extending.empty());
    EXPECT_FALSE(app.runs().is_running());
    // A new due date, when the site gave one, is shown in the window's list.
    const auto at = text.find("（返却期限 ");
    if (at != std::string::npos) {
        const std::string due = text.substr(at + std::string("（返却期限 ").size(), 10);
        const int shown = row_with(list, "title", "古書店の猫 3");
        ASSERT_GE(shown, 0);
        EXPECT_EQ(cell_text(list, shown, "due"), due);
    }
    w->close_window(true);
    QTest::qWait(20);
}

} // namespace
} // namespace shelfwise::app
