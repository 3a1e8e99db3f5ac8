// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the person-level window tests share: they find controls by objectName, as a person finds
// them by sight, and act on them only with mouse clicks and key presses; they wait for what a
// person would wait to see (QTRY_*), never for a fixed time.

#include "manager_test_support.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <deque>
#include <functional>
#include <httplib.h>
#include <memory>
#include <string>

#include <app/cell_color_tree.h>
#include <site/browser_launcher.h>
#include <site/scraper.h>

namespace shelfwise::app::person {

// The visible top-level window of that objectName, or null.
inline QWidget* window_named(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

// The control of that objectName inside root, or null.
template <class W = QWidget> W* control(QWidget* root, const char* name) {
    return root ? root->findChild<W*>(name) : nullptr;
}

// A left click at a point of the control, delivered through its top-level window as the window
// system delivers a person's click: a window blocked by a modal one does not get it, and the
// control must be the one under the point. (QTest's clicks on a widget reach it however it is
// covered or blocked.)
inline void click_at(QWidget* w, QPoint pos) {
    ASSERT_NE(w, nullptr);
    QWidget* top = w->window();
    ASSERT_NE(top->windowHandle(), nullptr) << w->objectName().toStdString() << " is in no shown window";
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, w->mapTo(top, pos));
}
inline void click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    click_at(w, w->rect().center());
}

// A click on the tab of that label.
inline void click_tab(QTabWidget* tabs, const std::string& label) {
    ASSERT_NE(tabs, nullptr);
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i).toStdString() == label) {
            click_at(tabs->tabBar(), tabs->tabBar()->tabRect(i).center());
            return;
        }
    }
    ADD_FAILURE() << "no tab " << label;
}

// Key presses go to the focused control of the active window, as a person's do.
inline void key(QWidget* any_in_window, Qt::Key k, Qt::KeyboardModifiers modifiers = {}) {
    ASSERT_NE(any_in_window, nullptr);
    QTest::keyClick(any_in_window->window()->windowHandle(), k, modifiers);
}
// A click into the entry, its text selected and replaced by typing.
inline void type_into(QWidget* w, const std::string& text) {
    ASSERT_NE(w, nullptr);
    click(w);
    QWindow* window = w->window()->windowHandle();
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_Delete);
    for (const QChar c : QString::fromStdString(text))
        QTest::sendKeyEvent(QTest::KeyAction::Click, window, Qt::Key_unknown, QString(c), {});
}

// What the window's title-bar close sends: a close request through the window's handle.
inline void close_by_title_bar(QWidget* window) {
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->windowHandle(), nullptr);
    window->windowHandle()->close();
}

// A click on a cell of a list, found by the text of another column of its row (what a person
// reads to find the row). False when no row shows that text.
inline bool click_cell(CellColorTree* list,
                       const std::string& find_column,
                       const std::string& text,
                       const std::string& click_column) {
    if (!list)
        return false;
    auto* model = list->list_model();
    for (int r = 0; r < model->rowCount(); ++r) {
        const QModelIndex at = model->index(r, model->column_of(find_column));
        if (model->data(at, CellColorModel::ValueRole).toString().toStdString() != text)
            continue;
        const QModelIndex target = model->index(r, model->column_of(click_column));
        list->scrollTo(target);
        click_at(list->viewport(), list->visualRect(target).center());
        return true;
    }
    return false;
}

// Steps run from the event loop as soon as each one's condition holds, in order. A modal
// dialog runs a loop of its own, in which a test's code cannot go on; the steps still run
// there, so a test lays down what it will do in each dialog before the click that opens it.
class Script {
public:
    struct Step {
        std::string what;
        std::function<bool()> ready;
        std::function<void()> act;
    };

    Script() : timer_((testing::qt_app(), nullptr)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }
    Script& then(std::string what, std::function<bool()> ready, std::function<void()> act) {
        steps_.push_back({std::move(what), std::move(ready), std::move(act)});
        return *this;
    }
    // In a dialog of that objectName (the active modal one): act once it shows.
    Script& in_dialog(const std::string& name, std::function<bool(QWidget*)> ready, std::function<void(QWidget*)> act) {
        return then(
            "dialog " + name,
            [name, ready] {
                QWidget* d = QApplication::activeModalWidget();
                return d && d->objectName().toStdString() == name && d->isVisible() && (!ready || ready(d));
            },
            [act] { act(QApplication::activeModalWidget()); });
    }
    bool done() const { return steps_.empty(); }
    std::string waiting_for() const { return steps_.empty() ? std::string() : steps_.front().what; }

private:
    void poll() {
        if (steps_.empty() || !steps_.front().ready())
            return;
        // Taken off first: an act may open a dialog whose own loop runs the next steps.
        Step step = std::move(steps_.front());
        steps_.pop_front();
        step.act();
    }
    QTimer timer_;
    std::deque<Step> steps_;
};

// The tab the main window shows.
inline std::string shown_tab(const QTabWidget* tabs) {
    return tabs->tabText(tabs->currentIndex()).toStdString();
}

inline const std::string CARD_1 = "1000200030";
inline const std::string CARD_2 = "1000200047";

inline AppOptions headless_options() {
    AppOptions options = testing::without_first_run_wizard();
    options.prepare_scraper = [](OPACScraper& scraper) {
        scraper.set_browser_launcher([](bool, int slow_mo_ms) { return launch_browser(true, slow_mo_ms); });
        scraper.set_run_pause([](std::chrono::milliseconds) {});
        scraper.set_reservation_timing(0.1, [](std::chrono::milliseconds) {});
    };
    return options;
}

inline nlohmann::json site_state(const demo_opac::DemoOpacProcess& site) {
    httplib::Client admin("127.0.0.1", site.port());
    const auto reply = admin.Get("/__admin/state");
    return reply ? nlohmann::json::parse(reply->body) : nlohmann::json::object();
}

inline int received(const demo_opac::DemoOpacProcess& site, const std::string& page) {
    return site_state(site)["request_counts"].value(page, 0);
}

inline nlohmann::json card_state(const demo_opac::DemoOpacProcess& site, const std::string& card) {
    const nlohmann::json state = site_state(site);
    for (const auto& c : state.value("cards", nlohmann::json::array()))
        if (c.value("card_number", "") == card)
            return c;
    ADD_FAILURE() << "no card " << card << " in " << state.dump().substr(0, 300);
    return nlohmann::json{{"applications", nlohmann::json::array()}, {"cart_additions", nlohmann::json::array()}};
}

inline bool logged(const ShelfwiseApp& app, const std::string& part) {
    for (const auto& line : testing::shown_lines(app))
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

inline std::string text_of(QWidget* root, const char* name) {
    if (auto* label = control<QLabel>(root, name))
        return label->text().toStdString();
    if (auto* button = control<QPushButton>(root, name))
        return button->text().toStdString();
    return "(no " + std::string(name) + ")";
}

// The site of the manager tests' fixture, with the data folder's cards pointed at it.
struct ManagerSite {
    testing::ManagerData data;
    demo_opac::DemoOpacProcess site;

    ManagerSite() : site(options(data)) {
        ConfigManager store;
        Config config = store.load_config();
        config["target_url"] = site.login_url();
        EXPECT_TRUE(store.save_config(config));
    }
    static demo_opac::DemoOpacOptions options(const testing::ManagerData& data) {
        demo_opac::DemoOpacOptions o;
        o.fixture_path = testing::manager_fixture(data.folder.root()).string();
        return o;
    }
};

// The manager window opened by a click on 予約する, once its first load is shown.
inline QWidget* open_manager_by_click(ShelfwiseApp& app) {
    click(control(&app, "execute_candidate_button"));
    QWidget* manager = nullptr;
    const bool loaded = QTest::qWaitFor(
        [&manager] {
            manager = window_named("library_manager");
            return text_of(manager, "manager_status") == "保存済みのExcel・設定を読み込みました。";
        },
        20000);
    if (manager)
        manager->resize(1240, 720);
    return loaded ? manager : nullptr;
}

// After the manager window went: a tab click switches the main window's tabs and 今すぐ取得
// runs a fetch that signs both cards in at the site.
inline void main_window_takes_input(ShelfwiseApp& app, const demo_opac::DemoOpacProcess& site) {
    auto* tabs = control<QTabWidget>(&app, "tabview");
    click_tab(tabs, "その他");
    QTRY_COMPARE_WITH_TIMEOUT(shown_tab(tabs), std::string("その他"), 5000);
    click_tab(tabs, "実行");
    QTRY_COMPARE_WITH_TIMEOUT(shown_tab(tabs), std::string("実行"), 5000);
    auto* fetch = control<QPushButton>(&app, "execute_button");
    QTRY_VERIFY_WITH_TIMEOUT(fetch->isEnabled(), 5000);
    const int before = received(site, "login_submit");
    click(fetch);
    EXPECT_FALSE(fetch->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(fetch->isEnabled(), 120000);
    EXPECT_EQ(received(site, "login_submit"), before + 2);
}

} // namespace shelfwise::app::person
