// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_util.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>
#include <vector>
#include <zip.h>

#include <sys/wait.h>

namespace shelfwise::xlsx::testing {

// Gives tests a private folder, whole-file binary reads and writes, zip archives built in memory
// and shell commands with captured output. The functions share no variables and can be called in
// any order, but a second scratch_dir call with the same name in one process empties the folder
// again. A file that cannot be opened reads as an empty string.
std::filesystem::path scratch_dir(const std::string& name) {
    // One folder per test process: CTest runs the cases of one program in parallel processes,
    // and a shared folder would be emptied under a neighbour's feet.
    auto dir = std::filesystem::path(SHELFWISE_BINARY_DIR) / "test-scratch" / "xlsx" /
               (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    // zip_close releases the archive's reference to the source; this extra one keeps the buffer
    // alive so the finished bytes can be read, and zip_source_free drops it.
    zip_source_keep(buffer);
    for (const auto& [name, content] : entries) {
        // libzip does not copy the content; it is read during zip_close, so entries must stay
        // unchanged until then.
        zip_source_t* s = zip_source_buffer(archive, content.data(), content.size(), 0);
        zip_file_add(archive, name.c_str(), s, ZIP_FL_OVERWRITE);
    }
    zip_close(archive);
    std::string out;
    zip_source_open(buffer);
    zip_source_seek(buffer, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    out.resize(static_cast<std::size_t>(size));
    zip_source_read(buffer, out.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return out;
}

int run_command(const std::string& command, std::string& out) {
    out.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return -1;
    }
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
        out.append(buf, n);
    }
    int status = pclose(pipe);
    // A command ended by a signal has no exit code and gives -1, as a failed popen does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace shelfwise::xlsx::testing
