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

LibraryManagerWindow* ShelfwiseApp::library_manager() const {
    // A closed window is deleted once the event loop takes over again; it counts as gone at once.
    return library_manager_ && !library_manager_->closed ? library_manager_.data() : nullptr;
}

void ShelfwiseApp::_sync_reservation_button_state() {
    run_tab_->execute_candidate_button->setEnabled(!(runs_->is_running() || runs_->reservation_flow_active()));
}

void ShelfwiseApp::_open_reservation_candidates() {
    std::string library;
    if (const auto it = ctx_->config.find("library_name"); it != ctx_->config.end() && it->is_string())
        library = it->get<std::string>();
    if (library.empty()) {
        if (const auto libs = ctx_->config.find("libraries"); libs != ctx_->config.end() && libs->is_array() &&
                                                              !libs->empty() && (*libs)[0].is_object() &&
                                                              (*libs)[0].value("name", "") != "")
            library = (*libs)[0].value("name", "");
        else
            library = "My図書館";
    }
    try {
        std::filesystem::path file = ctx_->excel_manager->get_read_path(library);
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) {
            ctx_->dialogs->show_warning(this, DATA_TITLE, "先に「今すぐ取得」を実行してください。");
            return;
        }
        // A file the spreadsheet program holds is opened as it is: saving the candidate sheet
        // in front would be refused, and the program shows its own copy anyway. So is a file
        // that another process's run (a scheduled shelfwise-cli) may be writing at this moment.
        const bool lock_held_before = runs_->has_run_lock();
        if (lock_held_before || runs_->acquire_run_lock(true)) {
            try {
                if (!ctx_->excel_manager->is_output_file_locked(library))
                    file = ctx_->excel_manager->activate_reservation_candidate_sheet(library);
            } catch (...) {
                if (!lock_held_before)
                    runs_->release_run_lock();
                throw;
            }
            if (!lock_held_before)
                runs_->release_run_lock();
        }
        const auto open = options_.open_file ? options_.open_file : open_with_desktop;
        if (!open(file))
            throw AppError("既定のプログラムで開けませんでした: " + platform::path_to_utf8(file.filename()));
        _log("取得データを開きました: " + platform::path_to_utf8(file));
    } catch (const PermissionError&) {
        ctx_->dialogs->show_warning(this, DATA_TITLE, "取得データファイルを閉じてから、もう一度開いてください。");
    } catch (const std::exception& e) {
        _log(std::string("取得データファイルを開くエラー: ") + e.what(), true);
        ctx_->dialogs->show_error(this, DATA_TITLE, std::string("取得データを開けませんでした:\n") + e.what());
    }
}

void ShelfwiseApp::_open_library_manager() {
    if (runs_->is_running()) {
        ctx_->dialogs->show_info(this, MANAGER_TITLE, "取得・予約処理の完了までお待ちください。");
        return;
    }
    if (LibraryManagerWindow* open = library_manager()) {
        open->show();
        open->raise();
        open->activateWindow();
        open->setFocus();
        return;
    }
    try {
        library_manager_ = new LibraryManagerWindow(*ctx_, *runs_, this, options_.manager_hooks);
    } catch (const MissingWorkbookError&) {
        library_manager_ = nullptr;
        ctx_->dialogs->show_info(this, MANAGER_TITLE, "先に「今すぐ取得」でデータを保存してください。");
    } catch (const std::exception& e) {
        library_manager_ = nullptr;
        ctx_->dialogs->show_error(this, MANAGER_TITLE, e.what());
    }
}

} // namespace shelfwise::app
