// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Everything that differs between operating systems: where data and resources live, hidden and
// owner-only files, replacing a file in one step, noticing a file held by another program, and
// the single-instance guard. Paths given as text are UTF-8.
//
// Failures of file operations throw std::system_error carrying the system's error code (for
// example std::errc::permission_denied) and a message naming the file.

#include <chrono>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace shelfwise::platform {

// Who may read a file that we create.
enum class FileAccess {
    Normal,    // the usual permissions (an existing file's permissions are kept)
    OwnerOnly, // 0600 on POSIX systems: key and configuration files
};

// UTF-8 text to a path and back (paths are wide on Windows).
std::filesystem::path path_from_utf8(std::string_view s);
std::string path_to_utf8(const std::filesystem::path& p);

// The per-user data folder "Shelfwise": in LOCALAPPDATA when that is set and not empty; otherwise
// the local application-data folder on Windows, and $XDG_DATA_HOME/Shelfwise or
// ~/.local/share/Shelfwise elsewhere. Not created here.
std::filesystem::path data_folder();

// The user's home folder on POSIX systems: HOME when it is absolute, else the user database's
// entry; empty when neither gives one, and on Windows (whose paths the log display shortens to
// their last component anyway).
std::filesystem::path home_folder();

// The folder of the running program's executable; empty when it cannot be found.
std::filesystem::path executable_folder();

// Where read-only resources (VERSION, docs/CHANGELOG.md, the help page, the icon) are found: the
// "resources" folder beside the executable (a build folder, a Windows installation), else
// ../share/shelfwise/resources from it (installed into a prefix), else the working directory.
std::filesystem::path resource_folder();

// Marks a file hidden (the hidden attribute alone on Windows). Elsewhere a leading dot hides a
// file, so this only reports whether the name has one. False on failure.
bool set_hidden(const std::filesystem::path& p);
bool is_hidden(const std::filesystem::path& p);

// This process's id, and whether a process of that id runs (one that runs as another user counts).
unsigned long current_process_id();
bool process_is_running(unsigned long pid);

// The local calendar time of t (thread-safe).
std::tm local_time(std::time_t t);

// The most read_file takes by default: far above any configuration or preferences file.
inline constexpr std::size_t DEFAULT_READ_LIMIT = 16u << 20;

// Reads a whole regular file as bytes, at most max_bytes of them. The file is opened without
// blocking, so a FIFO or a device in its place is refused at once (std::errc::invalid_argument,
// "not a regular file") instead of hanging or never ending; a longer file fails with
// std::errc::file_too_large. A link is followed to what it names.
std::string read_file(const std::filesystem::path& p, std::size_t max_bytes = DEFAULT_READ_LIMIT);

// Whether p is a regular file (a link followed) of at most max_bytes: what read_file would read.
bool is_readable_regular_file(const std::filesystem::path& p, std::size_t max_bytes = DEFAULT_READ_LIMIT);

// Creates p owner-only with its whole content and flushes it to the disk (see the owner-only
// files below); fails with std::errc::file_exists when the name is taken. For a file that
// atomic_replace puts in place afterwards.
void write_new_private_file(const std::filesystem::path& p, std::string_view content);

// Writes content to a temporary file in the target's folder, flushes it to the disk and renames it
// over the target in one step, so readers see either the old or the new file and a crash never
// leaves a truncated one. The temporary file is removed on failure.
void write_file_atomically(const std::filesystem::path& target,
                           std::string_view content,
                           FileAccess access = FileAccess::Normal);

// Renames source over target in one step (both in the same folder). Write-through on Windows, where
// a target that another program holds open fails with std::errc::permission_denied (a sharing
// violation included) and stays as it was.
void atomic_replace(const std::filesystem::path& source, const std::filesystem::path& target);

// Creates target with its whole content in one step, only when no file of that name exists yet.
// Returns false (and leaves the existing file alone) when one does. A concurrent reader never sees
// a half-written file.
bool create_file_exclusively(const std::filesystem::path& target, std::string_view content, FileAccess access);

// Owner-only folders and files. Everything the program keeps in its data folder (workbooks and
// their temporary files and backups, preferences, logs, debug records, lock files) goes through
// these, so that on a machine shared with other accounts nobody else can read a family's card
// numbers or reading history. On POSIX systems folders are created 0700 and files 0600 by the call
// that creates them (the umask can only narrow that), never created wider and narrowed later. On
// Windows each new folder and file is created with an access list of its own that grants the user
// alone and takes nothing from its parent, so the data folder stays closed to other accounts even
// where LOCALAPPDATA points at a shared place; what already exists keeps its access list.
//
// These throw std::system_error like the functions above, except narrow_to_owner and
// narrow_tree_to_owner, which never fail a caller.

// Creates folder and every missing parent, each new one owner-only. Folders that exist already
// are left as they are (narrow_to_owner narrows them).
void create_private_directories(const std::filesystem::path& folder);

// Creates a new, empty owner-only file; fails with std::errc::file_exists when the name is taken.
// For a file that another writer fills afterwards (a workbook's temporary file).
void create_private_file(const std::filesystem::path& p);

// Appends content with one write, creating the file owner-only when it is missing (logs).
void append_private_file(const std::filesystem::path& p, std::string_view content);

// write_file_atomically with FileAccess::OwnerOnly: the new file replaces an existing one of any
// permissions, so replacing a file readable by others also narrows it.
void write_private_file_atomically(const std::filesystem::path& target, std::string_view content);

// Copies source to target (replaced when it exists) as a new owner-only file that keeps the
// source's modification time, whatever the source's own permissions (backups).
void copy_private_file(const std::filesystem::path& source, const std::filesystem::path& target);

// Takes away every right of the group and of other users from an existing folder or file
// (0755 becomes 0700, 0644 becomes 0600); the owner's own rights stay. Symbolic links and what
// they point to are left alone. True when the permissions were changed; false when they were
// narrow already, the file is missing or the change failed. Nothing on Windows.
bool narrow_to_owner(const std::filesystem::path& p);

// narrow_to_owner for folder itself and everything below it, without following symbolic links
// below it (folder itself may be one). Returns what was narrowed.
std::vector<std::filesystem::path> narrow_tree_to_owner(const std::filesystem::path& folder);

// Creates a new, empty folder only the user may enter, named prefix followed by random characters,
// in the system's temporary folder.
std::filesystem::path create_temporary_folder(std::string_view prefix);

// Whether another program holds the file so that we cannot write or replace it (a spreadsheet
// program with the workbook open). Windows answers either way through the file's share modes;
// elsewhere only a lock proves the file held, and its absence proves nothing (UNKNOWN), so callers
// go on to their own signs (marker files). A missing file is FREE.
enum class HeldState { HELD, FREE, UNKNOWN };

// Whether a running program uses the file itself, marker files aside: a lock on it (flock or fcntl),
// an open handle that does not share writing (Windows), or, on Linux, a process of this user that
// has it open. False for a missing file.
bool file_in_use_by_a_program(const std::filesystem::path& p);

// The computer's name as office programs write it into their lock files; empty when unknown.
std::string host_name();
HeldState file_held_state(const std::filesystem::path& p);
inline bool is_file_held_by_other_program(const std::filesystem::path& p) {
    return file_held_state(p) == HeldState::HELD;
}

// Sets the process's explicit application identity (taskbar grouping on Windows); elsewhere, and
// on failure, nothing.
void set_application_identity(const std::string& id);

// Holds the named single-instance lock for its lifetime: a named mutex on Windows, a locked file
// "<name>.lock" in the lock folder (the data folder by default) elsewhere.
class SingleInstanceGuard {
public:
    explicit SingleInstanceGuard(const std::string& name, const std::filesystem::path& lock_folder = {});
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // False when another instance holds the lock (this one should exit).
    bool acquired() const { return acquired_; }

private:
    bool acquired_ = false;
    // Each system uses one of the two; clang would call the other unused.
    [[maybe_unused]] void* handle_ = nullptr; // Windows mutex handle
    [[maybe_unused]] int fd_ = -1;            // POSIX lock file
};

// Why a lock file cannot serve: something other than a plain file of the user's stands at its
// place, or the folder refuses it.
enum class LockFileFault { FOLDER, LINK, NOT_REGULAR, NOT_OWNED, NO_PERMISSION, OTHER };

class LockFileError : public std::system_error {
public:
    LockFileError(LockFileFault fault, std::error_code code, const std::string& what);
    LockFileFault fault() const { return fault_; }

private:
    LockFileFault fault_;
};

// An advisory, exclusive lock on a file (flock on POSIX, LockFileEx on Windows), held for the
// object's lifetime. The system drops it when the process ends in any way, so a crashed holder
// leaves no stale lock behind. The file is created owner-only when missing and never inherited
// by child processes: a browser outliving its crashed parent must not keep the lock.
class ExclusiveFileLock {
public:
    // One attempt, without waiting: nullptr when another holder has the lock. The file is opened
    // without following a link and must be a regular file of the user's; otherwise, and when it
    // cannot be created or locked for any other reason, fails with LockFileError. A file replaced
    // between opening and locking is opened again, so the lock held is the one at the path.
    static std::unique_ptr<ExclusiveFileLock> try_acquire(const std::filesystem::path& file);
    // try_acquire repeated until it succeeds or timeout has passed (nullptr then): for locks
    // that are held only for the moments of one save.
    static std::unique_ptr<ExclusiveFileLock> acquire(const std::filesystem::path& file,
                                                      std::chrono::milliseconds timeout);
    // The same lock on a folder of the user's (its own descriptor on POSIX, following a link to
    // it), which no deletion of a file inside can take away. On Windows a held lock file cannot
    // be deleted, and this holds nothing.
    static std::unique_ptr<ExclusiveFileLock> try_acquire_folder(const std::filesystem::path& folder);
    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

private:
    ExclusiveFileLock() = default;
    [[maybe_unused]] void* handle_ = nullptr; // Windows file handle (unused on POSIX)
    int fd_ = -1;                             // POSIX file descriptor
};

} // namespace shelfwise::platform
