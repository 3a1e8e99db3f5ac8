// SPDX-License-Identifier: GPL-3.0-or-later
// One workbook per library: the file name of a library, made its own when another library's name
// would give the same one, and the move of a library's sheets out of a workbook that an older
// version shared between two libraries.

#include "excel_internal.h"
#include "workbook_file.h"

#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <tuple>

#include <foundation/json_read.h>
#include <foundation/path_utils.h>
#include <foundation/text.h>
#include <manager/catalog_preferences.h>
#include <platform/platform.h>
#include <workbook/excel_manager.h>
#include <workbook/sheet_names.h>
#include <xlsx/workbook.h>
#include <xlsx/xlsx.h>

namespace shelfwise {

namespace fs = std::filesystem;
using namespace excel_detail;

namespace {

// What a file looked like when it was last read: its content is read again only after a change.
using Stamp = FileStamp;

std::mutex cache_mutex;

// The profile names of config.json in the data folder; none without a readable file.
std::vector<std::string> configured_library_names() {
    static std::optional<Stamp> seen;
    static std::vector<std::string> names;
    const fs::path config = data_path("config.json");
    const auto stamp = stamp_of(config);
    std::lock_guard lock(cache_mutex);
    if (stamp == seen)
        return names;
    seen = stamp;
    names.clear();
    if (!stamp || !platform::is_readable_regular_file(config))
        return names;
    try {
        const auto json = parse_json_limited<nlohmann::json>(platform::read_file(config));
        if (json.contains("libraries") && json["libraries"].is_array()) {
            for (const auto& p : json["libraries"]) {
                if (p.is_object() && p.contains("name") && p["name"].is_string())
                    names.push_back(p["name"].get<std::string>());
            }
        }
    } catch (const std::exception&) {
        names.clear();
    }
    return names;
}

std::set<std::string> library_parts_of(const std::vector<std::string>& titles) {
    std::set<std::string> parts;
    for (const std::string& title : titles) {
        for (const std::string suffix : {"】予約", "】近日返却分", "】読書履歴"}) {
            if (title.rfind("【", 0) == 0 && title.size() > suffix.size() + 3 &&
                title.compare(title.size() - suffix.size(), suffix.size(), suffix) == 0)
                parts.insert(title.substr(3, title.size() - 3 - suffix.size()));
        }
    }
    return parts;
}

std::map<fs::path, std::pair<Stamp, std::set<std::string>>> parts_cache;

// The library parts (between 【 and 】) of the program's sheets in a workbook. The file is read
// only when it changed since the last look; that read goes on to the load that usually follows.
std::set<std::string> library_parts_in(const fs::path& workbook) {
    const auto stamp = stamp_of(workbook);
    if (!stamp)
        return {};
    {
        std::lock_guard lock(cache_mutex);
        const auto it = parts_cache.find(workbook);
        if (it != parts_cache.end() && it->second.first == *stamp)
            return it->second.second;
    }
    std::set<std::string> parts;
    try {
        WorkbookBytes read = read_workbook_bytes(workbook);
        parts = library_parts_of(xlsx::sheet_titles(read.bytes));
        std::lock_guard lock(cache_mutex);
        parts_cache[workbook] = {read.stamp, parts};
        hand_on(std::move(read));
    } catch (const std::exception&) {
        return {}; // an unreadable file is no one's; the save reports it
    }
    return parts;
}

std::string tagged_filename_for_library(const std::string& library_name) {
    const std::string tag = library_name_tag(library_name);
    const long head = static_cast<long>(ExcelManager::FILE_LIBRARY_NAME_LIMIT) - text::length(tag);
    return "【" + text::slice(file_name_part(library_name), 0, head) + tag + "】" + ExcelManager::DEFAULT_FILENAME;
}

} // namespace

namespace excel_detail {

void note_saved_sheets(const fs::path& workbook, const std::vector<std::string>& titles) {
    const auto stamp = stamp_of(workbook);
    std::lock_guard lock(cache_mutex);
    if (stamp)
        parts_cache[workbook] = {*stamp, library_parts_of(titles)};
    else
        parts_cache.erase(workbook);
}

} // namespace excel_detail

std::string ExcelManager::plain_filename_for_library(const std::string& library_name) {
    if (library_name.empty())
        return DEFAULT_FILENAME;
    const std::string cleaned =
        text::slice(file_name_part(library_name), 0, static_cast<long>(FILE_LIBRARY_NAME_LIMIT));
    return "【" + cleaned + "】" + DEFAULT_FILENAME;
}

std::string ExcelManager::filename_for_library(const std::string& library_name) {
    const std::string plain = plain_filename_for_library(library_name);
    if (library_name.empty())
        return plain;
    for (const std::string& other : configured_library_names()) {
        if (other != library_name && plain_filename_for_library(other) == plain)
            return tagged_filename_for_library(library_name);
    }
    for (const std::string& part : library_parts_in(data_path(plain))) {
        if (part != sheet_library_part(library_name))
            return tagged_filename_for_library(library_name);
    }
    return plain;
}

void ExcelManager::_split_shared_workbook(const std::string& library_name) {
    const std::string plain = plain_filename_for_library(library_name);
    const fs::path shared = data_path(plain);
    std::error_code ec;
    if (current_filename == plain || fs::exists(excel_path, ec) || !fs::exists(shared, ec))
        return;
    const OutputSheetNames own = output_sheet_names(library_name);
    if (library_parts_in(shared).count(sheet_library_part(library_name)) == 0)
        return;
    const std::string own_file = current_filename;
    std::unique_ptr<xlsx::Workbook> workbook;
    {
        SelectionGuard guard(*this);
        select_file(plain);
        _create_excel_backup("split");
        workbook = _load_workbook_for_edit();
    }
    std::vector<std::string> others;
    for (std::size_t i = 0; i < workbook->sheet_count(); ++i) {
        const std::string& title = workbook->sheet(i).title();
        if (title != own.history && title != own.loans && title != own.reservations)
            others.push_back(title);
    }
    // The candidate sheet of a shared file may hold the other library's candidates.
    for (const std::string& title : others)
        workbook->remove_sheet(title);
    _save_workbook_safely(*workbook, "split");
    // The manager's ticks and settings of the shared file go with each library.
    const fs::path shared_preferences = catalog::CatalogPreferences::path_for(shared);
    const fs::path own_preferences = catalog::CatalogPreferences::path_for(excel_path);
    if (fs::exists(shared_preferences, ec) && !fs::exists(own_preferences, ec)) {
        try {
            platform::copy_private_file(shared_preferences, own_preferences);
        } catch (const std::exception&) {
            // the manager starts with its defaults
        }
    }
    last_split_note = "[INFO] 取得データファイル「" + plain + "」は他の図書館と共有されていたため、【" + library_name +
                      "】のシートを「" + own_file +
                      "」へ移しました（元のファイルはバックアップを作成してそのまま残しています）";
}

} // namespace shelfwise
