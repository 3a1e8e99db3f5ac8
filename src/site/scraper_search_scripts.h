// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fixed page scripts of the catalogue search and the result selection. Every value they need
// (word lists, limits, the scan token) reaches them as their one JSON argument; nothing read from a
// page or the workbook is ever part of a script's text.

#include <string>

namespace shelfwise::search_scripts {

// {text, length, tail, no_hits, bottom, action_visible}: one poll of a result page that is still
// being drawn. arg: {tail_chars}.
extern const std::string RESULTS_STATE;

// {rows: [{text, cells: [...], too_long}]}: every table row of the page that holds no row of its
// own, in page order. arg: {max_text}.
extern const std::string TABLE_ROWS;

// {controls: [{mark, label, contexts: [{text, length, actions, cells}]}]}: the action controls of
// the page in page order, each marked with data-shelfwise-scan="{token}-{n}" so it can be pressed
// again without being looked up by position. arg: {token, action, excluded, max_label,
// max_compact_label, max_context, ancestors}.
extern const std::string ACTION_CONTROLS;

// {rows: [{text, cells, controls: [{mark, label, visible}]}]}: the rows of the page with the
// visible controls of their last data cell, marked as above. arg: {token, max_text, only_row}.
extern const std::string ROW_OPERATIONS;

// {controls: [{mark, label, visible, enabled}]}: every input, button, a and img of the page with
// its label; `extended` adds class name, src, onclick and the element's whole markup (capped).
// arg: {token, extended, with_src, max_markup}.
extern const std::string LABELLED_CONTROLS;

// The attribute the scans mark controls with.
inline constexpr const char* SCAN_ATTRIBUTE = "data-shelfwise-scan";

} // namespace shelfwise::search_scripts
