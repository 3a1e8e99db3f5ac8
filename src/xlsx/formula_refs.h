// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Moving the cell references of a formula, as the spreadsheet program does when it fills a formula
// into other cells: the formula of a shared-formula group is stored once, with the cell it was
// written for, and every other cell of the group means that formula moved to itself.

#include <string>
#include <string_view>

namespace shelfwise::xlsx::detail {

// The formula (without "=") moved by rows down and cols right: the relative parts of cell, column
// and row references move, the parts anchored with "$" stay. Text in double quotes, quoted sheet
// names, structured references in brackets, function names (LOG10) and defined names are left as
// they are. A reference moved off the sheet becomes #REF!.
std::string translate_formula(std::string_view formula, int rows, int cols);

} // namespace shelfwise::xlsx::detail
