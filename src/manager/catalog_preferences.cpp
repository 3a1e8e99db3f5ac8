// SPDX-License-Identifier: GPL-3.0-or-later
#include "manager/catalog_preferences.h"

#include <chrono>
#include <cmath>

#include <foundation/errors.h>
#include <foundation/file_errors.h>
#include <foundation/json_merge.h>
#include <foundation/json_read.h>
#include <platform/platform.h>

namespace shelfwise::catalog {

namespace fs = std::filesystem;

namespace {

// Another process's save holds the lock for the moments of one read and one write.
constexpr std::chrono::milliseconds SAVE_LOCK_TIMEOUT{10000};

nlohmann::ordered_json default_data() {
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    data["version"] = 1;
    data["history_months"] = DEFAULT_HISTORY_MONTHS;
    data["series"] = nlohmann::ordered_json::object();
    return data;
}

// The merge is one level deep: a member given replaces the stored one whole, nested objects
// included, and members not given stay. A target that is no object, such as the null of a newly
// created key, becomes an empty object first.
void merge_members(nlohmann::ordered_json& target, const nlohmann::ordered_json& members) {
    if (!target.is_object())
        target = nlohmann::ordered_json::object();
    for (auto it = members.begin(); it != members.end(); ++it)
        target[it.key()] = it.value();
}

} // namespace

std::optional<int> json_whole_number(const nlohmann::ordered_json& value, int low, int high) {
    long long v = 0;
    if (value.is_number_integer()) {
        v = value.get<long long>();
    } else if (value.is_number_unsigned()) {
        const auto u = value.get<unsigned long long>();
        if (u > static_cast<unsigned long long>(high))
            return std::nullopt;
        v = static_cast<long long>(u);
    } else {
        return std::nullopt;
    }
    // The range is checked in the wide type before the cast, so 4294967297 is refused and does not
    // wrap to 1.
    if (v < low || v > high)
        return std::nullopt;
    return static_cast<int>(v);
}

int checked_history_months(const nlohmann::ordered_json& value) {
    if (auto months = json_whole_number(value, 1, 24))
        return *months;
    throw ValueError(HISTORY_MONTHS_MESSAGE);
}

fs::path CatalogPreferences::path_for(const fs::path& workbook_path) {
    fs::path p = workbook_path;
    // The += appends to the file name without a separator: books.xlsx gives
    // books.xlsx.management.json.
    p += PREFERENCES_SUFFIX;
    return p;
}

// The file's content over the defaults, as the object holds it; absent when there is no file.
std::optional<nlohmann::ordered_json> CatalogPreferences::read_file_data(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec))
        return std::nullopt;
    // A folder in the file's place is a damaged set-up like any other, not a read error
    // that names the local path.
    if (fs::is_directory(path, ec))
        throw ValueError(BROKEN_PREFERENCES_MESSAGE);
    nlohmann::ordered_json loaded;
    try {
        loaded = parse_json_limited<nlohmann::ordered_json>(platform::read_file(path));
    } catch (const nlohmann::json::exception& e) {
        // The reader's own explanation follows the message, for whoever repairs the file.
        throw ValueError(std::string(BROKEN_PREFERENCES_MESSAGE) + " (" + e.what() + ")");
    } catch (const ValueError& e) {
        throw ValueError(std::string(BROKEN_PREFERENCES_MESSAGE) + " (" + e.what() + ")");
    } catch (const std::exception& e) {
        // A FIFO, a device or a huge file in its place: refused without reading it.
        throw ValueError(std::string(BROKEN_PREFERENCES_MESSAGE) + " (" + file_error_cause(e) + ")");
    }
    if (!loaded.is_object() || (loaded.contains("series") && !loaded["series"].is_object()))
        throw ValueError(BROKEN_PREFERENCES_MESSAGE);
    nlohmann::ordered_json data = default_data();
    for (auto it = loaded.begin(); it != loaded.end(); ++it)
        data[it.key()] = it.value();
    checked_history_months(data["history_months"]);
    return data;
}

CatalogPreferences::CatalogPreferences(const fs::path& workbook_path)
    : path(path_for(workbook_path)), data(default_data()) {
    if (auto loaded = read_file_data(path))
        data = std::move(*loaded);
    checked_history_months(data["history_months"]);
    disk_base_ = data;
}

int CatalogPreferences::history_months() const {
    // Uses at() because the data are const here: a missing member throws and is not created.
    return checked_history_months(data.at("history_months"));
}

// The pointer leads into data, so do not keep it across an update, which can move or replace the
// settings.
const nlohmann::ordered_json* CatalogPreferences::series(const std::string& key) const {
    auto s = data.find("series");
    if (s == data.end() || !s->is_object())
        return nullptr;
    auto it = s->find(key);
    return it == s->end() ? nullptr : &*it;
}

void CatalogPreferences::save() {
    try {
        platform::create_private_directories(path.parent_path());
    } catch (const std::system_error&) {
        // the write below reports the folder's failure
    }
    // The manager window and a fetch (which resets search words) both save this file: each save
    // reads it under a lock of its own and writes only what this object changed since it read the
    // file over what is there now.
    fs::path lock_file = path.parent_path() / ("." + platform::path_to_utf8(path.filename()) + ".lock");
    const auto lock = platform::ExclusiveFileLock::acquire(lock_file, SAVE_LOCK_TIMEOUT);
    if (!lock)
        throw AppError("予約管理の設定ファイルを保存できませんでした（別の処理が保存中です）。");
    std::optional<nlohmann::ordered_json> theirs;
    try {
        theirs = read_file_data(path);
    } catch (const ValueError&) {
        // A damaged file is replaced, as before there was anything to merge with.
    }
    nlohmann::ordered_json result = theirs && disk_base_ ? merge_changes(*disk_base_, data, *theirs) : data;
    // The series the household reads are as private as the workbook beside this file.
    platform::write_private_file_atomically(
        path, result.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    disk_base_ = result;
    data = std::move(result);
}

void CatalogPreferences::update(const nlohmann::ordered_json& members, const std::optional<std::string>& series_key) {
    // Both branches check before they change anything, so a refused value leaves the data
    // untouched; this copy serves a failed save.
    const nlohmann::ordered_json before = data;
    if (!series_key) {
        if (members.contains("history_months"))
            checked_history_months(members["history_months"]);
        merge_members(data, members);
    } else {
        // The count is only checked here. With 3 stored and none given, 3 is checked; with
        // neither, the 1 passes but is not written to the settings.
        nlohmann::ordered_json count = 1;
        if (members.contains("count")) {
            count = members["count"];
        } else if (const auto* stored = series(*series_key); stored && stored->contains("count")) {
            count = (*stored)["count"];
        }
        if (!json_whole_number(count, 1, 10))
            throw ValueError(COUNT_MESSAGE);
        if (!data["series"].is_object())
            data["series"] = nlohmann::ordered_json::object();
        merge_members(data["series"][*series_key], members);
    }
    try {
        save();
    } catch (...) {
        // Without this, memory would hold changes the caller was told had failed, and a later save
        // would write them.
        data = before;
        throw;
    }
}

// All series go into one write, so the file gets either the whole set or none of it. An empty map
// still saves.
void CatalogPreferences::update_many(const std::map<std::string, nlohmann::ordered_json>& changes) {
    const nlohmann::ordered_json before = data;
    if (!data["series"].is_object())
        data["series"] = nlohmann::ordered_json::object();
    for (const auto& [key, members] : changes)
        merge_members(data["series"][key], members);
    try {
        save();
    } catch (...) {
        data = before;
        throw;
    }
}

} // namespace shelfwise::catalog
