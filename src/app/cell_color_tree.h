// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// CellColorTree: the multi-column list of the manager window. A QTreeView over a flat table
// model whose data() answers per cell: text, text colour (a cell's own appearance, else its
// row's colour) and font. The view draws the coloured cells itself, so selection, scrolling and
// clicks on them stay the view's own. The optional pick column shows a drawn check box that
// follows the row's pick value ("☑" ticked, anything else not).

#include <QAbstractTableModel>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QString>
#include <QTreeView>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <manager/library_catalog.h>

namespace shelfwise::app {

struct ListColumn {
    std::string key;     // "pick", "title", ...
    std::string heading; // as shown
    int width = 100;
};

struct ListRow {
    QString id;                                    // the row's index in its list, as text
    std::vector<QString> values;                   // one per column
    QColor color{Qt::black};                       // row text colour (tag)
    std::map<int, catalog::CellAppearance> styles; // column index to a cell's own appearance
};

class CellColorModel : public QAbstractTableModel {
public:
    // The raw text of a cell, the pick column's "☑" / "□" included.
    static constexpr int ValueRole = Qt::UserRole + 1;
    // True for a ticked pick cell.
    static constexpr int CheckedRole = Qt::UserRole + 2;

    CellColorModel(std::vector<ListColumn> columns, QFont base_font, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void set_rows(std::vector<ListRow> rows);
    void append(ListRow row);
    // Sets one cell by row id and column key; false when either is unknown.
    bool set(const QString& id, const std::string& column_key, const QString& value);
    void set_row_color(const QString& id, const QColor& color);
    void set_cell_style(const QString& id, const std::string& column_key, const catalog::CellAppearance& style);

    const std::vector<ListColumn>& columns() const { return columns_; }
    const std::vector<ListRow>& rows() const { return rows_; }
    int column_of(const std::string& key) const; // -1 when absent
    int row_of(const QString& id) const;         // -1 when absent
    void set_pick_column(int column) { pick_column_ = column; }
    void set_heading(int column, const std::string& heading);
    int pick_column() const { return pick_column_; }

private:
    QFont font_for(const catalog::CellAppearance& style) const;

    std::vector<ListColumn> columns_;
    std::vector<ListRow> rows_;
    QHash<QString, int> index_;
    QFont base_font_;
    QFont bold_header_;
    int pick_column_ = -1;
};

class CellColorTree : public QTreeView {
public:
    // base_font: the list's font (Meiryo 10); rows are 25 pixels high and headings bold.
    CellColorTree(std::vector<ListColumn> columns, const QFont& base_font, QWidget* parent = nullptr);

    // Shows the pick column (which must be the first column) as a centred check box with the
    // given heading and width, minimum 40, no stretch.
    void enable_checks(const std::string& heading, int width);

    void set_rows(std::vector<ListRow> rows) { model_->set_rows(std::move(rows)); }
    void insert(ListRow row) { model_->append(std::move(row)); }
    bool set(const QString& id, const std::string& column_key, const QString& value) {
        return model_->set(id, column_key, value);
    }
    CellColorModel* list_model() const { return model_; }
    int row_count() const { return model_->rowCount(); }

    // The row ids of the selection, in list order, and the focused (or first selected) one.
    std::vector<QString> selected_ids() const;
    std::optional<QString> focused_id() const;

    // A tick asked for on a row: a click in the pick column, or the space key.
    std::function<void(const QString& id)> on_toggle;

    // The check-box pictures (20 x 20): a frame, and the frame with a tick.
    static QPixmap check_image(bool checked);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    CellColorModel* model_;
};

} // namespace shelfwise::app
