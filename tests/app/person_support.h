#pragma once

// What the person-level window tests share: they find controls by objectName, as a person finds
// them by sight, and act on them only with mouse clicks and key presses; they wait for what a
// person would wait to see (QTRY_*), never for a fixed time.

#include "app_test_support.h"

#include <QApplication>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <app/cell_color_tree.h>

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

} // namespace shelfwise::app::person
