// SPDX-License-Identifier: GPL-3.0-or-later
// The shell of the main window: status, library suffix, processing state, the log from several
// threads, the log area, closing.

#include "app_test_support.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <fstream>
#include <sstream>
#include <thread>

#include <foundation/debug_logger.h>

namespace shelfwise::app {
namespace {

using testing::shown_lines;
using testing::TempDataFolder;
using testing::WindowUnderTest;

// Builds main windows over a temporary data folder and checks the status line, the locking of
// controls, the log area and closing. Status tests write straight into the shared configuration
// and call refresh_ui_by_status(), which recomputes code and display; widgets are then found by
// object name and their colours read from dynamic properties. Log lines can reach the log area
// through the event loop, so tests run it where they depend on such lines. Questions are answered
// from a queue filled beforehand, except in the last test, which opens real message boxes. card()
// leaves a status key out when given a null pointer.
Config card(const std::string& number, const char* connection, const char* last) {
    Config c = {{"card_number", number}, {"password", "token"}};
    if (connection)
        c["connection_status"] = connection;
    if (last)
        c["last_status"] = last;
    return c;
}

bool has_line(const ShelfwiseApp& app, const std::string& line) {
    const auto lines = shown_lines(app);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// An unset property yields an empty string, so a missing colour shows up as a failed comparison.
// The object itself must not be null.
std::string prop(QObject* o, const char* name) {
    return o->property(name).toString().toStdString();
}

class WindowTest : public ::testing::Test {
protected:
    // Set up before the test body and destroyed after it, so it outlasts the windows, which are
    // locals of the tests.
    TempDataFolder folder;
};

// Without a configuration file the default library is in place but has no card to run with, hence
// code 0, a disabled run button and the request to add a user.
TEST_F(WindowTest, FirstStartShowsCodeZeroForTheDefaultLibrary) {
    WindowUnderTest w;
    ShelfwiseApp& app = *w.app;
    EXPECT_EQ(app.windowTitle().toStdString(), "図書館データ連携ツール (Shelfwise v1.2.1)");
    EXPECT_EQ(app.tabview->count(), 4);
    EXPECT_EQ(app.tabview->tabText(0).toStdString(), "実行");
    EXPECT_EQ(app.tabview->currentIndex(), 0);
    EXPECT_EQ(app._get_system_status_code(), 0);
    EXPECT_EQ(app.findChild<QLabel*>("status_label")->text().toStdString(),
              "登録ユーザーを追加し、接続確認を行ってください ／ 対象：My図書館");
    EXPECT_FALSE(app.run_tab().execute_button->isEnabled());
    EXPECT_EQ(prop(app.findChild<QFrame*>("status_badge"), "border_color"), "#f39c12");
    EXPECT_FALSE(app.is_initializing());
    // A missing file is a valid (default) configuration: the loaded line follows once the loop runs.
    QTRY_VERIFY_WITH_TIMEOUT(has_line(app, "設定ファイルを正常に読み込みました。"), 3000);
}

// Code 0 means that address or cards are missing, 1 an address with another scheme, 2 a card not
// confirmed, 9 ready. Only 9 enables the run button.
TEST_F(WindowTest, StatusCodesAndTheirDisplays) {
    struct Case {
        const char* name;
        std::string url;
        Config users;
        int code;
        std::string message, symbol, color, symbol_bg, border;
        bool enabled;
    };
    const std::string url = "https://opac.example.lg.jp/licsxp-opac/OpacInitLoginAction.do";
    const Config ok = card("1000200030", "verified", "success");
    // Blank text counts as no address. One unverified card beside a good one is enough for code 2,
    // and so is a verified card whose last result is a failure. The last case is ready because
    // blanks around the address are ignored and a leading http suffices, without ://.
    const std::vector<Case> cases = {
        {"no url",
         "  ",
         Config::array({ok}),
         0,
         "登録ユーザーを追加し、接続確認を行ってください",
         "!",
         "#dc2626",
         "#fee2e2",
         "#f39c12",
         false},
        {"no cards",
         url,
         Config::array(),
         0,
         "登録ユーザーを追加し、接続確認を行ってください",
         "!",
         "#dc2626",
         "#fee2e2",
         "#f39c12",
         false},
        {"other scheme",
         "ftp://opac.example/",
         Config::array({ok}),
         1,
         "図書館URLが不正です",
         "!",
         "#dc2626",
         "#fee2e2",
         "#f39c12",
         false},
        {"untested card",
         url,
         Config::array({ok, card("1000200047", "unverified", nullptr)}),
         2,
         "登録ユーザーの接続確認を行ってください",
         "!",
         "#dc2626",
         "#fee2e2",
         "#f39c12",
         false},
        {"verified but failed last",
         url,
         Config::array({card("1000200047", "verified", "failed")}),
         2,
         "登録ユーザーの接続確認を行ってください",
         "!",
         "#dc2626",
         "#fee2e2",
         "#f39c12",
         false},
        {"ready", url, Config::array({ok}), 9, "システムの状態：準備完了", "●", "#4CAF50", "#dcfce7", "#e0e0e0", true},
        {"http prefix only",
         " httpopac ",
         Config::array({ok}),
         9,
         "システムの状態：準備完了",
         "●",
         "#4CAF50",
         "#dcfce7",
         "#e0e0e0",
         true},
    };
    WindowUnderTest w;
    ShelfwiseApp& app = *w.app;
    app.context().config["library_name"] = "デモ市立図書館";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.context().config["target_url"] = c.url;
        app.context().config["users"] = c.users;
        // The configuration was changed directly, so without this call the labels would still show
        // the previous case.
        app.refresh_ui_by_status();
        EXPECT_EQ(app._get_system_status_code(), c.code);
        EXPECT_EQ(app.findChild<QLabel*>("status_label")->text().toStdString(), c.message + " ／ 対象：デモ市立図書館");
        EXPECT_EQ(app.findChild<QLabel*>("status_icon")->text().toStdString(), c.symbol);
        EXPECT_EQ(prop(app.findChild<QLabel*>("status_icon"), "fg"), c.color);
        EXPECT_EQ(prop(app.findChild<QLabel*>("status_icon"), "bg"), c.symbol_bg);
        EXPECT_EQ(prop(app.findChild<QFrame*>("status_badge"), "border_color"), c.border);
        EXPECT_EQ(app.run_tab().execute_button->isEnabled(), c.enabled);
        EXPECT_EQ(app.run_tab().execute_button->property("ready").toBool(), c.enabled);

        // Another thread (the mail monitor) reads the code published by the last refresh.
        int from_thread = -1;
        std::thread([&] { from_thread = app._get_system_status_code(); }).join();
        EXPECT_EQ(from_thread, c.code);
    }
}

// The label takes a new colour only together with a new text. The second call brings the same text
// in green, so the label stays red while the icon turns green; the third call changes the text and
// the label follows.
TEST_F(WindowTest, StatusDisplayKeepsTheColourOfAnEqualTextAndMapsSymbolBackgrounds) {
    WindowUnderTest w;
    ShelfwiseApp& app = *w.app;
    app._set_status_display("同じ文", "!", "#dc2626");
    app._set_status_display("同じ文", "●", "#4CAF50");
    EXPECT_EQ(prop(app.findChild<QLabel*>("status_label"), "fg"), "#dc2626") << "an equal text keeps its colour";
    EXPECT_EQ(prop(app.findChild<QLabel*>("status_icon"), "fg"), "#4CAF50") << "the symbol follows every call";
    app._set_status_display("違う文", "●", "#4CAF50");
    EXPECT_EQ(prop(app.findChild<QLabel*>("status_label"), "fg"), "#4CAF50");

    // Each pair is a symbol colour and the background chosen for it. Two greens, two oranges and
    // two reds have a tint of their own; other values, even the name orange or the green #00E676,
    // get the neutral #f1f5f9.
    const std::vector<std::pair<std::string, std::string>> backgrounds = {{"#4CAF50", "#dcfce7"},
                                                                          {"#16a34a", "#dcfce7"},
                                                                          {"#f97316", "#ffedd5"},
                                                                          {"#ff9800", "#ffedd5"},
                                                                          {"#dc2626", "#fee2e2"},
                                                                          {"#e74c3c", "#fee2e2"},
                                                                          {"orange", "#f1f5f9"},
                                                                          {"#00E676", "#f1f5f9"}};
    for (const auto& [color, bg] : backgrounds) {
        app._set_status_display("x", "!", color);
        EXPECT_EQ(prop(app.findChild<QLabel*>("status_icon"), "bg"), bg) << color;
    }
}

TEST_F(WindowTest, LibrarySuffixRule) {
    WindowUnderTest w;
    ShelfwiseApp& app = *w.app;
    app.context().config["library_name"] = "B図書館";
    EXPECT_EQ(app._status_message_with_library("  処理中...  "), "処理中... ／ 対象：B図書館");
    // An old suffix is replaced, not extended, so a message may pass through this function twice.
    EXPECT_EQ(app._status_message_with_library("処理中... ／ 対象：A図書館"), "処理中... ／ 対象：B図書館");
    // The cut is made at the first separator: A and C both disappear, along with the blanks before
    // it.
    EXPECT_EQ(app._status_message_with_library("文  ／ 対象：A ／ 対象：C"), "文 ／ 対象：B図書館");
    // A half-width solidus or colon is not the separator.
    EXPECT_EQ(app._status_message_with_library("文 / 対象:A"), "文 / 対象:A ／ 対象：B図書館");
    app.context().config["library_name"] = "";
    EXPECT_EQ(app._current_library_display_name(), "図書館未選択");
    EXPECT_EQ(app._status_message_with_library("x"), "x ／ 対象：図書館未選択");
}

TEST_F(WindowTest, ProcessingStateLocksTheControlsAndLeavesByTheStatus) {
    WindowUnderTest w;
    ShelfwiseApp& app = *w.app;
    // Object names of the settings controls that a run locks. The same list serves the lock check
    // and the unlock check, so a name added here is tested both ways.
    const char* settings[] = {"library_name_combo",
                              "target_url_entry",
                              "add_library_button",
                              "update_library_button",
                              "delete_library_button",
                              "card_number_entry",
                              "password_entry",
                              "show_password_button",
                              "add_user_button",
                              "update_user_button",
                              "delete_user_button",
                              "move_user_up_button",
                              "move_user_down_button",
                              "library_monitor_switch",
                              "subject_keyword_entry",
                              "wait_time_entry",
                              "gmail_id_entry",
                              "gmail_password_entry",
                              "show_gmail_password_button",
                              "send_result_email_switch",
                              "result_email_entry",
                              "test_all_button",
                              "save_user_button",
                              "save_email_button",
                              "test_email_button"};
    // Starts from a fully ready state, so the run button is enabled and its lock during the run is
    // a real change.
    app.context().config["library_name"] = "デモ";
    app.context().config["target_url"] = "https://opac.example/licsxp-opac/";
    app.context().config["users"] = Config::array({card("1000200030", "verified", "success")});
    app.refresh_ui_by_status();
    const QString ready_colour = app.run_tab().execute_button->property("ready").toString();

    app.runs().set_processing(true);
    EXPECT_TRUE(app.runs().is_running());
    for (const char* name : settings) {
        auto* widget = app.findChild<QWidget*>(name);
        // Stops the test on a name the window does not have, because the next line dereferences
        // the pointer. The unlock loop below relies on this check having passed.
        ASSERT_NE(widget, nullptr) << name;
        EXPECT_FALSE(widget->isEnabled()) << name;
    }
    EXPECT_FALSE(app.run_tab().execute_button->isEnabled());
    EXPECT_FALSE(app.run_tab().open_excel_button->isEnabled());
    EXPECT_FALSE(app.run_tab().execute_candidate_button->isEnabled());
    EXPECT_EQ(app.run_tab().execute_button->property("ready").toString(), ready_colour) << "colours are left alone";
    EXPECT_EQ(app.findChild<QLabel*>("status_label")->text().toStdString(), "処理中... ／ 対象：デモ");
    EXPECT_TRUE(app.findChild<QWidget*>("user_listbox")->isEnabled());
    EXPECT_TRUE(app.tabview->isEnabled());

    // Leaving with a card untested: everything unlocks but the run button, which the status
    // refresh disables again.
    app.context().config["users"][0]["connection_status"] = "unverified";
    app.runs().set_processing(false);
    EXPECT_FALSE(app.runs().is_running());
    for (const char* name : settings)
        EXPECT_TRUE(app.findChild<QWidget*>(name)->isEnabled()) << name;
    EXPECT_FALSE(app.run_tab().execute_button->isEnabled());
    // These two buttons do not depend on the status code: they come back although code 2 keeps the
    // run button off.
    EXPECT_TRUE(app.run_tab().open_excel_button->isEnabled());
    EXPECT_TRUE(app.run_tab().execute_candidate_button->isEnabled());
    EXPECT_EQ(app.findChild<QLabel*>("status_label")->text().toStdString(),
              "登録ユーザーの接続確認を行ってください ／ 対象：デモ");

    // A name the window does not have is ignored.
    app._set_widget_state_if_exists("no_such_control", "disabled");
}

TEST_F(WindowTest, LogFromSeveralThreadsKeepsCallOrder) {
    WindowUnderTest w;
    ShelfwiseApp& app = *w.app;
    // The loaded line arrives late, from the event loop. Counting before it is shown would let it
    // slip in among the test lines and spoil the total.
    QTRY_VERIFY_WITH_TIMEOUT(has_line(app, "設定ファイルを正常に読み込みました。"), 3000);
    const std::size_t before = shown_lines(app).size();

    // 4 times 150 lines from the threads and 20 from the window thread make 620. With the few
    // start-up lines that stays below the area's limit of 2000, so nothing is pushed out and the
    // offset in before stays right.
    constexpr int THREADS = 4, LINES = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&app, t] {
            for (int i = 0; i < LINES; ++i)
                app._log("スレッド" + std::to_string(t) + " 行" + std::to_string(i));
        });
    // The window thread logs as well while it empties the event queue, so its lines mix with those
    // of the other threads.
    for (int i = 0; i < 20; ++i) {
        app._log("窓 行" + std::to_string(i));
        QCoreApplication::processEvents();
    }
    for (auto& th : threads)
        th.join();
    // The threads have ended, but their last lines may still wait in the queue.
    QCoreApplication::processEvents();

    std::vector<std::string> lines = shown_lines(app);
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(THREADS * LINES + 20));

    // The area shows exactly the order in which the calls were made, which the debug log (written
    // by the calling thread inside the same lock) records.
    std::ifstream debug(get_debug_log_path());
    std::vector<std::string> logged;
    for (std::string l; std::getline(debug, l);) {
        // UI_LOG and its blank are 7 characters, so the logged text begins at pos + 7. Searching
        // for the two test texts from the marker on leaves out the start-up lines.
        const auto pos = l.find("UI_LOG ");
        if (pos != std::string::npos &&
            (l.find("スレッド", pos) != std::string::npos || l.find("窓 行", pos) != std::string::npos))
            logged.push_back(l.substr(pos + 7));
    }
    EXPECT_EQ(lines, logged);
    // And within one thread, its own order.
    for (int t = 0; t < THREADS; ++t) {
        // The number expected next from this thread. A lost, doubled or swapped line breaks the
        // comparison, and a missing tail is caught by the final count of 150.
        int next = 0;
        const std::string prefix = "スレッド" + std::to_string(t) + " 行";
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) {
                EXPECT_EQ(l, prefix + std::to_string(next++));
            }
        EXPECT_EQ(next, LINES);
    }
}

QColor colour_at(const QTextDocument* doc, int position) {
    // QTextCursor wants a non-const document, hence the cast; the cursor only moves and reads, so
    // the document stays unchanged.
    QTextCursor c(const_cast<QTextDocument*>(doc));
    c.setPosition(position + 1); // the format of the character before the cursor
    return c.charFormat().foreground().color();
}

TEST_F(WindowTest, LogAreaClassesGreenCountsAndLineCap) {
    WindowUnderTest w;
    ShelfwiseApp& app = *w.app;
    QCoreApplication::processEvents();
    app._log("予約結果: 成功 2冊, 失敗 1冊");
    app._log("[WARN] 注意する行");
    const QTextDocument* doc = app.run_tab().log_text->document();
    // Each block break becomes one newline here, so an index in this text is also a position in
    // the document.
    const QString all = app.run_tab().log_text->toPlainText();
    const int success = static_cast<int>(all.indexOf("成功 2冊"));
    const int failure = static_cast<int>(all.indexOf("失敗 1冊"));
    const int warning = static_cast<int>(all.indexOf("注意する行"));
    ASSERT_GE(success, 0);
    EXPECT_EQ(colour_at(doc, success), QColor("#15803d"));
    // Offset 3 is the digit 2, after two characters and a blank: the count is green together with
    // its word.
    EXPECT_EQ(colour_at(doc, success + 3), QColor("#15803d"));
    EXPECT_EQ(colour_at(doc, failure), QColor("#b91c1c")) << "the rest of an error summary stays red";
    EXPECT_EQ(colour_at(doc, warning), QColor("#b45309"));

    // The 2001st shown line removes the oldest one; hidden lines do not count.
    for (int i = 0; i < RunTab::MAX_LOG_LINES + 1; ++i) {
        app._log("行 " + std::to_string(i));
        app._log("[DEBUG] 隠れる行");
    }
    EXPECT_EQ(app.run_tab().log_text->line_count(), RunTab::MAX_LOG_LINES);
    const auto lines = shown_lines(app);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(RunTab::MAX_LOG_LINES));
    EXPECT_EQ(lines.front(), "行 1");
    EXPECT_EQ(lines.back(), "行 2000");
}

TEST_F(WindowTest, LogAreaIsReadOnlyButCopiable) {
    WindowUnderTest w;
    ShelfwiseApp& app = *w.app;
    app.show();
    app._log("消えない行");
    const QString before = app.run_tab().log_text->toPlainText();
    app.run_tab().log_text->setFocus();
    // With everything selected, a single editing key that got through would wipe or replace the
    // whole text, so the comparison with before would notice it.
    app.run_tab().log_text->selectAll();
    QGuiApplication::clipboard()->setText("貼り付け");
    for (auto [key, mods] :
         std::vector<std::pair<int, Qt::KeyboardModifiers>>{{Qt::Key_Delete, Qt::NoModifier},
                                                            {Qt::Key_Backspace, Qt::NoModifier},
                                                            {Qt::Key_X, Qt::ControlModifier},
                                                            {Qt::Key_V, Qt::ControlModifier},
                                                            {Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier},
                                                            {Qt::Key_A, Qt::NoModifier}})
        QTest::keyClick(app.run_tab().log_text, static_cast<Qt::Key>(key), mods);
    app.run_tab().log_text->paste();
    EXPECT_EQ(app.run_tab().log_text->toPlainText(), before);

    // The keys may have changed the selection, so it is made again before copying.
    app.run_tab().log_text->selectAll();
    QTest::keyClick(app.run_tab().log_text, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains("消えない行"));
}

TEST_F(WindowTest, CloseAsksAboutUnsavedSettings) {
    struct Case {
        bool dirty;
        std::optional<Answer> answer;
        bool closes;
    };
    for (const Case& c : std::vector<Case>{{false, std::nullopt, true},
                                           {true, Answer::CANCEL, false},
                                           {true, Answer::NO, true},
                                           {true, Answer::YES, true}}) {
        // A new window for each pass, but over the same data folder. The YES case, which answers
        // that the settings be saved, comes last, so no later pass can start from its result.
        WindowUnderTest w;
        ShelfwiseApp& app = *w.app;
        if (c.dirty)
            app.settings().mark_dirty();
        // Queued before close(), which asks the question and needs the answer before it returns.
        if (c.answer)
            w.dialogs->answers.push_back(*c.answer);
        app.show();
        EXPECT_EQ(app.close(), c.closes);
        if (c.dirty) {
            ASSERT_EQ(w.dialogs->shown.size(), 1u);
            EXPECT_EQ(w.dialogs->shown[0].kind, "yes_no_cancel");
            EXPECT_EQ(w.dialogs->shown[0].title, "確認");
            EXPECT_EQ(w.dialogs->shown[0].text, "設定が保存されていません。\n保存して終了しますか？");
        } else {
            EXPECT_TRUE(w.dialogs->shown.empty());
        }
        // The log can still be read after closing, because w owns the window until the end of the
        // pass.
        const auto lines = shown_lines(app);
        const bool logged_close =
            std::find(lines.begin(), lines.end(), "アプリケーションを終了しています...") != lines.end();
        EXPECT_EQ(logged_close, c.closes);
        if (c.closes) {
            EXPECT_EQ(lines.back(), "ウィンドウを閉じています...");
        } else {
            EXPECT_TRUE(app.isVisible()) << "cancel keeps the window";
        }
        if (c.answer == Answer::CANCEL) {
            EXPECT_TRUE(app.settings().is_dirty()) << "cancel keeps the changes";
        }
    }
}

TEST_F(WindowTest, ScreenshotsOfEveryTab) {
    WindowUnderTest w;
    ShelfwiseApp& app = *w.app;
    app.show();
    QTest::qWait(50);
    // Listed in tab order, since one index picks both the tab and the file name.
    const char* names[] = {"tab_run_start", "tab_library", "tab_mail", "tab_other"};
    for (int i = 0; i < 4; ++i) {
        app.tabview->setCurrentIndex(i);
        // Lets the newly selected page be laid out before its picture is taken.
        QCoreApplication::processEvents();
        EXPECT_TRUE(std::filesystem::exists(testing::save_screenshot(app, names[i])));
    }
}

} // namespace
} // namespace shelfwise::app

namespace shelfwise::app {
namespace {

// The product's message boxes over the main window, read while they are open: the whole title
// fits, and the buttons are drawn with a frame (their edge stands apart from their face).
TEST_F(WindowTest, MessageBoxesHoldTheirTitleAndFramedButtons) {
    testing::WindowUnderTest main;
    main.app->show();
    const auto dialogs = make_message_box_dialogs();
    struct Seen {
        int title_width = 0, box_width = 0;
        std::vector<std::string> framed, unframed;
    } seen;
    // The dialog calls below block until the box is closed, so the checks run from a timer inside
    // the box's own event loop. It is declared after seen and therefore destroyed before the
    // object its callback refers to.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A tick can come before the box is on the screen; it is then left to a later one.
        if (!box || !box->isVisible())
            return;
        seen.title_width = QFontMetrics(box->font()).horizontalAdvance(box->windowTitle());
        seen.box_width = box->width();
        for (QAbstractButton* b : box->buttons()) {
            const QImage face = b->grab().toImage();
            const int y = face.height() / 2;
            // Compares two pixels at mid-height, the outermost left one and one 4 pixels further
            // in. A grey difference above 40 counts as a frame: 120 against 240 does, 230 against
            // 240 does not.
            const bool framed = std::abs(qGray(face.pixel(0, y)) - qGray(face.pixel(4, y))) > 40;
            (framed ? seen.framed : seen.unframed).push_back(b->text().toStdString());
        }
        // The name carries the number of buttons, 1 and then 2, so the second box does not
        // overwrite the picture of the first.
        testing::save_screenshot(*box, "message_box_" + std::to_string(seen.framed.size() + seen.unframed.size()));
        // Ends the blocking dialog call, which would otherwise never return. It comes last because
        // the box closes with it.
        box->buttons().front()->click();
    });
    poll.start(5);
    dialogs->show_info(main.app.get(), "予約取消の結果", "星屑の庭 5: 取消済");
    EXPECT_GT(seen.box_width, seen.title_width) << "the title is cut";
    EXPECT_EQ(seen.framed, std::vector<std::string>{"OK"});
    // Clears the findings of the first box; its OK button would otherwise make three framed
    // buttons below.
    seen = {};
    dialogs->ask_yes_no(main.app.get(), "確認", "続けますか？");
    // The streamed text is evaluated only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(seen.unframed.empty()) << seen.unframed.front();
    EXPECT_EQ(seen.framed.size(), 2u);
}

} // namespace
} // namespace shelfwise::app
