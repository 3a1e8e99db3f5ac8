// SPDX-License-Identifier: GPL-3.0-or-later
#include "xlsx/zip_archive.h"

#include <zip.h>

#include <xlsx/xlsx.h>

namespace shelfwise::xlsx::detail {

// Opens a zip package over the caller's bytes and inflates single entries under a size limit.
// from_memory hands the libzip handle to a State, which owns it from then on; contains and read
// look names up through it. The destructor discards the handle, since the archive is opened
// read-only and has nothing to write back.
struct ZipArchive::State {
    zip_t* archive = nullptr;

    ~State() {
        if (archive) {
            zip_discard(archive);
        }
    }
};

ZipArchive::ZipArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is complete, because unique_ptr needs that to delete it. A
// moved-from archive has a null state_, so contains and read must not be called on it.
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

ZipArchive ZipArchive::from_memory(std::string_view bytes) {
    if (bytes.empty()) {
        throw XlsxError("not a zip archive (the data are empty)");
    }
    zip_error_t error;
    zip_error_init(&error);
    // The 0 keeps ownership with the caller: libzip neither copies nor frees the bytes.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        throw XlsxError("cannot read the package");
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        // Only a successful open takes over the source; after a failure it is still ours to free.
        zip_source_free(source);
        std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw XlsxError("not a zip archive (" + why + ")");
    }
    zip_error_fini(&error);
    auto state = std::make_unique<State>();
    state->archive = archive;
    return ZipArchive(std::move(state));
}

bool ZipArchive::contains(std::string_view name) const {
    return zip_name_locate(state_->archive, std::string(name).c_str(), 0) >= 0;
}

std::optional<std::string> ZipArchive::read(std::string_view name, std::size_t limit) const {
    std::string n(name);
    zip_int64_t index = zip_name_locate(state_->archive, n.c_str(), 0);
    if (index < 0) {
        return std::nullopt;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(state_->archive, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
        throw XlsxError("cannot read the entry " + n);
    }
    // Refuses early, before anything is inflated, and so also bounds the reserve below.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limit) {
        throw XlsxError("the part " + n + " inflates past the size limit");
    }
    zip_file_t* file = zip_fopen_index(state_->archive, static_cast<zip_uint64_t>(index), 0);
    if (!file) {
        throw XlsxError("cannot inflate the part " + n + " (" + zip_strerror(state_->archive) + ")");
    }
    std::string out;
    if (st.valid & ZIP_STAT_SIZE) {
        out.reserve(static_cast<std::size_t>(st.size));
    }
    // The stored size may lie: read in chunks and stop at the limit whatever it claims.
    char buffer[1 << 16];
    for (;;) {
        zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
        if (got < 0) {
            // Copied before zip_fclose, which frees the error along with the file.
            std::string why = zip_error_strerror(zip_file_get_error(file));
            zip_fclose(file);
            throw XlsxError("cannot inflate the part " + n + " (" + why + ")");
        }
        if (got == 0) {
            break;
        }
        // Checked before appending, so out never exceeds limit: with a limit of 100, 100 bytes
        // pass and 101 throw.
        if (out.size() + static_cast<std::size_t>(got) > limit) {
            zip_fclose(file);
            throw XlsxError("the part " + n + " inflates past the size limit");
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
    zip_fclose(file);
    return out;
}

} // namespace shelfwise::xlsx::detail
