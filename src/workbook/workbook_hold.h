// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Who holds a workbook that may not be written now, for a refusal that says so: a program with
// the file open, Excel's owner file "~$NAME", or LibreOffice's lock file ".~lock.NAME#", which
// records the user and the computer. A LibreOffice lock file of this computer while no program
// uses the workbook was left by a LibreOffice that ended without closing it: stale.

#include <filesystem>
#include <string>

namespace shelfwise {

struct WorkbookHold {
    enum class Kind {
        NONE,              // the file is missing or free
        OPEN_ELSEWHERE,    // a program has it open (a lock, a handle without sharing)
        EXCEL_OWNER_FILE,  // Excel's "~$NAME" beside it
        OFFICE_LOCK,       // LibreOffice's lock file, its owner there or elsewhere
        STALE_OFFICE_LOCK, // LibreOffice's lock file of this computer, nothing using the workbook
        NOT_WRITABLE,      // no lock to be seen, but the file cannot be opened for writing
    };
    Kind kind = Kind::NONE;
    std::filesystem::path workbook;
    std::filesystem::path lock_file; // for the lock-file kinds
    std::string owner;               // "user@host" as LibreOffice recorded it, or empty
};

// What holds the workbook at path (meant for a workbook found held).
WorkbookHold describe_workbook_hold(const std::filesystem::path& workbook);

// One Japanese line naming the holder and, for a stale lock file, how to remove it.
std::string workbook_hold_line(const WorkbookHold& hold);

} // namespace shelfwise
