// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reading and writing xlsx packages into and from the workbook model.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <foundation/errors.h>
#include <foundation/file_errors.h>
#include <xlsx/workbook.h>

namespace shelfwise::xlsx {

// A file that cannot be read as a workbook, or a model that cannot be written. what() says why
// ("not a zip archive", "shared string index 12 out of range in xl/worksheets/sheet1.xml", ...).
class XlsxError : public ValueError {
public:
    using ValueError::ValueError;
};

// read_file could not read the file itself (missing, no regular file, too large, no permission).
class XlsxFileError : public XlsxError, public FileErrorCode {
public:
    XlsxFileError(const std::string& message, std::error_code code) : XlsxError(message), code_(code) {}
    std::error_code file_error_code() const noexcept override { return code_; }

private:
    std::error_code code_;
};

enum class ReadMode {
    // Everything the model holds.
    Editable,
    // Sheet titles, order, the active sheet and cell values only: formulas become their cached
    // values, every cell has the default style, and no sheet settings are read. For quick checks.
    ValuesOnly,
};

// Parts larger than this when inflated are refused (a zip bomb costs no more than this).
inline constexpr std::size_t MAX_PART_SIZE = 200u * 1024u * 1024u;

// Reads a package held in memory. Each follower of a shared formula (a cell that only points to
// the formula of another cell) gets that formula moved to itself, as the spreadsheet program shows
// it. Conditional formats other than formula rules, validations other than list and whole number
// and the sheets' extension lists are kept as XML (Worksheet::kept). An editable read remembers the
// package (Workbook::source), so that write() can carry over what the model does not hold; broken
// references among those parts (a drawing pointing at a missing part, a relationship part that
// does not parse) do not fail the read but are named in Workbook::notes.
// Throws XlsxError for anything that is not a readable workbook:
// not a zip archive, a missing workbook part, a part with a document type declaration, a part
// inflating past MAX_PART_SIZE, a shared-string index out of range, a cell reference beyond the
// sheet limits, malformed XML.
Workbook read(std::string_view bytes, ReadMode mode = ReadMode::Editable);

// read() of bytes the workbook may keep: an editable read remembers the package without a copy.
Workbook read_owned(std::string bytes, ReadMode mode = ReadMode::Editable);

// The sheet titles of a package in their order (chart sheets included), read from its workbook
// part alone. Throws XlsxError as read() does for a package without a readable workbook part.
std::vector<std::string> sheet_titles(std::string_view bytes);

// Files larger than this are not read at all.
inline constexpr std::size_t MAX_FILE_SIZE = 512u * 1024u * 1024u;

// Reads the whole file into memory first (no handle stays open), then read(). A file that cannot
// be opened, one that is no regular file (a FIFO or a device; opened without blocking) and one
// over MAX_FILE_SIZE throw XlsxError naming the file.
Workbook read_file(const std::filesystem::path& path, ReadMode mode = ReadMode::Editable);

// Reads the file as read_file(path, ReadMode::ValuesOnly) does and throws what that throws, but
// keeps none of its cells and holds one piece of a sheet's rows at a time: the check that a file
// can be read again, at a fraction of the memory.
void check_file(const std::filesystem::path& path);

// The whole package an editable read read the workbook from (Workbook::source); empty for a
// workbook made in memory. Valid while the workbook lives.
std::string_view source_bytes(const Workbook& workbook);

// The file's bytes as read_file reads them, with its errors, for a caller that reads them itself.
std::string read_file_bytes(const std::filesystem::path& path);

// Writes the workbook to path (replaced when it exists; removed again when the write fails). The
// caller makes path a temporary file when the write must be atomic. An existing file is
// overwritten in place and keeps its permissions, so a caller that creates path first decides who
// may read the result. Throws XlsxError when the
// model cannot be written (no sheets, a hidden active sheet, text over 32,767 characters, a
// malformed colour, a date before 1900 or not finite number) or the file cannot be created.
//
// A workbook read from a file is written together with that file: every sheet still equal to the
// sheet as read is copied part for part, with every part it refers to (drawings, images, charts,
// comments and their VML, tables, pivot tables, printer settings, ...); the file's workbook-level
// parts (pivot caches, people of threaded comments, custom XML, external links), defined names,
// print titles and areas follow (their sheet positions moved to where the sheets are now), and the
// file's styles, theme and shared strings come first in the new package so that the copied parts
// keep their meaning. Rewritten sheets get their kept XML back in its place. Chart sheets, which
// the model does not hold, come back after the sheet they followed.
//
// What the file format or libxlsxwriter cannot hold is written in the nearest form: an empty text
// as a blank cell, a date-time in a cell whose number format shows no date with
// "yyyy-mm-dd h:mm:ss", bytes of a text that are not UTF-8 as U+FFFD. Conditional formats are
// numbered 1, 2, ... in the order of their priorities. A validation over several ranges is written
// once per range. A formula holding a control character, U+FFFE, U+FFFF or bytes that are not
// UTF-8 is refused.
void write(const Workbook& workbook, const std::filesystem::path& path);

// The package write() would write, in memory, for a caller that writes the file itself (once,
// where it wants it). libxlsxwriter writes only to files: the package's frame (its own parts and
// the sheets' settings, no cell data; a few kilobytes however large the workbook) goes to scratch,
// a new path in a folder the caller may write, and is removed again, also when the build fails.
std::string write_to_memory(const Workbook& workbook, const std::filesystem::path& scratch);

} // namespace shelfwise::xlsx
