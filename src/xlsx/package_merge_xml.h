// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The XML helpers the package merges share.

#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace shelfwise::xlsx::detail {

// Parses a part to merge (a copy of text, without document type declarations); throws XlsxError
// naming what when it cannot be read.
void parse_for_merge(pugi::xml_document& doc, std::string_view text, const char* what);
// The document's elements after an XML declaration of our own, without formatting.
std::string print_part(const pugi::xml_document& doc);
// One element as text, without formatting.
std::string print_element(const pugi::xml_node& node);

} // namespace shelfwise::xlsx::detail
