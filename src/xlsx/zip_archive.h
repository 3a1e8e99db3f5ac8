#pragma once

// A zip archive opened with libzip, from memory or from a file, whose entries are inflated with a
// size limit: an entry that inflates past the limit is refused however small it is compressed.

#include <cstddef>
#include <filesystem>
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
    // Opens a file for reading and modification; changes are written by commit().
    static ZipArchive from_file(const std::filesystem::path& path);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    ~ZipArchive();

    bool contains(std::string_view name) const;
    // The inflated entry, or nullopt when there is none. Throws XlsxError when it inflates past
    // limit or cannot be inflated (bad data, wrong checksum).
    std::optional<std::string> read(std::string_view name, std::size_t limit) const;
    // Replaces an entry's content (kept until commit()).
    void replace(std::string_view name, std::string content);
    // Writes the changes (for from_file archives). Throws XlsxError on failure.
    void commit();

private:
    struct State;
    explicit ZipArchive(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace shelfwise::xlsx::detail
