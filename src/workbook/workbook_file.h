// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A workbook file is read once per operation: the check of which library's sheets a file holds
// reads it a moment before the update loads it, so that read is handed on to the load, and the
// backup before a save is written from the bytes the load read. A file's stamp (size and
// modification time, taken before its bytes are read) tells whether it is still what was read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

namespace shelfwise::excel_detail {

using FileStamp = std::tuple<long long, std::uintmax_t>;

std::optional<FileStamp> stamp_of(const std::filesystem::path& p);
std::filesystem::file_time_type time_of(const FileStamp& stamp);

struct WorkbookBytes {
    std::filesystem::path path;
    FileStamp stamp{};
    std::string bytes;
};

// The file's bytes with the stamp it had before they were read. Throws xlsx::XlsxFileError as
// xlsx::read_file does.
WorkbookBytes read_workbook_bytes(const std::filesystem::path& path);

// Keeps a read for the next reader of the same file (one read at a time, the last one).
void hand_on(WorkbookBytes read);

// The read handed on for path while the file's stamp is still the one it was read with; it is
// given once. Otherwise the file is read now.
WorkbookBytes take_or_read(const std::filesystem::path& path);

} // namespace shelfwise::excel_detail
