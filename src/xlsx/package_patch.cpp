// SPDX-License-Identifier: GPL-3.0-or-later
#include "xlsx/package_patch.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>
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
        // The name must end here, or a search for sheetPr would stop at <sheetProtection, which
        // begins with the same letters.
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
    // A slash right before the bracket means an empty element such as <cols/>, which ends with its
    // own tag; looking for a closing tag would run on into later text.
    if (xml[tag_end - 1] == '/') {
        return {pos, tag_end + 1};
    }
    std::string close("</");
    close.append(name).push_back('>');
    // The first closing tag ends the element, so this suits only elements that do not contain
    // another of the same name. The limit applies to where the element starts, not to where it
    // ends.
    std::size_t close_pos = xml.find(close, tag_end);
    if (close_pos == std::string_view::npos) {
        return {std::string_view::npos, std::string_view::npos};
    }
    return {pos, close_pos + close.size()};
}

// The freeze cell is the first one that scrolls, counted from 1: B2 gives bottomRight, A2
// bottomLeft and B1 topRight. A1 freezes nothing and would come out as topRight, so the caller has
// to rule it out first.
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

// Walks the columns in ascending order and writes one <col> for each run of neighbours with equal
// settings. Columns 2, 3 and 4 of the same width and a hidden column 6 give min 2 max 4, then min
// 6 max 6.
std::string cols_xml(const std::map<int, ColumnInfo>& columns) {
    std::string out;
    auto it = columns.begin();
    while (it != columns.end()) {
        const ColumnInfo& info = it->second;
        // A column with neither a width nor the hidden flag has nothing to say and gets no
        // element.
        if (!info.width && !info.hidden) {
            ++it;
            continue;
        }
        int first = it->first;
        int last = first;
        auto next = std::next(it);
        // Equal settings are not enough: a gap in the numbers ends the run, as the range from min
        // to max would otherwise cover columns the model does not mention.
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
    // The format does not allow a <cols> without a <col> in it, so the whole element is left out.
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
    // A freeze at A1 has no frozen rows or columns, so no pane is written and active_pane stays
    // empty, which the selections below rely on.
    if (sheet.freeze_panes && (sheet.freeze_panes->row > 1 || sheet.freeze_panes->col > 1)) {
        const CellRef& f = *sheet.freeze_panes;
        active_pane = pane_name(f);
        out += "<pane";
        // The splits count the frozen columns and rows, one less than the freeze cell's position:
        // a freeze at C3 gives xSplit 2 and ySplit 2, with C3 as the first scrolling cell. A split
        // of zero is left out.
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
        // A selection without ranges covers just its active cell.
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
        // With a freeze at C3 the top right pane gets C1 and the bottom left one A3, the first
        // cell of each. Only bottomRight, a freeze in both directions, has these two further
        // panes.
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
    // Put in front of what was gathered so far, so that paperSize is the first attribute.
    if (setup.paper_size) {
        attrs = " paperSize=\"" + std::to_string(*setup.paper_size) + "\"" + attrs;
    }
    // With nothing set there is no element at all, and patch_sheet_xml then leaves the sheet
    // without a <pageSetup> after its margins.
    if (attrs.empty()) {
        return {};
    }
    return "<pageSetup" + attrs + "/>";
}

namespace {

// The text before <sheetData> (xml ends right there) with our views, columns and sheet properties.
std::string patch_sheet_head(std::string_view xml, const Worksheet& sheet, bool tab_selected) {
    // The text was cut at <sheetData, so its end is the limit for every search here and the place
    // that pos must have reached at the end.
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
        // Copying goes on from the end of this element, so anything between the root tag and it
        // would be lost without notice; hence the throw.
        if (pr_begin != pos) {
            unexpected("sheetPr is not first");
        }
        pos = pr_end;
    }
    // The writer's own <sheetPr> was skipped above whether or not this one is written. It has to
    // come before <dimension> in the element order of the format.
    if (sheet.page_setup.fit_to_page) {
        out += "<sheetPr><pageSetUpPr fitToPage=\"1\"/></sheetPr>";
    }

    // <dimension> stays; <sheetViews> is ours.
    auto [dim_begin, dim_end] = find_element(xml, "dimension", pos, data_pos);
    if (dim_begin != std::string_view::npos) {
        out.append(xml.substr(dim_begin, dim_end - dim_begin));
        pos = dim_end;
    }
    // The writer's views are stepped over and not copied, as a sheet part may hold only one
    // <sheetViews>. The same goes for <cols> below.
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
    // pos stands after the last element found. Text left between it and <sheetData> is something
    // this function does not know, and returning now would drop it.
    if (pos != data_pos) {
        unexpected("unknown elements before sheetData");
    }
    out += cols_xml(sheet.columns);
    return out;
}

} // namespace

// Builds the part from front to back: the head is rewritten by patch_sheet_head, the cell data up
// to the end of the margins is copied in one piece, the page setup is replaced and the rest copied
// as it is.
std::string patch_sheet_xml(std::string_view xml, const Worksheet& sheet, bool tab_selected) {
    std::size_t data_pos = xml.find("<sheetData");
    if (data_pos == std::string_view::npos) {
        unexpected("no sheetData");
    }
    std::string out = patch_sheet_head(xml.substr(0, data_pos), sheet, tab_selected);
    out.reserve(xml.size() + 512);

    // The tail: <pageSetup> is ours, placed right after <pageMargins>.
    std::size_t tail = xml.rfind("</sheetData>");
    // An empty sheet may have <sheetData/>, which has no closing tag; the search for the margins
    // then starts at the element itself. Otherwise it starts behind the rows and need not scan
    // them.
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
    // Only a <pageSetup> directly after the margins is replaced. When none is found the position
    // is npos, which never equals pos.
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
// again (fast level), new entries are deflated and appended. libzip's own rewrite recompresses at a slow level and
// costs several times more on large sheets.

std::uint32_t get16(std::string_view b, std::size_t at) {
    // Zip numbers are little-endian: the bytes 50 4B read as 0x4B50. The casts through unsigned
    // char keep bytes from 0x80 up from turning negative. There is no range check here, so callers
    // make sure the bytes exist.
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
    // Checked before the buffer is made, as the size comes from the directory record and not from
    // the data itself.
    if (size > MAX_PART_SIZE) {
        bad_package("part too large");
    }
    std::string out(size, '\0');
    z_stream z{};
    // Negative window bits mean a raw deflate stream without zlib header and checksum, which is
    // how zip entries are stored.
    if (inflateInit2(&z, -15) != Z_OK) {
        bad_package("inflateInit2");
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // One call is enough because the output buffer already has the full size.
    int rc = inflate(&z, Z_FINISH);
    std::size_t produced = out.size() - z.avail_out;
    inflateEnd(&z);
    // The stream must end, and at exactly the recorded size; a shorter or longer one means that
    // record and data do not belong together.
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
    // The dictionary has to be set before the first deflate call. It is not written to the output:
    // whoever inflates the joined stream has those bytes already, as the end of the piece before.
    if (!dictionary.empty()) {
        deflateSetDictionary(
            &z, reinterpret_cast<const Bytef*>(dictionary.data()), static_cast<uInt>(dictionary.size()));
    }
    // The single deflate call below must find room for everything. The bound is meant for a
    // finishing call, so some bytes are added for the empty block that a sync flush appends.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    // The last piece must have closed the stream. The others must not close it, as more blocks
    // follow, but must have taken in all their input.
    bool ok = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0;
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    if (!ok) {
        bad_package("deflate");
    }
    return out;
}

struct Deflated {
    std::string data; // raw deflate stream
    // Taken over the uncompressed bytes, as zip records want it.
    std::uint32_t crc = 0;
    std::size_t size = 0; // uncompressed
};

std::uint32_t crc_of(std::string_view data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Large parts are compressed and summed in pieces on several threads; the pieces join into one
// valid stream (each primed with the data before it, so little compression is lost).
Deflated deflate_raw(std::string_view data) {
    constexpr std::size_t PIECE = 1u << 19;
    constexpr std::size_t WINDOW = 32768;
    // Rounded up: 1,200,000 bytes make 3 pieces, two of 524,288 and a last one of 151,424. Empty
    // data still counts as one piece, since even an empty stream needs its final block.
    const std::size_t pieces = data.size() <= PIECE ? 1 : (data.size() + PIECE - 1) / PIECE;
    if (pieces == 1) {
        return {deflate_piece({}, data, true), crc_of(data), data.size()};
    }
    // Sized before any thread starts. Each piece writes only to its own slot, so the workers need
    // no lock.
    std::vector<std::string> out(pieces);
    std::vector<std::uint32_t> crcs(pieces);
    std::vector<std::exception_ptr> errors(pieces);
    auto work = [&](std::size_t i) {
        // An exception that left a thread's function would end the program, so it is kept by piece
        // and thrown again on the calling thread.
        try {
            std::size_t begin = i * PIECE;
            std::size_t end = std::min(data.size(), begin + PIECE);
            // Piece 1 begins at 524,288 and is primed with the bytes from 491,520 on. Piece 0 has
            // nothing before it and gets an empty dictionary.
            std::size_t dict_begin = begin > WINDOW ? begin - WINDOW : 0;
            out[i] = deflate_piece(
                data.substr(dict_begin, begin - dict_begin), data.substr(begin, end - begin), i + 1 == pieces);
            crcs[i] = crc_of(data.substr(begin, end - begin));
        } catch (...) {
            errors[i] = std::current_exception();
        }
    };
    std::atomic<std::size_t> next{0};
    auto worker = [&]() {
        // The atomic counter hands out each index once, so a worker that finishes early simply
        // takes the next open piece.
        for (std::size_t i = next++; i < pieces; i = next++) {
            work(i);
        }
    };
    // hardware_concurrency may return 0 when the number is not known; the calling thread then does
    // all the work.
    const std::size_t workers = std::min<std::size_t>(pieces, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    threads.reserve(workers);
    // Counting starts at 1 because the calling thread is a worker too.
    for (std::size_t t = 1; t < workers; ++t) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            break; // no more threads to be had: the ones started and this one do the rest
        }
    }
    worker();
    // All threads must be joined before the results are read, and before the locals they refer to
    // go out of scope.
    for (auto& t : threads) {
        t.join();
    }
    Deflated joined;
    joined.size = data.size();
    std::size_t bytes = 0;
    for (const std::string& piece : out) {
        bytes += piece.size();
    }
    joined.data.reserve(bytes);
    for (std::size_t i = 0; i < pieces; ++i) {
        // Of several failures the one of the earliest piece is reported.
        if (errors[i]) {
            std::rethrow_exception(errors[i]);
        }
        joined.data += out[i];
        // Combining two checksums needs the length of the second stretch, which for the last piece
        // is usually less than PIECE. The pieces must be combined in order, like the data.
        const std::size_t length = std::min(PIECE, data.size() - i * PIECE);
        joined.crc = i == 0
                         ? crcs[0]
                         : static_cast<std::uint32_t>(crc32_combine(joined.crc, crcs[i], static_cast<z_off_t>(length)));
    }
    return joined;
}

// A local header, the data and the central directory record of one stored or deflated entry.
struct EntryWriter {
    // Must hold the package from its first byte on, since its length is taken as the offset of the
    // next entry.
    std::string& body;
    std::string& central;

    void add(std::string_view name,
             std::uint32_t method,
             std::uint32_t time,
             std::uint32_t date,
             std::uint32_t crc,
             std::string_view data,
             std::size_t usize,
             std::uint32_t external) {
        // The size fields have 32 bits and the name length 16. The limit stays below 0xFFFFFFFF,
        // which in a zip record says that the real value is in a zip64 field, and those are not
        // written.
        if (body.size() > 0xFFFFFFF0u || data.size() > 0xFFFFFFF0u || usize > 0xFFFFFFF0u || name.size() > 0xFFFF) {
            bad_package("package too large");
        }
        // Taken before the header is appended, as the central record must point to the header's
        // first byte.
        const auto offset = static_cast<std::uint32_t>(body.size());
        const auto csize = static_cast<std::uint32_t>(data.size());
        const auto name_len = static_cast<std::uint32_t>(name.size());
        put32(body, 0x04034b50);
        put16(body, 20);
        put16(body, 0); // sizes are known: no data descriptor
        put16(body, method);
        put16(body, time);
        put16(body, date);
        put32(body, crc);
        put32(body, csize);
        put32(body, static_cast<std::uint32_t>(usize));
        put16(body, name_len);
        put16(body, 0);
        body += name;
        body.append(data);

        // Repeats the values of the local header and adds the external attributes and the offset.
        // Both must agree, as readers may use either.
        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, 0);
        put16(central, method);
        put16(central, time);
        put16(central, date);
        put32(central, crc);
        put32(central, csize);
        put32(central, static_cast<std::uint32_t>(usize));
        put16(central, name_len);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, external);
        put32(central, offset);
        central += name;
    }
};

} // namespace

namespace {

// End of central directory: the last signature within the final 64 KiB + 22 bytes; npos if none.
std::size_t end_of_directory(std::string_view zip) {
    if (zip.size() < 22) {
        return std::string_view::npos;
    }
    // The end record has 22 bytes and may be followed by a comment of at most 65,535, hence
    // 65,557.
    std::size_t lowest = zip.size() > 65557 ? zip.size() - 65557 : 0;
    // The index is lowered before its use, so the first place tried is size - 22 and the last is
    // lowest itself. Searching from the back finds the last signature.
    for (std::size_t i = zip.size() - 22 + 1; i-- > lowest;) {
        if (get32(zip, i) == 0x06054b50) {
            return i;
        }
    }
    return std::string_view::npos;
}

} // namespace

// Reads the central directory without throwing for entries it cannot use, unlike repack_zip: these
// are left out, and a broken record ends the walk with the entries found so far. Of two entries
// with one name the later wins.
std::unordered_map<std::string, CopiedPart> copyable_entries(std::string_view zip) {
    std::unordered_map<std::string, CopiedPart> out;
    const std::size_t eocd = end_of_directory(zip);
    if (eocd == std::string_view::npos) {
        return out;
    }
    const std::uint32_t count = get16(zip, eocd + 10);
    std::size_t cd = get32(zip, eocd + 16);
    for (std::uint32_t n = 0; n < count; ++n) {
        // The start of each record follows from the lengths in the one before, so after a bad one
        // there is no way to go on.
        if (cd + 46 > zip.size() || get32(zip, cd) != 0x02014b50) {
            break;
        }
        const std::uint32_t method = get16(zip, cd + 10);
        const std::uint32_t flags = get16(zip, cd + 8);
        const std::uint32_t crc = get32(zip, cd + 16);
        const std::size_t csize = get32(zip, cd + 20);
        const std::size_t usize = get32(zip, cd + 24);
        const std::size_t name_len = get16(zip, cd + 28);
        const std::size_t extra_len = get16(zip, cd + 30);
        const std::size_t comment_len = get16(zip, cd + 32);
        const std::size_t local = get32(zip, cd + 42);
        if (cd + 46 + name_len > zip.size()) {
            break;
        }
        const std::string name(zip.substr(cd + 46, name_len));
        // Moved on before the checks below, so that a skipped entry does not stop the walk at the
        // same record.
        cd += 46 + name_len + extra_len + comment_len;
        // All ones in a 32-bit field means that the value is in a zip64 extra field, which is not
        // read here.
        const bool sizes_known = csize != 0xFFFFFFFFu && usize != 0xFFFFFFFFu && local != 0xFFFFFFFFu;
        // Only stored (0) and deflated (8) entries are taken, and none with flag bit 0, which
        // marks encrypted data.
        if (!sizes_known || (method != 0 && method != 8) || (flags & 1u) != 0 || local + 30 > zip.size() ||
            get32(zip, local) != 0x04034b50) {
            continue;
        }
        // The name and extra lengths come from the local header, as its extra field may differ
        // from the central one. The data size comes from the central record, since the local one
        // may be zero when a data descriptor follows the data.
        const std::size_t data_at = local + 30 + get16(zip, local + 26) + get16(zip, local + 28);
        if (data_at + csize > zip.size()) {
            continue;
        }
        out[name] = CopiedPart{name, method, crc, zip.substr(data_at, csize), usize};
    }
    return out;
}

// Keeps the written entries in their directory order, then puts the added and the copied parts
// after them. Anything unexpected throws, so no half-made package is returned. Each patch must
// name a different part: only the first match for an entry is applied, and a patch left unused is
// an error.
std::string repack_zip(std::string_view zip,
                       const std::vector<PartPatch>& patches,
                       const std::vector<NewPart>& added,
                       const std::vector<CopiedPart>& copied) {
    const std::size_t eocd = end_of_directory(zip);
    if (eocd == std::string_view::npos) {
        bad_package(zip.size() < 22 ? "too short" : "no end of central directory");
    }
    const std::uint32_t count = get16(zip, eocd + 10);
    // The end record counts the entries in 16 bits.
    if (count + added.size() + copied.size() > 0xFFFF) {
        bad_package("too many entries");
    }
    // First every entry's data (the patched and new ones deflated), then the package in one
    // buffer of its exact size: a growing buffer would hold up to twice the package at its last
    // growth.
    struct Entry {
        // Names and data are views into the package, the arguments and the deque below, all of
        // which must stay unchanged until the body is written.
        std::string_view name;
        std::uint32_t method, time, date, crc;
        std::string_view data;
        std::size_t usize;
        std::uint32_t external;
    };
    std::vector<Entry> entries;
    // A deque does not move its elements when it grows at the end; in a vector the strings could
    // move and leave the views dangling.
    std::deque<Deflated> deflated; // the patched and new entries' data, where the views point

    std::size_t cd = get32(zip, eocd + 16);
    std::vector<bool> used(patches.size(), false);
    std::uint32_t last_time = 0;
    std::uint32_t last_date = 0;
    for (std::uint32_t n = 0; n < count; ++n) {
        if (cd + 46 > zip.size() || get32(zip, cd) != 0x02014b50) {
            bad_package("bad central directory");
        }
        const std::uint32_t method = get16(zip, cd + 10);
        const std::uint32_t time = get16(zip, cd + 12);
        const std::uint32_t date = get16(zip, cd + 14);
        const std::uint32_t crc = get32(zip, cd + 16);
        const std::size_t csize = get32(zip, cd + 20);
        const std::size_t usize = get32(zip, cd + 24);
        const std::size_t name_len = get16(zip, cd + 28);
        const std::size_t extra_len = get16(zip, cd + 30);
        const std::size_t comment_len = get16(zip, cd + 32);
        const std::uint32_t external = get32(zip, cd + 38);
        const std::size_t local = get32(zip, cd + 42);
        if (cd + 46 + name_len > zip.size() || local + 30 > zip.size() || get32(zip, local) != 0x04034b50) {
            bad_package("bad entry");
        }
        const std::string_view name = zip.substr(cd + 46, name_len);
        const std::size_t data_at = local + 30 + get16(zip, local + 26) + get16(zip, local + 28);
        if (data_at + csize > zip.size()) {
            bad_package("entry beyond the end");
        }
        if (method != 0 && method != 8) {
            bad_package("unknown compression method");
        }
        const std::string_view data = zip.substr(data_at, csize);
        auto patch =
            std::find_if(patches.begin(), patches.end(), [&](const PartPatch& p) { return p.part_name == name; });
        if (patch == patches.end()) {
            entries.push_back({name, method, time, date, crc, data, usize, external});
        } else {
            used[static_cast<std::size_t>(patch - patches.begin())] = true;
            // rewrite gets the uncompressed text whatever the entry's method was, and its result
            // is always stored deflated, with new checksum and sizes.
            const std::string plain = method == 8 ? inflate_raw(data, usize) : std::string(data);
            const Deflated& replaced = deflated.emplace_back(deflate_raw(patch->rewrite(plain)));
            entries.push_back({name, 8, time, date, replaced.crc, replaced.data, replaced.size, external});
        }
        // New and copied parts have no time of their own here and take that of the last written
        // entry.
        last_time = time;
        last_date = date;
        cd += 46 + name_len + extra_len + comment_len;
    }
    for (std::size_t p = 0; p < patches.size(); ++p) {
        if (!used[p]) {
            throw XlsxError("the written package has no part " + patches[p].part_name);
        }
    }
    for (const NewPart& part : added) {
        const Deflated& d = deflated.emplace_back(deflate_raw(part.data));
        entries.push_back({part.part_name, 8, last_time, last_date, d.crc, d.data, d.size, 0});
    }
    // Copied parts keep their method, checksum and compressed bytes, so they are neither inflated
    // nor deflated again.
    for (const CopiedPart& part : copied) {
        entries.push_back({part.part_name, part.method, last_time, last_date, part.crc, part.compressed, part.size, 0});
    }
    std::size_t body_size = 0;
    std::size_t central_size = 0;
    for (const Entry& e : entries) {
        // 30 and 46 bytes are the fixed parts of the two headers; EntryWriter writes no extra
        // fields or comments, so the sums are exact. A 10-letter name with 100 bytes of data takes
        // 140 bytes here and 56 in the directory.
        body_size += 30 + e.name.size() + e.data.size();
        central_size += 46 + e.name.size();
    }
    std::string body;
    std::string central;
    // The directory and the 22-byte end record are appended to the same string, so they are
    // counted in.
    body.reserve(body_size + central_size + 22);
    central.reserve(central_size);
    EntryWriter writer{body, central};
    for (const Entry& e : entries) {
        writer.add(e.name, e.method, e.time, e.date, e.crc, e.data, e.usize, e.external);
    }
    const auto total = static_cast<std::uint32_t>(entries.size());
    // Must be taken before the directory is appended, as it is where the directory starts.
    const auto cd_offset = static_cast<std::uint32_t>(body.size());
    body += central;
    put32(body, 0x06054b50);
    put16(body, 0);
    put16(body, 0);
    // Written twice: the entries on this disk and those in all, the same for a package in one
    // file.
    put16(body, total);
    put16(body, total);
    put32(body, static_cast<std::uint32_t>(central.size()));
    put32(body, cd_offset);
    // No comment follows, so end_of_directory finds this record at the first place it tries.
    put16(body, 0);
    return body;
}

} // namespace shelfwise::xlsx::detail
