// SPDX-License-Identifier: GPL-3.0-or-later
#include "xlsx/sheet_text.h"

#include <cstring>
#include <string>

namespace shelfwise::xlsx::detail {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view local_part(std::string_view name) {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (x != b[i]) {
            return false;
        }
    }
    return true;
}

// One start or end tag.
struct Tag {
    std::string_view name;
    std::size_t end = 0; // just after its '>'
    bool closing = false;
    bool empty = false; // <name .../>
};

// The tag at xml[at] == '<' (not a comment, declaration or processing instruction); nullopt when
// it does not end. Its attributes are only stepped over, quotes respected: their syntax is the
// parser's to check when it parses the piece.
std::optional<Tag> tag_at(std::string_view xml, std::size_t at) {
    Tag tag;
    std::size_t p = at + 1;
    if (p < xml.size() && xml[p] == '/') {
        tag.closing = true;
        ++p;
    }
    const std::size_t name_begin = p;
    while (p < xml.size() && !is_space(xml[p]) && xml[p] != '>' && xml[p] != '/') {
        ++p;
    }
    tag.name = xml.substr(name_begin, p - name_begin);
    if (tag.name.empty()) {
        return std::nullopt;
    }
    const char* const data = xml.data();
    for (; p < xml.size(); ++p) {
        const char c = data[p];
        if (c == '>') {
            tag.empty = data[p - 1] == '/';
            tag.end = p + 1;
            return tag;
        }
        if (c == '"' || c == '\'') {
            const void* close = std::memchr(data + p + 1, c, xml.size() - p - 1);
            if (!close) {
                return std::nullopt;
            }
            p = static_cast<std::size_t>(static_cast<const char*>(close) - data);
        }
    }
    return std::nullopt;
}

// Whether the start tag at xml[at, end) has an attribute whose local name is r; false also for
// attributes that do not parse (the parser then finds them).
bool has_r_attribute(std::string_view xml, std::size_t at, std::size_t end) {
    std::size_t p = at + 1;
    while (p < end && !is_space(xml[p])) {
        ++p;
    }
    for (;;) {
        while (p < end && is_space(xml[p])) {
            ++p;
        }
        const std::size_t name_begin = p;
        while (p < end && !is_space(xml[p]) && xml[p] != '=' && xml[p] != '>' && xml[p] != '/') {
            ++p;
        }
        if (p == name_begin) {
            return false;
        }
        if (local_part(xml.substr(name_begin, p - name_begin)) == "r") {
            return true;
        }
        const std::size_t quote = xml.find_first_of("\"'", p);
        if (quote == std::string_view::npos || quote >= end) {
            return false;
        }
        const std::size_t close = xml.find(xml[quote], quote + 1);
        if (close == std::string_view::npos || close >= end) {
            return false;
        }
        p = close + 1;
    }
}

// Just after the first end tag of the element named name ("</name>", spaces allowed before the
// '>') from at on; npos when there is none.
std::size_t row_end(std::string_view xml, std::size_t at, std::string_view name) {
    const char* const data = xml.data();
    for (std::size_t p = at; p < xml.size();) {
        const void* lt = std::memchr(data + p, '<', xml.size() - p);
        if (!lt) {
            break;
        }
        p = static_cast<std::size_t>(static_cast<const char*>(lt) - data) + 1;
        if (p < xml.size() && data[p] == '/' && xml.compare(p + 1, name.size(), name) == 0) {
            std::size_t q = p + 1 + name.size();
            while (q < xml.size() && is_space(data[q])) {
                ++q;
            }
            if (q < xml.size() && data[q] == '>') {
                return q + 1;
            }
        }
    }
    return std::string_view::npos;
}

// Past the comment, CDATA section or processing instruction at xml[at] == '<'; npos when it is
// none of them (or does not end), 0 when xml[at] starts a tag.
std::size_t past_other_markup(std::string_view xml, std::size_t at) {
    if (at + 1 >= xml.size() || (xml[at + 1] != '?' && xml[at + 1] != '!')) {
        return 0;
    }
    const std::string_view rest = xml.substr(at);
    auto past = [&](std::string_view end, std::size_t from) {
        const std::size_t e = xml.find(end, at + from);
        return e == std::string_view::npos ? e : e + end.size();
    };
    if (rest.rfind("<?", 0) == 0) {
        return past("?>", 2);
    }
    if (rest.rfind("<!--", 0) == 0) {
        return past("-->", 4);
    }
    if (rest.rfind("<![CDATA[", 0) == 0) {
        return past("]]>", 9);
    }
    return std::string_view::npos; // a document type or other declaration
}

// Where the markup begins after a UTF-8 byte order mark and an XML declaration that names no
// other encoding than UTF-8; npos for text in another encoding.
std::size_t utf8_body(std::string_view xml) {
    std::size_t p = xml.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    if (xml.substr(p).rfind("<?xml", 0) == 0) {
        const std::size_t end = xml.find("?>", p);
        if (end == std::string_view::npos) {
            return std::string_view::npos;
        }
        const std::string_view declaration = xml.substr(p, end - p);
        if (const std::size_t e = declaration.find("encoding"); e != std::string_view::npos) {
            const std::size_t quote = declaration.find_first_of("\"'", e);
            const std::size_t close =
                quote == std::string_view::npos ? quote : declaration.find(declaration[quote], quote + 1);
            if (close == std::string_view::npos ||
                !equals_ignoring_case(declaration.substr(quote + 1, close - quote - 1), "utf-8")) {
                return std::string_view::npos;
            }
        }
        return end + 2;
    }
    return p < xml.size() && (xml[p] == '<' || is_space(xml[p])) ? p : std::string_view::npos;
}

} // namespace

std::optional<SheetSplit> split_sheet_text(std::string_view xml, std::size_t rows_per_piece) {
    std::size_t p = utf8_body(xml);
    if (p == std::string_view::npos) {
        return std::nullopt;
    }
    // depth: elements open around p; 1 inside the worksheet root, 2 inside the sheet data.
    int depth = 0;
    bool in_data = false;
    bool root_seen = false;
    SheetSplit split;
    std::size_t rows_in_piece = 0;
    for (;;) {
        const void* next = p < xml.size() ? std::memchr(xml.data() + p, '<', xml.size() - p) : nullptr;
        if (!next) {
            return std::nullopt; // the sheet data never ended
        }
        p = static_cast<std::size_t>(static_cast<const char*>(next) - xml.data());
        const std::size_t other = past_other_markup(xml, p);
        if (other == std::string_view::npos) {
            return std::nullopt;
        }
        if (other != 0) {
            if (xml[p + 1] == '?' && depth > 0) {
                return std::nullopt; // processing instructions only in the prolog
            }
            p = other;
            continue;
        }
        const std::optional<Tag> tag = tag_at(xml, p);
        if (!tag) {
            return std::nullopt;
        }
        const std::string_view name = local_part(tag->name);
        if (in_data && depth == 2 && !tag->closing && name == "row") {
            ++split.rows;
            if (++rows_in_piece > rows_per_piece && has_r_attribute(xml, p, tag->end)) {
                split.starts.push_back(p);
                rows_in_piece = 1;
            }
            if (tag->empty) {
                p = tag->end;
                continue;
            }
            // On to the row's end tag without looking at its cells. Should that text stand in a
            // comment or CDATA section of the row, a piece ends inside it, does not parse, and
            // the part is read whole.
            const std::size_t end = row_end(xml, tag->end, tag->name);
            if (end == std::string_view::npos) {
                return std::nullopt;
            }
            p = end;
            continue;
        }
        if (tag->closing) {
            if (in_data && depth == 2) {
                if (name != "sheetData" || split.starts.empty()) {
                    return std::nullopt;
                }
                split.data_end = p;
                // The parser ends a piece at a zero byte where the whole part would not parse.
                if (std::memchr(xml.data() + split.data_begin, '\0', split.data_end - split.data_begin)) {
                    return std::nullopt;
                }
                return split;
            }
            if (--depth < 1) {
                return std::nullopt; // the root ended before any sheet data
            }
        } else if (depth == 0) {
            if (root_seen || name != "worksheet" || tag->empty) {
                return std::nullopt;
            }
            root_seen = true;
            depth = 1;
        } else if (depth == 1 && !in_data && name == "sheetData") {
            if (tag->empty) {
                return std::nullopt; // nothing to cut
            }
            in_data = true;
            split.data_begin = tag->end;
            split.starts.push_back(tag->end);
            depth = 2;
        } else if (!tag->empty) {
            ++depth;
        }
        p = tag->end;
    }
}

} // namespace shelfwise::xlsx::detail
