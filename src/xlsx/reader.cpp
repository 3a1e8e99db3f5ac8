// SPDX-License-Identifier: GPL-3.0-or-later
// read(): a package from memory into the model, with libzip and pugixml.
//
// Every part is inflated with a size limit and parsed without document type declarations (a part
// that has one is refused, so no entity can expand). Every index and reference taken from the
// file is checked before use.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <pugixml.hpp>

#include <platform/platform.h>
#include <xlsx/formats.h>
#include <xlsx/formula_refs.h>
#include <xlsx/package_source.h>
#include <xlsx/reader_settings.h>
#include <xlsx/reader_styles.h>
#include <xlsx/reader_xml.h>
#include <xlsx/sheet_text.h>
#include <xlsx/xlsx.h>
#include <xlsx/zip_archive.h>

namespace shelfwise::xlsx {

namespace {

using namespace detail;

// ---------------------------------------------------------------------------------------------
// Cells

// A non-negative decimal integer of at most 9 digits, or -1.
long parse_index(const char* s) {
    long v = 0;
    int digits = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + (*s - '0');
        if (++digits > 9) {
            return -1;
        }
    }
    // At least one digit and nothing after the digits: "", "-1" and "12 " all give -1, while "007"
    // gives 7.
    return digits > 0 && *s == '\0' ? v : -1;
}

// Parses "C10" quickly; false when malformed. Limits are checked by the caller.
bool parse_ref_fast(const char* s, long& row, long& col) {
    col = 0;
    row = 0;
    const char* p = s;
    int letters = 0;
    while (*p >= 'A' && *p <= 'Z') {
        // The letters are digits from 1 to 26 of a number in base 26 that has no zero: "AB" gives
        // 1 * 26 + 2 = 28.
        col = col * 26 + (*p - 'A' + 1);
        ++p;
        // Four letters reach at most 475254 and eight digits 99999999, so neither number can
        // overflow a long before the caller compares it with the sheet limits.
        if (++letters > 4) {
            return false;
        }
    }
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        row = row * 10 + (*p - '0');
        ++p;
        if (++digits > 8) {
            return false;
        }
    }
    // Lower-case letters and "$" are refused. row and col have been written to even when the
    // result is false, so they mean nothing then.
    return letters > 0 && digits > 0 && *p == '\0';
}

std::optional<DateTime> parse_iso_date(std::string_view s) {
    DateTime dt;
    int n = std::sscanf(std::string(s).c_str(),
                        "%4d-%2d-%2dT%2d:%2d:%2d",
                        &dt.year,
                        &dt.month,
                        &dt.day,
                        &dt.hour,
                        &dt.minute,
                        &dt.second);
    // Year, month and day are enough: "2024-03-05" gives 3 and leaves the time as DateTime starts
    // it. What follows the seconds, such as a fraction or a zone, is ignored.
    if (n < 3) {
        return std::nullopt;
    }
    // sscanf takes any digits, a month 13 included. A ValueError from the check becomes an empty
    // result, on which plain_value keeps the original text.
    try {
        detail::validate_date_time(dt);
    } catch (const ValueError&) {
        return std::nullopt;
    }
    return dt;
}

struct SheetContext {
    const std::vector<std::string>& strings;
    const StyleTable& styles;
    bool date1904;
    bool values_only;
    const std::string& part;
    bool keep_cells = true; // false: the cells are read and checked, then dropped
};

// The elements of a cell, each the first of its name as child() finds it, found in one pass.
struct CellElements {
    pugi::xml_node v;
    pugi::xml_node f;
    pugi::xml_node is;
};

CellElements elements_of(const pugi::xml_node& c) {
    CellElements e;
    for (pugi::xml_node n = c.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element) {
            continue;
        }
        const char* name = local_name(n.name());
        if (!e.v && std::strcmp(name, "v") == 0) {
            e.v = n;
        } else if (!e.f && std::strcmp(name, "f") == 0) {
            e.f = n;
        } else if (!e.is && std::strcmp(name, "is") == 0) {
            e.is = n;
        }
    }
    return e;
}

CellValue plain_value(const CellElements& e, std::string_view type, std::size_t style_index, const SheetContext& ctx) {
    const pugi::xml_node& v = e.v;
    const char* text = v.text().get();
    if (type == "s") {
        if (!*text) {
            return {};
        }
        long index = parse_index(text);
        if (index < 0 || static_cast<std::size_t>(index) >= ctx.strings.size()) {
            throw XlsxError("shared string index " + std::string(text).substr(0, 20) + " out of range in " + ctx.part);
        }
        if (!ctx.keep_cells) {
            return {};
        }
        return CellValue::text(ctx.strings[static_cast<std::size_t>(index)]);
    }
    const bool number_type = type != "inlineStr" && type != "str" && type != "b" && type != "e" && type != "d";
    if (!ctx.keep_cells && !number_type) {
        return {}; // nothing of these can fail: a check need not build them
    }
    if (type == "inlineStr") {
        return CellValue::text(string_item_text(e.is));
    }
    if (type == "str") {
        return CellValue::text(decode_escapes(text));
    }
    if (type == "b") {
        return v ? CellValue::boolean(std::string_view(text) == "1" || std::string_view(text) == "true") : CellValue();
    }
    if (type == "e") {
        return v ? CellValue::error(text) : CellValue();
    }
    if (type == "d") {
        auto dt = parse_iso_date(text);
        return dt ? CellValue::date_time(*dt) : CellValue::text(text);
    }
    if (!*text) {
        return {}; // <v/> or <v></v>: a formula never computed
    }
    auto number = detail::parse_double(text);
    if (!number) {
        throw XlsxError("malformed number \"" + std::string(text).substr(0, 40) + "\" in " + ctx.part);
    }
    if (!ctx.keep_cells) {
        return {};
    }
    if (ctx.styles.date(style_index)) {
        if (auto dt = detail::serial_to_date_time(*number, ctx.date1904)) {
            return CellValue::date_time(*dt);
        }
    }
    return CellValue::number(*number);
}

// What the rows of a sheet ask of the worksheet, in document order: a row height, or cells.
struct RowOp {
    // height decides which kind an entry is: when it is set, apply_rows does not look at cells. A
    // row with both gives two entries, the height first.
    int row = 0;
    std::optional<double> height;
    std::vector<Cell> cells;
};

// The cells of shared-formula groups: the first cell holds the formula, the others only its
// group number and their cached values.
struct SharedFormulaCells {
    struct Anchor {
        // The si attribute as text; groups are matched by comparing this text, without turning it
        // into a number.
        std::string group;
        int row = 0;
        int col = 0;
        std::string formula;
    };
    struct Follower {
        std::string group;
        int row = 0;
        int col = 0;
        CellValue cached;
    };
    // Both lists are filled per piece of the sheet and matched after the pieces are read, since a
    // follower may stand in a later piece than its anchor.
    std::vector<Anchor> anchors;
    std::vector<Follower> followers;
};

// Reads the <row> elements from first up to (not including) last into ops.
void read_rows(pugi::xml_node first,
               pugi::xml_node last,
               const SheetContext& ctx,
               std::vector<RowOp>& ops,
               SharedFormulaCells& shared) {
    long row_number = 0;
    for (pugi::xml_node row = first; row != last; row = row.next_sibling()) {
        if (!is_named(row, "row")) {
            continue;
        }
        if (pugi::xml_attribute r = attr(row, "r")) {
            auto n = detail::parse_double(r.value());
            if (!n || *n < 1 || *n > MAX_ROWS) {
                throw XlsxError("row number " + std::string(r.value()).substr(0, 20) +
                                " is beyond the sheet limits in " + ctx.part);
            }
            row_number = static_cast<long>(*n);
        } else {
            ++row_number;
        }
        if (row_number > MAX_ROWS) {
            throw XlsxError("row beyond the sheet limits in " + ctx.part);
        }
        if (!ctx.values_only) {
            if (pugi::xml_attribute ht = attr(row, "ht")) {
                if (auto h = detail::parse_double(ht.value())) {
                    ops.push_back(RowOp{static_cast<int>(row_number), *h, {}});
                }
            }
        }
        long col_number = 0;
        // The row's cells are gathered first and handed over at once: a row whose cells come out
        // of order is sorted once instead of by one insertion per cell.
        std::vector<Cell> cells;
        std::size_t children = 0;
        for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
            ++children;
        }
        cells.reserve(children);
        long row_of_cells = row_number;
        auto flush = [&]() {
            if (!cells.empty()) {
                ops.push_back(RowOp{static_cast<int>(row_of_cells), std::nullopt, std::move(cells)});
                cells.clear();
            }
        };
        for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
            if (!is_named(c, "c")) {
                continue;
            }
            long r = row_number;
            const char* ref = nullptr;
            const char* type_text = "";
            long style_number = 0;
            for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute()) {
                const char* name = local_name(a.name());
                if (name[0] == 'r' && name[1] == '\0') {
                    ref = a.value();
                } else if (name[0] == 't' && name[1] == '\0') {
                    type_text = a.value();
                } else if (name[0] == 's' && name[1] == '\0') {
                    style_number = parse_index(a.value());
                }
            }
            if (ref) {
                if (!parse_ref_fast(ref, r, col_number)) {
                    throw XlsxError("malformed cell reference \"" + std::string(ref).substr(0, 20) + "\" in " +
                                    ctx.part);
                }
            } else {
                ++col_number;
            }
            if (r < 1 || r > MAX_ROWS || col_number < 1 || col_number > MAX_COLUMNS) {
                throw XlsxError("cell reference " + std::string(ref ? ref : "").substr(0, 20) +
                                " is beyond the sheet limits in " + ctx.part);
            }
            std::string_view type = type_text;
            auto style_index = static_cast<std::size_t>(style_number < 0 ? 0 : style_number);
            const CellElements elements = elements_of(c);
            CellValue value = plain_value(elements, type, style_index, ctx);
            if (!ctx.values_only) {
                const pugi::xml_node& f = elements.f;
                const char* expression = f.text().get();
                const bool in_group = f && std::string_view(attr(f, "t").value()) == "shared" && attr(f, "si");
                if (f && (*expression || in_group) && value.is_date_time()) {
                    value = CellValue::number(detail::date_time_to_serial(value.as_date_time()));
                }
                if (f && *expression) {
                    value = CellValue::formula(expression, value);
                    if (in_group) {
                        shared.anchors.push_back(
                            {attr(f, "si").value(), static_cast<int>(r), static_cast<int>(col_number), expression});
                    }
                } else if (in_group) {
                    shared.followers.push_back(
                        {attr(f, "si").value(), static_cast<int>(r), static_cast<int>(col_number), value});
                }
            }
            const StylePtr& style = ctx.values_only ? NO_STYLE : ctx.styles.style(style_index);
            if (value.is_empty() && !style) {
                continue;
            }
            if (r != row_of_cells) { // a cell reference naming another row
                flush();
                row_of_cells = r;
            }
            cells.push_back(Cell{static_cast<int>(col_number), std::move(value), style});
        }
        flush();
    }
}

// Moves what read_rows gathered into the worksheet and empties ops. It runs on the calling thread
// after the workers have ended, so the worksheet needs no lock.
void apply_rows(std::vector<RowOp>& ops, Worksheet& ws) {
    for (RowOp& op : ops) {
        if (op.height) {
            ws.set_row_height(op.row, *op.height);
            continue;
        }
        // A row can turn up in several entries, when a <row> is repeated or cells name another
        // row. The new list replaces the old one, so the cells already there are put in front of
        // it first, or they would be lost.
        const Row* existing = ws.find_row(op.row);
        if (existing && !existing->cells.empty()) {
            std::vector<Cell> merged = existing->cells;
            std::move(op.cells.begin(), op.cells.end(), std::back_inserter(merged));
            op.cells = std::move(merged);
        }
        ws.replace_row_cells(op.row, std::move(op.cells));
    }
    ops.clear();
}

// Every follower of a shared formula gets the group's formula moved to its own cell. A follower
// whose group has no formula keeps its cached value.
void apply_shared_formulas(const std::vector<SharedFormulaCells>& pieces, Worksheet& ws) {
    // Keys and pointers refer into pieces, which must not change while the map is in use.
    std::unordered_map<std::string_view, const SharedFormulaCells::Anchor*> anchors;
    for (const auto& piece : pieces) {
        for (const auto& anchor : piece.anchors) {
            // try_emplace keeps the first formula of a group in document order, as the pieces are
            // in that order, and passes over later ones.
            anchors.try_emplace(anchor.group, &anchor);
        }
    }
    for (const auto& piece : pieces) {
        for (const auto& follower : piece.followers) {
            auto hit = anchors.find(follower.group);
            if (hit == anchors.end()) {
                continue;
            }
            const auto& anchor = *hit->second;
            std::string formula =
                translate_formula(anchor.formula, follower.row - anchor.row, follower.col - anchor.col);
            CellValue cached = follower.cached.is_formula() ? follower.cached.cached() : follower.cached;
            // Assigns the value alone, so the style the cell got from apply_rows stays. This is
            // why the rows have to be applied first.
            ws.cell(follower.row, follower.col).value = CellValue::formula(std::move(formula), cached);
        }
    }
}

// Large sheets are read in pieces of rows on several threads. A piece starts at a row that gives
// its number, so that it does not depend on the rows before it; the pieces are applied in order,
// each up to its first error, which is then thrown: the same result and error as one pass.
// read_piece(i, ops, shared) reads piece i and returns false when its text does not parse; then
// nothing is applied and false returned, for the caller to read the part as a whole.
template <typename ReadPiece>
bool read_pieces(
    std::size_t pieces, std::size_t threads, ReadPiece&& read_piece, Worksheet& ws, const SheetContext& ctx) {
    std::vector<std::vector<RowOp>> ops(pieces);
    std::vector<SharedFormulaCells> shared(pieces);
    std::vector<std::exception_ptr> errors(pieces);
    std::vector<char> parsed(pieces, 1);
    std::atomic<std::size_t> next{0};
    auto worker = [&]() {
        for (std::size_t i = next++; i < pieces; i = next++) {
            try {
                parsed[i] = read_piece(i, ops[i], shared[i]) ? 1 : 0;
            } catch (...) {
                errors[i] = std::current_exception();
            }
            if (!ctx.keep_cells) {
                ops[i] = {};
            }
        }
    };
    std::vector<std::thread> started;
    for (std::size_t t = 1; t < std::min(threads, pieces); ++t) {
        try {
            started.emplace_back(worker);
        } catch (const std::system_error&) {
            break; // no more threads to be had: the ones started and this one read the rest
        }
    }
    worker();
    for (auto& t : started) {
        t.join();
    }
    if (std::find(parsed.begin(), parsed.end(), 0) != parsed.end()) {
        return false;
    }
    for (std::size_t i = 0; i < pieces; ++i) {
        apply_rows(ops[i], ws);
        if (errors[i]) {
            std::rethrow_exception(errors[i]);
        }
    }
    if (!ctx.values_only) {
        apply_shared_formulas(shared, ws);
    }
    return true;
}

constexpr std::size_t ROWS_PER_THREAD = 4096;
constexpr std::size_t MAX_THREADS = 4;

std::size_t threads_for(std::size_t rows) {
    return std::min({MAX_THREADS,
                     std::max<std::size_t>(1, rows / ROWS_PER_THREAD),
                     std::max<std::size_t>(1, std::thread::hardware_concurrency())});
}

// The rows of a sheet parsed whole.
void read_cells(const pugi::xml_node& sheet_data, Worksheet& ws, const SheetContext& ctx) {
    std::size_t rows = 0;
    for (pugi::xml_node row = sheet_data.first_child(); row; row = row.next_sibling()) {
        ++rows;
    }
    const std::size_t wanted = threads_for(rows);
    std::vector<pugi::xml_node> starts{sheet_data.first_child()};
    if (wanted > 1) {
        const std::size_t step = rows / wanted;
        std::size_t index = 0;
        for (pugi::xml_node row = sheet_data.first_child(); row && starts.size() < wanted; row = row.next_sibling()) {
            if (++index > step * starts.size() && is_named(row, "row") && attr(row, "r")) {
                starts.push_back(row);
            }
        }
    }
    read_pieces(
        starts.size(),
        starts.size(),
        [&](std::size_t i, std::vector<RowOp>& ops, SharedFormulaCells& shared) {
            read_rows(starts[i], i + 1 < starts.size() ? starts[i + 1] : pugi::xml_node(), ctx, ops, shared);
            return true;
        },
        ws,
        ctx);
}

// A sheet part: parsed whole, or parsed around its cell data, whose text is kept to be parsed a
// piece of rows at a time.
struct SheetPart {
    std::unique_ptr<XmlPart> xml; // the whole part, or the part with its sheet data left out
    std::string text;             // the whole part's text when split
    std::optional<SheetSplit> split;
};

constexpr std::size_t ROWS_PER_PIECE = 512;

SheetPart load_sheet(const ZipArchive& zip, const std::string& name) {
    auto text = zip.read(name, MAX_PART_SIZE);
    if (!text) {
        throw XlsxError("the package has no part " + name);
    }
    SheetPart sheet;
    sheet.split = split_sheet_text(*text, ROWS_PER_PIECE);
    if (sheet.split) {
        std::string outer = text->substr(0, sheet.split->data_begin);
        outer.append(*text, sheet.split->data_end);
        try {
            sheet.xml = parse_xml(name, std::move(outer));
            sheet.text = std::move(*text);
            return sheet;
        } catch (const XlsxError&) {
            sheet.split.reset(); // parsed whole, it gives its error exactly
        }
    }
    sheet.xml = parse_xml(name, std::move(*text));
    return sheet;
}

// The rows of a split sheet part, a piece at a time, each parsed in place as a fragment of its
// own; false when a piece does not parse (nothing applied).
bool read_cells_in_pieces(SheetPart& sheet, Worksheet& ws, const SheetContext& ctx) {
    const SheetSplit& split = *sheet.split;
    const std::size_t pieces = split.starts.size();
    return read_pieces(
        pieces,
        threads_for(split.rows),
        [&](std::size_t i, std::vector<RowOp>& ops, SharedFormulaCells& shared) {
            const std::size_t begin = split.starts[i];
            const std::size_t end = i + 1 < pieces ? split.starts[i + 1] : split.data_end;
            pugi::xml_document doc;
            if (!doc.load_buffer_inplace(sheet.text.data() + begin,
                                         end - begin,
                                         PARSE_OPTIONS | pugi::parse_fragment,
                                         pugi::encoding_utf8)) {
                return false;
            }
            read_rows(doc.first_child(), pugi::xml_node(), ctx, ops, shared);
            return true;
        },
        ws,
        ctx);
}

// The workbook part the package's relationships name, else where packages usually have it.
std::string workbook_part_of(const ZipArchive& zip) {
    std::string workbook_part;
    for (const auto& [id, rel] : read_relationships(zip, "")) {
        if (type_is(rel.type, "/officeDocument")) {
            workbook_part = rel.target;
        }
    }
    if (workbook_part.empty() || !zip.contains(workbook_part)) {
        workbook_part = "xl/workbook.xml";
    }
    if (!zip.contains(workbook_part)) {
        throw XlsxError("the package has no workbook part");
    }
    return workbook_part;
}

Workbook read_package(std::string_view bytes, ReadMode mode, std::string* owned, bool keep_cells = true);

} // namespace

Workbook read(std::string_view bytes, ReadMode mode) {
    try {
        return read_package(bytes, mode, nullptr);
    } catch (const std::bad_alloc&) {
        throw XlsxError("the workbook is too large to be read into memory");
    }
}

Workbook read_owned(std::string bytes, ReadMode mode) {
    try {
        return read_package(bytes, mode, &bytes);
    } catch (const std::bad_alloc&) {
        throw XlsxError("the workbook is too large to be read into memory");
    }
}

std::string_view source_bytes(const Workbook& workbook) {
    return workbook.source ? std::string_view(workbook.source->bytes) : std::string_view();
}

std::vector<std::string> sheet_titles(std::string_view bytes) {
    const ZipArchive zip = ZipArchive::from_memory(bytes);
    const std::string workbook_part = workbook_part_of(zip);
    auto wb_xml = load_xml(zip, workbook_part, true);
    pugi::xml_node wb_root = child(wb_xml->doc, "workbook");
    if (!wb_root) {
        throw XlsxError("the workbook part has no workbook element");
    }
    std::vector<std::string> titles;
    for_children(child(wb_root, "sheets"), "sheet", [&](const pugi::xml_node& s) {
        titles.emplace_back(attr(s, "name").value());
    });
    return titles;
}

namespace {

// owned: bytes themselves, which the package may take over instead of copying them; the archive
// is reopened on the kept bytes, as it must not outlive what it reads. keep_cells false reads and
// checks every cell as the mode says but keeps none.
Workbook read_package(std::string_view bytes, ReadMode mode, std::string* owned, bool keep_cells) {
    const bool values_only = mode == ReadMode::ValuesOnly;
    std::shared_ptr<PackageSource> package;
    if (!values_only) {
        package = std::make_shared<PackageSource>();
        package->bytes = owned ? std::move(*owned) : std::string(bytes);
        bytes = package->bytes;
    }
    ZipArchive zip = ZipArchive::from_memory(bytes);
    const std::string workbook_part = workbook_part_of(zip);
    auto wb_xml = load_xml(zip, workbook_part, true);
    pugi::xml_node wb_root = child(wb_xml->doc, "workbook");
    if (!wb_root) {
        throw XlsxError("the workbook part has no workbook element");
    }
    auto rels = read_relationships(zip, workbook_part);

    std::string strings_part;
    std::string styles_part;
    std::string theme_part;
    std::vector<std::string> workbook_related;
    for (const auto& [id, rel] : rels) {
        if (type_is(rel.type, "/sharedStrings")) {
            strings_part = rel.target;
        } else if (type_is(rel.type, "/styles")) {
            styles_part = rel.target;
        } else if (type_is(rel.type, "/theme")) {
            theme_part = rel.target;
        } else if (!type_is(rel.type, "/worksheet") && !type_is(rel.type, "/chartsheet") &&
                   !type_is(rel.type, "/calcChain") && zip.contains(rel.target)) {
            workbook_related.push_back(rel.target);
        }
    }
    std::sort(workbook_related.begin(), workbook_related.end());
    Workbook workbook;
    if (!values_only) {
        package->workbook_part = workbook_part;
        package->styles_part = zip.contains(styles_part) ? styles_part : std::string();
        package->strings_part = zip.contains(strings_part) ? strings_part : std::string();
        package->theme_part = zip.contains(theme_part) ? theme_part : std::string();
        std::vector<std::string> missing;
        package->workbook_related = related_parts(zip, workbook_related, missing);
        package->workbook_related.insert(
            package->workbook_related.begin(), workbook_related.begin(), workbook_related.end());
        for (const std::string& m : missing) {
            workbook.notes.push_back(m);
        }
        for_children(child(wb_root, "sheets"), "sheet", [&](const pugi::xml_node& s) {
            package->sheet_titles.emplace_back(attr(s, "name").value());
        });
    }

    std::vector<std::string> strings;
    if (!strings_part.empty()) {
        if (auto sst = load_xml(zip, strings_part, false)) {
            for_children(child(sst->doc, "sst"), "si", [&](const pugi::xml_node& si) {
                strings.push_back(string_item_text(si));
            });
        }
    }
    StyleTable styles = read_styles(zip, styles_part, !values_only);
    bool date1904 = attr_bool(child(wb_root, "workbookPr"), "date1904", false);

    const std::map<std::size_t, RowSpan> title_rows =
        values_only ? std::map<std::size_t, RowSpan>() : print_title_rows(wb_root);
    std::size_t tab = 0;
    for_children(child(wb_root, "sheets"), "sheet", [&](const pugi::xml_node& s) {
        const std::size_t position = tab++;
        std::string title = attr(s, "name").value();
        auto rel = rels.find(attr(s, "id").value());
        if (rel != rels.end() && type_is(rel->second.type, "/chartsheet") && package &&
            zip.contains(rel->second.target)) {
            PackageSource::ChartSheet chart;
            chart.title = title;
            chart.state = attr(s, "state").value();
            chart.part = rel->second.target;
            chart.after = workbook.sheet_count() > 0 ? workbook.sheet(workbook.sheet_count() - 1).title() : "";
            std::vector<std::string> missing;
            chart.related = related_parts(zip, {chart.part}, missing);
            for (const std::string& m : missing) {
                workbook.notes.push_back("chart sheet \"" + title + "\": " + m);
            }
            package->chart_sheets.push_back(std::move(chart));
            return;
        }
        if (rel == rels.end() || !type_is(rel->second.type, "/worksheet")) {
            return; // dialog and macro sheets are not kept
        }
        Worksheet* ws = nullptr;
        try {
            ws = &workbook.create_sheet(title);
        } catch (const ValueError& e) {
            throw XlsxError(std::string("invalid sheet in the workbook: ") + e.what());
        }
        std::string_view state = attr(s, "state").value();
        ws->hidden = !values_only && (state == "hidden" || state == "veryHidden");
        SheetPart sheet = load_sheet(zip, rel->second.target);
        SheetContext ctx{strings, styles, date1904, values_only, rel->second.target, keep_cells};
        if (sheet.split && !read_cells_in_pieces(sheet, *ws, ctx)) {
            sheet = SheetPart{load_xml(zip, rel->second.target, true), {}, std::nullopt};
        }
        pugi::xml_node root = child(sheet.xml->doc, "worksheet");
        if (!sheet.split) {
            read_cells(child(root, "sheetData"), *ws, ctx);
        }
        if (!values_only) {
            read_sheet_settings(root, *ws, styles, rel->second.target);
            if (auto rows = title_rows.find(position); rows != title_rows.end()) {
                ws->page_setup.repeat_rows = rows->second;
            }
            read_kept_xml(root, *ws);
            auto source = std::make_shared<SheetSource>();
            source->package = package;
            source->part = rel->second.target;
            std::vector<std::string> missing;
            source->related = related_parts(zip, {source->part}, missing);
            for (const std::string& m : missing) {
                workbook.notes.push_back("sheet \"" + title + "\": " + m);
            }
            source->settings_as_read = ws->settings_copy();
            source->rows_as_read = fingerprint_rows(*ws);
            ws->source = std::move(source);
        }
    });
    if (workbook.sheet_count() == 0) {
        throw XlsxError("the workbook has no worksheet");
    }
    // The active tab counts every sheet of the file, chart sheets included.
    std::vector<std::string> tabs;
    for_children(child(wb_root, "sheets"), "sheet", [&](const pugi::xml_node& s) {
        tabs.emplace_back(attr(s, "name").value());
    });
    int active = attr_int(child(child(wb_root, "bookViews"), "workbookView"), "activeTab", 0);
    if (active >= 0 && static_cast<std::size_t>(active) < tabs.size()) {
        if (auto index = workbook.sheet_index(tabs[static_cast<std::size_t>(active)])) {
            workbook.set_active_sheet(*index);
        }
    }
    workbook.source = std::move(package);
    return workbook;
}

} // namespace

std::string read_file_bytes(const std::filesystem::path& path) {
    // Bounded and without blocking: a FIFO or a device in the workbook's place is refused, as is a
    // file no workbook of this kind reaches, before anything is read into memory.
    try {
        return platform::read_file(path, MAX_FILE_SIZE);
    } catch (const std::system_error& e) {
        const std::error_condition c = e.code().default_error_condition();
        const std::string name = path.filename().string();
        if (c == std::errc::invalid_argument || c == std::errc::is_a_directory) {
            throw XlsxFileError(name + " is not a regular file", e.code());
        }
        if (c == std::errc::file_too_large) {
            throw XlsxFileError(name + " is larger than " + std::to_string(MAX_FILE_SIZE >> 20) + " MiB", e.code());
        }
        throw XlsxFileError("cannot open " + name, e.code());
    }
}

Workbook read_file(const std::filesystem::path& path, ReadMode mode) {
    return read_owned(read_file_bytes(path), mode);
}

void check_file(const std::filesystem::path& path) {
    std::string bytes = read_file_bytes(path);
    try {
        (void)read_package(bytes, ReadMode::ValuesOnly, nullptr, false);
    } catch (const std::bad_alloc&) {
        throw XlsxError("the workbook is too large to be read into memory");
    }
}

} // namespace shelfwise::xlsx
