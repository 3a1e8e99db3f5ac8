#pragma once

// What the person-level window tests share: they find controls by objectName, as a person finds
// them by sight, and act on them only with mouse clicks and key presses; they wait for what a
// person would wait to see (QTRY_*), never for a fixed time.

#include "app_test_support.h"

#include <QApplication>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QWindow>
#include <string>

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

// The tab the main window shows.
inline std::string shown_tab(const QTabWidget* tabs) {
    return tabs->tabText(tabs->currentIndex()).toStdString();
}

} // namespace shelfwise::app::person
