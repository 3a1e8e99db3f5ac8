#include "xlsx/zip_archive.h"

#include <deque>
#include <zip.h>

#include <xlsx/xlsx.h>

namespace shelfwise::xlsx::detail {

struct ZipArchive::State {
    zip_t* archive = nullptr;
    std::deque<std::string> pending; // buffers handed to libzip until commit
    std::string path;

    ~State() {
        if (archive) {
            zip_discard(archive);
        }
    }
};

ZipArchive::ZipArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

ZipArchive ZipArchive::from_memory(std::string_view bytes) {
    if (bytes.empty()) {
        throw XlsxError("not a zip archive (the data are empty)");
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        throw XlsxError("cannot read the package");
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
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

ZipArchive ZipArchive::from_file(const std::filesystem::path& path) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), 0, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw XlsxError("cannot open " + path.filename().string() + " as a zip archive (" + why + ")");
    }
    auto state = std::make_unique<State>();
    state->archive = archive;
    state->path = path.string();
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
            std::string why = zip_error_strerror(zip_file_get_error(file));
            zip_fclose(file);
            throw XlsxError("cannot inflate the part " + n + " (" + why + ")");
        }
        if (got == 0) {
            break;
        }
        if (out.size() + static_cast<std::size_t>(got) > limit) {
            zip_fclose(file);
            throw XlsxError("the part " + n + " inflates past the size limit");
        }
        out.append(buffer, static_cast<std::size_t>(got));
    }
    zip_fclose(file);
    return out;
}

void ZipArchive::replace(std::string_view name, std::string content) {
    std::string n(name);
    zip_int64_t index = zip_name_locate(state_->archive, n.c_str(), 0);
    state_->pending.push_back(std::move(content));
    const std::string& data = state_->pending.back();
    zip_source_t* source = zip_source_buffer(state_->archive, data.data(), data.size(), 0);
    if (!source) {
        throw XlsxError("cannot replace the part " + n);
    }
    zip_int64_t result =
        index >= 0 ? (zip_file_replace(state_->archive, static_cast<zip_uint64_t>(index), source, 0) == 0 ? index : -1)
                   : zip_file_add(state_->archive, n.c_str(), source, 0);
    if (result < 0) {
        zip_source_free(source);
        throw XlsxError("cannot replace the part " + n + " (" + zip_strerror(state_->archive) + ")");
    }
    // Fast compression: the parts are rewritten at every save.
    zip_set_file_compression(state_->archive, static_cast<zip_uint64_t>(result), ZIP_CM_DEFLATE, 1);
}

void ZipArchive::commit() {
    if (zip_close(state_->archive) != 0) {
        std::string why = zip_strerror(state_->archive);
        throw XlsxError("cannot write " + std::filesystem::path(state_->path).filename().string() + " (" + why + ")");
    }
    state_->archive = nullptr;
    state_->pending.clear();
}

} // namespace shelfwise::xlsx::detail
