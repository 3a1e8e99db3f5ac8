// SPDX-License-Identifier: GPL-3.0-or-later
// Owner-only folders and files (see platform.h).

#include "platform/fault_injection.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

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

#include <sys/stat.h>
#endif

namespace shelfwise::platform {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
using windows::fail;
#else
[[noreturn]] void fail(int code, const std::string& what, const fs::path& p) {
    throw std::system_error(code, std::generic_category(), what + ": " + path_to_utf8(p));
}

constexpr mode_t PRIVATE_FOLDER_MODE = 0700;
constexpr mode_t PRIVATE_FILE_MODE = 0600;
#endif

enum class OpenMode { CreateNew, Append };

// A file opened for writing that was created owner-only, closed by its destructor.
class PrivateFile {
public:
    PrivateFile(const fs::path& p, OpenMode mode) : path_(p) {
        fault_injection::opened(fault_injection::Access::write, p);
#ifdef _WIN32
        // Readers (the window's log view, a spreadsheet program) may share the file while we
        // write. The access list applies when the file is created; an existing log keeps its own.
        handle_ = CreateFileW(p.c_str(),
                              mode == OpenMode::Append ? FILE_APPEND_DATA : GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              windows::owner_only(),
                              mode == OpenMode::Append ? OPEN_ALWAYS : CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL,
                              nullptr);
        if (handle_ == INVALID_HANDLE_VALUE)
            fail(GetLastError(), "cannot create file", p);
#else
        // Non-blocking, so a FIFO in a log's place fails at once instead of waiting for a reader.
        const int flags =
            O_WRONLY | O_CLOEXEC | O_CREAT | O_NOCTTY | (mode == OpenMode::Append ? O_APPEND | O_NONBLOCK : O_EXCL);
        fd_ = ::open(p.c_str(), flags, PRIVATE_FILE_MODE);
        if (fd_ < 0)
            fail(errno, "cannot create file", p);
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd_);
            fd_ = -1;
            fail(static_cast<int>(std::errc::invalid_argument), "not a regular file", p);
        }
        if (mode == OpenMode::Append)
            ::fcntl(fd_, F_SETFL, O_WRONLY | O_APPEND);
#endif
    }
    ~PrivateFile() {
#ifdef _WIN32
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
#else
        if (fd_ >= 0)
            ::close(fd_);
#endif
    }
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;

    void write(std::string_view data) {
        std::size_t done = 0;
        while (done < data.size()) {
#ifdef _WIN32
            DWORD n = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
            if (!WriteFile(handle_, data.data() + done, chunk, &n, nullptr))
                fail(GetLastError(), "cannot write file", path_);
#else
            const int injected = fault_injection::step(fault_injection::FileStep::write);
            const ssize_t n = injected ? -1 : ::write(fd_, data.data() + done, data.size() - done);
            if (n < 0) {
                const int err = injected ? injected : errno;
                if (err == EINTR)
                    continue;
                fail(err, "cannot write file", path_);
            }
#endif
            done += static_cast<std::size_t>(n);
        }
    }

    void close() {
#ifdef _WIN32
        const HANDLE h = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        if (!CloseHandle(h))
            fail(GetLastError(), "cannot close file", path_);
#else
        const int fd = fd_;
        fd_ = -1;
        const int injected = fault_injection::step(fault_injection::FileStep::close);
        if (::close(fd) != 0 || injected)
            fail(injected ? injected : errno, "cannot close file", path_);
#endif
    }

private:
    fs::path path_;
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
};

} // namespace

void create_private_directories(const fs::path& folder) {
    if (folder.empty())
        return;
#ifdef _WIN32
    // The deepest folder that exists already, then every missing one below it, each made with the
    // user's access list alone.
    std::vector<fs::path> missing;
    fs::path current = folder;
    while (true) {
        const DWORD attributes = GetFileAttributesW(current.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                fail(ERROR_DIRECTORY, "cannot create folder", current);
            break;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            fail(error, "cannot create folder", current);
        missing.push_back(current);
        const fs::path parent = current.parent_path();
        if (parent.empty() || parent == current)
            break;
        current = parent;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!CreateDirectoryW(it->c_str(), windows::owner_only())) {
            const DWORD error = GetLastError();
            // Another thread or process made it first.
            const DWORD attributes = GetFileAttributesW(it->c_str());
            if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
                continue;
            fail(error, "cannot create folder", *it);
        }
    }
#else
    // The deepest folder that exists already, then every missing one below it, each made 0700 by
    // mkdir itself.
    std::vector<fs::path> missing;
    fs::path current = folder;
    struct stat st {};
    while (::stat(current.c_str(), &st) != 0) {
        if (errno != ENOENT)
            fail(errno, "cannot create folder", current);
        missing.push_back(current);
        const fs::path parent = current.parent_path();
        if (parent.empty() || parent == current)
            break;
        current = parent;
    }
    if (missing.empty()) {
        if (!S_ISDIR(st.st_mode))
            fail(ENOTDIR, "cannot create folder", folder);
        return;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), PRIVATE_FOLDER_MODE) != 0) {
            const int err = errno;
            // Another thread or process made it first.
            if (err == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                continue;
            fail(err, "cannot create folder", *it);
        }
    }
#endif
}

void create_private_file(const fs::path& p) {
    PrivateFile file(p, OpenMode::CreateNew);
    file.close();
}

void append_private_file(const fs::path& p, std::string_view content) {
    PrivateFile file(p, OpenMode::Append);
    file.write(content);
    file.close();
}

void write_private_file_atomically(const fs::path& target, std::string_view content) {
    write_file_atomically(target, content, FileAccess::OwnerOnly);
}

void copy_private_file(const fs::path& source, const fs::path& target) {
    // Only a regular file: opening a FIFO would wait for ever, and a device never ends.
    if (std::error_code status_error; fs::exists(source, status_error) && !fs::is_regular_file(source, status_error))
        fail(
#ifdef _WIN32
            ERROR_INVALID_PARAMETER,
#else
            static_cast<int>(std::errc::invalid_argument),
#endif
            "not a regular file",
            source);
    fault_injection::opened(fault_injection::Access::read, source);
    std::ifstream in(source, std::ios::binary);
    if (!in)
        fail(
#ifdef _WIN32
            ERROR_FILE_NOT_FOUND,
#else
            ENOENT,
#endif
            "cannot open file",
            source);
    // Removed first, so the copy is always a new file of our own making and never inherits the
    // permissions of whatever lay under that name.
    std::error_code ec;
    fs::remove(target, ec);
    {
        PrivateFile out(target, OpenMode::CreateNew);
        std::string buffer(1u << 16, '\0');
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const std::streamsize n = in.gcount();
            if (n > 0)
                out.write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        }
        if (in.bad()) {
            out.close();
            fs::remove(target, ec);
            fail(
#ifdef _WIN32
                ERROR_READ_FAULT,
#else
                EIO,
#endif
                "cannot read file",
                source);
        }
        out.close();
    }
    fs::last_write_time(target, fs::last_write_time(source));
}

bool narrow_to_owner(const fs::path& p) {
#ifdef _WIN32
    (void)p;
    return false;
#else
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return false;
    if ((st.st_mode & 077) == 0)
        return false;
    const mode_t narrowed = st.st_mode & 07700;
    if (::fchmodat(AT_FDCWD, p.c_str(), narrowed, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    // C libraries without the no-follow form: the entry was seen above not to be a link.
    if ((errno == EOPNOTSUPP || errno == ENOSYS) && ::chmod(p.c_str(), narrowed) == 0)
        return true;
    return false;
#endif
}

std::vector<fs::path> narrow_tree_to_owner(const fs::path& folder) {
    std::vector<fs::path> narrowed;
#ifndef _WIN32
    std::error_code ec;
    // The folder itself may be a link (a data folder moved to another disk): that one is followed,
    // since what it points to is the folder we were asked about.
    const fs::path target = fs::is_symlink(fs::symlink_status(folder, ec)) ? fs::canonical(folder, ec) : folder;
    if (ec || !fs::is_directory(fs::symlink_status(target, ec)))
        return narrowed;
    if (narrow_to_owner(target))
        narrowed.push_back(folder);
    // Links to folders are not followed (the iterator's default), so nothing outside is touched.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    const fs::recursive_directory_iterator end;
    while (!ec && it != end) {
        if (narrow_to_owner(it->path()))
            narrowed.push_back(it->path());
        it.increment(ec);
    }
#else
    (void)folder;
#endif
    return narrowed;
}

} // namespace shelfwise::platform
