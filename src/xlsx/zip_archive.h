// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A zip archive in memory opened with libzip, whose entries are inflated with a size limit: an
// entry that inflates past the limit is refused however small it is compressed.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct zip;

namespace shelfwise::xlsx::detail {

class ZipArchive {
public:
    // Opens a package held in memory (not copied: bytes must outlive the archive). Throws XlsxError
    // ("not a zip archive") when the data are not a readable zip.
    static ZipArchive from_memory(std::string_view bytes);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    ~ZipArchive();

    bool contains(std::string_view name) const;
    // The inflated entry, or nullopt when there is none. Throws XlsxError when it inflates past
    // limit or cannot be inflated (bad data, wrong checksum).
    std::optional<std::string> read(std::string_view name, std::size_t limit) const;

private:
    struct State;
    explicit ZipArchive(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace shelfwise::xlsx::detail
