#include "foundation/path_utils.h"

#include <stdexcept>
#include <string>

#include <platform/platform.h>

namespace shelfwise {

namespace fs = std::filesystem;

namespace {

fs::path checked_relative(std::string_view relative_path) {
    const fs::path rel = platform::path_from_utf8(relative_path);
    if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory())
        throw std::invalid_argument("not a relative path: " + std::string(relative_path));
    for (const auto& part : rel) {
        if (part == "..")
            throw std::invalid_argument("path leaves its folder: " + std::string(relative_path));
    }
    return rel;
}

} // namespace

fs::path get_data_path(std::string_view relative_path) {
    const fs::path rel = checked_relative(relative_path);
    const fs::path base = platform::data_folder();
    fs::create_directories(base);
    return relative_path.empty() ? base : base / rel;
}

fs::path get_resource_path(std::string_view relative_path) {
    const fs::path base = platform::resource_folder();
    return relative_path.empty() ? base : base / platform::path_from_utf8(relative_path);
}

} // namespace shelfwise
