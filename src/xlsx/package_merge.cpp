// SPDX-License-Identifier: GPL-3.0-or-later
#include "xlsx/package_merge.h"

#include "xlsx/package_merge_xml.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>

#include <pugixml.hpp>

#include <xlsx/reader_xml.h>
#include <xlsx/xlsx.h>

namespace shelfwise::xlsx::detail {

// Joins parts of the file a workbook was read from with the parts written anew for it: styles,
// sheet XML, shared strings, workbook relationships and content types. Each function takes part
// text and gives back text, a number or a map, and nothing is shared between calls. Styles and
// content types go through a pugixml tree, while sheet parts are edited as plain text, so whatever
// is not touched keeps its exact bytes. merge_styles has to run first, because
// renumber_cell_styles and renumber_dxf_ids need the number maps it produces. Input that does not
// parse raises XlsxError here, which some callers turn into a harmless default.
void parse_for_merge(pugi::xml_document& doc, std::string_view text, const char* what) {
    // No document type declarations, as everywhere in the reader.
    const pugi::xml_parse_result result =
        doc.load_buffer(text.data(), text.size(), pugi::parse_default & ~pugi::parse_doctype);
    if (!result) {
        throw XlsxError(std::string(what) + " cannot be merged: " + result.description());
    }
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_doctype) {
            throw XlsxError(std::string(what) + " has a document type declaration");
        }
    }
}

// Writes the XML declaration itself and then the top-level elements, so the result starts with the
// same declaration whatever the source part had. Raw format adds no indentation, which would
// otherwise become part of the text.
std::string print_part(const pugi::xml_document& doc) {
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_element) {
            n.print(out, "", pugi::format_raw);
        }
    }
    return out.str();
}

// The text serves two purposes: it is inserted into other parts, and add_unique uses it as the
// identity of a style item. Both rely on raw format, since indentation would make equal items at
// different depths print differently.
std::string print_element(const pugi::xml_node& node) {
    std::ostringstream out;
    node.print(out, "", pugi::format_raw);
    return out.str();
}

namespace {

std::size_t element_count(const pugi::xml_node& parent, const char* name) {
    std::size_t n = 0;
    for_children(parent, name, [&](const pugi::xml_node&) { ++n; });
    return n;
}

// The prefix of the element ("x:" for "x:styleSheet"), so that added elements share its namespace.
std::string prefix_of(const pugi::xml_node& n) {
    const char* colon = std::strchr(n.name(), ':');
    return colon ? std::string(n.name(), static_cast<std::size_t>(colon - n.name() + 1)) : std::string();
}

// Renames the node and its descendants in place; a pugi node is a handle, so passing it by value
// still changes the tree. Names that already have a prefix keep it, and nothing happens when the
// file's style sheet uses none.
void add_prefix(pugi::xml_node n, const std::string& prefix) {
    if (prefix.empty() || n.type() != pugi::node_element) {
        return;
    }
    if (!std::strchr(n.name(), ':')) {
        n.set_name((prefix + n.name()).c_str());
    }
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
        add_prefix(c, prefix);
    }
}

// The section of the style sheet, created in its place in the element order when missing.
pugi::xml_node section(pugi::xml_node root, const char* name) {
    // The schema fixes this order of the children of styleSheet, and spreadsheet programs may
    // refuse a part that breaks it.
    static const char* const ORDER[] = {"numFmts",
                                        "fonts",
                                        "fills",
                                        "borders",
                                        "cellStyleXfs",
                                        "cellXfs",
                                        "cellStyles",
                                        "dxfs",
                                        "tableStyles",
                                        "colors",
                                        "extLst"};
    if (pugi::xml_node found = child(root, name)) {
        return found;
    }
    const std::string prefix = prefix_of(root);
    // Becomes true once the loop has passed the wanted name, so that just the sections that belong
    // behind it are tried as the insertion point. For a missing "dxfs" in a file with cellXfs and
    // colors, cellXfs is passed over, tableStyles is not found, and the new section goes before
    // colors.
    bool after = false;
    for (const char* other : ORDER) {
        if (after) {
            if (pugi::xml_node next = child(root, other)) {
                return root.insert_child_before((prefix + name).c_str(), next);
            }
        }
        after = after || std::strcmp(other, name) == 0;
    }
    // None of the later sections exists, so the end is the right place.
    return root.append_child((prefix + name).c_str());
}

// Counts the items afresh instead of adding to the old attribute, so a wrong or missing count in
// the file does not carry on into the result.
void set_count(pugi::xml_node sec, const char* item) {
    const std::string count = std::to_string(element_count(sec, item));
    if (pugi::xml_attribute a = sec.attribute("count")) {
        a.set_value(count.c_str());
    } else {
        sec.append_attribute("count") = count.c_str();
    }
}

// Each item of the written section: the file's own item when one is the same, else appended.
// Returns the number each written item has now.
template <typename Adjust>
std::vector<std::uint32_t> add_unique(
    pugi::xml_node to, const pugi::xml_node& from, const char* item, const std::string& prefix, Adjust&& adjust) {
    // Maps the printed text of an item to its number, which is its position in the section. Two
    // items are the same when their text is identical, so a different attribute order makes them
    // different; that costs an extra item but no wrong format.
    std::unordered_map<std::string, std::uint32_t> known;
    std::uint32_t count = 0;
    // The count goes up for duplicates too, while emplace keeps the first number. A file with
    // fonts A, B, A gives A=0, B=1 and a count of 3; written fonts B, C then get the numbers 1 and
    // 3.
    for_children(to, item, [&](const pugi::xml_node& n) { known.emplace(print_element(n), count++); });
    std::vector<std::uint32_t> numbers;
    for_children(from, item, [&](const pugi::xml_node& n) {
        // Works on a copy in a scratch document, because the prefix and the adjusted references
        // must be in place before the text is compared, and the written part should stay
        // unchanged.
        pugi::xml_document one;
        pugi::xml_node copy = one.append_copy(n);
        add_prefix(copy, prefix);
        adjust(copy);
        const std::string text = print_element(copy);
        auto [it, added] = known.emplace(text, count);
        if (added) {
            to.append_copy(copy);
            ++count;
        }
        // One entry per written item, in order, so the index in this vector is the old number and
        // the value the new one.
        numbers.push_back(it->second);
    });
    set_count(to, item);
    return numbers;
}

// Replaces an old number by its new one from add_unique. A missing attribute stays missing, and a
// number past the end of the map is left as it is.
void renumber_attribute(pugi::xml_node n, const char* name, const std::vector<std::uint32_t>& numbers) {
    if (pugi::xml_attribute a = attr(n, name)) {
        const unsigned v = a.as_uint();
        if (v < numbers.size()) {
            a.set_value(numbers[v]);
        }
    }
}

// Gives the earliest position at which one of the tags opens, or npos when none occurs. This is a
// text search, so it also sees tags nested inside other elements.
std::size_t find_first_of(std::string_view xml, std::initializer_list<std::string_view> tags) {
    std::size_t best = std::string_view::npos;
    for (std::string_view tag : tags) {
        std::size_t at = 0;
        while ((at = xml.find(tag, at)) != std::string_view::npos) {
            const std::size_t after = at + tag.size();
            const char next = after < xml.size() ? xml[after] : '\0';
            // The character after the match must end the name, otherwise "<sheetView" would stop
            // at "<sheetViews>". A tag given with its ">" is complete already.
            if (tag.back() == '>' || next == ' ' || next == '>' || next == '/') {
                break;
            }
            at = after;
        }
        // npos is the largest value of its type, so a tag that was not found loses against one
        // that was.
        best = std::min(best, at);
    }
    return best;
}

bool is_sheet_relationship(std::string_view type) {
    // Relationships of these kinds are not taken from the file: sheets, styles, theme and strings
    // are linked separately for the new package. The calculation chain lists formula cells by
    // sheet and would no longer fit changed sheets; spreadsheet programs rebuild it when it is
    // absent.
    static const char* const OWN[] = {"/worksheet", "/chartsheet", "/styles", "/theme", "/sharedStrings", "/calcChain"};
    for (const char* suffix : OWN) {
        if (type_is(std::string(type), suffix)) {
            return true;
        }
    }
    return false;
}

} // namespace

// Compares byte by byte without regard to case, so "Sales" and "SALES" count as one title. A
// workbook cannot hold both, which is why patch_from_file drops a chart sheet whose title a sheet
// of the model has.
bool same_sheet_title(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::size_t cell_format_count(std::string_view styles) {
    pugi::xml_document doc;
    try {
        parse_for_merge(doc, styles, "the style part");
    } catch (const XlsxError&) {
        // Zero makes plan_carry leave source_styles off, so a style part that cannot be parsed is
        // not merged, and merge_styles does not get to throw on it.
        return 0;
    }
    return element_count(child(child(doc, "styleSheet"), "cellXfs"), "xf");
}

// The file's part is the base and written items are appended behind its own, so the numbers
// already used in carried sheets and kept XML stay valid. Only numbers from the written package
// change, and the returned maps tell how. Number formats, fonts, fills and borders come before the
// cell formats, which refer to them and can be compared only after renumbering.
StylesMerge merge_styles(std::string_view original, std::string_view written) {
    pugi::xml_document orig;
    pugi::xml_document add;
    parse_for_merge(orig, original, "the file's style part");
    parse_for_merge(add, written, "the written style part");
    pugi::xml_node o = child(orig, "styleSheet");
    pugi::xml_node a = child(add, "styleSheet");
    if (!o || !a) {
        throw XlsxError("a style part has no styleSheet element");
    }
    const std::string prefix = prefix_of(o);

    // Number formats: the same code keeps the file's id, others get ids past the file's.
    std::unordered_map<int, int> format_ids;
    {
        std::unordered_map<std::string, int> by_code;
        // Custom number formats start at 164, as lower ids are reserved for built-in ones; the
        // first new id is therefore at least 164.
        int highest = 163;
        for_children(child(o, "numFmts"), "numFmt", [&](const pugi::xml_node& n) {
            const int id = attr_int(n, "numFmtId", 0);
            // When the file lists a code twice, emplace keeps the id that came first.
            by_code.emplace(attr(n, "formatCode").value(), id);
            highest = std::max(highest, id);
        });
        pugi::xml_node added = child(a, "numFmts");
        // Keeps an empty numFmts section from being created when the written part has no custom
        // formats.
        if (element_count(added, "numFmt") > 0) {
            pugi::xml_node to = section(o, "numFmts");
            for_children(added, "numFmt", [&](const pugi::xml_node& n) {
                const int id = attr_int(n, "numFmtId", 0);
                auto same = by_code.find(attr(n, "formatCode").value());
                if (same != by_code.end()) {
                    format_ids[id] = same->second;
                    return;
                }
                pugi::xml_node copy = to.append_copy(n);
                add_prefix(copy, prefix);
                // With file formats 164 "0.000" and 170 "yyyy", a written 164 "yyyy" maps to 170
                // and a written 165 "0.0%" becomes 171. The written ids cannot be kept, since 164
                // already means another code in the file.
                format_ids[id] = ++highest;
                attr(copy, "numFmtId").set_value(highest);
                by_code.emplace(attr(n, "formatCode").value(), highest);
            });
            set_count(to, "numFmt");
        }
    }
    auto as_is = [](pugi::xml_node) {};
    const auto fonts = add_unique(section(o, "fonts"), child(a, "fonts"), "font", prefix, as_is);
    const auto fills = add_unique(section(o, "fills"), child(a, "fills"), "fill", prefix, as_is);
    const auto borders = add_unique(section(o, "borders"), child(a, "borders"), "border", prefix, as_is);

    StylesMerge out;
    pugi::xml_node written_xfs = child(a, "cellXfs");
    pugi::xml_node first_xf = child(written_xfs, "xf");
    // The written default format is the file's first; the others are added with their fonts,
    // fills, borders and number formats renumbered.
    pugi::xml_document others;
    // add_unique reads its items from a parent element, so the formats without the default are
    // gathered under a temporary one.
    pugi::xml_node rest = others.append_child("cellXfs");
    for_children(written_xfs, "xf", [&](const pugi::xml_node& n) {
        // This compares node identity, not content: a later format that looks like the default
        // still gets its own entry, which keeps the numbering of the map intact.
        if (n != first_xf) {
            rest.append_copy(n);
        }
    });
    out.cell_formats = add_unique(section(o, "cellXfs"), rest, "xf", prefix, [&](pugi::xml_node x) {
        renumber_attribute(x, "fontId", fonts);
        renumber_attribute(x, "fillId", fills);
        renumber_attribute(x, "borderId", borders);
        if (pugi::xml_attribute f = attr(x, "numFmtId")) {
            // Built-in ids are not in the map and pass through, as they mean the same in both
            // parts.
            auto mapped = format_ids.find(f.as_int());
            if (mapped != format_ids.end()) {
                f.set_value(mapped->second);
            }
        }
        if (pugi::xml_attribute id = attr(x, "xfId")) {
            // The written cellStyleXfs section is not merged, so its numbers mean nothing here;
            // the format is tied to the file's first cell style format instead.
            id.set_value(0);
        }
    });
    // Puts back the entry for the default format left out above, so that positions match the
    // written numbers again. With five formats in the file and a written default, A and B, where A
    // equals the file's number 2, the map is {0, 2, 5}.
    out.cell_formats.insert(out.cell_formats.begin(), 0);

    pugi::xml_node written_dxfs = child(a, "dxfs");
    // Without written differential formats the map stays empty, and renumber_dxf_ids then leaves
    // the ids as they are.
    if (element_count(written_dxfs, "dxf") > 0) {
        out.differential = add_unique(section(o, "dxfs"), written_dxfs, "dxf", prefix, as_is);
    }
    out.xml = print_part(orig);
    return out;
}

// Rewrites the s attributes of rows and cells from the written numbering to the merged one. It
// must run once per text and only on written numbers, because a second pass would map numbers that
// are already new.
void renumber_cell_styles(std::string& sheet_data, const std::vector<std::uint32_t>& cell_formats) {
    // The leading space matters: without it the key would also match the end of spans="1:4" on a
    // row and change the column span.
    constexpr std::string_view KEY = " s=\"";
    std::string out;
    out.reserve(sheet_data.size() + sheet_data.size() / 16);
    // Start of the text not yet copied to the output; each round copies up to and including the
    // opening quote, adds the new number and skips the old digits.
    std::size_t plain = 0;
    std::size_t at = 0;
    while ((at = sheet_data.find(KEY, at)) != std::string::npos) {
        const std::size_t digits = at + KEY.size();
        std::size_t end = digits;
        std::size_t value = 0;
        while (end < sheet_data.size() && std::isdigit(static_cast<unsigned char>(sheet_data[end]))) {
            value = value * 10 + static_cast<std::size_t>(sheet_data[end] - '0');
            ++end;
        }
        out.append(sheet_data, plain, digits - plain);
        // With the map {0, 7, 9}, s="2" becomes s="9", while s="5" lies past the map and stays.
        out += std::to_string(value < cell_formats.size() ? cell_formats[value] : value);
        plain = end;
        at = end;
    }
    // A match moves this past zero, so zero means nothing was found and the text can stay without
    // a copy.
    if (plain == 0) {
        return;
    }
    out.append(sheet_data, plain, std::string::npos);
    sheet_data = std::move(out);
}

// Works like renumber_cell_styles, but for the differential formats that rules refer to, and
// returns a new string. The map covers written ids only; kept XML from the file already has the
// right ids, so it must not go through here.
std::string renumber_dxf_ids(std::string_view sheet_xml, const std::vector<std::uint32_t>& differential) {
    std::string out;
    out.reserve(sheet_xml.size() + 64);
    // The space and the exact case keep longer attribute names that end in DxfId from matching.
    constexpr std::string_view KEY = " dxfId=\"";
    std::size_t plain = 0;
    std::size_t at = 0;
    while ((at = sheet_xml.find(KEY, at)) != std::string_view::npos) {
        const std::size_t digits = at + KEY.size();
        std::size_t end = digits;
        std::size_t value = 0;
        while (end < sheet_xml.size() && std::isdigit(static_cast<unsigned char>(sheet_xml[end]))) {
            value = value * 10 + static_cast<std::size_t>(sheet_xml[end] - '0');
            ++end;
        }
        out.append(sheet_xml.substr(plain, digits - plain));
        out += std::to_string(value < differential.size() ? differential[value] : value);
        plain = end;
        at = end;
    }
    out.append(sheet_xml.substr(plain));
    return out;
}

// Puts the kept fragments into the sheet text without parsing it, and throws XlsxError when a tag
// needed for the insertion is absent. The fragments go in as they are: dxfId values inside them
// are not changed here.
std::string splice_kept_xml(std::string_view sheet_xml, const KeptSheetXml& kept) {
    std::string xml(sheet_xml);
    // First, while only the writer's own elements are there (rules have extension lists too).
    if (!kept.ext_list.empty() && find_first_of(xml, {"<extLst"}) == std::string::npos) {
        // The extension list is the last child of a worksheet, so it goes directly before the end
        // tag.
        const std::size_t at = xml.rfind("</worksheet>");
        if (at == std::string::npos) {
            throw XlsxError("unexpected sheet part from the writer: no end of the worksheet");
        }
        xml.insert(at, kept.ext_list);
    }
    if (!kept.conditional_formatting.empty()) {
        std::string joined;
        for (const std::string& cf : kept.conditional_formatting) {
            joined += cf;
        }
        const std::size_t at = find_first_of(xml,
                                             {"<dataValidations",
                                              "<hyperlinks",
                                              "<printOptions",
                                              "<pageMargins",
                                              "<pageSetup",
                                              "<headerFooter",
                                              "<rowBreaks",
                                              "<colBreaks",
                                              "<drawing",
                                              "<legacyDrawing",
                                              "<tableParts",
                                              "<extLst",
                                              "</worksheet>"});
        if (at == std::string::npos) {
            throw XlsxError("unexpected sheet part from the writer: no place for conditional formats");
        }
        xml.insert(at, joined);
    }
    if (!kept.data_validations.empty()) {
        std::string joined;
        for (const std::string& dv : kept.data_validations) {
            joined += dv;
        }
        // A worksheet may have just one dataValidations element, so kept rules join the writer's
        // when there is one.
        const std::size_t open = find_first_of(xml, {"<dataValidations"});
        if (open != std::string::npos) {
            const std::size_t close = xml.find("</dataValidations>", open);
            const std::size_t tag_end = xml.find('>', open);
            if (close == std::string::npos || tag_end == std::string::npos) {
                throw XlsxError("unexpected sheet part from the writer: malformed dataValidations");
            }
            // The insertion lies behind the opening tag, so open and tag_end still hold for the
            // count that is corrected next.
            xml.insert(close, joined);
            // The count covers both.
            std::string tag = xml.substr(open, tag_end - open);
            const std::size_t count_at = tag.find(" count=\"");
            if (count_at != std::string::npos) {
                // Skips the eight characters of the key, so the number starts here. A written
                // count="2" with three kept rules becomes count="5"; when the attribute is absent
                // none is added.
                const std::size_t value_at = count_at + 8;
                const std::size_t value_end = tag.find('"', value_at);
                const long before = std::strtol(tag.c_str() + value_at, nullptr, 10);
                tag.replace(value_at,
                            value_end - value_at,
                            std::to_string(before + static_cast<long>(kept.data_validations.size())));
                xml.replace(open, tag_end - open, tag);
            }
        } else {
            const std::size_t at = find_first_of(xml,
                                                 {"<hyperlinks",
                                                  "<printOptions",
                                                  "<pageMargins",
                                                  "<pageSetup",
                                                  "<headerFooter",
                                                  "<rowBreaks",
                                                  "<colBreaks",
                                                  "<drawing",
                                                  "<legacyDrawing",
                                                  "<tableParts",
                                                  "<extLst",
                                                  "</worksheet>"});
            if (at == std::string::npos) {
                throw XlsxError("unexpected sheet part from the writer: no place for validations");
            }
            xml.insert(at,
                       "<dataValidations count=\"" + std::to_string(kept.data_validations.size()) + "\">" + joined +
                           "</dataValidations>");
        }
    }
    return xml;
}

// Clears the selected state of a copied sheet when another tab is to be selected. With two tabs
// selected, the spreadsheet program opens them as a group and an edit goes to both.
std::string carried_sheet_xml(std::string_view original, bool tab_selected) {
    std::string xml(original);
    if (tab_selected) {
        return xml;
    }
    const std::size_t view = find_first_of(xml, {"<sheetView"});
    if (view == std::string::npos) {
        return xml;
    }
    const std::size_t tag_end = xml.find('>', view);
    const std::size_t flag = xml.find("tabSelected=\"", view);
    // The search runs on through the whole text, so a hit counts only while it lies inside this
    // sheetView tag.
    if (flag != std::string::npos && flag < tag_end) {
        const std::size_t value = flag + 13;
        // Both spellings of a true flag, "1" and "true", become "0"; a flag that is already off is
        // left alone.
        if (value < xml.size() && (xml[value] == '1' || xml[value] == 't')) {
            const std::size_t end = xml.find('"', value);
            xml.replace(value, end - value, "0");
        }
    }
    return xml;
}

// Gives how many items from the front of the shared strings the sheet needs: the highest index
// used plus one. Cells refer to strings by position, so items in the middle cannot be left out.
// Indexes 4, 0 and 9 give 10, and a sheet without shared strings gives 0.
std::uint32_t shared_strings_used(std::string_view sheet_xml) {
    pugi::xml_document doc;
    try {
        parse_for_merge(doc, sheet_xml, "a carried sheet");
    } catch (const XlsxError&) {
        // Nothing can be known of it: every item stays.
        return UINT32_MAX;
    }
    std::uint32_t used = 0;
    for_children(child(child(doc, "worksheet"), "sheetData"), "row", [&](const pugi::xml_node& row) {
        for_children(row, "c", [&](const pugi::xml_node& c) {
            if (std::string_view(attr(c, "t").value()) == "s") {
                const unsigned long index = std::strtoul(child(c, "v").text().get(), nullptr, 10);
                // Skips an index for which adding one would overflow; UINT32_MAX is also the
                // result that stands for all items.
                if (index < UINT32_MAX) {
                    used = std::max(used, static_cast<std::uint32_t>(index + 1));
                }
            }
        });
    });
    return used;
}

// Takes the items from the front of the string table as raw text, at most limit of them, so they
// keep their positions and the indexes in carried sheets stay right. A part without an sst
// element, or with an empty one, gives no items.
StringItems string_items(std::string_view shared_strings, std::uint32_t limit) {
    StringItems out;
    const std::size_t root = find_first_of(shared_strings, {"<sst"});
    if (root == std::string_view::npos) {
        return out;
    }
    const std::size_t open_end = shared_strings.find('>', root);
    // A slash before the bracket means the element closes itself and has no content.
    if (open_end == std::string_view::npos || shared_strings[open_end - 1] == '/') {
        return out;
    }
    std::size_t close = shared_strings.rfind("</sst>");
    // Only the items: an extension list of the part itself stays behind.
    const std::size_t ext = shared_strings.find("<extLst", open_end);
    if (ext != std::string_view::npos && ext < close) {
        close = ext;
    }
    if (close == std::string_view::npos || close < open_end) {
        return out;
    }
    out.xml = std::string(shared_strings.substr(open_end + 1, close - open_end - 1));
    std::size_t at = 0;
    while ((at = out.xml.find("<si", at)) != std::string::npos) {
        const char next = at + 3 < out.xml.size() ? out.xml[at + 3] : '\0';
        // Accepts the tag only when its name ends here, so a longer name that starts with "si" is
        // not counted.
        if (next == '>' || next == ' ' || next == '/') {
            if (out.count == limit) {
                // This is the first item beyond the limit, so the text is cut right before it.
                // With a limit of 2 and three items, the cut falls at the third and count stays 2.
                out.xml.resize(at);
                break;
            }
            ++out.count;
        }
        at += 3;
    }
    return out;
}

// Collects the relationships that are still needed from the file and gives them new ids, with
// new_ids mapping old to new so that the workbook XML can be adapted. If rId1 is a worksheet and
// rId3 a pivot cache, the first is skipped and the second becomes rIdKept1.
WorkbookMerge carried_workbook_relationships(std::string_view original_rels) {
    WorkbookMerge out;
    pugi::xml_document doc;
    parse_for_merge(doc, original_rels, "the workbook's relationships");
    std::size_t n = 0;
    for_children(child(doc, "Relationships"), "Relationship", [&](const pugi::xml_node& r) {
        if (is_sheet_relationship(attr(r, "Type").value())) {
            return;
        }
        pugi::xml_document one;
        pugi::xml_node copy = one.append_copy(r);
        // The copy is pasted into the writer's part, where a prefix from the file might not be
        // declared, so the plain name is set.
        copy.set_name("Relationship");
        // The old ids may collide with ones such as rId1 in the written part; this form keeps them
        // apart.
        const std::string id = "rIdKept" + std::to_string(++n);
        out.new_ids[attr(r, "Id").value()] = id;
        attr(copy, "Id").set_value(id.c_str());
        out.relationships.push_back(print_element(copy));
    });
    return out;
}

// Inserts the elements before the end tag without checking for duplicates, so the caller must
// supply ids that the part does not use yet. The end tag is required even when there is nothing to
// add.
std::string add_relationships(std::string_view rels, const std::vector<std::string>& relationships) {
    std::string xml(rels);
    const std::size_t at = xml.rfind("</Relationships>");
    if (at == std::string::npos) {
        throw XlsxError("unexpected workbook relationships from the writer");
    }
    std::string joined;
    for (const std::string& r : relationships) {
        joined += r;
    }
    xml.insert(at, joined);
    return xml;
}

std::string
merge_content_types(std::string_view written, std::string_view original, const std::vector<std::string>& copied_parts) {
    // Starts from the written list and adds to it; entries it already has are not replaced.
    pugi::xml_document out;
    pugi::xml_document orig;
    parse_for_merge(out, written, "the written content types");
    try {
        parse_for_merge(orig, original, "the file's content types");
    } catch (const XlsxError&) {
        // A damaged list of the file's content types costs the copied parts their declared types,
        // never the write.
        return std::string(written);
    }
    pugi::xml_node root = child(out, "Types");
    if (!root) {
        throw XlsxError("unexpected content types from the writer");
    }
    // Part names and extensions in a package are compared without regard to case, so keys are
    // lowered on both sides.
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    std::unordered_map<std::string, std::string> defaults;
    std::unordered_map<std::string, std::string> overrides;
    for_children(child(orig, "Types"), "Default", [&](const pugi::xml_node& n) {
        defaults.emplace(lower(attr(n, "Extension").value()), attr(n, "ContentType").value());
    });
    for_children(child(orig, "Types"), "Override", [&](const pugi::xml_node& n) {
        overrides.emplace(lower(attr(n, "PartName").value()), attr(n, "ContentType").value());
    });
    std::set<std::string> have_defaults;
    std::set<std::string> have_overrides;
    for_children(
        root, "Default", [&](const pugi::xml_node& n) { have_defaults.insert(lower(attr(n, "Extension").value())); });
    for_children(
        root, "Override", [&](const pugi::xml_node& n) { have_overrides.insert(lower(attr(n, "PartName").value())); });
    pugi::xml_node first_override = child(root, "Override");
    for (const std::string& part : copied_parts) {
        // Content types name parts with a leading slash, while copied_parts has them without one.
        const std::string name = lower("/" + part);
        auto o = overrides.find(name);
        // An override names one part and takes precedence over the default for its extension, so
        // it is looked up first.
        if (o != overrides.end()) {
            // insert both tests and records the name, so a part listed twice is added once.
            if (have_overrides.insert(name).second) {
                pugi::xml_node n = root.append_child("Override");
                n.append_attribute("PartName") = ("/" + part).c_str();
                n.append_attribute("ContentType") = o->second.c_str();
            }
            continue;
        }
        const std::size_t dot = name.rfind('.');
        const std::size_t slash = name.rfind('/');
        // A dot before the last slash belongs to a folder name, so the part has no extension and
        // no default can apply.
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
            continue;
        }
        const std::string ext = name.substr(dot + 1);
        auto d = defaults.find(ext);
        // For "xl/media/image1.PNG" without an override, the extension is "png" and the file's
        // default for it is added. A second png finds the extension recorded and adds nothing.
        if (d != defaults.end() && have_defaults.insert(ext).second) {
            // Defaults come before the overrides.
            pugi::xml_node n =
                first_override ? root.insert_child_before("Default", first_override) : root.append_child("Default");
            n.append_attribute("Extension") = ext.c_str();
            n.append_attribute("ContentType") = d->second.c_str();
        }
    }
    return print_part(out);
}

} // namespace shelfwise::xlsx::detail
