// SPDX-License-Identifier: GPL-3.0-or-later
#include "workbook_file.h"

#include <mutex>
#include <system_error>
#include <utility>

#include <xlsx/xlsx.h>

namespace shelfwise::excel_detail {

namespace fs = std::filesystem;

namespace {

std::mutex handed_mutex;
std::optional<WorkbookBytes> handed;

} // namespace

std::optional<FileStamp> stamp_of(const fs::path& p) {
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    if (ec)
        return std::nullopt;
    const auto time = fs::last_write_time(p, ec);
    if (ec)
        return std::nullopt;
    return FileStamp{static_cast<long long>(time.time_since_epoch().count()), size};
}

fs::file_time_type time_of(const FileStamp& stamp) {
    return fs::file_time_type(fs::file_time_type::duration(std::get<0>(stamp)));
}

WorkbookBytes read_workbook_bytes(const fs::path& path) {
    WorkbookBytes read;
    read.path = path;
    // Taken first: a change while the bytes are read gives the file a stamp other than this one.
    const auto stamp = stamp_of(path);
    read.bytes = xlsx::read_file_bytes(path);
    // Without a stamp nothing can be matched later, so the read is never handed on or trusted.
    read.stamp = stamp ? *stamp : FileStamp{-1, 0};
    return read;
}

void hand_on(WorkbookBytes read) {
    std::lock_guard lock(handed_mutex);
    handed = std::move(read);
}

WorkbookBytes take_or_read(const fs::path& path) {
    {
        std::lock_guard lock(handed_mutex);
        if (handed && handed->path == path) {
            WorkbookBytes read = std::move(*handed);
            handed.reset();
            if (stamp_of(path) == read.stamp && std::get<0>(read.stamp) != -1)
                return read;
        }
    }
    return read_workbook_bytes(path);
}

} // namespace shelfwise::excel_detail
