// SPDX-License-Identifier: GPL-3.0-or-later
#include "xlsx/formula_refs.h"

#include <cctype>
#include <optional>

#include <xlsx/workbook.h>

namespace shelfwise::xlsx::detail {

namespace {

bool is_name_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == '.' || c == '$' || c == '\\' || u >= 0x80;
}

// One part of a reference: a column ("$B"), a row ("$12") or both ("B$12").
struct RefPart {
    std::optional<long> col;
    bool col_absolute = false;
    std::optional<long> row;
    bool row_absolute = false;
    std::size_t end = 0;
};

// Reads a column and/or row at pos; want_col/want_row say which must be there.
std::optional<RefPart> read_part(std::string_view s, std::size_t pos, bool want_col, bool want_row) {
    RefPart part;
    std::size_t i = pos;
    if (want_col) {
        if (i < s.size() && s[i] == '$') {
            part.col_absolute = true;
            ++i;
        }
        long col = 0;
        std::size_t letters = 0;
        while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i])) && letters < 4) {
            col = col * 26 + (std::toupper(static_cast<unsigned char>(s[i])) - 'A' + 1);
            ++i;
            ++letters;
        }
        if (letters == 0 || letters > 3 || col > MAX_COLUMNS) {
            return std::nullopt;
        }
        part.col = col;
    }
    if (want_row) {
        if (i < s.size() && s[i] == '$') {
            part.row_absolute = true;
            ++i;
        }
        long row = 0;
        std::size_t digits = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && digits < 8) {
            row = row * 10 + (s[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || row < 1 || row > MAX_ROWS) {
            return std::nullopt;
        }
        part.row = row;
    }
    part.end = i;
    return part;
}

// True when a reference read up to end is really one: not followed by more of a name, by "(" (a
// function such as LOG10) or by "!" (a sheet named like a cell).
bool ends_reference(std::string_view s, std::size_t end) {
    if (end >= s.size()) {
        return true;
    }
    return !is_name_char(s[end]) && s[end] != '(' && s[end] != '!';
}

struct Reference {
    RefPart first;
    std::optional<RefPart> last;
    std::size_t end = 0;
};

// A cell ("B2"), a range ("B2:$C$9"), whole columns ("A:C") or whole rows ("3:5") at pos.
std::optional<Reference> read_reference(std::string_view s, std::size_t pos) {
    const bool shapes[3][2] = {{true, true}, {true, false}, {false, true}};
    for (const auto& shape : shapes) {
        auto first = read_part(s, pos, shape[0], shape[1]);
        if (!first) {
            continue;
        }
        Reference ref{*first, std::nullopt, first->end};
        if (first->end < s.size() && s[first->end] == ':') {
            if (auto last = read_part(s, first->end + 1, shape[0], shape[1])) {
                if (ends_reference(s, last->end)) {
                    ref.last = *last;
                    ref.end = last->end;
                    return ref;
                }
            }
        }
        // Whole columns or rows exist only as ranges.
        if (shape[0] && shape[1] && ends_reference(s, first->end)) {
            return ref;
        }
    }
    return std::nullopt;
}

// The part moved, or nullopt when it leaves the sheet.
std::optional<std::string> moved(const RefPart& part, int rows, int cols) {
    std::string out;
    if (part.col) {
        const long col = part.col_absolute ? *part.col : *part.col + cols;
        if (col < 1 || col > MAX_COLUMNS) {
            return std::nullopt;
        }
        if (part.col_absolute) {
            out += '$';
        }
        out += column_letters(static_cast<int>(col));
    }
    if (part.row) {
        const long row = part.row_absolute ? *part.row : *part.row + rows;
        if (row < 1 || row > MAX_ROWS) {
            return std::nullopt;
        }
        if (part.row_absolute) {
            out += '$';
        }
        out += std::to_string(row);
    }
    return out;
}

} // namespace

std::string translate_formula(std::string_view formula, int rows, int cols) {
    std::string out;
    out.reserve(formula.size() + 8);
    std::size_t i = 0;
    while (i < formula.size()) {
        const char c = formula[i];
        if (c == '"' || c == '\'') {
            // A text or a quoted sheet name; a doubled quote stays inside it.
            std::size_t j = i + 1;
            while (j < formula.size()) {
                if (formula[j] == c) {
                    if (j + 1 < formula.size() && formula[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            j = j < formula.size() ? j + 1 : j;
            out.append(formula.substr(i, j - i));
            i = j;
            continue;
        }
        if (c == '[') {
            // Structured references and external workbook numbers, nested brackets included.
            int depth = 0;
            std::size_t j = i;
            for (; j < formula.size(); ++j) {
                if (formula[j] == '[') {
                    ++depth;
                } else if (formula[j] == ']' && --depth == 0) {
                    ++j;
                    break;
                }
            }
            out.append(formula.substr(i, j - i));
            i = j;
            continue;
        }
        if (!is_name_char(c)) {
            out += c;
            ++i;
            continue;
        }
        // The start of a name, number or reference.
        if (auto ref = read_reference(formula, i)) {
            auto first = moved(ref->first, rows, cols);
            std::optional<std::string> last;
            if (ref->last) {
                last = moved(*ref->last, rows, cols);
            }
            if (!first || (ref->last && !last)) {
                out += "#REF!";
            } else {
                out += *first;
                if (last) {
                    out += ':';
                    out += *last;
                }
            }
            i = ref->end;
            continue;
        }
        std::size_t j = i;
        while (j < formula.size() && is_name_char(formula[j])) {
            ++j;
        }
        out.append(formula.substr(i, j - i));
        i = j;
    }
    return out;
}

} // namespace shelfwise::xlsx::detail
