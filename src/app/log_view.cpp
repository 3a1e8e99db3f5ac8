// SPDX-License-Identifier: GPL-3.0-or-later
#include "log_view.h"

#include <service/log_format.h>

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace shelfwise::app {

// Lines are appended at the end of the document through separate cursors, so the user's own
// selection is neither used nor overwritten. Each insertion then trims the oldest lines and
// scrolls down, in that order. The key, paste and menu handlers keep user editing out, while the
// program's own insertions work on the document directly and are not held back by the read-only
// mode.
LogView::LogView(int max_lines, QWidget* parent) : QPlainTextEdit(parent), max_lines_(max_lines) {
    setObjectName("log_text");
    setReadOnly(true);
    // setReadOnly() chooses interaction flags of its own, so these must be set after it to keep
    // selection by keyboard.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // With undo on, inserted and trimmed lines would live on in the undo history, and memory would
    // grow despite the line limit.
    setUndoRedoEnabled(false);
    setMinimumHeight(350);
    setCursorWidth(0); // nothing can be typed here, so no caret is drawn
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont f("Meiryo");
    f.setPixelSize(12);
    setFont(f);
}

QTextCharFormat LogView::format_for(const std::string& tag) const {
    QTextCharFormat fmt;
    QFont f("Meiryo");
    f.setPixelSize(12);
    if (tag == LOG_SUCCESS) {
        fmt.setForeground(QColor("#15803d"));
        f.setBold(true);
    } else if (tag == LOG_WARNING) {
        fmt.setForeground(QColor("#b45309"));
        f.setBold(true);
    } else if (tag == LOG_OVERDUE) {
        // The same red as an error; the larger font sets the two apart.
        fmt.setForeground(QColor("#b91c1c"));
        f.setPixelSize(15);
        f.setBold(true);
    } else if (tag == LOG_ERROR) {
        fmt.setForeground(QColor("#b91c1c"));
        f.setBold(true);
    } else {
        // "today" and lines without a class: the area's own colour and font.
        fmt.setForeground(QColor("#111827"));
    }
    fmt.setFont(f);
    return fmt;
}

void LogView::insert_display_log(const std::string& line, const std::string& tag) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // Taken before the insertion, since the success ranges count from the start of the line.
    const int start = cursor.position();
    cursor.insertText(QString::fromStdString(line), format_for(tag));

    // Success counts inside a summary stay green whatever colour the rest of the line has.
    const auto ranges = success_count_ranges(line);
    if (!ranges.empty()) {
        const QTextCharFormat green = format_for(std::string(LOG_SUCCESS));
        for (const auto& [from, to] : ranges) {
            // The ranges are byte offsets into UTF-8, while the document counts UTF-16 units, so
            // the text before each offset is converted and measured. For "成功2" the range 6 to 7
            // becomes start + 2 to start + 3.
            const int a = start + static_cast<int>(QString::fromUtf8(line.data(), static_cast<qsizetype>(from)).size());
            const int b = start + static_cast<int>(QString::fromUtf8(line.data(), static_cast<qsizetype>(to)).size());
            QTextCursor span(document());
            span.setPosition(a);
            span.setPosition(b, QTextCursor::KeepAnchor);
            // This replaces the whole format, so a count inside a larger overdue line also takes
            // the success font size.
            span.setCharFormat(green);
        }
    }
    // Trimming comes after the colouring because removing lines at the top shifts every position
    // worked out from start.
    trim_to_max_lines();
    scroll_to_end();
}

void LogView::insert_plain(const std::string& line) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString::fromStdString(line));
    trim_to_max_lines();
    scroll_to_end();
}

void LogView::scroll_to_end() {
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

int LogView::line_count() const {
    // Every line ends with a line break, so the document's last block is the empty one after it.
    const int blocks = document()->blockCount();
    // Two finished lines make three blocks and count as 2; an empty document has one empty block
    // and counts as 0.
    return document()->lastBlock().text().isEmpty() ? blocks - 1 : blocks;
}

void LogView::trim_to_max_lines() {
    const int excess = line_count() - max_lines_;
    if (excess <= 0)
        return;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::Start);
    // With a limit of 3 and five lines held, excess is 2: the selection runs from the top to the
    // start of the third line, so the line breaks go too.
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, excess);
    cursor.removeSelectedText();
}

void LogView::keyPressEvent(QKeyEvent* event) {
    const bool editing =
        event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete || event->matches(QKeySequence::Cut) ||
        event->matches(QKeySequence::Paste) ||
        ((event->modifiers() & Qt::ControlModifier) && (event->key() == Qt::Key_X || event->key() == Qt::Key_V));
    if (editing) {
        // Accepting the event ends it here; an ignored key would travel on to the parent widget.
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void LogView::insertFromMimeData(const QMimeData*) {}

// Refusing every kind of data also makes the area turn down text dragged onto it.
bool LogView::canInsertFromMimeData(const QMimeData*) const {
    return false;
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
    // Copy and select-all only: the standard menu of a read-only area already offers no editing.
    QMenu* menu = createStandardContextMenu();
    // exec() returns only once the menu is closed, so the menu, which belongs to the caller, can
    // be deleted right after.
    menu->exec(event->globalPos());
    delete menu;
}

} // namespace shelfwise::app
