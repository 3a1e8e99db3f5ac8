// SPDX-License-Identifier: GPL-3.0-or-later
// The two reservation entry points of the 実行 tab: 取得データを開く opens the workbook at its
// candidate sheet in the program the system associates with it, 予約する opens (or raises) the
// manager window.

#include <QDesktopServices>
#include <QPushButton>
#include <QUrl>

#include <app/main_window.h>
#include <app/manager_window.h>
#include <foundation/errors.h>
#include <platform/platform.h>
#include <workbook/excel_manager.h>

namespace shelfwise::app {
namespace {

constexpr const char* MANAGER_TITLE = "予約・貸出管理";
constexpr const char* DATA_TITLE = "取得データ";

bool open_with_desktop(const std::filesystem::path& file) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
}

} // namespace

void ShelfwiseApp::_sync_reservation_button_state() {
    execute_candidate_button->setEnabled(!(is_running || _reservation_flow_active));
}

void ShelfwiseApp::_open_reservation_candidates() {
    std::string library;
    if (const auto it = config.find("library_name"); it != config.end() && it->is_string())
        library = it->get<std::string>();
    if (library.empty()) {
        if (const auto libs = config.find("libraries"); libs != config.end() && libs->is_array() && !libs->empty() &&
                                                        (*libs)[0].is_object() && (*libs)[0].value("name", "") != "")
            library = (*libs)[0].value("name", "");
        else
            library = "My図書館";
    }
    try {
        std::filesystem::path file = excel_manager->get_read_path(library);
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) {
            dialogs_->show_warning(this, DATA_TITLE, "先に「今すぐ取得」を実行してください。");
            return;
        }
        // A file the spreadsheet program holds is opened as it is: saving the candidate sheet
        // in front would be refused, and the program shows its own copy anyway. So is a file
        // that another process's run (a scheduled shelfwise-cli) may be writing at this moment.
        const bool lock_held_before = _has_run_lock();
        if (lock_held_before || _acquire_run_lock(true)) {
            try {
                if (!excel_manager->is_output_file_locked(library))
                    file = excel_manager->activate_reservation_candidate_sheet(library);
            } catch (...) {
                if (!lock_held_before)
                    _release_run_lock();
                throw;
            }
            if (!lock_held_before)
                _release_run_lock();
        }
        const auto open = options_.open_file ? options_.open_file : open_with_desktop;
        if (!open(file))
            throw AppError("既定のプログラムで開けませんでした: " + platform::path_to_utf8(file.filename()));
        _log("取得データを開きました: " + platform::path_to_utf8(file));
    } catch (const PermissionError&) {
        dialogs_->show_warning(this, DATA_TITLE, "取得データファイルを閉じてから、もう一度開いてください。");
    } catch (const std::exception& e) {
        _log(std::string("取得データファイルを開くエラー: ") + e.what(), true);
        dialogs_->show_error(this, DATA_TITLE, std::string("取得データを開けませんでした:\n") + e.what());
    }
}

void ShelfwiseApp::_open_library_manager() {
    if (is_running) {
        dialogs_->show_info(this, MANAGER_TITLE, "取得・予約処理の完了までお待ちください。");
        return;
    }
    if (_library_manager && !_library_manager->closed) {
        _library_manager->show();
        _library_manager->raise();
        _library_manager->activateWindow();
        _library_manager->setFocus();
        return;
    }
    try {
        _library_manager = new LibraryManagerWindow(*this, options_.manager_hooks);
    } catch (const MissingWorkbookError&) {
        _library_manager = nullptr;
        dialogs_->show_info(this, MANAGER_TITLE, "先に「今すぐ取得」でデータを保存してください。");
    } catch (const std::exception& e) {
        _library_manager = nullptr;
        dialogs_->show_error(this, MANAGER_TITLE, e.what());
    }
}

} // namespace shelfwise::app
