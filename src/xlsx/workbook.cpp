#include "xlsx/workbook.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>

#include <foundation/errors.h>

namespace shelfwise::xlsx {

namespace {

void check_row_col(int row, int col) {
    if (row < 1 || row > MAX_ROWS || col < 1 || col > MAX_COLUMNS) {
        throw ValueError("cell (row " + std::to_string(row) + ", column " + std::to_string(col) +
                         ") is outside the sheet limits");
    }
}

std::string_view trim_dollars(std::string_view s, std::size_t& pos) {
    if (pos < s.size() && s[pos] == '$') {
        ++pos;
    }
    return s;
}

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

std::size_t utf8_length(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) {
            ++n;
        }
    }
    return n;
}

std::string shortest_number(double v) {
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) {
        char buf[32];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v));
        (void)ec;
        return std::string(buf, end);
    }
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    return std::string(buf, end);
}

template <typename T> void hash_mix(std::size_t& seed, const T& v) {
    seed ^= std::hash<T>{}(v) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

const CellValue EMPTY_VALUE;
const Style DEFAULT_STYLE;

} // namespace

// ---------------------------------------------------------------------------------------------
// References

bool CellRange::contains(CellRef ref) const {
    return ref.row >= first.row && ref.row <= last.row && ref.col >= first.col && ref.col <= last.col;
}

std::string column_letters(int col) {
    if (col < 1 || col > MAX_COLUMNS) {
        throw ValueError("column " + std::to_string(col) + " is outside the sheet limits");
    }
    std::string s;
    while (col > 0) {
        int rem = (col - 1) % 26;
        s.insert(s.begin(), static_cast<char>('A' + rem));
        col = (col - 1) / 26;
    }
    return s;
}

std::string to_string(CellRef ref) {
    return column_letters(ref.col) + std::to_string(ref.row);
}

std::string to_string(const CellRange& range) {
    if (range.first == range.last) {
        return to_string(range.first);
    }
    return to_string(range.first) + ":" + to_string(range.last);
}

CellRef parse_cell_ref(std::string_view text) {
    std::size_t pos = 0;
    trim_dollars(text, pos);
    long col = 0;
    std::size_t letters = 0;
    while (pos < text.size()) {
        char c = text[pos];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (c < 'A' || c > 'Z') {
            break;
        }
        col = col * 26 + (c - 'A' + 1);
        ++pos;
        if (++letters > 3) {
            break;
        }
    }
    trim_dollars(text, pos);
    long row = 0;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        row = row * 10 + (text[pos] - '0');
        ++pos;
        if (++digits > 7) {
            break;
        }
    }
    if (letters == 0 || digits == 0 || pos != text.size()) {
        throw ValueError("malformed cell reference \"" + std::string(text.substr(0, 40)) + "\"");
    }
    if (col > MAX_COLUMNS || row < 1 || row > MAX_ROWS) {
        throw ValueError("cell reference " + std::string(text) + " is beyond the sheet limits");
    }
    return CellRef{static_cast<int>(row), static_cast<int>(col)};
}

CellRange parse_range(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        CellRef r = parse_cell_ref(text);
        return CellRange{r, r};
    }
    CellRef a = parse_cell_ref(text.substr(0, colon));
    CellRef b = parse_cell_ref(text.substr(colon + 1));
    return CellRange{CellRef{std::min(a.row, b.row), std::min(a.col, b.col)},
                     CellRef{std::max(a.row, b.row), std::max(a.col, b.col)}};
}

std::vector<CellRange> parse_ranges(std::string_view text) {
    std::vector<CellRange> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && text[pos] == ' ') {
            ++pos;
        }
        std::size_t end = text.find(' ', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > pos) {
            out.push_back(parse_range(text.substr(pos, end - pos)));
        }
        pos = end;
    }
    return out;
}

std::string to_string(const std::vector<CellRange>& ranges) {
    std::string s;
    for (const auto& r : ranges) {
        if (!s.empty()) {
            s += ' ';
        }
        s += to_string(r);
    }
    return s;
}

bool Selection::operator==(const Selection& other) const {
    auto effective = [](const Selection& s) {
        return s.ranges.empty() ? std::vector<CellRange>{CellRange{s.active_cell, s.active_cell}} : s.ranges;
    };
    return active_cell == other.active_cell && effective(*this) == effective(other);
}

// ---------------------------------------------------------------------------------------------
// Values

std::string DateTime::to_string() const {
    char buf[64];
    if (microsecond != 0) {
        std::snprintf(
            buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%06d", year, month, day, hour, minute, second, microsecond);
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    }
    return buf;
}

CellValue CellValue::text(std::string s) {
    CellValue v;
    if (!s.empty()) {
        v.type_ = CellType::Text;
        v.text_ = std::move(s);
    }
    return v;
}

CellValue CellValue::number(double n) {
    CellValue v;
    v.type_ = CellType::Number;
    v.number_ = n;
    return v;
}

CellValue CellValue::boolean(bool b) {
    CellValue v;
    v.type_ = CellType::Boolean;
    v.number_ = b ? 1 : 0;
    return v;
}

CellValue CellValue::date_time(const DateTime& d) {
    CellValue v;
    v.type_ = CellType::DateTime;
    v.date_time_ = d;
    return v;
}

CellValue CellValue::formula(std::string expression) {
    return formula(std::move(expression), CellValue());
}

CellValue CellValue::formula(std::string expression, const CellValue& cached) {
    if (!expression.empty() && expression.front() == '=') {
        expression.erase(0, 1);
    }
    CellValue v;
    v.type_ = CellType::Formula;
    v.text_ = std::move(expression);
    switch (cached.type_) {
    case CellType::Empty:
        break;
    case CellType::Text:
    case CellType::Error:
        v.cached_type_ = cached.type_;
        v.cached_ = cached.text_;
        break;
    case CellType::Number:
    case CellType::Boolean:
        v.cached_type_ = cached.type_;
        v.number_ = cached.number_;
        break;
    case CellType::DateTime:
    case CellType::Formula:
        throw ValueError("a formula's cached value must be empty, text, a number, a boolean or an error");
    }
    return v;
}

CellValue CellValue::error(std::string code) {
    CellValue v;
    v.type_ = CellType::Error;
    v.text_ = std::move(code);
    return v;
}

namespace {
[[noreturn]] void wrong_type(const char* wanted) {
    throw ValueError(std::string("cell value is not ") + wanted);
}
} // namespace

const std::string& CellValue::as_text() const {
    if (type_ != CellType::Text) {
        wrong_type("text");
    }
    return text_;
}

double CellValue::as_number() const {
    if (type_ != CellType::Number) {
        wrong_type("a number");
    }
    return number_;
}

bool CellValue::as_boolean() const {
    if (type_ != CellType::Boolean) {
        wrong_type("a boolean");
    }
    return number_ != 0;
}

const DateTime& CellValue::as_date_time() const {
    if (type_ != CellType::DateTime) {
        wrong_type("a date-time");
    }
    return date_time_;
}

const std::string& CellValue::formula_text() const {
    if (type_ != CellType::Formula) {
        wrong_type("a formula");
    }
    return text_;
}

const std::string& CellValue::error_code() const {
    if (type_ != CellType::Error) {
        wrong_type("an error");
    }
    return text_;
}

CellValue CellValue::cached() const {
    if (type_ != CellType::Formula) {
        return *this;
    }
    switch (cached_type_) {
    case CellType::Text:
        return text(cached_);
    case CellType::Error:
        return error(cached_);
    case CellType::Number:
        return number(number_);
    case CellType::Boolean:
        return boolean(number_ != 0);
    default:
        return CellValue();
    }
}

std::string CellValue::to_display_text() const {
    switch (type_) {
    case CellType::Empty:
        return {};
    case CellType::Text:
    case CellType::Error:
        return text_;
    case CellType::Number:
        return shortest_number(number_);
    case CellType::Boolean:
        return number_ != 0 ? "TRUE" : "FALSE";
    case CellType::DateTime:
        return date_time_.to_string();
    case CellType::Formula:
        return cached().to_display_text();
    }
    return {};
}

bool CellValue::operator==(const CellValue& other) const {
    if (type_ != other.type_) {
        return false;
    }
    switch (type_) {
    case CellType::Empty:
        return true;
    case CellType::Text:
    case CellType::Error:
        return text_ == other.text_;
    case CellType::Number:
    case CellType::Boolean:
        return number_ == other.number_;
    case CellType::DateTime:
        return date_time_ == other.date_time_;
    case CellType::Formula:
        return text_ == other.text_ && cached() == other.cached();
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Styles

bool Style::is_default() const {
    return *this == DEFAULT_STYLE;
}

std::size_t StyleHash::operator()(const Style& s) const noexcept {
    std::size_t h = 0;
    hash_mix(h, s.font.name);
    hash_mix(h, s.font.size);
    hash_mix(h, s.font.bold);
    hash_mix(h, s.font.italic);
    hash_mix(h, s.font.color);
    hash_mix(h, static_cast<int>(s.fill.pattern));
    hash_mix(h, s.fill.fg_color);
    hash_mix(h, s.fill.bg_color);
    for (const BorderSide* side : {&s.borders.left, &s.borders.right, &s.borders.top, &s.borders.bottom}) {
        hash_mix(h, static_cast<int>(side->style));
        hash_mix(h, side->color);
    }
    hash_mix(h, static_cast<int>(s.alignment.horizontal));
    hash_mix(h, static_cast<int>(s.alignment.vertical));
    hash_mix(h, s.alignment.wrap_text);
    hash_mix(h, s.number_format);
    return h;
}

bool is_date_format(std::string_view code) {
    // Drop quoted text, escaped characters and bracketed parts ([Red], [$-411], [h] stays a time).
    bool date = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (c == '"') {
            auto end = code.find('"', i + 1);
            if (end == std::string_view::npos) {
                break;
            }
            i = end;
            continue;
        }
        if (c == '\\' || c == '_' || c == '*') {
            ++i;
            continue;
        }
        if (c == '[') {
            auto end = code.find(']', i + 1);
            if (end == std::string_view::npos) {
                break;
            }
            std::string_view inner = code.substr(i + 1, end - i - 1);
            if (!inner.empty() && (inner[0] == 'h' || inner[0] == 'H' || inner[0] == 'm' || inner[0] == 'M' ||
                                   inner[0] == 's' || inner[0] == 'S')) {
                date = true;
            }
            i = end;
            continue;
        }
        if (c == ';') {
            break; // the first section decides
        }
        switch (c) {
        case 'd':
        case 'D':
        case 'm':
        case 'M':
        case 'y':
        case 'Y':
        case 'h':
        case 'H':
        case 's':
        case 'S':
            date = true;
            break;
        case 'e':
        case 'E':
            // "e" is the era year in Japanese formats, but also the exponent of "0.00E+00".
            if (i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
                return false;
            }
            date = true;
            break;
        default:
            break;
        }
    }
    if (date) {
        // General with letters ("General") is not a date.
        if (code == "General" || code == "general") {
            return false;
        }
    }
    return date;
}

// ---------------------------------------------------------------------------------------------
// Rows and cells

const Style& Cell::style_or_default() const {
    return style ? *style : DEFAULT_STYLE;
}

const Cell* Row::find(int col) const {
    auto it = std::lower_bound(cells.begin(), cells.end(), col, [](const Cell& c, int v) { return c.col < v; });
    if (it != cells.end() && it->col == col) {
        return &*it;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Worksheet

Worksheet::Worksheet(std::string title) : title_(std::move(title)) {}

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

Row& Worksheet::row_for_write(int row) {
    if (static_cast<std::size_t>(row) > rows_.size()) {
        rows_.resize(static_cast<std::size_t>(row));
    }
    return rows_[static_cast<std::size_t>(row - 1)];
}

Cell& Worksheet::cell(int row, int col) {
    check_row_col(row, col);
    Row& r = row_for_write(row);
    if (r.cells.empty() || r.cells.back().col < col) {
        if (r.cells.capacity() == 0) {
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

void Worksheet::set_style(int row, int col, StylePtr style) {
    if (style && style->is_default()) {
        style.reset();
    }
    cell(row, col).style = std::move(style);
}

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
            m = std::max(m, r.cells.back().col);
        }
    }
    return m;
}

void Worksheet::delete_all_rows() {
    rows_.clear();
}

void Worksheet::delete_rows(int first, int count) {
    if (first < 1 || count < 1 || static_cast<std::size_t>(first) > rows_.size()) {
        return;
    }
    auto begin = rows_.begin() + (first - 1);
    auto end = static_cast<std::size_t>(first - 1 + count) >= rows_.size() ? rows_.end() : begin + count;
    rows_.erase(begin, end);
}

void Worksheet::set_row_height(int row, std::optional<double> height) {
    check_row_col(row, 1);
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

void Worksheet::merge_cells(const CellRange& range) {
    check_row_col(range.first.row, range.first.col);
    check_row_col(range.last.row, range.last.col);
    merged_ranges.push_back(range);
}

bool Worksheet::operator==(const Worksheet& other) const {
    if (title_ != other.title_ || default_row_height != other.default_row_height || hidden != other.hidden ||
        merged_ranges != other.merged_ranges || data_validations != other.data_validations ||
        conditional_formats != other.conditional_formats || auto_filter != other.auto_filter ||
        freeze_panes != other.freeze_panes || selection != other.selection || top_left_cell != other.top_left_cell ||
        !(page_setup == other.page_setup)) {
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
    if (meaningful(columns) != meaningful(other.columns)) {
        return false;
    }
    // Rows: trailing rows without cells or heights do not count; cells compare by value and style.
    auto used = [](const std::vector<Row>& rows) {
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
            if (x.col != y.col || !(x.value == y.value) || !(x.style_or_default() == y.style_or_default())) {
                return false;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Workbook

Workbook::Workbook(const Workbook& other) : active_(other.active_) {
    sheets_.reserve(other.sheets_.size());
    for (const auto& s : other.sheets_) {
        sheets_.push_back(std::make_unique<Worksheet>(*s));
    }
}

Workbook& Workbook::operator=(const Workbook& other) {
    if (this != &other) {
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
    return const_cast<Workbook*>(this)->sheet(index);
}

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

void Workbook::validate_sheet_title(std::string_view title) {
    if (title.empty()) {
        throw ValueError("sheet title must not be empty");
    }
    if (utf8_length(title) > MAX_SHEET_TITLE_LENGTH) {
        throw ValueError("sheet title \"" + std::string(title) + "\" is longer than 31 characters");
    }
    for (char c : title) {
        if (std::string_view("[]:*?/\\").find(c) != std::string_view::npos) {
            throw ValueError("sheet title \"" + std::string(title) + "\" contains the forbidden character " +
                             std::string(1, c));
        }
        if (static_cast<unsigned char>(c) < 0x20) {
            throw ValueError("sheet title contains a control character");
        }
    }
    if (title.front() == '\'' || title.back() == '\'') {
        throw ValueError("sheet title \"" + std::string(title) + "\" must not begin or end with an apostrophe");
    }
}

Worksheet& Workbook::create_sheet(const std::string& title, std::optional<std::size_t> index) {
    validate_sheet_title(title);
    for (const auto& s : sheets_) {
        if (ascii_iequal(s->title(), title)) {
            throw ValueError("a sheet named \"" + title + "\" already exists");
        }
    }
    std::size_t at = index ? std::min(*index, sheets_.size()) : sheets_.size();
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
        if (other.get() != &s && ascii_iequal(other->title(), new_title)) {
            throw ValueError("a sheet named \"" + new_title + "\" already exists");
        }
    }
    s.title_ = new_title;
}

void Workbook::move_sheet(std::string_view title, std::size_t index) {
    auto idx = sheet_index(title);
    if (!idx) {
        throw ValueError("no sheet named \"" + std::string(title) + "\"");
    }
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

Worksheet& Workbook::active_sheet() {
    return sheet(active_);
}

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
