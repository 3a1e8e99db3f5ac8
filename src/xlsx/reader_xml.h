// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// XML helpers of the reader: parts parsed with pugixml (document type declarations refused),
// lookups by local name (a "x:" prefix is ignored), the text forms of the format.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <pugixml.hpp>

#include <xlsx/workbook.h>
#include <xlsx/zip_archive.h>

namespace shelfwise::xlsx::detail {

// One parsed part; the document is parsed in place, inside text.
struct XmlPart {
    std::string text;
    pugi::xml_document doc;
    std::string name;
};

// Text kept in its element (no node of its own): a sheet has one text per cell, and the readers
// take text through text(), which sees it there.
inline constexpr unsigned PARSE_OPTIONS =
    pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata;

// The part inflated (at most MAX_PART_SIZE) and parsed; nullptr when missing and not required.
// Throws XlsxError for a missing required part, malformed XML or a document type declaration.
std::unique_ptr<XmlPart> load_xml(const ZipArchive& zip, const std::string& name, bool required);
// Text parsed as load_xml parses a part (name is the part's, for the errors).
std::unique_ptr<XmlPart> parse_xml(const std::string& name, std::string text);

const char* local_name(const char* name);
bool is_named(const pugi::xml_node& n, const char* name);
pugi::xml_node child(const pugi::xml_node& parent, const char* name);
template <typename F> void for_children(const pugi::xml_node& parent, const char* name, F&& f) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && is_named(c, name)) {
            f(c);
        }
    }
}
pugi::xml_attribute attr(const pugi::xml_node& n, const char* name);
bool attr_bool(const pugi::xml_node& n, const char* name, bool fallback);
int attr_int(const pugi::xml_node& n, const char* name, int fallback);

// Text with the _xHHHH_ escapes of the format decoded.
std::string decode_escapes(std::string_view s);
// The plain text of a string item: <t>, or the runs <r><t> (phonetic runs <rPh> are left out).
std::string string_item_text(const pugi::xml_node& si);

struct Relationship {
    std::string type;
    std::string target; // the part name, resolved against the source part's folder
};

// The relationships of a part ("" for the package), by id; external targets are left out.
std::unordered_map<std::string, Relationship> read_relationships(const ZipArchive& zip, const std::string& part_name);
bool type_is(const std::string& type, std::string_view suffix);

// The rows of each sheet's print titles in the workbook part, by tab position (localSheetId).
std::map<std::size_t, RowSpan> print_title_rows(const pugi::xml_node& workbook);

} // namespace shelfwise::xlsx::detail
