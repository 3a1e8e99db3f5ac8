#include "xlsx/package_patch.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <zlib.h>

#include <xlsx/formats.h>
#include <xlsx/xlsx.h>

namespace shelfwise::xlsx::detail {

namespace {

// Finds the element <name ...>...</name> or <name .../> starting at or after from, before limit.
// Returns [begin, end) or npos.
std::pair<std::size_t, std::size_t>
find_element(std::string_view xml, std::string_view name, std::size_t from, std::size_t limit) {
    std::string open(1, '<');
    open.append(name);
    std::size_t pos = from;
    while (true) {
        pos = xml.find(open, pos);
        if (pos == std::string_view::npos || pos >= limit) {
            return {std::string_view::npos, std::string_view::npos};
        }
        char next = pos + open.size() < xml.size() ? xml[pos + open.size()] : '\0';
        if (next == ' ' || next == '>' || next == '/') {
            break;
        }
        pos += open.size();
    }
    std::size_t tag_end = xml.find('>', pos);
    if (tag_end == std::string_view::npos) {
        return {std::string_view::npos, std::string_view::npos};
    }
    if (xml[tag_end - 1] == '/') {
        return {pos, tag_end + 1};
    }
    std::string close("</");
    close.append(name).push_back('>');
    std::size_t close_pos = xml.find(close, tag_end);
    if (close_pos == std::string_view::npos) {
        return {std::string_view::npos, std::string_view::npos};
    }
    return {pos, close_pos + close.size()};
}

std::string pane_name(const CellRef& freeze) {
    if (freeze.row > 1 && freeze.col > 1) {
        return "bottomRight";
    }
    return freeze.row > 1 ? "bottomLeft" : "topRight";
}

[[noreturn]] void unexpected(const char* what) {
    throw XlsxError(std::string("unexpected sheet part from the writer: ") + what);
}

} // namespace

std::string cols_xml(const std::map<int, ColumnInfo>& columns) {
    std::string out;
    auto it = columns.begin();
    while (it != columns.end()) {
        const ColumnInfo& info = it->second;
        if (!info.width && !info.hidden) {
            ++it;
            continue;
        }
        int first = it->first;
        int last = first;
        auto next = std::next(it);
        while (next != columns.end() && next->first == last + 1 && next->second == info) {
            last = next->first;
            ++next;
        }
        out += "<col min=\"" + std::to_string(first) + "\" max=\"" + std::to_string(last) + "\"";
        if (info.width) {
            out += " width=\"" + format_double(*info.width) + "\" customWidth=\"1\"";
        }
        if (info.hidden) {
            out += " hidden=\"1\"";
        }
        out += "/>";
        it = next;
    }
    if (out.empty()) {
        return out;
    }
    return "<cols>" + out + "</cols>";
}

std::string sheet_views_xml(const Worksheet& sheet, bool tab_selected) {
    std::string out = "<sheetViews><sheetView";
    if (tab_selected) {
        out += " tabSelected=\"1\"";
    }
    if (sheet.top_left_cell) {
        out += " topLeftCell=\"" + to_string(*sheet.top_left_cell) + "\"";
    }
    out += " workbookViewId=\"0\">";
    std::string active_pane;
    if (sheet.freeze_panes && (sheet.freeze_panes->row > 1 || sheet.freeze_panes->col > 1)) {
        const CellRef& f = *sheet.freeze_panes;
        active_pane = pane_name(f);
        out += "<pane";
        if (f.col > 1) {
            out += " xSplit=\"" + std::to_string(f.col - 1) + "\"";
        }
        if (f.row > 1) {
            out += " ySplit=\"" + std::to_string(f.row - 1) + "\"";
        }
        out += " topLeftCell=\"" + to_string(f) + "\" activePane=\"" + active_pane + "\" state=\"frozen\"/>";
    }
    // The saved selection comes first (where openpyxl and so earlier versions of the program look
    // for it) and lies in the active pane (where the spreadsheet program looks for it).
    if (sheet.selection) {
        const Selection& s = *sheet.selection;
        std::string sqref = s.ranges.empty() ? to_string(s.active_cell) : to_string(s.ranges);
        out += "<selection";
        if (!active_pane.empty()) {
            out += " pane=\"" + active_pane + "\"";
        }
        out += " activeCell=\"" + to_string(s.active_cell) + "\" sqref=\"" + sqref + "\"/>";
    } else if (!active_pane.empty()) {
        out += "<selection pane=\"" + active_pane + "\"/>";
    }
    if (active_pane == "bottomRight") {
        // The other two panes keep their default selections, as the spreadsheet program writes them.
        const CellRef& f = *sheet.freeze_panes;
        out += "<selection pane=\"topRight\" activeCell=\"" + to_string(CellRef{1, f.col}) + "\" sqref=\"" +
               to_string(CellRef{1, f.col}) + "\"/>";
        out += "<selection pane=\"bottomLeft\" activeCell=\"" + to_string(CellRef{f.row, 1}) + "\" sqref=\"" +
               to_string(CellRef{f.row, 1}) + "\"/>";
    }
    out += "</sheetView></sheetViews>";
    return out;
}

std::string page_setup_xml(const PageSetup& setup) {
    std::string attrs;
    if (setup.fit_to_width) {
        attrs += " fitToWidth=\"" + std::to_string(*setup.fit_to_width) + "\"";
    }
    if (setup.fit_to_height) {
        attrs += " fitToHeight=\"" + std::to_string(*setup.fit_to_height) + "\"";
    }
    if (setup.orientation != Orientation::Default) {
        attrs +=
            setup.orientation == Orientation::Landscape ? " orientation=\"landscape\"" : " orientation=\"portrait\"";
    }
    if (attrs.empty()) {
        return {};
    }
    return "<pageSetup" + attrs + "/>";
}

std::string patch_sheet_head(std::string_view xml, const Worksheet& sheet, bool tab_selected) {
    const std::size_t data_pos = xml.size();
    std::size_t root = xml.find("<worksheet");
    std::size_t root_end = root == std::string_view::npos ? root : xml.find('>', root);
    if (root_end == std::string_view::npos || root_end > data_pos) {
        unexpected("no worksheet element");
    }

    std::string out;
    out.reserve(xml.size() + 512);
    out.append(xml.substr(0, root_end + 1));
    std::size_t pos = root_end + 1;

    // <sheetPr>: ours carries only the fit-to-page switch.
    auto [pr_begin, pr_end] = find_element(xml, "sheetPr", pos, data_pos);
    if (pr_begin != std::string_view::npos) {
        if (pr_begin != pos) {
            unexpected("sheetPr is not first");
        }
        pos = pr_end;
    }
    if (sheet.page_setup.fit_to_page) {
        out += "<sheetPr><pageSetUpPr fitToPage=\"1\"/></sheetPr>";
    }

    // <dimension> stays; <sheetViews> is ours.
    auto [dim_begin, dim_end] = find_element(xml, "dimension", pos, data_pos);
    if (dim_begin != std::string_view::npos) {
        out.append(xml.substr(dim_begin, dim_end - dim_begin));
        pos = dim_end;
    }
    auto [views_begin, views_end] = find_element(xml, "sheetViews", pos, data_pos);
    if (views_begin != std::string_view::npos) {
        pos = views_end;
    }
    out += sheet_views_xml(sheet, tab_selected);

    // <sheetFormatPr> stays; <cols> is ours.
    auto [fmt_begin, fmt_end] = find_element(xml, "sheetFormatPr", pos, data_pos);
    if (fmt_begin != std::string_view::npos) {
        out.append(xml.substr(fmt_begin, fmt_end - fmt_begin));
        pos = fmt_end;
    }
    auto [cols_begin, cols_end] = find_element(xml, "cols", pos, data_pos);
    if (cols_begin != std::string_view::npos) {
        pos = cols_end;
    }
    if (pos != data_pos) {
        unexpected("unknown elements before sheetData");
    }
    out += cols_xml(sheet.columns);
    return out;
}

bool sheet_tail_unchanged(const Worksheet& sheet) {
    return page_setup_xml(sheet.page_setup).empty();
}

std::string patch_sheet_xml(std::string_view xml, const Worksheet& sheet, bool tab_selected) {
    std::size_t data_pos = xml.find(SHEET_DATA_TAG);
    if (data_pos == std::string_view::npos) {
        unexpected("no sheetData");
    }
    std::string out = patch_sheet_head(xml.substr(0, data_pos), sheet, tab_selected);
    out.reserve(xml.size() + 512);

    // The tail: <pageSetup> is ours, placed right after <pageMargins>.
    std::size_t tail = xml.rfind("</sheetData>");
    if (tail == std::string_view::npos || tail < data_pos) {
        tail = data_pos;
    }
    auto [margins_begin, margins_end] = find_element(xml, "pageMargins", tail, xml.size());
    if (margins_begin == std::string_view::npos) {
        unexpected("no pageMargins");
    }
    out.append(xml.substr(data_pos, margins_end - data_pos));
    std::size_t pos = margins_end;
    auto [setup_begin, setup_end] = find_element(xml, "pageSetup", pos, xml.size());
    if (setup_begin == pos) {
        pos = setup_end;
    }
    out += page_setup_xml(sheet.page_setup);
    out.append(xml.substr(pos));
    return out;
}

namespace {

// A minimal zip repacker for the package libxlsxwriter just wrote: unchanged entries are copied
// with their compressed data as they are, patched entries are inflated, rewritten and deflated
// again (fast level). libzip's own rewrite recompresses at a slow level and costs several times
// more on large sheets.

std::uint32_t get16(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

std::uint32_t get32(std::string_view b, std::size_t at) {
    return get16(b, at) | get16(b, at + 2) << 16;
}

void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

[[noreturn]] void bad_package(const char* what) {
    throw XlsxError(std::string("the written package cannot be post-processed: ") + what);
}

std::string inflate_raw(std::string_view data, std::size_t size) {
    if (size > MAX_PART_SIZE) {
        bad_package("part too large");
    }
    std::string out(size, '\0');
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) {
        bad_package("inflateInit2");
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    std::size_t produced = out.size() - z.avail_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END || produced != size) {
        bad_package("damaged entry");
    }
    return out;
}

// One piece of a raw deflate stream: data compressed with the 32 KiB before it as dictionary,
// ending on a byte boundary (sync flush) unless it is the last piece.
std::string deflate_piece(std::string_view dictionary, std::string_view data, bool last) {
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        bad_package("deflateInit2");
    }
    if (!dictionary.empty()) {
        deflateSetDictionary(
            &z, reinterpret_cast<const Bytef*>(dictionary.data()), static_cast<uInt>(dictionary.size()));
    }
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    bool ok = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0;
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    if (!ok) {
        bad_package("deflate");
    }
    return out;
}

// Large parts are compressed in pieces on several threads; the pieces join into one valid stream
// (each primed with the data before it, so little compression is lost).
std::string deflate_raw(std::string_view data) {
    constexpr std::size_t PIECE = 1u << 20;
    constexpr std::size_t WINDOW = 32768;
    const std::size_t pieces = data.size() <= PIECE ? 1 : (data.size() + PIECE - 1) / PIECE;
    if (pieces == 1) {
        return deflate_piece({}, data, true);
    }
    std::vector<std::string> out(pieces);
    std::vector<std::exception_ptr> errors(pieces);
    auto work = [&](std::size_t i) {
        try {
            std::size_t begin = i * PIECE;
            std::size_t end = std::min(data.size(), begin + PIECE);
            std::size_t dict_begin = begin > WINDOW ? begin - WINDOW : 0;
            out[i] = deflate_piece(
                data.substr(dict_begin, begin - dict_begin), data.substr(begin, end - begin), i + 1 == pieces);
        } catch (...) {
            errors[i] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < pieces; ++i) {
        threads.emplace_back(work, i);
    }
    work(0);
    for (auto& t : threads) {
        t.join();
    }
    std::string joined;
    for (std::size_t i = 0; i < pieces; ++i) {
        if (errors[i]) {
            std::rethrow_exception(errors[i]);
        }
        joined += out[i];
    }
    return joined;
}

struct RewrittenEntry {
    std::string data; // raw deflate stream
    std::uint32_t crc = 0;
    std::size_t size = 0; // uncompressed
};

// How many bytes of data make a raw deflate stream that inflates to size bytes with checksum crc;
// nullopt when data do not start with such a stream.
std::optional<std::size_t> inflated_length(std::string_view data, std::size_t size, std::uint32_t crc) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) {
        bad_package("inflateInit2");
    }
    std::string buffer(std::size_t{1} << 18, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    uLong sum = crc32(0, nullptr, 0);
    int rc = Z_OK;
    while (rc == Z_OK && z.total_out <= size) {
        z.next_out = reinterpret_cast<Bytef*>(buffer.data());
        z.avail_out = static_cast<uInt>(buffer.size());
        rc = inflate(&z, Z_NO_FLUSH);
        sum = crc32(sum, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(buffer.size() - z.avail_out));
    }
    const bool ok = rc == Z_STREAM_END && z.total_out == size && sum == crc;
    const auto length = static_cast<std::size_t>(z.total_in);
    inflateEnd(&z);
    return ok ? std::optional<std::size_t>(length) : std::nullopt;
}

// The entry with only its head rewritten, keeping the compressed data of the rest. The stream is
// inflated block by block up to the first block boundary lying a full window (32 KiB) past the
// head: no later block refers back to text before that boundary, so those blocks mean the same
// after a new beginning of any length. The new beginning (new head and the old text up to the
// boundary) is compressed anew, ending on a byte boundary, and the old blocks follow it. When
// the boundary is inside a byte the old blocks are shifted to the byte boundary; a stored block
// among them would then lose its alignment, so the result is inflated once to compare with the
// old checksum (derived for the new text: crc(a + b) = combine(crc(a), crc(b), length(b))).
// nullopt when head_end is not near the start, no boundary comes before the end of the part (a
// small part) or the check fails: the whole part is then rewritten.
std::optional<RewrittenEntry>
rewrite_head_only(std::string_view data, std::size_t size, std::uint32_t crc, const PartPatch& patch) {
    constexpr std::size_t WINDOW = 32768;
    constexpr std::size_t CHUNK = 65536;
    constexpr std::size_t MAX_HEAD = 1u << 20;
    if (size > MAX_PART_SIZE) {
        bad_package("part too large");
    }
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) {
        bad_package("inflateInit2");
    }
    struct InflateEnd {
        z_stream* z;
        ~InflateEnd() { inflateEnd(z); }
    } end{&z};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::string plain;
    std::size_t head = std::string::npos;
    while (true) {
        const std::size_t produced = z.total_out;
        plain.resize(produced + CHUNK);
        z.next_out = reinterpret_cast<Bytef*>(plain.data() + produced);
        z.avail_out = static_cast<uInt>(CHUNK);
        int rc = inflate(&z, Z_BLOCK);
        plain.resize(z.total_out);
        if (rc == Z_STREAM_END) {
            return std::nullopt;
        }
        if ((rc != Z_OK && rc != Z_BUF_ERROR) || (rc == Z_BUF_ERROR && z.avail_in == 0) || plain.size() > size) {
            bad_package("damaged entry");
        }
        if (head == std::string::npos) {
            std::size_t from = produced > patch.head_end.size() ? produced - patch.head_end.size() : 0;
            head = plain.find(patch.head_end, from);
            if (head == std::string::npos && plain.size() > MAX_HEAD) {
                return std::nullopt;
            }
        }
        // data_type: bit 128 right after a block, bit 64 in the last block, then the number of
        // bits read ahead (fewer than 8 at a block boundary).
        const bool after_block = (z.data_type & (128 | 64 | 56)) == 128;
        if (after_block && head != std::string::npos && plain.size() >= head + WINDOW) {
            break;
        }
    }
    // The next block starts in the last byte read, after its used bits (8 - the unused bits 0-2).
    const unsigned unused = static_cast<unsigned>(z.data_type & 7);
    const std::size_t first = static_cast<std::size_t>(z.total_in) - (unused ? 1 : 0);
    const unsigned shift = unused ? 8 - unused : 0;

    const std::string_view old_start(plain);
    std::string new_start = patch.rewrite_head(old_start.substr(0, head));
    new_start.append(old_start.substr(head));
    const std::size_t rest = size - old_start.size();
    const auto rest_len = static_cast<z_off_t>(rest);
    const uLong old_start_crc =
        crc32(0, reinterpret_cast<const Bytef*>(old_start.data()), static_cast<uInt>(old_start.size()));
    const uLong rest_crc = crc ^ crc32_combine(old_start_crc, 0, rest_len);
    const uLong new_start_crc =
        crc32(0, reinterpret_cast<const Bytef*>(new_start.data()), static_cast<uInt>(new_start.size()));

    RewrittenEntry out;
    out.crc = static_cast<std::uint32_t>(crc32_combine(new_start_crc, rest_crc, rest_len));
    out.size = new_start.size() + rest;
    out.data = deflate_piece({}, new_start, false);
    const std::size_t offset = out.data.size();
    if (shift == 0) {
        out.data.append(data.substr(first));
        return out;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    out.data.resize(offset + (data.size() - first));
    for (std::size_t i = first; i < data.size(); ++i) {
        const unsigned next = i + 1 < data.size() ? bytes[i + 1] : 0u;
        out.data[offset + (i - first)] = static_cast<char>(((bytes[i] >> shift) | (next << (8 - shift))) & 0xFFu);
    }
    // Checked, and cut after the last block (the shifted copy may end in a byte of padding).
    auto length = inflated_length(out.data, out.size, out.crc);
    if (!length) {
        return std::nullopt;
    }
    out.data.resize(*length);
    return out;
}

} // namespace

std::string repack_zip(std::string_view zip, const std::vector<PartPatch>& patches) {
    // End of central directory: the last signature within the final 64 KiB + 22 bytes.
    if (zip.size() < 22) {
        bad_package("too short");
    }
    std::size_t eocd = std::string_view::npos;
    std::size_t lowest = zip.size() > 65557 ? zip.size() - 65557 : 0;
    for (std::size_t i = zip.size() - 22 + 1; i-- > lowest;) {
        if (get32(zip, i) == 0x06054b50) {
            eocd = i;
            break;
        }
    }
    if (eocd == std::string_view::npos) {
        bad_package("no end of central directory");
    }
    const std::uint32_t count = get16(zip, eocd + 10);
    std::size_t cd = get32(zip, eocd + 16);
    std::string body;
    std::string central;
    body.reserve(zip.size() + 4096);
    std::vector<bool> used(patches.size(), false);
    for (std::uint32_t n = 0; n < count; ++n) {
        if (cd + 46 > zip.size() || get32(zip, cd) != 0x02014b50) {
            bad_package("bad central directory");
        }
        const std::uint32_t method = get16(zip, cd + 10);
        const std::uint32_t time = get16(zip, cd + 12);
        const std::uint32_t date = get16(zip, cd + 14);
        std::uint32_t crc = get32(zip, cd + 16);
        std::size_t csize = get32(zip, cd + 20);
        std::size_t usize = get32(zip, cd + 24);
        const std::size_t name_len = get16(zip, cd + 28);
        const std::size_t extra_len = get16(zip, cd + 30);
        const std::size_t comment_len = get16(zip, cd + 32);
        const std::uint32_t external = get32(zip, cd + 38);
        const std::size_t local = get32(zip, cd + 42);
        if (cd + 46 + name_len > zip.size() || local + 30 > zip.size() || get32(zip, local) != 0x04034b50) {
            bad_package("bad entry");
        }
        const std::string name(zip.substr(cd + 46, name_len));
        const std::size_t data_at = local + 30 + get16(zip, local + 26) + get16(zip, local + 28);
        if (data_at + csize > zip.size()) {
            bad_package("entry beyond the end");
        }
        std::string_view data = zip.substr(data_at, csize);
        std::string replaced;
        std::uint32_t out_method = method;
        for (std::size_t p = 0; p < patches.size(); ++p) {
            if (patches[p].part_name != name) {
                continue;
            }
            std::optional<RewrittenEntry> head_only;
            if (method == 8 && patches[p].rewrite_head && !patches[p].head_end.empty()) {
                head_only = rewrite_head_only(data, usize, crc, patches[p]);
            }
            if (head_only) {
                replaced = std::move(head_only->data);
                crc = head_only->crc;
                usize = head_only->size;
            } else {
                std::string plain = method == 8 ? inflate_raw(data, usize) : std::string(data);
                std::string patched = patches[p].rewrite(plain);
                crc = static_cast<std::uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(patched.data()), static_cast<uInt>(patched.size())));
                usize = patched.size();
                replaced = deflate_raw(patched);
            }
            csize = replaced.size();
            out_method = 8;
            data = replaced;
            used[p] = true;
        }
        if (body.size() > 0xFFFFFFF0u || csize > 0xFFFFFFF0u || usize > 0xFFFFFFF0u) {
            bad_package("package too large");
        }
        const auto offset = static_cast<std::uint32_t>(body.size());
        put32(body, 0x04034b50);
        put16(body, 20);
        put16(body, 0); // sizes are known: no data descriptor
        put16(body, out_method);
        put16(body, time);
        put16(body, date);
        put32(body, crc);
        put32(body, static_cast<std::uint32_t>(csize));
        put32(body, static_cast<std::uint32_t>(usize));
        put16(body, static_cast<std::uint32_t>(name_len));
        put16(body, 0);
        body += name;
        body.append(data);

        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, 0);
        put16(central, out_method);
        put16(central, time);
        put16(central, date);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(csize));
        put32(central, static_cast<std::uint32_t>(usize));
        put16(central, static_cast<std::uint32_t>(name_len));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, external);
        put32(central, offset);
        central += name;
        cd += 46 + name_len + extra_len + comment_len;
    }
    for (std::size_t p = 0; p < patches.size(); ++p) {
        if (!used[p]) {
            throw XlsxError("the written package has no part " + patches[p].part_name);
        }
    }
    const auto cd_offset = static_cast<std::uint32_t>(body.size());
    body += central;
    put32(body, 0x06054b50);
    put16(body, 0);
    put16(body, 0);
    put16(body, count);
    put16(body, count);
    put32(body, static_cast<std::uint32_t>(central.size()));
    put32(body, cd_offset);
    put16(body, 0);
    return body;
}

void patch_package(const std::filesystem::path& path, const std::vector<PartPatch>& patches) {
    std::string zip;
    {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (!in) {
            throw XlsxError("cannot reopen " + path.filename().string());
        }
        const std::streamoff size = in.tellg();
        in.seekg(0, std::ios::beg);
        zip.resize(static_cast<std::size_t>(std::max<std::streamoff>(size, 0)));
        in.read(zip.data(), static_cast<std::streamsize>(zip.size()));
        if (!in || in.gcount() != static_cast<std::streamsize>(zip.size())) {
            throw XlsxError("cannot reopen " + path.filename().string());
        }
    }
    std::string out = repack_zip(zip, patches);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    file.close();
    if (!file) {
        throw XlsxError("cannot write " + path.filename().string());
    }
}

} // namespace shelfwise::xlsx::detail
