// SPDX-License-Identifier: GPL-3.0-or-later
#include "xlsx/sheet_data.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include <xlsx/formats.h>
#include <xlsx/xlsx.h>

namespace shelfwise::xlsx::detail {

namespace {

// The spreadsheet program's limit on the characters of one cell.
constexpr std::size_t MAX_TEXT_LENGTH = 32767;

// Writes the cells, extent and merged ranges of a worksheet as XML and splices them into a sheet
// part that was written without cells. sheet_xml runs a SheetWriter over the rows and asks it for
// the dimension afterwards, since the extent is known only once the cells are written. Text cells
// hold just a number from SharedStrings, so its xml() is complete only after the last sheet has
// gone through. splice_sheet_xml puts the pieces into the part, and the two add_shared_strings
// functions make the string part known to the package. Values that cannot be written and parts of
// an unexpected shape end in an XlsxError.
constexpr std::string_view XML_DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view SHARED_STRINGS_TYPE =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
constexpr std::string_view SHARED_STRINGS_RELATIONSHIP =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";

[[noreturn]] void unexpected(const std::string& what) {
    throw XlsxError("unexpected part from the writer: " + what);
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "_x0041" at i: text that a reader would take for an escape once an underscore follows, be it
// the text's own or the first of the escape of the next character ("_x0041" and a carriage return
// are written "_x0041_x000D_").
bool looks_like_escape(std::string_view s, std::size_t i) {
    return i + 5 < s.size() && s[i + 1] == 'x' && is_hex(s[i + 2]) && is_hex(s[i + 3]) && is_hex(s[i + 4]) &&
           is_hex(s[i + 5]);
}

// The underscore is only a candidate here; append_escaped leaves it alone unless looks_like_escape
// agrees. A carriage return is included because an XML parser turns a raw one into a newline,
// while tab and newline survive in element text.
bool needs_escape(unsigned char c) {
    return c == '&' || c == '<' || c == '>' || c == '_' || (c < 0x20 && c != '\t' && c != '\n');
}

// Writes the low 16 bits as four digits, which is enough for the characters passed in: a carriage
// return gives "_x000D_", an underscore "_x005F_", and the largest is 0xFFFF.
void append_hex_escape(std::string& out, char32_t c) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    out += "_x";
    out += DIGITS[(c >> 12) & 0xF];
    out += DIGITS[(c >> 8) & 0xF];
    out += DIGITS[(c >> 4) & 0xF];
    out += DIGITS[c & 0xF];
    out += '_';
}

// Lies far above U+10FFFF, so it cannot be mistaken for a decoded character.
constexpr char32_t NOT_UTF8 = 0xFFFFFFFF;
constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD"; // U+FFFD

// The code point of the UTF-8 sequence at i (a byte of 0x80 or more) and its length in bytes;
// NOT_UTF8 and the length of the malformed part (at least one byte) when it is no such sequence:
// a stray continuation byte, a sequence cut short, an overlong form, a surrogate, past U+10FFFF.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view s, std::size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    std::size_t length = 0;
    char32_t code = 0;
    // The limits of the second byte, narrowed below for four lead bytes. After E0 a byte under A0
    // would be an overlong form, after ED one over 9F a surrogate; after F0 a byte under 90 is
    // overlong, and after F4 one over 8F passes U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII; they end in
    // the last branch with the stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {NOT_UTF8, 1};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k >= s.size()) {
            // The k bytes that fitted so far count as one malformed part: E2 82 at the end of the
            // text gives length 2, hence a single replacement character in append_escaped.
            return {NOT_UTF8, k};
        }
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < low || b > high) {
            return {NOT_UTF8, k};
        }
        // Only the second byte has special limits; later ones may be anything from 80 to BF.
        low = 0x80;
        high = 0xBF;
        // Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code = (code << 6) | (b & 0x3F);
    }
    return {code, length};
}

// The two code points that are valid UTF-8 but no XML characters.
bool is_xml_noncharacter(char32_t code) {
    return code == 0xFFFE || code == 0xFFFF;
}

} // namespace

// Steps by whole sequences, as append_escaped does, but changes nothing. write_formula relies on
// it, since a formula has no escape to fall back on for such characters.
bool has_character_xml_cannot_hold(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                return true;
            }
            ++i;
            continue;
        }
        const auto [code, length] = decode_utf8(s, i);
        if (code == NOT_UTF8 || is_xml_noncharacter(code)) {
            return true;
        }
        i += length;
    }
    return false;
}

namespace {

// The entity of &, < or >; false for any other character.
bool append_entity(std::string& out, char c) {
    switch (c) {
    case '&':
        out += "&amp;";
        return true;
    case '<':
        out += "&lt;";
        return true;
    case '>':
        out += "&gt;";
        return true;
    default:
        return false;
    }
}

// Entities only: formulas and error codes are not read with the _xHHHH_ escapes.
void append_entities(std::string& out, std::string_view text) {
    for (char c : text) {
        if (!append_entity(out, c)) {
            out += c;
        }
    }
}

// Without a precision std::to_chars gives the shortest digits that read back as the same double,
// whatever the locale; 24 characters are the longest case, so the buffer suffices. Infinity and
// NaN would come out as words, so callers with cell values go through checked_number or
// date_serial first.
void append_number(std::string& out, double value) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, ec == std::errc() ? end : buf);
}

void append_uint(std::string& out, std::uint64_t value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, ec == std::errc() ? end : buf);
}

// The error values the spreadsheet program knows; another code is written as text, since the
// program refuses a file with an error cell it does not know.
bool is_known_error(std::string_view code) {
    static constexpr std::string_view KNOWN[] = {"#NULL!",
                                                 "#DIV/0!",
                                                 "#VALUE!",
                                                 "#REF!",
                                                 "#NAME?",
                                                 "#NUM!",
                                                 "#N/A",
                                                 "#GETTING_DATA",
                                                 "#SPILL!",
                                                 "#CALC!",
                                                 "#FIELD!",
                                                 "#BLOCKED!",
                                                 "#CONNECT!",
                                                 "#BUSY!",
                                                 "#UNKNOWN!"};
    return std::find(std::begin(KNOWN), std::end(KNOWN), code) != std::end(KNOWN);
}

bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Writes the cells of one sheet, keeping the extent of what it wrote.
class SheetWriter {
public:
    // The column letters are worked out once here instead of for each cell. open_cell indexes them
    // by col - 1, so cell columns must lie between 1 and max_column(). The three arguments are
    // kept as references and have to outlive the writer.
    SheetWriter(const Worksheet& sheet, SharedStrings& strings, const StyleNumber& style_number)
        : sheet_(sheet), strings_(strings), style_number_(style_number) {
        const int columns = sheet.max_column();
        column_names_.reserve(static_cast<std::size_t>(columns));
        for (int c = 1; c <= columns; ++c) {
            column_names_.push_back(column_letters(c));
        }
    }

    std::string sheet_data() {
        const auto& rows = sheet_.rows();
        std::size_t cells = 0;
        for (const Row& row : rows) {
            cells += row.cells.size();
        }
        // An estimate to avoid regrowing the buffer; a sheet that needs more still works.
        out_.reserve(64 + rows.size() * 24 + cells * 40);
        out_ += "<sheetData>";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Position i in rows() is row i + 1, so gaps in the sheet are present as rows that
            // write nothing.
            write_row(static_cast<int>(i + 1), rows[i]);
        }
        // No row left anything behind, not even a height, so the short empty form replaces the
        // opening tag already in the buffer.
        if (!min_row_) {
            return "<sheetData/>";
        }
        out_ += "</sheetData>";
        // Hands the buffer away, so this is meant to be called once. dimension() still works
        // afterwards because it reads only the extent fields.
        return std::move(out_);
    }

    std::string dimension() const {
        std::string ref = "A1";
        if (min_row_) {
            // A row can be written for its height alone, which leaves the columns at 0; column 1
            // then stands in. With only row 3 given a height, the range runs from row 3, column 1
            // to the same cell.
            const CellRef first{min_row_, min_col_ ? min_col_ : 1};
            const CellRef last{max_row_, max_col_ ? max_col_ : 1};
            ref = to_string(CellRange{first, last});
        }
        return "<dimension ref=\"" + ref + "\"/>";
    }

private:
    void write_row(int r, const Row& row) {
        const std::size_t start = out_.size();
        char digits[16];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, r);
        // Views the local digits above, so it is valid only while this call runs; open_cell reads
        // it for every cell of the row.
        row_number_ = std::string_view(digits, static_cast<std::size_t>(end - digits));
        out_ += "<row r=\"";
        out_ += row_number_;
        out_ += '"';
        if (row.height) {
            out_ += " ht=\"";
            append_number(out_, *row.height);
            out_ += "\" customHeight=\"1\"";
        }
        out_ += '>';
        const std::size_t cells_start = out_.size();
        for (const Cell& cell : row.cells) {
            write_cell(r, cell);
        }
        // The buffer did not grow, so the row has no cells or only blank ones without a style.
        if (out_.size() == cells_start) {
            if (!row.height) {
                // Cuts off the opening tag again. The return also keeps the row out of the extent.
                out_.resize(start);
                return;
            }
            // The last character is the '>' of the opening tag; replacing it turns the tag into a
            // self-closing one ending in "/>".
            out_.back() = '/';
            out_ += '>';
        } else {
            out_ += "</row>";
        }
        if (!min_row_) {
            // Rows arrive in ascending order, so the first one written is the smallest and the
            // latest the largest.
            min_row_ = r;
        }
        max_row_ = r;
    }

    // Neighbouring cells often share a style, so the last answer is reused while both the style
    // object and the date flag stay the same. have_last_ is needed because a null style equals the
    // initial last_style_: without it a first cell of default style would get number 0 unasked.
    std::uint32_t style_of(const Cell& cell, bool date_time) {
        if (cell.style.get() != last_style_ || date_time != last_date_time_ || !have_last_) {
            last_number_ = style_number_(cell.style, date_time);
            last_style_ = cell.style.get();
            last_date_time_ = date_time;
            have_last_ = true;
        }
        return last_number_;
    }

    // The exception leaves sheet_xml and takes the writer along, so a cell half written at that
    // point is discarded; texts already given to strings_ remain there.
    [[noreturn]] void refuse(int r, int col, const std::string& why) const {
        throw XlsxError("cannot write cell " + to_string(CellRef{r, col}) + " in sheet \"" + sheet_.title() +
                        "\": " + why);
    }

    void open_cell(int col, std::uint32_t style, std::string_view type) {
        out_ += "<c r=\"";
        out_ += column_names_[static_cast<std::size_t>(col - 1)];
        out_ += row_number_;
        out_ += '"';
        // Number 0 is the default format, which a cell without the attribute has anyway.
        if (style) {
            out_ += " s=\"";
            append_uint(out_, style);
            out_ += '"';
        }
        if (!type.empty()) {
            out_ += " t=\"";
            out_ += type;
            out_ += '"';
        }
        if (!min_col_ || col < min_col_) {
            min_col_ = col;
        }
        max_col_ = std::max(max_col_, col);
    }

    void check_text(int r, int col, std::string_view text) const {
        // A text has at least as many bytes as characters, so the counting is needed only beyond
        // 32,767 bytes. A text of 40,000 bytes with two bytes per character has 20,000 characters
        // and passes.
        if (text.size() > MAX_TEXT_LENGTH && utf8_length(text) > MAX_TEXT_LENGTH) {
            refuse(r, col, "text exceeds the limit of 32,767 characters");
        }
    }

    double checked_number(int r, int col, double value) const {
        if (!std::isfinite(value)) {
            refuse(r, col, "the number is not finite");
        }
        return value;
    }

    double date_serial(int r, int col, const DateTime& value) const {
        // Validated before the conversion, and the ValueError becomes an XlsxError that names the
        // cell and the sheet.
        try {
            validate_date_time(value);
        } catch (const ValueError& err) {
            refuse(r, col, err.what());
        }
        return date_time_to_serial(value);
    }

    void write_cell(int r, const Cell& cell) {
        const CellValue& v = cell.value;
        const std::uint32_t style = style_of(cell, v.is_date_time());
        switch (v.type()) {
        // A blank cell is worth writing only for its style; without one it leaves no XML and does
        // not widen the extent.
        case CellType::Empty:
            if (style) {
                open_cell(cell.col, style, {});
                out_ += "/>";
            }
            return;
        case CellType::Text:
            write_text(r, cell.col, style, v.as_text());
            return;
        case CellType::Error:
            // An unknown code goes out as a shared string, so the cell shows the same characters
            // but is no longer an error.
            if (!is_known_error(v.error_code())) {
                write_text(r, cell.col, style, v.error_code());
                return;
            }
            open_cell(cell.col, style, "e");
            out_ += "><v>";
            append_entities(out_, v.error_code());
            // Cases that break share the closing tags after the switch; those that return have
            // closed their cell themselves or written none.
            break;
        case CellType::Number:
            open_cell(cell.col, style, {});
            out_ += "><v>";
            append_number(out_, checked_number(r, cell.col, v.as_number()));
            break;
        case CellType::Boolean:
            open_cell(cell.col, style, "b");
            out_ += v.as_boolean() ? "><v>1" : "><v>0";
            break;
        case CellType::DateTime:
            open_cell(cell.col, style, {});
            out_ += "><v>";
            append_number(out_, date_serial(r, cell.col, v.as_date_time()));
            break;
        case CellType::Formula:
            write_formula(r, cell, style);
            return;
        }
        out_ += "</v></c>";
    }

    void write_text(int r, int col, std::uint32_t style, std::string_view text) {
        if (text.empty()) { // the spreadsheet program keeps no empty texts: a blank cell
            if (style) {
                open_cell(col, style, {});
                out_ += "/>";
            }
            return;
        }
        // Checked before strings_.index, so that a refused text does not enter the shared strings.
        check_text(r, col, text);
        open_cell(col, style, "s");
        out_ += "><v>";
        append_uint(out_, strings_.index(text));
        out_ += "</v></c>";
    }

    void write_formula(int r, const Cell& cell, std::uint32_t style) {
        const std::string& expression = cell.value.formula_text();
        // Formulas are written with entities alone, so there is no way to express such a character
        // and the cell is refused rather than changed.
        if (has_character_xml_cannot_hold(expression)) {
            refuse(r, cell.col, "the formula holds a character XML cannot hold");
        }
        const CellValue cached = cell.value.cached();
        // The type attribute describes the cached result, not the formula. Text is "str", as it
        // stands in the cell itself instead of the shared strings; numbers, dates and a missing
        // result need no type.
        std::string_view type;
        if (cached.is_text()) {
            check_text(r, cell.col, cached.as_text());
            type = "str";
        } else if (cached.is_error()) {
            type = is_known_error(cached.error_code()) ? "e" : "str";
        } else if (cached.is_boolean()) {
            type = "b";
        }
        open_cell(cell.col, style, type);
        out_ += "><f>";
        append_entities(out_, expression);
        out_ += "</f>";
        switch (cached.type()) {
        case CellType::Text:
            out_ += "<v>";
            // Unlike the formula, the cached text takes the _xHHHH_ escapes, so control characters
            // in it are kept.
            append_escaped(out_, cached.as_text());
            out_ += "</v>";
            break;
        case CellType::Error:
            out_ += "<v>";
            append_escaped(out_, cached.error_code());
            out_ += "</v>";
            break;
        case CellType::Number:
            out_ += "<v>";
            append_number(out_, checked_number(r, cell.col, cached.as_number()));
            out_ += "</v>";
            break;
        case CellType::Boolean:
            out_ += cached.as_boolean() ? "<v>1</v>" : "<v>0</v>";
            break;
        case CellType::DateTime:
            out_ += "<v>";
            append_number(out_, date_serial(r, cell.col, cached.as_date_time()));
            out_ += "</v>";
            break;
        case CellType::Empty: // never computed: the spreadsheet program computes it on opening
        case CellType::Formula:
            break;
        }
        out_ += "</c>";
    }

    const Worksheet& sheet_;
    SharedStrings& strings_;
    const StyleNumber& style_number_;
    std::vector<std::string> column_names_;
    std::string out_;
    std::string_view row_number_;
    // Rows and columns counted from 1, with 0 for nothing written yet. write_row moves the rows
    // after a row is kept, open_cell the columns.
    int min_row_ = 0, max_row_ = 0, min_col_ = 0, max_col_ = 0;
    // Only compared, never followed; the worksheet's cells keep the style objects alive meanwhile.
    const Style* last_style_ = nullptr;
    bool last_date_time_ = false;
    bool have_last_ = false;
    std::uint32_t last_number_ = 0;
};

// [begin, end) of the element <name .../> or <name>...</name> at or after from; npos when absent.
std::pair<std::size_t, std::size_t> find_element(std::string_view xml, std::string_view name, std::size_t from) {
    const std::string open = "<" + std::string(name);
    std::size_t pos = from;
    while ((pos = xml.find(open, pos)) != std::string_view::npos) {
        const std::size_t after = pos + open.size();
        // The name has to end here, otherwise a search for "col" would stop at "<cols>".
        if (after < xml.size() && (xml[after] == ' ' || xml[after] == '>' || xml[after] == '/')) {
            break;
        }
        pos = after;
    }
    if (pos == std::string_view::npos) {
        return {pos, pos};
    }
    // Takes the first '>' as the end of the tag, so attribute values must hold it as an entity.
    // The closing tag is found just as plainly, so the element must not contain another of its own
    // name.
    const std::size_t tag_end = xml.find('>', pos);
    if (tag_end == std::string_view::npos) {
        return {std::string_view::npos, std::string_view::npos};
    }
    if (xml[tag_end - 1] == '/') {
        return {pos, tag_end + 1};
    }
    const std::string close = "</" + std::string(name) + ">";
    const std::size_t close_pos = xml.find(close, tag_end);
    if (close_pos == std::string_view::npos) {
        return {std::string_view::npos, std::string_view::npos};
    }
    return {pos, close_pos + close.size()};
}

std::string insert_before(std::string_view xml, std::string_view closing_tag, std::string_view addition) {
    // Searched from the end, so the addition becomes the last child of the outermost element.
    const std::size_t at = xml.rfind(closing_tag);
    if (at == std::string_view::npos) {
        unexpected("no " + std::string(closing_tag));
    }
    std::string out;
    out.reserve(xml.size() + addition.size());
    out.append(xml.substr(0, at));
    out.append(addition);
    out.append(xml.substr(at));
    return out;
}

} // namespace

// Copies the unchanged stretches in one go and stops only where something is replaced. For "a<b"
// the loop copies "a" at i = 1, adds "&lt;" and sets plain to 2; the final append brings "b".
void append_escaped(std::string& out, std::string_view text) {
    std::size_t plain = 0; // start of the text not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const auto [code, length] = decode_utf8(text, i);
            // A valid sequence stays in the stretch to be copied. The loop adds the last step
            // itself, hence length - 1 here and below.
            if (code != NOT_UTF8 && !is_xml_noncharacter(code)) {
                i += length - 1;
                continue;
            }
            out.append(text.substr(plain, i - plain));
            // Malformed bytes are lost to one replacement character per malformed part, while
            // U+FFFE and U+FFFF have an escape and can be read back.
            if (code == NOT_UTF8) {
                out += REPLACEMENT_CHARACTER;
            } else {
                append_hex_escape(out, code);
            }
            i += length - 1;
            plain = i + 1;
            continue;
        }
        // An underscore is escaped only before something like "x0041": "a_b" stays, while
        // "_x0041_" becomes "_x005F_x0041_", which decode_escapes turns back into "_x0041_".
        if (!needs_escape(c) || (c == '_' && !looks_like_escape(text, i))) {
            continue;
        }
        out.append(text.substr(plain, i - plain));
        plain = i + 1;
        if (!append_entity(out, static_cast<char>(c))) { // a control character, or the underscore of "_xHHHH"
            append_hex_escape(out, c);
        }
    }
    out.append(text.substr(plain));
}

// Every call counts as a reference, but a text gets a number only the first time. Numbers follow
// the kept items: with 10 kept and 2 new texts, the next new one is 12. The list holds views, so
// the characters must stay alive and unchanged until xml() has run.
std::uint32_t SharedStrings::index(std::string_view text) {
    ++references_;
    auto [it, inserted] = numbers_.try_emplace(text, static_cast<std::uint32_t>(kept_count_ + order_.size()));
    if (inserted) {
        order_.push_back(text);
    }
    return it->second;
}

// Has to come before the first index(): the kept items take the numbers from 0, and numbers handed
// out earlier would then point at them.
void SharedStrings::keep_items(std::string items_xml, std::uint32_t count) {
    kept_xml_ = std::move(items_xml);
    kept_count_ = count;
}

std::string SharedStrings::xml() const {
    std::size_t bytes = 256 + kept_xml_.size();
    for (std::string_view s : order_) {
        bytes += s.size() + 16;
    }
    std::string out;
    out.reserve(bytes);
    out += XML_DECLARATION;
    out += "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"";
    // Each kept item is counted as referenced once, on top of the references made through index().
    append_uint(out, references_ + kept_count_);
    out += "\" uniqueCount=\"";
    append_uint(out, kept_count_ + order_.size());
    out += "\">";
    out += kept_xml_;
    for (std::string_view s : order_) {
        // Without the attribute, a reader may drop whitespace at the edges. front() and back()
        // need a text that is not empty; write_text sees to that by turning empty texts into blank
        // cells.
        out += is_xml_space(s.front()) || is_xml_space(s.back()) ? "<si><t xml:space=\"preserve\">" : "<si><t>";
        append_escaped(out, s);
        out += "</t></si>";
    }
    out += "</sst>";
    return out;
}

SheetXml sheet_xml(const Worksheet& sheet, SharedStrings& strings, const StyleNumber& style_number) {
    SheetWriter writer(sheet, strings, style_number);
    SheetXml out;
    out.sheet_data = writer.sheet_data();
    out.dimension = writer.dimension();
    std::string merges;
    std::size_t count = 0;
    for (const CellRange& given : sheet.merged_ranges) {
        // The corners in either order; the spreadsheet program reads a range from top left.
        const CellRange m{{std::min(given.first.row, given.last.row), std::min(given.first.col, given.last.col)},
                          {std::max(given.first.row, given.last.row), std::max(given.first.col, given.last.col)}};
        // A range of one cell merges nothing, so it is left out of the count as well.
        if (m.first == m.last) {
            continue;
        }
        if (m.first.row < 1 || m.first.col < 1 || m.last.row > MAX_ROWS || m.last.col > MAX_COLUMNS) {
            throw XlsxError("cannot write a merged range in sheet \"" + sheet.title() +
                            "\": it lies beyond the sheet limits");
        }
        merges += "<mergeCell ref=\"" + to_string(m) + "\"/>";
        ++count;
    }
    // The format does not allow an empty mergeCells element, so without ranges the text stays
    // empty and the splice adds nothing.
    if (count) {
        out.merge_cells = "<mergeCells count=\"" + std::to_string(count) + "\">" + merges + "</mergeCells>";
    }
    return out;
}

std::string splice_sheet_xml(std::string_view part, const SheetXml& data) {
    auto [dim_begin, dim_end] = find_element(part, "dimension", 0);
    // The search starts behind the dimension, which comes first in a sheet part. All offsets refer
    // to the original part, which is copied piece by piece below and not edited in place.
    auto [data_begin, data_end] = find_element(part, "sheetData", dim_end == std::string_view::npos ? 0 : dim_end);
    if (dim_begin == std::string_view::npos || data_begin == std::string_view::npos) {
        unexpected("a sheet part without dimension or sheetData");
    }
    const std::string_view written = part.substr(data_begin, data_end - data_begin);
    // Both spellings of an empty element are accepted. Anything else would mean cells that the
    // replacement below would silently drop.
    if (written != "<sheetData/>" && written != "<sheetData></sheetData>") {
        unexpected("a sheet part with cells");
    }
    // <mergeCells> follows <sheetData> and an <autoFilter>.
    std::size_t merge_at = data_end;
    auto [filter_begin, filter_end] = find_element(part, "autoFilter", data_end);
    // Only a filter that starts exactly where sheetData ends moves the insertion point; an
    // autoFilter further on, inside some other element, does not.
    if (filter_begin == data_end) {
        merge_at = filter_end;
    }
    if (find_element(part, "mergeCells", data_end).first != std::string_view::npos) {
        unexpected("a sheet part with merged cells");
    }
    std::string out;
    out.reserve(part.size() + data.sheet_data.size() + data.merge_cells.size() + data.dimension.size());
    out.append(part.substr(0, dim_begin));
    out += data.dimension;
    out.append(part.substr(dim_end, data_begin - dim_end));
    out += data.sheet_data;
    out.append(part.substr(data_end, merge_at - data_end));
    out += data.merge_cells;
    out.append(part.substr(merge_at));
    return out;
}

std::string add_shared_strings_content_type(std::string_view content_types) {
    // A part may be declared only once, so this runs once per package.
    if (content_types.find("/xl/sharedStrings.xml") != std::string_view::npos) {
        unexpected("content types that already name the shared strings");
    }
    return insert_before(content_types,
                         "</Types>",
                         "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"" +
                             std::string(SHARED_STRINGS_TYPE) + "\"/>");
}

std::string add_shared_strings_relationship(std::string_view relationships) {
    if (relationships.find(SHARED_STRINGS_RELATIONSHIP) != std::string_view::npos) {
        unexpected("relationships that already name the shared strings");
    }
    // A number after every "rId" in use.
    long highest = 0;
    for (std::size_t at = relationships.find("Id=\"rId"); at != std::string_view::npos;
         at = relationships.find("Id=\"rId", at + 1)) {
        long n = 0;
        // Skips the seven characters of the search text. Reading stops at the closing quote, and
        // an id without digits leaves n at 0. With rId1 and rId7 in use the new id is rId8; gaps
        // are not filled.
        const char* first = relationships.data() + at + 7;
        std::from_chars(first, relationships.data() + relationships.size(), n);
        highest = std::max(highest, n);
    }
    // The target is relative, so the relationships must be those of a part in the xl folder for it
    // to meet "/xl/sharedStrings.xml" of the content types.
    return insert_before(relationships,
                         "</Relationships>",
                         "<Relationship Id=\"rId" + std::to_string(highest + 1) + "\" Type=\"" +
                             std::string(SHARED_STRINGS_RELATIONSHIP) + "\" Target=\"sharedStrings.xml\"/>");
}

} // namespace shelfwise::xlsx::detail
