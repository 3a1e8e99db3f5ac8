// SPDX-License-Identifier: GPL-3.0-or-later
#include "workbook_hold.h"

#include <fstream>
#include <sstream>
#include <vector>

#include <foundation/text.h>
#include <platform/platform.h>

namespace shelfwise {

namespace fs = std::filesystem;

namespace {

// "Full Name,user,host,04.01.2027 00:10,file:///home/user/.config/libreoffice/4;": the
// recorded user and computer, "user@host" (either may be missing).
std::pair<std::string, std::string> office_lock_owner(const fs::path& lock_file) {
    std::ifstream in(lock_file, std::ios::binary);
    std::string content;
    // The record ends at the first ';'. A file that cannot be opened leaves the content empty, so
    // no field is split off and both names come back empty instead of failing the caller.
    std::getline(in, content, ';');
    content.resize(std::min<std::size_t>(content.size(), 4096));
    std::vector<std::string> fields;
    std::istringstream fields_in(content);
    for (std::string field; std::getline(fields_in, field, ',');)
        fields.push_back(text::strip(field));
    // Field 0 is the full name and is passed over. In "Full Name,user,host,..." field 1 is the
    // user and field 2 the host, and a record cut short gives an empty string for whichever is
    // absent.
    const std::string user = fields.size() > 1 ? fields[1] : std::string();
    const std::string host = fields.size() > 2 ? fields[2] : std::string();
    return {user, host};
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

} // namespace

// Lock files are looked for before the general probes because they say more about the holder; with
// both kinds present, LibreOffice's wins. An existing workbook never comes back as NONE: when
// nothing is found it is NOT_WRITABLE, so ask only after a write was refused.
WorkbookHold describe_workbook_hold(const fs::path& workbook) {
    WorkbookHold hold;
    hold.workbook = workbook;
    if (!present(workbook))
        return hold;
    const std::string name = platform::path_to_utf8(workbook.filename());
    // For "a.xlsx" the two names are ".~lock.a.xlsx#" and "~$a.xlsx", both in the workbook's own
    // folder.
    const fs::path office_lock = workbook.parent_path() / platform::path_from_utf8(".~lock." + name + "#");
    const fs::path excel_owner = workbook.parent_path() / platform::path_from_utf8("~$" + name);
    const bool in_use = platform::file_in_use_by_a_program(workbook);
    if (present(office_lock)) {
        const auto [user, host] = office_lock_owner(office_lock);
        hold.lock_file = office_lock;
        hold.owner = user + "@" + host;
        // A lock without a recorded host is not taken for this computer's, so it can't be called
        // stale.
        const bool this_computer = !host.empty() && text::casefold(host) == text::casefold(platform::host_name());
        // Both conditions are needed, since the line for a stale lock tells the user to delete the
        // file. A lock from another host stays OFFICE_LOCK even when nothing here uses the
        // workbook, as its program may be running over there.
        hold.kind = !in_use && this_computer ? WorkbookHold::Kind::STALE_OFFICE_LOCK : WorkbookHold::Kind::OFFICE_LOCK;
        return hold;
    }
    if (present(excel_owner)) {
        hold.kind = WorkbookHold::Kind::EXCEL_OWNER_FILE;
        hold.lock_file = excel_owner;
        return hold;
    }
    hold.kind = in_use || platform::file_held_state(workbook) == platform::HeldState::HELD
                    ? WorkbookHold::Kind::OPEN_ELSEWHERE
                    : WorkbookHold::Kind::NOT_WRITABLE;
    return hold;
}

std::string workbook_hold_line(const WorkbookHold& hold) {
    const std::string workbook = platform::path_to_utf8(hold.workbook);
    const std::string lock = platform::path_to_utf8(hold.lock_file);
    switch (hold.kind) {
    case WorkbookHold::Kind::NONE:
        return {};
    case WorkbookHold::Kind::OPEN_ELSEWHERE:
        return "取得データのExcelファイルが別のプログラムで開かれています。閉じてからもう一度実行してください: " +
               workbook;
    case WorkbookHold::Kind::EXCEL_OWNER_FILE:
        return "Excelのロックファイルがあります: " + lock +
               "（Excelで開いている間に作られるファイルです）。Excelを閉じてからもう一度実行してください。";
    case WorkbookHold::Kind::OFFICE_LOCK:
        return "LibreOfficeのロックファイルがあります: " + lock + "（" + hold.owner +
               " が開いています）。LibreOfficeで開いている取得データを閉じてからもう一度実行してください。";
    case WorkbookHold::Kind::STALE_OFFICE_LOCK:
        return "LibreOfficeのロックファイルが残っています: " + lock + "（記録: " + hold.owner +
               "）。このコンピューターで取得データを開いているプログラムはないため、LibreOfficeが異常終了したとき"
               "の古いロックファイルです。LibreOfficeで開いていないことを確かめてから、このファイルを削除してくださ"
               "い。";
    case WorkbookHold::Kind::NOT_WRITABLE:
        return "取得データのExcelファイルに書き込めません（アクセス権を確認してください）: " + workbook;
    }
    // The switch has no default, so a compiler can warn when a new kind lacks its text; this
    // return serves only a value outside the enumerators.
    return {};
}

} // namespace shelfwise
