// SPDX-License-Identifier: GPL-3.0-or-later
// write(): the workbook and each sheet's settings through libxlsxwriter, the cell data of
// sheet_data.h, then the post-processing step of package_patch that joins them.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>
#include <xlsxwriter.h>

#include <platform/platform.h>
#include <xlsx/formats.h>
#include <xlsx/package_carry.h>
#include <xlsx/package_merge.h>
#include <xlsx/package_patch.h>
#include <xlsx/sheet_data.h>
#include <xlsx/xlsx.h>
#include <xlsx/zip_archive.h>

namespace shelfwise::xlsx {

namespace {

// A date-time cell whose format shows no date gets this one, so that it reads back as a date.
constexpr const char* DEFAULT_DATE_FORMAT = "yyyy-mm-dd h:mm:ss";

// Turns the model's "RRGGBB" text into libxlsxwriter's colour number and throws XlsxError when
// normalize_rgb gives nothing back. An empty colour means "automatic" in the model, so the callers
// here test for that first and leave the setter uncalled.
lxw_color_t to_lxw_color(const std::string& rgb) {
    std::string norm = detail::normalize_rgb(rgb);
    if (norm.empty()) {
        throw XlsxError("malformed colour \"" + rgb + "\" (six hexadecimal digits expected)");
    }
    // Read in base 16, so "0000FF" becomes 255 and "000000" becomes 0, the one value that needs
    // the replacement below.
    auto value = static_cast<lxw_color_t>(std::stoul(norm, nullptr, 16));
    // libxlsxwriter takes 0 as "not set" and has its own value for black.
    return value == 0 ? static_cast<lxw_color_t>(LXW_COLOR_BLACK) : value;
}

// The mapping is spelled out case by case, so BorderStyle may be reordered freely, unlike
// FillPattern. A new enumerator needs its own case here, or it ends in the fallback below and is
// written without a border.
uint8_t to_lxw_border(BorderStyle style) {
    switch (style) {
    case BorderStyle::None:
        return LXW_BORDER_NONE;
    case BorderStyle::Thin:
        return LXW_BORDER_THIN;
    case BorderStyle::Medium:
        return LXW_BORDER_MEDIUM;
    case BorderStyle::Dashed:
        return LXW_BORDER_DASHED;
    case BorderStyle::Dotted:
        return LXW_BORDER_DOTTED;
    case BorderStyle::Thick:
        return LXW_BORDER_THICK;
    case BorderStyle::Double:
        return LXW_BORDER_DOUBLE;
    case BorderStyle::Hair:
        return LXW_BORDER_HAIR;
    case BorderStyle::MediumDashed:
        return LXW_BORDER_MEDIUM_DASHED;
    case BorderStyle::DashDot:
        return LXW_BORDER_DASH_DOT;
    case BorderStyle::MediumDashDot:
        return LXW_BORDER_MEDIUM_DASH_DOT;
    case BorderStyle::DashDotDot:
        return LXW_BORDER_DASH_DOT_DOT;
    case BorderStyle::MediumDashDotDot:
        return LXW_BORDER_MEDIUM_DASH_DOT_DOT;
    case BorderStyle::SlantDashDot:
        return LXW_BORDER_SLANT_DASH_DOT;
    }
    return LXW_BORDER_NONE;
}

// General maps to "none"; FormatCache skips the call for it altogether. CenterContinuous is what
// libxlsxwriter calls "center across".
uint8_t to_lxw_align(HorizontalAlignment a) {
    switch (a) {
    case HorizontalAlignment::General:
        return LXW_ALIGN_NONE;
    case HorizontalAlignment::Left:
        return LXW_ALIGN_LEFT;
    case HorizontalAlignment::Center:
        return LXW_ALIGN_CENTER;
    case HorizontalAlignment::Right:
        return LXW_ALIGN_RIGHT;
    case HorizontalAlignment::Fill:
        return LXW_ALIGN_FILL;
    case HorizontalAlignment::Justify:
        return LXW_ALIGN_JUSTIFY;
    case HorizontalAlignment::CenterContinuous:
        return LXW_ALIGN_CENTER_ACROSS;
    case HorizontalAlignment::Distributed:
        return LXW_ALIGN_DISTRIBUTED;
    }
    return LXW_ALIGN_NONE;
}

// Horizontal and vertical values go through the same format_set_align call. libxlsxwriter tells
// them apart by their number, so setting one leaves the other as it was.
uint8_t to_lxw_align(VerticalAlignment a) {
    switch (a) {
    case VerticalAlignment::Default:
        return LXW_ALIGN_NONE;
    case VerticalAlignment::Top:
        return LXW_ALIGN_VERTICAL_TOP;
    case VerticalAlignment::Center:
        return LXW_ALIGN_VERTICAL_CENTER;
    case VerticalAlignment::Bottom:
        return LXW_ALIGN_VERTICAL_BOTTOM;
    case VerticalAlignment::Justify:
        return LXW_ALIGN_VERTICAL_JUSTIFY;
    case VerticalAlignment::Distributed:
        return LXW_ALIGN_VERTICAL_DISTRIBUTED;
    }
    return LXW_ALIGN_NONE;
}

// The model's patterns are listed in libxlsxwriter's order.
static_assert(static_cast<int>(FillPattern::Gray0625) == LXW_PATTERN_GRAY_0625);

// Colours are passed on only when set, because to_lxw_color rejects what it cannot normalise. With
// pattern None the colours are not looked at.
void set_fill(lxw_format* format, const Fill& fill) {
    if (fill.pattern == FillPattern::None) {
        return;
    }
    // The cast works only while FillPattern keeps libxlsxwriter's numbering; the assertion above
    // compares the number of the last enumerator, so add or move patterns in step with the
    // library.
    format_set_pattern(format, static_cast<uint8_t>(fill.pattern));
    if (fill.pattern != FillPattern::Solid) {
        if (!fill.fg_color.empty()) {
            format_set_fg_color(format, to_lxw_color(fill.fg_color));
        }
        if (!fill.bg_color.empty()) {
            format_set_bg_color(format, to_lxw_color(fill.bg_color));
        }
        return;
    }
    bool fg = !fill.fg_color.empty();
    bool bg = !fill.bg_color.empty();
    // For example, fg "FFFF00" over bg "0000FF" is handed over as fg "0000FF" and bg "FFFF00", and
    // the library's own swap restores the pair. The swap concerns two given colours, so a single
    // one goes in under its own name.
    if (fg && bg) {
        // For solid cell fills libxlsxwriter swaps the two colours it is given (the spreadsheet
        // program shows a solid fill in its foreground colour); swap them back.
        format_set_fg_color(format, to_lxw_color(fill.bg_color));
        format_set_bg_color(format, to_lxw_color(fill.fg_color));
    } else if (fg) {
        format_set_fg_color(format, to_lxw_color(fill.fg_color));
    } else if (bg) {
        format_set_bg_color(format, to_lxw_color(fill.bg_color));
    }
}

// One body for the four sides: the caller passes the style setter and the colour setter, which
// must belong to the same side. A side with style None is left alone even when it has a colour.
void set_border_side(lxw_format* format,
                     const BorderSide& side,
                     void (*set_style)(lxw_format*, uint8_t),
                     void (*set_color)(lxw_format*, lxw_color_t)) {
    if (side.style == BorderStyle::None) {
        return;
    }
    set_style(format, to_lxw_border(side.style));
    if (!side.color.empty()) {
        set_color(format, to_lxw_color(side.color));
    }
}

// Hands out one libxlsxwriter format per distinct style. Cells mostly share StylePtrs, so the
// lookup goes by pointer first; only a pointer not met before costs the hashing and comparing of a
// whole Style in by_value. The formats belong to the workbook, so none may be used once it is
// closed.
class FormatCache {
public:
    explicit FormatCache(lxw_workbook* workbook) : workbook_(workbook) {}

    // The format of a cell; nullptr for the default style. date_time asks for a date format.
    lxw_format* get(const StylePtr& style, bool date_time) {
        // After this test a null key can only mean a date-time cell without a style, which still
        // needs a format for its date.
        if (!style && !date_time) {
            return nullptr;
        }
        const Style* key = style.get();
        // The same style can need two formats: with "0.00" a number keeps that code while a
        // date-time gets the default date format. One shared map would give the second cell the
        // answer meant for the first.
        auto& by_pointer = date_time ? date_by_pointer_ : by_pointer_;
        auto hit = by_pointer.find(key);
        // The stored format may be nullptr, a valid answer for a style equal to the default, so
        // the iterator is tested and not the pointer.
        if (hit != by_pointer.end()) {
            return hit->second;
        }
        // Works on a copy, as the Style behind the pointer is shared and immutable. A style with
        // "General" or "@" gets the default date format here, while one with "yyyy/mm/dd" keeps
        // its own.
        Style wanted = style ? *style : Style();
        if (date_time && !is_date_format(wanted.number_format)) {
            wanted.number_format = DEFAULT_DATE_FORMAT;
        }
        lxw_format* format = wanted.is_default() ? nullptr : by_value(wanted);
        by_pointer.emplace(key, format);
        // Keep the style alive so the pointer key cannot be reused by another style.
        if (style) {
            keep_.push_back(style);
        }
        return format;
    }

private:
    // Builds the format for a style not seen before, setting only what differs from
    // libxlsxwriter's defaults. Two StylePtrs with equal contents end in the same format.
    lxw_format* by_value(const Style& style) {
        auto hit = by_value_.find(style);
        if (hit != by_value_.end()) {
            return hit->second;
        }
        lxw_format* f = workbook_add_format(workbook_);
        if (!f) {
            throw XlsxError("cannot create a cell format");
        }
        // Font's defaults, Calibri 11, are also those of a new libxlsxwriter format, so a font
        // equal to them needs no call. Changing the model's defaults would break that match.
        const Font default_font;
        if (style.font.name != default_font.name) {
            format_set_font_name(f, style.font.name.c_str());
        }
        if (style.font.size != default_font.size) {
            format_set_font_size(f, style.font.size);
        }
        if (style.font.bold) {
            format_set_bold(f);
        }
        if (style.font.italic) {
            format_set_italic(f);
        }
        if (!style.font.color.empty()) {
            format_set_font_color(f, to_lxw_color(style.font.color));
        }
        set_fill(f, style.fill);
        set_border_side(f, style.borders.left, format_set_left, format_set_left_color);
        set_border_side(f, style.borders.right, format_set_right, format_set_right_color);
        set_border_side(f, style.borders.top, format_set_top, format_set_top_color);
        set_border_side(f, style.borders.bottom, format_set_bottom, format_set_bottom_color);
        if (style.alignment.horizontal != HorizontalAlignment::General) {
            format_set_align(f, to_lxw_align(style.alignment.horizontal));
        }
        if (style.alignment.vertical != VerticalAlignment::Default) {
            format_set_align(f, to_lxw_align(style.alignment.vertical));
        }
        if (style.alignment.wrap_text) {
            format_set_text_wrap(f);
        }
        // An empty code counts as "General". A code from the built-in list is written by its
        // number, and any other is stored as a custom format.
        if (style.number_format != GENERAL_FORMAT && !style.number_format.empty()) {
            if (auto id = detail::builtin_format_id(style.number_format)) {
                format_set_num_format_index(f, static_cast<uint8_t>(*id));
            } else {
                format_set_num_format(f, style.number_format.c_str());
            }
        }
        // Stored only once complete: a malformed colour above throws before this line, so the map
        // holds no half-set format.
        by_value_.emplace(style, f);
        return f;
    }

    lxw_workbook* workbook_;
    // Owns copies of the styles as keys; the two pointer maps below lead to these same formats.
    std::unordered_map<Style, lxw_format*, StyleHash> by_value_;
    std::unordered_map<const Style*, lxw_format*> by_pointer_;
    std::unordered_map<const Style*, lxw_format*> date_by_pointer_;
    // One entry for each non-null key added to a pointer map, so a style used for both numbers and
    // dates appears twice.
    std::vector<StylePtr> keep_;
};

// Turns a libxlsxwriter error code into an XlsxError naming the sheet. The text in what completes
// "cannot write ...", as in "cannot write the auto-filter in sheet ...", so pass it with its
// article.
void check(lxw_error error, const Worksheet& sheet, const char* what) {
    if (error != LXW_NO_ERROR) {
        throw XlsxError(std::string("cannot write ") + what + " in sheet \"" + sheet.title() +
                        "\": " + lxw_strerror(error));
    }
}

uint8_t to_lxw_criteria(ValidationOperator op) {
    switch (op) {
    case ValidationOperator::Between:
        return LXW_VALIDATION_CRITERIA_BETWEEN;
    case ValidationOperator::NotBetween:
        return LXW_VALIDATION_CRITERIA_NOT_BETWEEN;
    case ValidationOperator::Equal:
        return LXW_VALIDATION_CRITERIA_EQUAL_TO;
    case ValidationOperator::NotEqual:
        return LXW_VALIDATION_CRITERIA_NOT_EQUAL_TO;
    case ValidationOperator::GreaterThan:
        return LXW_VALIDATION_CRITERIA_GREATER_THAN;
    case ValidationOperator::LessThan:
        return LXW_VALIDATION_CRITERIA_LESS_THAN;
    case ValidationOperator::GreaterOrEqual:
        return LXW_VALIDATION_CRITERIA_GREATER_THAN_OR_EQUAL_TO;
    case ValidationOperator::LessOrEqual:
        return LXW_VALIDATION_CRITERIA_LESS_THAN_OR_EQUAL_TO;
    }
    return LXW_VALIDATION_CRITERIA_BETWEEN;
}

// Decides which operands are used: Between and NotBetween take a minimum and a maximum, the other
// operators formula1 alone.
bool is_single_value_operator(ValidationOperator op) {
    return op != ValidationOperator::Between && op != ValidationOperator::NotBetween;
}

// Fills one libxlsxwriter description and applies it to every range. The description holds bare
// char pointers into the local strings and vectors, so these must stay in this scope and unchanged
// until the last call in the loop at the end.
void write_validation(lxw_worksheet* ws, const Worksheet& sheet, const DataValidation& dv) {
    lxw_data_validation v{};
    std::vector<std::string> items;
    std::vector<char*> item_ptrs;
    std::string f1 = dv.formula1;
    std::string f2 = dv.formula2;
    if (dv.type == ValidationType::List) {
        // The length test comes first: front() and back() need a non-empty string, and a lone
        // quote would otherwise pass as both the opening and the closing one.
        if (f1.size() >= 2 && f1.front() == '"' && f1.back() == '"') {
            // A quoted list of values: "a,b,c".
            std::string inner = f1.substr(1, f1.size() - 2);
            std::size_t start = 0;
            // Splits at every comma and keeps empty items. For "a,b" the first round finds the
            // comma at 1, stores "a" and sets start to 2; the second finds none, stores "b" and
            // stops. An empty list gives one empty item.
            while (true) {
                std::size_t comma = inner.find(',', start);
                items.push_back(inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                if (comma == std::string::npos) {
                    break;
                }
                start = comma + 1;
            }
            // The pointers are taken only after the last item is stored, as a growing vector moves
            // its strings and would leave earlier pointers dangling.
            for (auto& s : items) {
                item_ptrs.push_back(s.data());
            }
            // libxlsxwriter finds the end of the list by this null pointer.
            item_ptrs.push_back(nullptr);
            v.validate = LXW_VALIDATION_TYPE_LIST;
            v.value_list = item_ptrs.data();
        } else {
            // The model keeps formulas without "=", which libxlsxwriter expects here. The sign is
            // added before data() is taken, since changing the string may move its buffer.
            f1 = "=" + f1;
            v.validate = LXW_VALIDATION_TYPE_LIST_FORMULA;
            v.value_formula = f1.data();
        }
    } else {
        v.criteria = to_lxw_criteria(dv.op);
        auto n1 = detail::parse_double(f1);
        auto n2 = detail::parse_double(f2);
        // Numbers are used only when every operand the operator needs is one. Between with "1" and
        // "10" becomes the limits 1 and 10; with "1" and "$B$1" both go in as formulas, "=1" and
        // "=$B$1".
        bool numbers = n1.has_value() && (is_single_value_operator(dv.op) || n2.has_value());
        if (numbers) {
            v.validate = LXW_VALIDATION_TYPE_INTEGER;
            if (is_single_value_operator(dv.op)) {
                v.value_number = *n1;
            } else {
                v.minimum_number = *n1;
                v.maximum_number = *n2;
            }
        } else {
            v.validate = LXW_VALIDATION_TYPE_INTEGER_FORMULA;
            f1 = "=" + f1;
            f2 = "=" + f2;
            if (is_single_value_operator(dv.op)) {
                v.value_formula = f1.data();
            } else {
                v.minimum_formula = f1.data();
                v.maximum_formula = f2.data();
            }
        }
    }
    // Both states are set explicitly: libxlsxwriter reads a zero in these fields as "use the
    // default", which is on, so a plain false would not switch them off.
    v.ignore_blank = dv.allow_blank ? LXW_VALIDATION_ON : LXW_VALIDATION_OFF;
    v.show_input = dv.show_input_message ? LXW_VALIDATION_ON : LXW_VALIDATION_OFF;
    v.show_error = dv.show_error_message ? LXW_VALIDATION_ON : LXW_VALIDATION_OFF;
    v.error_type = dv.error_style == ValidationErrorStyle::Stop      ? LXW_VALIDATION_ERROR_TYPE_STOP
                   : dv.error_style == ValidationErrorStyle::Warning ? LXW_VALIDATION_ERROR_TYPE_WARNING
                                                                     : LXW_VALIDATION_ERROR_TYPE_INFORMATION;
    std::string error_title = dv.error_title;
    std::string error_message = dv.error_message;
    std::string prompt_title = dv.prompt_title;
    std::string prompt = dv.prompt;
    // A null pointer stands for a text that is not set.
    v.error_title = error_title.empty() ? nullptr : error_title.data();
    v.error_message = error_message.empty() ? nullptr : error_message.data();
    v.input_title = prompt_title.empty() ? nullptr : prompt_title.data();
    v.input_message = prompt.empty() ? nullptr : prompt.data();
    // One validation per range: libxlsxwriter takes one rectangle at a time.
    for (const CellRange& r : dv.ranges) {
        // The model counts from 1 and libxlsxwriter from 0: C5:C9 becomes rows 4 to 8 in column 2.
        check(worksheet_data_validation_range(ws,
                                              static_cast<lxw_row_t>(r.first.row - 1),
                                              static_cast<lxw_col_t>(r.first.col - 1),
                                              static_cast<lxw_row_t>(r.last.row - 1),
                                              static_cast<lxw_col_t>(r.last.col - 1),
                                              &v),
              sheet,
              "a data validation");
    }
}

// Adds the formula rules in priority order. The numbers themselves are not kept, only their order:
// priorities 5, 2, 5 are written as 2, 3 and 1, with the two equal rules staying in the order of
// the vector.
void write_conditional_formats(lxw_workbook* wb, lxw_worksheet* ws, const Worksheet& sheet) {
    std::vector<const ConditionalFormat*> rules;
    for (const auto& cf : sheet.conditional_formats) {
        // A rule without ranges applies to no cell, and the front() call below needs at least one.
        if (!cf.ranges.empty()) {
            rules.push_back(&cf);
        }
    }
    // libxlsxwriter numbers the rules 1, 2, ... in the order they are added.
    std::stable_sort(
        rules.begin(), rules.end(), [](const auto* a, const auto* b) { return a->priority < b->priority; });
    for (const ConditionalFormat* cf : rules) {
        // Each rule gets a format of its own, outside FormatCache, because it describes only what
        // the rule changes. Its solid fill colours go in as they are: the swap set_fill makes up
        // for concerns cell fills.
        lxw_format* format = workbook_add_format(wb);
        if (cf->fill.pattern == FillPattern::Solid) {
            format_set_pattern(format, LXW_PATTERN_SOLID);
            if (!cf->fill.fg_color.empty()) {
                format_set_fg_color(format, to_lxw_color(cf->fill.fg_color));
            }
            if (!cf->fill.bg_color.empty()) {
                format_set_bg_color(format, to_lxw_color(cf->fill.bg_color));
            }
        }
        if (!cf->font_color.empty()) {
            format_set_font_color(format, to_lxw_color(cf->font_color));
        }
        if (cf->font_bold) {
            format_set_bold(format);
        }
        std::string formula = cf->formula;
        std::string multi = to_string(cf->ranges);
        lxw_conditional_format c{};
        c.type = LXW_CONDITIONAL_TYPE_FORMULA;
        c.value_string = formula.data();
        c.format = format;
        c.stop_if_true = cf->stop_if_true ? 1 : 0;
        // The call takes a single rectangle, so further ranges travel as text. For C5 and C9:C12
        // the rectangle is C5 and the text "C5 C9:C12", which therefore has to include the first
        // range as well.
        if (cf->ranges.size() > 1) {
            c.multi_range = multi.data();
        }
        const CellRange& r = cf->ranges.front();
        check(worksheet_conditional_format_range(ws,
                                                 static_cast<lxw_row_t>(r.first.row - 1),
                                                 static_cast<lxw_col_t>(r.first.col - 1),
                                                 static_cast<lxw_row_t>(r.last.row - 1),
                                                 static_cast<lxw_col_t>(r.last.col - 1),
                                                 &c),
              sheet,
              "a conditional format");
    }
}

// Everything of a sheet but its cells and merged ranges (sheet_data.h writes those).
void write_sheet_settings(lxw_workbook* wb, lxw_worksheet* ws, const Worksheet& sheet) {
    // 15 points is the library's own default too, so the call is needed only for another height.
    // The last argument keeps unused rows visible.
    if (sheet.default_row_height != 15) {
        worksheet_set_default_row(ws, sheet.default_row_height, LXW_FALSE);
    }
    if (sheet.auto_filter) {
        const CellRange& a = *sheet.auto_filter;
        check(worksheet_autofilter(ws,
                                   static_cast<lxw_row_t>(a.first.row - 1),
                                   static_cast<lxw_col_t>(a.first.col - 1),
                                   static_cast<lxw_row_t>(a.last.row - 1),
                                   static_cast<lxw_col_t>(a.last.col - 1)),
              sheet,
              "the auto-filter");
    }
    if (const auto& rows = sheet.page_setup.repeat_rows) {
        // Checked before the casts, as the library's row type is unsigned: a first row of 0 would
        // turn into a huge number after subtracting 1.
        if (rows->first < 1 || rows->last < rows->first || rows->last > MAX_ROWS) {
            throw XlsxError("invalid print title rows on \"" + sheet.title() + "\"");
        }
        check(
            worksheet_repeat_rows(ws, static_cast<lxw_row_t>(rows->first - 1), static_cast<lxw_row_t>(rows->last - 1)),
            sheet,
            "the print title rows");
    }
    for (const auto& dv : sheet.data_validations) {
        write_validation(ws, sheet, dv);
    }
    write_conditional_formats(wb, ws, sheet);
    if (sheet.hidden) {
        worksheet_hide(ws);
    }
}

// Closes the workbook when an exception leaves build_package early. The normal path sets wb to
// null before closing it itself, which keeps it from being closed twice.
struct WorkbookCloser {
    lxw_workbook* wb;
    ~WorkbookCloser() {
        if (wb) {
            // Closing is the only way to free it; the half-written file is removed by the caller.
            workbook_close(wb);
        }
    }
};

// Declared ahead because both public functions below call it. The unnamed namespace further down
// is the same one, so that definition matches this declaration.
std::string build_package(const Workbook& workbook, const std::filesystem::path& path);

} // namespace

// Returns the package as bytes. scratch is only where libxlsxwriter puts its frame, and it is
// removed on return as well as on an exception, once build_package has read it back.
std::string write_to_memory(const Workbook& workbook, const std::filesystem::path& scratch) {
    struct Remover {
        const std::filesystem::path& path;
        ~Remover() {
            std::error_code ignored;
            // A destructor must not throw, so a failed removal is ignored.
            std::filesystem::remove(path, ignored);
        }
    } remover{scratch};
    return build_package(workbook, scratch);
}

// Whatever throws, the file at path is removed and the same exception goes on to the caller.
void write(const Workbook& workbook, const std::filesystem::path& path) {
    try {
        // The frame is written to path itself, then the whole package over it in place, so that
        // the file keeps the permissions its caller gave it.
        const std::string package = build_package(workbook, path);
        // Truncating is possible here because build_package has already read the frame back into
        // memory.
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(package.data(), static_cast<std::streamsize>(package.size()));
        // Closed before the test, since buffered bytes may fail to reach the disk only at this
        // point; testing earlier would miss that.
        file.close();
        if (!file) {
            throw XlsxError("cannot write " + path.filename().string());
        }
    } catch (...) {
        std::error_code ignored;
        // The overload with an error code does not throw, so the original exception is the one
        // rethrown. The stream above is already closed by then, which Windows needs for the
        // removal.
        std::filesystem::remove(path, ignored);
        throw;
    }
}

namespace {

// libxlsxwriter 1.1.4 (the version built against) writes its package only to a file. What it
// writes is the frame: the workbook part, styles, theme and each sheet's settings, no cell data
// (sheet_data.h writes those), so it stays a few kilobytes however large the workbook is. It is
// read back once; the cells, shared strings and the parts carried from the workbook's file join
// it in memory, and the whole package is written once by the caller.
std::string read_frame(const std::filesystem::path& path) {
    // A system error becomes an XlsxError, the type used for the other failures here, with just
    // the file name in its text. The size limit also holds for the frame.
    try {
        return platform::read_file(path, MAX_FILE_SIZE);
    } catch (const std::system_error&) {
        throw XlsxError("cannot reopen " + path.filename().string());
    }
}

// Works in a fixed order: plan which sheets are carried, reserve their shared strings, add every
// sheet and create the new cell data, close the workbook so that the frame exists, then join it
// all. The rewrite functions collected on the way run only in that last step, so whatever they
// refer to must live until this function returns.
std::string build_package(const Workbook& workbook, const std::filesystem::path& path) {
    // Must come before the next test: without sheets the active index is 0, which names no sheet.
    if (workbook.sheet_count() == 0) {
        throw XlsxError("a workbook needs at least one sheet");
    }
    if (workbook.sheet(workbook.active_sheet_index()).hidden) {
        throw XlsxError("the active sheet must not be hidden");
    }
    const detail::Carry carry = detail::plan_carry(workbook);
    lxw_workbook_options options{};
    options.constant_memory = LXW_FALSE;
    options.use_zip64 = LXW_FALSE;
    // libxlsxwriter keeps each sheet in a temporary file until it zips them; the C library's
    // default place for those is not writable for every user on Windows, the target folder is.
    std::string tmpdir = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    options.tmpdir = tmpdir.data();
    std::string path_text = path.string();
    lxw_workbook* wb = workbook_new_opt(path_text.c_str(), &options);
    if (!wb) {
        throw XlsxError("cannot create " + path.filename().string());
    }
    // From here on an exception also closes the workbook.
    WorkbookCloser closer{wb};
    FormatCache formats(wb);
    // Style numbers are handed out as cells ask for them, before libxlsxwriter writes the styles.
    // Merged into the file's style part they are renumbered once the merge is known.
    const detail::StyleNumber style_number = [&formats](const StylePtr& style, bool date_time) -> std::uint32_t {
        lxw_format* format = formats.get(style, date_time);
        // 0 is the number of the default cell format. For any other format libxlsxwriter assigns
        // the number at the first request and returns the same one afterwards.
        return format ? static_cast<std::uint32_t>(lxw_format_get_xf_index(format)) : 0u;
    };
    detail::SharedStrings strings;
    std::vector<std::string> originals(workbook.sheet_count());
    std::uint32_t strings_used = 0;
    // A pass of its own before any cell data is made. Carried sheets refer to shared strings by
    // position, so the items they use must take their places at the front of the table before
    // sheet_xml adds new ones. The largest need covers all: for 12 and 40 the first 40 are kept.
    for (std::size_t i = 0; i < workbook.sheet_count(); ++i) {
        if (carry.carried[i]) {
            originals[i] = carry.part(workbook.sheet(i).source->part);
            strings_used = std::max(strings_used, detail::shared_strings_used(originals[i]));
        }
    }
    if (strings_used > 0 && !carry.package->strings_part.empty()) {
        detail::StringItems items = detail::string_items(carry.part(carry.package->strings_part), strings_used);
        strings.keep_items(std::move(items.xml), items.count);
    }
    // Still empty when the rewrite functions below capture it by reference; they look at it only
    // when they run.
    detail::StylesMerge styles;
    std::vector<detail::SheetXml> data(workbook.sheet_count());
    std::vector<detail::PartPatch> patches;
    std::vector<detail::NewPart> added;
    std::vector<std::string> copied_names;
    for (std::size_t i = 0; i < workbook.sheet_count(); ++i) {
        const Worksheet& sheet = workbook.sheet(i);
        // Carried sheets are added too, so that the frame's workbook part lists every sheet in the
        // model's order.
        lxw_worksheet* ws = workbook_add_worksheet(wb, sheet.title().c_str());
        if (!ws) {
            throw XlsxError("cannot add the sheet \"" + sheet.title() + "\"");
        }
        const bool tab_selected = i == workbook.active_sheet_index();
        if (tab_selected) {
            worksheet_activate(ws);
        }
        detail::PartPatch patch;
        // libxlsxwriter numbers its sheet parts from 1 in the order they are added, so index 0 is
        // sheet1.xml. The name must match, as it selects the part to rewrite.
        patch.part_name = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
        if (carry.carried[i]) {
            // Whether a sheet is hidden is recorded in the workbook part and not in the sheet's
            // own, so it has to be set in the frame although the other settings come with the
            // carried part.
            if (sheet.hidden) {
                worksheet_hide(ws);
            }
            const detail::SheetSource& source = *sheet.source;
            // The frame's version of the sheet is ignored in favour of the original text. That
            // text is moved into the function, so originals[i] must not be read after this.
            patch.rewrite = [original = std::move(originals[i]), tab_selected](std::string_view) {
                return detail::carried_sheet_xml(original, tab_selected);
            };
            const std::string own_rels = detail::rels_part_of(source.part);
            // The relationships part has to follow its sheet's new name: a sheet read from
            // sheet3.xml and now first gets the one for sheet1.xml. The other related parts keep
            // their names, so only those are collected.
            for (const std::string& related : source.related) {
                if (related == own_rels) {
                    added.push_back({detail::rels_part_of(patch.part_name), carry.part(related)});
                } else {
                    copied_names.push_back(related);
                }
            }
        } else {
            write_sheet_settings(wb, ws, sheet);
            // Made before the workbook is closed, because this is where cells ask for their style
            // numbers, and a format first requested later would be absent from the styles written.
            data[i] = detail::sheet_xml(sheet, strings, style_number);
            // The index is captured by value, as the loop variable is gone when this runs; the
            // references are to objects that outlive the loop.
            patch.rewrite = [&sheet, &data, &styles, i, tab_selected](std::string_view xml) {
                std::string head = detail::patch_sheet_xml(xml, sheet, tab_selected);
                if (!styles.differential.empty()) {
                    head = detail::renumber_dxf_ids(head, styles.differential);
                }
                if (!styles.xml.empty()) {
                    // Changes the stored cell data in place, so this function must run only once
                    // per sheet; a second run would map numbers already mapped.
                    detail::renumber_cell_styles(data[i].sheet_data, styles.cell_formats);
                }
                std::string part = detail::splice_sheet_xml(head, data[i]);
                return sheet.kept.empty() ? part : detail::splice_kept_xml(part, sheet.kept);
            };
        }
        patches.push_back(std::move(patch));
    }
    // Cleared first because workbook_close frees the workbook even when it reports an error, and
    // the guard would then close it again.
    closer.wb = nullptr;
    lxw_error e = workbook_close(wb);
    if (e != LXW_NO_ERROR) {
        throw XlsxError("cannot write " + path.filename().string() + ": " + lxw_strerror(e));
    }
    const std::string frame = read_frame(path);
    // With no source package the frame only lacks the shared strings. The part, its content type
    // and its relationship are added together or not at all, as each needs the others.
    if (!carry.package) {
        if (!strings.empty()) {
            patches.push_back({"[Content_Types].xml", detail::add_shared_strings_content_type});
            patches.push_back({"xl/_rels/workbook.xml.rels", detail::add_shared_strings_relationship});
            added.push_back({"xl/sharedStrings.xml", strings.xml()});
        }
        return detail::repack_zip(frame, patches, added);
    }
    return detail::patch_from_file(workbook, carry, frame, strings, styles, patches, added, copied_names);
}
} // namespace

} // namespace shelfwise::xlsx
