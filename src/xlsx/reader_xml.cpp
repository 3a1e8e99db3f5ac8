// SPDX-License-Identifier: GPL-3.0-or-later
#include "xlsx/reader_xml.h"

#include <cstring>
#include <regex>
#include <vector>

#include <xlsx/formats.h>
#include <xlsx/xlsx.h>

namespace shelfwise::xlsx::detail {

// Loads parts of the package as XML and gives the readers their lookups on it. load_xml inflates a
// part and hands the text to parse_xml, which keeps text and tree together in one XmlPart because
// the tree points into the text. child, attr and for_children compare names without their prefix;
// child and attr give an empty pugixml handle when nothing matches, so lookups can be chained
// without checks between them. read_relationships and print_title_rows build on these to turn
// relationship ids into part names and defined names into row spans.
std::unique_ptr<XmlPart> load_xml(const ZipArchive& zip, const std::string& name, bool required) {
    auto text = zip.read(name, MAX_PART_SIZE);
    if (!text) {
        if (required) {
            throw XlsxError("the package has no part " + name);
        }
        return nullptr;
    }
    return parse_xml(name, std::move(*text));
}

std::unique_ptr<XmlPart> parse_xml(const std::string& name, std::string text) {
    auto part = std::make_unique<XmlPart>();
    part->name = name;
    part->text = std::move(text);
    // Parsing in place makes the tree's strings point into part->text, so the text is moved into
    // the part first and must not be changed afterwards. The part lives on the heap and is handed
    // on by pointer, since moving a short std::string would move its characters away from under
    // the tree.
    pugi::xml_parse_result result =
        part->doc.load_buffer_inplace(part->text.data(), part->text.size(), PARSE_OPTIONS, pugi::encoding_auto);
    if (!result) {
        throw XlsxError("malformed XML in " + name + " (" + result.description() + " at offset " +
                        std::to_string(result.offset) + ")");
    }
    // The declaration shows up as a node only because PARSE_OPTIONS holds parse_doctype; without
    // that flag pugixml skips it silently and this loop would find nothing.
    for (pugi::xml_node n = part->doc.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_doctype) {
            throw XlsxError("the part " + name + " has a document type declaration, which is not allowed");
        }
    }
    return part;
}

// Element and attribute names without their namespace prefix ("x:row" is "row").
const char* local_name(const char* name) {
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

bool is_named(const pugi::xml_node& n, const char* name) {
    return std::strcmp(local_name(n.name()), name) == 0;
}

pugi::xml_node child(const pugi::xml_node& parent, const char* name) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element && is_named(c, name)) {
            return c;
        }
    }
    return {};
}

pugi::xml_attribute attr(const pugi::xml_node& n, const char* name) {
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        if (std::strcmp(local_name(a.name()), name) == 0) {
            return a;
        }
    }
    return {};
}

// The fallback stands for an absent attribute only. A present one with any other value, even an
// empty one, is false also when the fallback is true.
bool attr_bool(const pugi::xml_node& n, const char* name, bool fallback) {
    pugi::xml_attribute a = attr(n, name);
    if (!a) {
        return fallback;
    }
    std::string_view v = a.value();
    return v == "1" || v == "true" || v == "on";
}

int attr_int(const pugi::xml_node& n, const char* name, int fallback) {
    pugi::xml_attribute a = attr(n, name);
    if (!a) {
        return fallback;
    }
    auto v = detail::parse_double(a.value());
    // Checked before the cast, because converting a double outside the range of int is undefined.
    // A fraction within the range is cut off by the cast.
    if (!v || *v < -2147483647.0 || *v > 2147483647.0) {
        return fallback;
    }
    return static_cast<int>(*v);
}

// Text with the _xHHHH_ escapes of the format decoded.
std::string decode_escapes(std::string_view s) {
    if (s.find("_x") == std::string_view::npos) {
        return std::string(s);
    }
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape takes seven characters, the closing underscore being at i + 6: "_x0041_" gives
        // "A".
        if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
            unsigned code = 0;
            bool hex = true;
            for (std::size_t k = i + 2; k < i + 6; ++k) {
                char c = s[k];
                code <<= 4;
                if (c >= '0' && c <= '9') {
                    code |= static_cast<unsigned>(c - '0');
                } else if (c >= 'a' && c <= 'f') {
                    code |= static_cast<unsigned>(c - 'a' + 10);
                } else if (c >= 'A' && c <= 'F') {
                    code |= static_cast<unsigned>(c - 'A' + 10);
                } else {
                    hex = false;
                }
            }
            // A surrogate half has no UTF-8 form of its own, so such an escape stays in the text
            // as it is written.
            if (hex && !(code >= 0xD800 && code <= 0xDFFF)) {
                if (code < 0x80) {
                    out += static_cast<char>(code);
                } else if (code < 0x800) {
                    out += static_cast<char>(0xC0 | (code >> 6));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                } else {
                    // Four hex digits reach 0xFFFF at most, so three bytes are enough: "_x20AC_"
                    // becomes E2 82 AC.
                    out += static_cast<char>(0xE0 | (code >> 12));
                    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                }
                // Together with the ++i of the loop this steps past the closing underscore, which
                // therefore cannot open another escape: "_x0041_x0042_" gives "Ax0042_".
                i += 6;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// The plain text of a string item: <t>, or the runs <r><t> (phonetic runs <rPh> are left out).
std::string string_item_text(const pugi::xml_node& si) {
    pugi::xml_node t = child(si, "t");
    std::string text;
    if (t) {
        text = t.text().get();
    }
    // The runs are joined before decoding, so an escape split between two runs is decoded too.
    for_children(si, "r", [&](const pugi::xml_node& r) { text += child(r, "t").text().get(); });
    return decode_escapes(text);
}

namespace {

// base_dir is empty or ends with a slash. "../drawings/d1.xml" from "xl/worksheets/" gives
// "xl/drawings/d1.xml"; a leading slash starts at the package root, and a ".." above the root is
// dropped.
std::string resolve_target(std::string_view base_dir, std::string_view target) {
    std::string path;
    if (!target.empty() && target.front() == '/') {
        path = std::string(target.substr(1));
    } else {
        path = std::string(base_dir) + std::string(target);
    }
    // Resolve "./" and "../" segments.
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        std::string seg = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (seg == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) {
            out += '/';
        }
        out += p;
    }
    return out;
}

} // namespace

std::unordered_map<std::string, Relationship> read_relationships(const ZipArchive& zip, const std::string& part_name) {
    std::string dir;
    std::string file = part_name;
    auto slash = part_name.rfind('/');
    if (slash != std::string::npos) {
        dir = part_name.substr(0, slash + 1);
        file = part_name.substr(slash + 1);
    }
    std::unordered_map<std::string, Relationship> rels;
    // "xl/workbook.xml" leads to "xl/_rels/workbook.xml.rels", and the empty name of the package
    // to "_rels/.rels". A part without such a file has no relationships, which is no error.
    auto part = load_xml(zip, dir + "_rels/" + file + ".rels", false);
    if (!part) {
        return rels;
    }
    for_children(child(part->doc, "Relationships"), "Relationship", [&](const pugi::xml_node& r) {
        if (std::string_view(attr(r, "TargetMode").value()) == "External") {
            return;
        }
        rels[attr(r, "Id").value()] =
            Relationship{attr(r, "Type").value(), resolve_target(dir, attr(r, "Target").value())};
    });
    return rels;
}

// Only the end is compared, because the transitional and strict forms of the format put different
// namespace addresses before the same last word.
bool type_is(const std::string& type, std::string_view suffix) {
    return type.size() >= suffix.size() && type.compare(type.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The rows of each sheet's print titles, by tab position: the "$2:$3" part of a sheet's
// _xlnm.Print_Titles ("'Loans'!$2:$3", or "'Loans'!$A:$A,'Loans'!$2:$3" with repeated columns).
std::map<std::size_t, RowSpan> print_title_rows(const pugi::xml_node& workbook) {
    // At most seven digits keep std::stoi below from overflowing; the real limit is the check
    // against MAX_ROWS. Column pieces such as "$A:$A" do not match.
    static const std::regex ROWS(R"(^\$?([0-9]{1,7}):\$?([0-9]{1,7})$)");
    std::map<std::size_t, RowSpan> out;
    for_children(child(workbook, "definedNames"), "definedName", [&](const pugi::xml_node& n) {
        if (std::string_view(attr(n, "name").value()) != "_xlnm.Print_Titles" || !attr(n, "localSheetId")) {
            return;
        }
        const int position = attr_int(n, "localSheetId", -1);
        std::string_view text = n.text().get();
        while (position >= 0 && !text.empty()) {
            // A comma inside a quoted sheet name splits it as well, yet "'A,B'!$2:$3" still gives
            // rows 2 to 3: "'A" does not match, and "B'!$2:$3" does once the part up to '!' is
            // cut.
            const std::size_t comma = text.find(',');
            std::string_view piece = text.substr(0, comma);
            text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
            if (const std::size_t bang = piece.rfind('!'); bang != std::string_view::npos) {
                piece = piece.substr(bang + 1);
            }
            std::match_results<std::string_view::const_iterator> m;
            if (std::regex_match(piece.begin(), piece.end(), m, ROWS)) {
                const int first = std::stoi(m[1].str());
                const int last = std::stoi(m[2].str());
                if (first >= 1 && first <= last && last <= MAX_ROWS) {
                    out[static_cast<std::size_t>(position)] = RowSpan{first, last};
                }
            }
        }
    });
    return out;
}

} // namespace shelfwise::xlsx::detail
