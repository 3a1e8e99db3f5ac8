// SPDX-License-Identifier: GPL-3.0-or-later
// References, values and styles of the workbook model.
#include "xlsx/workbook.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>

#include <foundation/errors.h>

namespace shelfwise::xlsx {

namespace {

// Converts the small pieces of the workbook model to and from text, and defines what makes them
// equal. References go through parse_cell_ref and column_letters, and the range and list functions
// are built on these. A CellValue comes from a factory that sets its type tag and the one or two
// fields that tag uses; the as_... readers check the tag before handing a field out. A formula
// holds its expression together with an optional cached result, which cached() turns back into a
// plain value for display and comparison. Style hashing and date format detection stand apart from
// the rest.
std::string_view trim_dollars(std::string_view s, std::size_t& pos) {
    // The result is the moved pos, at most one '$' further; the text itself comes back uncut, so
    // callers can ignore the return value.
    if (pos < s.size() && s[pos] == '$') {
        ++pos;
    }
    return s;
}

// Whole numbers below 1e15 in size print as integers, so 1200000 never turns into an exponent
// form, and the bound keeps the cast to long long in range. The rest, such as 0.1, gets the
// shortest digits that read back as the same double. Infinities and NaN fail the isfinite test and
// take the second path too.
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

// The old seed is shifted into the new one, so the order of calls matters: the same two values
// mixed in the other order normally give another hash.
template <typename T> void hash_mix(std::size_t& seed, const T& v) {
    seed ^= std::hash<T>{}(v) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

const Style DEFAULT_STYLE;

} // namespace

// ---------------------------------------------------------------------------------------------
// References

bool CellRange::contains(CellRef ref) const {
    // Both corners belong to the range. It relies on first being the upper left corner, which
    // parse_range sees to for parsed text.
    return ref.row >= first.row && ref.row <= last.row && ref.col >= first.col && ref.col <= last.col;
}

// Letters are base 26 digits running from 1 to 26 with no zero, hence the col - 1 before each
// division. Column 28 gives remainder 1, 'B', then (28 - 1) / 26 = 1 gives 'A', so "AB"; column 26
// gives 'Z' and stops at 0 instead of carrying.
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

// A range of one cell is written as "B2", not "B2:B2"; parse_range reads both forms to the same
// range.
std::string to_string(const CellRange& range) {
    if (range.first == range.last) {
        return to_string(range.first);
    }
    return to_string(range.first) + ":" + to_string(range.last);
}

// Reads an optional '$', letters, another optional '$' and digits, and demands that nothing is
// left over. "$ab$12" gives column 1 * 26 + 2 = 28 and row 12. Bad shape and out of bounds
// positions both throw ValueError, with different messages.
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
        // Stopping after the fourth letter, and below after the eighth digit, keeps col and row
        // from overflowing on long input. What was read so far is still checked: the remaining
        // text makes the reference malformed, or the number is too large for the sheet.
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
    // The pos test rejects trailing text such as "A1x", and also a second colon in a range, since
    // parse_range cuts only at the first.
    if (letters == 0 || digits == 0 || pos != text.size()) {
        throw ValueError("malformed cell reference \"" + std::string(text.substr(0, 40)) + "\"");
    }
    if (col > MAX_COLUMNS || row < 1 || row > MAX_ROWS) {
        throw ValueError("cell reference " + std::string(text) + " is beyond the sheet limits");
    }
    return CellRef{static_cast<int>(row), static_cast<int>(col)};
}

// The corners may come in any order: "C1:A3" takes the smaller row and column for first and the
// larger for last, giving A1:C3. Both sides need a full cell reference, so whole columns such as
// "A:C" throw.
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

// Splits at spaces only and tolerates leading, trailing and repeated ones. Empty text gives an
// empty list, while a single bad item throws and nothing is returned.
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
        // After trailing spaces pos and end both sit at the end of the text, and there is no item
        // to parse.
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
    // A selection without ranges means just its active cell, so it equals one that lists that cell
    // as its only range.
    auto effective = [](const Selection& s) {
        return s.ranges.empty() ? std::vector<CellRange>{CellRange{s.active_cell, s.active_cell}} : s.ranges;
    };
    return active_cell == other.active_cell && effective(*this) == effective(other);
}

// ---------------------------------------------------------------------------------------------
// Values

std::string DateTime::to_string() const {
    char buf[64];
    // The fraction appears only when it is not zero, padded to six digits: 5000 microseconds print
    // as ".005000".
    if (microsecond != 0) {
        std::snprintf(
            buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%06d", year, month, day, hour, minute, second, microsecond);
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    }
    return buf;
}

// Empty text yields a default-constructed value instead of a Text one, so a blank string and a
// blank cell compare equal.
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
    // Booleans share number_ with numbers, as 1 or 0; the type tag alone tells TRUE from the
    // number 1.
    v.number_ = b ? 1 : 0;
    return v;
}

CellValue CellValue::date_time(const DateTime& d) {
    CellValue v;
    v.type_ = CellType::DateTime;
    v.date_time_ = d;
    return v;
}

// The expression is kept without its leading '=', so "=A1+1" and "A1+1" make equal values. Only
// one '=' is removed.
CellValue CellValue::formula(std::string expression) {
    if (!expression.empty() && expression[0] == '=') {
        expression.erase(0, 1);
    }
    CellValue v;
    v.type_ = CellType::Formula;
    v.text_ = std::move(expression);
    return v;
}

// The cached result is spread over fields the formula itself leaves free: text and error codes go
// to cached_, because text_ already holds the expression, and numbers and booleans go to number_.
// cached() reads them back by the same scheme, so the two switches must change together.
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
        // The string is const behind a shared pointer, so copies of the formula value can share it
        // without one changing the other's.
        v.cached_ = std::make_shared<const std::string>(cached.text_);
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
// Marked noreturn because the readers below go straight on to return their field after calling it.
[[noreturn]] void wrong_type(const char* wanted) {
    throw ValueError(std::string("cell value is not ") + wanted);
}
} // namespace

// The readers do not convert: a number is not readable as text, nor a formula through its cached
// result. For that, call cached() first. The returned reference points into this value and lives
// no longer than it does.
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

// A value that is not a formula returns itself, so callers can ask for the result of a cell
// without testing its type. A formula with no cached result gives an empty value.
CellValue CellValue::cached() const {
    if (type_ != CellType::Formula) {
        return *this;
    }
    switch (cached_type_) {
    case CellType::Text:
        return text(*cached_);
    case CellType::Error:
        return error(*cached_);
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
        // This recurses one level at most, since formula() refuses another formula as the cached
        // value. A formula that has no cached result displays as empty text, not as its
        // expression.
        return cached().to_display_text();
    }
    return {};
}

// Types must match first, so the number 1 and TRUE differ although both keep 1 in number_. Numbers
// compare exactly, without tolerance, and a NaN is unequal even to itself.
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

// Must agree with Style's ==: equal styles have to hash alike, or a hash lookup misses them. A
// field left out here costs only extra collisions, but mixing in something that == ignores would
// separate equal styles.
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
    // The sides are mixed in a fixed order, so a style with only a left border normally hashes
    // apart from one with only a right border.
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

// Scans the format for date or time letters that are not literal text. "yyyy-mm-dd" is a date at
// its first 'y'; in "0 \"days\"" the letters are quoted and skipped, so it is not.
bool is_date_format(std::string_view code) {
    // Drop quoted text, escaped characters and bracketed parts ([Red], [$-411], [h] stays a time).
    bool date = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        if (c == '"') {
            auto end = code.find('"', i + 1);
            if (end == std::string_view::npos) {
                // An unclosed quote or bracket ends the scan, and the letters seen before it
                // decide.
                break;
            }
            i = end;
            continue;
        }
        if (c == '\\' || c == '_' || c == '*') {
            // These characters take the next one as their argument, so it is skipped together with
            // them: the 'd' in "0\d" does not count.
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
                // A signed exponent settles the whole code as numeric, even if a date letter came
                // earlier.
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

} // namespace shelfwise::xlsx
