// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a sheet part holds besides its cells: its view, columns, merged ranges, filter, formula
// rules, validations and page setup into the model, and the XML the model has no place for.

#include <string>

#include <pugixml.hpp>

#include <xlsx/reader_styles.h>
#include <xlsx/workbook.h>

namespace shelfwise::xlsx::detail {

// root: the <worksheet> element; part names the part in errors. Throws XlsxError on references
// beyond the sheet limits.
void read_sheet_settings(const pugi::xml_node& root, Worksheet& ws, const StyleTable& styles, const std::string& part);

// What the model does not hold of a sheet's conditional formats, validations and extensions.
void read_kept_xml(const pugi::xml_node& root, Worksheet& ws);

} // namespace shelfwise::xlsx::detail
