// SPDX-License-Identifier: GPL-3.0-or-later
#include "foundation/path_utils.h"

#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

#include <foundation/debug_logger.h>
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

// Older versions left the folder and its files readable by every account on the machine. The
// first use of a data folder in a process takes those rights away; later runs find nothing to do
// and say nothing.
void narrow_data_folder_once(const fs::path& base) {
    static std::mutex mutex;
    static std::set<fs::path> done;
    {
        std::lock_guard lock(mutex);
        // Marked before the walk: the log line below comes back here through the debug logger.
        if (!done.insert(base).second)
            return;
    }
    const std::vector<fs::path> narrowed = platform::narrow_tree_to_owner(base);
    if (narrowed.empty())
        return;
    constexpr std::size_t NAMES_SHOWN = 10;
    std::string names;
    for (std::size_t i = 0; i < narrowed.size() && i < NAMES_SHOWN; ++i) {
        std::error_code ec;
        const fs::path rel = fs::relative(narrowed[i], base, ec);
        names += (i ? ", " : "") +
                 (ec || rel.empty() ? platform::path_to_utf8(narrowed[i].filename()) : platform::path_to_utf8(rel));
    }
    if (narrowed.size() > NAMES_SHOWN)
        names += " ほか" + std::to_string(narrowed.size() - NAMES_SHOWN) + "件";
    write_debug_log("[INFO] データフォルダのアクセス権を所有者のみに狭めました (" + std::to_string(narrowed.size()) +
                    "件): " + names);
}

} // namespace

fs::path get_data_path(std::string_view relative_path) {
    const fs::path rel = checked_relative(relative_path);
    const fs::path base = platform::data_folder();
    try {
        platform::create_private_directories(base);
    } catch (const std::system_error& e) {
        throw fs::filesystem_error("cannot create the data folder", base, e.code());
    }
    narrow_data_folder_once(base);
    return relative_path.empty() ? base : base / rel;
}

fs::path get_resource_path(std::string_view relative_path) {
    const fs::path base = platform::resource_folder();
    return relative_path.empty() ? base : base / platform::path_from_utf8(relative_path);
}

std::string file_name_part(std::string_view library_name) {
    static constexpr std::string_view FORBIDDEN = "\\/:*?\"<>|";
    std::string cleaned;
    for (char c : library_name) {
        const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        if (!control && FORBIDDEN.find(c) == std::string_view::npos)
            cleaned += c;
    }
    return cleaned;
}

} // namespace shelfwise
