// SPDX-License-Identifier: GPL-3.0-or-later
// The manager window over a workbook the program wrote from a fetch of the demo library site:
// the five lists with their columns, colours and counts, benched, ticked and blocked candidates,
// the history search, failing loads, the main window's two entry points, and bad input.
// Screenshots of every tab are saved as artefacts.

#include "manager_test_support.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QThreadPool>
#include <atomic>
#include <cmath>
#include <thread>

#include <app/manager_rules.h>
#include <app/manager_window.h>
#include <app/ui_style.h>
#include <manager/catalog_preferences.h>
#include <workbook/last_known.h>
#include <xlsx/xlsx.h>

namespace shelfwise::app {
namespace {

using testing::ManagerData;
using testing::shown_lines;

struct Cell {
    std::string text;
    QColor color;
    QFont font;
};

Cell cell_at(CellColorTree* list, int row, const std::string& column) {
    auto* model = list->list_model();
    const QModelIndex i = model->index(row, model->column_of(column));
    return {model->data(i, CellColorModel::ValueRole).toString().toStdString(),
            model->data(i, Qt::ForegroundRole).value<QColor>(),
            model->data(i, Qt::FontRole).value<QFont>()};
}

// The row whose column holds text, or -1.
int row_with(CellColorTree* list, const std::string& column, const std::string& text) {
    for (int r = 0; r < list->row_count(); ++r)
        if (cell_at(list, r, column).text == text)
            return r;
    return -1;
}

std::vector<std::string> headings(CellColorTree* list) {
    std::vector<std::string> out;
    for (const auto& c : list->list_model()->columns())
        out.push_back(c.heading);
    return out;
}

std::vector<int> widths(CellColorTree* list) {
    std::vector<int> out;
    for (int i = 0; i < list->header()->count(); ++i)
        out.push_back(list->header()->sectionSize(i));
    return out;
}

std::string text_of(QLabel* label) {
    return label->text().toStdString();
}

std::string text_of(QPushButton* button) {
    return button->text().toStdString();
}

// Opens the manager window through the 予約する button and waits for its first load.
LibraryManagerWindow* open_manager(ShelfwiseApp& app) {
    QTest::mouseClick(app.run_tab().execute_candidate_button, Qt::LeftButton);
    LibraryManagerWindow* w = app.library_manager();
    if (!w)
        return nullptr;
    if (!QTest::qWaitFor([w] { return !w->busy; }, 20000))
        return nullptr;
    return w;
}

void close_and_settle(LibraryManagerWindow* w) {
    if (w)
        w->close_window(true);
    QTest::qWait(20);
}

class ManagerWindowTest : public ::testing::Test {
protected:
    ManagerData data;
};

TEST_F(ManagerWindowTest, FiveListsOverTheFetchedWorkbook) {
    testing::WindowUnderTest main;
    ShelfwiseApp& app = *main.app;
    app.show();
    LibraryManagerWindow* w = open_manager(app);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(main.dialogs->shown.empty()) << main.dialogs->shown[0].text;
    EXPECT_EQ(w->windowTitle().toStdString(), "予約・貸出管理 — デモ市立図書館");
    EXPECT_EQ(w->windowModality(), Qt::WindowModal);
    EXPECT_EQ(w->parentWidget(), &app);
    EXPECT_EQ(text_of(w->status_line), "保存済みのExcel・設定を読み込みました。");
    EXPECT_EQ(text_of(w->saved_status).rfind("保存データ：", 0), 0u) << text_of(w->saved_status);
    EXPECT_NE(text_of(w->saved_status).find("　／　複数巻は同じカードで順番予約"), std::string::npos);
    EXPECT_EQ(w->saved_status->text().contains("日時不明"), false) << "the fetch wrote its time";
    EXPECT_EQ(w->current_tab(), "予約候補");
    // One Japanese family for every window: Meiryo where installed, else Noto Sans CJK JP.
    const QString family = QFontDatabase::hasFamily("Meiryo") ? "Meiryo" : "Noto Sans CJK JP";
    EXPECT_EQ(ui_font_family(), family);
    EXPECT_EQ(cell_at(w->lists.at("貸出中"), 0, "title").font.family(), family);
    EXPECT_EQ(cell_at(w->lists.at("貸出中"), 0, "due").font.family(), family) << "a styled cell too";
    // The screen of the offscreen platform is small; the screenshots show the full size.
    w->resize(1240, 720);

    // Columns and widths of every tab.
    const std::map<std::string, std::pair<std::vector<std::string>, std::vector<int>>> expected = {
        {"予約候補",
         {{"予約",
           "作品名",
           "検索用タイトル1",
           "検索用タイトル2",
           "状態／予約できない理由",
           "貸出中",
           "予約中",
           "最近履歴",
           "開始巻",
           "予約冊数"},
          {65, 200, 165, 145, 210, 80, 80, 105, 65, 75}}},
        {"補欠",
         {{"作品名",
           "検索用タイトル1",
           "検索用タイトル2",
           "状態／予約できない理由",
           "貸出中",
           "予約中",
           "最近履歴",
           "予約冊数"},
          {210, 170, 150, 215, 85, 85, 110, 75}}},
        {"貸出中", {{"延長", "返却期限 ↑", "カードID ↑", "書名"}, {65, 120, 135, 660}}},
        {"予約中", {{"選択", "カードID ↑", "書名", "状況", "順位", "取置期限"}, {44, 125, 540, 80, 55, 105}}},
        {"読書履歴",
         {{"貸出確認日 ↓", "経過", "書名（シリーズ名も検索対象）", "カードID", "返却期限"}, {125, 100, 490, 125, 110}}},
    };
    for (const auto& [tab, cols] : expected) {
        EXPECT_EQ(headings(w->lists.at(tab)), cols.first) << tab;
        EXPECT_EQ(widths(w->lists.at(tab)), cols.second) << tab;
    }

    // Loans: six from the two cards plus the one due in three days; due cells coloured by
    // the deadline only, the other cells of the row in the normal colour.
    CellColorTree* loans = w->lists.at("貸出中");
    ASSERT_EQ(loans->row_count(), 7);
    EXPECT_EQ(w->tab_title("貸出中"), "貸出中 7");
    EXPECT_EQ(text_of(w->tab_buttons[2]), "貸出中 7");
    struct Due {
        const char* title;
        bool red;
        bool bold;
    };
    for (const Due& d : {Due{"星屑の庭 3", true, true},       // today
                         Due{"海辺のラボ日誌 5", true, true}, // tomorrow
                         Due{"古書店の猫 3", true, false}}) { // in three days
        const int r = row_with(loans, "title", d.title);
        ASSERT_GE(r, 0) << d.title;
        const Cell due = cell_at(loans, r, "due");
        EXPECT_EQ(due.color == QColor("#c01823"), d.red) << d.title;
        EXPECT_EQ(due.font.bold(), d.bold) << d.title;
        EXPECT_EQ(cell_at(loans, r, "title").color, QColor("#000000")) << d.title;
        EXPECT_FALSE(cell_at(loans, r, "title").font.bold()) << d.title;
        EXPECT_EQ(cell_at(loans, r, "pick").text, "□");
    }
    // Loans come by due date: the one in three days last.
    EXPECT_EQ(cell_at(loans, 6, "title").text, "古書店の猫 3");

    // Reservations: the cancelled one is not listed; the one ready for pickup is red in its
    // title, status and hold-until cells only.
    CellColorTree* reservations = w->lists.at("予約中");
    EXPECT_EQ(reservations->row_count(), 4);
    EXPECT_EQ(row_with(reservations, "title", "古書店の猫 2"), -1);
    const int ready = row_with(reservations, "title", "星屑の庭 5");
    ASSERT_GE(ready, 0);
    EXPECT_EQ(cell_at(reservations, ready, "status").text, "取置中");
    for (const char* column : {"title", "status", "due"})
        EXPECT_EQ(cell_at(reservations, ready, column).color, QColor("#c01823")) << column;
    EXPECT_EQ(cell_at(reservations, ready, "card").color, QColor("#000000"));
    const int waiting = row_with(reservations, "title", "海辺のラボ日誌 6");
    ASSERT_GE(waiting, 0);
    EXPECT_EQ(cell_at(reservations, waiting, "title").color, QColor("#000000"));
    EXPECT_EQ(cell_at(reservations, waiting, "rank").text, "3");

    // History: what the fetch observed, dated today.
    CellColorTree* history = w->lists.at("読書履歴");
    EXPECT_EQ(history->row_count(), 7);
    EXPECT_EQ(cell_at(history, 0, "ago").text, "今日");

    // Candidates: the series being read, none benched yet.
    CellColorTree* candidates = w->lists.at("予約候補");
    EXPECT_GT(candidates->row_count(), 0);
    EXPECT_EQ(w->count_of("補欠"), 0);
    EXPECT_EQ(w->tab_title("予約候補"), "予約候補 " + std::to_string(candidates->row_count()));
    const int stars = row_with(candidates, "title", "星屑の庭");
    ASSERT_GE(stars, 0);
    EXPECT_EQ(cell_at(candidates, stars, "loans").text, "3〜4巻");
    EXPECT_EQ(cell_at(candidates, stars, "next").text, "6");
    EXPECT_EQ(cell_at(candidates, stars, "pick").text, "□");
    EXPECT_EQ(cell_at(candidates, stars, "title").color, QColor("#000000")) << "unchecked";

    // Tab buttons and what each tab shows with it.
    EXPECT_EQ(w->tab_buttons[0]->property("tab_state").toString(), "shown");
    EXPECT_EQ(w->tab_buttons[1]->property("tab_state").toString(), "other");
    EXPECT_TRUE(w->bench_button->isVisible());
    EXPECT_EQ(text_of(w->action_button), "予約実行（0冊）");
    EXPECT_FALSE(w->action_button->isEnabled());
    testing::save_screenshot(*w, "manager_1_candidates");
    struct TabView {
        int button;
        std::string action;
        bool bench_visible;
        std::string guidance_start;
    };
    const std::vector<std::pair<std::string, TabView>> views = {
        {"補欠", {1, "選択した作品を候補に戻す", true, "補欠は履歴範囲を過ぎても保存されます。"}},
        {"貸出中", {2, "選択0冊を延長", false, "延長する本の左端をチェックしてください。"}},
        {"予約中", {3, "選択0冊を取消確認", false, "取り消す本の左端の□をクリックし"}},
        {"読書履歴", {4, "予約実行", false, "直近24か月（"}},
    };
    int shot = 2;
    for (const auto& [tab, view] : views) {
        QTest::mouseClick(w->tab_buttons[static_cast<std::size_t>(view.button)], Qt::LeftButton);
        EXPECT_EQ(w->current_tab(), tab);
        EXPECT_EQ(w->tab_buttons[static_cast<std::size_t>(view.button)]->property("tab_state").toString(), "shown");
        EXPECT_EQ(w->tab_buttons[0]->property("tab_state").toString(), "candidate") << tab;
        EXPECT_EQ(text_of(w->action_button), view.action) << tab;
        EXPECT_FALSE(w->action_button->isEnabled()) << tab;
        EXPECT_EQ(w->bench_button->isVisible(), view.bench_visible) << tab;
        EXPECT_EQ(text_of(w->guidance).rfind(view.guidance_start, 0), 0u) << text_of(w->guidance);
        testing::save_screenshot(*w, "manager_" + std::to_string(shot++) + "_" + std::to_string(view.button));
    }
    EXPECT_EQ(text_of(w->bench_button), "選択した作品を補欠へ");

    // Ticking a loan by a click in its check box: the pick cell and the action button follow;
    // a click on a coloured due cell selects the row and ticks nothing; space ticks it off.
    QTest::mouseClick(w->tab_buttons[2], Qt::LeftButton);
    const int star = row_with(loans, "title", "星屑の庭 3");
    auto* model = loans->list_model();
    QTest::mouseClick(loans->viewport(),
                      Qt::LeftButton,
                      {},
                      loans->visualRect(model->index(star, model->column_of("pick"))).center());
    EXPECT_EQ(cell_at(loans, star, "pick").text, "☑");
    EXPECT_EQ(text_of(w->action_button), "選択1冊を延長");
    EXPECT_TRUE(w->action_button->isEnabled());
    testing::save_screenshot(*w, "manager_7_loan_ticked");
    const int other = row_with(loans, "title", "風の測量士 2");
    QTest::mouseClick(loans->viewport(),
                      Qt::LeftButton,
                      {},
                      loans->visualRect(model->index(other, model->column_of("due"))).center());
    EXPECT_EQ(loans->selected_ids(), std::vector<QString>{QString::number(other)});
    EXPECT_EQ(cell_at(loans, other, "pick").text, "□");
    loans->setCurrentIndex(model->index(star, 1));
    QTest::keyClick(loans, Qt::Key_Space);
    EXPECT_EQ(cell_at(loans, star, "pick").text, "□");
    EXPECT_EQ(text_of(w->action_button), "選択0冊を延長");

    // The months choice is stored at once.
    w->months_choice->setCurrentIndex(11);
    emit w->months_choice->activated(11);
    EXPECT_EQ(text_of(w->status_line), "履歴範囲を保存しました。次の「今すぐ取得」で候補に反映します。");
    EXPECT_EQ(catalog::CatalogPreferences(data.workbook).history_months(), 12);

    // A second 予約する raises the same window; closing clears the main window's reference.
    app._open_library_manager();
    EXPECT_EQ(app.library_manager(), w);
    w->close_window();
    EXPECT_EQ(app.library_manager(), nullptr);
    QTest::qWait(20);
}

TEST_F(ManagerWindowTest, BenchedTickedAndBlockedCandidates) {
    // What the fetched workbook holds, as the catalog reads it.
    const catalog::Catalog book = catalog::load_catalog(data.workbook);
    auto key_of = [&](const std::string& series) {
        for (const auto& c : book.candidates)
            if (candidate_text(c, "シリーズ名") == series)
                return c.key;
        ADD_FAILURE() << "no candidate " << series;
        return std::string();
    };
    // 星屑の庭 ticked (its next volume 6 can be reserved), 海辺のラボ日誌 ticked although its
    // volume 6 is still waiting, 風の測量士 benched.
    catalog::CatalogPreferences prefs(data.workbook);
    prefs.update({{"checked", true}}, key_of("星屑の庭"));
    prefs.update({{"checked", true}}, key_of("海辺のラボ日誌"));
    prefs.update({{"bench", true}}, key_of("風の測量士"));

    testing::WindowUnderTest main;
    ShelfwiseApp& app = *main.app;
    app.show();
    LibraryManagerWindow* w = open_manager(app);
    ASSERT_NE(w, nullptr);
    w->resize(1240, 720);
    CellColorTree* candidates = w->lists.at("予約候補");
    CellColorTree* bench = w->lists.at("補欠");

    // The benched series is listed on 補欠 only, although the sheet says 予約候補.
    EXPECT_EQ(row_with(candidates, "title", "風の測量士"), -1);
    const int benched = row_with(bench, "title", "風の測量士");
    ASSERT_GE(benched, 0);
    EXPECT_EQ(w->count_of("補欠"), 1);
    EXPECT_EQ(text_of(w->tab_buttons[1]), "補欠 1");
    // Its volume 4 waits for the reservation: blocked, with the advisory as its state.
    EXPECT_EQ(cell_at(bench, benched, "state").text, "予約待ちの巻あり（取置後に予約可・チェック保持）");
    EXPECT_EQ(cell_at(bench, benched, "title").color, QColor("#87560d"));
    EXPECT_EQ(cell_at(bench, benched, "reserved").text, "4巻");

    const int stars = row_with(candidates, "title", "星屑の庭");
    const int lab = row_with(candidates, "title", "海辺のラボ日誌");
    ASSERT_GE(stars, 0);
    ASSERT_GE(lab, 0);
    EXPECT_EQ(cell_at(candidates, stars, "pick").text, "☑");
    EXPECT_EQ(cell_at(candidates, stars, "title").color, QColor("#c01823")) << "ticked and planned";
    EXPECT_EQ(cell_at(candidates, lab, "pick").text, "☑");
    EXPECT_EQ(cell_at(candidates, lab, "title").color, QColor("#16703b")) << "ticked, left out this time";
    EXPECT_FALSE(cell_at(candidates, lab, "state").text.empty());
    EXPECT_EQ(text_of(w->action_button), "予約実行（1冊）");
    EXPECT_TRUE(w->action_button->isEnabled());
    testing::save_screenshot(*w, "manager_8_ticked");

    // Unticking stores the tick at once and drops the volume from the plan.
    w->toggle("予約候補", QString::number(stars));
    EXPECT_EQ(cell_at(candidates, stars, "pick").text, "□");
    EXPECT_EQ(cell_at(candidates, stars, "title").color, QColor("#000000"));
    EXPECT_EQ(text_of(w->action_button), "予約実行（0冊）");
    EXPECT_FALSE(w->action_button->isEnabled());
    const catalog::CatalogPreferences stored(data.workbook);
    ASSERT_NE(stored.series(key_of("星屑の庭")), nullptr);
    EXPECT_EQ(stored.series(key_of("星屑の庭"))->at("checked"), false);
    EXPECT_EQ(stored.series(key_of("星屑の庭"))->at("source").at("シリーズ名"), "星屑の庭");

    QTest::mouseClick(w->tab_buttons[1], Qt::LeftButton);
    testing::save_screenshot(*w, "manager_9_bench");
    close_and_settle(w);
}

// Appends fetch blocks to the history sheet: rows entries of one card, each block dated.
void add_history(const std::filesystem::path& workbook,
                 const std::vector<std::pair<xlsx::DateTime, std::vector<std::string>>>& blocks) {
    xlsx::Workbook book = xlsx::read_file(workbook);
    xlsx::Worksheet* sheet = nullptr;
    for (std::size_t i = 0; i < book.sheet_count(); ++i)
        if (book.sheet(i).title().ends_with("読書履歴"))
            sheet = &book.sheet(i);
    ASSERT_NE(sheet, nullptr);
    for (const auto& [when, titles] : blocks) {
        bool first = true;
        for (const auto& title : titles) {
            sheet->append_row({first ? xlsx::CellValue::text("1000200030") : xlsx::CellValue(),
                               xlsx::CellValue::number(1),
                               xlsx::CellValue::text(title),
                               xlsx::CellValue::text("2026/01/10"),
                               first ? xlsx::CellValue::date_time(when) : xlsx::CellValue()});
            first = false;
        }
    }
    xlsx::write(book, workbook);
}

xlsx::DateTime days_ago(int days) {
    const auto when = std::chrono::system_clock::now() - std::chrono::hours(24 * days);
    const auto t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, 10, 0, 0, 0};
}

TEST_F(ManagerWindowTest, HistorySearchIsFuzzyCoversTwentyFourMonthsAndTheNewestQueryWins) {
    add_history(data.workbook,
                {{days_ago(800), {"しずかな湖畔の物語 1"}},                     // beyond the 24 months
                 {days_ago(400), {"しずかな湖畔の物語 2", "ふしぎな時計塔 1"}}, // a year ago
                 {days_ago(30), {"ふしぎな時計塔 2"}}});

    std::atomic<int> slow_searches{0};
    AppOptions options = testing::without_first_run_wizard();
    options.manager_hooks.before_search = [&](const std::string& query) {
        if (query == "時計塔") {
            ++slow_searches;
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
        }
    };
    testing::WindowUnderTest main(std::move(options));
    ShelfwiseApp& app = *main.app;
    app.show();
    LibraryManagerWindow* w = open_manager(app);
    ASSERT_NE(w, nullptr);
    w->resize(1240, 720);
    QTest::mouseClick(w->tab_buttons[4], Qt::LeftButton);
    CellColorTree* history = w->lists.at("読書履歴");
    // Seven entries of the fetch and three of the last 24 months; the oldest is left out.
    ASSERT_EQ(history->row_count(), 10);
    EXPECT_EQ(row_with(history, "title", "しずかな湖畔の物語 1"), -1);
    EXPECT_EQ(cell_at(history, row_with(history, "title", "しずかな湖畔の物語 2"), "ago").text, "約1年前");
    EXPECT_EQ(cell_at(history, row_with(history, "title", "ふしぎな時計塔 2"), "ago").text, "約1か月前");

    struct Query {
        std::string text;
        std::vector<std::string> found;
    };
    for (const Query& c : std::vector<Query>{
             {"シズカナ", {"しずかな湖畔の物語 2"}},                     // katakana finds hiragana
             {"ふしぎ　時計", {"ふしぎな時計塔 2", "ふしぎな時計塔 1"}}, // two words, newest first
             {"時計塔の", {"ふしぎな時計塔 2", "ふしぎな時計塔 1"}},     // four characters, three together
             {"ふしきな", {}}, // four characters, three matched apart: 2*3/8 < 0.78
             {"湖畔x", {}},    // three characters, not contained
             {"ＳＴＡＲ", {}},
         }) {
        w->search_entry->setText(QString::fromStdString(c.text));
        QTest::keyClick(w->search_entry, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->status_line->text().startsWith("検索結果"); }, 5000)) << c.text;
        std::vector<std::string> titles;
        for (int r = 0; r < history->row_count(); ++r)
            titles.push_back(cell_at(history, r, "title").text);
        EXPECT_EQ(titles, c.found) << c.text;
        EXPECT_EQ(text_of(w->status_line),
                  "検索結果 " + std::to_string(c.found.size()) + "件／直近24か月 10件　貸出確認日の降順");
        EXPECT_EQ(text_of(w->tab_buttons[4]), "読書履歴 " + std::to_string(c.found.size()));
        w->status_line->clear();
    }

    // A slow search followed by a quick one: the later answer stays, whatever finishes last.
    w->search_entry->setText("時計塔");
    QTest::mouseClick(w->search_button, Qt::LeftButton);
    EXPECT_EQ(text_of(w->status_line), "履歴を検索中…");
    w->search_entry->setText("しずかな");
    QTest::mouseClick(w->search_button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->status_line->text().startsWith("検索結果"); }, 5000));
    QTest::qWait(1200); // the slow one has answered by now
    EXPECT_EQ(slow_searches.load(), 1);
    ASSERT_EQ(history->row_count(), 1);
    EXPECT_EQ(cell_at(history, 0, "title").text, "しずかな湖畔の物語 2");
    testing::save_screenshot(*w, "manager_10_history_search");

    // A load started while a slow search runs: the load's full list stays.
    w->search_entry->setText("時計塔");
    w->search();
    w->save_and_reload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->busy; }, 20000));
    QTest::qWait(1000);
    EXPECT_EQ(slow_searches.load(), 2);
    EXPECT_EQ(history->row_count(), 10);
    EXPECT_EQ(text_of(w->status_line), "Excelへ保存して再読込みしました。予約候補のチェックは保持しています。");

    // An empty query lists every entry again.
    w->search_entry->clear();
    QTest::keyClick(w->search_entry, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return history->row_count() == 10; }, 5000));
    close_and_settle(w);
}

TEST_F(ManagerWindowTest, LoadsThatFailShowTheirTexts) {
    const auto prefs_file = catalog::CatalogPreferences::path_for(data.workbook);
    struct Broken {
        const char* name;
        std::function<void()> make;
        std::string text;
    };
    const std::vector<Broken> cases = {
        {"garbage", [&] { std::ofstream(prefs_file) << "[1, 2"; }, catalog::BROKEN_PREFERENCES_MESSAGE},
        {"not an object", [&] { std::ofstream(prefs_file) << "[1, 2]"; }, catalog::BROKEN_PREFERENCES_MESSAGE},
        {"history_months 0",
         [&] { std::ofstream(prefs_file) << R"({"history_months": 0})"; },
         catalog::HISTORY_MONTHS_MESSAGE},
        {"a directory", [&] { std::filesystem::create_directory(prefs_file); }, catalog::BROKEN_PREFERENCES_MESSAGE},
    };
    for (const Broken& c : cases) {
        std::filesystem::remove_all(prefs_file);
        c.make();
        testing::WindowUnderTest main;
        ShelfwiseApp& app = *main.app;
        app._open_library_manager();
        EXPECT_EQ(app.library_manager(), nullptr) << c.name;
        ASSERT_EQ(main.dialogs->shown.size(), 1u) << c.name;
        EXPECT_EQ(main.dialogs->shown[0].kind, "error") << c.name;
        EXPECT_EQ(main.dialogs->shown[0].title, "予約・貸出管理") << c.name;
        // Garbage adds the reader's explanation after the message.
        EXPECT_EQ(main.dialogs->shown[0].text.rfind(c.text, 0), 0u) << c.name << ": " << main.dialogs->shown[0].text;
    }
    std::filesystem::remove_all(prefs_file);

    // The workbook removed after opening: the worker's error box, the window stays usable.
    AppOptions options = testing::without_first_run_wizard();
    std::atomic<bool> remove{true};
    options.manager_hooks.before_load = [&] {
        if (remove.exchange(false))
            std::filesystem::rename(data.workbook, data.workbook.string() + ".away");
    };
    testing::WindowUnderTest main(std::move(options));
    ShelfwiseApp& app = *main.app;
    LibraryManagerWindow* w = open_manager(app);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(main.dialogs->shown.size(), 1u);
    EXPECT_EQ(main.dialogs->shown[0].kind, "error");
    EXPECT_EQ(main.dialogs->shown[0].title, "予約・貸出管理");
    EXPECT_EQ(text_of(w->status_line), "処理に失敗しました。結果を確認してください。");
    EXPECT_EQ(w->count_of("貸出中"), 0);
    EXPECT_TRUE(w->reload_button->isEnabled());
    testing::save_screenshot(*w, "manager_11_load_failed");
    // Back in place but held by the spreadsheet program: writing the settings into it fails
    // with the message that the app kept them.
    std::filesystem::rename(data.workbook.string() + ".away", data.workbook);
    {
        const int fd = ::open(data.workbook.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_SH), 0);
        w->save_and_reload();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->busy; }, 20000));
        ::close(fd);
    }
    ASSERT_EQ(main.dialogs->shown.size(), 2u);
    EXPECT_EQ(main.dialogs->shown[1].text.rfind("アプリ設定は保存済みですが、Excelへの反映に失敗しました。\n", 0), 0u)
        << main.dialogs->shown[1].text;
    // Free again, 保存して再読込み (Ctrl+S) brings the lists.
    QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->busy && w->count_of("貸出中") == 7; }, 20000));
    EXPECT_EQ(text_of(w->status_line), "Excelへ保存して再読込みしました。予約候補のチェックは保持しています。");
    close_and_settle(w);

    // No workbook at all: the main window's advice, no window.
    std::filesystem::remove(data.workbook);
    testing::WindowUnderTest fresh;
    fresh.app->_open_library_manager();
    EXPECT_EQ(fresh.app->library_manager(), nullptr);
    ASSERT_EQ(fresh.dialogs->shown.size(), 1u);
    EXPECT_EQ(fresh.dialogs->shown[0].kind, "info");
    EXPECT_EQ(fresh.dialogs->shown[0].text, "先に「今すぐ取得」でデータを保存してください。");
}

TEST_F(ManagerWindowTest, ClosingWhileALoadRunsWaitsAndLateResultsAreDropped) {
    AppOptions options = testing::without_first_run_wizard();
    std::atomic<bool> release{false};
    options.manager_hooks.before_load = [&] {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    testing::WindowUnderTest main(std::move(options));
    ShelfwiseApp& app = *main.app;
    app._open_library_manager();
    LibraryManagerWindow* w = app.library_manager();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->busy);
    EXPECT_EQ(text_of(w->status_line), "保存データを読み込み中…");
    EXPECT_FALSE(w->reload_button->isEnabled());
    EXPECT_FALSE(w->close_window());
    ASSERT_EQ(main.dialogs->shown.size(), 1u);
    EXPECT_EQ(main.dialogs->shown[0].title, "処理中");
    EXPECT_EQ(main.dialogs->shown[0].text, "処理が完了するまでお待ちください。");
    EXPECT_EQ(app.library_manager(), w);

    // Forced, the window goes at once; the load's answer then finds no window.
    QPointer<LibraryManagerWindow> guard(w);
    EXPECT_TRUE(w->close_window(true));
    EXPECT_EQ(app.library_manager(), nullptr);
    release = true;
    QTest::qWait(300);
    EXPECT_TRUE(guard.isNull()) << "deleted once closed";
    EXPECT_EQ(main.dialogs->shown.size(), 1u);

    // 保存して再読込み holds the run lock while it writes; a window forced closed meanwhile
    // still lets it go once the save is over.
    app._open_library_manager();
    w = app.library_manager();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([w] { return !w->busy; }, 20000));
    release = false;
    w->save_and_reload();
    EXPECT_TRUE(w->busy);
    EXPECT_TRUE(app.runs().has_run_lock());
    w->close_window(true);
    release = true;
    EXPECT_TRUE(QTest::qWaitFor([&app] { return !app.runs().has_run_lock(); }, 20000));
    EXPECT_EQ(main.dialogs->shown.size(), 1u);
    QThreadPool::globalInstance()->waitForDone();
}

TEST_F(ManagerWindowTest, EntryPointsOfTheMainWindow) {
    std::vector<std::filesystem::path> opened;
    AppOptions options = testing::without_first_run_wizard();
    options.open_file = [&](const std::filesystem::path& p) {
        opened.push_back(p);
        return true;
    };
    testing::WindowUnderTest main(std::move(options));
    ShelfwiseApp& app = *main.app;
    auto bytes = [&] {
        std::ifstream in(data.workbook, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    // While a run is active: the wait message, no window.
    app.runs().set_processing(true);
    EXPECT_FALSE(app.run_tab().execute_candidate_button->isEnabled());
    EXPECT_FALSE(app.run_tab().open_excel_button->isEnabled());
    app._open_library_manager();
    EXPECT_EQ(app.library_manager(), nullptr);
    ASSERT_EQ(main.dialogs->shown.size(), 1u);
    EXPECT_EQ(main.dialogs->shown[0].kind, "info");
    EXPECT_EQ(main.dialogs->shown[0].text, "取得・予約処理の完了までお待ちください。");
    app.runs().set_processing(false);
    EXPECT_TRUE(app.run_tab().execute_candidate_button->isEnabled());

    // Held by the spreadsheet program: opened as it is, byte for byte.
    const std::string before = bytes();
    {
        const int fd = ::open(data.workbook.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_SH), 0);
        QTest::mouseClick(app.run_tab().open_excel_button, Qt::LeftButton);
        ::close(fd);
    }
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], data.workbook);
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(main.dialogs->shown.size(), 1u);

    // Free: the candidate sheet comes to the front and the file is saved before it opens.
    QTest::mouseClick(app.run_tab().open_excel_button, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], data.workbook);
    const xlsx::Workbook book = xlsx::read_file(data.workbook, xlsx::ReadMode::ValuesOnly);
    EXPECT_EQ(book.sheet(book.active_sheet_index()).title(), "予約候補");
    EXPECT_EQ(shown_lines(app).back().rfind("取得データを開きました: ", 0), 0u) << shown_lines(app).back();

    // The system cannot open it: the error box and the error line.
    AppOptions failing = testing::without_first_run_wizard();
    failing.open_file = [](const std::filesystem::path&) { return false; };
    testing::WindowUnderTest other(std::move(failing));
    other.app->_open_reservation_candidates();
    ASSERT_EQ(other.dialogs->shown.size(), 1u);
    EXPECT_EQ(other.dialogs->shown[0].kind, "error");
    EXPECT_EQ(other.dialogs->shown[0].text.rfind("取得データを開けませんでした:\n", 0), 0u);
    EXPECT_EQ(shown_lines(*other.app).back().rfind("取得データファイルを開くエラー: ", 0), 0u);

    // No workbook: the advice to fetch first.
    std::filesystem::remove(data.workbook);
    main.dialogs->shown.clear();
    app._open_reservation_candidates();
    ASSERT_EQ(main.dialogs->shown.size(), 1u);
    EXPECT_EQ(main.dialogs->shown[0].kind, "warning");
    EXPECT_EQ(main.dialogs->shown[0].title, "取得データ");
    EXPECT_EQ(main.dialogs->shown[0].text, "先に「今すぐ取得」を実行してください。");
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(ManagerWindowTest, BadWorkbooksNeverCrashTheWindow) {
    // 20,000 history rows in 200 fetches; a candidate sheet without its volume column; a loan
    // title of 32,767 characters (the most a cell holds, about 100 KB of UTF-8).
    std::vector<std::pair<xlsx::DateTime, std::vector<std::string>>> blocks;
    for (int b = 0; b < 200; ++b) {
        std::vector<std::string> titles;
        for (int k = 0; k < 100; ++k)
            titles.push_back("長い履歴の本" + std::to_string(b) + "の" + std::to_string(k));
        blocks.emplace_back(days_ago(b * 3), titles);
    }
    add_history(data.workbook, blocks);
    {
        xlsx::Workbook book = xlsx::read_file(data.workbook);
        xlsx::Worksheet& sheet = book.sheet("予約候補");
        for (int c = 1; c <= 30; ++c)
            if (sheet.value(3, c).to_display_text() == "次に予約する巻")
                sheet.set_value(3, c, xlsx::CellValue());
        for (std::size_t i = 0; i < book.sheet_count(); ++i)
            if (book.sheet(i).title().ends_with("近日返却分")) {
                std::string huge;
                for (int k = 0; k < 32767; ++k)
                    huge += "巻";
                book.sheet(i).append_row(
                    {xlsx::CellValue(), xlsx::CellValue::text(huge), xlsx::CellValue::text("2099/01/01")});
            }
        xlsx::write(book, data.workbook);
    }
    testing::WindowUnderTest main;
    ShelfwiseApp& app = *main.app;
    app.show();
    LibraryManagerWindow* w = open_manager(app);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(main.dialogs->shown.empty()) << main.dialogs->shown[0].text;
    EXPECT_EQ(w->count_of("貸出中"), 8);
    EXPECT_EQ(w->count_of("読書履歴"), 20007);
    const int huge = row_with(w->lists.at("貸出中"), "due", "2099/01/01");
    ASSERT_GE(huge, 0);
    EXPECT_LE(cell_at(w->lists.at("貸出中"), huge, "title").text.size(), 2000u) << "the cell shows a part";
    // Without the volume column every candidate shows the advisory, and nothing can be planned.
    CellColorTree* candidates = w->lists.at("予約候補");
    ASSERT_GT(candidates->row_count(), 0);
    for (int r = 0; r < candidates->row_count(); ++r)
        EXPECT_EQ(cell_at(candidates, r, "next").text, "—");
    QTest::mouseClick(w->tab_buttons[2], Qt::LeftButton);
    testing::save_screenshot(*w, "manager_12_bad_input");
    close_and_settle(w);
}

// The second card failed in the last fetch: the workbook holds only the first card's rows, and the
// lists show the second card's last read in grey with its mark, rows a click cannot tick.
TEST_F(ManagerWindowTest, AFailedCardsLastReadIsGreyedAndCannotBeTicked) {
    const catalog::Catalog book = catalog::load_catalog(data.workbook);
    std::vector<LoanRecord> loans, kept_loans;
    std::vector<ReservationRecord> reservations, kept_reservations;
    for (const auto& l : book.loans) {
        loans.push_back({{"ログインID", l.card}, {"書名", l.title}, {"返却日", l.due}});
        if (l.card == "1000200030")
            kept_loans.push_back(loans.back());
    }
    for (const auto& r : book.reservations) {
        reservations.push_back({{"ログインID", r.card},
                                {"書名", r.title},
                                {"予約状況", r.status},
                                {"順位", r.rank},
                                {"取置期限日", r.due}});
        if (r.card == "1000200030")
            kept_reservations.push_back(reservations.back());
    }
    std::tm morning{};
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &morning);
    morning.tm_hour = 9;
    morning.tm_min = 0;
    last_known::Store store;
    store.record_success(testing::MANAGER_LIBRARY,
                         "1000200047",
                         loans,
                         reservations,
                         std::chrono::system_clock::from_time_t(std::mktime(&morning)));
    store.record_failure(testing::MANAGER_LIBRARY, "1000200047", last_known::Cause::SIGN_IN_REFUSED);
    store.save(last_known::Store::default_path());
    ExcelManager excel;
    excel.update_excel(kept_loans, kept_reservations, {"1000200030", "1000200047"}, testing::MANAGER_LIBRARY);
    const std::string mark =
        "（前回取得: " + std::to_string(morning.tm_mon + 1) + "月" + std::to_string(morning.tm_mday) + "日 9:00）";

    testing::WindowUnderTest main;
    ShelfwiseApp& app = *main.app;
    app.show();
    LibraryManagerWindow* w = open_manager(app);
    ASSERT_NE(w, nullptr);
    CellColorTree* list = w->lists.at("貸出中");
    EXPECT_EQ(w->count_of("貸出中"), 7);
    QTest::mouseClick(w->tab_buttons[2], Qt::LeftButton);
    EXPECT_NE(text_of(w->guidance).find("灰色の行は前回の取得で読み取れなかったカードの、前回取得時点の情報です"),
              std::string::npos)
        << text_of(w->guidance);
    const int greyed = row_with(list, "title", "風の測量士 2" + mark);
    ASSERT_GE(greyed, 0);
    EXPECT_EQ(cell_at(list, greyed, "card").text, "1000200047");
    EXPECT_EQ(cell_at(list, greyed, "pick").text, "");
    EXPECT_EQ(cell_at(list, greyed, "title").color, QColor(COLOR_LAST_KNOWN));
    EXPECT_EQ(cell_at(list, greyed, "due").color, QColor(COLOR_LAST_KNOWN)) << "no deadline colour";
    const int current = row_with(list, "title", "星屑の庭 3");
    ASSERT_GE(current, 0);
    EXPECT_EQ(cell_at(list, current, "pick").text, "□");
    auto* model = list->list_model();
    QTest::mouseClick(list->viewport(),
                      Qt::LeftButton,
                      {},
                      list->visualRect(model->index(greyed, model->column_of("pick"))).center());
    list->setCurrentIndex(model->index(greyed, 1));
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(cell_at(list, greyed, "pick").text, "");
    EXPECT_EQ(text_of(w->action_button), "選択0冊を延長");
    EXPECT_FALSE(w->action_button->isEnabled());
    testing::save_screenshot(*w, "manager_13_last_known_loans");

    QTest::mouseClick(w->tab_buttons[3], Qt::LeftButton);
    CellColorTree* held = w->lists.at("予約中");
    const int waiting = row_with(held, "title", "風の測量士 4" + mark);
    ASSERT_GE(waiting, 0);
    EXPECT_EQ(cell_at(held, waiting, "title").color, QColor(COLOR_LAST_KNOWN));
    QTest::mouseClick(
        held->viewport(), Qt::LeftButton, {}, held->visualRect(held->list_model()->index(waiting, 0)).center());
    EXPECT_EQ(text_of(w->action_button), "選択0冊を取消確認");
    testing::save_screenshot(*w, "manager_14_last_known_reservations");

    // Once the card is read again, its rows are the workbook's own and nothing is greyed.
    store.record_success(testing::MANAGER_LIBRARY, "1000200047", loans, reservations, std::chrono::system_clock::now());
    store.save(last_known::Store::default_path());
    excel.update_excel(loans, reservations, {"1000200030", "1000200047"}, testing::MANAGER_LIBRARY);
    w->reload();
    ASSERT_TRUE(QTest::qWaitFor([w] { return !w->busy; }, 20000));
    EXPECT_EQ(row_with(w->lists.at("貸出中"), "title", "風の測量士 2" + mark), -1);
    EXPECT_GE(row_with(w->lists.at("貸出中"), "title", "風の測量士 2"), 0);
    close_and_settle(w);
}

} // namespace
} // namespace shelfwise::app

namespace shelfwise::app {
namespace {

double luminance(QRgb c) {
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

// A selected row as drawn: its darkest text pixel against the selection's background.
TEST(ManagerWindowLook, SelectedRowTextIsReadable) {
    ManagerData data;
    testing::WindowUnderTest main;
    main.app->show();
    LibraryManagerWindow* w = open_manager(*main.app);
    ASSERT_NE(w, nullptr);
    w->resize(1240, 720);
    CellColorTree* list = w->lists.at("予約候補");
    ASSERT_GT(list->row_count(), 0);
    list->setCurrentIndex(list->list_model()->index(0, 1));
    QTest::qWait(0);
    const QRect row = list->visualRect(list->list_model()->index(0, list->list_model()->column_of("title")));
    const QImage image = list->viewport()->grab().toImage();
    testing::save_screenshot(*list->viewport(), "manager_selected_row");
    const QRgb background = image.pixel(row.right() - 2, row.center().y());
    double darkest = 1.0;
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = row.left(); x <= row.right(); ++x)
            darkest = std::min(darkest, luminance(image.pixel(x, y)));
    const double contrast = (luminance(background) + 0.05) / (darkest + 0.05);
    EXPECT_GE(contrast, 4.5) << "background " << QColor(background).name().toStdString();
    close_and_settle(w);
}

} // namespace
} // namespace shelfwise::app
