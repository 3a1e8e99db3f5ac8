// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The log area of the 実行 tab: read-only for the user (selecting and copying work; typing,
// deleting, cutting and pasting are swallowed), lines drawn in their display class, success
// counts of result lines in green, and only the newest lines kept.

#include <QPlainTextEdit>
#include <string>

namespace shelfwise::app {

class LogView : public QPlainTextEdit {
public:
    explicit LogView(int max_lines, QWidget* parent = nullptr);

    // Appends one finished line (it ends with a line break) in a display class ("" for none),
    // greens the success counts of a result line, trims to the newest max_lines lines and
    // scrolls to the end.
    void insert_display_log(const std::string& line, const std::string& tag);
    // Appends without any class, the fallback when a classed insertion failed.
    void insert_plain(const std::string& line);
    void scroll_to_end();

    // Complete lines held (every insertion adds exactly one).
    int line_count() const;

    // The character format of a display class, as drawn.
    QTextCharFormat format_for(const std::string& tag) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void trim_to_max_lines();

    int max_lines_;
};

} // namespace shelfwise::app
