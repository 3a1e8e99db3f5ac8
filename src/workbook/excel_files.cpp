// SPDX-License-Identifier: GPL-3.0-or-later
// Workbook files: names, selection, lock detection, creation, loading and the safe save.

#include "excel_internal.h"
#include "workbook_file.h"

#include <cerrno>
#include <cmath>
#include <fstream>
#include <system_error>

#include <foundation/errors.h>
#include <foundation/file_errors.h>
#include <foundation/text.h>
#include <platform/platform.h>
#include <workbook/excel_manager.h>
#include <workbook/print_setup.h>
#include <workbook/sheet_names.h>
#include <xlsx/workbook.h>
#include <xlsx/xlsx.h>

namespace shelfwise {

namespace fs = std::filesystem;
using namespace excel_detail;

namespace {

std::string permission_message(const fs::path& path) {
    return "Excelファイルに書き込めません（他のプログラムで開かれている可能性があります）: " +
           path_text(path.filename());
}

bool is_permission_error(const std::error_code& ec) {
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
           ec == std::errc::read_only_file_system;
}

bool is_permission_errno(int e) {
    return is_permission_error(std::error_code(e, std::generic_category()));
}

struct NewSheetLayout {
    std::string title;
    std::vector<std::string> headers;
    std::vector<std::pair<int, double>> widths;
};

} // namespace

ExcelManager::ExcelManager(std::string default_name) : default_filename(std::move(default_name)) {
    select_file(default_filename);
}

void ExcelManager::set_clock(Clock clock) {
    clock_ = std::move(clock);
}

std::chrono::system_clock::time_point ExcelManager::now() const {
    return clock_ ? clock_() : std::chrono::system_clock::now();
}

OutputSheetNames ExcelManager::output_sheet_names(const std::string& library_name) {
    return sheet_names_for_library(library_name);
}

void ExcelManager::select_file(const std::string& filename) {
    current_filename = filename;
    excel_path = data_path(filename);
}

void ExcelManager::set_library_name(const std::string& library_name, bool create_if_missing) {
    select_file(filename_for_library(library_name));
    if (create_if_missing) {
        _split_shared_workbook(library_name);
        _ensure_excel_exists(library_name);
    }
}

fs::path ExcelManager::get_read_path(const std::string& library_name) {
    fs::path named;
    {
        SelectionGuard guard(*this);
        select_file(filename_for_library(library_name));
        named = excel_path;
    }
    if (fs::exists(named) && has_data_records(named))
        return named;
    fs::path legacy = data_path(DEFAULT_FILENAME);
    if (fs::exists(legacy) && has_data_records(legacy))
        return legacy;
    return named;
}

bool ExcelManager::has_data_records(const std::optional<fs::path>& path) const {
    try {
        const fs::path target = path ? *path : excel_path;
        const xlsx::Workbook workbook = xlsx::read_file(target, xlsx::ReadMode::ValuesOnly);
        for (std::size_t i = 0; i < workbook.sheet_count(); ++i) {
            const auto& rows = workbook.sheet(i).rows();
            for (std::size_t r = 1; r < rows.size(); ++r) {
                for (const auto& cell : rows[r].cells) {
                    const xlsx::CellValue& v = cell.value;
                    if (v.is_empty())
                        continue;
                    if (v.is_text() && text::strip(v.as_text()).empty())
                        continue;
                    return true;
                }
            }
        }
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

bool ExcelManager::file_is_locked(const fs::path& path) const {
    std::error_code ec;
    if (!fs::exists(path, ec))
        return false;
    // The operating system's own answer first (share modes where the system has them). A
    // definite answer settles it: a stale "~$" file left by a crashed spreadsheet program must
    // not block every later fetch once the system says the file is free.
    switch (platform::file_held_state(path)) {
    case platform::HeldState::HELD:
        return true;
    case platform::HeldState::FREE:
        return false;
    case platform::HeldState::UNKNOWN:
        break;
    }
    std::string name = path_text(path.filename());
    fs::path folder = path.parent_path();
    if (fs::exists(folder / path_from_utf8("~$" + name), ec) ||
        fs::exists(folder / path_from_utf8(".~lock." + name + "#"), ec))
        return true;
    // Opened for writing without creating it, so a file removed meanwhile is not made again
    // (with the permissions of the umask).
    errno = 0;
    std::fstream probe(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!probe)
        return is_permission_errno(errno);
    return false;
}

bool ExcelManager::is_output_file_locked(const std::optional<std::string>& library_name) {
    SelectionGuard guard(*this);
    if (library_name)
        set_library_name(*library_name, false);
    return file_is_locked(excel_path);
}

double ExcelManager::_cm_to_column_width(double cm) {
    double width = cm * 96.0 / 2.54 / 7.0;
    return std::round(width * 1000.0) / 1000.0;
}

void ExcelManager::_ensure_excel_exists(const std::string& library_name) {
    if (fs::exists(excel_path))
        return;
    const OutputSheetNames names = output_sheet_names(library_name.empty() ? std::string("図書館") : library_name);
    const std::vector<NewSheetLayout> layouts = {
        {names.reservations,
         {"ログインID", "冊数", "書名", "予約状況", "順位", "取置期限日"},
         {{1, 13}, {2, 8}, {3, 100}, {4, 10}, {5, 5}, {6, 12}}},
        {names.loans, {" ログインID", "冊数", "書名", "返却日"}, {{1, 13}, {2, 100}, {3, 13}}},
        {names.history,
         {"ログインID", "冊数", "書名", "返却日", "処理日時"},
         {{1, 13}, {2, 8}, {3, 100}, {4, 13}, {5, 18}}},
    };
    xlsx::Workbook workbook;
    for (const auto& layout : layouts) {
        auto& sheet = workbook.create_sheet(layout.title);
        for (std::size_t i = 0; i < layout.headers.size(); ++i)
            put_text(sheet, 1, static_cast<int>(i) + 1, layout.headers[i]);
        for (const auto& [column, width] : layout.widths)
            sheet.set_column_width(column, width);
    }
    _save_workbook_safely(workbook, "create");
    console_line("✅ 新規ファイルを作成しました（初期設定完了）: " + path_text(excel_path));
}

std::unique_ptr<xlsx::Workbook> ExcelManager::_load_workbook_for_edit() const {
    if (!fs::exists(excel_path))
        throw AppError("Excelファイルが見つかりません: " + path_text(excel_path.filename()));
    // Read into memory first so that no handle on the file stays open while we work; a read made
    // a moment ago to see whose sheets the file holds serves, when the file is still as read then.
    std::unique_ptr<xlsx::Workbook> workbook;
    loaded_.reset();
    try {
        WorkbookBytes read = take_or_read(excel_path);
        const FileStamp stamp = read.stamp;
        workbook = std::make_unique<xlsx::Workbook>(xlsx::read_owned(std::move(read.bytes), xlsx::ReadMode::Editable));
        loaded_ = LoadedFile{excel_path, stamp, workbook->source};
    } catch (const xlsx::XlsxFileError& e) {
        throw ValueError("Excelファイルを開けません: " + path_text(excel_path.filename()) + " (" + user_error_text(e) +
                         ")");
    }
    if (!workbook->notes.empty()) {
        // Broken references among the user's own parts (a drawing without its picture, ...) are
        // kept as the file has them; the program's sheets are written all the same.
        std::string line = "[WARN] ブック内の参照が壊れている部分があります（そのまま残します）: " +
                           std::to_string(workbook->notes.size()) + "件: " + workbook->notes.front();
        if (workbook->notes.size() > 1) {
            line += " ほか";
        }
        console_line(line);
    }
    return workbook;
}

void ExcelManager::_validate_excel_file(const fs::path& path) {
    try {
        xlsx::check_file(path);
    } catch (const std::exception& e) {
        throw ValueError("Excelファイルを開けません: " + path_text(path.filename()) + " (" + user_error_text(e) + ")");
    }
}

void ExcelManager::_apply_output_dimensions(xlsx::Workbook& workbook) const {
    const std::string open = "【";
    const std::string close = "】予約";
    for (std::size_t i = 0; i < workbook.sheet_count(); ++i) {
        xlsx::Worksheet& sheet = workbook.sheet(i);
        const std::string& title = sheet.title();
        if (title == CANDIDATE_SHEET_NAME) {
            sheet.set_column_width(1, _cm_to_column_width(1.0));
            sheet.set_column_width(4, _cm_to_column_width(2.5));
            // Long result texts must never change the candidate rows' height.
            sheet.default_row_height = CANDIDATE_ROW_HEIGHT;
            for (int row = 1; row <= sheet.max_row(); ++row)
                sheet.set_row_height(row, CANDIDATE_ROW_HEIGHT);
        } else if (title == "予約" || (title.size() >= open.size() + close.size() && title.rfind(open, 0) == 0 &&
                                       title.compare(title.size() - close.size(), close.size(), close) == 0)) {
            sheet.set_column_width(1, _cm_to_column_width(2.3));
        }
    }
    // After the widths above, which the orientation depends on. The lists are the sheets the
    // program writes into (the same lookup as its writers'); the candidates' widths are fixed.
    if (auto* candidates = workbook.find_sheet(CANDIDATE_SHEET_NAME))
        print_setup::apply(*candidates, {"シリーズ名", false});
    for (const char* suffix : {"予約", "近日返却分", "読書履歴"}) {
        if (auto* sheet = excel_detail::find_sheet_with_suffix(workbook, suffix))
            print_setup::apply(*sheet, {"書名", true});
    }
}

void ExcelManager::_cut_overlong_texts(xlsx::Workbook& workbook) {
    const std::size_t mark = text::length(CELL_TEXT_CUT_MARK);
    for (std::size_t i = 0; i < workbook.sheet_count(); ++i) {
        xlsx::Worksheet& sheet = workbook.sheet(i);
        std::vector<std::pair<int, int>> overlong;
        const auto& rows = sheet.rows();
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (const auto& cell : rows[r].cells) {
                if (cell.value.is_text() && cell.value.as_text().size() > CELL_TEXT_LIMIT &&
                    text::length(cell.value.as_text()) > CELL_TEXT_LIMIT)
                    overlong.emplace_back(static_cast<int>(r) + 1, cell.col);
            }
        }
        for (const auto& [row, col] : overlong) {
            const std::string cut =
                text::slice(sheet.value(row, col).as_text(), 0, static_cast<long>(CELL_TEXT_LIMIT - mark));
            sheet.set_value(row, col, xlsx::CellValue::text(cut + CELL_TEXT_CUT_MARK));
        }
    }
}

void ExcelManager::_save_workbook_safely(xlsx::Workbook& workbook, const std::string& reason) {
    // One overlong title from the site must not stop a whole fetch: the text is cut, marked.
    _cut_overlong_texts(workbook);
    _apply_output_dimensions(workbook);
    _create_excel_backup(reason, &workbook);

    const fs::path target = excel_path;
    const fs::path folder = target.parent_path();
    try {
        platform::create_private_directories(folder);
    } catch (const std::system_error& e) {
        if (is_permission_error(e.code()))
            throw PermissionError(permission_message(target));
        throw AppError("保存先フォルダを作成できません: " + file_error_cause(e));
    }

    const std::string stem = "." + current_filename + ".";
    const std::string tail = process_token() + "." + local_time_with_micros(now()) + ".tmp.xlsx";
    const fs::path temp = folder / path_from_utf8(stem + tail);
    // Where libxlsxwriter, which writes only to files, puts its few kilobytes of the package.
    const fs::path frame = folder / path_from_utf8(stem + "frame." + tail);
    struct TempRemover {
        fs::path path;
        ~TempRemover() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } remover{temp}, frame_remover{frame};

    try {
        // Made owner-only by us, before libxlsxwriter opens it (which keeps its permissions).
        platform::create_private_file(frame);
    } catch (const std::system_error& e) {
        if (is_permission_error(e.code()))
            throw PermissionError(permission_message(target));
        throw AppError("一時ファイルを作成できません: " + path_text(frame.filename()));
    }
    try {
        // The new workbook is written once, into a new owner-only file, so that it is never
        // readable by others. Its bytes go before the read-back below, which needs as much again.
        platform::write_new_private_file(temp, xlsx::write_to_memory(workbook, frame));
    } catch (const std::system_error& e) {
        if (is_permission_error(e.code()))
            throw PermissionError(permission_message(target));
        throw AppError("一時ファイルを作成できません: " + path_text(temp.filename()) + " (" + file_error_cause(e) +
                       ")");
    }
    // The one read-back of the new file, kept on purpose: a package that cannot be read again
    // never replaces a workbook that can.
    _validate_excel_file(temp);

    // A spreadsheet program that holds the file keeps its own copy open; replacing the file
    // under it would let the program's next save wipe what we wrote (and on Windows the
    // replacement fails anyway), so a held file is refused before the replacement.
    if (file_is_locked(target))
        throw PermissionError(permission_message(target));
    try {
        platform::atomic_replace(temp, target);
    } catch (const std::system_error& e) {
        if (is_permission_error(e.code()))
            throw PermissionError(permission_message(target));
        throw;
    }
    note_saved_sheets(target, workbook.sheet_names());
}

} // namespace shelfwise
