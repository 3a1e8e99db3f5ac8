// SPDX-License-Identifier: GPL-3.0-or-later
#include "cell_color_tree.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include <app/ui_style.h>

namespace shelfwise::app {
namespace {

constexpr int ROW_HEIGHT = 25;
constexpr int MIN_COLUMN_WIDTH = 40;
const QString CHECKED_MARK = QStringLiteral("☑");

// Rows of 25 pixels; the pick column draws its check box picture centred in place of the text.
class ListDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The width stays the base class's; only the height is fixed. It must not depend on the index,
    // since the view measures one row and uses that height for all.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(ROW_HEIGHT);
        return size;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The cast is unchecked, so this delegate fits only a view that sits directly on a
        // CellColorModel; a proxy model in between would break it.
        const auto* model = static_cast<const CellColorModel*>(index.model());
        if (index.column() != model->pick_column()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem plain = option;
        initStyleOption(&plain, index);
        plain.text.clear();
        QStyledItemDelegate::paint(painter, plain, QModelIndex());
        const QPixmap image = CellColorTree::check_image(index.data(CellColorModel::CheckedRole).toBool());
        // The device-independent size keeps the sum in logical pixels on scaled screens. In a cell
        // 40 wide and 25 high the 20 x 20 picture lands 10 from the left and 2 from the top.
        const QRect box =
            QStyle::alignedRect(option.direction, Qt::AlignCenter, image.deviceIndependentSize().toSize(), option.rect);
        painter->drawPixmap(box, image);
    }
};

} // namespace

// --- model ----------------------------------------------------------------------------------------

CellColorModel::CellColorModel(std::vector<ListColumn> columns, QFont base_font, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)), base_font_(std::move(base_font)) {
    // Built from the member, because the parameter has already been moved from.
    bold_header_ = base_font_;
    bold_header_.setBold(true);
}

// A valid parent is a cell, and cells have no children; the 0 is what keeps the tree view flat.
int CellColorModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CellColorModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QFont CellColorModel::font_for(const catalog::CellAppearance& style) const {
    // The catalogue's sizes are points, as in the spreadsheet.
    QFont f = style.font_family == "Meiryo" ? ui_font(0, style.bold) : QFont(QString::fromStdString(style.font_family));
    // Both branches get their weight and size here, so the 0 handed to ui_font does not decide the
    // final size.
    f.setBold(style.bold);
    f.setPointSize(style.font_size);
    return f;
}

QVariant CellColorModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const ListRow& row = rows_[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    // A row may hold fewer values than there are columns: the missing cells read as empty text,
    // and a missing pick cell as unticked.
    const QString value =
        column < static_cast<int>(row.values.size()) ? row.values[static_cast<std::size_t>(column)] : QString();
    switch (role) {
    case Qt::DisplayRole:
        return column == pick_column_ ? QVariant() : QVariant(value);
    case Qt::ToolTipRole:
        // Text of 39 characters gets no tip and text of 40 does; a tip stops after 2000
        // characters.
        return column == pick_column_ || value.size() < 40 ? QVariant() : QVariant(value.left(2000));
    case ValueRole:
        return value;
    case CheckedRole:
        return value == CHECKED_MARK;
    case Qt::ForegroundRole: {
        // A cell with its own appearance ignores the row's colour, so set_row_color does not show
        // on it.
        if (const auto it = row.styles.find(column); it != row.styles.end())
            return QColor(QString::fromStdString(it->second.color));
        return row.color;
    }
    case Qt::FontRole: {
        if (const auto it = row.styles.find(column); it != row.styles.end())
            return font_for(it->second);
        return base_font_;
    }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    default:
        return {};
    }
}

QVariant CellColorModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size()))
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromStdString(columns_[static_cast<std::size_t>(section)].heading);
    if (role == Qt::FontRole)
        return bold_header_;
    // The other headings fall through to an empty answer and take the header's default alignment,
    // set in the view's constructor.
    if (role == Qt::TextAlignmentRole && section == pick_column_)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    return {};
}

// The id index is rebuilt before the reset ends, so whoever reacts to the reset already finds the
// new rows by id. The view drops its selection and current row.
void CellColorModel::set_rows(std::vector<ListRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    index_.clear();
    index_.reserve(static_cast<qsizetype>(rows_.size()));
    // With a repeated id the last row wins: "3" at rows 0 and 4 makes row_of("3") give 4.
    for (std::size_t i = 0; i < rows_.size(); ++i)
        index_.insert(rows_[i].id, static_cast<int>(i));
    endResetModel();
}

void CellColorModel::append(ListRow row) {
    const int at = static_cast<int>(rows_.size());
    beginInsertRows({}, at, at);
    // The id must be read before the next line moves the row away.
    index_.insert(row.id, at);
    rows_.push_back(std::move(row));
    endInsertRows();
}

void CellColorModel::set_heading(int column, const std::string& heading) {
    if (column < 0 || column >= static_cast<int>(columns_.size()))
        return;
    columns_[static_cast<std::size_t>(column)].heading = heading;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

int CellColorModel::column_of(const std::string& key) const {
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].key == key)
            return static_cast<int>(i);
    return -1;
}

int CellColorModel::row_of(const QString& id) const {
    return index_.value(id, -1);
}

bool CellColorModel::set(const QString& id, const std::string& column_key, const QString& value) {
    const int r = row_of(id);
    const int c = column_of(column_key);
    if (r < 0 || c < 0)
        return false;
    auto& values = rows_[static_cast<std::size_t>(r)].values;
    // A short row grows up to the wanted column: with 2 values and column 4 it becomes 5 long, the
    // gap filled with empty text.
    if (values.size() <= static_cast<std::size_t>(c))
        values.resize(static_cast<std::size_t>(c) + 1);
    // Every edit in the manager window sets every row's state again; only a change repaints.
    if (values[static_cast<std::size_t>(c)] == value)
        return true;
    values[static_cast<std::size_t>(c)] = value;
    emit dataChanged(index(r, c), index(r, c));
    return true;
}

void CellColorModel::set_row_color(const QString& id, const QColor& color) {
    const int r = row_of(id);
    if (r < 0)
        return;
    if (rows_[static_cast<std::size_t>(r)].color == color)
        return;
    rows_[static_cast<std::size_t>(r)].color = color;
    // The signal spans the whole row, since every cell without its own appearance takes this
    // colour.
    emit dataChanged(index(r, 0), index(r, columnCount() - 1), {Qt::ForegroundRole});
}

void CellColorModel::set_cell_style(const QString& id,
                                    const std::string& column_key,
                                    const catalog::CellAppearance& style) {
    const int r = row_of(id);
    const int c = column_of(column_key);
    if (r < 0 || c < 0)
        return;
    // Replaces the cell's former appearance whole. Colour and font may both differ, so the signal
    // names no single role.
    rows_[static_cast<std::size_t>(r)].styles[c] = style;
    emit dataChanged(index(r, c), index(r, c));
}

// --- view -----------------------------------------------------------------------------------------

CellColorTree::CellColorTree(std::vector<ListColumn> columns, const QFont& base_font, QWidget* parent)
    : QTreeView(parent), model_(new CellColorModel(std::move(columns), base_font, this)) {
    setModel(model_);
    setItemDelegate(new ListDelegate(this));
    setFont(base_font);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true); // one row's height for all: long lists stay fast
    setAllColumnsShowFocus(true);
    setSortingEnabled(false);
    setTextElideMode(Qt::ElideRight);
    setWordWrap(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    QHeaderView* h = header();
    h->setStretchLastSection(false);
    h->setSectionsClickable(false); // the headings document a fixed order; they do not sort
    h->setSectionsMovable(false);
    h->setMinimumSectionSize(MIN_COLUMN_WIDTH);
    h->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The header has sections to size only after setModel. A column declared 30 wide starts at 40.
    for (int i = 0; i < model_->columnCount(); ++i) {
        h->setSectionResizeMode(i, QHeaderView::Interactive);
        h->resizeSection(i, std::max(MIN_COLUMN_WIDTH, model_->columns()[static_cast<std::size_t>(i)].width));
    }
    connect(this, &QTreeView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && index.column() == model_->pick_column() && on_toggle)
            on_toggle(model_->rows()[static_cast<std::size_t>(index.row())].id);
    });
}

void CellColorTree::enable_checks(const std::string& heading, int width) {
    const int c = model_->column_of("pick");
    if (c < 0)
        return;
    // set_pick_column sends no signal; set_heading, called after it, does, so the header asks
    // again for both the text and its centring.
    model_->set_pick_column(c);
    header()->resizeSection(c, std::max(MIN_COLUMN_WIDTH, width));
    model_->set_heading(c, heading);
}

std::vector<QString> CellColorTree::selected_ids() const {
    std::vector<int> rows;
    for (const QModelIndex& i : selectionModel()->selectedRows())
        rows.push_back(i.row());
    // The selection model promises no order, so the row numbers are sorted to give list order.
    std::sort(rows.begin(), rows.end());
    std::vector<QString> ids;
    for (int r : rows)
        ids.push_back(model_->rows()[static_cast<std::size_t>(r)].id);
    return ids;
}

std::optional<QString> CellColorTree::focused_id() const {
    const QModelIndex current = currentIndex();
    // The current row can be deselected and still be current. It then does not count, and the
    // first selected row is taken instead, or nothing.
    if (current.isValid() && selectionModel()->isRowSelected(current.row(), {}))
        return model_->rows()[static_cast<std::size_t>(current.row())].id;
    const auto ids = selected_ids();
    if (ids.empty())
        return std::nullopt;
    return ids.front();
}

void CellColorTree::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && model_->pick_column() >= 0 && on_toggle) {
        // The id is a copy, so it stays valid even if the handler replaces the rows. With no row
        // selected the key goes on to the base class.
        if (const auto id = focused_id()) {
            on_toggle(*id);
            event->accept();
            return;
        }
    }
    QTreeView::keyPressEvent(event);
}

QPixmap CellColorTree::check_image(bool checked) {
    QPixmap image(20, 20);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // A frame two pixels thick whose outer edges lie at 2 and 18.
    p.fillRect(QRect(2, 2, 16, 2), QColor("#26364b"));
    p.fillRect(QRect(2, 16, 16, 2), QColor("#26364b"));
    p.fillRect(QRect(2, 2, 2, 16), QColor("#26364b"));
    p.fillRect(QRect(16, 2, 2, 16), QColor("#26364b"));
    if (checked) {
        // Each entry is the top left corner of a 2 x 2 dot. The stroke falls from (5, 9) to (8,
        // 12) and rises to (14, 6), covering at most column 15 and row 13, inside the frame, whose
        // far bars begin at 16.
        static constexpr int dots[][2] = {
            {5, 9}, {6, 10}, {7, 11}, {8, 12}, {9, 11}, {10, 10}, {11, 9}, {12, 8}, {13, 7}, {14, 6}};
        for (const auto& d : dots)
            p.fillRect(QRect(d[0], d[1], 2, 2), QColor("#1756a9"));
    }
    return image;
}

} // namespace shelfwise::app
