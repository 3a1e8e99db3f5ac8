// SPDX-License-Identifier: GPL-3.0-or-later
#include "xlsx/reader_styles.h"

#include <unordered_map>

#include <xlsx/formats.h>
#include <xlsx/reader_xml.h>

namespace shelfwise::xlsx::detail {

namespace {

// Turns the style sheet part of a package into a StyleTable whose styles and is_date are indexed
// by cell format number. read_styles loads the XML, gathers number formats, fonts, fills and
// borders into local lists and then resolves each xf of cellXfs against them by position, so the
// lists have to be filled before cellXfs is walked. The small readers above it each map one
// element to a model struct and leave the struct's defaults where an element is missing. Colours
// come from read_color, where an empty string stands for a colour without a fixed value.
std::string read_color(const pugi::xml_node& n) {
    if (!n) {
        return {};
    }
    if (pugi::xml_attribute rgb = attr(n, "rgb")) {
        return detail::normalize_rgb(rgb.value());
    }
    if (pugi::xml_attribute idx = attr(n, "indexed")) {
        return detail::indexed_color(idx.as_int(-1));
    }
    return {}; // theme and automatic colours have no fixed value
}

Font read_font(const pugi::xml_node& f) {
    Font font;
    if (pugi::xml_node name = child(f, "name")) {
        font.name = attr(name, "val").value();
    }
    if (pugi::xml_node sz = child(f, "sz")) {
        if (auto v = detail::parse_double(attr(sz, "val").value())) {
            font.size = *v;
        }
    }
    if (pugi::xml_node b = child(f, "b")) {
        // The bare element <b/> already means bold, hence the fallback true; only a val such as
        // "0" turns it off. Italic works the same way.
        font.bold = attr_bool(b, "val", true);
    }
    if (pugi::xml_node i = child(f, "i")) {
        font.italic = attr_bool(i, "val", true);
    }
    font.color = read_color(child(f, "color"));
    return font;
}

Fill read_fill(const pugi::xml_node& f, bool differential) {
    Fill fill;
    pugi::xml_node p = child(f, "patternFill");
    if (!p) {
        return fill;
    }
    pugi::xml_attribute type = attr(p, "patternType");
    std::string fg = read_color(child(p, "fgColor"));
    std::string bg = read_color(child(p, "bgColor"));
    // In a differential format an absent pattern type means solid.
    std::optional<FillPattern> pattern;
    if (type) {
        pattern = fill_pattern_named(type.value());
    } else if (differential && (!fg.empty() || !bg.empty())) {
        pattern = FillPattern::Solid;
    }
    // Colours are copied only together with a pattern, so a patternFill of type "none" comes back
    // as the untouched default Fill even when it names colours.
    if (pattern && *pattern != FillPattern::None) {
        fill.pattern = *pattern;
        fill.fg_color = fg;
        fill.bg_color = bg;
    }
    return fill;
}

// A side without a style attribute arrives here as an empty text, matches no name and gives None,
// as an unknown name does.
BorderStyle border_style(std::string_view s) {
    static const std::pair<std::string_view, BorderStyle> NAMES[] = {
        {"thin", BorderStyle::Thin},
        {"medium", BorderStyle::Medium},
        {"dashed", BorderStyle::Dashed},
        {"dotted", BorderStyle::Dotted},
        {"thick", BorderStyle::Thick},
        {"double", BorderStyle::Double},
        {"hair", BorderStyle::Hair},
        {"mediumDashed", BorderStyle::MediumDashed},
        {"dashDot", BorderStyle::DashDot},
        {"mediumDashDot", BorderStyle::MediumDashDot},
        {"dashDotDot", BorderStyle::DashDotDot},
        {"mediumDashDotDot", BorderStyle::MediumDashDotDot},
        {"slantDashDot", BorderStyle::SlantDashDot},
    };
    for (const auto& [name, style] : NAMES) {
        if (name == s) {
            return style;
        }
    }
    return BorderStyle::None;
}

Borders read_borders(const pugi::xml_node& b) {
    Borders borders;
    auto side = [&](const char* name, BorderSide& out) {
        pugi::xml_node n = child(b, name);
        if (n) {
            out.style = border_style(attr(n, "style").value());
            // The colour of a side is read only when the side has a line, so a colour without a
            // line leaves no trace in the model.
            if (out.style != BorderStyle::None) {
                out.color = read_color(child(n, "color"));
            }
        }
    };
    side("left", borders.left);
    side("right", borders.right);
    side("top", borders.top);
    side("bottom", borders.bottom);
    return borders;
}

Alignment read_alignment(const pugi::xml_node& a) {
    Alignment al;
    if (!a) {
        return al;
    }
    std::string_view h = attr(a, "horizontal").value();
    if (h == "left") {
        al.horizontal = HorizontalAlignment::Left;
    } else if (h == "center") {
        al.horizontal = HorizontalAlignment::Center;
    } else if (h == "right") {
        al.horizontal = HorizontalAlignment::Right;
    } else if (h == "fill") {
        al.horizontal = HorizontalAlignment::Fill;
    } else if (h == "justify") {
        al.horizontal = HorizontalAlignment::Justify;
    } else if (h == "centerContinuous") {
        al.horizontal = HorizontalAlignment::CenterContinuous;
    } else if (h == "distributed") {
        al.horizontal = HorizontalAlignment::Distributed;
    }
    // A value outside this list, like one outside the horizontal list above, keeps the default of
    // Alignment.
    std::string_view v = attr(a, "vertical").value();
    if (v == "top") {
        al.vertical = VerticalAlignment::Top;
    } else if (v == "center") {
        al.vertical = VerticalAlignment::Center;
    } else if (v == "bottom") {
        al.vertical = VerticalAlignment::Bottom;
    } else if (v == "justify") {
        al.vertical = VerticalAlignment::Justify;
    } else if (v == "distributed") {
        al.vertical = VerticalAlignment::Distributed;
    }
    al.wrap_text = attr_bool(a, "wrapText", false);
    return al;
}

} // namespace

// StyleTable::style returns a reference, so it needs a null pointer that outlives the call to
// refer to when the index is out of range.
const StylePtr NO_STYLE;

StyleTable read_styles(const ZipArchive& zip, const std::string& part_name, bool with_styles) {
    StyleTable table;
    // An empty part name is treated like a missing part: the table stays empty, and then style()
    // answers NO_STYLE and date() false for every index.
    auto part = part_name.empty() ? nullptr : load_xml(zip, part_name, false);
    if (!part) {
        return table;
    }
    pugi::xml_node root = child(part->doc, "styleSheet");
    std::unordered_map<int, std::string> custom_formats;
    for_children(child(root, "numFmts"), "numFmt", [&](const pugi::xml_node& n) {
        custom_formats[attr_int(n, "numFmtId", -1)] = attr(n, "formatCode").value();
    });
    std::vector<Font> fonts;
    std::vector<Fill> fills;
    std::vector<Borders> borders;
    if (with_styles) {
        for_children(child(root, "fonts"), "font", [&](const pugi::xml_node& n) { fonts.push_back(read_font(n)); });
        for_children(
            child(root, "fills"), "fill", [&](const pugi::xml_node& n) { fills.push_back(read_fill(n, false)); });
        for_children(
            child(root, "borders"), "border", [&](const pugi::xml_node& n) { borders.push_back(read_borders(n)); });
        for_children(child(root, "dxfs"), "dxf", [&](const pugi::xml_node& n) {
            Differential d;
            d.fill = read_fill(child(n, "fill"), true);
            if (pugi::xml_node f = child(n, "font")) {
                Font font = read_font(f);
                d.font_color = font.color;
                // The bold flag needs a <b> element in the dxf itself; a font element without one
                // leaves it false.
                d.font_bold = static_cast<bool>(child(f, "b")) && font.bold;
            }
            // One entry is pushed for each dxf, even one with neither fill nor font, so that a
            // position in dxfs stays the number of the dxf in the part.
            table.dxfs.push_back(d);
        });
    }
    for_children(child(root, "cellXfs"), "xf", [&](const pugi::xml_node& xf) {
        int fmt_id = attr_int(xf, "numFmtId", 0);
        std::string code;
        auto custom = custom_formats.find(fmt_id);
        // A format defined in the file wins over a built-in one with the same id.
        if (custom != custom_formats.end()) {
            code = custom->second;
        } else {
            code = std::string(detail::builtin_format_code(fmt_id));
        }
        if (code.empty()) {
            code = std::string(GENERAL_FORMAT);
        }
        // Formats defined in the file are judged by their code, the others by their id alone:
        // numFmtId 14 without a numFmt of its own is decided by is_builtin_date_format(14).
        bool date = custom != custom_formats.end() ? is_date_format(code) : detail::is_builtin_date_format(fmt_id);
        // Pushed before the early return below, so that is_date and styles both grow by one for
        // each xf and share their index.
        table.is_date.push_back(date);
        if (!with_styles) {
            table.styles.push_back(nullptr);
            return;
        }
        Style s;
        s.number_format = code;
        // A negative index or one past the end gives the default instead of reading outside the
        // list: fontId 7 with three fonts yields Font().
        auto pick = [](const auto& list, int index, auto fallback) {
            return index >= 0 && static_cast<std::size_t>(index) < list.size() ? list[static_cast<std::size_t>(index)]
                                                                               : fallback;
        };
        s.font = pick(fonts, attr_int(xf, "fontId", 0), Font());
        s.fill = pick(fills, attr_int(xf, "fillId", 0), Fill());
        s.borders = pick(borders, attr_int(xf, "borderId", 0), Borders());
        s.alignment = read_alignment(child(xf, "alignment"));
        // A default style is stored as null; any other becomes one shared object that cells of
        // this format can point to.
        table.styles.push_back(s.is_default() ? nullptr : std::make_shared<const Style>(std::move(s)));
    });
    return table;
}

} // namespace shelfwise::xlsx::detail
