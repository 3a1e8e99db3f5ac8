// SPDX-License-Identifier: GPL-3.0-or-later
// Child processes on Windows: CreateProcessW in a job object, the debugging pipe as two anonymous
// pipes handed over as C runtime descriptors 3 and 4.

#ifdef _WIN32

#include "platform/process.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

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

#include <platform/platform.h>

namespace shelfwise::platform {

namespace fs = std::filesystem;

namespace {

std::wstring widen(const std::string& s) {
    if (s.empty()) {
        return {};
    }
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), wide.data(), n);
    return wide;
}

std::string error_text(DWORD code) {
    return std::system_category().message(static_cast<int>(code));
}

void close_handle(HANDLE& h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
    }
    h = nullptr;
}

// How long kill_group waits for the killed helpers to be gone.
constexpr int GROUP_EXIT_WAIT_MS = 5000;

// Flags of one entry in the C runtime's descriptor table.
constexpr unsigned char CRT_FOPEN = 0x01;
constexpr unsigned char CRT_FPIPE = 0x08;
constexpr unsigned char CRT_FDEV = 0x40;

struct InheritedHandle {
    HANDLE handle;
    unsigned char crt_flags;
};

// The table the child's C runtime reads from STARTUPINFO lpReserved2 to set up its descriptors
// 0, 1, 2, ...: the count, one flag byte per descriptor, then one handle per descriptor, packed.
std::vector<unsigned char> crt_descriptor_table(const std::vector<InheritedHandle>& handles) {
    const int count = static_cast<int>(handles.size());
    std::vector<unsigned char> table(sizeof(int) + handles.size() * (1 + sizeof(HANDLE)));
    std::memcpy(table.data(), &count, sizeof count);
    for (std::size_t i = 0; i < handles.size(); ++i) {
        table[sizeof(int) + i] = handles[i].crt_flags;
        std::memcpy(
            table.data() + sizeof(int) + handles.size() + i * sizeof(HANDLE), &handles[i].handle, sizeof(HANDLE));
    }
    return table;
}

SECURITY_ATTRIBUTES inheritable() {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;
    return sa;
}

HANDLE open_for_child(const fs::path& p, bool write, DWORD disposition) {
    SECURITY_ATTRIBUTES sa = inheritable();
    return CreateFileW(p.c_str(),
                       write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &sa,
                       disposition,
                       FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// A new owner-only file for the child's standard error (the browser's log may name the pages it
// visited). An old one is removed first, since truncating it would keep its access list.
HANDLE open_log_for_child(const fs::path& p) {
    DeleteFileW(p.c_str());
    SECURITY_ATTRIBUTES sa = inheritable();
    if (const SECURITY_ATTRIBUTES* owner_only = windows::owner_only()) {
        sa.lpSecurityDescriptor = owner_only->lpSecurityDescriptor;
    }
    return CreateFileW(p.c_str(),
                       GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &sa,
                       CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// An anonymous pipe whose one end (child_reads: the read end) the child inherits.
bool create_pipe(HANDLE& ours, HANDLE& childs, bool child_reads) {
    SECURITY_ATTRIBUTES sa = inheritable();
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &sa, 0)) {
        return false;
    }
    ours = child_reads ? write_end : read_end;
    childs = child_reads ? read_end : write_end;
    SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    return true;
}

// A pipe like create_pipe's whose end of ours is open for overlapped I/O, so that shutdown() can
// end a read or write waiting on it at any moment. Anonymous pipes cannot be overlapped, so this is
// a named pipe of one instance under a name nobody else picks; the child's end is a plain handle,
// as the browser's runtime expects.
bool create_overlapped_pipe(HANDLE& ours, HANDLE& childs, bool child_reads) {
    static std::atomic<unsigned> serial{0};
    static const unsigned long long salt = std::random_device{}() ^ GetTickCount64();
    const std::wstring name = L"\\\\.\\pipe\\shelfwise-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(salt) + L"-" + std::to_wstring(serial++);
    // One instance, ours first, open to the user alone: a process that opened the name before us
    // makes the client's open below fail instead of being connected to the browser, and none can
    // open it afterwards.
    ours = CreateNamedPipeW(name.c_str(),
                            (child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED |
                                FILE_FLAG_FIRST_PIPE_INSTANCE,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                            1,
                            1 << 16,
                            1 << 16,
                            0,
                            windows::owner_only());
    if (ours == INVALID_HANDLE_VALUE) {
        ours = nullptr;
        return false;
    }
    SECURITY_ATTRIBUTES sa = inheritable();
    childs = CreateFileW(name.c_str(),
                         child_reads ? GENERIC_READ : GENERIC_WRITE,
                         0,
                         &sa,
                         OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (childs == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        close_handle(ours);
        childs = nullptr;
        SetLastError(error);
        return false;
    }
    return true;
}

enum class Completion { Done, Failed, Shut };

// Waits for an overlapped operation started on h to end, for the shutdown event, or for the peer
// process (when there is one) to end. A shutdown or the peer's end cancels the operation and waits
// for the cancellation, so the buffer is ours again on return.
//
// The pipe alone does not tell that the child is gone: it breaks only when every copy of the
// child's end is closed, and the child hands the handles it inherited down to whatever it starts
// with inheritance. Under Wine, a console program starts its console host (conhost.exe) itself,
// so; when the job is killed while the child is making the host, the half-made host stays behind,
// never run and never ended, holding the copies open. A read would then wait for an end that never
// comes, and a write on a full pipe for room that never comes.
Completion complete(HANDLE h, OVERLAPPED& operation, HANDLE shut_event, HANDLE peer, DWORD& transferred, DWORD& error) {
    HANDLE events[3] = {operation.hEvent, shut_event, peer};
    const DWORD woken = WaitForMultipleObjects(peer != nullptr ? 3 : 2, events, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0) {
        if (!GetOverlappedResult(h, &operation, &transferred, FALSE)) {
            error = GetLastError();
            return Completion::Failed;
        }
        return Completion::Done;
    }
    const DWORD wait_error = GetLastError();
    CancelIoEx(h, &operation);
    const bool finished = GetOverlappedResult(h, &operation, &transferred, TRUE);
    if (woken == WAIT_OBJECT_0 + 1) {
        return Completion::Shut;
    }
    if (woken == WAIT_OBJECT_0 + 2) {
        // Bytes the child wrote before it ended complete the operation before its end is seen, or
        // as the cancellation comes: they are still delivered, the end comes with the next read.
        if (finished && transferred > 0) {
            return Completion::Done;
        }
        error = ERROR_BROKEN_PIPE;
        return Completion::Failed;
    }
    error = wait_error;
    return Completion::Failed;
}

struct Started {
    PROCESS_INFORMATION info{};
    HANDLE job = nullptr;
};

// Starts command_line suspended with exactly the given handles inherited (the first three as its
// standard input, output and error), puts it in a job that kills all its processes when closed,
// and lets it run. Returns 0, or the system's error code (and in failed_call, when given, the call
// that returned it).
DWORD start_in_job(const std::string& command_line,
                   const std::vector<InheritedHandle>& handles,
                   bool crt_table,
                   Started& started,
                   const char** failed_call = nullptr) {
    std::vector<HANDLE> inherited;
    for (const auto& h : handles) {
        inherited.push_back(h.handle);
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> list_buffer(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buffer.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        const DWORD error = GetLastError();
        if (failed_call) {
            *failed_call = "InitializeProcThreadAttributeList";
        }
        return error;
    }
    UpdateProcThreadAttribute(list,
                              0,
                              PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                              inherited.data(),
                              inherited.size() * sizeof(HANDLE),
                              nullptr,
                              nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = handles[0].handle;
    startup.StartupInfo.hStdOutput = handles[1].handle;
    startup.StartupInfo.hStdError = handles[2].handle;
    startup.lpAttributeList = list;
    std::vector<unsigned char> table;
    if (crt_table) {
        table = crt_descriptor_table(handles);
        startup.StartupInfo.cbReserved2 = static_cast<WORD>(table.size());
        startup.StartupInfo.lpReserved2 = table.data();
    }
    std::wstring line = widen(command_line);
    const DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;
    const BOOL ok = CreateProcessW(
        nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup.StartupInfo, &started.info);
    const DWORD error = ok ? 0 : GetLastError();
    DeleteProcThreadAttributeList(list);
    if (!ok) {
        if (failed_call) {
            *failed_call = "CreateProcessW";
        }
        return error;
    }
    started.job = CreateJobObjectW(nullptr, nullptr);
    if (started.job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(started.job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        if (!AssignProcessToJobObject(started.job, started.info.hProcess)) {
            close_handle(started.job); // then only the child itself can be ended
        }
    }
    ResumeThread(started.info.hThread);
    close_handle(started.info.hThread);
    return 0;
}

} // namespace

// ---- PipeChannel

void PipeChannel::open_events() {
    read_done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    write_done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    shut_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!read_done_ || !write_done_ || !shut_event_) {
        const DWORD error = GetLastError();
        close();
        throw std::system_error(static_cast<int>(error), std::system_category(), "cannot create pipe events");
    }
}

void PipeChannel::take_events(PipeChannel& other) {
    read_done_ = std::exchange(other.read_done_, NO_HANDLE);
    write_done_ = std::exchange(other.write_done_, NO_HANDLE);
    shut_event_ = std::exchange(other.shut_event_, NO_HANDLE);
    peer_ = std::exchange(other.peer_, NO_HANDLE);
}

std::ptrdiff_t PipeChannel::read_some(char* buffer, std::size_t size) {
    if (shut_ || read_ == NO_HANDLE) {
        return 0;
    }
    const DWORD want = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
    while (true) {
        OVERLAPPED operation{};
        operation.hEvent = read_done_;
        DWORD got = 0;
        DWORD error = 0;
        if (!ReadFile(read_, buffer, want, nullptr, &operation)) {
            error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                return (error == ERROR_BROKEN_PIPE || error == ERROR_OPERATION_ABORTED || shut_) ? 0 : -1;
            }
        }
        switch (complete(read_, operation, shut_event_, peer_, got, error)) {
        case Completion::Shut:
            return 0;
        case Completion::Failed:
            return (error == ERROR_BROKEN_PIPE || error == ERROR_OPERATION_ABORTED || shut_) ? 0 : -1;
        case Completion::Done:
            break;
        }
        if (shut_) {
            return 0;
        }
        if (got > 0) {
            return static_cast<std::ptrdiff_t>(got);
        }
        // An empty write of the other side; the end comes as ERROR_BROKEN_PIPE.
    }
}

bool PipeChannel::write_all(std::string_view data) {
    if (write_ == NO_HANDLE) {
        return false;
    }
    std::size_t written = 0;
    while (written < data.size()) {
        if (shut_) {
            return false;
        }
        OVERLAPPED operation{};
        operation.hEvent = write_done_;
        const std::size_t left = data.size() - written;
        const DWORD chunk = left > MAXDWORD ? MAXDWORD : static_cast<DWORD>(left);
        DWORD n = 0;
        DWORD error = 0;
        if (!WriteFile(write_, data.data() + written, chunk, nullptr, &operation)) {
            error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                return false;
            }
        }
        if (complete(write_, operation, shut_event_, peer_, n, error) != Completion::Done || n == 0) {
            return false;
        }
        written += n;
    }
    return !shut_;
}

void PipeChannel::shutdown() {
    shut_ = true;
    // Set for good: a read or write waiting now, or starting later, returns at once.
    if (shut_event_ != NO_HANDLE) {
        SetEvent(shut_event_);
    }
}

void PipeChannel::close() {
    if (read_ != NO_HANDLE) {
        CloseHandle(read_);
    }
    if (write_ != NO_HANDLE && write_ != read_) {
        CloseHandle(write_);
    }
    read_ = write_ = NO_HANDLE;
    for (NativeHandle* handle : {&read_done_, &write_done_, &shut_event_, &peer_}) {
        if (*handle != NO_HANDLE) {
            CloseHandle(*handle);
            *handle = NO_HANDLE;
        }
    }
}

// ---- ChildProcess

ChildProcess::ChildProcess(const SpawnOptions& options) {
    std::vector<InheritedHandle> handles;
    HANDLE null_in = open_for_child("NUL", false, OPEN_EXISTING);
    HANDLE null_out = open_for_child("NUL", true, OPEN_EXISTING);
    const bool to_file = !options.stderr_file.empty();
    HANDLE error_out = to_file ? open_log_for_child(options.stderr_file) : open_for_child("NUL", true, OPEN_EXISTING);
    handles.push_back({null_in, CRT_FOPEN | CRT_FDEV});
    handles.push_back({null_out, CRT_FOPEN | CRT_FDEV});
    handles.push_back({error_out, static_cast<unsigned char>(to_file ? CRT_FOPEN : CRT_FOPEN | CRT_FDEV)});
    HANDLE our_read = nullptr;
    HANDLE our_write = nullptr;
    HANDLE child_read = nullptr;
    HANDLE child_write = nullptr;
    DWORD error = 0;
    // Named in the error, so that a start that fails says which step of it did.
    const char* failed_call = nullptr;
    if (null_in == INVALID_HANDLE_VALUE || null_out == INVALID_HANDLE_VALUE || error_out == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        failed_call = "CreateFileW";
    } else if (options.debugging_pipe) {
        if (!create_overlapped_pipe(our_write, child_read, true) ||
            !create_overlapped_pipe(our_read, child_write, false)) {
            error = GetLastError();
            failed_call = "creating the debugging pipe";
        }
        handles.push_back({child_read, CRT_FOPEN | CRT_FPIPE});  // descriptor 3: the child reads
        handles.push_back({child_write, CRT_FOPEN | CRT_FPIPE}); // descriptor 4: the child writes
    }
    std::vector<std::string> argv = {path_to_utf8(options.executable)};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    Started started;
    if (error == 0) {
        error = start_in_job(windows_command_line(argv), handles, options.debugging_pipe, started, &failed_call);
    }
    for (auto& h : handles) {
        close_handle(h.handle); // the child holds its own copies now
    }
    if (error != 0) {
        close_handle(our_read);
        close_handle(our_write);
        throw std::system_error(static_cast<int>(error),
                                std::system_category(),
                                argv[0] + ": " + failed_call + " failed with error " + std::to_string(error));
    }
    process_ = started.info.hProcess;
    job_ = started.job;
    id_ = started.info.dwProcessId;
    if (options.debugging_pipe) {
        pipe_ = PipeChannel(our_read, our_write);
        // Without it (the copy failing) the pipe's own end still ends the channel in most cases.
        HANDLE peer = nullptr;
        if (DuplicateHandle(GetCurrentProcess(), process_, GetCurrentProcess(), &peer, SYNCHRONIZE, FALSE, 0)) {
            pipe_.peer_ = peer;
        }
    }
}

ChildProcess::~ChildProcess() {
    kill_group();
    HANDLE process = process_;
    HANDLE job = job_;
    close_handle(process);
    close_handle(job);
}

bool ChildProcess::has_exited() {
    if (!process_ || reaped_) {
        return true;
    }
    reaped_ = WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
    return reaped_;
}

bool ChildProcess::wait_for_exit(int timeout_ms) {
    if (!process_ || reaped_) {
        return true;
    }
    reaped_ = WaitForSingleObject(process_, static_cast<DWORD>(timeout_ms < 0 ? 0 : timeout_ms)) == WAIT_OBJECT_0;
    return reaped_;
}

void ChildProcess::kill_group() {
    if (!process_) {
        return;
    }
    if (job_) {
        TerminateJobObject(job_, 1);
    }
    if (!reaped_) {
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, INFINITE);
        reaped_ = true;
    }
    // Termination of the other processes of the job is only started by the call above; they are
    // gone (and let go of the files they held, the browser profile among them) when the job
    // counts no active process any more.
    if (job_) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(GROUP_EXIT_WAIT_MS);
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        while (QueryInformationJobObject(
                   job_, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, nullptr) &&
               accounting.ActiveProcesses > 0 && std::chrono::steady_clock::now() < deadline) {
            Sleep(10);
        }
    }
}

// ---- run_with_time_limit

CommandResult run_with_time_limit(const std::vector<std::string>& argv, int timeout_ms) {
    CommandResult result;
    if (argv.empty()) {
        result.start_error = "no program given";
        return result;
    }
    HANDLE out_read = nullptr;
    HANDLE out_write = nullptr;
    HANDLE err_read = nullptr;
    HANDLE err_write = nullptr;
    HANDLE null_in = open_for_child("NUL", false, OPEN_EXISTING);
    DWORD error = 0;
    const char* failed_call = nullptr; // named in the error, as for ChildProcess
    if (null_in == INVALID_HANDLE_VALUE || !create_pipe(out_read, out_write, false) ||
        !create_pipe(err_read, err_write, false)) {
        error = GetLastError();
        failed_call = "creating the output pipes";
    }
    Started started;
    if (error == 0) {
        error = start_in_job(windows_command_line(argv),
                             {{null_in, CRT_FOPEN | CRT_FDEV}, {out_write, CRT_FOPEN}, {err_write, CRT_FOPEN}},
                             false,
                             started,
                             &failed_call);
    }
    close_handle(null_in);
    close_handle(out_write);
    close_handle(err_write);
    if (error != 0) {
        close_handle(out_read);
        close_handle(err_read);
        result.start_error =
            argv[0] + ": " + failed_call + " failed with error " + std::to_string(error) + ": " + error_text(error);
        return result;
    }
    result.started = true;

    // One reader per output, so that neither pipe fills up while the other is read.
    std::mutex mutex;
    std::condition_variable cv;
    int open_count = 2;
    auto drain = [&](HANDLE h, std::string& sink) {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            std::lock_guard lock(mutex);
            sink.append(buffer, got);
        }
        std::lock_guard lock(mutex);
        --open_count;
        cv.notify_all();
    };
    std::thread out_reader(drain, out_read, std::ref(result.stdout_text));
    std::thread err_reader(drain, err_read, std::ref(result.stderr_text));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    {
        std::unique_lock lock(mutex);
        result.timed_out = !cv.wait_until(lock, deadline, [&] { return open_count == 0; });
    }
    if (!result.timed_out) {
        // Output closed: the child is ending; it still has to keep to the limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        result.timed_out =
            WaitForSingleObject(started.info.hProcess, static_cast<DWORD>(left < 0 ? 0 : left)) != WAIT_OBJECT_0;
    }
    if (result.timed_out) {
        if (started.job) {
            TerminateJobObject(started.job, 1);
        }
        TerminateProcess(started.info.hProcess, 1);
        WaitForSingleObject(started.info.hProcess, INFINITE);
        CancelIoEx(out_read, nullptr);
        CancelIoEx(err_read, nullptr);
    } else {
        DWORD code = 0;
        if (GetExitCodeProcess(started.info.hProcess, &code)) {
            result.exit_code = static_cast<int>(code);
        }
    }
    out_reader.join();
    err_reader.join();
    close_handle(out_read);
    close_handle(err_read);
    close_handle(started.info.hProcess);
    close_handle(started.job);
    return result;
}

// ---- Finding programs

bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

fs::path executable_file_name(std::string_view name) {
    return fs::path(std::string(name) + ".exe");
}

std::vector<fs::path> program_search_folders() {
    std::vector<fs::path> folders;
    if (const wchar_t* path_variable = _wgetenv(L"PATH")) {
        std::wstring list(path_variable);
        std::size_t start = 0;
        while (start <= list.size()) {
            std::size_t end = list.find(L';', start);
            if (end == std::wstring::npos) {
                end = list.size();
            }
            if (end > start) {
                folders.emplace_back(list.substr(start, end - start));
            }
            start = end + 1;
        }
    }
    return folders;
}

bool is_running_as_root() {
    return false;
}

} // namespace shelfwise::platform

#endif // _WIN32
