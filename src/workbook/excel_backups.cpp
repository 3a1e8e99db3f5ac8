// SPDX-License-Identifier: GPL-3.0-or-later
// Rotating workbook backups and the history backup log.

#include "excel_internal.h"
#include "workbook_file.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include <platform/platform.h>
#include <workbook/excel_manager.h>
#include <xlsx/workbook.h>
#include <xlsx/xlsx.h>

namespace shelfwise {

namespace fs = std::filesystem;
using namespace excel_detail;

namespace {

// Compares without regard to ASCII case, so "A.XLSX" counts. The unsigned char parameter matters,
// as tolower is undefined for negative values, which bytes of Japanese text can be.
bool is_xlsx_name(const fs::path& p) {
    std::string ext = path_text(p.extension());
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".xlsx";
}

struct BackupFile {
    fs::path path;
    TimePoint modified;
};

// Throws when the folder itself cannot be opened, which both callers catch. Trouble with a single
// entry merely skips that entry.
std::vector<BackupFile> list_backups(const fs::path& folder) {
    std::vector<BackupFile> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::error_code ec;
        if (!entry.is_regular_file(ec) || !is_xlsx_name(entry.path()))
            continue;
        // A file whose time cannot be read has no place in the order, so it is left out and
        // pruning will not delete it.
        auto t = entry.last_write_time(ec);
        if (ec)
            continue;
        files.push_back({entry.path(), file_time_to_sys(t)});
    }
    // Newest first; equal times fall back to the name so that the order is stable.
    std::sort(files.begin(), files.end(), [](const BackupFile& a, const BackupFile& b) {
        if (a.modified != b.modified)
            return a.modified > b.modified;
        return a.path.filename() > b.path.filename();
    });
    return files;
}

// Drops the last extension and the characters Windows forbids in file names, so "a:b.xlsx" gives
// "ab". A dot in first place is not taken for an extension. Removing single bytes is sound in
// UTF-8, since these characters are ASCII and do not occur inside a longer sequence.
std::string scope_name_of(const std::string& filename) {
    std::string stem = filename;
    const auto dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0)
        stem.resize(dot);
    std::string out;
    for (char c : stem) {
        if (std::string_view("\\/:*?\"<>|").find(c) == std::string_view::npos)
            out += c;
    }
    return out.empty() ? std::string("library_data") : out;
}

// A text value as JSON, non-ASCII characters left as they are; absent keys become null.
std::string json_text(const Record& r, const char* key) {
    auto it = r.find(key);
    if (it == r.end())
        return "null";
    // With the replace handler, invalid UTF-8 becomes a replacement character. The default handler
    // would throw, and the catch in _append_history_backup would then drop the whole batch.
    return nlohmann::json(it->second).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_count(const Record& r) {
    auto it = r.find("冊数");
    if (it == r.end())
        return "null";
    const std::string& v = it->second;
    // At most nine digits are converted, so the value fits even a 32-bit long: 999999999 is below
    // 2147483647. "007" becomes the number 7, while "3冊" or an empty text is written as a JSON
    // string.
    if (!v.empty() && v.size() < 10 && std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::to_string(std::stol(v));
    return nlohmann::json(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string title_of(const Record& r) {
    for (const char* key : {"書名", "タイトル", "title"}) {
        auto it = r.find(key);
        if (it != r.end() && !it->second.empty())
            return it->second;
    }
    return {};
}

} // namespace

// Turns the reason into a part of a file name. Each run of other bytes becomes one underscore, so
// "a / b" gives "a_b" and a Japanese word gives a single "_". An empty reason becomes "save".
std::string ExcelManager::_backup_reason(const std::string& reason) {
    std::string out;
    bool in_run = false;
    for (char ch : reason) {
        unsigned char c = static_cast<unsigned char>(ch);
        bool allowed = c < 0x80 && (std::isalnum(c) || c == '_' || c == '-');
        if (allowed) {
            out += ch;
            in_run = false;
        } else if (!in_run) {
            out += '_';
            in_run = true;
        }
    }
    // The text is pure ASCII by now, so the cut cannot split a character.
    if (out.size() > 32)
        out.resize(32);
    return out.empty() ? std::string("save") : out;
}

// Each workbook name has its own folder, which keeps pruning for one workbook away from the
// backups of another.
fs::path ExcelManager::_backup_folder() const {
    return data_path("backups") / path_from_utf8(scope_name_of(current_filename));
}

// Returns the path of the new backup. An empty path means that none was made: no workbook yet, a
// recent backup, a damaged file or a failure. Standard exceptions end here as a warning, so a
// failed backup does not stop the caller.
fs::path ExcelManager::_create_excel_backup(const std::string& reason, const xlsx::Workbook* saving) {
    // Declared outside the try block so that the handler can remove a copy that was left
    // unfinished.
    fs::path partial;
    try {
        if (!fs::exists(excel_path))
            return {};
        fs::path folder = _backup_folder();
        platform::create_private_directories(folder);

        // Bursts of saves share one backup. Checked before the validation below, which reads the
        // whole file, since most saves stop here.
        TimePoint current = now();
        auto existing = list_backups(folder);
        // Backups carry the workbook's time, so the interval runs from the last write of the
        // contents last backed up, not from the moment of copying.
        if (!existing.empty() && current - existing.front().modified < BACKUP_MIN_INTERVAL)
            return {};
        // The bytes the load read, when the file is still as they were: they were read as a
        // workbook already, and the file need not be read again.
        std::optional<FileStamp> stamp;
        std::string_view loaded_bytes;
        // The loaded bytes stand for the file only while the workbook being saved comes from that
        // very package, the path is the same and the stamp on disk is unchanged. The source is
        // tested for null first, because an expired package locks to null and would otherwise
        // compare equal to it.
        if (saving && saving->source && loaded_ && loaded_->path == excel_path &&
            loaded_->package.lock() == saving->source && (stamp = stamp_of(excel_path)) && *stamp == loaded_->stamp)
            loaded_bytes = xlsx::source_bytes(*saving);
        // A damaged file is never copied over the good backups.
        if (loaded_bytes.empty()) {
            // Validation reports damage by throwing. That case ends quietly with an empty path and
            // does not reach the warning below.
            try {
                _validate_excel_file(excel_path);
            } catch (const std::exception&) {
                return {};
            }
        }

        // The fixed-width time stands before the reason, so the names of one workbook sort by
        // time, which suits the tie-break in list_backups.
        std::string name = scope_name_of(current_filename) + "_" + format_local(current, "%Y%m%d_%H%M%S") + "_" +
                           _backup_reason(reason);
        fs::path target = folder / path_from_utf8(name + ".xlsx");
        // Copied under a name the folder scan ignores, then renamed, so a half-written copy is
        // never taken for a backup.
        partial = folder / path_from_utf8("." + name + ".partial");
        // A new owner-only file with the workbook's time, even when the workbook itself was left
        // readable by others by an older version.
        if (!loaded_bytes.empty()) {
            std::error_code ec;
            fs::remove(partial, ec);
            platform::write_new_private_file(partial, loaded_bytes);
            // Set before the rename, so the backup already has its final time when the folder scan
            // first sees it.
            fs::last_write_time(partial, time_of(*stamp));
        } else {
            platform::copy_private_file(excel_path, partial);
        }
        fs::rename(partial, target);
        // The partial name no longer exists after the rename, so the handler has nothing to
        // remove.
        partial.clear();
        // Runs once the new backup is in place, so that it counts among the newest. Pruning
        // catches its own errors, and the target is still returned.
        _prune_excel_backups(folder);
        return target;
    } catch (const std::exception& e) {
        if (!partial.empty()) {
            std::error_code ec;
            fs::remove(partial, ec);
        }
        console_line(std::string("[WARN] Excelバックアップを作成できませんでした: ") + e.what());
        return {};
    }
}

// Keeps the union of three groups: the newest few, one backup for each day within the daily
// window, and one for each month before it. Everything else is deleted.
void ExcelManager::_prune_excel_backups(const fs::path& folder) {
    try {
        auto files = list_backups(folder);
        TimePoint current = now();
        std::set<std::size_t> keep;
        std::set<Date> days_seen;
        std::set<std::pair<int, int>> months_seen;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (i < BACKUP_KEEP_NEWEST)
                keep.insert(i);
            Date d = local_date(files[i].modified);
            if (current - files[i].modified <= std::chrono::days(BACKUP_DAILY_DAYS)) {
                // The list runs newest first, so the first file met for a day is that day's last
                // backup. With three from one day, the latest stays and the other two go, unless
                // they are among the newest few.
                if (days_seen.insert(d).second)
                    keep.insert(i);
            } else if (months_seen.insert({d.year, d.month}).second) {
                // Months are counted just for files older than the daily window, so a month that
                // straddles its edge can keep a monthly backup beside its daily ones.
                keep.insert(i);
            }
        }
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (keep.count(i))
                continue;
            std::error_code ec;
            fs::remove(files[i].path, ec); // a file that cannot be deleted stays
        }
    } catch (const std::exception& e) {
        console_line(std::string("[WARN] Excelバックアップの整理に失敗しました: ") + e.what());
    }
}

// Appends one JSON object per line for each loan with a title. Failures give a warning and do not
// reach the caller.
void ExcelManager::_append_history_backup(const std::vector<LoanRecord>& counted_loans,
                                          const std::string& library_name) {
    if (counted_loans.empty())
        return;
    try {
        std::string captured = format_local(now(), "%Y-%m-%dT%H:%M:%S");
        std::string lines;
        // Built once, so all lines of a batch share the same capture time.
        const std::string head =
            "{\"captured_at\": " + nlohmann::json(captured).dump() + ", \"library_name\": " +
            nlohmann::json(library_name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
            ", \"source_file\": " +
            nlohmann::json(current_filename).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        for (const auto& loan : counted_loans) {
            std::string title = title_of(loan);
            if (title.empty())
                continue;
            lines +=
                head + ", \"login_id\": " + json_text(loan, "ログインID") + ", \"count\": " + json_count(loan) +
                ", \"title\": " + nlohmann::json(title).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                ", \"return_date\": " + json_text(loan, "返却日") + "}\n";
        }
        if (lines.empty())
            return;
        fs::path folder = _backup_folder();
        platform::create_private_directories(folder);
        // The batch goes out in one append, after all its lines were built without an error.
        platform::append_private_file(folder / HISTORY_BACKUP_LOG, lines);
    } catch (const std::exception& e) {
        console_line(std::string("[WARN] 読書履歴バックアップログを作成できませんでした: ") + e.what());
    }
}

} // namespace shelfwise
