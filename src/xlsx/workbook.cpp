// SPDX-License-Identifier: GPL-3.0-or-later
#include "xlsx/workbook.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <tuple>

#include <foundation/errors.h>
#include <xlsx/formats.h>
#include <xlsx/sheet_data.h>

namespace shelfwise::xlsx {

namespace {

// Holds the sheets of a workbook and the cells of each sheet in memory. A sheet stores its rows
// densely, row n at index n - 1, and each row keeps only its existing cells, sorted by column
// without duplicates; lookups search that order and the writing methods preserve it. Reads of
// absent cells return shared empty objects and create nothing, while writes go through cell() or
// replace_row_cells(), which check the limits and grow the sheet. The workbook owns its sheets by
// pointer and keeps the active one as an index, which must be adjusted whenever sheets are
// inserted, removed or moved.
void check_row_col(int row, int col) {
    // Both numbers count from 1. Callers that have only a row or only a column pass 1 for the
    // other.
    if (row < 1 || row > MAX_ROWS || col < 1 || col > MAX_COLUMNS) {
        throw ValueError("cell (row " + std::to_string(row) + ", column " + std::to_string(col) +
                         ") is outside the sheet limits");
    }
}

// Folds A to Z only. Other bytes, including those of UTF-8 sequences, must match exactly, so
// "DATA" equals "data" but "É" does not equal "é".
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// These live as long as the program, so value() and style() can return references even when there
// is no cell.
const CellValue EMPTY_VALUE;
const Style DEFAULT_STYLE;

} // namespace

// ---------------------------------------------------------------------------------------------
// Rows and cells

const Style& Cell::style_or_default() const {
    // A null style pointer stands for the default style, which spares plain cells a style object.
    return style ? *style : DEFAULT_STYLE;
}

const Cell* Row::find(int col) const {
    // The binary search needs the cells in ascending column order; in an unsorted row it could
    // miss a cell that exists.
    auto it = std::lower_bound(cells.begin(), cells.end(), col, [](const Cell& c, int v) { return c.col < v; });
    if (it != cells.end() && it->col == col) {
        return &*it;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Worksheet

Worksheet::Worksheet(std::string title) : title_(std::move(title)) {}

// Null means the row lies outside the stored ones. A row inside them may still be empty, having
// been created only because a later row was written. The pointer can dangle once the sheet grows
// or rows are deleted.
const Row* Worksheet::find_row(int row) const {
    if (row < 1 || static_cast<std::size_t>(row) > rows_.size()) {
        return nullptr;
    }
    return &rows_[static_cast<std::size_t>(row - 1)];
}

const Cell* Worksheet::find_cell(int row, int col) const {
    const Row* r = find_row(row);
    return r ? r->find(col) : nullptr;
}

const CellValue& Worksheet::value(int row, int col) const {
    const Cell* c = find_cell(row, col);
    return c ? c->value : EMPTY_VALUE;
}

const Style& Worksheet::style(int row, int col) const {
    const Cell* c = find_cell(row, col);
    return c ? c->style_or_default() : DEFAULT_STYLE;
}

// Expects a row already checked to be at least 1, as its callers do; 0 would index before the
// start. Writing row 5 of an empty sheet also creates rows 1 to 4, without cells.
Row& Worksheet::row_for_write(int row) {
    if (static_cast<std::size_t>(row) > rows_.size()) {
        rows_.resize(static_cast<std::size_t>(row));
    }
    return rows_[static_cast<std::size_t>(row - 1)];
}

// Finds the cell or creates an empty one in its sorted place, so merely calling this adds a cell
// that max_row() and == then see. The reference can become invalid when another cell is added to
// the row or the sheet grows, so use it at once.
Cell& Worksheet::cell(int row, int col) {
    check_row_col(row, col);
    Row& r = row_for_write(row);
    // Filling a row from left to right lands here and appends without a search or shifting cells.
    if (r.cells.empty() || r.cells.back().col < col) {
        if (r.cells.capacity() == 0) {
            // The first cell of a row reserves room for eight, which saves the repeated small
            // reallocations of a growing vector.
            r.cells.reserve(8);
        }
        r.cells.push_back(Cell{col, {}, {}});
        return r.cells.back();
    }
    auto it = std::lower_bound(r.cells.begin(), r.cells.end(), col, [](const Cell& c, int v) { return c.col < v; });
    if (it != r.cells.end() && it->col == col) {
        return *it;
    }
    return *r.cells.insert(it, Cell{col, {}, {}});
}

void Worksheet::set_value(int row, int col, CellValue value) {
    cell(row, col).value = std::move(value);
}

// Equal styles set through this overload share one object from the sheet's pool, so a thousand
// bold cells point to a single Style. The default style is stored as null, but the cell is still
// created if it was missing.
void Worksheet::set_style(int row, int col, const Style& style) {
    if (style.is_default()) {
        cell(row, col).style.reset();
        return;
    }
    auto it = style_pool_.find(style);
    if (it == style_pool_.end()) {
        it = style_pool_.emplace(style, std::make_shared<const Style>(style)).first;
    }
    cell(row, col).style = it->second;
}

// Stores the caller's pointer without looking in the pool. A pointer to a default style becomes
// null, so that both overloads represent the default alike.
void Worksheet::set_style(int row, int col, StylePtr style) {
    if (style && style->is_default()) {
        style.reset();
    }
    cell(row, col).style = std::move(style);
}

// Swaps in a whole row of cells at once and leaves its height alone. All positions are checked
// before the sheet is touched, so a bad column throws with the old row intact. An empty list
// clears the row's cells.
void Worksheet::replace_row_cells(int row, std::vector<Cell> cells) {
    check_row_col(row, 1);
    bool sorted = true;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        check_row_col(row, cells[i].col);
        // Equal neighbours also count as unsorted, because duplicates need the merging below;
        // strictly ascending input skips it.
        if (i > 0 && cells[i - 1].col >= cells[i].col) {
            sorted = false;
        }
    }
    if (!sorted) {
        // The sort must be stable: cells of one column stay in their given order, so the later one
        // overwrites the earlier. Columns 3, 1, 3 become 1, 3 with the value of the last 3.
        std::stable_sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) { return a.col < b.col; });
        // Keep the last of equal columns.
        std::vector<Cell> unique;
        unique.reserve(cells.size());
        for (auto& c : cells) {
            if (!unique.empty() && unique.back().col == c.col) {
                unique.back() = std::move(c);
            } else {
                unique.push_back(std::move(c));
            }
        }
        cells = std::move(unique);
    }
    row_for_write(row).cells = std::move(cells);
}

// Writes below the last row that has cells; rows with only a height do not count and may be
// filled. Empty values leave a gap but still advance the column, so values 5, empty, 7 land in
// columns 1 and 3.
void Worksheet::append_row(const std::vector<CellValue>& values) {
    int row = max_row() + 1;
    check_row_col(row, 1);
    int col = 1;
    for (const auto& v : values) {
        if (!v.is_empty()) {
            set_value(row, col, v);
        }
        ++col;
    }
}

// Searches from the end because rows_ can finish with rows that hold no cells. Returns 0 for a
// sheet without cells, which lets append_row() start at row 1.
int Worksheet::max_row() const {
    for (std::size_t i = rows_.size(); i > 0; --i) {
        if (!rows_[i - 1].cells.empty()) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

int Worksheet::max_column() const {
    int m = 0;
    for (const auto& r : rows_) {
        if (!r.cells.empty()) {
            // The last cell has the highest column of its row, as cells are sorted.
            m = std::max(m, r.cells.back().col);
        }
    }
    return m;
}

void Worksheet::delete_all_rows() {
    rows_.clear();
}

// Later rows move up, together with their heights, since the position in rows_ is the row number.
// With ten rows, first 3 and count 2 erase indexes 2 and 3, and the old row 5 becomes row 3. A
// start outside the stored rows or a count below 1 does nothing.
void Worksheet::delete_rows(int first, int count) {
    if (first < 1 || count < 1 || static_cast<std::size_t>(first) > rows_.size()) {
        return;
    }
    auto begin = rows_.begin() + (first - 1);
    // A count reaching past the stored rows is cut to their end.
    auto end = static_cast<std::size_t>(first - 1 + count) >= rows_.size() ? rows_.end() : begin + count;
    rows_.erase(begin, end);
}

void Worksheet::set_row_height(int row, std::optional<double> height) {
    check_row_col(row, 1);
    // Clearing the height of a row that is not stored has nothing to clear, so the sheet is not
    // grown for it.
    if (!height && static_cast<std::size_t>(row) > rows_.size()) {
        return;
    }
    row_for_write(row).height = height;
}

std::optional<double> Worksheet::row_height(int row) const {
    const Row* r = find_row(row);
    return r ? r->height : std::nullopt;
}

void Worksheet::set_column_width(int col, double width) {
    check_row_col(1, col);
    // The entry is created on first use, and width and hidden are set independently: hiding a
    // column keeps its width.
    columns[col].width = width;
}

void Worksheet::set_column_hidden(int col, bool hide) {
    check_row_col(1, col);
    columns[col].hidden = hide;
}

std::optional<double> Worksheet::column_width(int col) const {
    auto it = columns.find(col);
    return it == columns.end() ? std::nullopt : it->second.width;
}

bool Worksheet::column_hidden(int col) const {
    auto it = columns.find(col);
    return it != columns.end() && it->second.hidden;
}

// Only records the range once both corners are within the limits; the cells it covers keep their
// values and styles.
void Worksheet::merge_cells(const CellRange& range) {
    check_row_col(range.first.row, range.first.col);
    check_row_col(range.last.row, range.last.col);
    merged_ranges.push_back(range);
}

namespace {

// Every setting of a sheet but its title and columns, for comparing and copying them all alike
// (a member added to Worksheet belongs here, or to the rows).
template <typename Sheet> auto settings_of(Sheet& s) {
    // The tuple holds references, so comparing two of them compares the members and assigning one
    // to another copies into the sheet. Sheet is deduced as const or not, which lets one list
    // serve both uses.
    return std::tie(s.default_row_height,
                    s.hidden,
                    s.merged_ranges,
                    s.data_validations,
                    s.conditional_formats,
                    s.auto_filter,
                    s.freeze_panes,
                    s.selection,
                    s.top_left_cell,
                    s.page_setup,
                    s.kept);
}

} // namespace

bool Worksheet::same_settings(const Worksheet& other) const {
    if (title_ != other.title_ || settings_of(*this) != settings_of(other)) {
        return false;
    }
    // Columns: entries without any setting are the same as missing ones.
    auto meaningful = [](const std::map<int, ColumnInfo>& m) {
        std::map<int, ColumnInfo> out;
        for (const auto& [k, v] : m) {
            if (v.width || v.hidden) {
                out.emplace(k, v);
            }
        }
        return out;
    };
    return meaningful(columns) == meaningful(other.columns);
}

// Gives a sheet with the same title, settings and columns but no rows, for callers that supply the
// rows themselves.
Worksheet Worksheet::settings_copy() const {
    Worksheet copy(title_);
    settings_of(copy) = settings_of(*this);
    copy.columns = columns;
    return copy;
}

bool Worksheet::operator==(const Worksheet& other) const {
    if (!same_settings(other)) {
        return false;
    }
    // Rows: trailing rows without cells or heights do not count; cells compare by value and style.
    auto used = [](const std::vector<Row>& rows) {
        // Rows at the end without cells or height are leftovers of storage, such as rows whose
        // cells were replaced by an empty list.
        std::size_t n = rows.size();
        while (n > 0 && rows[n - 1].cells.empty() && !rows[n - 1].height) {
            --n;
        }
        return n;
    };
    std::size_t n = used(rows_);
    if (n != used(other.rows_)) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const Row& a = rows_[i];
        const Row& b = other.rows_[i];
        if (a.height != b.height || a.cells.size() != b.cells.size()) {
            return false;
        }
        for (std::size_t j = 0; j < a.cells.size(); ++j) {
            const Cell& x = a.cells[j];
            const Cell& y = b.cells[j];
            // Styles compare by content, not by pointer, since equal styles may be separate
            // objects and null equals the default style.
            if (x.col != y.col || !(x.value == y.value) || !(x.style_or_default() == y.style_or_default())) {
                return false;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Workbook

Workbook::Workbook(const Workbook& other) : source(other.source), notes(other.notes), active_(other.active_) {
    sheets_.reserve(other.sheets_.size());
    for (const auto& s : other.sheets_) {
        sheets_.push_back(std::make_unique<Worksheet>(*s));
    }
}

Workbook& Workbook::operator=(const Workbook& other) {
    if (this != &other) {
        // The full copy is made before this workbook changes, so if copying throws, the old
        // content is still there.
        Workbook copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Worksheet& Workbook::sheet(std::size_t index) {
    if (index >= sheets_.size()) {
        throw ValueError("sheet index " + std::to_string(index) + " out of range");
    }
    return *sheets_[index];
}

const Worksheet& Workbook::sheet(std::size_t index) const {
    // The cast is only to share the lookup: the other overload changes nothing in the workbook,
    // and the result is const again.
    return const_cast<Workbook*>(this)->sheet(index);
}

// Titles match exactly here, including case, although create_sheet() refuses titles that differ
// only in ASCII case. With a sheet "Data", looking up "data" gives null.
Worksheet* Workbook::find_sheet(std::string_view title) {
    for (auto& s : sheets_) {
        if (s->title() == title) {
            return s.get();
        }
    }
    return nullptr;
}

const Worksheet* Workbook::find_sheet(std::string_view title) const {
    return const_cast<Workbook*>(this)->find_sheet(title);
}

Worksheet& Workbook::sheet(std::string_view title) {
    Worksheet* s = find_sheet(title);
    if (!s) {
        throw ValueError("no sheet named \"" + std::string(title) + "\"");
    }
    return *s;
}

const Worksheet& Workbook::sheet(std::string_view title) const {
    return const_cast<Workbook*>(this)->sheet(title);
}

std::optional<std::size_t> Workbook::sheet_index(std::string_view title) const {
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
        if (sheets_[i]->title() == title) {
            return i;
        }
    }
    return std::nullopt;
}

std::vector<std::string> Workbook::sheet_names() const {
    std::vector<std::string> names;
    names.reserve(sheets_.size());
    for (const auto& s : sheets_) {
        names.push_back(s->title());
    }
    return names;
}

// Throws ValueError at the first rule broken. The empty check has to come first, because front()
// and back() at the end need at least one character.
void Workbook::validate_sheet_title(std::string_view title) {
    if (title.empty()) {
        throw ValueError("sheet title must not be empty");
    }
    // Length is counted in UTF-16 units, so a character outside the basic plane, such as most
    // emoji, counts as two.
    if (detail::utf16_length(title) > MAX_SHEET_TITLE_LENGTH) {
        throw ValueError("sheet title \"" + std::string(title) + "\" is longer than 31 characters");
    }
    for (char c : title) {
        if (std::string_view("[]:*?/\\").find(c) != std::string_view::npos) {
            throw ValueError("sheet title \"" + std::string(title) + "\" contains the forbidden character " +
                             std::string(1, c));
        }
        // Without the cast, bytes of UTF-8 sequences could be negative where char is signed, and
        // would pass for control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
            throw ValueError("sheet title contains a control character");
        }
    }
    // The title goes into the package's XML as it is, which cannot hold these.
    if (detail::has_character_xml_cannot_hold(title)) {
        throw ValueError(
            "sheet title contains a character XML cannot hold (U+FFFE, U+FFFF or bytes that are not UTF-8)");
    }
    if (title.front() == '\'' || title.back() == '\'') {
        throw ValueError("sheet title \"" + std::string(title) + "\" must not begin or end with an apostrophe");
    }
}

// All checks come before the insertion, so a refused title leaves the workbook unchanged. An index
// past the end appends.
Worksheet& Workbook::create_sheet(const std::string& title, std::optional<std::size_t> index) {
    validate_sheet_title(title);
    for (const auto& s : sheets_) {
        if (ascii_iequal(s->title(), title)) {
            throw ValueError("a sheet named \"" + title + "\" already exists");
        }
    }
    std::size_t at = index ? std::min(*index, sheets_.size()) : sheets_.size();
    // Inserting before the active sheet shifts it, so it is remembered by pointer and looked up
    // again afterwards by its unique title. With sheets A and B and B active at 1, a new sheet at
    // 0 makes the active index 2.
    Worksheet* active = sheets_.empty() ? nullptr : sheets_[active_].get();
    auto it = sheets_.insert(sheets_.begin() + static_cast<std::ptrdiff_t>(at), std::make_unique<Worksheet>(title));
    if (active) {
        active_ = *sheet_index(active->title());
    }
    return **it;
}

void Workbook::remove_sheet(std::string_view title) {
    auto idx = sheet_index(title);
    if (!idx) {
        throw ValueError("no sheet named \"" + std::string(title) + "\"");
    }
    sheets_.erase(sheets_.begin() + static_cast<std::ptrdiff_t>(*idx));
    // Removing a sheet before the active one lowers the index to keep the same sheet active. If
    // the active sheet itself goes, the next one takes its index, or the previous one if it was
    // last. Removing the only sheet leaves 0.
    if (active_ > *idx || active_ >= sheets_.size()) {
        active_ = active_ > 0 ? active_ - 1 : 0;
    }
}

void Workbook::rename_sheet(std::string_view title, const std::string& new_title) {
    Worksheet& s = sheet(title);
    if (s.title() == new_title) {
        return;
    }
    validate_sheet_title(new_title);
    for (const auto& other : sheets_) {
        // The sheet is not compared with itself, so a change of case alone, such as "data" to
        // "Data", is allowed.
        if (other.get() != &s && ascii_iequal(other->title(), new_title)) {
            throw ValueError("a sheet named \"" + new_title + "\" already exists");
        }
    }
    s.title_ = new_title;
}

// The index is the position after the sheet has been taken out. Moving A of A, B, C to 1 leaves B,
// C and then gives B, A, C; larger values are cut to the end.
void Workbook::move_sheet(std::string_view title, std::size_t index) {
    auto idx = sheet_index(title);
    if (!idx) {
        throw ValueError("no sheet named \"" + std::string(title) + "\"");
    }
    // Moving the owning pointers does not move the sheets themselves, so this address still
    // identifies the active sheet after the reordering.
    Worksheet* active = sheets_[active_].get();
    auto moving = std::move(sheets_[*idx]);
    sheets_.erase(sheets_.begin() + static_cast<std::ptrdiff_t>(*idx));
    index = std::min(index, sheets_.size());
    sheets_.insert(sheets_.begin() + static_cast<std::ptrdiff_t>(index), std::move(moving));
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
        if (sheets_[i].get() == active) {
            active_ = i;
        }
    }
}

void Workbook::set_active_sheet(std::size_t index) {
    if (index >= sheets_.size()) {
        throw ValueError("sheet index " + std::to_string(index) + " out of range");
    }
    active_ = index;
}

void Workbook::set_active_sheet(std::string_view title) {
    auto idx = sheet_index(title);
    if (!idx) {
        throw ValueError("no sheet named \"" + std::string(title) + "\"");
    }
    active_ = *idx;
}

// Throws ValueError for a workbook without sheets, because even index 0 is then out of range.
Worksheet& Workbook::active_sheet() {
    return sheet(active_);
}

// Sheets are compared in order, and the active index counts as well. source and notes do not take
// part, so workbooks that differ only in these are equal.
bool Workbook::operator==(const Workbook& other) const {
    if (sheets_.size() != other.sheets_.size() || active_ != other.active_) {
        return false;
    }
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
        if (!(*sheets_[i] == *other.sheets_[i])) {
            return false;
        }
    }
    return true;
}

} // namespace shelfwise::xlsx
