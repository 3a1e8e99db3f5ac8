// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#ifdef _WIN32
// clang-format off
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// clang-format on

#include "platform/windows_support.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include <sys/file.h>
#include <sys/stat.h>
#endif

namespace shelfwise::platform {

namespace fs = std::filesystem;

LockFileError::LockFileError(LockFileFault fault, std::error_code code, const std::string& what)
    : std::system_error(code, what), fault_(fault) {}

namespace {

#ifndef _WIN32
LockFileFault fault_of_errno(int err) {
    switch (err) {
    case EISDIR:
        return LockFileFault::FOLDER;
    case ELOOP:
    case EMLINK:
        return LockFileFault::LINK;
    case EACCES:
    case EPERM:
    case EROFS:
        return LockFileFault::NO_PERMISSION;
    default:
        return LockFileFault::OTHER;
    }
}

[[noreturn]] void fail_posix(LockFileFault fault, int err, const std::string& what, const fs::path& p) {
    throw LockFileError(fault, std::error_code(err, std::generic_category()), what + ": " + path_to_utf8(p));
}

// What stands at the path may not serve as a lock: a fifo or device, or another user's file
// (which a second user of the machine could hold to keep every run of ours from starting).
void check_lock_target(int fd, const struct stat& st, bool folder, const fs::path& p) {
    const bool right_kind = folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
    if (!right_kind) {
        ::close(fd);
        fail_posix(LockFileFault::NOT_REGULAR, EINVAL, "not a regular file", p);
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        fail_posix(LockFileFault::NOT_OWNED, EPERM, "owned by another user", p);
    }
}

// flock on fd: true when taken, false when another holder has it; throws otherwise.
bool lock_descriptor(int fd, const fs::path& p) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK)
        return false;
    fail_posix(fault_of_errno(err), err, "cannot lock", p);
}
#endif

} // namespace

std::unique_ptr<ExclusiveFileLock> ExclusiveFileLock::try_acquire(const fs::path& file) {
    std::unique_ptr<ExclusiveFileLock> lock(new ExclusiveFileLock());
#ifdef _WIN32
    // Sharing reading and writing keeps the file openable by a second instance, which then learns
    // from LockFileEx, not from a sharing violation, that the lock is taken. Deletion is not
    // shared: a held lock file cannot be removed under its holder. A reparse point (a link) is
    // opened as itself and refused. The handle is not inheritable, so a browser we start never
    // holds it.
    HANDLE h = CreateFileW(file.c_str(),
                           GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE,
                           windows::owner_only(),
                           OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        const DWORD attributes = GetFileAttributesW(file.c_str());
        const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
        const LockFileFault fault = folder ? LockFileFault::FOLDER
                                    : err == ERROR_ACCESS_DENIED || err == ERROR_WRITE_PROTECT
                                        ? LockFileFault::NO_PERMISSION
                                        : LockFileFault::OTHER;
        throw LockFileError(fault,
                            std::error_code(static_cast<int>(err), windows::error_category()),
                            "cannot open lock file: " + path_to_utf8(file));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        CloseHandle(h);
        throw LockFileError(LockFileFault::LINK,
                            std::error_code(ERROR_CANT_ACCESS_FILE, windows::error_category()),
                            "lock file is a link: " + path_to_utf8(file));
    }
    OVERLAPPED at{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD err = GetLastError();
        CloseHandle(h);
        if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING)
            return nullptr;
        windows::fail(err, "cannot lock", file);
    }
    lock->handle_ = h;
#else
    // A file deleted or replaced between our open and our lock would leave us holding a lock no
    // other run looks at; the identity check below notices, and a few attempts outlast any
    // plausible churn.
    for (int attempt = 0;; ++attempt) {
        // O_NONBLOCK: a fifo put in its place must not hang the open.
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0) {
            const int err = errno;
            fail_posix(fault_of_errno(err), err, "cannot open lock file", file);
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int err = errno;
            ::close(fd);
            fail_posix(LockFileFault::OTHER, err, "cannot inspect lock file", file);
        }
        check_lock_target(fd, st, false, file);
        // A lock file left by an older version or copied in with wider permissions is narrowed,
        // as the key and configuration files are.
        if ((st.st_mode & 0777) != 0600)
            (void)::fchmod(fd, S_IRUSR | S_IWUSR);
        // flock belongs to the open file description: a second open of the same file conflicts
        // even within one process, and fork+exec children do not get it (O_CLOEXEC).
        if (!lock_descriptor(fd, file))
            return nullptr;
        struct stat now {};
        if (::lstat(file.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
            lock->fd_ = fd;
            break;
        }
        ::close(fd);
        if (attempt >= 3)
            fail_posix(LockFileFault::OTHER, EAGAIN, "lock file keeps being replaced", file);
    }
#endif
    return lock;
}

std::unique_ptr<ExclusiveFileLock> ExclusiveFileLock::acquire(const fs::path& file, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::milliseconds(2);
    for (;;) {
        if (auto lock = try_acquire(file))
            return lock;
        if (std::chrono::steady_clock::now() >= deadline)
            return nullptr;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

std::unique_ptr<ExclusiveFileLock> ExclusiveFileLock::try_acquire_folder(const fs::path& folder) {
    std::unique_ptr<ExclusiveFileLock> lock(new ExclusiveFileLock());
#ifdef _WIN32
    (void)folder;
#else
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        fail_posix(
            err == ENOTDIR ? LockFileFault::NOT_REGULAR : fault_of_errno(err), err, "cannot open folder", folder);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        fail_posix(LockFileFault::OTHER, err, "cannot inspect folder", folder);
    }
    check_lock_target(fd, st, true, folder);
    if (!lock_descriptor(fd, folder))
        return nullptr;
    lock->fd_ = fd;
#endif
    return lock;
}

ExclusiveFileLock::~ExclusiveFileLock() {
#ifdef _WIN32
    if (handle_) {
        OVERLAPPED at{};
        UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &at);
        CloseHandle(static_cast<HANDLE>(handle_));
    }
#else
    if (fd_ >= 0)
        ::close(fd_);
#endif
}

} // namespace shelfwise::platform
