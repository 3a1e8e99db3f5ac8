// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/platform.h"

#include "platform/fault_injection.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <system_error>

#ifdef _WIN32
// clang-format off
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>
// clang-format on

#include "platform/windows_support.h"
#else
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <sys/file.h>
#include <sys/stat.h>
#endif

namespace shelfwise::platform {

namespace fs = std::filesystem;

namespace {

// Each caller passes an error number it has already read, because cleanup calls such as close can
// overwrite errno or GetLastError. Since this throws, no code after a call to it runs.
[[noreturn]] void fail(int code, const std::string& what, const fs::path& p) {
#ifdef _WIN32
    windows::fail(static_cast<DWORD>(code), what, p);
#else
    // The generic category makes errno values comparable with std::errc: EEXIST from an exclusive
    // open equals std::errc::file_exists, which create_file_exclusively relies on.
    throw std::system_error(code, std::generic_category(), what + ": " + path_to_utf8(p));
#endif
}

#ifdef _WIN32
int last_error() {
    return static_cast<int>(GetLastError());
}
#endif

#ifndef _WIN32
// An unset variable and one set to nothing both come back as an empty string, so callers need just
// one empty() test before moving to their next choice.
std::string getenv_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}
#endif

// A name for a temporary file beside target that no other writer picks at the same time.
fs::path temp_path_for(const fs::path& target) {
    // The counter is shared by all threads of the process and is atomic, so two threads never get
    // the same number until it wraps. The generator is one per thread and needs no lock.
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
#ifdef _WIN32
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
    // The process id keeps apart processes forked from one parent, which share its generator
    // and counter.
    std::ostringstream name;
    // For target books.ods in process 255 the first name is .books.ods.ff-, then up to eight
    // random hex digits, then -0.tmp. std::hex stays in force, so a counter of 10 prints as a.
    name << '.' << path_to_utf8(target.filename()) << '.' << std::hex << pid << '-' << (rng() & 0xFFFFFFFFu) << '-'
         << counter++ << ".tmp";
    // Staying in the target's own folder keeps both names on one file system, which rename() and
    // link() need.
    return target.parent_path() / path_from_utf8(name.str());
}

// Writes content to a new file at p and flushes it to the disk. Fails when p exists.
void write_new_file(const fs::path& p, std::string_view content, FileAccess access, const fs::path& like) {
    fault_injection::opened(fault_injection::Access::write, p);
#ifdef _WIN32
    (void)like;
    // Without security attributes the file inherits its folder's access list.
    HANDLE h = CreateFileW(p.c_str(),
                           GENERIC_WRITE,
                           0,
                           access == FileAccess::OwnerOnly ? windows::owner_only() : nullptr,
                           CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        fail(last_error(), "cannot create file", p);
    std::size_t done = 0;
    // WriteFile takes a 32-bit length, so the content goes out in chunks of at most 1 GiB: 2.5 GiB
    // is offered as 1, 1 and 0.5 GiB. Empty content skips the loop and leaves an empty file.
    while (done < content.size()) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
        if (!WriteFile(h, content.data() + done, chunk, &n, nullptr)) {
            // The error is saved before CloseHandle, which may set a new one.
            const int err = last_error();
            CloseHandle(h);
            fail(err, "cannot write file", p);
        }
        done += n;
    }
    if (!FlushFileBuffers(h)) {
        const int err = last_error();
        CloseHandle(h);
        fail(err, "cannot flush file", p);
    }
    CloseHandle(h);
#else
    // The umask still narrows either mode: 0666 under a umask of 022 gives 0644, while 0600 never
    // grants the group or others anything.
    mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
    // O_EXCL makes the open fail when the name exists, even as a dangling link, so existing
    // content is never overwritten here.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        fail(errno, "cannot create file", p);
    // For Normal access the new file takes over the permission bits of like when that file exists.
    // fchmod is not subject to the umask, so a 0664 file stays 0664 after being replaced. This is
    // best effort: when stat or fchmod fails, the mode from open remains. OwnerOnly skips it, so a
    // wide old file cannot widen the new one.
    struct stat st {};
    if (access == FileAccess::Normal && !like.empty() && ::stat(like.c_str(), &st) == 0)
        (void)::fchmod(fd, st.st_mode & 07777);
    namespace fi = fault_injection;
    std::size_t done = 0;
    while (done < content.size()) {
        // A non-zero step result stands in for errno and the real write is skipped. An injected
        // EINTR therefore takes the same retry path as a real one.
        const int injected = fi::step(fi::FileStep::write);
        const ssize_t n = injected ? -1 : ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            const int err = injected ? injected : errno;
            if (err == EINTR)
                continue;
            ::close(fd);
            fail(err, "cannot write file", p);
        }
        // write() may accept fewer bytes than asked, so done advances by what was really taken and
        // the loop offers the rest.
        done += static_cast<std::size_t>(n);
    }
    const int injected_fsync = fi::step(fi::FileStep::fsync);
    // fsync comes before the caller renames or links the file. Otherwise a crash could leave the
    // final name pointing at data that never reached the disk.
    if (injected_fsync || ::fsync(fd) != 0) {
        const int err = injected_fsync ? injected_fsync : errno;
        ::close(fd);
        fail(err, "cannot flush file", p);
    }
    const int injected_close = fi::step(fi::FileStep::close);
    // close() stands first in the condition so that the descriptor is released even when a failure
    // is injected. Some file systems report a failed write no earlier than here.
    if (::close(fd) != 0 || injected_close)
        fail(injected_close ? injected_close : errno, "cannot close file", p);
#endif
}

#ifndef _WIN32
// Windows needs none: its renames are written through.
void sync_folder(const fs::path& folder) {
    // A bare file name has an empty parent path, which means the working directory. Errors are
    // ignored because the rename or link has already taken effect by the time this runs.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}
#endif

} // namespace

fs::path path_from_utf8(std::string_view s) {
    // Going through char8_t makes the path constructor read the bytes as UTF-8. With plain char it
    // would use the system's narrow encoding, which on Windows is often a different one.
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

std::string path_to_utf8(const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

fs::path data_folder() {
    // On Windows the user's own local application-data folder, which by default only the user
    // (with SYSTEM and the administrators) may open; what we create in it inherits that.
#ifdef _WIN32
    const std::string local = windows::environment_variable(L"LOCALAPPDATA");
#else
    // LOCALAPPDATA is consulted here too and wins over XDG_DATA_HOME and HOME, so setting it
    // redirects the data folder on any system.
    const std::string local = getenv_text("LOCALAPPDATA");
#endif
    if (!local.empty())
        return path_from_utf8(local) / "Shelfwise";
#ifdef _WIN32
    PWSTR known = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known))) {
        fs::path p(known);
        CoTaskMemFree(known);
        return p / "Shelfwise";
    }
    // The shell function's contract asks for this call after a failure as well; CoTaskMemFree
    // accepts null.
    CoTaskMemFree(known);
    return fs::path(_wgetenv(L"USERPROFILE") ? _wgetenv(L"USERPROFILE") : L".") / "AppData" / "Local" / "Shelfwise";
#else
    const std::string xdg = getenv_text("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, since it would make the data folder depend on where the
    // program was started.
    if (!xdg.empty() && xdg.front() == '/')
        return fs::path(xdg) / "Shelfwise";
    std::string home = getenv_text("HOME");
    if (home.empty()) {
        // HOME can be missing, for example under a service manager, so the user database is asked
        // next. If that gives nothing either, the path is built below the working directory.
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
            home = pw->pw_dir;
    }
    if (home.empty())
        home = ".";
    return fs::path(home) / ".local" / "share" / "Shelfwise";
#endif
}

// Stricter than the lookup in data_folder: a relative HOME or database entry is rejected, and
// there is no fallback to the working directory. Callers must handle an empty path.
fs::path home_folder() {
#ifdef _WIN32
    return {};
#else
    const std::string home = getenv_text("HOME");
    if (!home.empty() && home.front() == '/')
        return fs::path(home);
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return fs::path(pw->pw_dir);
    return {};
#endif
}

fs::path executable_folder() {
    std::error_code ec;
#ifdef _WIN32
    std::wstring buf(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    // When the buffer is too small the function fills it and returns its size, so n equal to the
    // size means a cut-off path, which is refused like a failure.
    if (n == 0 || n >= buf.size())
        return {};
    buf.resize(n);
    return fs::path(buf).parent_path();
#else
    // The link exists on Linux. Where there is no such entry, ec is set and the result is empty,
    // so resource_folder moves on to the working directory.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return exe.parent_path();
#endif
}

fs::path resource_folder() {
    std::error_code ec;
    const fs::path exe = executable_folder();
    // The error_code overload reports a missing or unreadable folder as false instead of throwing,
    // so the search simply goes on.
    if (!exe.empty() && fs::is_directory(exe / "resources", ec))
        return exe / "resources";
    // Installed into a prefix: the programs in bin, their files in share/shelfwise.
    if (!exe.empty()) {
        // A program in /usr/bin has /usr as its parent, which gives
        // /usr/share/shelfwise/resources.
        const fs::path installed = exe.parent_path() / "share" / "shelfwise" / "resources";
        if (fs::is_directory(installed, ec))
            return installed;
    }
    // The last choice is the working directory itself, with no resources folder appended; "."
    // serves when even that cannot be determined.
    fs::path cwd = fs::current_path(ec);
    return ec ? fs::path(".") : cwd;
}

bool set_hidden(const fs::path& p) {
#ifdef _WIN32
    return SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_HIDDEN) != 0;
#else
    return is_hidden(p);
#endif
}

bool is_hidden(const fs::path& p) {
#ifdef _WIN32
    const DWORD a = GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_HIDDEN) != 0;
#else
    std::error_code ec;
    const std::string name = p.filename().string();
    // A name with a leading dot counts as hidden just when the file exists, so set_hidden returns
    // false for a missing one.
    return fs::exists(p, ec) && !name.empty() && name.front() == '.';
#endif
}

std::tm local_time(std::time_t t) {
    // The caller gets its own copy. std::localtime would return a buffer shared between threads.
    // Note that the two system functions take their arguments in opposite order.
    std::tm out{};
#ifdef _WIN32
    localtime_s(&out, &t);
#else
    localtime_r(&t, &out);
#endif
    return out;
}

bool is_readable_regular_file(const fs::path& p, std::size_t max_bytes) {
    std::error_code ec;
    const auto status = fs::status(p, ec);
    if (ec || !fs::is_regular_file(status))
        return false;
    const auto size = fs::file_size(p, ec);
    // The limit is inclusive, as in read_file: a file of exactly max_bytes passes.
    return !ec && size <= max_bytes;
}

unsigned long current_process_id() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

bool process_is_running(unsigned long pid) {
#ifdef _WIN32
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // Being denied access proves that a process with this id exists, so it counts as running.
    // Other errors mean no such process was found.
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
#else
    // kill() gives zero and negative ids a special meaning: they address process groups. Zero is
    // refused, and so is a value too large for pid_t, which could turn negative in the cast.
    if (pid == 0 || pid > static_cast<unsigned long>(std::numeric_limits<pid_t>::max()))
        return false;
    // Signal 0 delivers nothing and just performs the checks. EPERM means the process exists but
    // belongs to someone else.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

std::string read_file(const fs::path& p, std::size_t max_bytes) {
    fault_injection::opened(fault_injection::Access::read, p);
    std::error_code ec;
    // Opening a folder read-only succeeds on POSIX systems, so without this test a folder would be
    // reported as "not a regular file" instead of is_a_directory.
    if (fs::is_directory(p, ec))
        fail(static_cast<int>(std::errc::is_a_directory), "cannot read file", p);
    // Calling this ends the read, because fail throws; no return is needed after it.
    const auto too_large = [&] {
        fail(
            static_cast<int>(std::errc::file_too_large), "file larger than " + std::to_string(max_bytes) + " bytes", p);
    };
#ifdef _WIN32
    // A device or pipe name opens like a file on Windows too; only a regular file is read.
    const auto status = fs::status(p, ec);
    if (ec && status.type() == fs::file_type::not_found)
        fail(static_cast<int>(std::errc::no_such_file_or_directory), "cannot open file", p);
    if (!fs::is_regular_file(status))
        fail(static_cast<int>(std::errc::invalid_argument), "not a regular file", p);
    std::ifstream in(p, std::ios::binary);
    if (!in)
        fail(static_cast<int>(std::errc::no_such_file_or_directory), "cannot open file", p);
    std::string bytes;
    std::string buffer(1u << 16, '\0');
    // The last, short read sets the stream's end and fail flags, yet gcount() still tells how much
    // arrived. The bytes are therefore appended before the loop condition is tested again.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        bytes.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > max_bytes)
            too_large();
    }
    if (in.bad())
        fail(static_cast<int>(std::errc::io_error), "cannot read file", p);
    return bytes;
#else
    // Non-blocking, so opening a FIFO without a writer returns at once; what it is is asked of
    // the open descriptor, so nothing can be swapped in between.
    const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        fail(errno, "cannot open file", p);
    // Closes the descriptor on each way out, including the exceptions thrown by fail and by a
    // failed allocation.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        fail(errno, "cannot read file", p);
    if (!S_ISREG(st.st_mode))
        fail(static_cast<int>(std::errc::invalid_argument), "not a regular file", p);
    // The size is checked before reserve(), so an oversized file is refused without allocating
    // memory for it. The test for a negative size must come before the cast to unsigned.
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes)
        too_large();
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::string buffer(1u << 16, '\0');
    for (;;) {
        // With full reads, a file of 150000 bytes arrives as 65536, 65536 and 18928 bytes, then 0
        // for the end. The limit is checked after each piece, so at most one buffer is taken
        // beyond it.
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno, "cannot read file", p);
        }
        if (n == 0)
            break;
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
        if (bytes.size() > max_bytes) // grown since it was measured
            too_large();
    }
    return bytes;
#endif
}

void atomic_replace(const fs::path& source, const fs::path& target) {
#ifdef _WIN32
    windows::replace_file(source, target);
#else
    if (const int injected = fault_injection::step(fault_injection::FileStep::rename))
        fail(injected, "cannot replace file", target);
    if (::rename(source.c_str(), target.c_str()) != 0)
        fail(errno, "cannot replace file", target);
    // The rename changes the folder's entries, not the file. Without flushing the folder, a power
    // cut could bring back the old entry.
    sync_folder(target.parent_path());
#endif
}

void write_new_private_file(const fs::path& p, std::string_view content) {
    // No model file is passed, since an owner-only file never copies another's permissions.
    write_new_file(p, content, FileAccess::OwnerOnly, {});
}

void write_file_atomically(const fs::path& target, std::string_view content, FileAccess access) {
    const fs::path temp = temp_path_for(target);
    try {
        // Passing the target as the model lets a Normal replacement keep the permissions of the
        // file it replaces. The content must be complete and flushed before atomic_replace gives
        // it the real name.
        write_new_file(temp, content, access, target);
        atomic_replace(temp, target);
    } catch (...) {
        // The error_code overload keeps a failed removal from throwing, so the caller sees the
        // original exception.
        std::error_code ec;
        fs::remove(temp, ec);
        throw;
    }
}

bool create_file_exclusively(const fs::path& target, std::string_view content, FileAccess access) {
    std::error_code ec;
    // A shortcut that avoids writing a temporary file for nothing. Another process can still
    // create the target after this test, so the decision falls at the move or link below.
    if (fs::exists(target, ec))
        return false;
    const fs::path temp = temp_path_for(target);
    write_new_file(temp, content, access, {});
    bool created = true;
#ifdef _WIN32
    // MOVEFILE_REPLACE_EXISTING is left out, so the move fails instead of overwriting a file that
    // appeared in the meantime.
    if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const int err = last_error();
        fs::remove(temp, ec);
        if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)
            return false;
        fail(err, "cannot create file", target);
    }
#else
    // link() publishes the finished file under its name and fails when the name is taken.
    if (::link(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        if (err == EEXIST) {
            // Losing the race is an ordinary result, not an error. Control continues to the shared
            // cleanup, which removes the temporary file before false is returned.
            created = false;
        } else if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EXDEV) {
            // A file system without hard links: the open with O_EXCL still refuses a taken name.
            fs::remove(temp, ec);
            try {
                write_new_file(target, content, access, {});
            } catch (const std::system_error& e) {
                // A name taken during this second attempt is again answered with false; other
                // failures, such as a full disk, reach the caller.
                if (e.code() == std::errc::file_exists)
                    return false;
                throw;
            }
            return true;
        } else {
            fs::remove(temp, ec);
            fail(err, "cannot create file", target);
        }
    }
    // After a successful link() both names refer to the same file, so removing the temporary name
    // leaves the target and its content in place.
    fs::remove(temp, ec);
    sync_folder(target.parent_path());
#endif
    return created;
}

fs::path create_temporary_folder(std::string_view prefix) {
    const fs::path base = fs::temp_directory_path();
#ifdef _WIN32
    std::mt19937_64 rng{std::random_device{}()};
    // A taken name is worth another try with a new random number; a different error, such as a
    // missing base folder, would repeat and is thrown at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << prefix << std::hex << (rng() & 0xFFFFFFu);
        const fs::path folder = base / path_from_utf8(name.str());
        if (CreateDirectoryW(folder.c_str(), windows::owner_only()))
            return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            fail(last_error(), "cannot create folder", folder);
    }
    fail(ERROR_ALREADY_EXISTS, "cannot create folder", base);
#else
    // mkdtemp() replaces the six X characters inside this string and creates the folder with mode
    // 0700, so pattern holds the real name afterwards.
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        fail(errno, "cannot create folder", pattern);
    return fs::path(pattern);
#endif
}

HeldState file_held_state(const fs::path& p) {
    std::error_code ec;
    if (!fs::exists(p, ec) || fs::is_directory(p, ec))
        return HeldState::FREE;
#ifdef _WIN32
    // A spreadsheet program keeps its file open without sharing write and delete access.
    HANDLE h = CreateFileW(p.c_str(),
                           GENERIC_WRITE | DELETE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr,
                           OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    // This open shares everything, so a sharing violation comes from the way another program
    // opened the file. Denied access also counts as HELD, because the caller cannot write either
    // way.
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION || err == ERROR_ACCESS_DENIED)
            return HeldState::HELD;
        return HeldState::UNKNOWN;
    }
    CloseHandle(h);
    return HeldState::FREE;
#else
    const int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    // A file that may not be opened for writing is reported as HELD even if no program uses it,
    // for example on a read-only file system. Other errors leave the question open.
    if (fd < 0)
        return (errno == EACCES || errno == EPERM || errno == ETXTBSY || errno == EROFS) ? HeldState::HELD
                                                                                         : HeldState::UNKNOWN;
    bool held = false;
    // Programs here lock with flock() or with fcntl() record locks; either counts.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Only EWOULDBLOCK proves that someone else has the lock; a file system that does not
        // support flock() fails with another error.
        held = errno == EWOULDBLOCK;
    } else {
        ::flock(fd, LOCK_UN);
        // F_GETLK takes no lock. It overwrites lk with a conflicting lock, or sets l_type to
        // F_UNLCK when there is none. The zero start and length cover the whole file. Record locks
        // of this process itself do not show up.
        struct flock lk {};
        lk.l_type = F_WRLCK;
        lk.l_whence = SEEK_SET;
        if (::fcntl(fd, F_GETLK, &lk) == 0 && lk.l_type != F_UNLCK)
            held = true;
    }
    ::close(fd);
    if (held)
        return HeldState::HELD;
    // LibreOffice marks a document it has open with a lock file beside it.
    const fs::path office_lock = p.parent_path() / path_from_utf8(".~lock." + path_to_utf8(p.filename()) + "#");
    // For books.ods the marker is .~lock.books.ods#. Without it the answer stays UNKNOWN, since a
    // program may have the file open without locking it.
    return fs::exists(office_lock, ec) ? HeldState::HELD : HeldState::UNKNOWN;
#endif
}

void set_application_identity(const std::string& id) {
#ifdef _WIN32
    // The first call just counts the wide characters and the second fills the buffer. The length
    // is passed explicitly, so n includes no terminator; the wstring supplies its own.
    const int n = MultiByteToWideChar(CP_UTF8, 0, id.data(), static_cast<int>(id.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, id.data(), static_cast<int>(id.size()), wide.data(), n);
    (void)SetCurrentProcessExplicitAppUserModelID(wide.c_str()); // taskbar grouping only
#else
    (void)id;
#endif
}

SingleInstanceGuard::SingleInstanceGuard(const std::string& name, const fs::path& lock_folder) {
#ifdef _WIN32
    (void)lock_folder;
    const int n = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), n);
    HANDLE h = CreateMutexW(nullptr, FALSE, wide.c_str());
    // Must be read straight after CreateMutexW: when the name exists already, the call still
    // succeeds with a valid handle, and only this code tells the two cases apart.
    const DWORD err = GetLastError();
    handle_ = h;
    acquired_ = h != nullptr && err != ERROR_ALREADY_EXISTS;
#else
    const fs::path folder = lock_folder.empty() ? data_folder() : lock_folder;
    try {
        create_private_directories(folder);
    } catch (const std::system_error&) {
        // the open below fails as well and the guard stands aside
    }
    const fs::path file = folder / path_from_utf8(name + ".lock");
    // O_CLOEXEC keeps programs started from this one from inheriting the descriptor. An inherited
    // copy would hold the lock after this process had ended.
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        acquired_ = true; // without a lock file there is no second instance to detect
        return;
    }
    // The lock belongs to this particular open, so a second guard with the same name and folder is
    // refused even within one process.
    acquired_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    // Only EWOULDBLOCK means another instance is running. If locking itself does not work here,
    // the guard reports success so that the program can still start.
    if (!acquired_ && errno != EWOULDBLOCK)
        acquired_ = true;
#endif
}

SingleInstanceGuard::~SingleInstanceGuard() {
#ifdef _WIN32
    if (handle_) {
        if (acquired_)
            ReleaseMutex(static_cast<HANDLE>(handle_));
        CloseHandle(static_cast<HANDLE>(handle_));
    }
#else
    // Closing the descriptor gives up the lock. The file itself stays, because deleting it could
    // let two processes lock two different files under one name.
    if (fd_ >= 0)
        ::close(fd_);
#endif
}

} // namespace shelfwise::platform
